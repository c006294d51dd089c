// Pointer actions: click, scroll and find.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "devtools/server/args.h"
#include "devtools/tools/args.h"
#include "devtools/tools/results.h"
#include "dispatch/arms.h"
#include "dispatch/common.h"

namespace devtools::dispatch {
namespace {

constexpr std::string_view kCovered =
    "another element covers the target at every point tried: dismiss or act on obscuredBy (it has a ref), scroll, or "
    "pass force=true to click the target anyway";
constexpr std::string_view kForceNote =
    "force=true: a synthetic click goes to the target even though something covers it";
constexpr std::string_view kNoMousedown = "the native click was sent but the page saw no trusted mousedown";
constexpr std::string_view kMousedownNote =
    "the page saw no native mousedown (a listener may have swallowed it); sent a synthetic click";

// Missing, non-numeric and non-finite values all become 0, so the native click is built from
// ordinary numbers whatever the page answered.
double coordinate(const SortedJson& v, const char* key) {
  SortedJson n = member_or_null(v, key);
  if (!n.is_number()) return 0;
  double d = n.get<double>();
  return std::isfinite(d) ? d : 0;
}

// Unlike coordinate, this gives null for an unusable value, so that the page can tell "no amount
// given" from a real 0. Finite values are limited to 100000 either way: 250000 becomes 100000.
SortedJson finite_or_null(const SortedJson& args, const char* key) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end() || !it->is_number()) return nullptr;
  double d = it->get<double>();
  if (!std::isfinite(d)) return nullptr;
  return std::clamp(d, -100000.0, 100000.0);
}

}  // namespace

// The page first resolves the target to a point, a ref and anything covering it. A covered target
// is refused unless forced. Then comes a native click where allowed, a synthetic one if there is
// no confirmed native report, and finally settle to see whether the click moved the tab.
asio::awaitable<base::Result<Out>> click(Call& c) {
  auto target = tools::target(c.json(), true);
  if (!target) co_return base::fail(target.error());
  const uint8_t count = server::arg_bool(c.args, "doubleClick") ? 2 : 1;
  auto mode = tools::input_mode(c.json());
  if (!mode) co_return base::fail(mode.error());
  auto awaited46 = c.page("point", *target, 10s);
  auto point = co_await std::move(awaited46);
  if (!point) co_return base::fail(point.error());
  // The synthetic click below uses this ref, so it goes to the very element the point was computed
  // for instead of resolving the locator again on a page that may have changed.
  const std::string ref = tools::str_of(*point, "ref");
  SortedJson result{{"clicked", true}, {"ref", ref}, {"target", member_or_null(*point, "fingerprint")}};
  SortedJson obscured = member_or_null(*point, "obscuredBy");
  const bool covered = !obscured.is_null();
  // The refusal is sent as a result, not through fail, because the caller needs obscuredBy to know
  // what to dismiss.
  if (covered && !server::arg_bool(c.args, "force")) {
    SortedJson refusal{
        {"ok", false},      {"clicked", false}, {"ref", ref}, {"target", result["target"]}, {"obscuredBy", obscured},
        {"error", kCovered}};
    Out out = Out::page_json(fmt::format("the result of click in tab {}", c.tab()), std::move(refusal));
    // The result counts as a success to the caller's code, so the audit is told separately that
    // the click was refused.
    out.audit_error = std::string(kCovered);
    co_return out;
  }
  if (covered) result["obscuredBy"] = obscured;
  // The "point" answer also describes the page before the click, which saves an extra "info" call.
  // It has to be taken before any input is sent, since both confirm and settle compare against it.
  nav::Before before = tools::before_of(*point);
  c.dispatcher.remember(c.tab(), before);

  std::optional<input::NativeReport> native;
  std::optional<std::string> note;
  bool synthetic = true;
  // A native click lands on whatever is on top at the coordinates, here the covering element. A
  // forced click therefore skips the native attempt in every input mode.
  if (covered) {
    note = std::string(kForceNote);
  } else if (*mode != tools::InputMode::Synthetic) {
    input::NativeInput press = input::Click{coordinate(*point, "x"), coordinate(*point, "y"), count};
    Unseen unseen{kNoMousedown, kMousedownNote};
    // Only the Native mode passes true, which turns an unseen click into an error. In the
    // remaining mode the attempt may come back without a report, and the note then explains the
    // synthetic click that follows.
    auto awaited47 =
        try_native(c, std::move(press), before, "trustedMouseDown", *mode == tools::InputMode::Native, unseen);
    auto tried = co_await std::move(awaited47);
    if (!tried) co_return base::fail(tried.error());
    native = tried->report;
    note = tried->note;
    // A confirmed native click must not be followed by a synthetic one, or the page would act on
    // the click twice.
    synthetic = !native;
  }
  if (synthetic) {
    SortedJson op_args{{"ref", ref}, {"clickCount", count}};
    auto awaited48 = c.page("click", op_args, 10s);
    auto clicked = co_await std::move(awaited48);
    if (!clicked) co_return base::fail(clicked.error());
  }
  auto awaited49 = settle(c, before, nav::input_params());
  nav::Landing landing = co_await std::move(awaited49);
  tools::put_native(result, native, note);
  tools::put_landed(result, landing);
  co_return Out::page_json(fmt::format("the result of click in tab {}", c.tab()), std::move(result));
}

// The page always gets dx, dy and to, set to null when absent or unusable, so it can choose how to
// scroll without looking for missing keys.
asio::awaitable<base::Result<Out>> scroll(Call& c) {
  auto target = tools::target(c.json(), false);
  if (!target) co_return base::fail(target.error());
  SortedJson args = *target;
  args["dx"] = finite_or_null(c.json(), "dx");
  args["dy"] = finite_or_null(c.json(), "dy");
  auto to = server::arg_str(c.args, "to");
  args["to"] = to ? SortedJson(*to) : SortedJson(nullptr);
  auto awaited50 = c.page("scroll", args, 10s);
  auto answer = co_await std::move(awaited50);
  if (!answer) co_return base::fail(answer.error());
  // The document id is dropped as it is of no use to the agent, and the fingerprint is renamed to
  // "target" so that scroll describes its element under the same key as click. A null fingerprint
  // is left out altogether.
  if (answer->is_object()) {
    answer->erase("doc");
    SortedJson fingerprint = member_or_null(*answer, "fingerprint");
    answer->erase("fingerprint");
    if (!fingerprint.is_null()) (*answer)["target"] = std::move(fingerprint);
  }
  co_return Out::page_json(fmt::format("the result of scroll in tab {}", c.tab()), std::move(*answer));
}

asio::awaitable<base::Result<Out>> find(Call& c) {
  auto locator = tools::top_level_locator(c.json());
  if (!locator) co_return base::fail(locator.error());
  // Defaults to 20 and is held between 1 and 50, so 0 asks for one element and 500 for fifty.
  uint64_t limit = std::clamp<uint64_t>(server::arg_u64(c.args, "limit").value_or(20), 1, 50);
  SortedJson args = *locator;
  args["limit"] = limit;
  auto awaited51 = c.page("find", args, 10s);
  auto answer = co_await std::move(awaited51);
  if (!answer) co_return base::fail(answer.error());
  co_return Out::page_json(fmt::format("the elements of tab {} matching a locator", c.tab()), std::move(*answer));
}

}  // namespace devtools::dispatch
