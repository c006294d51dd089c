#include "search_index.h"

#include <algorithm>
#include <cstring>

namespace bookmarks {

namespace {

// The longest LIKE pattern SQLite accepts (SQLITE_MAX_LIKE_PATTERN_LENGTH);
// a longer one is an error that the SQL statement reports.
constexpr size_t kMaxLikePattern = 50'000;

unsigned char ascii_lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  return out;
}

// A word as the index looks for it: lower case, and the byte to scan for
// (the rarest one, so that memchr stops as seldom as possible).
struct Needle {
  std::string text;
  size_t anchor = 0;
  uint64_t weight = 0;
};

bool contains(std::string_view hay, const Needle& n) {
  const size_t len = n.text.size();
  if (len > hay.size()) return false;
  const char key = n.text[n.anchor];
  const char* p = hay.data() + n.anchor;
  const char* end = hay.data() + (hay.size() - len) + n.anchor + 1;
  while (p < end) {
    p = static_cast<const char*>(std::memchr(p, key, static_cast<size_t>(end - p)));
    if (!p) return false;
    if (std::memcmp(p - n.anchor, n.text.data(), len) == 0) return true;
    ++p;
  }
  return false;
}

}  // namespace

int SearchIndex::nocase_compare(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = ascii_lower(static_cast<unsigned char>(a[i]));
    const unsigned char y = ascii_lower(static_cast<unsigned char>(b[i]));
    if (x != y) return static_cast<int>(x) - static_cast<int>(y);
    if (a[i] == 0) break;  // both NUL here: the rest is not compared
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool SearchIndex::can_answer(const std::vector<std::string>& words) {
  for (const auto& w : words) {
    if (w.find('\0') != std::string::npos) return false;
    size_t pattern = 2 + w.size();
    for (char c : w)
      if (c == '%' || c == '_' || c == '\\') ++pattern;
    if (pattern > kMaxLikePattern) return false;
  }
  return true;
}

bool SearchIndex::before(const Entry& a, const Entry& b) {
  if (a.folder != b.folder) return !a.folder;
  if (int c = nocase_compare(a.title, b.title)) return c < 0;
  return a.id < b.id;
}

std::unique_ptr<SearchIndex::Entry> SearchIndex::make(Row row) {
  auto e = std::make_unique<Entry>();
  e->id = std::move(row.id);
  e->folder = row.folder;
  e->title = std::move(row.title);
  // LIKE sees the text up to its first NUL.
  std::string_view key = row.search_key;
  key = key.substr(0, key.find('\0'));
  e->text = lowered(key);
  return e;
}

void SearchIndex::clear() {
  order_.clear();
  by_id_.clear();
  nul_titles_ = 0;
  built_ = false;
}

void SearchIndex::reset(std::vector<Row> rows) {
  clear();
  built_ = true;
  upsert(std::move(rows));
}

void SearchIndex::remove_one(const std::string& id) {
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return;
  Entry* e = it->second;
  by_id_.erase(it);
  if (e->title.find('\0') != std::string::npos) --nul_titles_;
  auto pos = std::lower_bound(order_.begin(), order_.end(), e,
                              [](const std::unique_ptr<Entry>& x, const Entry* y) { return before(*x, *y); });
  while (pos != order_.end() && pos->get() != e) ++pos;
  if (pos != order_.end()) order_.erase(pos);
}

void SearchIndex::upsert(std::vector<Row> rows) {
  if (!built_) return;
  std::vector<std::unique_ptr<Entry>> fresh;
  fresh.reserve(rows.size());
  for (auto& r : rows) {
    remove_one(r.id);
    fresh.push_back(make(std::move(r)));
  }
  auto less = [](const std::unique_ptr<Entry>& x, const std::unique_ptr<Entry>& y) { return before(*x, *y); };
  std::sort(fresh.begin(), fresh.end(), less);
  for (const auto& e : fresh) {
    if (e->title.find('\0') != std::string::npos) ++nul_titles_;
  }
  if (fresh.size() < 64) {
    for (auto& e : fresh) {
      by_id_[e->id] = e.get();
      auto pos = std::upper_bound(order_.begin(), order_.end(), e, less);
      order_.insert(pos, std::move(e));
    }
    return;
  }
  const size_t middle = order_.size();
  for (auto& e : fresh) {
    by_id_[e->id] = e.get();
    order_.push_back(std::move(e));
  }
  std::inplace_merge(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(middle), order_.end(), less);
}

void SearchIndex::erase(const std::vector<std::string>& ids) {
  if (!built_) return;
  if (ids.size() < 64) {
    for (const auto& id : ids) remove_one(id);
    return;
  }
  std::vector<Entry*> gone;
  for (const auto& id : ids) {
    auto it = by_id_.find(id);
    if (it == by_id_.end()) continue;
    gone.push_back(it->second);
    if (it->second->title.find('\0') != std::string::npos) --nul_titles_;
    by_id_.erase(it);
  }
  std::sort(gone.begin(), gone.end());
  std::erase_if(order_, [&](const std::unique_ptr<Entry>& e) {
    return std::binary_search(gone.begin(), gone.end(), e.get());
  });
}

std::vector<std::string> SearchIndex::find(const std::vector<std::string>& words, size_t limit) const {
  std::vector<std::string> out;
  if (words.empty() || limit == 0) return out;
  // The byte frequencies of ordinary text decide which byte of a word to
  // scan for and which word to try first.
  static constexpr std::string_view kCommon = "etaoinsrhldcumfpgwybvkxjqz/.:-_0123456789";
  auto weight = [](unsigned char c) -> uint64_t {
    size_t i = kCommon.find(static_cast<char>(c));
    return i == std::string_view::npos ? 0 : kCommon.size() - i;
  };
  std::vector<Needle> needles;
  for (const auto& w : words) {
    Needle n;
    n.text = lowered(w);
    n.weight = UINT64_MAX;
    for (size_t i = 0; i < n.text.size(); ++i) {
      uint64_t wgt = weight(static_cast<unsigned char>(n.text[i]));
      if (wgt < n.weight) {
        n.weight = wgt;
        n.anchor = i;
      }
    }
    // Longer words are rarer; weigh the rarest byte first, then length.
    n.weight = n.weight * 64 + (64 - std::min<size_t>(n.text.size(), 63));
    needles.push_back(std::move(n));
  }
  std::sort(needles.begin(), needles.end(), [](const Needle& a, const Needle& b) { return a.weight < b.weight; });
  for (const auto& e : order_) {
    bool all = true;
    for (const auto& n : needles) {
      if (!contains(e->text, n)) {
        all = false;
        break;
      }
    }
    if (!all) continue;
    out.push_back(e->id);
    if (out.size() == limit) break;
  }
  return out;
}

}  // namespace bookmarks
