/*
 * Runs a script on a detached link thread while a coroutine, the job, serves the tool calls and
 * test operations it makes. A request is queued on the shared Wire and the link thread blocks on a
 * promise; run_job takes it off the queue, serves it and fulfils the promise. The link thread
 * finally leaves its outcome on the Wire, and the job closes open test runs, masks typed secrets
 * and returns the result as page data. The Wire's mutex guards queue, outcome, closed flag and
 * wake pointer, and closing the Wire answers whatever is still queued.
 */
#include "devtools/server/script_job.h"

#include <fmt/format.h>
#include <pthread.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>

#include "devtools/policy/tools.h"
#include "devtools/sandbox/wire.h"
#include "devtools/script/script.h"
#include "devtools/server/args.h"
#include "devtools/testrun/mask.h"

namespace devtools::server {

namespace {

using base::json::Json;
using base::json::SortedJson;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using Clock = sandbox::Clock;

// Marks test operations, which share one queue with tool calls: operation "x" travels as
// "__test:x" and serve tells the two apart by this prefix.
constexpr std::string_view kTestPrefix = "__test:";
constexpr std::string_view kStopped = "Orvane stopped the script";
constexpr std::string_view kUnawaited = "the script ended before orvane.test finished (await it)";
constexpr size_t kErrorChars = 4000;
constexpr size_t kNoteChars = 500;
constexpr size_t kMaxCode = 100000;
constexpr size_t kMaxTab = 200;
// How long past its deadline the job still waits for the link thread to report an outcome of its
// own.
constexpr auto kGrace = 5s;

std::string first(std::string_view text, size_t chars) {
  return std::string(sandbox::first_chars(text, chars));
}

// Strips every leading prefix, so both "__test:x" and "__test:__test:x" are shown as "x".
std::string shown_name(std::string_view name) {
  while (name.starts_with(kTestPrefix)) name.remove_prefix(kTestPrefix.size());
  return std::string(name);
}

// One request from the script's link thread and its single-use reply.
struct Pending {
  std::string name;
  Json args;
  // Shared because the asking thread may give up first: the job can then still set the value on a
  // live promise, and nobody reads it.
  std::shared_ptr<std::promise<base::Result<Json>>> reply;
};

using WakeChannel = asio::experimental::concurrent_channel<void(asio::error_code, int)>;

// The channels between the link thread and the job. The wake-up channel
// belongs to the job (its executor may go with it); the link reaches it only
// while the job is there.
struct Wire {
  explicit Wire(WakeChannel* wake) : wake(wake) {}
  std::mutex mutex;
  std::deque<Pending> calls;
  // Set once by the link thread when the script has ended, then moved out by the job.
  std::optional<base::Result<sandbox::Outcome>> outcome;
  bool closed = false;
  // Not owned. It is null once the job is gone, so it must be read under the mutex.
  WakeChannel* wake;

  // The channel has one slot, so a send may fail when a wake-up is already waiting. Nothing is
  // lost, since the job looks at the queue and the outcome again after each wake-up. The caller
  // must not hold the mutex, which is taken here.
  void notify() {
    std::lock_guard lock(mutex);
    if (wake) wake->try_send(asio::error_code{}, 0);
  }
  // The job is gone: queued calls get the late answer, later ones "Orvane stopped the script".
  void close() {
    // The queue is swapped out under the lock and answered after its release, so waiting threads
    // are not woken while the mutex is held.
    std::deque<Pending> left;
    {
      std::lock_guard lock(mutex);
      closed = true;
      wake = nullptr;
      left.swap(calls);
    }
    for (auto& p : left)
      p.reply->set_value(base::fail(shown_name(p.name) + " did not answer before the script's time ran out"));
  }
};

// The script's host on the link thread: each request waits for the job's answer.
class ChannelHost : public sandbox::ScriptHost {
 public:
  ChannelHost(std::shared_ptr<Wire> wire, Json context, policy::Settings settings)
      : wire_(std::move(wire)), context_(std::move(context)), settings_(settings) {}

