#include "devtools/history/history.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <unordered_map>

#include "base/fs.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "devtools/project/projects.h"
#include "devtools/testrun/records.h"

namespace devtools::history {
namespace fs = std::filesystem;
using base::fail;
using base::json::Json;

namespace {

// Reads one flat entry object without building a document; values of keys
// it does not know are skipped whatever their shape.
class EntryReader : public nlohmann::json_sax<base::json::SortedJson> {
 public:
  HistoryEntry entry;
  bool ok() const { return bad_ == false && (seen_ & kRequired) == kRequired; }

  bool null() override { return scalar(Kind::Null); }
  bool boolean(bool) override { return scalar(Kind::Other); }
  bool number_integer(number_integer_t v) override {
    int_ = v;
    return scalar(v < 0 ? Kind::Negative : Kind::Unsigned);
  }
  bool number_unsigned(number_unsigned_t v) override {
    uint_ = v;
    int_ = v > uint64_t(INT64_MAX) ? -1 : static_cast<int64_t>(v);
    return scalar(v > uint64_t(INT64_MAX) ? Kind::Huge : Kind::Unsigned);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other); }
  bool string(string_t& v) override {
    str_ = &v;
    return scalar(Kind::String);
  }
  bool binary(binary_t&) override { return scalar(Kind::Other); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    return nested();
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return bad();
    return nested();
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    key_ = slot_of(k);
    if (key_ < 0) {
      if (std::find(unknown_.begin(), unknown_.end(), k) != unknown_.end()) return bad();
      unknown_.push_back(k);
      return true;
    }
    if (seen_ & (1u << key_)) return bad();  // a repeated key
    seen_ |= 1u << key_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return bad(); }

 private:
  enum class Kind { Null, String, Unsigned, Negative, Huge, Other };
  enum Slot { TestId, Env, ProjectRoot, Status, RunId, ReportId, At, DurationMs, CollectionRunId };
  static constexpr unsigned kRequired =
      (1u << TestId) | (1u << Status) | (1u << RunId) | (1u << At) | (1u << DurationMs);

  static int slot_of(std::string_view k) {
    static constexpr std::string_view kNames[] = {"testId",   "env", "projectRoot", "status",         "runId",
                                                  "reportId", "at",  "durationMs",  "collectionRunId"};
    for (int i = 0; i < 9; ++i)
      if (kNames[i] == k) return i;
    return -1;
  }
  bool bad() {
    bad_ = true;
    return false;
  }
  bool nested() {
    ++depth_;
    if (depth_ == 2 && key_ >= 0) return bad();  // no known key holds an object or array
    return depth_ <= static_cast<int>(base::json::kMaxDepth) || bad();
  }
  bool scalar(Kind kind) {
    if (depth_ != 1 || key_ < 0) return depth_ >= 1 || bad();
    const int slot = key_;
    key_ = -1;
    auto text = [&](std::string& into) {
      if (kind != Kind::String) return bad();
      into = std::move(*str_);
      return true;
    };
    auto opt_text = [&](std::optional<std::string>& into) {
      if (kind == Kind::Null) {
        seen_ &= ~(1u << slot);
        return true;
      }
      if (kind != Kind::String) return bad();
      into = std::move(*str_);
      return true;
    };
    switch (slot) {
      case TestId:
        return text(entry.test_id);
      case Status:
        return text(entry.status);
      case RunId:
        return text(entry.run_id);
      case Env:
        return opt_text(entry.env);
      case ProjectRoot:
        return opt_text(entry.project_root);
      case ReportId:
        return opt_text(entry.report_id);
      case CollectionRunId:
        return opt_text(entry.collection_run_id);
      case At:
        if (kind != Kind::Unsigned && kind != Kind::Negative) return bad();
        entry.at = int_;
        return true;
      case DurationMs:
        if (kind != Kind::Unsigned && kind != Kind::Huge) return bad();
        entry.duration_ms = kind == Kind::Huge ? uint_ : static_cast<uint64_t>(int_);
        return true;
    }
    return bad();
  }

