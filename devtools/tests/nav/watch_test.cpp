/*
 * Feeds NavWatch scripted observations and checks which one makes it report a landing and what
 * that landing says. No browser or clock is involved: the elapsed_ms of each observation is the
 * only time there is. Table rows start from a page at rest and change single fields, so each row
 * isolates one reason to wait or to land. The second test pins the limits each action uses and how
 * a start window longer than the timeout wins.
 */
#include "devtools/nav/watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace devtools::nav;

constexpr const char* kUrl = "https://shop.test/cart";

// A page at rest: the same URL and document, complete, no capture log.
Obs still(uint64_t at, const char* url = kUrl, const char* doc = "d1") {
  Obs o;
  o.url = url;
  o.doc = doc;
  o.ready_state = "complete";
  o.elapsed_ms = at;
  // Without a capture log these two values stand for idle, so an unchanged still() never holds up
  // settling.
  o.quiet_ms = kNoLogIdle.quiet_ms;
  o.inflight = kNoLogIdle.inflight;
  o.loading = false;
  return o;
}

// Takes the observation by value, so the edit works on a copy and the result fits inside an
// initializer list.
Obs with(Obs o, auto change) {
  change(o);
  return o;
}

TEST(NavWatch, LandsWhenTheActionHasLanded) {
  const Before before{kUrl, "d1"};
  struct Case {
    const char* what;
    Before before;
    Params params;
    std::vector<Obs> seen;
    size_t lands_at;  // index into seen; seen.size() for no landing
    // In order: the URL, the elapsed time of the landing observation, whether the page navigated,
    // whether the document was replaced, and whether the page settled.
    Landing want;
  };
  // URL and document stay as before, so this is no navigation, but loading still makes the watch
  // wait for rest.
  const Obs loading_same = with(still(80), [](Obs& o) {
    o.loading = true;
    o.ready_state = "loading";
  });
  // In the new-document row each observation fails one condition: at 80 the page is only
  // interactive, at 160 a request is in flight, at 240 it has been quiet for 299 ms. At 320 the
  // quiet time reaches the required 300 and it lands. With empty before values nothing can be
  // compared, so the move to other.test at 80 is not taken as a navigation; the answer comes at
  // 400, when the start window ends, with the URL seen last.
  for (const Case& c : {
           Case{"nothing happens: answered at the start window, not before",
                before,
                input_params(),
                {still(80), still(399), still(400), still(480)},
                2,
                {kUrl, 400, false, false, true}},
           Case{"a new document once it is complete and quiet",
                before,
                input_params(),
                {with(still(80, "https://shop.test/pay", "d2"), [](Obs& o) { o.ready_state = "interactive"; }),
                 with(still(160, "https://shop.test/pay", "d2"), [](Obs& o) { o.inflight = 1; }),
                 with(still(240, "https://shop.test/pay", "d2"), [](Obs& o) { o.quiet_ms = 299; }),
                 with(still(320, "https://shop.test/pay", "d2"), [](Obs& o) { o.quiet_ms = 300; })},
                3,
                {"https://shop.test/pay", 320, true, true, true}},
           Case{"a history push keeps the document",
                before,
                input_params(),
                {still(80, "https://shop.test/cart#x")},
                0,
                {"https://shop.test/cart#x", 80, true, false, true}},
           Case{"loading without a change: not navigated, but waits for rest",
                before,
                input_params(),
                {loading_same, still(700)},
                1,
                {kUrl, 700, false, false, true}},
           Case{"a request that never ends: unsettled at the bound",
                before,
                input_params(),
                {with(still(80, "https://shop.test/pay", "d2"), [](Obs& o) { o.inflight = 1; }),
                 with(still(9999, "https://shop.test/pay", "d2"), [](Obs& o) { o.inflight = 1; }),
                 with(still(10000, "https://shop.test/pay", "d2"), [](Obs& o) { o.inflight = 1; })},
                2,
                {"https://shop.test/pay", 10000, true, true, false}},
           Case{"empty before values hide a change of URL and document",
                Before{},
                input_params(),
                {still(80, "https://other.test/", "d9"), still(400)},
                1,
                {kUrl, 400, false, false, true}},
           Case{"empty before values: a loading report still starts the settle wait",
                Before{},
                input_params(),
                {with(still(80), [](Obs& o) { o.loading = true; }), still(160)},
                1,
                {kUrl, 160, false, false, true}},
           Case{"no page state and no document id cannot settle",
                before,
                input_params(),
                {with(still(80), [](Obs& o) { o.loading = true; }),
                 with(still(500),
                      [](Obs& o) {
                        // The observation at 80 was loading, so the start window no longer
                        // decides. With neither field there is no evidence of rest, and 500 passes
                        // without a landing.
                        o.loading.reset();
                        o.doc.reset();
                      }),
                 with(still(10000),
                      [](Obs& o) {
                        // Still no evidence of rest, but 10000 is the bound, so the watch answers
                        // anyway with settled false.
                        o.loading.reset();
                        o.doc.reset();
                      })},
                2,
                {kUrl, 10000, false, false, false}},
           Case{"an observation without a URL keeps the last one seen",
                before,
                input_params(),
                {with(still(80, "https://shop.test/pay", "d2"), [](Obs& o) { o.inflight = 2; }), with(still(160),
                                                                                                      [](Obs& o) {
                                                                                                        // The landing has to report the URL from 80 ms. The
                                                                                                        // request count is back to idle here, so the page
                                                                                                        // settles at 160.
                                                                                                        o.url.reset();
                                                                                                        o.doc = "d2";
                                                                                                      })},
                1,
                {"https://shop.test/pay", 160, true, true, true}},
           Case{"select looks for a navigation for 150 ms",
                before,
                select_params(),
                {still(149), still(150)},
                1,
                {kUrl, 150, false, false, true}},
           Case{"navigate waits 2 s on a still page even with a short timeout",
                before,
                navigation_params(100),
                {still(1999), still(2000)},
                1,
                {kUrl, 2000, false, false, true}},
       }) {
    // A watch carries state from one observation to the next, such as the last URL, so every row
    // gets its own.
    NavWatch watch(c.before, c.params);
    // Keeps the "no landing" index unless the loop finds one.
    size_t at = c.seen.size();
    std::optional<Landing> got;
    // Stops at the first landing; in the first row the observation at 480 is never fed.
    for (size_t i = 0; i < c.seen.size() && !got; ++i)
      if ((got = watch.observe(c.seen[i]))) at = i;
    // A landing that never comes fails here, since the comparison below is skipped without one.
    EXPECT_EQ(at, c.lands_at) << c.what;
    if (got) {
      EXPECT_EQ(*got, c.want) << c.what;
    }
  }
}

