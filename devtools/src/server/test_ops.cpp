/*
 * Carries out the test operations of a running script. test_op checks that tests are turned on and
 * sends each named operation to its coroutine; script_call_in_test wraps the script's ordinary
 * tool calls and records the actions made inside an open step. Both share one TestSession, whose
 * run member is filled by "begin", collects closed steps, and is moved out by finish_run or
 * finish_abandoned into finish_task, which writes the final report. A step must open after "begin"
 * and close before the next opens. The coroutines suspend often, so the run or step can be gone
 * after a co_await, and many steps look at s.run again before using it.
 */
#include "devtools/server/test_ops.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <limits>

#include "base/runtime.h"
#include "devtools/capture/refresh.h"
#include "devtools/capture/text.h"
#include "devtools/dispatch/errors_listing.h"
#include "devtools/errors/event.h"
#include "devtools/hub/hub.h"
#include "devtools/listing/listing.h"
#include "devtools/perf/record.h"
#include "devtools/policy/tools.h"
#include "devtools/savedexec/progress.h"
#include "devtools/server/args.h"
#include "devtools/server/resources.h"
#include "devtools/server/script_job.h"
#include "devtools/server/test_evidence.h"
#include "devtools/testrun/mask.h"
#include "devtools/tools/args.h"
#include "devtools/tools/results.h"