  base::Result<Json> call(const std::string& tool, Json args, Clock::time_point deadline) override {
    return ask(tool, std::move(args), deadline);
  }
  base::Result<Json> test(const std::string& op, Json args, Clock::time_point deadline) override {
    return ask(std::string(kTestPrefix) + op, std::move(args), deadline);
  }
  std::string help(std::optional<std::string> topic) override { return script::help(std::move(topic), settings_); }
  Json context() override { return context_; }

 private:
  // Blocks the link thread until the job answers or the deadline passes. The script therefore gets
  // an error, not a hang, if the job never comes to its request.
  base::Result<Json> ask(std::string name, Json args, Clock::time_point deadline) {
    auto reply = std::make_shared<std::promise<base::Result<Json>>>();
    auto answer = reply->get_future();
    // Taken now because name is moved into the queue below, and the timeout message still needs
    // it.
    std::string shown = shown_name(name);
    {
      std::lock_guard lock(wire_->mutex);
      // Checked under the same lock as the push. Otherwise a request could slip in after close()
      // had emptied the queue and would wait out its whole deadline.
      if (wire_->closed) return base::fail(std::string(kStopped));
      wire_->calls.push_back({std::move(name), std::move(args), reply});
    }
    wire_->notify();
    // The extra 200 ms let an answer sent right at the deadline, such as the timeout text from
    // serve, arrive before this more general message replaces it.
    if (answer.wait_until(deadline + 200ms) != std::future_status::ready)
      return base::fail(shown + " did not answer before the script's time ran out");
    return answer.get();
  }

  std::shared_ptr<Wire> wire_;
  Json context_;
  policy::Settings settings_;
};

// Sets the stop flag and closes the channels when the job ends or is abandoned.
struct CancelOnDrop {
  sandbox::StopFlag stop;
  std::shared_ptr<Wire> wire;
  // The flag goes first, so the script is already told to stop when close() releases a call it is
  // blocked on.
  ~CancelOnDrop() {
    stop->store(true);
    wire->close();
  }
};

// All that the link thread needs, on the heap and owned by that thread once it runs, because the
// thread may outlive the job.
struct LinkStart {
  std::string script;
  sandbox::Limits limits;
  sandbox::StopFlag stop;
  std::shared_ptr<Wire> wire;
  std::unique_ptr<ChannelHost> host;
};

void* link_main(void* arg) {
  // Takes back the ownership that start_link releases, so the struct is freed when the thread
  // ends.
  std::unique_ptr<LinkStart> s(static_cast<LinkStart*>(arg));
  auto outcome = sandbox::run_blocking(s->script, script::api_functions(), s->limits, s->stop, *s->host);
  {
    std::lock_guard lock(s->wire->mutex);
    s->wire->outcome = std::move(outcome);
  }
  // Sent after the lock is released, because notify() takes the same mutex.
  s->wire->notify();
  return nullptr;
}

// The link thread: detached, named, with an 8 MiB stack.
base::Result<void> start_link(std::unique_ptr<LinkStart> start) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, link_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return base::fail("could not start the script: " + std::string(std::strerror(rc)));
  // Ownership passes on only once the thread exists; on the failure path above, the unique_ptr
  // frees the struct. The thread may have deleted it by now, so it must not be dereferenced from
  // here on.
  start.release();
  pthread_setname_np(thread, "orvane-script");
  return {};
}

// A tabId that is missing or not a string counts as no tab. The arguments are expected to be an
// object.
std::optional<std::string> tab_of(const Json& args) {
  if (auto t = args.find("tabId"); t != args.end() && t->is_string()) return t->get<std::string>();
  return std::nullopt;
}

// Builds one of three shapes: a failure with its text and kind, a result the sandbox already cut,
// or a result that is capped here. Empty logs, a zero drop count and an empty list of runs are
// left out.
SortedJson result_object(const sandbox::Outcome& o, const std::string& run_id, const TestSession& session) {
  SortedJson r = SortedJson::object();
  r["ok"] = o.ok();
  if (auto* f = std::get_if<sandbox::Failed>(&o.result)) {
    r["error"] = first(f->text, kErrorChars);
    r["errorKind"] = std::string(sandbox::kind_text(f->kind));
  } else if (o.cut) {
    // Already cut by the sandbox, so it is only marked as truncated and not capped a second time.
    r["result"] = std::get<Json>(o.result);
    r["truncated"] = true;
    r["note"] = fmt::format(
        "the result was longer than {} characters and was cut: return less (filter or summarize in the script)",
        script::kResultCap);
  } else {
    auto [value, cut] = script::capped_result(std::get<Json>(o.result));
    r["result"] = std::move(value);
    if (cut) {
      r["truncated"] = true;
      r["note"] = fmt::format(
          "the result was longer than {} characters and was cut: return less (filter or summarize in the script)",
          script::kResultCap);
    }
  }
  if (!o.logs.empty()) r["logs"] = o.logs;
  if (o.logs_dropped > 0) r["logsDropped"] = o.logs_dropped;
  r["calls"] = o.calls;
  r["ms"] = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(o.elapsed).count());
  r["runId"] = run_id;
  if (!session.runs.empty()) r["testRuns"] = session.runs;
  return r;
}

