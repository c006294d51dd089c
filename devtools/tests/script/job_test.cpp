// run_script from its arguments to its answer, and the tool calls a script
// makes, over the fake host and the real dispatcher; scripts run in real workers.
#include <gtest/gtest.h>

#include <asio/experimental/as_tuple.hpp>
#include <fstream>

#include "../dispatch/fixture.h"
#include "devtools/server/audit.h"
#include "devtools/server/script_job.h"

namespace orvane_test {
namespace {

using base::json::Json;
namespace out = devtools::server::out;

// Puts a real audit log in a temporary folder behind the fake host, so a test can make a script
// call and then read back the lines it left. Each helper builds its own handler and runs the
// coroutine to its end on the fixture's io.
struct JobFixture : DispatchFixture {
  TempDir dir;
  // Its initializer reads dir, so dir has to stay declared above it.
  std::filesystem::path audit_path = dir.path / "audit.jsonl";
  JobFixture() {
    shared = srv::Shared::detached(host, std::make_shared<srv::AuditLog>(audit_path));
    // Settings are copied, changed and set back whole, so the script group comes on without
    // touching what DispatchFixture had chosen.
    devtools::policy::Settings s = host->settings();
    s.groups.script = true;
    host->set_settings(s);
  }
  // Reads the file afresh on each call. If it cannot be opened the loop never runs and the answer
  // is an empty list, which is also what a call without an audit line gives.
  std::vector<Json> audit() const {
    std::vector<Json> lines;
    std::ifstream f(audit_path);
    for (std::string line; std::getline(f, line);) lines.push_back(Json::parse(line));
    return lines;
  }
  base::Result<Json> script_call(std::string tool, Json args, std::optional<std::string> tab = std::nullopt) {
    // The coroutine takes the handler by reference, so h has to live until run returns. The fixed
    // run id "abcd0123" is what the tests look for in the "via" field.
    auto h = handler();
    return run(io, srv::script_call(*h, std::move(tool), std::move(args), "abcd0123", std::move(tab)));
  }
  base::Result<Out> run_script(Json args) {
    auto h = handler();
    return run(io, srv::run_script(*h, std::move(args)));
  }
};

// Page text turns into a JSON value only when the whole text parses as an object or array: {"a":1}
// with spaces around it does, {"a":1} x stays under "text". The footer becomes "note" on an object
// and is dropped for an array, which has no place for a key. Arrays nested 200 deep also stay
// text.
TEST(IntoScriptValue, EachOutputKind) {
  SortedJson data = {{"a", 1}};
  struct Case {
    Out out;
    Json value;
  } cases[] = {
      {Out::page_json("l", data), Json{{"a", 1}}},
      {Out::page_text("l", " {\"a\":1} ", "foot"), Json{{"a", 1}, {"note", "foot"}}},
      {Out::page_text("l", "[1,2]", "foot"), Json::array({1, 2})},
      {Out::page_text("l", "{\"a\":1}", ""), Json{{"a", 1}}},
      {Out::page_text("l", "not json", "foot"), Json{{"text", "not json"}, {"note", "foot"}}},
      {Out::page_text("l", "{\"a\":1} x", ""), Json{{"text", "{\"a\":1} x"}}},
      {Out::page_text("l", std::string(200, '[') + std::string(200, ']'), ""),
       Json{{"text", std::string(200, '[') + std::string(200, ']')}}},
      {Out::page_text_data("l", "t", "f", data), Json{{"a", 1}}},
      {Out::page_json_error("l", "e", data), Json{{"a", 1}}},
      {Out::json(data), Json{{"a", 1}}},
      {Out::image("12345"),
       Json{{"taken", true},
            {"bytes", 5},
            {"note", "images cannot pass through a script: call the screenshot tool directly to see it"}}},
      {Out::image_with_page_json("l", "png", data), Json{{"a", 1}}},
  };
  // Both sides are sorted before comparing, so the order of keys does not matter here.
  for (auto& c : cases) {
    Json got = devtools::server::into_script_value(std::move(c.out));
    EXPECT_EQ(base::json::sorted(got), base::json::sorted(c.value)) << got.dump();
  }
}

// Arguments that are not an object are refused without an audit line; the other refusals in the
// table leave one with ok false. A tabId of null counts as given: the default "t1" is passed in
// too, yet the error names an empty tab id.
TEST(ScriptCall, RefusalsAndTheirAudit) {
  const std::string off = "run_script was turned off by the user (Orvane → Settings → Developer)";
  struct Case {
    const char* tool;
    Json args;
    std::string error;
    bool audited;
  } cases[] = {
      {"list_tabs", Json::array(), "arguments must be an object", false},
      {"test_run", Json::object(), "test_run cannot run inside a script: call the test_run tool directly", true},
      {"collection_run", Json::object(),
       "collection_run cannot run inside a script: call the collection_run tool directly", true},
      {"run_script", Json::object(), "run_script cannot call itself", true},
      {"no_such_tool", Json::object(), "unknown tool no_such_tool", true},
      {"click", Json{{"tabId", "elsewhere"}}, "tab elsewhere does not exist or is not shared with AI", true},
      {"click", Json{{"tabId", nullptr}}, "tab  does not exist or is not shared with AI", true},
  };
  for (const auto& c : cases) {
    // A new fixture per case gives each its own log, so the line count belongs to this one call.
    JobFixture f;
    auto r = f.script_call(c.tool, c.args, "t1");
    ASSERT_FALSE(r) << c.tool;
    // Only the start of the error is compared, since a message may go on after the expected text,
    // for instance with advice on what to do next.
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error.substr(0, c.error.size())) << c.tool << ": " << r.error();
    auto lines = f.audit();
    ASSERT_EQ(lines.size(), c.audited ? 1u : 0u) << c.tool;
    if (c.audited) {
      EXPECT_EQ(lines[0]["tool"], "run_script:" + std::string(c.tool));
      EXPECT_EQ(lines[0]["via"], "run_script:abcd0123");
      EXPECT_EQ(lines[0]["ok"], false);
    }
  }
  JobFixture f;
  auto s = f.host->settings();
  // With the group off, even a harmless list_tabs is refused, so the switch also holds for calls
  // made from within a script.
  s.groups.script = false;
  f.host->set_settings(s);
  auto r = f.script_call("list_tabs", Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), off);
}

