/*
 * Exercises the store of page-load records and the comparison of a load with earlier ones. A
 * record put in the book goes into its tab's list and, if its URL has a page key, into a history
 * shared by all tabs. The history hands back samples newest first, and compare sets a record
 * against the median of such samples. The tests pin the caps: 50 records in a list, 20 samples for
 * a page and 200 pages. Closing a tab leaves the history alone, while clearing the book empties
 * both.
 */
#include "devtools/perf/book.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace devtools::perf;
using base::json::SortedJson;

namespace {

// Only the fields that matter for storing are set. The default id suits tests of the history,
// where tab and time decide; upsert goes by id, so its tests pass their own.
PerfRecord rec(std::string url, int64_t ts, std::string id = "d1") {
  PerfRecord r;
  r.url = std::move(url);
  r.ts = ts;
  r.id = std::move(id);
  return r;
}

TEST(HistoryKey, OriginAndPath) {
  struct Case {
    const char* url;
    std::optional<std::string> key;
  } cases[] = {
      {"https://App.Example:443/Cart/Items?id=3#top", "https://app.example/Cart/Items"},
      {"https://app.example:8443/cart", "https://app.example:8443/cart"},
      {"http://127.0.0.1:5173/", "http://127.0.0.1:5173/"},
      {"https://app.example/a/", "https://app.example/a/"},
      {"ws://app.example/socket", "ws://app.example/socket"},
      {"data:text/html,hi", std::nullopt},
      {"about:blank", std::nullopt},
      {"file:///home/u/index.html", std::nullopt},
      {"not a url", std::nullopt},
      {"/relative/path", std::nullopt},
  };
  // The key has a lower-case host and no default port, query or fragment. The case of the path and
  // a trailing slash are kept, so /a/ and /a would be different pages.
  for (const auto& c : cases) EXPECT_EQ(history_key(c.url), c.key) << c.url;
}

// Two puts count as the same load when the tab is equal and the times differ by at most 2 ms in
// either direction; at 3 ms they are separate.
TEST(PerfHistory, SameLoadIsOverwrittenOthersAppended) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int64_t>> puts;  // tab, ts
    size_t samples;
  } cases[] = {
      {"2 ms apart", {{"t1", 1000}, {"t1", 1002}}, 1},
      {"3 ms apart", {{"t1", 1000}, {"t1", 1003}}, 2},
      {"2 ms before", {{"t1", 1002}, {"t1", 1000}}, 1},
      {"two tabs", {{"t1", 1000}, {"t2", 1000}}, 2},
  };
  for (const auto& c : cases) {
    PerfHistory h;
    for (size_t i = 0; i < c.puts.size(); ++i) {
      PerfRecord r = rec("https://a.example/p", c.puts[i].second);
      // Numbers the puts, so the check on the front sample shows that the last put won, even in
      // the row where its time is the earlier one.
      r.seq = i + 1;
      h.put(c.puts[i].first, r);
    }
    // The query is cut from the lookup URL too, so it finds samples stored without one.
    auto got = h.get("https://a.example/p?q=1", 50);
    EXPECT_EQ(got.size(), c.samples) << c.name;
    EXPECT_EQ(got.front().seq, c.puts.size()) << c.name;  // newest first, overwritten in place
  }
}

TEST(PerfHistory, CapsAndGet) {
  PerfHistory h;
  // Steps of 10 ms are too wide to count as one load, so all 21 puts are new samples. They run
  // from 1000 to 1200, and the cap of 20 leaves 1010 to 1200.
  for (int i = 0; i < 21; ++i) h.put("t", rec("https://a.example/p", 1000 + 10 * i));
  auto all = h.get("https://a.example/p", 100);
  ASSERT_EQ(all.size(), 20u);
  EXPECT_EQ(all.front().ts, 1200);
  EXPECT_EQ(all.back().ts, 1010);  // the first put is gone
  // A limit of 0 is raised to 1 instead of returning nothing.
  EXPECT_EQ(h.get("https://a.example/p", 0).size(), 1u);
  EXPECT_EQ(h.get("https://a.example/p", 0).front().ts, 1200);
  EXPECT_TRUE(h.get("https://a.example/other", 5).empty());
  // A URL without a page key gives an empty list, not an error.
  EXPECT_TRUE(h.get("data:,x", 5).empty());

  PerfHistory three;
  for (int i = 0; i < 3; ++i) three.put("t", rec("https://a.example/p", 10 * i));
  auto newest_first = three.get("https://a.example/p", 5);
  ASSERT_EQ(newest_first.size(), 3u);
  EXPECT_EQ(newest_first[0].ts, 20);
  EXPECT_EQ(newest_first[2].ts, 0);
}

