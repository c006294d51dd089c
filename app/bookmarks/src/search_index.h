#pragma once
// The word search over the live non-root rows, held in memory in the order
// the search returns them: bookmarks before folders, title under SQLite's
// NOCASE collation, then id. It matches as "search_key LIKE '%word%'" does
// (ASCII letters without case, every other byte as it is), so it returns the
// rows the SQL statement would, in the same order.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace bookmarks {

class SearchIndex {
 public:
  struct Row {
    std::string id;
    bool folder = false;
    std::string title;
    std::string search_key;
  };

  // SQLite's NOCASE collation: ASCII case folded, stops at a NUL, then the
  // shorter text first.
  static int nocase_compare(std::string_view a, std::string_view b);
  // Whether the index can answer for these words exactly as LIKE would.
  static bool can_answer(const std::vector<std::string>& words);

  // Replaces the whole content.
  void reset(std::vector<Row> rows);
  void clear();
  bool built() const { return built_; }
  // False while a title holds a NUL byte, where NOCASE stops comparing.
  bool exact() const { return nul_titles_ == 0; }

  // Adds or replaces rows by id.
  void upsert(std::vector<Row> rows);
  void erase(const std::vector<std::string>& ids);

  // Ids of at most `limit` rows holding every word, in result order.
  std::vector<std::string> find(const std::vector<std::string>& words, size_t limit) const;

  size_t size() const { return by_id_.size(); }

 private:
  struct Entry {
    std::string id;
    bool folder = false;
    bool nul_title = false;
    std::string title_key;  // ASCII lower case: NOCASE order as plain bytes
    std::string text;       // search key, ASCII lower case, cut at a NUL
  };
  // A run of entries in order with their texts side by side, so that a
  // search reads memory in sequence; an edit rebuilds one block.
  struct Block {
    std::vector<std::unique_ptr<Entry>> entries;
    std::string text;            // each entry's text followed by a NUL
    std::vector<uint32_t> ends;  // offset of the NUL after each entry's text
    void rebuild();
  };
  static bool before(const Entry& a, const Entry& b);
  static std::unique_ptr<Entry> make(Row row);
  size_t block_of(const Entry& e) const;
  void insert_one(std::unique_ptr<Entry> e);
  void remove_one(const std::string& id);
  // Everything in order, out of the blocks.
  std::vector<std::unique_ptr<Entry>> take_all();
  void rechunk(std::vector<std::unique_ptr<Entry>> all);
  void count_nul(const Entry& e, int delta);

  std::vector<std::unique_ptr<Block>> blocks_;
  std::unordered_map<std::string_view, Entry*> by_id_;
  size_t nul_titles_ = 0;
  bool built_ = false;
};

}  // namespace bookmarks
