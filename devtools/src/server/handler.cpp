/*
 * Answers the MCP requests and notifications of one client. on_request picks the method; a tool
 * call then passes policy::authorize, the runner and the audit step before its answer leaves.
 * Session state sits in a map reached through Shared and guarded by its lock, which is not held
 * across an await, so an entry is looked up again afterwards and may be gone by then. initialize
 * has to run before initialized and refresh_roots, since it stores the client info and the peer
 * that they read.
 */
#include "devtools/server/handler.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/runtime.h"
#include "base/utf8.h"
#include "devtools/capture/text.h"
#include "devtools/prompts/prompts.h"
#include "devtools/server/resources.h"
#include "devtools/testrun/runs.h"
#include "devtools/untrusted/wrap.h"

namespace devtools::server {

using base::json::Json;
using base::json::SortedJson;

namespace {

// Protocol versions that are answered with the same version the client asked for; see
// negotiate_version for the others.
constexpr std::array<std::string_view, 4> kVersions = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};
constexpr std::string_view kRunsOff = "test runs are turned off by the user";
constexpr std::string_view kLibraryErrorLabel = "an error from Orvane's page library that quotes page content";
constexpr std::string_view kReportLabel = "a test run report (names, errors and evidence come from scripts and pages)";

mcp::RpcError invalid(std::string message) {
  return {mcp::code::kInvalidParams, std::move(message)};
}

// The URI comes from the client, so it is cleaned and limited to 120 before it is quoted back.
std::string unknown_resource(std::string_view uri) {
  return fmt::format("unknown resource {}", capture::clean_text(uri, 120, false));
}

// Missing key, wrong type and non-object all give nullopt, which lets the request handlers fall
// back to an empty string with value_or.
std::optional<std::string> string_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Test runs need both groups: turning off either tests or script also hides the run resources.
bool runs_on(const policy::Settings& s) {
  return s.enabled && s.groups.tests && s.groups.script;
}

// Keeps "no such tab" as nullopt, so that policy::authorize decides what an unknown tab means for
// the tool.
std::optional<policy::TabFacts> facts_of(const TabInfo* tab) {
  if (!tab) return std::nullopt;
  return tab->facts();
}

Json text_item(std::string text) {
  return Json{{"type", "text"}, {"text", std::move(text)}};
}

// Sends a call's progress texts in order, numbered from 1; the first failed
// send ends the reporting.
class Reporter {
 public:
  Reporter(mcp::Peer peer, std::shared_ptr<Progress> progress)
      : peer_(std::move(peer)), progress_(std::move(progress)) {}
  // The lock is held over both taking and sending, so two flushes at the same time cannot mix up
  // the order or the numbers.
  void flush() {
    std::lock_guard lock(mutex_);
    for (auto& text : progress_->take()) {
      // Texts already taken from the queue are dropped here once a send has failed.
      if (dead_) return;
      ++count_;
      Json params = {{"progressToken", progress_->token()}, {"progress", count_}, {"message", std::move(text)}};
      if (!peer_.notify("notifications/progress", params)) dead_ = true;
      last_sent_ = std::chrono::steady_clock::now();
    }
  }
  // How long the answer should still wait so that it does not reach the
  // client in the same read as the last progress line: the SDK client hands
  // notifications on a microtask later and drops progress whose request has
  // already been answered by then.
  std::chrono::milliseconds answer_delay() {
    std::lock_guard lock(mutex_);
    // Without a progress line there is nothing to keep apart, so the answer goes out at once.
    if (!last_sent_) return std::chrono::milliseconds(0);
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *last_sent_);
    // With a gap of 15 ms, a line sent 4 ms ago leaves 11 ms to wait, and one sent 20 ms ago
    // leaves none.
    return since >= kGap ? std::chrono::milliseconds(0) : kGap - since;
  }

 private:
  std::mutex mutex_;
  mcp::Peer peer_;
  std::shared_ptr<Progress> progress_;
  uint32_t count_ = 0;
  bool dead_ = false;
  // Steady clock, so a change of the system time cannot stretch or shorten the wait computed from
  // it.
  std::optional<std::chrono::steady_clock::time_point> last_sent_;
  static constexpr std::chrono::milliseconds kGap{15};
};

