/*
 * Answers word searches from memory by scanning lower-cased text for substrings. Entries live in
 * sorted blocks, each with its texts joined into one buffer and a list of offsets that maps a hit
 * back to its entry. Small edits touch single blocks, while large ones empty all blocks, merge or
 * filter the entries and cut new blocks. The id map views strings inside the entries and points at
 * them, so it has to change together with the blocks. Edits are ignored until the first reset.
 */
#include "search_index.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace bookmarks {

namespace {

// The longest LIKE pattern SQLite accepts (SQLITE_MAX_LIKE_PATTERN_LENGTH);
// a longer one is an error that the SQL statement reports.
constexpr size_t kMaxLikePattern = 50'000;
// Entries per block, and the batch size from which an edit re-chunks all.
constexpr size_t kBlockEntries = 256;
constexpr size_t kBulk = 64;

// Bytes outside A to Z pass unchanged, so multi-byte UTF-8 text stays intact.
unsigned char ascii_lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  return out;
}

// A word as the index looks for it: lower case, and the byte to scan for
// (the rarest one in ordinary text, so that memchr stops as seldom as
// possible). Words are tried rarest first.
struct Needle {
  std::string text;
  size_t anchor = 0;
  uint64_t weight = 0;
};

// Each byte is ranked by its place in kCommon, which has 41 characters: 'e' scores 41, '9' scores
// 1 and a byte not listed scores 0. For "Box" the scores are b 22, o 38 and x 19, so the anchor is
// 2. On a tie the first position wins.
Needle needle(std::string_view word) {
  static constexpr std::string_view kCommon = "etaoinsrhldcumfpgwybvkxjqz/.:-_0123456789";
  Needle n;
  n.text = lowered(word);
  uint64_t rarest = UINT64_MAX;
  for (size_t i = 0; i < n.text.size(); ++i) {
    const size_t at = kCommon.find(n.text[i]);
    const uint64_t w = at == std::string_view::npos ? 0 : kCommon.size() - at;
    if (w < rarest) {
      rarest = w;
      n.anchor = i;
    }
  }
  // The length only breaks ties between equally rare anchors, with the longer word first. Its term
  // stays within 1 to 64, so it can't outweigh a step in rarity. "Box" gets 19 * 64 + 61 = 1277.
  n.weight = rarest * 64 + (64 - std::min<size_t>(n.text.size(), 63));
  return n;
}

// The first place in [begin, end) where the needle starts, or null.
const char* find_in(const char* begin, const char* end, const Needle& n) {
  const size_t len = n.text.size();
  // Also keeps the pointer arithmetic below inside the range, as the needle is known to fit at
  // least once.
  if (len == 0 || static_cast<size_t>(end - begin) < len) return nullptr;
  const char key = n.text[n.anchor];
  const char* p = begin + n.anchor;
  // One past the last place the anchor byte can stand with the whole needle still inside the
  // range. For 10 bytes, length 3 and anchor 2, the scan covers offsets 2 to 9.
  const char* last = end - len + n.anchor + 1;
  while (p < last) {
    p = static_cast<const char*>(std::memchr(p, key, static_cast<size_t>(last - p)));
    if (!p) return nullptr;
    if (std::memcmp(p - n.anchor, n.text.data(), len) == 0) return p - n.anchor;
    ++p;
  }
  return nullptr;
}

}  // namespace

