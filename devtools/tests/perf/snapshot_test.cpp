/*
 * Feeds hand-written JSON snapshots to parse_perf and checks the PerfRecord that comes back, with
 * the clock fixed so that results do not depend on the day of the run. Most tests are tables whose
 * rows give just the keys under test. parsed() adds a document id and unwraps the result, while
 * tests that expect a refusal go through parse() or parse_perf itself. Many rows sit just on
 * either side of a limit, so a changed threshold, rounding step or cap shows up as a failed row.
 */
#include "devtools/perf/snapshot.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "devtools/capture/text.h"

using namespace devtools::perf;
using base::json::Json;

namespace {

// Milliseconds since the epoch. TimeOrigin builds its accepted window around this value, and it is
// also the fallback when an origin is refused.
constexpr int64_t kNow = 1'760'000'000'000;

// With these types listed the vitals count as supported, so a row using this list comes out
// Pending or Measured depending on its values alone.
const Json kAllTypes = {"navigation", "paint", "largest-contentful-paint", "layout-shift", "event", "longtask"};

// The snapshot is taken by value because parse_perf wants a pointer, and a row's temporary needs
// an address for the length of the call.
std::optional<PerfRecord> parse(Json snapshot) {
  return parse_perf(&snapshot, kNow);
}
// A snapshot without a usable id gives no record, so one is filled in unless the row brings its
// own. value() throws on a refused snapshot, which fails the test instead of reading an empty
// optional.
PerfRecord parsed(Json snapshot) {
  if (!snapshot.contains("doc")) snapshot["doc"] = "Ab3";
  return parse(std::move(snapshot)).value();
}

// The id is cleaned first and judged afterwards. That is why a hidden character inside "abc" does
// no harm, while a 40-character id is refused instead of being shortened into a valid one. A
// number is not converted to text.
TEST(ParsePerf, DocumentId) {
  struct Case {
    Json doc;
    std::optional<std::string> id;
  } cases[] = {
      {"Ab3", "Ab3"},
      {"a-b", std::nullopt},
      {"", std::nullopt},
      {"ab\xe2\x80\x8b"
       "c",
       "abc"},  // a zero-width space is cleaned away
      {std::string(32, 'x'), std::string(32, 'x')},
      {std::string(40, 'x'), std::nullopt},  // cut to 32 plus "…"
      {7, std::nullopt},
  };
  for (const auto& c : cases) {
    // Calls parse() because a refusal is an expected outcome here. An empty result is mapped to
    // nullopt so that both outcomes compare in one line.
    auto r = parse(Json{{"doc", c.doc}});
    EXPECT_EQ(r ? std::optional<std::string>(r->id) : std::nullopt, c.id) << c.doc.dump();
  }
  EXPECT_FALSE(parse_perf(nullptr, kNow));
  // An array is valid JSON but not an object, so it is refused just like the null pointer above.
  Json list = Json::array({1});
  EXPECT_FALSE(parse_perf(&list, kNow));
}

// Vital status, value and rating by the snapshot's keys.
TEST(ParsePerf, Vitals) {
  using S = MetricStatus;
  using R = Rating;
  // Values are rounded before they are rated, and the limits are inclusive. A cls of 0.10004
  // rounds to 0.1 and is still good, while 0.10006 becomes 0.1001 and needs improvement. The times
  // round to one decimal, so an lcp of 2500.04 is good and 2500.06 becomes 2500.1 and is not.
  // Large values are capped, not dropped: 500 becomes 100 for cls, and 9e9 becomes 3,600,000 for
  // lcp.
  struct Case {
    const char* name;
    Json snapshot;
    // A pointer to member lets one table cover all five vitals. Each row picks the field that is
    // compared.
    Vital Vitals::*vital;
    // Unsupported means the entry type is not listed, even if a value is present. Pending means it
    // is listed but has no usable value yet. Zero is a real score for cls but counts as missing
    // for lcp, and inp stays Pending until interactions is above zero.
    Vital want;
  } cases[] = {
      {"cls without layout-shift", {{"types", {"paint"}}, {"cls", 0.05}}, &Vitals::cls, {S::Unsupported, {}, {}}},
      {"cls 0", {{"types", {"layout-shift"}}, {"cls", 0}}, &Vitals::cls, {S::Measured, 0.0, R::Good}},
      {"cls 0.1", {{"types", {"layout-shift"}}, {"cls", 0.1}}, &Vitals::cls, {S::Measured, 0.1, R::Good}},
      {"cls 0.10004", {{"types", {"layout-shift"}}, {"cls", 0.10004}}, &Vitals::cls, {S::Measured, 0.1, R::Good}},
      {"cls 0.10006",
       {{"types", {"layout-shift"}}, {"cls", 0.10006}},
       &Vitals::cls,
       {S::Measured, 0.1001, R::NeedsImprovement}},
      {"cls 0.25",
       {{"types", {"layout-shift"}}, {"cls", 0.25}},
       &Vitals::cls,
       {S::Measured, 0.25, R::NeedsImprovement}},
      {"cls 0.2501", {{"types", {"layout-shift"}}, {"cls", 0.2501}}, &Vitals::cls, {S::Measured, 0.2501, R::Poor}},
      {"cls 500", {{"types", {"layout-shift"}}, {"cls", 500}}, &Vitals::cls, {S::Measured, 100.0, R::Poor}},
      {"cls negative", {{"types", {"layout-shift"}}, {"cls", -1}}, &Vitals::cls, {S::Pending, {}, {}}},
      {"lcp 0", {{"types", kAllTypes}, {"lcp", 0}}, &Vitals::lcp, {S::Pending, {}, {}}},
      {"lcp 2500", {{"types", kAllTypes}, {"lcp", 2500}}, &Vitals::lcp, {S::Measured, 2500.0, R::Good}},
      {"lcp 2500.04", {{"types", kAllTypes}, {"lcp", 2500.04}}, &Vitals::lcp, {S::Measured, 2500.0, R::Good}},
      {"lcp 2500.06",
       {{"types", kAllTypes}, {"lcp", 2500.06}},
       &Vitals::lcp,
       {S::Measured, 2500.1, R::NeedsImprovement}},
      {"lcp 4000", {{"types", kAllTypes}, {"lcp", 4000}}, &Vitals::lcp, {S::Measured, 4000.0, R::NeedsImprovement}},
      {"lcp 4000.1", {{"types", kAllTypes}, {"lcp", 4000.1}}, &Vitals::lcp, {S::Measured, 4000.1, R::Poor}},
      {"lcp null", {{"types", kAllTypes}, {"lcp", nullptr}}, &Vitals::lcp, {S::Pending, {}, {}}},
      {"lcp an hour on", {{"types", kAllTypes}, {"lcp", 9e9}}, &Vitals::lcp, {S::Measured, 3'600'000.0, R::Poor}},
      {"inp without interactions",
       {{"types", kAllTypes}, {"inp", 120}, {"interactions", 0}},
       &Vitals::inp,
       {S::Pending, {}, {}}},
      {"inp 120",
       {{"types", kAllTypes}, {"inp", 120}, {"interactions", 1}},
       &Vitals::inp,
       {S::Measured, 120.0, R::Good}},
      {"inp 200",
       {{"types", kAllTypes}, {"inp", 200}, {"interactions", 1}},
       &Vitals::inp,
       {S::Measured, 200.0, R::Good}},
      {"inp 200.1",
       {{"types", kAllTypes}, {"inp", 200.1}, {"interactions", 1}},
       &Vitals::inp,
       {S::Measured, 200.1, R::NeedsImprovement}},
      {"inp 500.1",
       {{"types", kAllTypes}, {"inp", 500.1}, {"interactions", 1}},
       &Vitals::inp,
       {S::Measured, 500.1, R::Poor}},
      {"fcp 1800", {{"types", kAllTypes}, {"fcp", 1800}}, &Vitals::fcp, {S::Measured, 1800.0, R::Good}},
      {"fcp 1800.1", {{"types", kAllTypes}, {"fcp", 1800.1}}, &Vitals::fcp, {S::Measured, 1800.1, R::NeedsImprovement}},
      {"fcp 3000.1", {{"types", kAllTypes}, {"fcp", 3000.1}}, &Vitals::fcp, {S::Measured, 3000.1, R::Poor}},
      {"ttfb nav null", {{"types", kAllTypes}, {"nav", nullptr}}, &Vitals::ttfb, {S::Pending, {}, {}}},
      {"ttfb 800", {{"types", kAllTypes}, {"nav", {{"ttfb", 800}}}}, &Vitals::ttfb, {S::Measured, 800.0, R::Good}},
      {"ttfb 800.1",
       {{"types", kAllTypes}, {"nav", {{"ttfb", 800.1}}}},
       &Vitals::ttfb,
       {S::Measured, 800.1, R::NeedsImprovement}},
      {"ttfb 1800.1",
       {{"types", kAllTypes}, {"nav", {{"ttfb", 1800.1}}}},
       &Vitals::ttfb,
       {S::Measured, 1800.1, R::Poor}},
      {"ttfb unsupported", {{"types", {"paint"}}, {"nav", {{"ttfb", 100}}}}, &Vitals::ttfb, {S::Unsupported, {}, {}}},
      {"types not a list",
       {{"types", "navigation"}, {"nav", {{"ttfb", 100}}}},
       &Vitals::ttfb,
       {S::Unsupported, {}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.snapshot).vitals.*(c.vital), c.want) << c.name;
  // Navigation timing is filled from "nav" even when the type is unsupported.
  EXPECT_EQ(parsed({{"types", {"paint"}}, {"nav", {{"ttfb", 100}}}}).navigation->ttfb_ms, 100.0);
  // The reverse also holds: a supported type gives no timing by itself when "nav" is null.
  EXPECT_FALSE(parsed({{"types", kAllTypes}, {"nav", nullptr}}).navigation);
}

TEST(ParsePerf, NavigationTiming) {
  // Each row edits a default NavTiming, so the fields it leaves alone are checked to have kept
  // their defaults. A redirect of 0 stays unset, and so does 0.04, which is 0.0 at one decimal,
  // but a dns of 0 is kept as a measured zero. Times keep one decimal (12.25 becomes 12.3) and
  // sizes become whole bytes (10.5 becomes 11).
  struct Case {
    const char* name;
    Json nav;
    // A plain function pointer is enough because the lambdas in the rows capture nothing.
    void (*want)(NavTiming&);
  } cases[] = {
      {"type reload", {{"type", "reload"}}, [](NavTiming& n) { n.nav_type = "reload"; }},
      {"type back_forward", {{"type", "back_forward"}}, [](NavTiming& n) { n.nav_type = "back_forward"; }},
      {"type Reload", {{"type", "Reload"}}, [](NavTiming&) {}},
      {"type other", {{"type", "jump"}}, [](NavTiming&) {}},
      {"redirect 0", {{"redirect", 0}}, [](NavTiming&) {}},
      {"redirect 0.04", {{"redirect", 0.04}}, [](NavTiming&) {}},
      {"redirect 3", {{"redirect", 3}}, [](NavTiming& n) { n.redirect_ms = 3; }},
      {"dns 0", {{"dns", 0}}, [](NavTiming& n) { n.dns_ms = 0; }},
      {"dns -5", {{"dns", -5}}, [](NavTiming&) {}},
      {"load past an hour", {{"load", 5'000'000}}, [](NavTiming& n) { n.load_ms = 3'600'000; }},
      {"dcl 12.25", {{"dcl", 12.25}}, [](NavTiming& n) { n.dom_content_loaded_ms = 12.3; }},
      {"sizes",
       {{"transfer", 1e13}, {"encoded", -4}, {"decoded", 10.5}},
       [](NavTiming& n) { n.transfer_bytes = 1e12, n.decoded_bytes = 11; }},
      {"protocol h2", {{"protocol", "h2"}}, [](NavTiming& n) { n.protocol = "h2"; }},
      {"protocol http/1.1", {{"protocol", "http/1.1"}}, [](NavTiming& n) { n.protocol = "http/1.1"; }},
      {"protocol with a blank", {{"protocol", "h 2"}}, [](NavTiming&) {}},
      {"protocol empty", {{"protocol", ""}}, [](NavTiming&) {}},
      {"protocol too long", {{"protocol", std::string(17, 'h')}}, [](NavTiming&) {}},
  };
  for (const auto& c : cases) {
    // Built anew for each row so that one row's edits cannot leak into the next.
    NavTiming want;
    c.want(want);
    EXPECT_EQ(parsed({{"nav", c.nav}}).navigation, want) << c.name;
  }
}

TEST(ParsePerf, CountsMemoryLongTasksPhase) {
  // Counts drop their fraction instead of rounding, so 12.9 gives 12. They stop at ten million,
  // and text or a negative number counts as 0.
  EXPECT_EQ(parsed({{"interactions", 12.9}}).interactions, 12u);
  EXPECT_EQ(parsed({{"interactions", 5e7}}).interactions, 10'000'000u);
  EXPECT_EQ(parsed({{"interactions", "7"}}).interactions, 0u);
  EXPECT_EQ(parsed({{"interactions", -3}}).interactions, 0u);

  // The presence of the object decides support, not its contents: an empty one gives three zeros,
  // while null gives no memory at all.
  auto mem = parsed({{"mem", Json::object()}});
  EXPECT_EQ(mem.memory, (Memory{0, 0, 0}));
  EXPECT_TRUE(mem.support.memory);
  auto no_mem = parsed({{"mem", nullptr}});
  EXPECT_FALSE(no_mem.memory);
  EXPECT_FALSE(no_mem.support.memory);

  // Missing parts of a long-task summary read as zero.
  EXPECT_EQ(parsed({{"types", {"longtask"}}, {"longTasks", {{"count", 3}}}}).long_tasks, (LongTasks{3, 0, 0, 0}));
  EXPECT_EQ(
      parsed({{"types", {"longtask"}}, {"longTasks", {{"count", 1}, {"total", 70.06}, {"max", 70}, {"blocking", 20}}}})
          .long_tasks,
      (LongTasks{1, 70.1, 70, 20}));
  // Unlike navigation timing, long-task data is ignored when its type is not listed.
  EXPECT_FALSE(parsed({{"types", {"paint"}}, {"longTasks", {{"count", 3}}}}).long_tasks);

  // Phase names match by exact case. Anything unrecognised, including a number, falls back to
  // Loading.
  struct {
    Json phase;
    PerfPhase want;
  } phases[] = {{"loaded", PerfPhase::Loaded},
                {"final", PerfPhase::Final},
                {"Loaded", PerfPhase::Loading},
                {1, PerfPhase::Loading}};
  for (const auto& p : phases) EXPECT_EQ(parsed({{"phase", p.phase}}).phase, p.want) << p.phase.dump();
  EXPECT_FALSE(parsed(Json::object()).fp_ms);
  EXPECT_EQ(parsed({{"fp", 33.33}}).fp_ms, 33.3);
}

TEST(ParsePerf, TimeOrigin) {
  // The origin is used if it lies strictly between 30 days (2,592,000,000 ms) before the clock and
  // 60 seconds after it. Both ends are excluded: 59,999 ms ahead is kept, while 60,000 falls back
  // to kNow. For the fractional row, kNow - 1000.7 ends in 999.3, and cutting the fraction gives
  // kNow - 1001.
  struct Case {
    Json origin;
    int64_t ts;
  } cases[] = {
      {kNow - 1000, kNow - 1000},
      {static_cast<double>(kNow) - 1000.7, kNow - 1001},  // truncated toward zero
      {kNow - 2'592'000'000 + 1, kNow - 2'592'000'000 + 1},
      {kNow - 2'592'000'000, kNow},
      {kNow - 2'592'000'001, kNow},
      {kNow + 59'999, kNow + 59'999},
      {kNow + 60'000, kNow},
      {"1", kNow},
      {nullptr, kNow},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed({{"timeOrigin", c.origin}}).ts, c.ts) << c.origin.dump();
  auto r = parsed(Json::object());
  // The update time comes from the clock, not from the page. A parsed record has no numbering yet,
  // so seq and nav_id stay 0.
  EXPECT_EQ(r.updated_ts, kNow);
  EXPECT_EQ(r.seq, 0u);
  EXPECT_EQ(r.nav_id, 0u);
}

TEST(ParsePerf, Resources) {
  // Expected order is by transfer, then count, both descending, then by name. fetch leads with
  // 2000 bytes. The other three tie at 500, where img falls behind with 2 requests against 3, and
  // css comes before script alphabetically.
  auto r = parsed({{"res",
                    {{"img", {{"count", 2}, {"transfer", 500}}},
                     {"script", {{"count", 3}, {"transfer", 500}, {"decoded", 900}, {"restricted", 1}}},
                     {"css", {{"count", 3}, {"transfer", 500}}},
                     {"fetch", {{"count", 1}, {"transfer", 2000}}}}}})
               .resources;
  std::vector<std::string> order;
  for (const auto& t : r.by_type) order.push_back(t.initiator_type);
  EXPECT_EQ(order, (std::vector<std::string>{"fetch", "css", "script", "img"}));
  EXPECT_EQ(r.count, 9u);
  EXPECT_EQ(r.transfer_bytes, 3500);
  EXPECT_EQ(r.decoded_bytes, 900);
  EXPECT_EQ(r.restricted, 1u);

  // 31 members: the one sorting last is not looked at; a member that is a
  // number is skipped but counts toward the 30.
  Json many = Json::object();
  // Zero-padded names make the sorted order equal the numeric one, so t30 is the member that sorts
  // last.
  for (int i = 0; i < 31; ++i) many[fmt::format("t{:02}", i)] = Json{{"count", 1}};
  // Takes one of the 30 places without giving a row, which leaves 30 - 1 = 29 types, each with a
  // count of 1.
  many["t05"] = 5;
  auto capped = parsed({{"res", many}}).resources;
  EXPECT_EQ(capped.by_type.size(), 29u);
  for (const auto& t : capped.by_type) EXPECT_NE(t.initiator_type, "t30");
  EXPECT_EQ(capped.count, 29u);

  // Counts saturate in the totals.
  Json big = {{"a", {{"count", 1e7}}}};
  // Together with "a" this makes 30 members, the most that are looked at, and 30 × 10,000,000 =
  // 300,000,000 still fits in 32 bits.
  for (int i = 0; i < 29; ++i) big[fmt::format("b{}", i)] = Json{{"count", 1e7}};
  EXPECT_EQ(parsed({{"res", big}}).resources.count, 300'000'000u);
  EXPECT_TRUE(parsed({{"res", "x"}}).resources.by_type.empty());
}

TEST(ParsePerf, LcpElementAndUrl) {
  // Expected URLs are built with redact_url itself, so the rows check that the parser passes the
  // right part to it, not how redaction works. A label without a blank is kept as it is, and a
  // long one is cut to 32 characters plus an ellipsis.
  struct Case {
    Json el;
    std::optional<std::string> want;
  } cases[] = {
      // The tag keeps its case; only the part after the first blank is a URL.
      {"IMG https://cdn.example/a.png?token=abc&w=2 x",
       "IMG " + devtools::capture::redact_url("https://cdn.example/a.png?token=abc&w=2 x")},
      {"div", "div"},
      {"", std::nullopt},
      {std::string(40, 'p'), std::string(32, 'p') + "\u2026"},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed({{"lcpEl", c.el}}).lcp_element, c.want) << c.el.dump();
  // Does not rely on redact_url for its expectation, so it fails if the token value survives, even
  // where the rows above would still match.
  EXPECT_EQ(parsed({{"lcpEl", "img https://cdn.example/a.png?token=abc"}}).lcp_element->find("abc"), std::string::npos);
  EXPECT_EQ(parsed({{"url", "https://app.example/p?access_token=xyz"}}).url,
            devtools::capture::redact_url("https://app.example/p?access_token=xyz"));
  // A url that is not a string is treated as empty and still goes through redaction.
  EXPECT_EQ(parsed({{"url", 3}}).url, devtools::capture::redact_url(""));
}

}  // namespace