// The agent library's answer: its value or its failure text.
base::Result<SortedJson> parse_op_result(std::string_view answer) {
  constexpr const char* kMalformed = "the page returned a malformed result";
  auto parsed = base::json::parse(answer);
  if (!parsed || !parsed->is_object()) return base::fail(kMalformed);
  auto ok = parsed->find("ok");
  if (ok == parsed->end() || !ok->is_boolean()) return base::fail(kMalformed);
  if (ok->get<bool>()) {
    auto value = parsed->find("value");
    // Success without a value is valid and becomes null, for operations that have nothing to
    // return.
    if (value == parsed->end()) return SortedJson(nullptr);
    return SortedJson(*value);
  }
  auto error = parsed->find("error");
  // A missing or non-string error becomes "failed", which is_fixed_library_error also knows, so
  // page() passes it on without a wrapper.
  std::string text = error != parsed->end() && error->is_string() ? error->get<std::string>() : "failed";
  return base::fail(capture::clean_text(text, 500, false));
}

}  // namespace

// Returns a view into kVersions or the constant, not into `requested`, so the result outlives the
// argument. An unknown or empty version gets kLatestProtocol and not an error.
std::string_view negotiate_version(std::string_view requested) {
  for (auto v : kVersions)
    if (v == requested) return v;
  return kLatestProtocol;
}

void report_progress(const ToolCall& call, std::string_view text) {
  // `progress` is null when the client sent no progress token, and the text is then dropped.
  if (call.progress) call.progress->push(text);
}

// Tells the library's own fixed messages from texts that may quote the page; page() wraps the
// latter as untrusted. The two literals must match the ones in parse_op_result exactly, or those
// messages would start to be wrapped.
bool is_fixed_library_error(std::string_view error) {
  if (error == "failed" || error == "the page returned a malformed result") return true;
  if (error.find('\n') != std::string_view::npos) return false;
  // "unknown op " is 11 bytes long; 40 characters of up to 4 UTF-8 bytes each bring the limit to
  // 171 bytes. A longer text is treated as page content.
  if (error.starts_with("unknown op ")) return error.size() <= 11 + 40 * 4;
  return false;
}

// The id is a key into the shared session map. The entry may be missing, so each use looks it up
// and checks.
std::shared_ptr<Handler> Handler::for_session(std::shared_ptr<Shared> shared, uint64_t session, Runner runner) {
  return std::shared_ptr<Handler>(new Handler(std::move(shared), session, std::move(runner)));
}

// With no session id, nothing is stored in the session map: roots and subscriptions are skipped,
// and audit entries carry session 0.
std::shared_ptr<Handler> Handler::without_session(std::shared_ptr<Shared> shared, Runner runner) {
  return std::shared_ptr<Handler>(new Handler(std::move(shared), std::nullopt, std::move(runner)));
}

asio::awaitable<mcp::Reply> Handler::on_request(mcp::Request request, mcp::RequestContext ctx) {
  const auto& m = request.method;
  // Params that are not an object are replaced by an empty one, so the handlers below can search
  // it without checking first. `p` lives in this coroutine's frame, which is why they may take it
  // by reference across their awaits.
  Json p = request.params.is_object() ? std::move(request.params) : Json::object();
  if (m == "initialize") co_return initialize(p, ctx.peer);
  if (m == "tools/list") co_return list_tools();
  if (m == "tools/call") co_return co_await call_tool(p, ctx.peer, ctx.cancel);
  if (m == "resources/list") co_return co_await list_resources();
  if (m == "resources/read") co_return co_await read_resource(p);
  if (m == "resources/subscribe") co_return co_await subscribe(p);
  if (m == "resources/unsubscribe") co_return unsubscribe(p);
  if (m == "prompts/list") co_return prompts::list();
  if (m == "prompts/get") {
    std::string name = string_member(p, "name").value_or("");
    std::optional<Json> args;
    if (p.contains("arguments") && p["arguments"].is_object()) args = p["arguments"];
    auto got = prompts::get(name, args);
    // A failed prompt lookup is a protocol error. A failed tool call is not: call_tool returns it
    // as a normal result with isError set.
    if (!got) co_return tl::unexpected(invalid(got.error()));
    co_return *got;
  }
  co_return tl::unexpected(mcp::method_not_found(m));
}

void Handler::on_notification(const mcp::Notification& n, const mcp::Peer& peer) {
  if (n.method == "notifications/initialized")
    initialized(peer);
  else if (n.method == "notifications/roots/list_changed")
    refresh_roots();
}

