#pragma once
// Records of the bookmark area: kinds, sources, the items sent to the
// interface, the import tree and report, and the area's error type.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tl/expected.hpp>
#include <vector>

#include "base/json.h"

namespace bookmarks {

using base::json::Json;

inline constexpr std::string_view kBarId = "00000000-0000-4000-8000-000000000001";
inline constexpr std::string_view kOtherId = "00000000-0000-4000-8000-000000000002";
inline bool is_root(std::string_view id) {
  return id == kBarId || id == kOtherId;
}

inline constexpr size_t kMaxTitleChars = 1024;
inline constexpr size_t kMaxUrlBytes = 8192;

enum class Kind { Bookmark, Folder };
std::string_view to_text(Kind kind);
std::optional<Kind> parse_kind(std::string_view text);

// Where an item came from; the text forms are stored in the `source` column.
enum class Source { Chrome, Edge, Brave, Arc, Firefox, Safari, Html, Orvane };
std::string_view to_text(Source source);
std::string_view display_name(Source source);
std::optional<Source> parse_source(std::string_view text);

struct Bookmark {
  std::string id;
  std::optional<std::string> parent_id;
  Kind kind = Kind::Bookmark;
  std::string title;
  std::optional<std::string> url;
  double position = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  Source source = Source::Orvane;
  std::optional<std::string> favicon_url;
};

struct BookmarkNode {
  Bookmark item;
  std::vector<BookmarkNode> children;
};

Json to_json(const Bookmark& b);
Json to_json(const BookmarkNode& node);
Json to_json(const std::vector<Bookmark>& items);
Json to_json(const std::vector<BookmarkNode>& nodes);

// One item read from another browser or a bookmark file, before cleaning.
struct ImportNode {
  bool folder = false;
  std::string title;
  std::string url;                         // links only
  std::optional<int64_t> added;            // ms since 1970
  std::optional<std::string> favicon_url;  // links only
  std::vector<ImportNode> children;        // folders only

  static ImportNode link(std::string title, std::string url, std::optional<int64_t> added = {},
                         std::optional<std::string> favicon = {}) {
    ImportNode n;
    n.title = std::move(title);
    n.url = std::move(url);
    n.added = added;
    n.favicon_url = std::move(favicon);
    return n;
  }
  static ImportNode make_folder(std::string title, std::vector<ImportNode> children = {},
                                std::optional<int64_t> added = {}) {
    ImportNode n;
    n.folder = true;
    n.title = std::move(title);
    n.children = std::move(children);
    n.added = added;
    return n;
  }
  friend bool operator==(const ImportNode&, const ImportNode&) = default;
};

uint64_t count_links(const std::vector<ImportNode>& nodes);

struct ImportReport {
  uint64_t added = 0;
  uint64_t skipped_duplicates = 0;
  uint64_t skipped_unsupported = 0;
  uint64_t folders = 0;
  std::optional<std::string> folder_id;
};
Json to_json(const ImportReport& report);

enum class ErrorKind {
  NotFound,
  InvalidInput,
  RootImmutable,
  NotAFolder,
  InvalidMove,
  UnknownSource,
  NeedsFullDiskAccess,
  SourceUnreadable,
  ParseError,
  Io,
  Storage,
};

struct BookmarkError {
  ErrorKind kind;
  std::string text;  // carried text of InvalidInput, SourceUnreadable, ParseError, Io, Storage

  static BookmarkError not_found() { return {ErrorKind::NotFound, {}}; }
  static BookmarkError invalid_input(std::string t) { return {ErrorKind::InvalidInput, std::move(t)}; }
  static BookmarkError root_immutable() { return {ErrorKind::RootImmutable, {}}; }
  static BookmarkError not_a_folder() { return {ErrorKind::NotAFolder, {}}; }
  static BookmarkError invalid_move() { return {ErrorKind::InvalidMove, {}}; }
  static BookmarkError unknown_source() { return {ErrorKind::UnknownSource, {}}; }
  static BookmarkError needs_full_disk_access() { return {ErrorKind::NeedsFullDiskAccess, {}}; }
  static BookmarkError source_unreadable(std::string t) { return {ErrorKind::SourceUnreadable, std::move(t)}; }
  static BookmarkError parse_error(std::string t) { return {ErrorKind::ParseError, std::move(t)}; }
  static BookmarkError io(std::string t) { return {ErrorKind::Io, std::move(t)}; }
  static BookmarkError storage(std::string t) { return {ErrorKind::Storage, std::move(t)}; }

  std::string_view code() const;
  std::string message() const;
  friend bool operator==(const BookmarkError&, const BookmarkError&) = default;
};

template <class T>
using Result = tl::expected<T, BookmarkError>;

// The error text the interface receives: compact {"error","message"}.
// Storage failures are logged as a warning first.
std::string error_text(const BookmarkError& e);
// The text of a call from any webview but "main".
std::string forbidden_text();
inline constexpr std::string_view kMainWebview = "main";

// Short description of an I/O failure's kind, without path or system text.
std::string_view io_kind(int err);
inline std::string_view io_kind(const std::error_code& ec) {
  return io_kind(ec.value());
}
// A failed read of another browser's file: refused access asks for access,
// anything else names the kind of failure.
BookmarkError source_read_error(int err);

// Wall clock in ms since 1970 (0 before 1970).
int64_t now_ms();

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);
// Trims Unicode white space and keeps the first `max_chars` code points.
std::string trim_cut(std::string_view text, size_t max_chars = kMaxTitleChars);
// A signed 64-bit decimal: optional "+" or "-", then digits only; none on overflow.
std::optional<int64_t> parse_i64(std::string_view text);

// Number of code points of valid UTF-8.
size_t char_count(std::string_view text);

}  // namespace bookmarks