  int depth_ = 0;
  int key_ = -1;
  unsigned seen_ = 0;
  bool bad_ = false;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  string_t* str_ = nullptr;
  std::vector<std::string> unknown_;
};

std::shared_ptr<const std::vector<HistoryEntry>> snapshot(const fs::path& file);
// The lines of the newest kKeep entries that read, as they are written in the
// file, each ending in a line feed; none when no line reads.
std::optional<std::string> newest_lines(const fs::path& file);

// Where a read entry's line lies in the text read (without its line end).
struct Span {
  size_t at = 0, size = 0;
};

// The entries of the lines that read; `spans`, when given, receives each
// one's line, offset by `base`.
std::vector<HistoryEntry> entries_of(std::string_view text, std::vector<Span>* spans = nullptr, size_t base = 0) {
  std::vector<HistoryEntry> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    const size_t at = start;
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (base::unicode::trim(line).empty()) continue;
    if (auto e = HistoryEntry::parse(line)) {
      out.push_back(std::move(*e));
      if (spans) spans->push_back({base + at, line.size()});
    }
  }
  return out;
}

// A filter with its project root written once and each entry root judged once.
class Matching {
 public:
  explicit Matching(const Filter& f) : f_(f) {
    if (f.project_root) root_text_ = base::utf8::sanitize(f.project_root->string());
  }
  bool place(const HistoryEntry& e) {
    if (f_.env && (!e.env || *e.env != *f_.env)) return false;
    if (!f_.project_root) return true;
    if (!e.project_root) return false;
    if (*e.project_root == root_text_) return true;
    auto [it, fresh] = same_.try_emplace(*e.project_root, false);
    if (fresh) it->second = project::same_dir(*e.project_root, *f_.project_root);
    return it->second;
  }
  bool all(const HistoryEntry& e) { return (!f_.test_id || e.test_id == *f_.test_id) && place(e); }

 private:
  const Filter& f_;
  std::string root_text_;
  std::unordered_map<std::string, bool> same_;
};

void newest_first(std::vector<const HistoryEntry*>& v) {
  std::stable_sort(v.begin(), v.end(), [](const HistoryEntry* a, const HistoryEntry* b) { return a->at > b->at; });
}

}  // namespace

Json HistoryEntry::to_json() const {
  Json out = Json::object();
  out["testId"] = test_id;
  if (env) out["env"] = *env;
  if (project_root) out["projectRoot"] = *project_root;
  out["status"] = status;
  out["runId"] = run_id;
  if (report_id) out["reportId"] = *report_id;
  out["at"] = at;
  out["durationMs"] = duration_ms;
  if (collection_run_id) out["collectionRunId"] = *collection_run_id;
  return out;
}

std::optional<HistoryEntry> HistoryEntry::parse(std::string_view line) {
  if (!base::utf8::is_valid(line)) return std::nullopt;
  EntryReader reader;
  bool parsed = base::json::SortedJson::sax_parse(line, &reader, nlohmann::detail::input_format_t::json, true);
  if (!parsed || !reader.ok()) return std::nullopt;
  return std::move(reader.entry);
}

bool Filter::matches(const HistoryEntry& e) const {
  return Matching(*this).all(e);
}

std::mutex& lock() {
  static std::mutex m;
  return m;
}

fs::path history_path(const fs::path& test_runs_dir) {
  fs::path parent = test_runs_dir.parent_path();
  if (parent.empty()) parent = test_runs_dir;
  return parent / "test-history.jsonl";
}

base::Result<void> append(const fs::path& file, const HistoryEntry& entry) {
  std::lock_guard guard(lock());
  if (file.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  std::string text = base::json::dump(entry.to_json()) + "\n";
  int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  // After a cut-off last line the entry starts a line of its own.
  struct stat before {};
  char last = '\n';
  if (::fstat(fd, &before) == 0 && before.st_size > 0 && ::pread(fd, &last, 1, before.st_size - 1) == 1 && last != '\n')
    text.insert(text.begin(), '\n');
  ssize_t n = ::write(fd, text.data(), text.size());
  int write_errno = errno;
  ::close(fd);
  if (n < 0) return fail(std::strerror(write_errno));
  if (static_cast<size_t>(n) != text.size()) return fail("the line was written in part");
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) <= kRewriteAbove) return {};
  // Cut back to the newest entries, but only from a file that was read:
  // what cannot be read is kept as it is.
  auto out = newest_lines(file);
  if (!out) return {};
  TRY(base::fs::write_atomic(file, *out));
  return {};
}

namespace {

// The entries of each history file read in this process, by the file's
// identity. The file only grows by whole lines between rewrites (which
// replace it by rename, so its inode changes): a grown file is read from
// where the last read ended.
struct Cached {
  dev_t dev = 0;
  ino_t ino = 0;
  uint64_t size = 0;  // bytes covered by `entries`, up to a line feed
  // Grown in place while no reader holds it, else copied.
  std::shared_ptr<std::vector<HistoryEntry>> entries = std::make_shared<std::vector<HistoryEntry>>();
  std::string text;         // those bytes
  std::vector<Span> spans;  // each entry's line in `text`
};

std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}