TEST(NavWatch, ParametersOfTheActions) {
  struct Case {
    const char* what;
    // The three numbers are the start window, the bound and the quiet time, all in milliseconds.
    Params got, want;
  };
  // A navigation timeout is held between 500 and 30000 ms: 100 becomes 500, 45000 becomes 30000
  // and 10000 stays. wait_for uses its timeout both as start window and as bound.
  for (const Case& c : {
           Case{"input", input_params(), {400, 10000, 300}},
           Case{"select", select_params(), {150, 10000, 300}},
           Case{"navigate 100", navigation_params(100), {2000, 500, 500}},
           Case{"navigate 45000", navigation_params(45000), {2000, 30000, 500}},
           Case{"navigate 10000", navigation_params(10000), {2000, 10000, 500}},
           Case{"wait_for", wait_params(5000), {5000, 5000, 500}},
       }) {
    EXPECT_EQ(c.got, c.want) << c.what;
  }
  // The bound is raised to the start window: a navigation that starts but
  // never settles is answered at 2 s, not at the 500 ms timeout.
  NavWatch watch({kUrl, "d1"}, navigation_params(100));
  // Loading at 600 ms is already past the 500 ms bound but still inside the 2000 ms start window,
  // so no answer may come yet.
  Obs busy = with(still(600), [](Obs& o) { o.loading = true; });
  EXPECT_FALSE(watch.observe(busy));
  busy.elapsed_ms = 2000;
  // Loading alone is not a navigation, and the page never came to rest, so all three flags are
  // false.
  EXPECT_EQ(watch.observe(busy), (Landing{kUrl, 2000, false, false, false}));
}

}  // namespace