// The answer with every secret the job's runs typed masked: a page may echo one into a result, an error or a log.
SortedJson masked(SortedJson answer, const TestSession& session) {
  if (session.secrets.empty()) return answer;
  for (const char* key : {"result", "error", "logs"}) {
    if (!answer.contains(key)) continue;
    // scrub_value is given a Json copy, and the masked copy then replaces the original value.
    Json value(answer[key]);
    testrun::scrub_value(value, session.secrets);
    answer[key] = SortedJson(value);
  }
  return answer;
}

// Serves one request within the job's deadline.
asio::awaitable<base::Result<Json>> serve(Handler& handler, std::shared_ptr<TestSession> session, const Job& job,
                                          Pending& p, Clock::time_point deadline) {
  auto ex = co_await asio::this_coro::executor;
  // Uses the job's absolute deadline, so all calls share one budget: with a 10 s timeout, a call
  // that starts after 8 s has 2 s left.
  asio::steady_timer timer(ex, deadline);
  bool is_test = p.name.starts_with(kTestPrefix);
  auto work = is_test ? test_op(handler, session, shown_name(p.name), p.args, job.default_tab)
                      : script_call_in_test(handler, *session, p.name, p.args, job.run_id, job.default_tab);
  // as_tuple returns the timer's error as a value, so the cancelled wait does not throw when the
  // work finishes first.
  auto expiry = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  auto raced = (std::move(work) || std::move(expiry));
  auto first_done = co_await std::move(raced);
  // Index 0 is the work and index 1 the timer. The side that loses the race is cancelled.
  if (first_done.index() == 0) co_return std::move(std::get<0>(first_done));
  std::string late = shown_name(p.name) + " did not finish before the script's time ran out";
  if (!is_test) {
    // The call may have acted on the page: it is audited with the deadline text.
    auto tab = tab_of(p.args);
    if (!tab) tab = job.default_tab;
    std::string audit_tool = "run_script:" + first(p.name, 40);
    auto audited = handler.record_via(audit_tool, tab, late, "run_script:" + job.run_id);
    co_await std::move(audited);
  }
  co_return base::fail(late);
}

}  // namespace

// Text that parses as JSON reaches the script as that value, otherwise as an object: "[1,2]"
// becomes an array and "hello" becomes {"text":"hello"}.
Json into_script_value(Out out) {
  return std::visit(
      [](auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, out::PageText>) {
          auto parsed = base::json::parse(v.text);
          if (parsed) {
            Json value = std::move(*parsed);
            // Only an object can carry the note, so the footer is left out when the text parses to
            // an array or a plain value.
            if (value.is_object() && !v.footer.empty()) value["note"] = v.footer;
            return value;
          }
          Json obj = {{"text", v.text}};
          if (!v.footer.empty()) obj["note"] = v.footer;
          return obj;
        } else if constexpr (std::is_same_v<T, out::Json>) {
          return Json(v.value);
        } else if constexpr (std::is_same_v<T, out::Image>) {
          // The script gets the size in bytes and a hint, not the pixels.
          return Json{{"bytes", v.png.size()},
                      {"note", "images cannot pass through a script: call the screenshot tool directly to see it"},
                      {"taken", true}};
        } else {
          // Serves every other alternative through its data member; an image that comes with page
          // JSON is dropped here. A new alternative needs a data member or a branch of its own.
          return Json(v.data);
        }
      },
      out.v);
}