// Both calls pass "t1" as the default tab. The screenshot takes it and is audited under it, while
// list_tabs needs no tab, so its line has no tabId even though a default was there.
TEST(ScriptCall, TheDefaultTabGoesOnlyToTabBoundToolsWithoutATabId) {
  JobFixture f;
  auto bound = f.script_call("screenshot", Json::object(), "t1");
  ASSERT_TRUE(bound) << bound.error();
  EXPECT_EQ((*bound)["taken"], true);
  auto unbound = f.script_call("list_tabs", Json::object(), "t1");
  ASSERT_TRUE(unbound) << unbound.error();
  auto lines = f.audit();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["tabId"], "t1");
  EXPECT_FALSE(lines[1].contains("tabId"));
  EXPECT_EQ(lines[1]["ok"], true);
  JobFixture g;
  // The log keeps 40 characters of a tool name: 100 x's are recorded as 40 after the "run_script:"
  // prefix, so a script cannot swell the log with a made-up name.
  auto long_name = g.script_call(std::string(100, 'x'), Json::object());
  EXPECT_EQ(g.audit().at(0)["tool"], "run_script:" + std::string(40, 'x'));
}

// Covers how run_script's arguments are read, before any script starts. Whole numbers are held
// between 1000 and 120000 ms, so 10 becomes 1000 and 500000 becomes 120000. A negative, fractional
// or string timeout is not clamped but replaced by the default of 30000.
TEST(RunScriptArguments, FollowTheJobRules) {
  struct Case {
    Json args;
    uint64_t timeout_ms;
  } timeouts[] = {
      {Json{{"code", "1"}}, 30000},
      {Json{{"code", "1"}, {"timeoutMs", 10}}, 1000},
      {Json{{"code", "1"}, {"timeoutMs", 500000}}, 120000},
      {Json{{"code", "1"}, {"timeoutMs", -5}}, 30000},
      {Json{{"code", "1"}, {"timeoutMs", 1500.5}}, 30000},
      {Json{{"code", "1"}, {"timeoutMs", "2000"}}, 30000},
  };
  for (const auto& c : timeouts) {
    auto job = srv::read_run_script(c.args);
    ASSERT_TRUE(job) << c.args;
    EXPECT_EQ(uint64_t(job->timeout.count()), c.timeout_ms) << c.args;
  }
  const std::string test_text =
      "test must be an object with a name, e.g. {name: \"Login\", continueOnFailure: true, record: \"actions\"}";
  const std::string no_project =
      "no project: the client advertised no roots with .orvane/ or a git repo and the user added none in Orvane";
  // One character of four UTF-8 bytes. Repeated 100000 times it makes 400000 bytes, which shows
  // that the code limit counts characters and not bytes.
  std::string emoji = "\xF0\x9F\x98\x80";
  std::string max_code;
  for (int i = 0; i < 100000; ++i) max_code += emoji;
  struct Bad {
    Json args;
    std::string error;
  } bad[] = {
      {Json::object(), "missing string argument `code`"},
      {Json{{"code", 5}}, "missing string argument `code`"},
      {Json{{"code", max_code + "x"}}, "code longer than 100000 characters"},
      {Json{{"code", "1"}, {"test", Json::object()}}, test_text},
      {Json{{"code", "1"}, {"test", "Login"}}, test_text},
      {Json{{"code", "1"}, {"project", "shop"}}, no_project},
      {Json{{"code", "1"}, {"env", "staging"}}, no_project},
  };
  // Errors are compared whole here. A named project or a named environment needs a project to look
  // it up in, so both fail with the same text when there is none.
  for (const auto& c : bad) {
    auto job = srv::read_run_script(c.args);
    ASSERT_FALSE(job) << c.args.dump().substr(0, 80);
    EXPECT_EQ(job.error(), c.error);
  }
  // Exactly 100000 characters still pass; the case above with one more x does not.
  EXPECT_TRUE(srv::read_run_script(Json{{"code", max_code}}));
  // A tab id that is too long is cut to 200 characters instead of being refused.
  auto tab = srv::read_run_script(Json{{"code", "1"}, {"tabId", std::string(300, 't')}});
  EXPECT_EQ(tab->default_tab, std::string(200, 't'));
  // A URL as env needs no project on disk: it becomes the baseUrl of the context by itself, where
  // the name "staging" above was refused.
  auto env = srv::read_run_script(Json{{"code", "1"}, {"env", "https://stage.test"}});
  ASSERT_TRUE(env && env->project);
  EXPECT_EQ(env->project->context["env"]["baseUrl"], "https://stage.test");
  // A test option wraps the code in orvane.test and carries its value out through a variable
  // declared outside the callback. The newline after the code matters: without it, a script ending
  // in a // comment would swallow the closing brackets.
  auto wrapped = srv::read_run_script(Json{{"code", "return 1"}, {"test", Json{{"name", "Login"}}}});
  EXPECT_EQ(wrapped->script,
            "const __orvaneTestOptions = {\"name\":\"Login\"}; let __orvaneValue; await "
            "orvane.test(__orvaneTestOptions.name, async () => { __orvaneValue = await (async () => {return 1\n})(); "
            "}, __orvaneTestOptions); return __orvaneValue;");
}