int SearchIndex::nocase_compare(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = ascii_lower(static_cast<unsigned char>(a[i]));
    const unsigned char y = ascii_lower(static_cast<unsigned char>(b[i]));
    // Compared as unsigned bytes, so non-ASCII text sorts after ASCII. Only the sign of the result
    // matters: "a" against "B" gives 97 - 98 = -1.
    if (x != y) return static_cast<int>(x) - static_cast<int>(y);
    if (a[i] == 0) break;  // both NUL here: the rest is not compared
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool SearchIndex::can_answer(const std::vector<std::string>& words) {
  for (const auto& w : words) {
    if (w.find('\0') != std::string::npos) return false;
    // Counts the pattern as LIKE would get it: two enclosing percent signs, the word, and one
    // escape byte for each special character. "50%_a" has 5 bytes and two specials, so it counts
    // 9.
    size_t pattern = 2 + w.size();
    for (char c : w)
      if (c == '%' || c == '_' || c == '\\') ++pattern;
    if (pattern > kMaxLikePattern) return false;
  }
  return true;
}

// The id settles equal titles, which gives distinct rows a strict order; the binary searches over
// blocks and entries depend on it.
bool SearchIndex::before(const Entry& a, const Entry& b) {
  if (a.folder != b.folder) return !a.folder;
  if (int c = a.title_key.compare(b.title_key)) return c < 0;
  return a.id < b.id;
}

std::unique_ptr<SearchIndex::Entry> SearchIndex::make(Row row) {
  auto e = std::make_unique<Entry>();
  e->id = std::move(row.id);
  e->folder = row.folder;
  e->title_key = lowered(row.title);
  e->nul_title = row.title.find('\0') != std::string::npos;
  // LIKE sees the text up to its first NUL.
  std::string_view key = row.search_key;
  key = key.substr(0, key.find('\0'));
  e->text = lowered(key);
  return e;
}

// Must run after any change to `entries`, since find() trusts that text and offsets match them by
// index. Entries "ab" and "c" give the text "ab", NUL, "c", NUL and the offsets 2 and 4.
void SearchIndex::Block::rebuild() {
  size_t total = 0;
  for (const auto& e : entries) total += e->text.size() + 1;
  text.clear();
  text.reserve(total);
  ends.clear();
  ends.reserve(entries.size());
  for (const auto& e : entries) {
    text += e->text;
    ends.push_back(static_cast<uint32_t>(text.size()));
    text += '\0';
  }
}

// Only the sign of delta is used. Call it once when an entry joins the index and once when it
// leaves, or exact() will be wrong.
void SearchIndex::count_nul(const Entry& e, int delta) {
  if (!e.nul_title) return;
  nul_titles_ = delta > 0 ? nul_titles_ + 1 : nul_titles_ - 1;
}

void SearchIndex::clear() {
  blocks_.clear();
  by_id_.clear();
  nul_titles_ = 0;
  built_ = false;
}

void SearchIndex::reset(std::vector<Row> rows) {
  clear();
  // Set after clear(), which resets it, and before upsert(), which does nothing while it is false.
  built_ = true;
  upsert(std::move(rows));
}

// Requires that no block is empty, as it reads each block's last entry. Returns blocks_.size()
// when `e` sorts after everything.
size_t SearchIndex::block_of(const Entry& e) const {
  // The first block whose last entry does not come before `e`.
  auto it = std::partition_point(blocks_.begin(), blocks_.end(),
                                 [&](const std::unique_ptr<Block>& b) { return before(*b->entries.back(), e); });
  return static_cast<size_t>(it - blocks_.begin());
}

void SearchIndex::insert_one(std::unique_ptr<Entry> e) {
  // The key is a view of the entry's own id. Moving the unique_ptr into a block leaves the entry
  // where it is on the heap, so the view and the pointer stay valid.
  by_id_[e->id] = e.get();
  count_nul(*e, 1);
  if (blocks_.empty()) {
    blocks_.push_back(std::make_unique<Block>());
    blocks_.back()->entries.push_back(std::move(e));
    blocks_.back()->rebuild();
    return;
  }
  // An entry that sorts after everything goes into the last block instead of starting a new one.
  const size_t bi = std::min(block_of(*e), blocks_.size() - 1);
  Block& b = *blocks_[bi];
  auto pos =
      std::upper_bound(b.entries.begin(), b.entries.end(), e,
                       [](const std::unique_ptr<Entry>& x, const std::unique_ptr<Entry>& y) { return before(*x, *y); });
  b.entries.insert(pos, std::move(e));
  // At 513 entries the block is split: 256 stay and 257 move to a new block right after it. `b`
  // stays valid through the insertion because blocks are held by pointer.
  if (b.entries.size() > 2 * kBlockEntries) {
    auto second = std::make_unique<Block>();
    const auto half = b.entries.begin() + static_cast<std::ptrdiff_t>(b.entries.size() / 2);
    std::move(half, b.entries.end(), std::back_inserter(second->entries));
    b.entries.erase(half, b.entries.end());
    second->rebuild();
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(bi + 1), std::move(second));
  }
  b.rebuild();
}

void SearchIndex::remove_one(const std::string& id) {
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return;
  Entry* e = it->second;
  // Must come before the entry is destroyed, because the map's key is a view into it.
  by_id_.erase(it);
  count_nul(*e, -1);
  const size_t bi = block_of(*e);
  if (bi == blocks_.size()) return;
  Block& b = *blocks_[bi];
  auto pos = std::find_if(b.entries.begin(), b.entries.end(), [&](const auto& x) { return x.get() == e; });
  if (pos == b.entries.end()) return;
  b.entries.erase(pos);
  // An empty block has to go, or block_of() would read the last entry of an empty list.
  if (b.entries.empty())
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(bi));
  else
    b.rebuild();
}

