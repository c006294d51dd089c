/*
 * Exercises the per-tab store of error groups: ingest folds a batch of events into groups, numbers
 * the occurrences in rising order and returns the groups it touched. Readers pass the last nextSeq
 * back to list as an exclusive cursor, so the numbers must not restart when a tab is forgotten or
 * the store is cleared. Events are grouped by fingerprint, which is why messages that must stay
 * apart differ in letters and not in digits.
 */
#include "devtools/errors/store.h"

#include <gtest/gtest.h>

#include "devtools/errors/fingerprint.h"

using namespace devtools::errors;

namespace {

// The kind is fixed, so message and source decide the group; `boom 1` and `boom 2` fold to one
// key.
ErrorEvent ev(std::string message, int64_t ts, std::optional<SourceLoc> src = std::nullopt) {
  ErrorEvent e;
  e.kind = ErrorKind::Exception;
  e.message = std::move(message);
  e.ts = ts;
  e.pageUrl = "https://a.example/";
  e.source = std::move(src);
  return e;
}

// Moves the event into the batch, where a braced list would copy it.
std::vector<ErrorEvent> one(ErrorEvent e) {
  std::vector<ErrorEvent> v;
  v.push_back(std::move(e));
  return v;
}

TEST(ErrorStore, GroupingSamplesAndLateOccurrences) {
  ErrorStore s;
  // An empty batch must not create an inbox for the tab.
  EXPECT_TRUE(s.ingest("t", {}).empty());
  EXPECT_TRUE(s.summary().empty());
  EXPECT_EQ(s.list("t", 0).nextSeq, 0u);

  // The batch takes the numbers 1, 2 and 3, and the boom group moves from 1 to 3. The result holds
  // it once and is ordered by number, so `other` with 2 comes first.
  auto touched = s.ingest("t", {ev("boom 1", 100), ev("other", 100), ev("boom 2", 110)});
  ASSERT_EQ(touched.size(), 2u);
  EXPECT_EQ(touched[0].message, "other");
  EXPECT_EQ(touched[1].count, 2u);
  EXPECT_EQ(touched[1].seq, 3u);
  std::string id = touched[1].id;

  // Older occurrence: counts, lowers firstTs, keeps the latest details.
  auto late = s.ingest("t", one(ev("boom 3", 50)))[0];
  EXPECT_EQ(late.count, 3u);
  EXPECT_EQ(late.firstTs, 50);
  EXPECT_EQ(late.lastTs, 110);
  EXPECT_EQ(late.message, "boom 2");
  // Equal time is the latest occurrence.
  EXPECT_EQ(s.ingest("t", one(ev("boom 4", 110)))[0].message, "boom 4");
  // With these, seven boom events have arrived and five samples are kept: boom 3 to boom 7,
  // although boom 3 has the lowest ts.
  for (int i = 5; i <= 7; ++i) s.ingest("t", one(ev("boom " + std::to_string(i), 200)));
  auto d = s.detail("t", id);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->samples.size(), 5u);
  EXPECT_EQ(d->samples.front().message, "boom 3");  // arrival order, the first dropped
  EXPECT_EQ(d->group.count, 7u);
  EXPECT_FALSE(s.detail("t", "nope"));
  EXPECT_FALSE(s.detail("u", id));
}

TEST(ErrorStore, EvictionBySmallestSeq) {
  ErrorStore s;
  s.ingest("t", one(ev("first", 1000)));
  // Together with `first` this fills the tab to 200 groups. The list is newest first, so its back
  // is `first`.
  for (int i = 1; i < 200; ++i) s.ingest("t", one(ev("g" + std::string(i, 'x'), 1)));
  std::string first_id = s.list("t", 0).groups.back().id;
  s.ingest("t", one(ev("first", 1000)));  // recurs: now the newest change
  std::vector<ErrorEvent> batch;
  batch.push_back(ev("gx", 5));  // touched, then evicted by the same call
  // The longest message has 203 characters, below the cut at 300, so these are 200 separate
  // groups. They push out what is older by number, even `first` with its higher ts of 1000.
  for (int i = 0; i < 200; ++i) batch.push_back(ev("new" + std::string(i + 1, 'y'), 5));
  auto touched = s.ingest("t", std::move(batch));
  EXPECT_EQ(s.counts("t").first, 200u);
  for (const auto& g : touched) EXPECT_NE(g.message, "gx");
  EXPECT_FALSE(s.detail("t", first_id));  // the recurrence did not save it from 200 newer ones
}