namespace devtools::server {

namespace {

using base::json::Json;
using testexec::ActiveRun;
using testexec::Cursors;
using testrun::Assertion;
using testrun::Status;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using capture::clean_text;

// The step ends now, with its own screenshots before the evidence's.
void close_step(testrun::Step& step, testrun::Evidence evidence) {
  // The earlier shots are moved out first because step.evidence is replaced as a whole below;
  // otherwise screenshots the script took during the step would be lost.
  std::vector<testrun::Shot> shots = std::move(step.evidence.screenshots);
  shots.insert(shots.end(), evidence.screenshots.begin(), evidence.screenshots.end());
  evidence.screenshots = std::move(shots);
  step.evidence = std::move(evidence);
  step.ended_at = now_ms();
  // The wall clock can be set back during a step, and the unsigned difference would then wrap to a
  // huge number. With a start of 1000 and an end of 990 the duration is 0.
  step.duration_ms = step.ended_at > step.started_at ? uint64_t(step.ended_at - step.started_at) : 0;
}

constexpr std::string_view kTurnedOff =
    "test runs are turned off by the user (Orvane → Settings → Developer: scripts and tests)";
constexpr std::string_view kNoTab = "no tab: pass tabId to run_script or to orvane.test";
constexpr std::string_view kNoTestRunning = "no test is running";
// Limits only how long finish_run waits for the answer. A spawned finish_task carries on after
// this time.
constexpr auto kFinishWait = 20s;

// Returns at once for zero or negative times. as_tuple hands the timer's error code back as a
// value, which is dropped here, instead of throwing it.
asio::awaitable<void> sleep_for(std::chrono::milliseconds ms) {
  if (ms.count() <= 0) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, ms);
  auto waited = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  co_await std::move(waited);
}

// One text covers both a missing tab and an unshared one, so the script cannot learn from it which
// of the two it was.
std::string not_shared(std::string_view tab) {
  return fmt::format("tab {} does not exist or is not shared with AI", clean_text(tab, 80, false));
}

// The error text of "end" and "stepEnd": wrappers removed, 2000 characters, lines kept.
std::optional<std::string> error_of(const Json& args) {
  auto e = testexec::s_of(args, "error");
  if (!e) return std::nullopt;
  return clean_text(testexec::plain(*e), 2000, true);
}

// Empty when there is no "assertion" member, and also when assertion_from can make nothing of it;
// callers treat both as no assertion given.
std::optional<Assertion> assertion_member(const Json& args) {
  if (!args.contains("assertion")) return std::nullopt;
  return testexec::assertion_from(args["assertion"]);
}

// The tab of "page", "expectRequest" and "expectNoErrors".
base::Result<std::string> op_tab(const TestSession& s, const std::optional<std::string>& call_tab) {
  // The run's own tab wins over the tab of the call, so checks inside a test stay on the tab it
  // began with. A run begun without a tab falls through to the call's.
  if (s.run && s.run->tab) return *s.run->tab;
  if (call_tab) return *call_tab;
  return base::fail(std::string(kNoTab));
}

// Picks where "since" starts for the expect checks: the open step's start, or between steps the
// run's cursors, which step_end moves forward. Without a run the default cursors are used.
Cursors chosen_cursors(const TestSession& s) {
  if (!s.run) return {};
  return s.run->open ? s.run->open->cursors : s.run->cursors;
}

// Sends a progress text of the run to the agent and to the run's subscribers.
void live(Handler& handler, const TestSession& s, const ActiveRun& run, std::string_view text) {
  // The text is scrubbed of the run's secrets before it leaves. Subscribers receive only the
  // resource's address, not the text.
  if (s.progress) s.progress->push(testrun::scrub(text, run.secrets));
  handler.shared().notify_subscribed(test_run_resource_uri(run.report.id));
}

// report.json of the open run now, masked; failures are ignored.
asio::awaitable<void> write_now(const ActiveRun& run) {
  // The blocking job gets its own copies of the report, folder and secrets, so it never reads the
  // run while other coroutines change it. The duration so far goes into the copy alone; the run's
  // own report is left as it was.
  testrun::Report copy = run.report;
  copy.duration_ms = testexec::ms_since(run.started);
  auto work = [folder = run.folder, copy = std::move(copy), secrets = run.secrets] {
    return testrun::write_report(folder, copy, secrets).has_value();
  };
  auto writing = base::blocking(std::move(work));
  co_await std::move(writing);
}

Assertion assertion(std::string kind, std::string description, bool pass, std::optional<std::string> actual,
                    std::optional<std::string> message = std::nullopt) {
  Assertion a;
  a.kind = std::move(kind);
  a.description = std::move(description);
  a.pass = pass;
  a.actual = std::move(actual);
  a.message = std::move(message);
  a.ts = now_ms();
  return a;
}

// The answer must be built before the assertion is moved into the run. Outside a run nothing is
// recorded, but the script still gets its answer, so the expect checks work without a test.
Json assert_result(TestSession& s, Assertion a) {
  Json value = testexec::assert_value(a);
  if (s.run) testexec::push_assertion(*s.run, std::move(a));
  return value;
}

asio::awaitable<base::Result<Json>> step_start(Handler& handler, TestSession& s, const Json& args) {
  if (!s.run)
    co_return base::fail(
        std::string("orvane.step runs inside orvane.test(name, async () => {...}) or a run_script call with test: "
                    "{name}"));
  ActiveRun& run = *s.run;
  // One slot holds the open step, so a second start is refused here rather than overwriting the
  // first step and its actions.
  if (run.open) co_return base::fail(std::string("orvane.step cannot be nested"));
  if (run.report.steps.size() >= testexec::kMaxSteps)
    co_return base::fail(fmt::format("a test run records at most {} steps", testexec::kMaxSteps));
  // Numbers count from 1 over the closed steps: with two recorded, this one is 3, and its default
  // name is "step 3".
  uint64_t n = run.report.steps.size() + 1;
  std::string name = fmt::format("step {}", n);
  if (auto given = testexec::s_of(args, "name")) {
    std::string cleaned = clean_text(*given, 120, false);
    // A name that is blank after cleaning keeps the numbered default, so a step always has
    // something to show.
    if (cleaned.find_first_not_of(" \t\r\n\f\v") != std::string::npos) name = std::move(cleaned);
  }
  auto gating = savedexec::before_step(handler, s, n, name);
  // The gate can hold the step or refuse it, and the run may end while it waits. That is why s.run
  // is tested again after this and after the cursors are taken, and why the run reference above is
  // not used past this point.
  if (auto held = co_await std::move(gating); !held) co_return base::fail(held.error());
  if (!s.run) co_return base::fail(std::string(kNoTestRunning));
  auto taking = cursors(handler, s.run->tab);
  // Cursors are taken before the step opens, so its checks and evidence start from what was
  // already captured then.
  Cursors c = co_await std::move(taking);
  if (!s.run) co_return base::fail(std::string(kNoTestRunning));
  testrun::Step step;
  step.index = n;
  step.name = name;
  // Both times start equal, so a report written while the step is open shows no end earlier than
  // its start; close_step sets the real end.
  step.started_at = step.ended_at = now_ms();
  s.run->open = testexec::OpenStep{std::move(step), c};
  live(handler, s, *s.run, fmt::format("step {} «{}» started", n, name));
  savedexec::tell(handler, s, n, name, "running");
  co_return Json{{"index", n}};
}

asio::awaitable<base::Result<Json>> step_end(Handler& handler, TestSession& s, const Json& args, std::string run_id) {
  if (!s.run) co_return base::fail(std::string(kNoTestRunning));
  ActiveRun& run = *s.run;
  if (!run.open) co_return base::fail(std::string("no step is running"));
  // The step leaves the run before the first suspension. A second "stepEnd" arriving during the
  // capture finds no open step and cannot record this one twice.
  testexec::OpenStep open = std::move(*run.open);
  run.open.reset();
  testrun::Step& step = open.step;
  step.error = error_of(args);
  auto given = assertion_member(args);
  // A failed assertion fails the step even when the script caught the exception and sent no error.
  bool any_failed =
      std::any_of(step.assertions.begin(), step.assertions.end(), [](const Assertion& a) { return !a.pass; });
  step.status = step.error || any_failed ? Status::failed : Status::passed;
  // The assertion sent with the call is preferred if it failed. Otherwise the latest failure is
  // taken: with A failed, B passed and C failed, C is shown.
  if (given && !given->pass) {
    step.failed_assertion = given;
  } else {
    auto it =
        std::find_if(step.assertions.rbegin(), step.assertions.rend(), [](const Assertion& a) { return !a.pass; });
    if (it != step.assertions.rend()) step.failed_assertion = *it;
  }
  bool failed = step.status == Status::failed;
  // A failed step passes true here even when recording is off; a passed one does so only when some
  // recording was asked for. The step's own cursors limit the evidence to its time.
  auto capturing = capture(handler, run, failed ? "failure" : "final",
                           failed || run.report.record != testrun::RecordMode::off, open.cursors, step.index, run_id);
  testrun::Evidence evidence = co_await std::move(capturing);
  close_step(step, std::move(evidence));
  // These values are copied out because the step is moved into the report below, while the
  // messages after it still need them.
  uint64_t n = step.index;
  std::string name = step.name;
  uint64_t duration = step.duration_ms;
  std::optional<Assertion> failed_assertion = step.failed_assertion;
  bool has_error = step.error.has_value();
  run.report.steps.push_back(std::move(step));
  run.report.recount();
  auto taking = cursors(handler, run.tab);
  // Taken after the capture, so checks made between this step and the next do not see this step's
  // requests and errors again.
  run.cursors = co_await std::move(taking);
  auto writing = write_now(run);
  co_await std::move(writing);
  // Only answered to the script, which has to act on it; the run itself stays open until "end".
  bool stop = failed && !run.report.continue_on_failure;
  savedexec::tell(handler, s, n, name, failed ? "failed" : "passed", std::nullopt, run.report.steps.back().error);
  if (failed) {
    std::string what;
    // A failed assertion is named in full. For a thrown error the live text only says where to
    // read it and does not carry the error itself.
    if (failed_assertion)
      what = fmt::format("expect.{} {}", failed_assertion->kind, failed_assertion->description);
    else if (has_error)
      what = fmt::format("it threw (test_run_get {} for the error and evidence)", run.report.id);
    live(handler, s, run,
         fmt::format("step {} «{}» failed after {} ms: {}{}", n, name, duration, what, stop ? " — stopping" : ""));
  } else {
    live(handler, s, run, fmt::format("step {} «{}» passed in {} ms", n, name, duration));
  }
  co_return Json{{"index", n}, {"status", failed ? "failed" : "passed"}, {"stop", stop}};
}

// The address comes from the live page state when there is one, otherwise from the tab entry
// returned by the permission check. The title comes from that entry in both cases.
asio::awaitable<base::Result<Json>> page_op(Handler& handler, TestSession& s, std::optional<std::string> call_tab) {
  auto tab = op_tab(s, call_tab);
  if (!tab) co_return base::fail(tab.error());
  auto asking = allowed(handler, *tab, "verify_url");
  auto ok = co_await std::move(asking);
  if (!ok) co_return base::fail(ok.error());
  auto state_asked = handler.shared().host().page_state(*tab);
  auto state = co_await std::move(state_asked);
  co_return Json{{"url", state ? state->url : ok->tab.url}, {"title", ok->tab.title}};
}

// Polls the captured network entries until one matches or the time is up. A request that never
// came is a normal answer with a failed assertion; only a missing tab, a refused permission or a
// bad filter is returned as an error.
asio::awaitable<base::Result<Json>> expect_request(Handler& handler, TestSession& s, Json args,
                                                   std::optional<std::string> call_tab) {
  auto tab = op_tab(s, call_tab);
  if (!tab) co_return base::fail(tab.error());
  auto asking = allowed(handler, *tab, "network_requests");
  auto ok = co_await std::move(asking);
  if (!ok) co_return base::fail(ok.error());
  // Fixed once before the polling, so a request made at any moment since the step or run cursor
  // counts, even if it finished before this call.
  uint64_t since = chosen_cursors(s).network;
  Json query = Json::object();
  // Members set to null are left out, so they mean the same as members not given.
  for (const char* key : {"urlContains", "method", "status"})
    if (args.contains(key) && !args[key].is_null()) query[key] = args[key];
  query["since"] = since;
  query["limit"] = 500;
  auto method = testexec::s_of(args, "method");
  auto url = testexec::s_of(args, "urlContains");
  std::string status = "any status";
  // A string is used as it is, while other values are dumped as JSON, so both 404 and "404" read
  // "status 404" without quotes.
  if (args.contains("status") && !args["status"].is_null())
    status = "status " + (args["status"].is_string() ? args["status"].get<std::string>() : args["status"].dump());
  std::string description = fmt::format("request {} {} {}", method && !method->empty() ? *method : "*",
                                        url ? "«" + clean_text(*url, 100, false) + "»" : "*", status);
  // The filter is parsed before the wait, so a bad one fails at once instead of after the whole
  // timeout.
  auto parsed = listing::network_query(query);
  if (!parsed) co_return base::fail(parsed.error());
  uint64_t timeout = 5000;
  // Longer waits are cut to 30 seconds: 60000 becomes 30000, and the failure message then names
  // 30000 as well.
  if (auto t = arg_u64(args, "timeoutMs")) timeout = std::min<uint64_t>(*t, 30000);
  // The steady clock keeps changes of the system time from stretching or cutting the wait. Listing
  // the tabs below already counts towards it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  Host& host = handler.shared().host();
  auto listed = host.list_tabs();
  auto tabs = co_await std::move(listed);
  std::optional<std::string> origin;
  if (const TabInfo* t = find_tab(tabs, *tab)) origin = listing::origin_of(t->url);
  auto hub = host.hub();
  if (!hub) hub = std::make_shared<capture::DevHub>();  // nothing captured
  // The look comes before the deadline test, so even a timeout of 0 checks once. Each pass
  // refreshes the capture first, since the hub holds only what has been captured so far.
  for (;;) {
    auto refreshing = refresh_capture(host, *tab);
    co_await std::move(refreshing);
    auto [entries, seq] = hub->network(*tab, parsed->query);
    if (!entries.empty())
      co_return assert_result(s, assertion("request", description, true, listing::net_line(entries.back(), origin)));
    if (std::chrono::steady_clock::now() >= deadline) break;
    auto waiting = sleep_for(200ms);
    co_await std::move(waiting);
  }
  // For the failure text the search is repeated without method and status. If a POST with status
  // 201 was expected but the same address answered 500, that request is listed here, with up to
  // five such lines.
  Json near = Json::object();
  if (args.contains("urlContains") && !args["urlContains"].is_null()) near["urlContains"] = args["urlContains"];
  near["since"] = since;
  near["limit"] = 5;
  std::string actual = "no matching request was made";
  if (auto q = listing::network_query(near)) {
    auto [misses, seq] = hub->network(*tab, q->query);
    if (!misses.empty()) {
      actual.clear();
      for (const auto& e : misses) actual += (actual.empty() ? "" : "; ") + listing::net_line(e, origin);
    }
  }
  co_return assert_result(
      s, assertion("request", description, false, std::move(actual), fmt::format("waited {} ms", timeout)));
}

asio::awaitable<base::Result<Json>> expect_no_errors(Handler& handler, TestSession& s, Json args,
                                                     std::optional<std::string> call_tab) {
  auto tab = op_tab(s, call_tab);
  if (!tab) co_return base::fail(tab.error());
  auto asking = allowed(handler, *tab, "errors");
  auto ok = co_await std::move(asking);
  if (!ok) co_return base::fail(ok.error());
  // Errors can arrive shortly after the action that caused them, so the check waits 300 ms by
  // default and at most 5000 ms, then refreshes the capture before reading.
  uint64_t wait = 300;
  if (auto w = arg_u64(args, "waitMs")) wait = std::min<uint64_t>(*w, 5000);
  auto waiting = sleep_for(std::chrono::milliseconds(wait));
  co_await std::move(waiting);
  Host& host = handler.shared().host();
  auto refreshing = refresh_capture(host, *tab);
  co_await std::move(refreshing);
  dispatch::ErrorsQuery query;
  // Errors from before the open step, or between steps from before the run's cursors, do not count
  // as new.
  query.since = chosen_cursors(s).errors;
  // An unknown kind is refused rather than skipped: a misspelt name would otherwise narrow the
  // check without notice and let the test pass.
  if (args.contains("kinds") && !args["kinds"].is_null()) {
    if (!args["kinds"].is_array()) co_return base::fail(std::string("kinds must be an array of kind names"));
    std::vector<errors::ErrorKind> kinds;
    for (const auto& k : args["kinds"]) {
      auto kind = k.is_string() ? errors::parse_kind(k.get<std::string>()) : std::nullopt;
      if (!kind)
        co_return base::fail(
            std::string("unknown kind: use console, exception, rejection, http, network, slow, resource"));
      kinds.push_back(*kind);
    }
    query.kinds = std::move(kinds);
  }
  std::vector<uint16_t> statuses;
  // The range test comes before the cast to 16 bits; without it 65940 would wrap to 404 and hide
  // real 404 errors. Entries that do not fit are skipped without an error.
  if (args.contains("ignoreStatus") && args["ignoreStatus"].is_array())
    for (const auto& v : args["ignoreStatus"])
      if (v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= 65535)
        statuses.push_back(uint16_t(v.get<int64_t>()));
  std::vector<std::string> substrings;
  // Only the first 20 strings are used; later ones and non-strings are dropped silently.
  if (args.contains("ignore") && args["ignore"].is_array())
    for (const auto& v : args["ignore"])
      if (v.is_string() && substrings.size() < 20) substrings.push_back(v.get<std::string>());
  auto hub = host.hub();
  if (!hub) hub = std::make_shared<capture::DevHub>();
  Json data = dispatch::errors_data(hub->errors(), *tab, ok->settings, query);
  std::vector<Json> left;
  // Each group that neither ignore list covers is kept, and a single one is enough to fail the
  // assertion.
  if (data.contains("groups") && data["groups"].is_array())
    for (const auto& g : data["groups"])
      if (!testexec::ignored(g, statuses, substrings)) left.push_back(g);
  std::string description = "no new errors";
  if (!statuses.empty()) {
    std::string list;
    for (uint16_t st : statuses) list += (list.empty() ? "" : ", ") + std::to_string(st);
    description += fmt::format(" (ignoring status {})", list);
  }
  std::optional<std::string> actual;
  // Only the first five groups are written out, but pass is decided by the whole list.
  for (size_t i = 0; i < left.size() && i < 5; ++i) {
    const Json& g = left[i];
    std::string line =
        fmt::format("{} ×{} {}", testexec::s_of(g, "kind").value_or(""),
                    g.contains("count") ? g["count"].dump() : "null", testexec::s_of(g, "message").value_or(""));
    actual = actual ? *actual + "; " + line : line;
  }
  std::optional<std::string> message;
  // Groups hidden by the user's settings do not fail the check. They are mentioned in the message,
  // so a passed assertion can carry one too.
  uint64_t hidden = data.contains("hidden") && data["hidden"].is_number_unsigned() ? data["hidden"].get<uint64_t>() : 0;
  if (hidden > 0)
    message = fmt::format(
        "{} group(s) not checked: their kind needs a tool group (console or network) the user turned off", hidden);
  co_return assert_result(s, assertion("noErrors", description, left.empty(), std::move(actual), std::move(message)));
}

asio::awaitable<base::Result<Json>> screenshot_op(Handler& handler, TestSession& s, const Json& args,
                                                  std::string run_id) {
  if (!s.run)
    co_return base::fail(std::string("orvane.screenshot({name}) saves to a test run: call it inside orvane.test"));
  std::string name = "screenshot";
  if (auto n = testexec::s_of(args, "name")) name = clean_text(*n, 80, false);
  ActiveRun& run = *s.run;
  // Step 0 stands for the run itself, outside any step; real steps count from 1.
  uint64_t step = run.open ? run.open->step.index : 0;
  bool full = args.contains("fullPage") && args["fullPage"].is_boolean() && args["fullPage"].get<bool>();
  auto saving = save_shot(handler, run, name, step, full, run_id);
  auto shot = co_await std::move(saving);
  if (!shot) co_return base::fail(shot.error());
  if (!s.run) co_return base::fail(std::string(kNoTestRunning));
  // The run is looked up again because the step may have closed while the shot was saved. The shot
  // then goes to the run's evidence, which is created on first use.
  ActiveRun& still = *s.run;
  if (still.open) {
    still.open->step.evidence.screenshots.push_back(*shot);
  } else {
    if (!still.report.evidence) still.report.evidence = testrun::Evidence{};
    still.report.evidence->screenshots.push_back(*shot);
  }
  co_return Json{{"taken", true}, {"file", shot->file}, {"bytes", shot->bytes}};
}

// A null tab, as for an unknown id, gives false, so callers can pass the result of find_tab
// straight in.
bool tab_listed_for(const policy::Settings& settings, const TabInfo* tab) {
  return settings.enabled && tab && policy::tab_visible(settings.scope, tab->facts());
}

// Builds the run in a local variable and puts it into the session last. Each refusal comes before
// that, so a failed "begin" leaves s.run empty and the script can try again.
asio::awaitable<base::Result<Json>> test_begin(Handler& handler, TestSession& s, Json args, policy::Settings settings,
                                               std::optional<std::string> call_tab) {
  if (s.run) co_return base::fail(std::string("a test is already running: orvane.test cannot be nested"));
  if (s.runs.size() >= testexec::kMaxRuns)
    co_return base::fail(fmt::format("at most {} test runs per run_script call", testexec::kMaxRuns));
  Host& host = handler.shared().host();
  auto root = host.test_runs_dir();
  if (!root) co_return base::fail(std::string("this Orvane has no folder to save test runs in"));
  std::string name = "test";
  if (auto n = testexec::s_of(args, "name")) {
    std::string cleaned = clean_text(*n, 120, false);
    if (cleaned.find_first_not_of(" \t\r\n\f\v") != std::string::npos) name = std::move(cleaned);
  }
  testrun::RecordMode record = testrun::RecordMode::steps;
  if (auto r = testexec::s_of(args, "record")) {
    // A wrong mode is an error instead of falling back to "steps", and it is refused even when the
    // override below would replace it.
    auto parsed = testrun::RecordMode::parse(*r);
    if (!parsed) co_return base::fail(std::string("record must be 'off', 'steps', 'actions' or 'video'"));
    record = *parsed;
  }
  // A mode from record_override wins over the one the script asked for.
  if (auto replayed = savedexec::record_override(s)) record = *replayed;
  std::optional<std::string> tab = testexec::s_of(args, "tabId");
  if (!tab) tab = call_tab;
  // A run may begin without a tab. If one is named, by the arguments or by the call, it must exist
  // and be visible to the AI under the user's settings.
  if (tab) {
    auto listed = host.list_tabs();
    auto tabs = co_await std::move(listed);
    if (!tab_listed_for(settings, find_tab(tabs, *tab))) co_return base::fail(not_shared(*tab));
  }
  int64_t started_at = now_ms();
  // Making the folder touches the disk, so it runs as blocking work with its own copies. The same
  // started_at goes into the report.
  auto work = [root = *root, started_at, name] { return testrun::create_run_dir(root, started_at, name); };
  auto creating = base::blocking(std::move(work));
  auto made = co_await std::move(creating);
  if (!made) co_return base::fail("could not create the test run folder: " + made.error().message);
  auto [id, folder] = std::move(*made);

  ActiveRun run;
  // Shared ownership lets the guard travel with the run into finish_task, so it is not released
  // before the last report has been handled.
  run.guard = std::make_shared<testrun::OpenRun>(id);
  testrun::Report& r = run.report;
  r.id = id;
  r.name = name;
  r.started_at = started_at;
  r.tab_id = tab;
  r.continue_on_failure = args.contains("continueOnFailure") && args["continueOnFailure"].is_boolean() &&
                          args["continueOnFailure"].get<bool>();
  r.record = record;
  r.script_run_id = s.script_run_id;
  r.client = s.client;
  savedexec::run_opened(handler, s, r);
  // Video without a tab does not stop the test; the report carries a note with the reason instead.
  if (record == testrun::RecordMode::video && !tab) {
    testrun::Video video;
    video.notes.push_back(std::string("no video: ") + std::string(kNoTab));
    r.video = std::move(video);
  }
  run.folder = folder;
  run.runs_root = *root;
  run.tab = tab;
  // The steady clock measures durations, while started_at above is wall time for display and for
  // comparing with performance records.
  run.started = std::chrono::steady_clock::now();
  auto taking = cursors(handler, tab);
  run.cursors = co_await std::move(taking);
  if (record == testrun::RecordMode::video && tab) {
    auto recording = start_recorder(handler, run, s.script_run_id);
    co_await std::move(recording);
  }
  // The first report is written before the message below names the run's resource to the agent.
  auto writing = write_now(run);
  co_await std::move(writing);
  live(handler, s, run, fmt::format("test «{}» started: run {} (resource {})", name, id, test_run_resource_uri(id)));
  auto audited = handler.record_via("run_script:test", tab, std::nullopt, "run_script:" + s.script_run_id);
  co_await std::move(audited);
  // From here on other operations see the run. Up to this line they answered as if no test were
  // running, although the coroutine had suspended several times.
  s.run = std::move(run);
  s.opened = true;
  co_return Json{{"dir", folder.string()}, {"id", id}};
}

// The performance records of the run's tab: the newest one from before the
// run, then every one from its start on, by ts.
asio::awaitable<std::vector<Json>> run_performance(Handler& handler, const ActiveRun& run) {
  std::vector<Json> out;
  if (!run.tab) co_return out;
  auto asking = allowed(handler, *run.tab, "page_performance");
  auto ok = co_await std::move(asking);
  // Performance data is an extra: without permission, a tab or a hub the list stays empty and the
  // run still finishes.
  if (!ok) co_return out;
  Host& host = handler.shared().host();
  auto refreshing = refresh_capture(host, *run.tab);
  co_await std::move(refreshing);
  auto hub = host.hub();
  if (!hub) co_return out;
  auto records = hub->perf(*run.tab);
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.ts < b.ts; });
  // After the sort this ends at the last record older than the run. With records at 100, 200 and
  // 300 and a start at 250, the record at 200 is kept as the earlier one, followed by 300.
  std::optional<size_t> before;
  for (size_t i = 0; i < records.size(); ++i)
    if (records[i].ts < run.report.started_at) before = i;
  if (before) out.push_back(perf::to_json(records[*before]));
  for (const auto& rec : records)
    if (rec.ts >= run.report.started_at) out.push_back(perf::to_json(rec));
  co_return out;
}

