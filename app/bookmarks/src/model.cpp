/*
 * Turns bookmark records, trees, import reports and errors into JSON and text, and holds the text,
 * number and clock helpers that go with them. The list and tree forms of to_json build on the one
 * for a single Bookmark, and nested data is walked with work lists instead of recursion. For
 * failures, source_read_error turns an errno into a BookmarkError with wording from io_kind, and
 * error_text joins an error's code() and message() into a JSON reply.
 */
#include "bookmarks/model.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <limits>

#include "base/log.h"
#include "base/unicode.h"

namespace bookmarks {

namespace {

// Both tables are indexed by the numeric value of Source, so their order must match the enum and a
// new source needs an entry in each.
constexpr std::string_view kSourceTexts[] = {"chrome", "edge", "brave", "arc", "firefox", "safari", "html", "orvane"};
constexpr std::string_view kSourceNames[] = {"Chrome", "Edge", "Brave", "Arc", "Firefox", "Safari", "HTML", "Orvane"};

Json nullable(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

std::string_view to_text(Kind kind) {
  return kind == Kind::Folder ? "folder" : "bookmark";
}

std::optional<Kind> parse_kind(std::string_view text) {
  if (text == "bookmark") return Kind::Bookmark;
  if (text == "folder") return Kind::Folder;
  return std::nullopt;
}

std::string_view to_text(Source source) {
  return kSourceTexts[static_cast<size_t>(source)];
}
std::string_view display_name(Source source) {
  return kSourceNames[static_cast<size_t>(source)];
}

// Reverses to_text(Source): "brave" is found at i = 2 and becomes the Source with value 2. Case
// matters, so the display name "Brave" gives nullopt.
std::optional<Source> parse_source(std::string_view text) {
  for (size_t i = 0; i < std::size(kSourceTexts); ++i)
    if (kSourceTexts[i] == text) return static_cast<Source>(i);
  return std::nullopt;
}

Json to_json(const Bookmark& b) {
  Json j = Json::object();
  j["id"] = b.id;
  j["parentId"] = nullable(b.parent_id);
  j["kind"] = to_text(b.kind);
  j["title"] = b.title;
  j["url"] = nullable(b.url);
  j["position"] = b.position;
  j["createdAt"] = b.created_at;
  j["updatedAt"] = b.updated_at;
  j["deletedAt"] = b.deleted_at ? Json(*b.deleted_at) : Json(nullptr);
  j["source"] = to_text(b.source);
  j["faviconUrl"] = nullable(b.favicon_url);
  return j;
}

Json to_json(const BookmarkNode& root) {
  // Built with a work list: folders may nest arbitrarily deep.
  Json out = to_json(root.item);
  out["children"] = Json::array();
  struct Work {
    const BookmarkNode* node;
    Json* json;
  };
  std::vector<Work> work{{&root, &out}};
  while (!work.empty()) {
    // Copied before the pop, because a reference into the vector would dangle once the entry is
    // removed.
    Work w = work.back();
    work.pop_back();
    Json& children = (*w.json)["children"];
    for (const auto& child : w.node->children) {
      Json c = to_json(child.item);
      c["children"] = Json::array();
      children.push_back(std::move(c));
    }
    // Pointers are taken only after the array is full, since a later push_back could move its
    // elements. Sibling order survives the last-in, first-out walk because each entry fills its
    // own slot.
    for (size_t i = 0; i < w.node->children.size(); ++i) work.push_back({&w.node->children[i], &children[i]});
  }
  return out;
}

Json to_json(const std::vector<Bookmark>& items) {
  Json a = Json::array();
  for (const auto& b : items) a.push_back(to_json(b));
  return a;
}

Json to_json(const std::vector<BookmarkNode>& nodes) {
  Json a = Json::array();
  for (const auto& n : nodes) a.push_back(to_json(n));
  return a;
}

// Counts non-folder nodes at any depth; a folder with two links and an empty subfolder gives 2.
uint64_t count_links(const std::vector<ImportNode>& nodes) {
  uint64_t n = 0;
  std::vector<const std::vector<ImportNode>*> work{&nodes};
  while (!work.empty()) {
    const auto* list = work.back();
    work.pop_back();
    for (const auto& node : *list) {
      if (node.folder)
        work.push_back(&node.children);
      else
        ++n;
    }
  }
  return n;
}

Json to_json(const ImportReport& r) {
  Json j = Json::object();
  j["added"] = r.added;
  j["skippedDuplicates"] = r.skipped_duplicates;
  j["skippedUnsupported"] = r.skipped_unsupported;
  j["folders"] = r.folders;
  j["folderId"] = nullable(r.folder_id);
  return j;
}

std::string_view BookmarkError::code() const {
  switch (kind) {
    case ErrorKind::NotFound:
      return "not_found";
    case ErrorKind::InvalidInput:
      return "invalid_input";
    case ErrorKind::RootImmutable:
      return "root_immutable";
    case ErrorKind::NotAFolder:
      return "not_a_folder";
    case ErrorKind::InvalidMove:
      return "invalid_move";
    case ErrorKind::UnknownSource:
      return "unknown_source";
    case ErrorKind::NeedsFullDiskAccess:
      return "needs_full_disk_access";
    case ErrorKind::SourceUnreadable:
      return "source_unreadable";
    case ErrorKind::ParseError:
      return "parse_error";
    case ErrorKind::Io:
      return "io";
    case ErrorKind::Storage:
      return "storage";
  }
  return "storage";
}

// The text field is returned as it is for InvalidInput and follows a fixed prefix for
// SourceUnreadable, ParseError, Io and Storage; the other listed kinds ignore it.
std::string BookmarkError::message() const {
  switch (kind) {
    case ErrorKind::NotFound:
      return "no bookmark with that id";
    case ErrorKind::InvalidInput:
      return text;
    case ErrorKind::RootImmutable:
      return "the root folders cannot be edited, moved or deleted";
    case ErrorKind::NotAFolder:
      return "the parent is not a folder";
    case ErrorKind::InvalidMove:
      return "a folder cannot be moved into itself or one of its own folders";
    case ErrorKind::UnknownSource:
      return "that import source is not available";
    case ErrorKind::NeedsFullDiskAccess:
      return "the system refused Orvane access to this browser's data (permission denied): check the permissions "
             "of the browser's profile folder, or export the bookmarks to an HTML file from the browser and import "
             "that file";
    case ErrorKind::SourceUnreadable:
      return fmt::format("could not read the browser's bookmarks: {}", text);
    case ErrorKind::ParseError:
      return fmt::format("could not parse the bookmarks file: {}", text);
    case ErrorKind::Io:
      return fmt::format("file error: {}", text);
    case ErrorKind::Storage:
      return fmt::format("bookmark storage failed: {}", text);
  }
  return text;
}

// Storage failures are also logged, with the raw text and without the prefix that message() adds;
// other kinds leave no log entry here.
std::string error_text(const BookmarkError& e) {
  if (e.kind == ErrorKind::Storage)
    base::log::warn("orvane_desktop::commands::bookmarks", "bookmarks: storage error", {{"error", e.text}});
  // "error", then "message".
  Json j = Json::object();
  j["error"] = e.code();
  j["message"] = e.message();
  return base::json::dump(j);
}

std::string forbidden_text() {
  return R"({"error":"forbidden","message":"bookmarks are only available to Orvane's main window"})";
}

std::string_view io_kind(int err) {
  switch (err) {
    case ENOENT:
      return "entity not found";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EEXIST:
      return "entity already exists";
    case ENOTDIR:
      return "not a directory";
    case EISDIR:
      return "is a directory";
    case ENOSPC:
      return "no storage space";
    case EDQUOT:
      return "filesystem quota exceeded";
    case EROFS:
      return "read-only filesystem or storage medium";
    case EFBIG:
      return "file too large";
    case ELOOP:
      return "filesystem loop or indirection limit (e.g. symlink loop)";
    case ENAMETOOLONG:
      return "filename too long";
    case EXDEV:
      return "cross-device link or rename";
    case EBUSY:
      return "resource busy";
    case EINVAL:
      return "invalid input parameter";
    case EILSEQ:
      return "invalid data";
    case EINTR:
      return "operation interrupted";
    case EIO:
      return "input/output error";
    case ENOMEM:
      return "out of memory";
    case EMFILE:
    case ENFILE:
      return "too many open files";
    case ETIMEDOUT:
      return "timed out";
    default:
      return "other error";
  }
}

// Permission failures get their own kind, so the message can give advice on access. Any other
// errno is worded by io_kind: ENOENT passes on "entity not found".
BookmarkError source_read_error(int err) {
  if (err == EACCES || err == EPERM) return BookmarkError::needs_full_disk_access();
  return BookmarkError::source_unreadable(std::string(io_kind(err)));
}

int64_t now_ms() {
  using namespace std::chrono;
  auto d = system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0, so the result is never negative.
  if (d.count() < 0) return 0;
  return duration_cast<milliseconds>(d).count();
}

// Copies valid input unchanged; otherwise keeps the valid sequences and puts U+FFFD in place of
// broken ones. For E2 82 41, the lead byte promises three bytes but the check fails, so E2 82
// becomes one U+FFFD and 41 is kept as "A".
std::string valid_utf8(std::string_view text) {
  if (base::unicode::is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  size_t i = 0;
  while (i < text.size()) {
    auto b0 = static_cast<unsigned char>(text[i]);
    // Length promised by the lead byte. Stray continuation bytes, C0, C1 and F5 to FF cannot start
    // a sequence; they get 0 and are replaced one byte at a time.
    size_t len = b0 < 0x80                  ? 1
                 : b0 >= 0xC2 && b0 <= 0xDF ? 2
                 : b0 >= 0xE0 && b0 <= 0xEF ? 3
                 : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                            : 0;
    if (len > 0 && i + len <= text.size() && base::unicode::is_valid_utf8(text.substr(i, len))) {
      out.append(text.substr(i, len));
      i += len;
      continue;
    }
    // Maximal subpart of an ill-formed sequence: skip its continuation bytes.
    size_t skip = 1;
    if (len > 1) {
      while (skip < len && i + skip < text.size() && (static_cast<unsigned char>(text[i + skip]) & 0xC0) == 0x80 &&
             !base::unicode::is_valid_utf8(text.substr(i, skip + 1)) && skip + 1 < len)
        ++skip;
    }
    out.append("\xEF\xBF\xBD");
    i += skip;
  }
  return out;
}

// Accepts an optional sign and then decimal digits only; spaces, an empty string, a lone sign or a
// value out of range give nullopt.
std::optional<int64_t> parse_i64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate negatively so that the smallest value reads too.
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Tests whether v * 10 - d would pass the minimum before computing it, since signed overflow
    // is undefined. Division rounds toward zero: with v = -922337203685477580, d = 8 gives that
    // same bound and passes, while d = 9 gives -922337203685477579 and fails.
    if (v < (std::numeric_limits<int64_t>::min() + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (neg) return v;
  // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is
  // rejected.
  if (v == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return -v;
}

size_t char_count(std::string_view text) {
  size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Trims first, so outer white space does not use up the limit, then cuts before the lead byte of
// the first character over it. With a limit of 2, "aéb" reaches n = 2 at byte 3 and returns bytes
// 0 to 2, "aé".
std::string trim_cut(std::string_view text, size_t max_chars) {
  text = base::unicode::trim(text);
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (n == max_chars) return std::string(text.substr(0, i));
      ++n;
    }
  }
  return std::string(text);
}

}  // namespace bookmarks
