// The sandbox with real workers: every script here runs in an orvane-sandbox
// process, never in the test's own.
#include "devtools/sandbox/sandbox.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace devtools::sandbox {
namespace {

using base::json::Json;
using namespace std::chrono_literals;

// Answers every call with its arguments, or with what a test sets; records the calls.
class Host : public ScriptHost {
 public:
  // The name is recorded before anything is decided, so calls that fail are counted too. on_call,
  // when set, answers for all tools, "fail" included.
  base::Result<Json> call(const std::string& tool, Json args, Clock::time_point) override {
    calls.push_back(tool);
    if (on_call) return on_call(tool, args);
    if (tool == "fail") return base::fail("it failed");
    return Json{{"tool", tool}, {"args", args}};
  }
  // The record keeps a missing topic apart from an empty one, while the answer treats them alike.
  std::string help(std::optional<std::string> topic) override {
    topics.push_back(topic.value_or("<none>"));
    return "help for " + topic.value_or("");
  }
  base::Result<Json> test(const std::string& op, Json args, Clock::time_point) override {
    ops.push_back(op);
    return Json{{"op", op}, {"args", args}};
  }
  Json context() override { return ctx; }

  std::vector<std::string> calls, ops, topics;
  Json ctx;
  // Empty unless a test sets it, in which case it runs while the script waits for the answer.
  std::function<base::Result<Json>(const std::string&, const Json&)> on_call;
};

// Sets only the time limit; the others keep their defaults, which the expected texts below rely
// on, such as 64 MB, 200 calls and 20000 characters.
Limits limits(std::chrono::milliseconds timeout = 1000ms) {
  Limits l;
  l.timeout = timeout;
  return l;
}

// The map gives the script's method names and the tools behind them, so orvane.fill reaches the
// host as "type". A script that fails is still an Outcome; only a run that yields none is marked
// as a test failure here, and an empty Outcome is returned so that the test can go on.
Outcome run(const std::string& script, Host& host, Limits l = limits(), StopFlag stop = nullptr) {
  if (!stop) stop = std::make_shared<std::atomic<bool>>(false);
  auto out = run_blocking(script, {{"listTabs", "list_tabs"}, {"fill", "type"}}, l, stop, host);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
  return out ? std::move(*out) : Outcome{};
}

Outcome run(const std::string& script, Limits l = limits()) {
  Host host;
  return run(script, host, l);
}

std::string failure_text(const Outcome& o) {
  return o.ok() ? "<ok>" : std::get<Failed>(o.result).text;
}
// Empty for success, so comparing it with an expected Failure also fails when the script
// unexpectedly worked.
std::optional<Failure> kind(const Outcome& o) {
  if (o.ok()) return std::nullopt;
  return std::get<Failed>(o.result).kind;
}
// A failed run becomes a marked string instead of an exception from std::get, so a failed
// comparison prints the script's error.
Json value(const Outcome& o) {
  return o.ok() ? std::get<Json>(o.result) : Json("<failed: " + failure_text(o) + ">");
}

class Sandbox : public ::testing::Test {
 protected:
  // Set again before each test because the shared workers outlive a single test, and one test
  // switches to another program.
  void SetUp() override { Workers::shared().set_program(SANDBOX_WORKER); }
};

// Values that JSON can't hold are mapped: a BigInt becomes a string, a function becomes null, and
// a lone surrogate becomes U+FFFD, the bytes EF BF BD. The sum of 7 is 3 from at(-1) plus 4, the
// last element below 5. The final case replaces the built-ins that delivering a result might
// depend on, and the value must still arrive unchanged.
TEST_F(Sandbox, ValuesComeBackAsJson) {
  struct Case {
    const char* script;
    Json value;
  } cases[] = {
      {"return 1 + 1", 2},
      {"", nullptr},
      {"return 123n", "123"},
      {"return () => 1", nullptr},
      {"return {b: [1, 'x'], a: null}", Json::parse(R"({"b":[1,"x"],"a":null})")},
      {"return '\\ud83d'", "\xEF\xBF\xBD"},
      {"return [1, 2, 3].at(-1) + [4, 5].findLast(x => x < 5)", 7},
      {"return Object.hasOwn({a: 1}, 'a') && !Object.hasOwn({}, 'a')", true},
      {"const a = [3, 1, 2]; return [a.toSorted(), a]", Json::parse("[[1,2,3],[3,1,2]]")},
      {"return 'abc'.at(-1)", "c"},
      {"return typeof __orvane_ctx + typeof __orvane_call + typeof __orvane_log", "undefinedundefinedundefined"},
      {"return Object.keys(globalThis).filter(k => k.startsWith('__orvane_'))", Json::array()},
      {"Promise.prototype.then = () => 42; JSON.stringify = () => '{'; return {a: 1}", Json{{"a", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(value(run(c.script)), c.value) << c.script;
}

TEST_F(Sandbox, FailuresHaveTheirKindAndText) {
  // Running out of memory and `throw null` are reported alike, so the text for the latter names
  // both possibilities.
  const std::string mem = "the script ran out of memory (limit 64 MB)";
  struct Case {
    const char* script;
    Failure kind;
    // The "});" case closes more than it opens and still must end by timeout, not as a syntax
    // error, so a script that steps out of its surrounding function remains under the deadline.
    std::string text;  // exact, or a prefix when it ends in "…"
  } cases[] = {
      {"while (true) {}", Failure::timeout, "the script was stopped after 1000 ms (timeoutMs; max 120000)"},
      {"for (const a = [];;) a.push(Array(1e5).fill(1))", Failure::memory, mem},
      {"throw null", Failure::memory, mem + " (or the script threw null)"},
      {"function f() { return f() + 1 } return f()", Failure::exception, "InternalError: stack overflow…"},
      {"await new Promise(() => {})", Failure::stalled,
       "the script awaited a promise that can never settle: there are no timers here (use await orvane.sleep(ms) to "
       "wait)"},
      {"throw 'plain'", Failure::exception, "plain"},
      {"throw new TypeError('boom')", Failure::exception, "TypeError: boom\n…"},
      {"undeclared = 1", Failure::exception, "ReferenceError: …"},
      {"return )", Failure::syntax, "SyntaxError: …"},
      {"}); for (;;) {} (async () => {", Failure::timeout, "the script was stopped after 1000 ms…"},
      {"orvane.x = 1", Failure::exception, "TypeError: …"},
      {"console.log = () => 1", Failure::exception, "TypeError: …"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.script);
    EXPECT_EQ(kind(o), c.kind) << c.script << ": " << failure_text(o);
    std::string text = failure_text(o);
    // "…" is three bytes in UTF-8, which is why three are taken off to get the prefix.
    if (c.text.ends_with("…"))
      EXPECT_TRUE(text.starts_with(c.text.substr(0, c.text.size() - 3))) << c.script << ": " << text;
    else
      EXPECT_EQ(text, c.text) << c.script;
  }
}

// Several of these spend their time inside one built-in call, such as a regex match or join, where
// no script statement runs in between. The deadline or memory limit has to work there too.
TEST_F(Sandbox, HostileScriptsEndAtTheirDeadline) {
  struct Case {
    const char* script;
    Failure kind;
  } cases[] = {
      {"console.log('before'); return /^(a+)+$/.test('a'.repeat(32) + 'b')", Failure::timeout},
      {"return Array(2**32 - 1).join('')", Failure::timeout},
      {"return Array.prototype.indexOf.call({length: 2**53 - 1}, 1)", Failure::timeout},
      {"async function spin() { for (;;) {} } return spin().then(null, e => 'x')", Failure::timeout},
      {"let s = 'x'; for (;;) s = s + s", Failure::memory},
      {"const a = []; for (;;) a.push({x: a.length})", Failure::memory},
  };
  for (const auto& c : cases) {
    auto start = Clock::now();
    Outcome o = run(c.script);
    EXPECT_EQ(kind(o), c.kind) << c.script << ": " << failure_text(o);
    // The limit is 1000 ms; the rest of the 3 s leaves room for starting and ending the worker on
    // a busy machine.
    EXPECT_LT(Clock::now() - start, 3s) << c.script;
  }
  // Runs the regex case again to show that lines logged before the stop are still delivered with
  // the failure.
  Outcome regex = run(cases[0].script);
  EXPECT_EQ(regex.logs, std::vector<std::string>{"log: before"});
}

TEST_F(Sandbox, DeepValuesNeverReachADeepReader) {
  // Nests 100000 arrays by moving o one level inward at each step, so building it needs no
  // recursion but reading it does.
  const std::string deep = "let a = []; let o = a; for (let i = 0; i < 100000; i++) { o[0] = []; o = o[0] } ";
  // A returned value that is too deep doesn't fail the run but is replaced by a note. The script's
  // own JSON.stringify and console.log, checked next, throw inside the script instead.
  EXPECT_EQ(value(run(deep + "return a")), "[the result could not be serialized: stack overflow]");
  Outcome s = run(deep + "return JSON.stringify(a)");
  EXPECT_EQ(kind(s), Failure::exception);
  EXPECT_TRUE(failure_text(s).starts_with("InternalError: stack overflow")) << failure_text(s);
  Outcome l = run(deep + "console.log(a); return 1");
  EXPECT_EQ(kind(l), Failure::exception);
  // 200 levels: fine for the engine, over the desktop reader's cap.
  Json v = value(run("let a = []; let o = a; for (let i = 0; i < 200; i++) { o[0] = []; o = o[0] } return a"));
  ASSERT_TRUE(v.is_string());
  EXPECT_TRUE(v.get<std::string>().starts_with("[the result could not be serialized: ")) << v;
  Host host;
  Outcome p = run(deep + "try { await orvane.listTabs({a}) } catch (e) { return e.message }", host);
  // Arguments that can't be serialized throw in the script, before the host is asked. The 200
  // levels below get past the engine but are refused as bad arguments, again before the host sees
  // them.
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(value(p), "stack overflow");
  Outcome q =
      run("let a = {}; let o = a; for (let i = 0; i < 200; i++) { o.x = {}; o = o.x } "
          "try { await orvane.listTabs(a) } catch (e) { return e.message }",
          host);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_TRUE(value(q).get<std::string>().starts_with("bad arguments: ")) << value(q);
}

// The first run changes a shared prototype and the global object; the second must find neither,
// even though both use the same Workers.
TEST_F(Sandbox, NothingReachesTheNextRun) {
  EXPECT_EQ(value(run("Object.prototype.ok = 1; globalThis.left = 2; return 0")), 0);
  EXPECT_EQ(value(run("return [({}).ok === undefined, typeof left]")), Json::parse(R"([true,"undefined"])"));
}

TEST_F(Sandbox, ToolCallsAreCountedAndLimited) {
  Host host;
  // The loop makes 201 attempts and keeps the last error. The final one is refused, so the
  // script's own count says 201 while the host has seen only 200.
  Outcome o =
      run("let last; for (let i = 0; i < 201; i++) { try { await orvane.call('x') } catch (e) { last = e.message } } "
          "return last",
          host);
  EXPECT_EQ(value(o), "this script reached the limit of 200 tool calls");
  EXPECT_EQ(o.calls, 201u);
  EXPECT_EQ(host.calls.size(), 200u);
}

TEST_F(Sandbox, ToolCallsCarryTheirArgumentsAndErrors) {
  Host host;
  // A plain string is a short form: 'panel-1' becomes {tabId: "panel-1"}. An array is rejected on
  // the script's side, so it neither reaches the host nor counts, and the help requests don't
  // count either; that leaves three calls. An error from a tool carries the tool's name besides
  // its message.
  Outcome o =
      run("const a = await orvane.listTabs('panel-1'); const b = await orvane.fill({x: 1}); "
          "let e; try { await orvane.call('fail', {}) } catch (x) { e = [x.message, x.tool] } "
          "let t; try { await orvane.listTabs([1]) } catch (x) { t = x.message } "
          "return [a, b, e, t, orvane.help('limits'), orvane.help()]",
          host);
  EXPECT_EQ(value(o), Json::parse(R"([{"args":{"tabId":"panel-1"},"tool":"list_tabs"},{"args":{"x":1},"tool":"type"},
      ["it failed","fail"],"list_tabs: pass an argument object, e.g. {tabId: \"panel-1\"}","help for limits","help for "])"));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"list_tabs", "type", "fail"}));
  EXPECT_EQ(host.topics, (std::vector<std::string>{"limits", "<none>"}));
  EXPECT_EQ(o.calls, 3u);
}

TEST_F(Sandbox, ConsoleLinesKeepTheirLimits) {
  Outcome o =
      run("console.log('x'.repeat(600)); console.warn('\\ud83d', {a: 1}, new Error('e'));"
          "for (let i = 0; i < 100; i++) console.log(i)");
  // The script logs 1 + 1 + 100 = 102 lines; the first 100 are kept and the other 2 are only
  // counted.
  ASSERT_EQ(o.logs.size(), 100u);
  // A line is cut at 500 characters including its prefix: 5 for "log: " and 495 x, followed by an
  // ellipsis.
  EXPECT_EQ(o.logs[0], "log: " + std::string(495, 'x') + "\xE2\x80\xA6");
  EXPECT_EQ(o.logs[1], "warn: \xEF\xBF\xBD {\"a\":1} Error: e");
  EXPECT_EQ(o.logs_dropped, 2u);
}

TEST_F(Sandbox, BigResultsAreCutOnWholeCharacters) {
  // A result that is too long arrives as a string holding the start of its JSON text, since a cut
  // array would no longer parse. These characters are all ASCII, so 20000 characters are also
  // 20000 bytes.
  Outcome o = run("return Array.from({length: 50000}, (_, i) => i)");
  EXPECT_TRUE(o.cut);
  ASSERT_TRUE(value(o).is_string());
  EXPECT_EQ(value(o).get<std::string>().size(), 20000u);
  Outcome e = run("return '\\u{1F600}'.repeat(30000)");
  ASSERT_TRUE(e.cut);
  // The limit counts characters, not bytes: the opening quote and 19999 emoji make 20000. At four
  // bytes for each emoji, that is 79997 bytes, with none split.
  EXPECT_EQ(
      value(e).get<std::string>(), "\"" + [] {
        std::string s;
        for (int i = 0; i < 19999; ++i) s += "\xF0\x9F\x98\x80";
        return s;
      }());
}

TEST_F(Sandbox, TheStopFlagCancels) {
  // The three scripts are busy in script code, asleep, and inside a built-in, and the flag must
  // end all of them.
  for (const char* script : {"while (true) {}", "await orvane.sleep(5000)", "return Array(2**32 - 1).join('')"}) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // The thread holds its own copy of the shared pointer, so the flag stays alive for as long as
    // either side needs it.
    std::thread t([stop] {
      std::this_thread::sleep_for(200ms);
      stop->store(true);
    });
    Host host;
    auto start = Clock::now();
    // The limit of 10 s is far beyond the 200 ms after which the flag is set, so only the flag can
    // explain an end within 3 s.
    Outcome o = run(script, host, limits(10000ms), stop);
    t.join();
    EXPECT_EQ(kind(o), Failure::cancelled) << script;
    EXPECT_EQ(failure_text(o), "the script was stopped by Orvane");
    EXPECT_LT(Clock::now() - start, 3s) << script;
  }
}

TEST_F(Sandbox, SleepIsCappedAndEndsAtTheDeadline) {
  Limits l = limits(2000ms);
  // sleep(20000) must end after about 300 ms; the lower bound of 250 ms allows some tolerance. For
  // -1, NaN and Infinity the upper bound is below the cap, which shows that Infinity means no wait
  // and not the longest one.
  l.max_sleep = 300ms;
  struct Case {
    const char* script;
    std::chrono::milliseconds at_least, below;
  } cases[] = {
      {"await orvane.sleep(20000); return 1", 250ms, 1500ms},
      {"await orvane.sleep(-1); await orvane.sleep(NaN); await orvane.sleep(Infinity); return 1", 0ms, 250ms},
  };
  for (const auto& c : cases) {
    auto start = Clock::now();
    Outcome o = run(c.script, l);
    auto took = Clock::now() - start;
    EXPECT_EQ(value(o), 1) << c.script;
    EXPECT_GE(took, c.at_least) << c.script;
    EXPECT_LT(took, c.below) << c.script;
  }
  Limits short_run = limits(1000ms);
  // Here the cap is left at its default, so the sleep and the loop after it together must still
  // end at the deadline of 1000 ms.
  Outcome o = run("await orvane.sleep(5000); while (true) {}", short_run);
  EXPECT_EQ(kind(o), Failure::timeout);
}

TEST_F(Sandbox, TheProjectContextIsOnlyThereWhenGiven) {
  Host host;
  host.ctx = Json::parse(
      R"({"env":{"name":"stage","baseUrl":"https://stage.example/"},"credentials":{"admin":{"username":"a"}}})");
  // '//login' would name another host under the usual URL rules, but here its slashes are
  // collapsed and it stays under the env's base. An address with its own scheme, in upper or lower
  // case, is passed through unchanged. The env object is frozen, so a script can't alter it.
  Outcome o =
      run("return [orvane.env().name, orvane.url('//login'), orvane.url('HTTPS://x.test/a'), "
          "orvane.credential('admin').username, Object.isFrozen(orvane.env())]",
          host);
  EXPECT_EQ(value(o), Json::parse(R"(["stage","https://stage.example/login","HTTPS://x.test/a","a",true])"));
  // The default Host has a null context, so env() throws with advice instead of returning
  // undefined.
  Outcome none = run("try { orvane.env() } catch (e) { return e.message }");
  EXPECT_EQ(
      value(none),
      "no env: this run has no project env. Run a saved test (test_run), or pass env (and project) to run_script. "
      "orvane.help('tests')");
}

// The worker's pid, found among this process's children while it serves a call.
std::vector<int> worker_children() {
  std::vector<int> out;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    int pid = atoi(e->d_name);
    // atoi gives 0 for names that aren't numbers, which skips the entries of /proc that aren't
    // processes.
    if (pid <= 0) continue;
    std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), {});
    // The process name stands in parentheses and may itself contain spaces or ")", so the fields
    // are read after the last one. A process that ended in the meantime leaves an empty text,
    // which is skipped here.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    int ppid;
    rest >> state >> ppid;
    // State Z is a process that has exited but not been waited for, so it doesn't count as a
    // running worker. The name has 14 characters and fits the 15 that Linux keeps.
    if (ppid == getpid() && stat.find("(orvane-sandbox)") != std::string::npos && state != 'Z') out.push_back(pid);
  }
  closedir(d);
  return out;
}

TEST_F(Sandbox, TheWorkerIsConfined) {
  Host host;
  std::string status, environ;
  std::vector<std::string> fds;
  // Runs while the worker waits for this call's answer, so the process is sure to be there to look
  // at. The results go out through the captured variables and are checked once the run has ended.
  host.on_call = [&](const std::string&, const Json&) -> base::Result<Json> {
    auto kids = worker_children();
    if (kids.empty()) return base::fail("no worker");
    std::string p = "/proc/" + std::to_string(kids.front());
    std::ifstream s(p + "/status");
    status.assign(std::istreambuf_iterator<char>(s), {});
    std::ifstream e(p + "/environ");
    environ.assign(std::istreambuf_iterator<char>(e), {});
    DIR* d = opendir((p + "/fd").c_str());
    while (dirent* f = readdir(d)) {
      // Leaves out "." and "..", which aren't descriptors.
      if (f->d_name[0] == '.') continue;
      char target[256] = {};
      // readlink adds no terminator and returns -1 on failure, so the length it gives decides how
      // much is used.
      ssize_t n = readlink((p + "/fd/" + f->d_name).c_str(), target, sizeof target - 1);
      fds.push_back(std::string(f->d_name) + " " + std::string(target, n > 0 ? size_t(n) : 0));
    }
    closedir(d);
    return Json(true);
  };
  EXPECT_EQ(value(run("return await orvane.listTabs()", host)), true);
  // In /proc, Seccomp 2 means that a system call filter is active, and NoNewPrivs 1 that the
  // process can't gain privileges through exec.
  EXPECT_NE(status.find("\nSeccomp:\t2\n"), std::string::npos) << status;
  EXPECT_NE(status.find("\nNoNewPrivs:\t1\n"), std::string::npos) << status;
  EXPECT_EQ(environ, "");
  // Two pipes are all the worker has open, so it holds no file, socket or terminal from the test's
  // process.
  ASSERT_EQ(fds.size(), 2u);
  for (const auto& f : fds) EXPECT_NE(f.find("pipe:"), std::string::npos) << f;
}

TEST_F(Sandbox, AForbiddenSystemCallKillsTheWorker) {
  Workers::shared().set_program(SANDBOX_PROBE);
  Host host;
  // Calls run_blocking directly because the run helper would report the missing outcome as a test
  // failure. The probe program offers __probe_open, which tries a system call the filter forbids.
  auto out = run_blocking("return __probe_open('/etc/hostname')", {}, limits(),
                          std::make_shared<std::atomic<bool>>(false), host);
  // Restored before the assertion, which leaves the test at once when it fails.
  Workers::shared().set_program(SANDBOX_WORKER);
  // The worker dies without answering, so there is no Outcome at all, unlike a script that fails.
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "the script stopped unexpectedly");
}

TEST_F(Sandbox, SyntaxIsCheckedWithoutRunning) {
  // No value means the syntax is fine. await and return are accepted at the top level, as in a
  // real run, and the endless loop returns at once because nothing is executed.
  EXPECT_EQ(check_syntax("await 1; return 2"), std::nullopt);
  EXPECT_EQ(check_syntax("for (;;) {}"), std::nullopt);
  auto bad = check_syntax("a b");
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad->starts_with("SyntaxError: ")) << *bad;
  EXPECT_TRUE(bad->ends_with(" (line 1)")) << *bad;
}

TEST_F(Sandbox, AWorkerStartedAheadServesTheNextRun) {
  Workers::shared().keep_ready(true);
  // Gives the worker started ahead time to appear under its own name in /proc.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(worker_children().size(), 1u);
  EXPECT_EQ(value(run("return 5")), 5);
  std::this_thread::sleep_for(50ms);
  // Still one: the run used up the waiting worker and another took its place.
  EXPECT_EQ(worker_children().size(), 1u);
  Workers::shared().keep_ready(false);
  // No pause comes before this check, so the idle worker must be gone by the time
  // keep_ready(false) returns.
  EXPECT_EQ(worker_children().size(), 0u);
}

}  // namespace
}  // namespace devtools::sandbox
