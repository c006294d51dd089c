/*
 * Checks the wording of performance data, from single values through record and sample lines to
 * the full answer of page_performance with its text and JSON. Records are built by hand in
 * full_record() and doc(), so the snapshot parser plays no part. Fixture supplies a real
 * PerfHistory through a reader function, and loads have to be put into it before page_performance
 * is called. Many expected strings are exact, so a change to separators, order or rounding fails
 * here.
 */
#include "devtools/perf/text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "devtools/perf/book.h"

using namespace devtools::perf;

namespace {

TEST(PerfText, Formats) {
  // Times below 1000 print as whole milliseconds, and from 1000 on as seconds with two decimals.
  // Exact halves go to the even neighbour, so 120.5 prints 120 but 121.5 prints 122. CLS has three
  // decimals and no unit, which is why the formatter needs the vital's name.
  struct Case {
    VitalName name;
    double value;
    const char* want;
  } values[] = {
      {VitalName::Ttfb, 812.4, "812 ms"},       {VitalName::Lcp, 2512.3, "2.51 s"},
      {VitalName::Fcp, 1000, "1.00 s"},         {VitalName::Inp, 999.4, "999 ms"},
      {VitalName::Inp, 120.5, "120 ms"},        {VitalName::Inp, 121.5, "122 ms"},
      {VitalName::Lcp, 3'600'000, "3600.00 s"}, {VitalName::Cls, 0.05, "0.050"},
      {VitalName::Cls, 1.23456, "1.235"},       {VitalName::Ttfb, 0, "0 ms"},
  };
  for (const auto& c : values) EXPECT_EQ(fmt_value(c.name, c.value), c.want) << c.value;
  // Units step by 1024 and end at MB, so 1e12 bytes print as 953674.3 MB. The unit is chosen
  // before rounding: 1,048,575 is one byte short of a megabyte, stays in kB and rounds up to
  // 1024.0.
  struct Bytes {
    double value;
    const char* want;
  } bytes[] = {
      {0, "0 B"},           {1023, "1023 B"}, {1024, "1.0 kB"}, {1'572'864, "1.5 MB"}, {1'048'575, "1024.0 kB"},
      {1e12, "953674.3 MB"}};
  for (const auto& c : bytes) EXPECT_EQ(fmt_bytes(c.value), c.want) << c.value;

  // Value and rating are printed just for the Measured status. Measured without a value reads as
  // pending, and a missing rating leaves the blank before it in place.
  struct VitalCase {
    const char* label;
    VitalName name;
    Vital vital;
    const char* want;
  } vitals[] = {
      {"INP", VitalName::Inp, {MetricStatus::Pending, {}, {}}, "INP pending"},
      {"CLS", VitalName::Cls, {MetricStatus::Unsupported, {}, {}}, "CLS unsupported"},
      {"LCP", VitalName::Lcp, {MetricStatus::Measured, 2400, Rating::Good}, "LCP 2.40 s good"},
      {"CLS", VitalName::Cls, {MetricStatus::Measured, 0.3, Rating::Poor}, "CLS 0.300 poor"},
      {"FCP", VitalName::Fcp, {MetricStatus::Measured, 1900, Rating::NeedsImprovement}, "FCP 1.90 s needs-improvement"},
      {"TTFB", VitalName::Ttfb, {MetricStatus::Measured, 50, std::nullopt}, "TTFB 50 ms "},
      {"TTFB", VitalName::Ttfb, {MetricStatus::Measured, std::nullopt, Rating::Good}, "TTFB pending"},
  };
  for (const auto& c : vitals) EXPECT_EQ(vital_text(c.label, c.name, c.vital), c.want) << c.want;
}

// Fills every section so that record_lines has something to print for each. RecordLines and
// SampleLine both expect text derived from these numbers, so a change here has to be carried into
// both.
PerfRecord full_record() {
  PerfRecord r;
  r.seq = 12;
  r.nav_id = 3;
  r.url = "https://app.example/home";
  // The 999 ms show that the printed time is cut to the second, not rounded: it reads 17:43:51.
  r.ts = 1'766'166'231'999;  // 2025-12-19 17:43:51.999 UTC
  r.phase = PerfPhase::Loaded;
  r.support = {true, true, true, true, true, true, true};
  NavTiming n;
  n.nav_type = "reload";
  // Zero is a measurement and prints as "dns 0 ms", while timings that stay unset, such as the
  // redirect, are left out of the line.
  n.dns_ms = 0;
  n.wait_ms = 40.4;
  n.ttfb_ms = 120.5;
  n.dom_content_loaded_ms = 850;
  n.load_ms = 1200;
  n.transfer_bytes = 5120;
  n.decoded_bytes = 20'480;
  n.protocol = "h2";
  r.navigation = n;
  r.fp_ms = 200.2;
  r.vitals.ttfb = {MetricStatus::Measured, 120.5, Rating::Good};
  r.vitals.fcp = {MetricStatus::Measured, 1900, Rating::NeedsImprovement};
  r.vitals.lcp = {MetricStatus::Pending, {}, {}};
  r.vitals.cls = {MetricStatus::Measured, 0.05, Rating::Good};
  // The text follows the vital's own status. INP prints as unsupported although the support flags
  // above are set.
  r.vitals.inp = {MetricStatus::Unsupported, {}, {}};
  r.lcp_element = "img https://app.example/hero.png";
  r.interactions = 4;
  r.long_tasks = LongTasks{2, 180, 120, 80};
  // The totals are stored separately from the rows, so they are kept consistent by hand: 2 + 1
  // requests, 2500 + 500 bytes transferred and 8000 + 1000 decoded.
  r.resources = {3, 3000, 9000, 1, {{"script", 2, 2500, 8000, 0}, {"img", 1, 500, 1000, 1}}};
  // The third number does not appear in the output, which shows just the first two as 10.0 MB used
  // of 20.0 MB.
  r.memory = Memory{10'485'760, 20'971'520, 4'294'967'296};
  r.id = "Ab3";
  return r;
}

TEST(PerfText, RecordLines) {
  EXPECT_EQ(record_lines(full_record()),
            "navId 3 · seq 12 · reload · loaded · https://app.example/home\n"
            "vitals: TTFB 120 ms good · FCP 1.90 s needs-improvement · LCP pending · CLS 0.050 good · INP unsupported\n"
            "navigation: dns 0 ms · wait 40 ms · DOMContentLoaded 850 ms · load 1.20 s · document 5.0 kB transferred "
            "(20.0 kB decoded) · h2\n"
            "first paint 200 ms\n"
            "LCP element: img https://app.example/hero.png\n"
            "interactions: 4\n"
            "long tasks: 2 · total 180 ms · max 120 ms · blocking 80 ms\n"
            "resources: 3 · 2.9 kB transferred · 8.8 kB decoded · 1 cross-origin without Timing-Allow-Origin (sizes "
            "withheld) · script 2×2.4 kB, img 1×500 B\n"
            "JS heap: 10.0 MB used of 20.0 MB\n");

  // A nearly empty record shows which lines are dropped and which remain. First paint and the LCP
  // element vanish without a value, while long tasks and memory say that they are unsupported.
  PerfRecord bare;
  bare.url = "https://app.example/";
  // Supported but without timing so far: the navigation line is left out completely. Clearing the
  // flag further down makes it appear as unsupported.
  bare.support.navigation = true;
  bare.interactions = 9;  // without event timing no interactions line
  EXPECT_EQ(record_lines(bare),
            "navId 0 · seq 0 · navigate · loading · https://app.example/\n"
            "vitals: TTFB pending · FCP pending · LCP pending · CLS pending · INP pending\n"
            "long tasks: unsupported\n"
            "resources: 0 · 0 B transferred · 0 B decoded\n"
            "memory: unsupported\n");
  bare.support.navigation = false;
  EXPECT_NE(record_lines(bare).find("\nnavigation: unsupported\n"), std::string::npos);
  // Timing that is present wins over the cleared support flag. With no single time set the line
  // says so, yet still gives the document size.
  bare.navigation = NavTiming{};
  EXPECT_NE(record_lines(bare).find("\nnavigation: (no timing yet) · document 0 B transferred (0 B decoded)\n"),
            std::string::npos);

  PerfRecord many = bare;
  // Twelve types are added but eight are printed, so t7 ends the line. None is restricted, so the
  // cross-origin part is dropped too.
  for (int i = 0; i < 12; ++i) many.resources.by_type.push_back({fmt::format("t{}", i), 1, 10, 10, 0});
  std::string line = record_lines(many);
  EXPECT_NE(line.find("t7 1×10 B\n"), std::string::npos);
  EXPECT_EQ(line.find("t8"), std::string::npos);
  EXPECT_EQ(line.find("cross-origin"), std::string::npos);
}

TEST(PerfText, SampleLine) {
  // The size adds document and resources: 5120 + 3000 = 8120 bytes, or 7.9 kB. INP is unsupported
  // in this record and is left out of the shorter line, whereas a pending vital is still shown.
  PerfSample s = sample_of("t1", full_record());
  EXPECT_EQ(
      sample_line(s),
      "2025-12-19 17:43:51 UTC reload navId 3 TTFB 120 ms good · FCP 1.90 s needs-improvement · LCP pending · CLS "
      "0.050 good · load 1.20 s · 7.9 kB");
  PerfRecord r = full_record();
  // Without navigation timing the type falls back to navigate, the load time goes, and the size is
  // the resources' 3000 bytes alone, 2.9 kB. TTFB stays because it is read from the vitals.
  r.navigation.reset();
  // Rounding toward zero would give the first second of 1970, so this pins rounding down for times
  // before the epoch.
  r.ts = -1;  // the earlier second
  EXPECT_EQ(sample_line(sample_of("t1", r)),
            "1969-12-31 23:59:59 UTC navigate navId 3 TTFB 120 ms good · FCP 1.90 s needs-improvement · LCP pending · "
            "CLS 0.050 good · 2.9 kB");
}

// Makes a record whose seq and id follow from the navId, so navId 7 has seq 70 and id "d7". LCP is
// its one measured vital, which keeps comparisons down to a single entry. The rating is Good
// whatever the value.
PerfRecord doc(uint64_t nav, std::string url, int64_t ts, double lcp) {
  PerfRecord r;
  r.nav_id = nav;
  r.seq = nav * 10;
  r.url = std::move(url);
  r.ts = ts;
  r.id = fmt::format("d{}", nav);
  r.support.lcp = true;
  r.vitals.lcp = {MetricStatus::Measured, lcp, Rating::Good};
  return r;
}

struct Fixture {
  PerfHistory history;
  // The returned function holds a pointer to this fixture, so the fixture must outlive it.
  HistoryRead read() {
    return [this](std::string_view url, size_t limit) { return history.get(url, limit); };
  }
};

TEST(PagePerformance, Errors) {
  Fixture f;
  std::vector<PerfRecord> three = {doc(1, "https://a.example/", 1, 1), doc(2, "https://a.example/", 2, 1),
                                   doc(3, "https://a.example/", 3, 1)};
  // A missing navId is answered with the ones that exist, or "none". A refused URL is quoted in
  // the message after cleaning, so the control character in the last row disappears.
  struct Case {
    std::vector<PerfRecord> records;
    std::optional<uint64_t> nav;
    std::optional<std::string_view> url;
    std::string error;
  } cases[] = {
      {three, 7, std::nullopt, "no performance record for navId 7 in tab t1 (navIds with one: 1, 2, 3)"},
      {{}, 7, std::nullopt, "no performance record for navId 7 in tab t1 (navIds with one: none)"},
      {three, std::nullopt, "data:text/html,<b>hi</b>", "data:text/html,<b>hi</b> is not an http(s) page URL"},
      {three, 2, "about:blank", "about:blank is not an http(s) page URL"},  // checked even with a navId
      {three, std::nullopt, std::string_view("file:///x\x01y"), "file:///xy is not an http(s) page URL"},
  };
  for (const auto& c : cases) {
    auto got = page_performance("t1", c.records, f.read(), c.nav, c.url, 5);
    // Must stop the test here, because error() may not be read from a result that holds a value.
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(PagePerformance, ChoosesTheRecord) {
  Fixture f;
  // List position, navId and ts deliberately disagree. The newest ts is second in the list, and
  // navId 2 occurs twice with the older ts coming last, so picking by the wrong key gives a
  // different URL. Pages match without query and fragment, so /p#frag fits both /p records.
  std::vector<PerfRecord> records = {doc(1, "https://a.example/p?x=1", 500, 1), doc(2, "https://a.example/q", 900, 1),
                                     doc(3, "https://a.example/p?x=2", 500, 1), doc(4, "https://a.example/r", 100, 1),
                                     doc(2, "https://a.example/s", 50, 1)};
  struct Case {
    std::optional<uint64_t> nav;
    std::optional<std::string_view> url;
    std::optional<uint64_t> chosen;
    std::string url_of_choice;
  } cases[] = {
      {std::nullopt, std::nullopt, 2, "https://a.example/q"},
      {2, std::nullopt, 2, "https://a.example/s"},                               // the last with that navId
      {std::nullopt, "https://a.example/p#frag", 3, "https://a.example/p?x=2"},  // equal ts: the last
      {std::nullopt, "https://a.example/none", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = page_performance("t1", records, f.read(), c.nav, c.url, 5).value();
    // A page without a record is a normal answer with a null record, not an error, because its
    // history may still be of use.
    if (!c.chosen) {
      EXPECT_TRUE(got.data["record"].is_null());
      EXPECT_TRUE(got.text.starts_with("(no document of this tab on that page)\n")) << got.text;
      continue;
    }
    EXPECT_EQ(got.data["record"]["navId"], *c.chosen);
    EXPECT_EQ(got.data["record"]["url"], c.url_of_choice);
  }
  // With no records and no filter the text explains why there is nothing, instead of saying that
  // no document matched.
  auto none = page_performance("t1", {}, f.read(), std::nullopt, std::nullopt, 5).value();
  EXPECT_EQ(none.text,
            "(no performance data for this tab yet: it is measured for every document while the tab is shared, from "
            "the first tool call on)\n");
  EXPECT_EQ(none.note, kRatingsNote);
  // The four keys are present even when empty, so a reader of the JSON need not test for them.
  EXPECT_EQ(base::json::dump(base::json::Json(none.data)),
            R"({"comparison":[],"documents":[],"history":[],"record":null})");
}

TEST(PagePerformance, HistoryComparisonAndDocuments) {
  Fixture f;
  // Earlier loads of the page from this tab and another one.
  f.history.put("t2", doc(9, "https://a.example/p", 1000, 2000));
  f.history.put("t1", doc(5, "https://a.example/p", 2000, 3000));
  f.history.put("t1", doc(6, "https://a.example/p", 3000, 1000));
  // The differing query still belongs to the same page, so the loads of /p count as its history.
  PerfRecord current = doc(7, "https://a.example/p?v=2", 4000, 1850);
  f.history.put("t1", current);  // its own load is in the history
  std::vector<PerfRecord> records = {doc(6, "https://a.example/p", 3000, 1000), current};

  auto got = page_performance("t1", records, f.read(), std::nullopt, std::nullopt, 5).value();
  EXPECT_EQ(got.data["history"].size(), 3u);
  EXPECT_EQ(got.data["history"][0]["navId"], 6);  // newest first, itself left out
  // Stops before indexing into an empty list.
  ASSERT_EQ(got.data["comparison"].size(), 1u);
  // The earlier LCP values are 1000, 2000 and 3000, with a median of 2000. At 1850 the current
  // load is below it, and lower is better. The load from tab t2 counts as well.
  EXPECT_EQ(got.data["comparison"][0]["verdict"], "better");
  EXPECT_EQ(got.data["comparison"][0]["previousLoads"], 3);
  std::string text = got.text;
  EXPECT_NE(
      text.find("\nprevious loads of https://a.example/p (newest first):\n- 1970-01-01 00:00:03 UTC navigate navId "
                "6 TTFB pending · FCP pending · LCP 1.00 s good · CLS pending · INP pending · 0 B\n- "),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("compared with previous loads: LCP 1.85 s vs median 2.00 s of 3: better\n"), std::string::npos)
      << text;
  // This list comes from the tab's records, not from the history, so navIds 5 and 9 are not in it.
  EXPECT_TRUE(
      text.ends_with("\n2 documents measured in this tab (navId: url, newest first): 7: https://a.example/p?v=2 · 6: "
                     "https://a.example/p\n"))
      << text;
  ASSERT_EQ(got.data["documents"].size(), 2u);
  EXPECT_EQ(base::json::dump(base::json::Json(got.data["documents"][0])),
            R"({"navId":7,"phase":"loading","seq":70,"ts":4000,"url":"https://a.example/p?v=2"})");

  // history 1 keeps one earlier load; history 0 reads none.
  auto one = page_performance("t1", records, f.read(), std::nullopt, std::nullopt, 1).value();
  // The newest stored load is the current one. It is left out without using up the limit, so one
  // earlier load still remains.
  EXPECT_EQ(one.data["history"].size(), 1u);
  auto zero = page_performance("t1", records, f.read(), std::nullopt, std::nullopt, 0).value();
  EXPECT_TRUE(zero.data["history"].empty());
  // The comparison is built from the history, so asking for none removes both sections.
  EXPECT_TRUE(zero.data["comparison"].empty());
  EXPECT_EQ(zero.text.find("previous loads"), std::string::npos);

  // A page this tab has no record of: other tabs' loads, no comparison.
  f.history.put("t3", doc(1, "https://a.example/other", 10, 5));
  auto other = page_performance("t1", records, f.read(), std::nullopt, "https://a.example/other", 5).value();
  EXPECT_TRUE(
      other.text.starts_with("(no document of this tab on that page)\n\nprevious loads of "
                             "https://a.example/other (newest first):\n- "))
      << other.text;
  // A comparison needs a chosen record on the current side, and there is none for this page.
  EXPECT_TRUE(other.data["comparison"].empty());
  EXPECT_NE(other.text.find("2 documents measured"), std::string::npos);

  // One record: no documents line, the JSON still lists it.
  auto single = page_performance("t1", {current}, f.read(), std::nullopt, std::nullopt, 0).value();
  EXPECT_EQ(single.text.find("documents measured"), std::string::npos);
  EXPECT_EQ(single.data["documents"].size(), 1u);
}

}  // namespace