// ---- session start and roots ----

Json Handler::initialize(const Json& params, const mcp::Peer& peer) {
  // Comes first because initialized later reads name, version and capabilities back from the peer,
  // not from its own notification.
  peer.set_client_info(params);
  bool roots =
      params.contains("capabilities") && params["capabilities"].is_object() && params["capabilities"].contains("roots");
  if (session_) {
    auto lock = shared_->sessions().lock();
    auto it = shared_->sessions().map.find(*session_);
    if (it != shared_->sessions().map.end()) {
      it->second.roots_capable = roots;
      // refresh_roots takes its peer from here; as long as none is stored it returns without doing
      // anything.
      it->second.peer = peer;
    }
  }
  std::string requested = string_member(params, "protocolVersion").value_or("");
  return Json{{"protocolVersion", negotiate_version(requested)},
              {"capabilities",
               {{"prompts", Json::object()},
                {"resources", {{"listChanged", true}, {"subscribe", true}}},
                {"tools", {{"listChanged", true}}}}},
              {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}},
              {"instructions", kInstructions}};
}

void Handler::initialized(const mcp::Peer& peer) {
  Json info = peer.client_info();
  std::optional<std::string> name, version;
  bool roots = false;
  if (info.is_object()) {
    if (info.contains("clientInfo")) {
      // Name and version are text chosen by the client, so they are cleaned and cut before they
      // reach the session entry and the host.
      if (auto n = string_member(info["clientInfo"], "name")) name = capture::clean_text(*n, 80, false);
      if (auto v = string_member(info["clientInfo"], "version")) version = capture::clean_text(*v, 40, false);
    }
    roots = info.contains("capabilities") && info["capabilities"].is_object() && info["capabilities"].contains("roots");
  }
  if (!session_) return;
  {
    auto lock = shared_->sessions().lock();
    auto it = shared_->sessions().map.find(*session_);
    if (it != shared_->sessions().map.end()) {
      it->second.name = name;
      it->second.version = version;
      it->second.roots_capable = roots;
    }
  }
  // Placed after the block because refresh_roots takes the session lock itself. The host is
  // likewise called with the lock released.
  if (roots) refresh_roots();
  shared_->host().on_client(ClientEvent{*session_, "connected", name, version, now_ms()});
}

// Copies the peer out under the lock and asks the client for its roots in a separate task, so the
// notification handler does not wait for the client's reply.
void Handler::refresh_roots() {
  if (!session_) return;
  std::optional<mcp::Peer> peer;
  {
    auto lock = shared_->sessions().lock();
    auto it = shared_->sessions().map.find(*session_);
    if (it == shared_->sessions().map.end() || !it->second.peer) return;
    peer = it->second.peer;
  }
  // The lambda captures nothing and gets its values as parameters. Parameters are moved into the
  // coroutine frame, while captures would be gone with the temporary lambda after the first
  // suspension.
  base::spawn([](std::shared_ptr<Shared> shared, uint64_t id, mcp::Peer peer) -> asio::awaitable<void> {
    auto awaited1 = fetch_roots(std::move(peer));
    auto roots = co_await std::move(awaited1);
    auto lock = shared->sessions().lock();
    // The session may have ended while the client was answering; the roots are then discarded.
    if (auto it = shared->sessions().map.find(id); it != shared->sessions().map.end())
      it->second.roots = std::move(roots);
  }(shared_, *session_, std::move(*peer)));
}

// ---- tools ----

Json Handler::list_tools() const {
  // Built from the current settings on each request, so a change by the user shows in the next
  // listing.
  Json tools = Json::array();
  for (auto& t : tools_for(shared_->host().settings())) tools.push_back(Json(t));
  return Json{{"tools", std::move(tools)}};
}

