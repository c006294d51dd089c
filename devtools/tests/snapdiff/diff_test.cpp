/*
 * Checks the comparison of two text snapshots of a page tree. parse() turns each "- " line into a
 * node with a depth, a text, an optional ref, the ref of its nearest ancestor that has one, and a
 * key. diff() matches nodes of both snapshots by these keys, and render() prints a count line
 * followed by changed, removed and added entries, up to a limit. Most cases compare the rendered
 * text, since that is what a reader of the diff gets.
 */
#include "devtools/snapdiff/diff.h"

#include <gtest/gtest.h>

namespace {

using namespace devtools::snapdiff;

constexpr const char* kCart =
    "- heading [level=1] [ref=e1]: Cart\n"
    "- list [ref=e2]:\n"
    "  - listitem [ref=e3]: Apples\n"
    "  - text: 2 items\n"
    "- button [ref=e4]: Pay\n"
    "- dialog [ref=e7]:\n"
    "  - button [ref=e8]: Close\n";
// Against the first snapshot, the heading and item count have new text, e5 and e6 are new, the
// button e4 now sits inside e6, and the dialog e7 is gone with its button.
constexpr const char* kYourCart =
    "- heading [level=1] [ref=e1]: Your cart\n"
    "- list [ref=e2]:\n"
    "  - listitem [ref=e3]: Apples\n"
    "  - listitem [ref=e5]:\n"
    "    - text: Pears\n"
    "  - text: 3 items\n"
    "- region [ref=e6]:\n"
    "  - button [ref=e4]: Pay\n";

// Counts are of entries, not nodes. The removed dialog stands for its button e8 too, and the added
// e5 carries its text child on an indented line. The button under e6 is reported as moved and so
// is not repeated below the region.
TEST(SnapDiff, RendersTheCartExample) {
  Diff d = diff(kCart, kYourCart);
  EXPECT_EQ(d.render(200),
            "2 added, 1 removed, 3 changed\n"
            "~ heading [level=1] [ref=e1]: Cart → heading [level=1] [ref=e1]: Your cart\n"
            "~ e4 moved (in e6)\n"
            "~ text: 2 items → text: 3 items (in e2)\n"
            "- dialog [ref=e7] (at the top)\n"
            "+ listitem [ref=e5] (in e2)\n"
            "  text: Pears\n"
            "+ region [ref=e6] (at the top)");
  // The limit applies to lines after the count line, and an indented child line counts as one.
  // There are 7 here, so a limit of 2 leaves 5 more.
  EXPECT_EQ(d.render(2),
            "2 added, 1 removed, 3 changed\n"
            "~ heading [level=1] [ref=e1]: Cart → heading [level=1] [ref=e1]: Your cart\n"
            "~ e4 moved (in e6)\n"
            "… 5 more change lines: take a full snapshot");
  EXPECT_EQ(d.render(7), d.render(200));  // exactly max entries: no closing line
  EXPECT_EQ(d.render(0), "2 added, 1 removed, 3 changed\n… 7 more change lines: take a full snapshot");
}

// Each case isolates one matching or printing rule, named in its first field. The trailing colon
// of a node that has children is not part of its text, so gaining a first child does not change
// the parent.
TEST(SnapDiff, EdgeCases) {
  struct Case {
    const char* what;
    const char* previous;
    const char* current;
    const char* want;  // render(200)
  };
  // Depth is the number of leading spaces halved and rounded down, so three spaces give 3 / 2 = 1.
  // Lines without "- " after their spaces, such as tabbed ones, are skipped, and a carriage return
  // at the end is ignored.
  for (const Case& c : {
           // Nodes without a ref are matched by parent, text and occurrence number. With two equal
           // siblings, dropping one leaves number 1 matched and number 2 removed. Unmatched ones
           // under the same parent are then paired in order as text changes: "one" pairs with
           // "three", and "two" is left as removed.
           Case{"identical", kCart, kCart, "no changes since your last snapshot of this tab"},
           Case{"only lines that are not nodes differ", "- page\nheader one\n\n- button [ref=e1]",
                "- page\r\nsomething else\n\t- tabbed\n- button [ref=e1]\r\n",
                "no changes since your last snapshot of this tab"},
           Case{"a node gains its first child", "- list [ref=e2]\n- button [ref=e3]",
                "- list [ref=e2]:\n  - listitem [ref=e9]\n- button [ref=e3]",
                "1 added, 0 removed, 0 changed\n+ listitem [ref=e9] (in e2)"},
           Case{"three spaces are one level", "- list [ref=e2]:\n  - link [ref=e3]",
                "- list [ref=e2]:\n   - link [ref=e3]", "no changes since your last snapshot of this tab"},
           Case{"moved to the top", "- list [ref=e2]:\n  - link [ref=e3]", "- list [ref=e2]\n- link [ref=e3]",
                "0 added, 0 removed, 1 changed\n~ e3 moved (at the top)"},
           Case{"text and parent change: only the text", "- list [ref=e2]:\n  - link [ref=e3]: A",
                "- list [ref=e2]\n- link [ref=e3]: B",
                "0 added, 0 removed, 1 changed\n~ link [ref=e3]: A → link [ref=e3]: B"},
           Case{"one of two identical ref-less siblings goes", "- list [ref=e2]:\n  - text: same\n  - text: same",
                "- list [ref=e2]:\n  - text: same", "0 added, 1 removed, 0 changed\n- text: same (in e2)"},
           Case{"two removed, one added under one parent: the first is paired",
                "- list [ref=e2]:\n  - text: one\n  - text: two", "- list [ref=e2]:\n  - text: three",
                "0 added, 1 removed, 1 changed\n~ text: one → text: three (in e2)\n- text: two (in e2)"},
           Case{"ref-less lines pair only under the same parent", "- list [ref=e2]:\n  - text: one\n- text: top",
                "- list [ref=e2]\n- text: new",
                "0 added, 1 removed, 1 changed\n~ text: top → text: new (at the top)\n- text: one (in e2)"},
           Case{"an added container with descendants", "- main [ref=e1]",
                "- main [ref=e1]\n- form [ref=e5]:\n  - group:\n    - textbox [ref=e6]\n  - button [ref=e7]",
                "1 added, 0 removed, 0 changed\n+ form [ref=e5] (at the top)\n  group\n    textbox [ref=e6]\n  button "
                "[ref=e7]"},
           Case{"an added child after an unchanged line gets its own line", "- list [ref=e2]:\n  - link [ref=e3]",
                "- list [ref=e2]:\n  - link [ref=e3]\n- nav [ref=e8]:\n  - link [ref=e9]\n  - link [ref=e3]\n  - link "
                "[ref=e10]",
                "2 added, 0 removed, 1 changed\n~ e3 moved (in e8)\n+ nav [ref=e8] (at the top)\n  link [ref=e9]\n"
                "+ link [ref=e10] (in e8)"},
           Case{"removing a container lists only the container",
                "- dialog [ref=e7]:\n  - button [ref=e8]\n  - text: hi\n- main [ref=e1]", "- main [ref=e1]",
                "0 added, 1 removed, 0 changed\n- dialog [ref=e7] (at the top)"},
           Case{"removing a child of a staying container",
                "- dialog [ref=e7]:\n  - button [ref=e8]\n  - button [ref=e9]",
                "- dialog [ref=e7]:\n  - button [ref=e9]", "0 added, 1 removed, 0 changed\n- button [ref=e8] (in e7)"},
           Case{"removed lines sorted by text", "- zeta [ref=e1]\n- beta [ref=e2]\n- alpha [ref=e3]\n- main [ref=e4]",
                "- main [ref=e4]",
                "0 added, 3 removed, 0 changed\n- alpha [ref=e3] (at the top)\n- beta [ref=e2] (at the top)\n"
                "- zeta [ref=e1] (at the top)"},
           Case{"an empty previous text", "", "- main [ref=e1]:\n  - text: hi\n- button [ref=e2]",
                "2 added, 0 removed, 0 changed\n+ main [ref=e1] (at the top)\n  text: hi\n+ button [ref=e2] (at the "
                "top)"},
           Case{"an empty current text", "- main [ref=e1]:\n  - text: hi", "",
                "0 added, 1 removed, 0 changed\n- main [ref=e1] (at the top)"},
       }) {
    // In the nav case, e9 directly follows its added container and is folded into it. The moved e3
    // interrupts that run, so e10 gets its own "+" line with a parent, and the count is 2 added
    // rather than 1.
    EXPECT_EQ(diff(c.previous, c.current).render(200), c.want) << c.what;
  }
}

// The input has nine lines; the tabbed one is not a node, so eight remain. A node with a ref uses
// it as its key. Others use the parent's ref, their text and a running number.
TEST(SnapDiff, ParsesRefsParentsAndKeys) {
  std::vector<Line> lines = parse(
      "- list [ref=e2]:\n"
      "   - text: has [ref=e5] inside\n"
      "  - link [ref=e]\n"
      "  - link [ref=e1x] [ref=e6]\n"
      "  - row:\n"
      "    - cell [ref=e07]: x\n"
      "    - text: has [ref=e5] inside\n"
      "\t- tabbed [ref=e9]\n"
      "  - text: has [ref=e5] inside\n");
  // The loop below indexes the parsed lines by the expected ones, so a shorter result has to stop
  // the test here.
  ASSERT_EQ(lines.size(), 8u);
  struct Want {
    size_t depth;
    const char* text;
    std::optional<std::string> ref, parent;
    std::string key;
  };
  // The separator is kept as a string of its own because a hex escape in C++ takes in all hex
  // digits that follow: "\x1F1" would be read as one escape, not as the separator and a 1.
  const std::string sep = "\x1F";
  // "row" has no ref, so its children take e2 as parent though they are at depth 2. The repeated
  // text is therefore numbered 1, 2, 3 across both depths. "[ref=e]" has no digits and "[ref=e1x]"
  // has a stray letter, so neither is a ref, and the valid one after the latter is not taken
  // either.
  std::vector<Want> want = {
      {0, "list [ref=e2]", "e2", std::nullopt, "e2"},
      {1, "text: has [ref=e5] inside", std::nullopt, "e2", "e2" + sep + "text: has [ref=e5] inside" + sep + "1"},
      {1, "link [ref=e]", std::nullopt, "e2", "e2" + sep + "link [ref=e]" + sep + "1"},
      {1, "link [ref=e1x] [ref=e6]", std::nullopt, "e2", "e2" + sep + "link [ref=e1x] [ref=e6]" + sep + "1"},
      {1, "row", std::nullopt, "e2", "e2" + sep + "row" + sep + "1"},
      {2, "cell [ref=e07]: x", "e07", "e2", "e07"},
      {2, "text: has [ref=e5] inside", std::nullopt, "e2", "e2" + sep + "text: has [ref=e5] inside" + sep + "2"},
      {1, "text: has [ref=e5] inside", std::nullopt, "e2", "e2" + sep + "text: has [ref=e5] inside" + sep + "3"},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(lines[i].depth, want[i].depth) << i;
    EXPECT_EQ(lines[i].text, want[i].text) << i;
    EXPECT_EQ(lines[i].ref, want[i].ref) << i;
    EXPECT_EQ(lines[i].parent, want[i].parent) << i;
    EXPECT_EQ(lines[i].key, want[i].key) << i;
  }
}

// A ref counts only where the snapshot itself writes it: outside the quoted name and before the
// colon that starts the text. The scan steps over escaped quotes, so \"hi\" does not end the name
// early, and a name without a closing quote yields no ref.
TEST(SnapDiff, PageTextCannotFakeARef) {
  struct Case {
    const char* line;
    std::optional<std::string> ref;
  };
  for (const Case& c : {
           Case{"- button \"Pay [ref=e4]\" [ref=e9]", "e9"},
           Case{"- button \"Pay [ref=e4]\"", std::nullopt},
           Case{"- button \"say \\\"hi\\\" [ref=e4]\" [ref=e9]", "e9"},
           Case{"- textbox \"Card\" [ref=e3]: \"[ref=e4]\"", "e3"},
           Case{"- textbox \"Card\": \"[ref=e4]\"", std::nullopt},
           Case{"- paragraph: Pay [ref=e4]", std::nullopt},
           Case{"- link \"unterminated [ref=e4]", std::nullopt},
           Case{"- heading [level=2] [ref=e12]: Pay [ref=e4]", "e12"},
       }) {
    auto lines = parse(c.line);
    ASSERT_EQ(lines.size(), 1u) << c.line;
    EXPECT_EQ(lines[0].ref, c.ref) << c.line;
  }
  // A page-controlled name that looks like a ref does not collide with the real one.
  const char* page = "- button [ref=e4]: Pay\n- link \"Pay [ref=e4]\"";
  // Reading e4 from the link's name would give two nodes the same key. With separate keys, both
  // match themselves and nothing is reported.
  EXPECT_EQ(diff(page, page).render(200), "no changes since your last snapshot of this tab");
}

// The moved e50 comes right after the region's line and ends its run, so e61 needs its own entry.
// The text inside e61 is folded into it, but e62 is a sibling, not a descendant, and starts
// another. That makes region, e61 and e62 the 3 added.
TEST(SnapDiff, ASiblingOfTheRunGetsItsOwnLine) {
  Diff d = diff("- button [ref=e50]",
                "- region [ref=e60]:\n"
                "  - button [ref=e50]\n"
                "  - link [ref=e61]:\n"
                "    - text: inside\n"
                "  - link [ref=e62]\n");
  EXPECT_EQ(d.render(200),
            "3 added, 0 removed, 1 changed\n"
            "~ e50 moved (in e60)\n"
            "+ region [ref=e60] (at the top)\n"
            "+ link [ref=e61] (in e60)\n"
            "  text: inside\n"
            "+ link [ref=e62] (in e60)");
}

TEST(SnapDiff, ACutSnapshotReportsNothingPastTheCut) {
  const char* previous =
      "- main [ref=e1]:\n"
      "  - link [ref=e2]\n"
      "  - link [ref=e3]\n"
      "  - text: gone\n"
      "  - link [ref=e4]\n"
      "  - link [ref=e5]\n"
      "  - text: tail\n";
  // The last node shown before the cut is e4. In the previous snapshot, e3 and the text "gone"
  // come before it, so their absence is real. The link e5 and the text "tail" come after it and
  // may just be cut off, so they are not reported.
  const char* cut =
      "- main [ref=e1]:\n"
      "  - link [ref=e2]\n"
      "  - link [ref=e4]\n"
      "- [truncated at 1000 characters: 2 more nodes not shown, cut inside e1. Nodes past the cut have no refs "
      "yet: use interactive=true, a depth, snapshot(ref=…) on a container, or raise maxChars]";
  EXPECT_EQ(diff(previous, cut).render(200),
            "0 added, 2 removed, 0 changed\n- link [ref=e3] (in e1)\n- text: gone (in e1)");
  const char* uncut_same = "- main [ref=e1]:\n  - link [ref=e2]\n  - link [ref=e4]";
  // Without the truncation line the same nodes mean a complete page, and all four missing ones
  // count as removed. They are listed by text, which puts e5 ahead of "gone".
  EXPECT_EQ(diff(previous, uncut_same).render(200),
            "0 added, 4 removed, 0 changed\n- link [ref=e3] (in e1)\n- link [ref=e5] (in e1)\n"
            "- text: gone (in e1)\n- text: tail (in e1)");
  // The truncation line starts with "- " like a node, yet it must not become one; otherwise it
  // would show up here as an addition.
  EXPECT_EQ(diff(uncut_same, cut).render(200), "no changes since your last snapshot of this tab");
  for (const Line& l : parse(cut)) EXPECT_FALSE(l.text.starts_with("[truncated")) << l.text;
}

}  // namespace