using Done = asio::experimental::concurrent_channel<void(asio::error_code, Json)>;

// Closes the run; owns everything it needs, so it outlives its caller.
asio::awaitable<void> finish_task(std::shared_ptr<Handler> owner, std::shared_ptr<TestSession> session,
                                  std::shared_ptr<ActiveRun> held, std::optional<std::string> error,
                                  std::optional<Assertion> assertion, std::shared_ptr<Done> done) {
  Handler& handler = *owner;
  ActiveRun& run = *held;
  // An assertion that passed is ignored here; only a failed one leads to evidence or is stored in
  // the report.
  bool assertion_failed = assertion && !assertion->pass;
  // A step still open at the end is closed as failed even when no error came with the end, because
  // its own "stepEnd" never arrived.
  if (run.open) {
    testexec::OpenStep open = std::move(*run.open);
    run.open.reset();
    testrun::Step& step = open.step;
    step.error = error.value_or("the test ended while this step was running");
    step.status = Status::failed;
    auto capturing = capture(handler, run, "failure", true, open.cursors, step.index, session->script_run_id);
    testrun::Evidence evidence = co_await std::move(capturing);
    close_step(step, std::move(evidence));
    run.report.steps.push_back(std::move(step));
  } else if (error || assertion_failed) {
    // The failure happened outside any step, so the evidence belongs to the run: step 0, counted
    // from the run's cursors. Shots already saved for the run are moved out first and kept in
    // front, as close_step does for a step.
    auto capturing = capture(handler, run, "failure", true, run.cursors, 0, session->script_run_id);
    testrun::Evidence evidence = co_await std::move(capturing);
    std::vector<testrun::Shot> shots;
    if (run.report.evidence) shots = std::move(run.report.evidence->screenshots);
    shots.insert(shots.end(), evidence.screenshots.begin(), evidence.screenshots.end());
    evidence.screenshots = std::move(shots);
    run.report.evidence = std::move(evidence);
  }
  run.report.error = error;
  run.report.stopped = savedexec::stopped_by_user(*session);
  run.report.failed_assertion = assertion_failed ? assertion : std::nullopt;
  // Stopped only after the failure capture, so the recording still runs while the evidence is
  // taken.
  if (run.recorder) {
    auto stopping = stop_recorder(std::move(run.recorder), run.folder);
    run.report.video = co_await std::move(stopping);
  }
  // Removes what "markAction" left on the page. With recording off no marks were made, so the page
  // is not asked. The answer is ignored and the call is limited to 2 seconds.
  if (run.tab && run.report.record != testrun::RecordMode::off) {
    auto clearing = handler.page(*run.tab, "clearMarks", base::json::SortedJson::object(), 2s);
    co_await std::move(clearing);
  }
  auto reading = run_performance(handler, run);
  run.report.performance = co_await std::move(reading);
  // Must come after the steps, errors, video and performance are in place, since the job below
  // copies the report as it stands then.
  run.report.finish(now_ms());
  // Read before the blocking job starts, so the job needs nothing from the host.
  size_t keep = handler.shared().host().settings().test_runs_keep();
  auto work = [folder = run.folder, root = run.runs_root, copy = run.report, secrets = run.secrets, keep,
               id = run.report.id]() -> base::Result<testrun::Report> {
    auto written = testrun::write_report(folder, copy, secrets, /*html=*/true);
    testrun::prune(root, keep, id);
    return written;
  };
  auto writing = base::blocking(std::move(work));
  auto written = co_await std::move(writing);
  testrun::Report report;
  // A failed write is logged but does not stop the ending: the script still gets an answer, made
  // from a report sealed with the same secrets.
  if (written) {
    report = std::move(*written);
  } else {
    spdlog::warn("devmcp: could not write a test report (error: {})", written.error());
    report = run.report.sealed(run.secrets);
  }
  // The run and its list are about to go away, so secrets typed in it move to the session, each
  // one once.
  for (const auto& secret : run.secrets)
    if (std::find(session->secrets.begin(), session->secrets.end(), secret) == session->secrets.end())
      session->secrets.push_back(secret);
  Json answer = testexec::end_answer(report, run.folder);
  if (session->progress)
    session->progress->push(fmt::format("test «{}» {}: {}/{} steps passed · {}", report.name,
                                        testrun::status_text(report.status), report.totals.passed, report.totals.steps,
                                        (run.folder / "report.html").string()));
  handler.shared().notify_subscribed(test_run_resource_uri(report.id));
  // Added before the answer is sent, so the session has this result even if finish_run has stopped
  // waiting. test_begin also counts this list against its limit.
  session->runs.push_back(answer);
  auto telling = savedexec::run_finished(handler, *session, report, run.folder);
  co_await std::move(telling);
  // finish_abandoned passes no channel. With room for one message, try_send does not wait for a
  // receiver, so the task ends even when finish_run has already timed out.
  if (done) done->try_send(asio::error_code{}, answer);
}

}  // namespace

