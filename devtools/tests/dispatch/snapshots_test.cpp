// snapshot and snapshot_diff over the fake host: the options sent to the
// page, and the per-session memory behind the diff.
#include <gtest/gtest.h>

#include <mutex>

#include "fixture.h"

namespace orvane_test {
namespace {

// A page whose snapshot answers are set by the test.
struct SnapPage {
  // Guards the three fields below. The answer callback locks it on each snapshot, so a test that
  // changes a field between calls must hold it as well.
  std::mutex mutex;
  std::string tree = "- main [ref=e1]:\n  - button [ref=e2]: Pay";
  std::string doc = "d1";
  bool truncated = false;
  void install(FakeHost& host) {
    // Captures this, so the page reads its fields at call time and later edits show up in the next
    // snapshot. The SnapPage therefore has to stay alive while the host can still call it.
    host.set_answer([this](const std::string&, const std::string& op, const std::string&) -> base::Result<std::string> {
      if (op != "snapshot") return base::fail("unexpected op " + op);
      std::lock_guard lock(mutex);
      // refs and newRefs are fixed, whatever the tree holds, which is why the footers below keep
      // saying "2 shown (0 new)".
      SortedJson value{{"tree", tree},           {"doc", doc},        {"refs", 2}, {"newRefs", 0},
                       {"truncated", truncated}, {"opaqueIframes", 0}};
      return SortedJson{{"ok", true}, {"value", value}}.dump();
    });
  }
};

TEST(Snapshot, SendsTheCheckedOptions) {
  struct Case {
    SortedJson args;
    std::string sent;  // the page call's arguments, or the refusal
  };
  // Whole numbers from zero up are clamped: depth 0 becomes 1 and 250 becomes 100, maxChars 10
  // becomes 1000 and 1000000 becomes 200000. Negative, fractional or wrongly typed values are
  // dropped and the defaults apply. A ref is stricter: a number is ignored, but a string of the
  // wrong form refuses the call.
  for (const Case& c : {
           Case{SortedJson::object(), R"({"compact":true,"interactive":false})"},
           Case{{{"depth", 0}, {"maxChars", 10}}, R"({"compact":true,"depth":1,"interactive":false,"maxChars":1000})"},
           Case{{{"depth", 250}, {"maxChars", 1000000}},
                R"({"compact":true,"depth":100,"interactive":false,"maxChars":200000})"},
           Case{{{"depth", 2.5}, {"maxChars", "5000"}}, R"({"compact":true,"interactive":false})"},
           Case{{{"depth", -3}, {"maxChars", -1}}, R"({"compact":true,"interactive":false})"},
           Case{{{"compact", "no"}, {"interactive", "yes"}}, R"({"compact":true,"interactive":false})"},
           Case{{{"compact", false}, {"interactive", true}}, R"({"compact":false,"interactive":true})"},
           Case{{{"ref", "e12"}, {"compact", 0}}, R"({"compact":true,"interactive":false,"ref":"e12"})"},
           Case{{{"ref", 12}}, R"({"compact":true,"interactive":false})"},
           Case{{{"ref", "E12"}}, "not a ref: \"E12\" (refs look like e12)"},
           Case{{{"ref", "e123456789"}}, "not a ref: \"e123456789\" (refs look like e12)"},
       }) {
    // A fresh fixture for each row keeps page_calls down to that row's own call.
    DispatchFixture f;
    SnapPage page;
    page.install(*f.host);
    auto got = f.call("snapshot", c.args);
    auto calls = f.page_calls();
    if (!got) {
      EXPECT_EQ(got.error(), c.sent) << c.args.dump();
      // A bad ref must be refused before the page is contacted.
      EXPECT_TRUE(calls.empty()) << c.args.dump();
      continue;
    }
    ASSERT_EQ(calls.size(), 1u) << c.args.dump();
    EXPECT_EQ(calls[0], "snapshot " + c.sent) << c.args.dump();
  }
}

TEST(Snapshot, AnswersTheTreeWithItsFooter) {
  DispatchFixture f;
  SnapPage page;
  page.install(*f.host);
  auto got = f.call("snapshot", SortedJson{{"interactive", true}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(page_text(*got).label, "an accessibility snapshot of tab t1");
  EXPECT_EQ(page_text(*got).text, page.tree);
  // compact is also on by default here, yet the footer names the mode interactive.
  EXPECT_EQ(page_text(*got).footer,
            "refs: 2 shown (0 new) · truncated: false · cross-origin iframes (opaque): 0 · mode: interactive");
}

// Follows the normal footer when snapshot_diff has nothing to compare with; the leading newline is
// part of it.
constexpr const char* kNoEarlier =
    "\nNo earlier snapshot of this tab in this session, so this is a full one; the next snapshot_diff will be a diff.";

TEST(SnapshotDiff, DiffsAgainstTheSessionsLastWholePageSnapshot) {
  DispatchFixture f;
  SnapPage page;
  page.install(*f.host);
  // Two handlers stand for two sessions on the same tab, each with its own remembered snapshot.
  auto one = f.handler(1), two = f.handler(2);

  auto first = f.call(*one, "snapshot_diff");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(page_text(*first).label, "an accessibility snapshot of tab t1");
  EXPECT_EQ(page_text(*first).footer,
            std::string("refs: 2 shown (0 new) · truncated: false · cross-origin iframes (opaque): 0 · mode: compact") +
                kNoEarlier);

  // The full snapshot just answered has become the base, so an unchanged page now gives an empty
  // diff.
  auto same = f.call(*one, "snapshot_diff");
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(page_text(*same).label, "the changes in tab t1 since your last snapshot of it");
  EXPECT_EQ(page_text(*same).text, "no changes since your last snapshot of this tab");
  EXPECT_EQ(page_text(*same).footer, "");

  // A subtree snapshot is not a base for the diff.
  {
    std::lock_guard lock(page.mutex);
    page.tree = "- button [ref=e2]: Pay";
  }
  // Had this subtree replaced the base, the next diff would count the main line as added too, and
  // not just the text line.
  ASSERT_TRUE(f.call(*one, "snapshot", SortedJson{{"ref", "e2"}}));
  {
    std::lock_guard lock(page.mutex);
    // Against the first tree, e2 keeps its ref but changes its name, which counts as one change
    // and not as a removal plus an addition. The text line is new, and having no ref of its own it
    // is placed by its parent, e1.
    page.tree = "- main [ref=e1]:\n  - button [ref=e2]: Pay now\n  - text: total";
    page.truncated = true;
  }
  auto changed = f.call(*one, "snapshot_diff");
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(page_text(*changed).text,
            "1 added, 0 removed, 1 changed\n~ button [ref=e2]: Pay → button [ref=e2]: Pay now\n+ text: total (in e1)");
  EXPECT_EQ(page_text(*changed).footer,
            "The snapshot behind this diff was truncated: changes past the cut are not seen.");

  // Another session has no base of its own yet.
  auto other = f.call(*two, "snapshot_diff");
  ASSERT_TRUE(other) << other.error();
  EXPECT_TRUE(page_text(*other).footer.ends_with(kNoEarlier));

  {
    std::lock_guard lock(page.mutex);
    // Only the document id changes. The tree stays the same, so the full snapshot that follows is
    // caused by the id alone.
    page.doc = "d2";
  }
  auto reloaded = f.call(*one, "snapshot_diff");
  ASSERT_TRUE(reloaded) << reloaded.error();
  EXPECT_EQ(page_text(*reloaded).label, "an accessibility snapshot of tab t1");
  EXPECT_TRUE(page_text(*reloaded).footer.ends_with(
      "\nThe tab shows a new document since your last snapshot (it navigated or reloaded): this is a full snapshot "
      "and earlier refs are stale."));
  // The full snapshot of the new document has replaced the old base, so diffing resumes.
  auto after = f.call(*one, "snapshot_diff");
  ASSERT_TRUE(after);
  EXPECT_EQ(page_text(*after).text, "no changes since your last snapshot of this tab");
}

TEST(SnapshotDiff, ReusesTheRememberedOptions) {
  DispatchFixture f;
  SnapPage page;
  page.install(*f.host);
  auto h = f.handler(1);
  // These options are remembered along with the snapshot; the snapshot_diff below passes none of
  // its own.
  ASSERT_TRUE(f.call(*h, "snapshot", SortedJson{{"interactive", true}, {"depth", 3}}));
  {
    std::lock_guard lock(page.mutex);
    page.doc = "d9";
  }
  auto full = f.call(*h, "snapshot_diff");
  ASSERT_TRUE(full) << full.error();
  auto calls = f.page_calls();
  // Two calls in all: the new document is noticed from the answer to the diff's own snapshot, and
  // that answer is reused as the full one without asking the page again.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], R"(snapshot {"compact":true,"depth":3,"interactive":true})");
  EXPECT_TRUE(page_text(*full).footer.starts_with(
      "refs: 2 shown (0 new) · truncated: false · cross-origin iframes (opaque): 0 · mode: interactive\n"));
}

}  // namespace
}  // namespace orvane_test