// Runs one tool from admission to answer. Refusal, failure and success all pass through the same
// end: close the progress, record the call, then answer. `error` feeds the record in each case,
// and becomes the answer's text if the tool produced no output.
asio::awaitable<Json> Handler::call_tool(const Json& params, const mcp::Peer& peer, mcp::CancelToken cancel) {
  SortedJson args = params.contains("arguments") && params["arguments"].is_object() ? SortedJson(params["arguments"])
                                                                                    : SortedJson::object();
  std::string name = string_member(params, "name").value_or("");
  std::optional<std::string> tab_id;
  // Copied out before `args` is moved into the call; the string is needed again for the audit
  // entry.
  if (auto t = args.find("tabId"); t != args.end() && t->is_string()) tab_id = t->get<std::string>();

  std::shared_ptr<Progress> progress;
  std::shared_ptr<Reporter> reporter;
  if (params.contains("_meta") && params["_meta"].is_object() && params["_meta"].contains("progressToken")) {
    const Json& token = params["_meta"]["progressToken"];
    // The protocol allows a string or a number as token. With another type the call runs without
    // progress.
    if (token.is_string() || token.is_number()) {
      progress = std::make_shared<Progress>(token);
      reporter = std::make_shared<Reporter>(peer, progress);
      // The reporter owns the progress object, so a strong pointer in this callback would make a
      // cycle and neither would be freed.
      progress->set_wake([weak = std::weak_ptr<Reporter>(reporter)] {
        if (auto r = weak.lock()) r->flush();
      });
    }
  }

  auto settings = shared_->host().settings();
  auto awaited2 = shared_->host().list_tabs();
  auto tabs = co_await std::move(awaited2);
  // Points into `tabs`, so that list has to stay alive and unchanged until the call has been
  // built.
  const TabInfo* tab = tab_id ? find_tab(tabs, *tab_id) : nullptr;
  auto admitted = policy::authorize(settings, name, tab_id, facts_of(tab));

  std::optional<std::string> error;
  std::optional<Out> out;
  if (auto* denied = std::get_if<policy::Denied>(&admitted)) {
    error = denied->display();
  } else {
    ToolCall call{std::get<const policy::ToolSpec*>(admitted),
                  tab_id.value_or(""),
                  tab ? std::optional<TabInfo>(*tab) : std::nullopt,
                  tabs,
                  settings,
                  std::move(args),
                  progress,
                  {},
                  cancel};
    auto awaited3 = run(std::move(call));
    auto ran = co_await std::move(awaited3);
    if (ran)
      out = std::move(*ran);
    else
      error = ran.error();
  }
  // Every queued progress text leaves before the answer.
  if (progress) {
    // Closed before the last flush, which then sends what is still queued. The wait after it keeps
    // the answer apart from the final progress line.
    progress->close();
    reporter->flush();
    if (auto wait = reporter->answer_delay(); wait.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, wait);
      auto awaited_gap = timer.async_wait(asio::use_awaitable);
      co_await std::move(awaited_gap);
    }
  }
  // A tool can return output that itself carries an error. The record then counts as failed, while
  // the client still gets the output's content.
  if (out && out->error()) error = *out->error();
  co_await record_via(std::string(name), tab_id, error, std::nullopt);

  if (!out) co_return Json{{"content", Json::array({text_item(*error)})}, {"isError", true}};
  // Read before into_content, which consumes the output.
  bool is_error = out->is_error();
  Json content = Json::array();
  for (auto& item : std::move(*out).into_content()) content.push_back(std::move(item));
  co_return Json{{"content", std::move(content)}, {"isError", is_error}};
}

asio::awaitable<base::Result<Out>> Handler::run(ToolCall call) {
  if (!runner_) co_return base::fail(fmt::format("the {} tool is not available in this build", call.spec->name));
  auto awaited4 = runner_(*this, std::move(call));
  co_return co_await std::move(awaited4);
}

// Writes the audit entry if a log is configured, then tells the host about the activity. The host
// is told in both cases, with the same time and cleaned tool name.
asio::awaitable<void> Handler::record_via(std::string tool, std::optional<std::string> tab,
                                          std::optional<std::string> error, std::optional<std::string> via) {
  int64_t ts = now_ms();
  std::string cleaned = capture::clean_text(tool, 64, false);
  // Taken before `error` is moved into the entry, because the activity event at the end needs it
  // too.
  bool ok = !error;
  if (auto audit = shared_->audit()) {
    AuditEntry entry{
        ts, session_.value_or(0), shared_->client_name(session_), cleaned, tab, ok, std::move(error), std::move(via)};
    // File writing blocks, so it is done through base::blocking and not on this coroutine's
    // executor. The captured `audit` keeps the log alive meanwhile.
    auto write = [audit, entry = std::move(entry)] { audit->record(entry); };
    co_await base::blocking(std::move(write));
  }
  shared_->host().on_activity(Activity{session_.value_or(0), cleaned, std::move(tab), ok, ts});
}

// ---- the page call ----