// Finds the result object of a finished run, failed or not. The reference points into o, so the
// Out must outlive it; std::get throws for any other kind of output.
const SortedJson& data_of(const Out& o) {
  if (auto* e = std::get_if<out::PageJsonError>(&o.v)) return e->data;
  return std::get<out::PageJson>(o.v).data;
}

// Follows one run id through the answer: the runId in the data, the label and the audit line's
// "via" must agree, since that is what ties a tool call to its script.
TEST(RunScript, AnswersWithTheResultObject) {
  JobFixture f;
  auto r = f.run_script(
      Json{{"code", "console.log('hi'); const t = await orvane.listTabs(); return t.tabs[0].id"}, {"timeoutMs", 5000}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(std::holds_alternative<out::PageJson>(r->v));
  const SortedJson& d = data_of(*r);
  EXPECT_EQ(d["ok"], true);
  EXPECT_EQ(d["result"], "t1");
  EXPECT_EQ(d["calls"], 1);
  EXPECT_EQ(d["logs"], SortedJson::array({"log: hi"}));
  EXPECT_FALSE(d.contains("logsDropped"));
  std::string run_id = d["runId"];
  EXPECT_EQ(std::get<out::PageJson>(r->v).label,
            "the result of run_script " + run_id + " (built from tool results, so it carries page content)");
  auto lines = f.audit();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["tool"], "run_script:list_tabs");
  EXPECT_EQ(lines[0]["via"], "run_script:" + run_id);
}

// A script that fails still gives a Result with a value; the failure sits inside the Out, next to
// its data. The 5000-character message is cut to 4000.
TEST(RunScript, AFailureIsAFailedCallWithItsKind) {
  JobFixture f;
  auto r = f.run_script(Json{{"code", "throw new Error('" + std::string(5000, 'e') + "')"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->is_error());
  EXPECT_EQ(*r->error(), "script exception");
  const SortedJson& d = data_of(*r);
  EXPECT_EQ(d["ok"], false);
  EXPECT_EQ(d["errorKind"], "exception");
  EXPECT_EQ(d["error"].get<std::string>().size(), 4000u);
  EXPECT_FALSE(d.contains("result"));
  // The 10 ms asked for is raised to 1000, and the message names the limit that was applied.
  auto t = f.run_script(Json{{"code", "while (true) {}"}, {"timeoutMs", 10}});
  ASSERT_TRUE(t);
  EXPECT_EQ(data_of(*t)["error"], "the script was stopped after 1000 ms (timeoutMs; max 120000)");
  EXPECT_EQ(*t->error(), "script timeout");
}

// The missing folder shows up only when orvane.test runs, so it reaches the caller as a script
// exception and not as refused arguments.
TEST(RunScript, ATestRunNeedsAFolderForItsRuns) {
  JobFixture f;
  f.host->set_test_runs_dir(std::nullopt);
  auto r = f.run_script(Json{{"code", "return 1"}, {"test", Json{{"name", "Login"}}}});
  ASSERT_TRUE(r) << r.error();
  const SortedJson& d = data_of(*r);
  EXPECT_EQ(d["errorKind"], "exception");
  EXPECT_NE(d["error"].get<std::string>().find("this Orvane has no folder to save test runs in"), std::string::npos)
      << d;
  EXPECT_FALSE(d.contains("testRuns"));
}

// The numbers 0 to 49999 take 288891 characters as compact JSON, far over the cap. What comes back
// is a 20000-character string, no longer an array, so "truncated" and "note" have to tell the
// caller.
TEST(RunScript, BigResultsAreCutAndNoted) {
  JobFixture f;
  auto r = f.run_script(Json{{"code", "return Array.from({length: 50000}, (_, i) => i)"}});
  ASSERT_TRUE(r) << r.error();
  const SortedJson& d = data_of(*r);
  EXPECT_EQ(d["truncated"], true);
  EXPECT_EQ(d["result"].get<std::string>().size(), 20000u);
  EXPECT_EQ(d["note"],
            "the result was longer than 20000 characters and was cut: return less (filter or summarize in the script)");
}

// A tool that never answers by itself.
asio::awaitable<base::Result<Out>> hangs(srv::Handler&, srv::ToolCall) {
  // Thirty seconds outlasts both the script's 1000 ms and the 5 s the test allows, so an answer in
  // time must come from the deadline.
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(30));
  // as_tuple hands a cancelled wait back as a value, where plain use_awaitable would throw out of
  // the coroutine.
  auto waited = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  co_await std::move(waited);
  co_return Out::json({{"late", true}});
}

// The pending click has to be given up and audited when time runs out. The script catches errors
// and then loops forever, so catching the failed call must not let it run on.
TEST(RunScript, ACallPastTheDeadlineIsAnsweredAndAudited) {
  JobFixture f;
  auto h = srv::Handler::without_session(f.shared, hangs);
  auto start = std::chrono::steady_clock::now();
  auto r = run(f.io, srv::run_script(*h, Json{{"code",
                                               "try { await orvane.click({tabId: 't1', ref: 'e1'}) } catch (e) "
                                               "{ console.log(e.message) } for (;;) {}"},
                                              {"timeoutMs", 1000}}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(data_of(*r)["errorKind"], "timeout");
  auto lines = f.audit();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["tool"], "run_script:click");
  EXPECT_EQ(lines[0]["error"], "click did not finish before the script's time ran out");
  EXPECT_EQ(lines[0]["tabId"], "t1");
}

// The 60 s timeout is far longer than the 300 ms the job is given, so only the destruction of its
// frame can account for the stop flag being set.
TEST(RunScript, AbandoningTheJobStopsTheScript) {
  JobFixture f;
  auto h = f.handler();
  auto job = srv::read_run_script(Json{{"code", "while (true) {}"}, {"timeoutMs", 60000}});
  ASSERT_TRUE(job);
  // Copied before the job is moved into the coroutine, so the flag can still be read once the
  // frame is gone.
  auto stop = job->stop;
  {
    // A separate context, hiding the fixture's own, so that the test decides when it ends. The
    // handler is declared outside the block because the job's frame refers to it.
    asio::io_context io;
    asio::co_spawn(io, srv::run_job(*h, std::move(*job)), asio::detached);
    io.run_for(std::chrono::milliseconds(300));
  }  // the io_context's end destroys the job's frame
  EXPECT_TRUE(stop->load());
}

}  // namespace
}  // namespace orvane_test