TEST(ErrorStore, CursorsSeenClearAndSequenceContinues) {
  ErrorStore s;
  s.ingest("t", {ev("a", 1), ev("b", 1)});
  auto l = s.list("t", 0);
  EXPECT_EQ(l.nextSeq, 2u);
  EXPECT_EQ(l.groups[0].message, "b");
  EXPECT_TRUE(s.list("t", l.nextSeq).groups.empty());
  // a recurs as number 3, above the cursor 2, while b stays at 2 and is left out.
  s.ingest("t", one(ev("a", 2)));
  auto again = s.list("t", l.nextSeq);
  ASSERT_EQ(again.groups.size(), 1u);
  EXPECT_EQ(again.groups[0].count, 2u);

  // counts gives the total and the unseen groups. Marking covers the numbers given so far; b then
  // recurs as 4 and is unseen again.
  s.mark_seen("t");
  EXPECT_EQ(s.counts("t"), std::make_pair(uint64_t{2}, uint64_t{0}));
  s.ingest("t", one(ev("b", 3)));
  EXPECT_EQ(s.counts("t").second, 1u);

  // Clearing drops the groups but keeps the inbox, and the numbering goes on from 4 to 5.
  s.clear("t");
  EXPECT_EQ(s.counts("t"), std::make_pair(uint64_t{0}, uint64_t{0}));
  ASSERT_EQ(s.summary().size(), 1u);
  EXPECT_EQ(s.ingest("t", one(ev("c", 4)))[0].seq, 5u);

  // A new inbox after forget or clear_all continues above every number given
  // out, so a cursor kept from before still sees the new group.
  uint64_t cursor = s.list("t", 0).nextSeq;
  s.forget("t");
  EXPECT_EQ(s.list("t", 0).nextSeq, 0u);
  s.ingest("t", one(ev("d", 5)));
  EXPECT_EQ(s.list("t", cursor).groups.size(), 1u);
  cursor = s.list("t", 0).nextSeq;
  s.clear_all();
  // Another tab ingests first, so `t` is not the first inbox made after the wipe.
  s.ingest("other", one(ev("e", 5)));
  s.ingest("t", one(ev("f", 5)));
  EXPECT_EQ(s.list("t", cursor).groups.size(), 1u);
  EXPECT_EQ(s.counts("t").second, 1u);

  // Tabs are ordered by name as text, so `tab-10` precedes `tab-9`.
  for (const char* tab : {"tab-9", "tab-10"}) s.ingest(tab, one(ev("x", 1)));
  std::vector<std::string> order;
  for (const auto& t : s.summary()) order.push_back(t.tabId);
  EXPECT_EQ(order, (std::vector<std::string>{"other", "t", "tab-10", "tab-9"}));
  // Unknown tabs are not added.
  s.mark_seen("zz");
  s.clear("zz");
  s.forget("zz");
  EXPECT_EQ(s.summary().size(), 4u);
}

TEST(ErrorStore, ResolvedLocationsFollowTheSource) {
  ErrorStore s;
  // The column is not part of the fingerprint, so locations that differ in column share this
  // group. A resolved source belongs to the exact column, though, and is accepted only if the
  // location passed with it equals the group's current source.
  SourceLoc loc{"https://a.example/m.js", 10, 5, {}};
  std::string id = s.ingest("t", one(ev("x", 1, loc)))[0].id;
  ResolvedSource r{"app.ts", 12, 3, {}, {}};
  s.set_resolved("t", id, SourceLoc{"https://a.example/m.js", 10, 6, {}}, r);  // moved: no-op
  EXPECT_FALSE(s.detail("t", id)->group.source->resolved);
  s.set_resolved("t", id, loc, r);
  EXPECT_EQ(s.detail("t", id)->group.source->resolved, r);
  s.ingest("t", one(ev("x", 2, loc)));
  EXPECT_EQ(s.detail("t", id)->group.source->resolved, r);  // same place keeps it
  s.ingest("t", one(ev("x", 3, SourceLoc{"https://a.example/m.js", 10, 9, {}})));
  EXPECT_FALSE(s.detail("t", id)->group.source->resolved);  // another column drops it
  s.set_resolved("nope", id, loc, r);
}

TEST(ErrorStore, JsonForms) {
  ErrorStore s;
  auto g = s.ingest("t", one(ev("x", 7)))[0];
  // Comparing the dumped text also pins the order of the keys, and shows that an absent action or
  // source is left out and not written as null.
  EXPECT_EQ(to_json(s.list("t", 0)).dump(),
            R"({"tabId":"t","groups":[{"id":")" + g.id +
                R"(","seq":1,"kind":"exception","message":"x","count":1,"firstTs":7,"lastTs":7,)"
                R"("pageUrl":"https://a.example/"}],"nextSeq":1})");
  EXPECT_EQ(to_json(Sample{1, "p", "m", 404, 2.0, std::nullopt}).dump(),
            R"({"ts":1,"pageUrl":"p","message":"m","status":404,"durationMs":2.0})");
  EXPECT_EQ(to_json(TabErrorSummary{"t", 2, 1}).dump(), R"({"tabId":"t","total":2,"unseen":1})");
}

}  // namespace