// The id map keeps pointing at the entries, which now belong to the returned vector, so the caller
// must hand the survivors to rechunk().
std::vector<std::unique_ptr<SearchIndex::Entry>> SearchIndex::take_all() {
  std::vector<std::unique_ptr<Entry>> all;
  all.reserve(by_id_.size());
  for (auto& b : blocks_)
    for (auto& e : b->entries) all.push_back(std::move(e));
  blocks_.clear();
  return all;
}

// Expects sorted entries and cuts them in order: 600 entries become blocks of 256, 256 and 88.
void SearchIndex::rechunk(std::vector<std::unique_ptr<Entry>> all) {
  blocks_.clear();
  for (size_t start = 0; start < all.size(); start += kBlockEntries) {
    auto b = std::make_unique<Block>();
    const size_t stop = std::min(all.size(), start + kBlockEntries);
    for (size_t i = start; i < stop; ++i) b->entries.push_back(std::move(all[i]));
    b->rebuild();
    blocks_.push_back(std::move(b));
  }
}

void SearchIndex::upsert(std::vector<Row> rows) {
  if (!built_) return;
  // Old versions go first, since a changed title or kind can move a row to another place in the
  // order.
  if (!by_id_.empty())
    for (const auto& r : rows) remove_one(r.id);
  by_id_.reserve(by_id_.size() + rows.size());
  if (rows.size() < kBulk) {
    for (auto& r : rows) insert_one(make(std::move(r)));
    return;
  }
  auto less = [](const std::unique_ptr<Entry>& x, const std::unique_ptr<Entry>& y) { return before(*x, *y); };
  std::vector<std::unique_ptr<Entry>> all = take_all();
  // Everything before this point is already sorted, so only the new tail is sorted and then merged
  // in.
  const size_t middle = all.size();
  for (auto& r : rows) {
    auto e = make(std::move(r));
    by_id_[e->id] = e.get();
    count_nul(*e, 1);
    all.push_back(std::move(e));
  }
  std::sort(all.begin() + static_cast<std::ptrdiff_t>(middle), all.end(), less);
  std::inplace_merge(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(middle), all.end(), less);
  rechunk(std::move(all));
}

void SearchIndex::erase(const std::vector<std::string>& ids) {
  if (!built_) return;
  if (ids.size() < kBulk) {
    for (const auto& id : ids) remove_one(id);
    return;
  }
  // Addresses of the entries to drop. They stay valid because the entries are destroyed only by
  // the erase_if below; an id listed twice is skipped the second time, its map key being gone.
  std::vector<Entry*> gone;
  for (const auto& id : ids) {
    auto it = by_id_.find(id);
    if (it == by_id_.end()) continue;
    gone.push_back(it->second);
    count_nul(*it->second, -1);
    by_id_.erase(it);
  }
  std::sort(gone.begin(), gone.end());
  std::vector<std::unique_ptr<Entry>> all = take_all();
  std::erase_if(all,
                [&](const std::unique_ptr<Entry>& e) { return std::binary_search(gone.begin(), gone.end(), e.get()); });
  rechunk(std::move(all));
}

std::vector<std::string> SearchIndex::find(const std::vector<std::string>& words, size_t limit) const {
  std::vector<std::string> out;
  if (words.empty() || limit == 0) return out;
  std::vector<Needle> needles;
  for (const auto& w : words) needles.push_back(needle(w));
  std::sort(needles.begin(), needles.end(), [](const Needle& a, const Needle& b) { return a.weight < b.weight; });
  // The rarest word drives the scan of the whole block; the others are looked for only inside an
  // entry it has hit.
  const Needle& first = needles.front();
  for (const auto& block : blocks_) {
    const char* base = block->text.data();
    const char* end = base + block->text.size();
    const char* from = base;
    while (from < end) {
      const char* hit = find_in(from, end, first);
      if (!hit) break;
      // The entry holding the hit: a needle holds no NUL, so it lies within one.
      const auto off = static_cast<uint32_t>(hit - base);
      // The first end beyond the hit names the entry. With ends 2 and 4, a hit at offset 3 gives
      // index 1, whose text starts at 2 + 1 = 3 and stops at 4.
      const size_t i =
          static_cast<size_t>(std::upper_bound(block->ends.begin(), block->ends.end(), off) - block->ends.begin());
      const char* start = base + (i ? block->ends[i - 1] + 1 : 0);
      const char* stop = base + block->ends[i];
      bool all = true;
      for (size_t k = 1; k < needles.size() && all; ++k) all = find_in(start, stop, needles[k]) != nullptr;
      if (all) {
        out.push_back(block->entries[i]->id);
        if (out.size() == limit) return out;
      }
      // Jumps past the entry's NUL, so several hits in one entry yield its id once at most.
      from = stop + 1;
    }
  }
  return out;
}

}  // namespace bookmarks