// Runs one tool call of the script. During a run an action is marked on the page, performed, and
// stored in the open step with its caption, target and time. Whatever goes wrong with the
// recording, the script gets the tool's own result.
asio::awaitable<base::Result<Json>> script_call_in_test(Handler& handler, TestSession& s, std::string tool, Json args,
                                                        std::string run_id, std::optional<std::string> default_tab) {
  std::string effective = testexec::effective_tool(tool);
  if (s.run) {
    // The gate comes before the tool, so a refusal means that nothing was done on the page. It can
    // suspend, hence the new test of s.run below.
    auto gating = savedexec::before_action(handler, s);
    if (auto held = co_await std::move(gating); !held) co_return base::fail(held.error());
  }
  // Calls outside a run, and tools that only read, go straight through unrecorded. The run's tab
  // still serves as their default.
  if (!s.run || !testexec::is_action_tool(effective)) {
    std::optional<std::string> tab = s.run && s.run->tab ? s.run->tab : default_tab;
    auto calling = script_call(handler, std::move(tool), std::move(args), std::move(run_id), std::move(tab));
    co_return co_await std::move(calling);
  }
  std::optional<std::string> run_tab = s.run->tab ? s.run->tab : default_tab;
  std::optional<std::string> call_tab = testexec::s_of(args, "tabId");
  if (!call_tab) call_tab = run_tab;
  bool marked = testexec::is_marked_tool(effective) && s.run->report.record != testrun::RecordMode::off;
  std::string caption = testexec::caption_for(effective, args);
  bool sensitive = false;
  std::optional<testrun::Point> point;
  if (marked && call_tab) {
    auto asking = allowed(handler, *call_tab, effective);
    auto ok = co_await std::move(asking);
    // Without permission only the mark is skipped; the real call below goes ahead and gives its
    // own answer.
    if (ok) {
      base::json::SortedJson request = base::json::SortedJson::object();
      if (auto t = tools::target(args, false)) request = base::json::SortedJson(*t);
      request["caption"] = caption;
      // Text that may be secret is replaced by the mask before it is sent to the page for display.
      if (effective == "type")
        request["typed"] = testexec::may_type_secret(args) ? Json(std::string(testrun::kMask))
                           : args.contains("text")         ? args["text"]
                                                           : Json(nullptr);
      auto marking = handler.page(*call_tab, "markAction", std::move(request), 3s);
      auto mark = co_await std::move(marking);
      if (mark) {
        const auto& m = *mark;
        // The page can report the target as sensitive even if the arguments gave no sign of it.
        // typed_secret takes this into account after the call.
        sensitive = m.contains("sensitive") && m["sensitive"] == true;
        auto num = [&](const base::json::SortedJson& o, const char* k) -> std::optional<double> {
          if (o.is_object() && o.contains(k) && o[k].is_number()) return o[k].get<double>();
          return std::nullopt;
        };
        // A point is stored only when position and viewport size are all numbers; a partial answer
        // leaves it empty. The box values are optional one by one.
        if (m.contains("found") && m["found"] == true && num(m, "x") && num(m, "y") && num(m, "vw") && num(m, "vh")) {
          testrun::Point p{*num(m, "x"), *num(m, "y"), *num(m, "vw"), *num(m, "vh")};
          if (m.contains("box") && m["box"].is_object()) {
            const auto& box = m["box"];
            p.bw = num(box, "w");
            p.bh = num(box, "h");
            p.bx = num(box, "x");
            p.by = num(box, "y");
          }
          point = p;
        }
        // Leaves the mark on the page for a moment before the action, which may change the page or
        // leave it.
        auto pausing = sleep_for(150ms);
        co_await std::move(pausing);
      }
    }
  }
  // Started after marking and pausing, so the recorded time covers only the tool call.
  auto started = std::chrono::steady_clock::now();
  int64_t ts = now_ms();
  auto calling = script_call(handler, tool, args, run_id, run_tab);
  base::Result<Json> result = co_await std::move(calling);
  // The tool may have taken long enough for the run to end. Its result is still returned, but
  // there is nothing left to record it in.
  if (!s.run) co_return result;
  ActiveRun& run = *s.run;
  bool masked = false;
  std::optional<std::string> detail;
  // Done before the test for an open step, so a secret typed between steps is also remembered and
  // masked in later reports.
  if (effective == "type") {
    std::string text = testexec::s_of(args, "text").value_or("");
    if (testexec::typed_secret(args, result, sensitive)) {
      masked = true;
      detail = std::string(testrun::kMask);
      // Empty text is not a usable secret, and repeats are not stored twice. A failed call adds
      // nothing to the list, though its recorded detail is still masked.
      if (result && !text.empty() && std::find(run.secrets.begin(), run.secrets.end(), text) == run.secrets.end())
        run.secrets.push_back(text);
    } else {
      detail = clean_text(text, 200, false);
    }
  }
  if (!run.open) co_return result;
  std::optional<std::string> shot;
  // Only "actions" and "video" save a shot for each action, and only for marked tools that
  // returned a result.
  if (marked && result &&
      (run.report.record == testrun::RecordMode::actions || run.report.record == testrun::RecordMode::video)) {
    auto saving = save_shot(handler, run, effective, run.open->step.index, false, run_id, true);
    auto saved = co_await std::move(saving);
    if (saved && s.run && s.run->open) shot = saved->file;
  }
  // Saving the shot suspends, so the step may have closed meanwhile; the action is then left out
  // rather than added to a later step.
  if (!s.run || !s.run->open) co_return result;
  testrun::Action action;
  action.tool = effective;
  action.target = testexec::target_desc(args);
  // Tools without an element target get a readable one: pressing Enter gives "key Enter", and
  // opening a page gives its address, redacted before it is shortened.
  if (!action.target) {
    if (effective == "press_key") {
      action.target = "key " + clean_text(testexec::s_of(args, "key").value_or(""), 30, false);
    } else if (effective == "navigate" || effective == "open_tab") {
      if (auto url = testexec::s_of(args, "url")) action.target = clean_text(capture::redact_url(*url), 200, false);
    }
  }
  action.detail = detail;
  // A call can return normally and still report a failed step, so both are checked. The error text
  // exists only when the call itself failed.
  action.ok = result && !tools::step_failed(*result);
  if (!result) action.error = clean_text(testexec::plain(result.error()), 500, true);
  std::string filled = masked ? std::string(testrun::kMask) : detail.value_or("");
  // The caption for typing is built after the call because it uses the tool's result and the final
  // decision on masking.
  if (effective == "type") {
    action.caption =
        fmt::format("type «{}» into «{}»", filled, testexec::caption_name(args, result ? &*result : nullptr));
  } else if (marked) {
    action.caption = caption;
  }
  action.point = point;
  action.shot = shot;
  action.navigated = result && result->is_object() && result->contains("navigated") && (*result)["navigated"] == true;
  action.ts = ts;
  action.ms = testexec::ms_since(started);
  bool ok = action.ok;
  auto& actions = s.run->open->step.actions;
  // Past the limit the action is not stored, but progress messages and report writes go on as
  // before.
  if (actions.size() < testexec::kMaxActions) actions.push_back(std::move(action));
  ActiveRun& live_run = *s.run;
  // The open step is added only to this copy, so the file shows its actions so far. The run's own
  // report receives the step once, in step_end or finish_task.
  testrun::Report copy = live_run.report;
  copy.steps.push_back(live_run.open->step);
  auto work = [folder = live_run.folder, copy = std::move(copy), secrets = live_run.secrets] {
    return testrun::write_report(folder, copy, secrets).has_value();
  };
  auto writing = base::blocking(std::move(work));
  co_await std::move(writing);
  // The write suspended again, so the run may have ended before the progress is sent.
  if (s.run) {
    std::string line = caption;
    // The placeholder is six characters long and gets the masked or shortened text, so the
    // progress line does not reveal a secret.
    if (size_t at = line.find("{text}"); at != std::string::npos) line.replace(at, 6, filled);
    live(handler, s, *s.run, "  " + line + (ok ? " ok" : " FAILED"));
    if (s.run->open)
      savedexec::tell(handler, s, s.run->open->step.index, s.run->open->step.name, "running",
                      savedexec::ProgressAction{effective, line, ok});
  }
  co_return result;
}

