// Times the import of 100,000 links from a Netscape bookmark file and from a
// Firefox places.sqlite (rows in the -wal file, as while Firefox runs), and
// word searches over the imported store: the store's own (an in-memory index
// built at the first search) and the LIKE statement it stands for.
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "bookmarks/firefox.h"
#include "bookmarks/netscape.h"
#include "bookmarks/store.h"
#include "bookmarks/url_key.h"
#include "firefox_fixture.h"
#include "support.h"

using namespace bookmarks;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLinks = 100'000;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Builds 1000 folders of 100 links. The id runs on across folders, so link 7 of folder 3 has id
// 307, and the three-digit padding keeps each ADD_DATE at ten digits. The entities in the titles
// make the parser do its decoding work as well.
std::string netscape_file() {
  std::string s =
      "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
      "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n";
  for (int f = 0; f < kLinks / 100; ++f) {
    s += fmt::format("    <DT><H3 ADD_DATE=\"1600000000\" LAST_MODIFIED=\"1600000000\">Folder {}</H3>\n    <DL><p>\n",
                     f);
    for (int i = 0; i < 100; ++i)
      s += fmt::format(
          "        <DT><A HREF=\"https://site{}.example/articles/{}/page?id={}\" ADD_DATE=\"1600000{:03d}\">Article {} "
          "about caf&eacute; &amp; r&eacute;sum&eacute; number {}</A>\n",
          f, i, f * 100 + i, i, i, f * 100 + i);
    s += "    </DL><p>\n";
  }
  s += "</DL><p>\n";
  return s;
}

void report(const char* what, double ms) {
  std::printf("%-44s %9.1f ms\n", what, ms);
}

constexpr const char* kQueries[] = {"article", "résumé 4242", "site77", "nothing-matches-this", "number 99999", "café"};

// Takes the times by value because it sorts them. The list must not be empty; with an even count,
// such as 30, the median is the upper of the two middle values, at index 15.
void median_and_slowest(const char* what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  report(fmt::format("{}, median of {}", what, times.size()).c_str(), times[times.size() / 2]);
  report(fmt::format("{}, slowest of {}", what, times.size()).c_str(), times.back());
}

// The statement the store ran for a search before it had its index, on a
// connection of its own (one or two words, as the queries here have).
void like_searches(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::vector<double> times;
  for (const char* q : kQueries) {
    std::vector<std::string> words;
    std::string w;
    // The terminating NUL is handled like a space, so the last word is stored before the loop
    // ends, and repeated spaces add no empty words. "résumé 4242" gives two words, each folded
    // before it is matched against search_key.
    for (const char* p = q;; ++p) {
      if (*p == ' ' || !*p) {
        if (!w.empty()) words.push_back(url_key::fold(w));
        w.clear();
        if (!*p) break;
      } else {
        w += *p;
      }
    }
    std::string sql =
        fmt::format("SELECT {} FROM bookmarks WHERE deleted_at IS NULL AND parent_id IS NOT NULL", store::kColumns);
    // Each word adds its own numbered parameter, ?1 then ?2, and all must match. In the ordering,
    // kind = 'folder' is 0 or 1, so folders come after the other rows.
    for (size_t i = 0; i < words.size(); ++i) sql += fmt::format(" AND search_key LIKE ?{} ESCAPE '\\'", i + 1);
    sql += " ORDER BY kind = 'folder', title COLLATE NOCASE, id LIMIT 50";
    for (int i = 0; i < 5; ++i) {
      // The clock covers preparing, binding, stepping and finalizing, the whole cost of one
      // search.
      auto t = Clock::now();
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
      for (size_t k = 0; k < words.size(); ++k) {
        std::string pat = like_pattern(words[k]);
        // SQLITE_TRANSIENT makes SQLite copy the pattern, which is needed because pat is destroyed
        // at the end of this turn, before the statement is stepped.
        sqlite3_bind_text(st, static_cast<int>(k + 1), pat.c_str(), static_cast<int>(pat.size()), SQLITE_TRANSIENT);
      }
      // SQLite does its work while it is stepped, so the rows are fetched to the end even though
      // their values are not used.
      while (sqlite3_step(st) == SQLITE_ROW) {
      }
      sqlite3_finalize(st);
      times.push_back(ms_since(t));
    }
  }
  sqlite3_close(db);
  median_and_slowest("  LIKE statement", std::move(times));
}