TEST(PerfHistory, KeyEviction) {
  auto page = [](int i) { return fmt::format("https://a.example/p{}", i); };
  {
    PerfHistory h;
    // One page more than the cap of 200, so the key that was put first is dropped.
    for (int i = 0; i < 201; ++i) h.put("t", rec(page(i), 1000));
    EXPECT_TRUE(h.get(page(0), 5).empty());
    EXPECT_EQ(h.get(page(1), 5).size(), 1u);
  }
  {
    // A new sample moves the early key to the end; p1 goes instead.
    PerfHistory h;
    for (int i = 0; i < 200; ++i) h.put("t", rec(page(i), 1000));
    h.put("t", rec(page(0), 5000));
    h.put("t", rec(page(200), 1000));
    // 5000 is far from 1000, so the second put was added beside the first one.
    EXPECT_EQ(h.get(page(0), 5).size(), 2u);
    EXPECT_TRUE(h.get(page(1), 5).empty());
  }
  {
    // An overwrite does not move it.
    PerfHistory h;
    for (int i = 0; i < 200; ++i) h.put("t", rec(page(i), 1000));
    // 1 ms away in the same tab, so it replaces the sample.
    h.put("t", rec(page(0), 1001));
    h.put("t", rec(page(200), 1000));
    EXPECT_TRUE(h.get(page(0), 5).empty());
    EXPECT_EQ(h.get(page(1), 5).size(), 1u);
  }
}

TEST(Upsert, ReplacesInPlaceOrAppendsCapped) {
  std::vector<PerfRecord> list;
  // Fills the list to its cap with d0 to d49.
  for (int i = 0; i < 50; ++i) upsert(list, rec("https://a.example/", i, fmt::format("d{}", i)));
  // Shares its id with the entry at index 7, which must be replaced where it stands.
  PerfRecord again = rec("https://a.example/", 999, "d7");
  upsert(list, again);
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list[0].id, "d0");  // nothing dropped on a replace
  EXPECT_EQ(list[7].ts, 999);
  // A new id on a full list: d50 goes to the end and d0 drops out.
  upsert(list, rec("https://a.example/", 1, "d50"));
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list.front().id, "d1");
  EXPECT_EQ(list.back().id, "d50");
}

TEST(PerfBook, PutListRemoveClear) {
  PerfBook book;
  book.put("t1", rec("https://a.example/p", 100, "a"));
  book.put("t1", rec("data:,x", 200, "b"));  // no page key: in the book, not the history
  book.put("t2", rec("https://a.example/p", 300, "c"));
  EXPECT_EQ(book.list("t1").size(), 2u);
  // Records a and c share the page but come from different tabs, so both are kept.
  EXPECT_EQ(book.history().get("https://a.example/p", 10).size(), 2u);
  book.remove_tab("t1");
  EXPECT_TRUE(book.list("t1").empty());
  // Still two: the history keeps the samples of a removed tab.
  EXPECT_EQ(book.history().get("https://a.example/p", 10).size(), 2u);
  book.clear();
  EXPECT_TRUE(book.list("t2").empty());
  EXPECT_TRUE(book.history().get("https://a.example/p", 10).empty());
}

// The member pointer picks the vital to fill, so one helper serves all five. Without a value the
// vital stays as constructed, like a load that never measured it.
PerfSample sample(Vital Vitals::*which, std::optional<double> v) {
  PerfSample s;
  if (v) s.vitals.*which = {MetricStatus::Measured, v, Rating::Good};
  return s;
}

// Only the chosen vital is filled on both sides, so the result has at most one entry.
std::vector<SortedJson> compare_one(Vital Vitals::*which, std::optional<double> current,
                                    std::vector<std::optional<double>> earlier) {
  PerfRecord r;
  if (current) r.vitals.*which = {MetricStatus::Measured, current, Rating::Good};
  std::vector<PerfSample> samples;
  for (auto v : earlier) samples.push_back(sample(which, v));
  return compare(r, samples);
}