asio::awaitable<base::Result<Json>> test_op(Handler& handler, std::shared_ptr<TestSession> session, std::string op,
                                            Json args, std::optional<std::string> call_tab) {
  // Read on each operation, so turning tests off during a run takes effect at the next one.
  policy::Settings settings = handler.shared().host().settings();
  if (!settings.enabled || !settings.groups.script || !settings.groups.tests)
    co_return base::fail(std::string(kTurnedOff));
  if (!args.is_object()) args = Json::object();
  TestSession& s = *session;
  if (op == "begin") {
    auto beginning = test_begin(handler, s, std::move(args), settings, std::move(call_tab));
    co_return co_await std::move(beginning);
  }
  if (op == "end") {
    std::optional<std::string> error;
    // With stepFailed set the error is left out of the run's own record; a failed assertion sent
    // along is still passed on.
    if (!(args.contains("stepFailed") && args["stepFailed"] == true)) error = error_of(args);
    auto finishing = finish_run(handler, session, std::move(error), assertion_member(args));
    co_return co_await std::move(finishing);
  }
  if (op == "stepStart") {
    auto starting = step_start(handler, s, args);
    co_return co_await std::move(starting);
  }
  if (op == "stepEnd") {
    auto ending = step_end(handler, s, args, s.script_run_id);
    co_return co_await std::move(ending);
  }
  if (op == "assert") {
    // Here the arguments are the assertion itself, not a member of them as in "end" and "stepEnd".
    // Outside a run it is checked and then dropped.
    auto a = testexec::assertion_from(args);
    if (!a) co_return base::fail(std::string("an assertion needs a kind"));
    if (s.run) testexec::push_assertion(*s.run, std::move(*a));
    co_return Json(nullptr);
  }
  if (op == "screenshot") {
    auto shooting = screenshot_op(handler, s, args, s.script_run_id);
    co_return co_await std::move(shooting);
  }
  if (op == "page") {
    auto asking = page_op(handler, s, std::move(call_tab));
    co_return co_await std::move(asking);
  }
  if (op == "expectRequest") {
    auto expecting = expect_request(handler, s, std::move(args), std::move(call_tab));
    co_return co_await std::move(expecting);
  }
  if (op == "expectNoErrors") {
    auto expecting = expect_no_errors(handler, s, std::move(args), std::move(call_tab));
    co_return co_await std::move(expecting);
  }
  co_return base::fail(fmt::format("unknown test operation {}", clean_text(op, 30, false)));
}

