// snapshot and snapshot_diff: the page's accessibility tree, and its changes
// since the session's last whole-page snapshot of the tab.
#include <fmt/format.h>

#include <algorithm>

#include "devtools/server/args.h"
#include "devtools/snapdiff/diff.h"
#include "devtools/tools/args.h"
#include "devtools/tools/results.h"
#include "dispatch/arms.h"
#include "dispatch/common.h"

namespace devtools::dispatch {
namespace {

// Gives the page's accessibility tree either whole or as a diff against the tree remembered for
// this session and tab. Both tools run the same page operation, and a whole-page answer is stored
// in the dispatcher as its doc value, its tree and the options used. snapshot_diff reads that
// state, replays its options so that both trees are taken the same way, and stores the fresh
// answer as the next baseline. With nothing stored it falls back to a full snapshot.
constexpr size_t kDiffLines = 200;

// The page operation's arguments from the tool's; a bad string ref refuses.
base::Result<SortedJson> snapshot_options(Call& c) {
  SortedJson out = SortedJson::object();
  if (auto ref = server::arg_str(c.args, "ref")) out["ref"] = TRY(tools::valid_ref(*ref));
  const SortedJson& args = c.json();
  out["compact"] = !bool_is(args, "compact", false);
  out["interactive"] = bool_is(args, "interactive", true);
  // Out-of-range numbers are pulled into range rather than refused: a depth of 0 becomes 1 and 250
  // becomes 100. An absent one leaves the key out.
  if (auto depth = server::arg_u64(c.args, "depth")) out["depth"] = std::clamp<uint64_t>(*depth, 1, 100);
  if (auto max = server::arg_u64(c.args, "maxChars")) out["maxChars"] = std::clamp<uint64_t>(*max, 1000, 200000);
  return out;
}

std::string snapshot_label(const std::string& tab) {
  return fmt::format("an accessibility snapshot of tab {}", tab);
}

asio::awaitable<base::Result<Out>> take_snapshot(Call& c, SortedJson options) {
  auto awaited57 = c.page("snapshot", options, 10s);
  auto answer = co_await std::move(awaited57);
  if (!answer) co_return base::fail(answer.error());
  std::string tree = tools::str_of(*answer, "tree");
  // A snapshot under a ref covers only part of the page. Stored as the baseline, it would make the
  // next diff report the rest of the page as changed.
  if (!options.contains("ref"))
    c.dispatcher.remember_snapshot(c.handler.session(), c.tab(),
                                   SnapState{tools::str_of(*answer, "doc"), tree, options});
  // The options must hold compact and interactive as booleans here, since get<bool> throws on
  // anything else. Both callers set them.
  co_return Out::page_text(
      snapshot_label(c.tab()), std::move(tree),
      tools::snapshot_meta(*answer, options["compact"].get<bool>(), options["interactive"].get<bool>()));
}

}  // namespace

asio::awaitable<base::Result<Out>> snapshot(Call& c) {
  auto options = snapshot_options(c);
  if (!options) co_return base::fail(options.error());
  auto awaited58 = take_snapshot(c, std::move(*options));
  co_return co_await std::move(awaited58);
}

asio::awaitable<base::Result<Out>> snapshot_diff(Call& c) {
  auto earlier = c.dispatcher.snapshot_of(c.handler.session(), c.tab());
  if (!earlier) {
    SortedJson defaults{{"compact", true}, {"interactive", false}};
    auto awaited59 = take_snapshot(c, std::move(defaults));
    auto full = co_await std::move(awaited59);
    if (!full) co_return full;
    // Relies on take_snapshot answering with page text when it succeeds; std::get throws for
    // another alternative.
    std::get<server::out::PageText>(full->v).footer +=
        "\nNo earlier snapshot of this tab in this session, so this is a full one; the next snapshot_diff will be a "
        "diff.";
    co_return full;
  }
  auto awaited60 = c.page("snapshot", earlier->options, 10s);
  auto answer = co_await std::move(awaited60);
  if (!answer) co_return base::fail(answer.error());
  std::string tree = tools::str_of(*answer, "tree");
  std::string doc = tools::str_of(*answer, "doc");
  // Stored before either return below, so each diff starts where the previous call ended. The
  // comparison still reads earlier afterwards, so that must be a copy, not a view of the stored
  // state.
  c.dispatcher.remember_snapshot(c.handler.session(), c.tab(), SnapState{doc, tree, earlier->options});
  bool compact = !bool_is(earlier->options, "compact", false);
  bool interactive = bool_is(earlier->options, "interactive", true);
  // Two different documents are not diffed. If either doc is empty, a change of document can't be
  // told and the diff goes ahead.
  if (!earlier->doc.empty() && !doc.empty() && earlier->doc != doc)
    co_return Out::page_text(snapshot_label(c.tab()), std::move(tree),
                             tools::snapshot_meta(*answer, compact, interactive) +
                                 "\nThe tab shows a new document since your last snapshot (it navigated or "
                                 "reloaded): this is a full snapshot and earlier refs are stale.");
  std::string footer = bool_is(*answer, "truncated", true)
                           ? "The snapshot behind this diff was truncated: changes past the cut are not seen."
                           : "";
  co_return Out::page_text(fmt::format("the changes in tab {} since your last snapshot of it", c.tab()),
                           snapdiff::diff(earlier->tree, tree).render(kDiffLines), std::move(footer));
}

}  // namespace devtools::dispatch