void searches(BookmarkStore& store, const std::filesystem::path& file) {
  auto t = Clock::now();
  // This search is timed on its own, so that the cost of building the index does not distort the
  // median and the slowest time below.
  auto first = store.search("warm", std::nullopt);
  report("  first search (builds the index)", ms_since(t));
  if (!first) std::printf("search failed: %s\n", first.error().message().c_str());
  std::vector<double> times;
  // Six queries run five times each, 30 samples, the same number that like_searches takes, so the
  // two pairs of figures can be compared.
  for (const char* q : kQueries) {
    for (int i = 0; i < 5; ++i) {
      t = Clock::now();
      auto r = store.search(q, std::nullopt);
      times.push_back(ms_since(t));
      if (!r) std::printf("search failed: %s\n", r.error().message().c_str());
    }
  }
  median_and_slowest("  search", std::move(times));
  like_searches(file);
}

void check(const Result<ImportReport>& r) {
  if (r) return;
  std::printf("import failed: %s\n", r.error().message().c_str());
  std::exit(1);
}

// The figures mean little without the machine's load next to them.
void print_load() {
  // Where this file does not exist, the reads fail and the line is simply left out.
  std::ifstream f("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  if (f >> one >> five >> fifteen)
    std::printf("load average %.1f %.1f %.1f on %u threads\n", one, five, fifteen, std::thread::hardware_concurrency());
}

}  // namespace

int main() {
  print_load();
  test::TempDir dir;
  {
    std::string text = netscape_file();
    auto store = *BookmarkStore::open(dir / "netscape.sqlite");
    // Started after the text is built and the store is open, so neither is counted. One clock runs
    // through both steps, and the import's share is the total minus the parse time.
    auto t = Clock::now();
    auto nodes = netscape::parse(text);
    const double parse_ms = ms_since(t);
    auto r = store->import(*nodes, "Imported from HTML (bench.html)", Source::Html);
    const double total = ms_since(t);
    check(r);
    std::printf("Netscape file: %zu bytes, %llu links added\n", text.size(),
                static_cast<unsigned long long>(r ? r->added : 0));
    report("  parse", parse_ms);
    report("  import alone", total - parse_ms);
    report("  parse + import (one transaction)", total);
    searches(*store, dir / "netscape.sqlite");
  }
  {
    std::filesystem::create_directories(dir / "profile");
    auto places = dir / "profile/places.sqlite";
    // Stays open until the block ends, past the read below: SQLite moves the -wal contents into
    // the main file when the last connection closes, and the read would then no longer meet them
    // there.
    test::Places db(places);
    // One transaction around all the inserts, since committing 100,000 links one by one would make
    // the setup very slow.
    db.exec("BEGIN");
    for (int f = 0; f < kLinks / 100; ++f) {
      // The returned value ties the next hundred links to this folder.
      auto folder = db.item(2, 3, f, fmt::format("Folder {}", f));
      for (int i = 0; i < 100; ++i)
        db.link(folder, i, fmt::format("Page {} of folder {}", i, f),
                fmt::format("https://site{}.example/page/{}", f, i));
    }
    db.exec("COMMIT");
    auto store = *BookmarkStore::open(dir / "firefox.sqlite");
    auto t = Clock::now();
    auto nodes = firefox::read(places);
    const double read_ms = ms_since(t);
    auto r = store->import(*nodes, "Imported from Firefox (bench)", Source::Firefox);
    const double total = ms_since(t);
    // Runs after the clock is read and before the figures are printed, so a failed import ends the
    // program without reporting times for it.
    check(r);
    std::printf("Firefox places.sqlite: %llu links added\n", static_cast<unsigned long long>(r ? r->added : 0));
    report("  copy + read", read_ms);
    report("  import alone", total - read_ms);
    report("  copy + read + import (one transaction)", total);
    searches(*store, dir / "firefox.sqlite");
  }
}