// The median of 100 and 300 is 200, so 220 is 10.0 % up and still the same, while 221 is 10.5 % up
// and worse. A median of 0 allows no percentage, so deltaPct is null and the CLS verdict goes by
// the plain difference: 0.005 is the same, 0.02 is worse. Samples without the vital are left out
// of previousLoads as well as the median. Adding two values of 1.7e308 would overflow a double, so
// the median must be reached without that sum.
TEST(Compare, Verdicts) {
  struct Case {
    const char* name;
    Vital Vitals::*which;
    std::optional<double> current;
    std::vector<std::optional<double>> earlier;
    std::string want;  // the entry as JSON, or "" for none
  } cases[] = {
      {"ttfb same",
       &Vitals::ttfb,
       220,
       {100, 300},
       R"({"deltaPct":10.0,"median":200.0,"metric":"TTFB","previousLoads":2,"value":220.0,"verdict":"same"})"},
      {"ttfb worse",
       &Vitals::ttfb,
       221,
       {100, 300},
       R"({"deltaPct":10.5,"median":200.0,"metric":"TTFB","previousLoads":2,"value":221.0,"verdict":"worse"})"},
      {"lcp same",
       &Vitals::lcp,
       2050,
       {1000, 3000, 2000},
       R"({"deltaPct":2.5,"median":2000.0,"metric":"LCP","previousLoads":3,"value":2050.0,"verdict":"same"})"},
      {"lcp better",
       &Vitals::lcp,
       1850,
       {1000, 3000, 2000},
       R"({"deltaPct":-7.5,"median":2000.0,"metric":"LCP","previousLoads":3,"value":1850.0,"verdict":"better"})"},
      {"cls same",
       &Vitals::cls,
       0.005,
       {0, 0},
       R"({"deltaPct":null,"median":0.0,"metric":"CLS","previousLoads":2,"value":0.005,"verdict":"same"})"},
      {"cls worse",
       &Vitals::cls,
       0.02,
       {0, 0},
       R"({"deltaPct":null,"median":0.0,"metric":"CLS","previousLoads":2,"value":0.02,"verdict":"worse"})"},
      {"samples without values skipped",
       &Vitals::inp,
       100,
       {std::nullopt, 400, std::nullopt},
       R"({"deltaPct":-75.0,"median":400.0,"metric":"INP","previousLoads":1,"value":100.0,"verdict":"better"})"},
      {"huge values",
       &Vitals::fcp,
       1.7e308,
       {1.7e308, 1.7e308},
       R"({"deltaPct":0.0,"median":1.7e+308,"metric":"FCP","previousLoads":2,"value":1.7e+308,"verdict":"same"})"},
      {"pending current", &Vitals::lcp, std::nullopt, {1000}, ""},
      {"no earlier value", &Vitals::inp, 100, {std::nullopt, std::nullopt}, ""},
  };
  for (const auto& c : cases) {
    auto got = compare_one(c.which, c.current, c.earlier);
    // No entry is expected when the current load has no value or none of the earlier ones has.
    if (c.want.empty()) {
      EXPECT_TRUE(got.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.name;
    // Comparing the text also pins the sorted keys and that whole numbers are written as doubles,
    // such as 220.0.
    EXPECT_EQ(got[0].dump(), c.want) << c.name;
  }
}

TEST(Compare, FixedVitalOrder) {
  PerfRecord r;
  PerfSample s;
  // Filled from last to first, while the result must follow the fixed order. FCP and LCP stay
  // unmeasured and so produce no entry.
  for (Vital Vitals::*v : {&Vitals::inp, &Vitals::cls, &Vitals::ttfb}) {
    r.vitals.*v = {MetricStatus::Measured, 1.0, Rating::Good};
    s.vitals.*v = {MetricStatus::Measured, 1.0, Rating::Good};
  }
  auto got = compare(r, {s});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]["metric"], "TTFB");
  EXPECT_EQ(got[1]["metric"], "CLS");
  EXPECT_EQ(got[2]["metric"], "INP");
}

}  // namespace