asio::awaitable<Json> finish_run(Handler& handler, std::shared_ptr<TestSession> session,
                                 std::optional<std::string> error, std::optional<Assertion> assertion) {
  // Ending without a run is not an error: the script gets null.
  if (!session->run) co_return Json(nullptr);
  auto held = std::make_shared<ActiveRun>(std::move(*session->run));
  // Moving out of an optional leaves it engaged, so it must be reset. This happens before any
  // suspension, so a second "end" finds no run and cannot finish it twice.
  session->run.reset();
  auto ex = co_await asio::this_coro::executor;
  auto done = std::make_shared<Done>(ex, 1);
  auto owner = handler.weak_from_this().lock();
  if (!owner) {
    // A handler nobody owns cannot outlive this call: close the run inline.
    auto finishing = finish_task(std::shared_ptr<Handler>(std::shared_ptr<Handler>(), &handler), session, held,
                                 std::move(error), std::move(assertion), done);
    co_await std::move(finishing);
  } else {
    // The task holds shared pointers to the handler, the session and the run, so it can finish
    // even if this coroutine is dropped while waiting.
    base::spawn(finish_task(owner, session, held, std::move(error), std::move(assertion), done));
  }
  asio::steady_timer timer(ex, kFinishWait);
  // Both waits give their error as a value, and whichever ends first cancels the other. After the
  // inline path the answer is already in the channel, so this receive does not have to wait.
  auto received = done->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  auto expiry = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  auto raced = (std::move(received) || std::move(expiry));
  auto which = co_await std::move(raced);
  if (which.index() == 0) co_return std::get<1>(std::get<0>(which));
  // The time ran out. A spawned task keeps working and still adds its answer to session->runs.
  co_return Json(nullptr);
}

// Ends a run nobody is waiting for, with the note as its error. It is no coroutine and returns at
// once, passing a null channel because no one receives the answer.
void finish_abandoned(Handler& handler, std::shared_ptr<TestSession> session, std::string note) {
  if (!session->run) return;
  auto owner = handler.weak_from_this().lock();
  // Tested before the run is moved out: without an owner the spawned task could outlive the
  // handler, so the run stays in the session untouched.
  if (!owner) return;
  auto held = std::make_shared<ActiveRun>(std::move(*session->run));
  session->run.reset();
  base::spawn(finish_task(owner, session, held, std::move(note), std::nullopt, nullptr));
}

// Only passes the error on to savedexec and touches no run. Holding the session by shared pointer
// keeps it alive while the call is awaited.
asio::awaitable<void> finish_unstarted(Handler& handler, std::shared_ptr<TestSession> session,
                                       std::optional<std::string> error) {
  auto telling = savedexec::run_unstarted(handler, *session, std::move(error));
  co_await std::move(telling);
}

}  // namespace devtools::server