// Runs one tool call for a script. Once the arguments are known to be an object, refusals,
// failures and successes all run on to the same audit record at the end, so a new check should set
// error instead of returning early.
asio::awaitable<base::Result<Json>> script_call(Handler& handler, std::string tool, Json args, std::string run_id,
                                                std::optional<std::string> default_tab) {
  if (!args.is_object()) co_return base::fail("arguments must be an object");
  Host& host = handler.shared().host();
  // Read anew for each call, so turning the script group off while a script runs refuses its next
  // call.
  policy::Settings settings = host.settings();
  std::optional<std::string> error;
  std::optional<Json> value;
  std::optional<std::string> tab_id;
  if (tool == "test_run" || tool == "collection_run") {
    error = fmt::format("{} cannot run inside a script: call the {} tool directly", tool, tool);
  } else if (tool == "run_script") {
    error = "run_script cannot call itself";
  } else if (!settings.enabled || !settings.groups.script) {
    error = "run_script was turned off by the user (Orvane → Settings → Developer)";
  } else {
    const policy::ToolSpec* spec = policy::spec(tool);
    // The job's tab is filled in only for tools bound to a tab, and only when the script passed no
    // tabId key itself. It happens before authorization, so the policy judges the tab that will be
    // used.
    if (spec && spec->tab_bound && !args.contains("tabId") && default_tab) args["tabId"] = *default_tab;
    tab_id = tab_of(args);
    auto listed = host.list_tabs();
    auto tabs = co_await std::move(listed);
    // Points into tabs, which must stay alive and unchanged until the tab is copied into the call.
    // An id that is not listed gives null, and the policy then sees no facts for it.
    const TabInfo* tab = tab_id ? find_tab(tabs, *tab_id) : nullptr;
    auto admitted =
        policy::authorize(settings, tool, tab_id, tab ? std::optional<policy::TabFacts>(tab->facts()) : std::nullopt);
    if (auto* denied = std::get_if<policy::Denied>(&admitted)) {
      error = denied->display();
    } else {
      ToolCall call{std::get<const policy::ToolSpec*>(admitted),
                    tab_id.value_or(""),
                    tab ? std::optional<TabInfo>(*tab) : std::nullopt,
                    tabs,
                    settings,
                    SortedJson(args),
                    nullptr,
                    {}};
      auto running = handler.run(std::move(call));
      auto ran = co_await std::move(running);
      if (!ran) {
        error = ran.error();
      } else {
        // Copied before *ran is moved from on the next line. A page JSON error sets both
        // variables: the audit records the error, while the script still receives the data.
        if (const std::string* e = ran->error()) error = *e;
        value = into_script_value(std::move(*ran));
      }
    }
  }
  // The refusals above skip the tab lookup, so the audit takes the tab from the arguments here.
  if (!tab_id) tab_id = tab_of(args);
  std::string audit_tool = "run_script:" + first(tool, 40);
  auto audited = handler.record_via(audit_tool, tab_id, error, "run_script:" + run_id);
  co_await std::move(audited);
  // A value wins over an error, so the failure below is reached only when the tool produced no
  // output.
  if (value) co_return std::move(*value);
  co_return base::fail(error.value_or("the tool failed"));
}