std::unordered_map<std::string, Cached>& cache() {
  static std::unordered_map<std::string, Cached> c;
  return c;
}

std::optional<std::string> read_range(const fs::path& file, uint64_t from) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(static_cast<std::streamoff>(from));
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buf).str();
}

// The cache of the file brought up to its whole lines; `tail` receives the
// bytes after the last line feed. False when the file cannot be read.
bool refresh(const fs::path& file, Cached*& out, std::string* tail) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  Cached& c = cache()[file.string()];
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (c.dev != st.st_dev || c.ino != st.st_ino || size < c.size) c = Cached{st.st_dev, st.st_ino};
  out = &c;
  if (size == c.size) return true;
  auto bytes = read_range(file, c.size);
  if (!bytes) return false;
  // Only whole lines are kept: a line still being written is read next time.
  size_t whole = bytes->rfind('\n');
  whole = whole == std::string::npos ? 0 : whole + 1;
  auto more = entries_of(std::string_view(*bytes).substr(0, whole), &c.spans, c.text.size());
  if (c.entries.use_count() > 1) c.entries = std::make_shared<std::vector<HistoryEntry>>(*c.entries);
  c.entries->insert(c.entries->end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  c.text.append(*bytes, 0, whole);
  c.size += whole;
  if (tail) tail->assign(*bytes, whole);
  return true;
}

// Every readable entry of the file, shared with the cache.
std::shared_ptr<const std::vector<HistoryEntry>> snapshot(const fs::path& file) {
  static const auto none = std::make_shared<const std::vector<HistoryEntry>>();
  std::lock_guard guard(cache_mutex());
  Cached* c = nullptr;
  std::string tail;
  if (!refresh(file, c, &tail)) return none;
  if (tail.empty()) return c->entries;
  auto with_tail = std::make_shared<std::vector<HistoryEntry>>(*c->entries);
  auto more = entries_of(tail);
  with_tail->insert(with_tail->end(), more.begin(), more.end());
  return with_tail;
}

std::optional<std::string> newest_lines(const fs::path& file) {
  std::lock_guard guard(cache_mutex());
  Cached* c = nullptr;
  std::string tail;
  if (!refresh(file, c, &tail)) return std::nullopt;
  std::vector<Span> tail_spans;
  entries_of(tail, &tail_spans);
  const size_t count = c->spans.size() + tail_spans.size();
  if (count == 0) return std::nullopt;
  std::string out;
  for (size_t i = count > kKeep ? count - kKeep : 0; i < count; ++i) {
    const bool cached = i < c->spans.size();
    const Span& span = cached ? c->spans[i] : tail_spans[i - c->spans.size()];
    out.append(cached ? c->text : tail, span.at, span.size);
    out += '\n';
  }
  return out;
}

}  // namespace

std::vector<HistoryEntry> read_all(const fs::path& file) {
  return *snapshot(file);
}

std::vector<HistoryEntry> query(const fs::path& file, const Filter& filter, size_t limit) {
  auto all = snapshot(file);
  Matching m(filter);
  std::vector<const HistoryEntry*> kept;
  for (const auto& e : *all)
    if (m.all(e)) kept.push_back(&e);
  newest_first(kept);
  kept.resize(std::min(kept.size(), limit == 0 ? size_t(1) : std::min(limit, size_t(200))));
  std::vector<HistoryEntry> out;
  for (const auto* e : kept) out.push_back(*e);
  return out;
}

std::map<std::string, std::vector<HistoryEntry>> recent_by_test(const fs::path& file, const Filter& filter,
                                                                size_t count) {
  auto all = snapshot(file);
  Matching m(filter);
  std::vector<const HistoryEntry*> kept;
  for (const auto& e : *all)
    if (m.place(e)) kept.push_back(&e);
  newest_first(kept);
  const size_t per_test = count == 0 ? 1 : std::min(count, size_t(50));
  std::map<std::string, std::vector<HistoryEntry>> out;
  for (const auto* e : kept) {
    auto& list = out[e->test_id];
    if (list.size() < per_test) list.push_back(*e);
  }
  return out;
}

std::string line(const HistoryEntry& e) {
  return fmt::format("{} {} env {} {}ms {}{}", testrun::utc_string(e.at), e.status, e.env.value_or("-"), e.duration_ms,
                     e.report_id.value_or(e.run_id),
                     e.collection_run_id ? fmt::format(" (collection {})", *e.collection_run_id) : std::string());
}

}  // namespace devtools::history