asio::awaitable<base::Result<SortedJson>> Handler::page(std::string tab, std::string op, SortedJson args,
                                                        std::chrono::milliseconds timeout) {
  auto awaited5 = shared_->host().call_isolated(std::move(tab), std::move(op), json_compact(args), timeout);
  auto answer = co_await std::move(awaited5);
  if (!answer) co_return base::fail(answer.error());
  auto value = parse_op_result(*answer);
  if (value || is_fixed_library_error(value.error())) co_return value;
  co_return base::fail(untrusted::wrap(kLibraryErrorLabel, value.error()));
}

// Three outcomes: true once the page is complete, false when 10 seconds have passed, nullopt when
// the page state cannot be read, for example because the tab is gone.
asio::awaitable<std::optional<bool>> Handler::wait_loaded(std::string tab) {
  auto ex = co_await asio::this_coro::executor;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto awaited6 = shared_->host().page_state(tab);
    auto state = co_await std::move(awaited6);
    if (!state) co_return std::nullopt;
    if (!state->loading) {
      // The host no longer reporting a load is not enough; the document itself must say
      // "complete". A failed or slow info call counts as not ready yet and leads to another round.
      auto awaited7 = page(tab, "info", SortedJson::object(), std::chrono::milliseconds(1500));
      auto info = co_await std::move(awaited7);
      if (info && info->is_object() && info->value("readyState", "") == "complete") co_return true;
    }
    // Checked after the attempt, so the page is asked at least once, and the last attempt can
    // carry the total a little past the deadline.
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    asio::steady_timer pause(ex, std::chrono::milliseconds(150));
    asio::error_code ec;
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// ---- resources ----

asio::awaitable<Json> Handler::list_resources() {
  Json list = Json::array();
  auto settings = shared_->host().settings();
  // Either group is enough, since the inbox draws on both console and network.
  if (settings.enabled && (settings.groups.console || settings.groups.network)) {
    auto awaited8 = shared_->host().list_tabs();
    auto tabs = co_await std::move(awaited8);
    for (const auto& tab : tabs) {
      if (!policy::tab_visible(settings.scope, tab.facts())) continue;
      list.push_back(Json{{"uri", errors_resource_uri(tab.id)},
                          {"name", "errors-" + tab.id},
                          {"title", fmt::format("Error Inbox of tab {}", tab.id)},
                          {"description",
                           "Grouped errors of this tab, one line per group (same as the errors tool). Subscribe to be "
                           "notified when a group appears or recurs."},
                          {"mimeType", "text/plain"}});
    }
  }
  // Settings are read a second time because the user may have changed them while the tab list was
  // awaited.
  auto again = shared_->host().settings();
  auto dir = shared_->host().test_runs_dir();
  if (dir && runs_on(again)) {
    auto listing = [dir = *dir] { return testrun::list_runs(dir, 10); };
    auto awaited9 = base::blocking(std::move(listing));
    auto runs = co_await std::move(awaited9);
    for (const auto& run : runs) {
      list.push_back(Json{{"uri", test_run_resource_uri(run.id)},
                          {"name", "test-run-" + run.id},
                          {"title", fmt::format("Test run {} ({})", run.id, run.status)},
                          {"description",
                           "The run's report.json, rewritten after every step and action while it runs. Subscribe to "
                           "follow a run live."},
                          {"mimeType", "text/plain"}});
    }
  }
  co_return Json{{"resources", std::move(list)}};
}

// Applies the admission rules of the errors tool to a resource URI, so reading or subscribing
// cannot reach a tab that the tool would refuse. It returns the settings used for the decision
// along with the tab.
asio::awaitable<tl::expected<Handler::ErrorsTab, mcp::RpcError>> Handler::errors_resource_tab(std::string_view uri) {
  auto tab = tab_of_errors_resource(uri);
  if (!tab) co_return tl::unexpected(invalid(unknown_resource(uri)));
  auto settings = shared_->host().settings();
  auto awaited10 = shared_->host().list_tabs();
  auto tabs = co_await std::move(awaited10);
  auto admitted = policy::authorize(settings, "errors", *tab, facts_of(find_tab(tabs, *tab)));
  if (auto* denied = std::get_if<policy::Denied>(&admitted)) co_return tl::unexpected(invalid(denied->display()));
  co_return ErrorsTab{std::move(*tab), settings};
}

asio::awaitable<mcp::Reply> Handler::read_resource(const Json& params) {
  std::string uri = string_member(params, "uri").value_or("");
  if (auto run_id = test_run_of_resource(uri)) {
    if (!runs_on(shared_->host().settings())) co_return tl::unexpected(invalid(std::string(kRunsOff)));
    auto dir = shared_->host().test_runs_dir();
    if (!dir) co_return tl::unexpected(invalid("no test runs folder"));
    // Runs as a blocking task and therefore owns its path. An unreadable file and text that is not
    // valid UTF-8 both yield nullopt, since the text has to fit into a JSON answer.
    auto read = [file = *dir / *run_id / "report.json"]() -> std::optional<std::string> {
      std::ifstream in(file, std::ios::binary);
      if (!in) return std::nullopt;
      std::ostringstream text;
      text << in.rdbuf();
      if (in.bad() || !base::utf8::is_valid(text.str())) return std::nullopt;
      return text.str();
    };
    auto awaited11 = base::blocking(std::move(read));
    auto text = co_await std::move(awaited11);
    if (!text) co_return tl::unexpected(invalid("no such test run (yet)"));
    // Shortened first and wrapped second, so the cut cannot remove the end of the wrapper.
    Json item = {{"uri", uri}, {"mimeType", "text/plain"}, {"text", untrusted::wrap(kReportLabel, capped(*text))}};
    co_return Json{{"contents", Json::array({std::move(item)})}};
  }
  auto awaited12 = errors_resource_tab(uri);
  auto admitted = co_await std::move(awaited12);
  if (!admitted) co_return tl::unexpected(admitted.error());
  // The inbox text is the errors tool's own answer on that tab.
  auto awaited13 = shared_->host().list_tabs();
  auto tabs = co_await std::move(awaited13);
  // The tab list is fetched again after admission, and the tab may have closed in between; the
  // call then carries no tab info.
  const TabInfo* tab = find_tab(tabs, admitted->tab);
  ToolCall call{policy::spec("errors"),
                admitted->tab,
                tab ? std::optional<TabInfo>(*tab) : std::nullopt,
                tabs,
                admitted->settings,
                SortedJson{{"tabId", admitted->tab}},
                nullptr};
  auto awaited14 = run(std::move(call));
  auto ran = co_await std::move(awaited14);
  std::string text;
  if (!ran) {
    text = ran.error();
  } else {
    // The content items are joined into one string; those that are not text are left out.
    for (auto& item : std::move(*ran).into_content())
      if (item.value("type", "") == "text") text += item.value("text", "");
  }
  Json item = {{"uri", uri}, {"mimeType", "text/plain"}, {"text", std::move(text)}};
  co_return Json{{"contents", Json::array({std::move(item)})}};
}

asio::awaitable<mcp::Reply> Handler::subscribe(const Json& params) {
  std::string uri = string_member(params, "uri").value_or("");
  // The run is not looked up here, only the form of the URI and the settings are checked.
  if (test_run_of_resource(uri)) {
    if (!runs_on(shared_->host().settings())) co_return tl::unexpected(invalid(std::string(kRunsOff)));
  } else {
    auto awaited15 = errors_resource_tab(uri);
    auto admitted = co_await std::move(awaited15);
    if (!admitted) co_return tl::unexpected(admitted.error());
  }
  if (!session_) co_return Json::object();
  auto lock = shared_->sessions().lock();
  auto it = shared_->sessions().map.find(*session_);
  if (it == shared_->sessions().map.end()) co_return Json::object();
  auto& subs = it->second.subscriptions;
  // Subscribing again to a URI already followed is accepted even at the limit, because the set
  // does not grow.
  if (!subs.count(uri) && subs.size() >= kMaxSubscriptions)
    co_return tl::unexpected(invalid(
        fmt::format("this session already follows {} resources: unsubscribe from one first", kMaxSubscriptions)));
  subs.insert(uri);
  co_return Json::object();
}

// Checks neither settings nor tab, so a client can still drop a subscription after the group was
// turned off or the tab closed. An unknown URI is no error.
Json Handler::unsubscribe(const Json& params) {
  std::string uri = string_member(params, "uri").value_or("");
  if (session_) {
    auto lock = shared_->sessions().lock();
    auto it = shared_->sessions().map.find(*session_);
    if (it != shared_->sessions().map.end()) it->second.subscriptions.erase(uri);
  }
  return Json::object();
}

}  // namespace devtools::server