// Starts the link thread, serves its requests one at a time until an outcome arrives or the grace
// period ends, then closes test runs and builds the answer. The local guards are destroyed in
// reverse order, so their order of declaration matters: the open run is closed first, then the
// cancel callback is forgotten, then the wire is closed, and the wake channel goes last.
asio::awaitable<base::Result<Out>> run_job(Handler& handler, Job job) {
  const auto deadline = Clock::now() + job.timeout;
  auto ex = co_await asio::this_coro::executor;
  WakeChannel wake(ex, 1);  // outlives the guard below, which detaches it from the wire
  auto wire = std::make_shared<Wire>(&wake);
  if (!job.stop) job.stop = std::make_shared<std::atomic<bool>>(false);
  CancelOnDrop guard{job.stop, wire};
  // The callback holds its own shared references to the flag and the wire, so it does not depend
  // on this frame.
  uint64_t on_cancel = job.cancel.on_cancel([stop = job.stop, wire] {
    stop->store(true);
    wire->notify();
  });
  struct Forget {
    mcp::CancelToken& token;
    uint64_t id;
    ~Forget() { token.forget(id); }
  } forget{job.cancel, on_cancel};

  policy::Settings settings = handler.shared().host().settings();
  sandbox::Workers::shared().keep_ready(settings.enabled && settings.groups.script);
  Json context = job.project ? job.project->context : Json(nullptr);
  sandbox::Limits limits;
  limits.timeout = job.timeout;
  auto started = start_link(std::make_unique<LinkStart>(
      LinkStart{job.script, limits, job.stop, wire, std::make_unique<ChannelHost>(wire, context, settings)}));
  // No test session exists yet, so there is no run to close on this path.
  if (!started) co_return base::fail(started.error());

  auto session = std::make_shared<TestSession>();
  session->script_run_id = job.run_id;
  session->client = handler.shared().client_name(handler.session());
  session->progress = job.progress;
  session->saved = job.saved;
  session->project = job.project;
  // A job dropped with a run open still closes it, in the background.
  struct CloseOnDrop {
    Handler& handler;
    std::shared_ptr<TestSession> session;
    // Runs on every exit from here on, including a normal one, where the finish calls further down
    // have already been awaited.
    ~CloseOnDrop() { finish_abandoned(handler, session, std::string(kStopped)); }
  } close_on_drop{handler, session};
  std::optional<base::Result<sandbox::Outcome>> got;
  for (;;) {
    std::optional<Pending> call;
    {
      std::lock_guard lock(wire->mutex);
      // Queued requests go before the outcome, so the loop ends only when the queue is empty.
      if (!wire->calls.empty()) {
        call = std::move(wire->calls.front());
        wire->calls.pop_front();
      } else if (wire->outcome) {
        got = std::move(wire->outcome);
      }
    }
    if (call) {
      auto serving = serve(handler, session, job, *call, deadline);
      auto answer = co_await std::move(serving);
      call->reply->set_value(std::move(answer));
      // Looks at the wire again without waiting, because several wake-ups may have merged into the
      // single slot of the channel.
      continue;
    }
    if (got) break;
    // Counted from the job's start, not from the last call: a 10 s timeout gives up 15 s after the
    // start.
    asio::steady_timer grace(ex, deadline + kGrace);
    auto woken = wake.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    auto expiry = grace.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    auto raced = (std::move(woken) || std::move(expiry));
    auto which = co_await std::move(raced);
    if (which.index() == 1) {
      // The stop flag is left alone here: an open run closes as timed out, not as stopped by the user.
      got = base::Result<sandbox::Outcome>(
          base::fail(fmt::format("the script did not stop after {} ms", job.timeout.count())));
      break;
    }
  }
  // The reason the script failed, or nothing if it ended normally. A test run is closed with this
  // text.
  std::optional<std::string> note;
  if (!*got)
    note = got->error();
  else if (auto* f = std::get_if<sandbox::Failed>(&(*got)->result))
    note = first(f->text, kNoteChars);
  // A run still open after a script that ended normally was not awaited, hence the fallback text.
  if (session->run) {
    auto finishing = finish_run(handler, session, note.value_or(std::string(kUnawaited)), std::nullopt);
    co_await std::move(finishing);
  }
  auto unstarted = finish_unstarted(handler, session, note);
  co_await std::move(unstarted);
  // Checked only after the runs are closed, so a script that never reported back does not leave
  // one open.
  if (!*got) co_return base::fail(got->error());
  const sandbox::Outcome& o = **got;
  // Built after the finish calls, so the runs and secrets they may add to the session are taken
  // into account.
  SortedJson data = masked(result_object(o, job.run_id, *session), *session);
  std::string label =
      fmt::format("the result of run_script {} (built from tool results, so it carries page content)", job.run_id);
  // A failed script still returns its data, with logs and timings, as a page JSON error. A plain
  // failure is kept for jobs that could not start or gave no outcome.
  if (auto* f = std::get_if<sandbox::Failed>(&o.result))
    co_return Out::page_json_error(std::move(label), fmt::format("script {}", sandbox::kind_text(f->kind)),
                                   std::move(data));
  co_return Out::page_json(std::move(label), std::move(data));
}

// Checks the arguments and builds the job without starting anything. The length limit applies to
// the caller's code, before the test wrapper is added.
base::Result<Job> read_run_script(const Json& args) {
  auto code = require(args, "code");
  if (!code) return base::fail(code.error());
  if (sandbox::char_count(*code) > kMaxCode) return base::fail(fmt::format("code longer than {} characters", kMaxCode));
  uint64_t timeout = script::kDefaultTimeoutMs;
  // Out-of-range values are clamped, not refused: 200 becomes 1000.
  if (auto t = arg_u64(args, "timeoutMs")) timeout = std::clamp<uint64_t>(*t, 1000, script::kMaxTimeoutMs);
  std::optional<std::string> tab;
  if (auto t = arg_str(args, "tabId")) tab = first(*t, kMaxTab);
  std::string script = *code;
  if (auto t = args.find("test"); t != args.end() && !t->is_null()) {
    if (!t->is_object() || !t->contains("name") || !(*t)["name"].is_string())
      return base::fail(
          "test must be an object with a name, e.g. {name: \"Login\", continueOnFailure: true, record: \"actions\"}");
    // Runs the code inside a test callback and carries its return value out through __orvaneValue,
    // so the script's result stays the same as without a test. The newline after the code ends a
    // trailing // comment, which would otherwise swallow the closing brackets.
    script = "const __orvaneTestOptions = " + base::json::dump(*t) +
             "; let __orvaneValue; await orvane.test(__orvaneTestOptions.name, async () => { __orvaneValue = await "
             "(async () => {" +
             *code + "\n})(); }, __orvaneTestOptions); return __orvaneValue;";
  }
  // Until projects are known here: an http(s) env is an ad-hoc context, any other project or env is none.
  constexpr std::string_view kNoProject =
      "no project: the client advertised no roots with .orvane/ or a git repo and the user added none in Orvane";
  std::shared_ptr<const ProjectCtx> project;
  auto env = arg_str(args, "env");
  bool http_env = env && (env->starts_with("http://") || env->starts_with("https://"));
  if ((args.contains("project") && !args["project"].is_null()) || (env && !http_env))
    return base::fail(std::string(kNoProject));
  // The URL serves as both base URL and name, and the context has no credentials.
  if (http_env)
    project = std::make_shared<ProjectCtx>(
        ProjectCtx{Json{{"credentials", Json::object()}, {"env", Json{{"baseUrl", *env}, {"name", *env}}}}});
  // Cancel token and progress are left at their defaults here; run_script fills them in before the
  // job starts.
  return Job{std::move(script),
             script::run_id(),
             std::move(tab),
             std::chrono::milliseconds(timeout),
             std::make_shared<std::atomic<bool>>(false),
             std::move(project)};
}

// Bad arguments fail here, before any thread or test session exists.
asio::awaitable<base::Result<Out>> run_script(Handler& handler, Json args, mcp::CancelToken cancel,
                                              std::shared_ptr<Progress> progress) {
  auto job = read_run_script(args);
  if (!job) co_return base::fail(job.error());
  job->cancel = std::move(cancel);
  job->progress = std::move(progress);
  auto running = run_job(handler, std::move(*job));
  co_return co_await std::move(running);
}

}  // namespace devtools::server
