/*
 * Turns a saved test into a job for the script engine. prepare finds the test, loads the project's
 * config, picks the env, and checks protection, credentials, record mode and settings; only after
 * that does it look up or open a tab. Its result holds the wrapped script, the tab, the saved-test
 * context and the project context, which execute moves into a server::Job. The RunControl given to
 * prepare travels inside SavedCtx, so the job's run id and stop flag come from that same object.
 */
#include "devtools/savedexec/execute.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "base/runtime.h"
#include "devtools/capture/text.h"
#include "devtools/project/projects.h"
#include "devtools/savedexec/save.h"
#include "devtools/server/handler.h"
#include "devtools/server/server.h"

namespace devtools::savedexec {

namespace fs = std::filesystem;
using base::json::Json;

namespace {

constexpr std::string_view kNoEnv =
    "this test has no env or base URL to open: pass tabId, or env (a name from .orvane/config.json or a URL)";

// The tab the request names, when it exists and the settings show it to agents.
asio::awaitable<base::Result<std::string>> named_tab(server::Handler& handler, std::string id) {
  policy::Settings settings = handler.shared().host().settings();
  auto listing = handler.shared().host().list_tabs();
  auto tabs = co_await std::move(listing);
  const server::TabInfo* tab = server::find_tab(tabs, id);
  // A hidden tab and a missing one give the same message, so the caller cannot tell which it was.
  // The id comes from the request, so it is cleaned and cut to 80 before it is echoed.
  if (!settings.enabled || !tab || !policy::tab_visible(settings.scope, tab->facts()))
    co_return base::fail(
        fmt::format("tab {} does not exist or is not shared with AI", capture::clean_text(id, 80, false)));
  co_return id;
}

// A new tab at the env's root, opened the way a script opens one.
asio::awaitable<base::Result<std::string>> opened_tab(server::Handler& handler, std::string url, std::string run_id) {
  auto opening = server::script_call(handler, "open_tab", Json{{"url", url}}, std::move(run_id), std::nullopt);
  auto opened = co_await std::move(opening);
  if (!opened) co_return base::fail(opened.error());
  // A call that succeeds but returns no string tabId still counts as a failure, since the run
  // would have no tab to start in.
  if (auto t = opened->find("tabId"); t != opened->end() && t->is_string()) co_return t->get<std::string>();
  co_return base::fail(std::string("Orvane did not open a tab"));
}

}  // namespace

// Tries the request's env, then the test's env, then the test's base URL, then what the config
// gives when asked without a name. An empty optional inside a successful result means there is no
// env at all, which prepare accepts when the request names a tab.
base::Result<std::optional<project::EnvConfig>> pick_env(const project::ProjectConfig& config,
                                                         const std::optional<std::string>& env,
                                                         const saved::SavedTest& test) {
  // A request env replaces the test's own env entirely. When either is present the base URL below
  // is not consulted, even if the name lookup fails.
  std::optional<std::string> text = env ? env : test.meta.env;
  if (text) {
    // The URL reading comes first: text that parses as a plain http or https URL becomes an ad hoc
    // env, and other text is looked up as a name in the config.
    if (auto ad_hoc = env_from_url(*text)) return ad_hoc;
    auto found = config.env(text);
    if (!found) return base::fail(found.error());
    if (!*found) return std::optional<project::EnvConfig>();
    return std::optional<project::EnvConfig>(**found);
  }
  if (test.meta.base_url)
    if (auto ad_hoc = env_from_url(*test.meta.base_url)) return ad_hoc;
  auto found = config.env(std::nullopt);
  if (!found) return base::fail(found.error());
  if (!*found) return std::optional<project::EnvConfig>();
  return std::optional<project::EnvConfig>(**found);
}

// Lists for each credential its name and the names of its fields, adding the username when there
// is one. Other field values must stay out of this object, because it becomes the project context
// of the running job.
Json context_json(const project::ProjectConfig& config, const std::optional<project::EnvConfig>& env) {
  base::json::SortedJson credentials = base::json::SortedJson::object();
  for (const auto& [name, c] : config.credentials) {
    base::json::SortedJson member = {{"fields", c.field_names()}, {"name", c.name}};
    if (c.username) member["username"] = *c.username;
    credentials[name] = std::move(member);
  }
  base::json::SortedJson out = base::json::SortedJson::object();
  out["credentials"] = std::move(credentials);
  // Without an env the key is still written, as null, so readers can rely on it being there.
  out["env"] = env ? base::json::SortedJson{{"baseUrl", env->base_url.href()}, {"name", env->name}}
                   : base::json::SortedJson(nullptr);
  return Json(out);
}

std::shared_ptr<const server::ProjectCtx> project_ctx(project::ProjectConfig config, std::optional<fs::path> root,
                                                      std::optional<project::EnvConfig> env) {
  auto ctx = std::make_shared<server::ProjectCtx>();
  // Must run before config and env are moved into ctx below, as it reads both.
  ctx->context = context_json(config, env);
  ctx->config = std::move(config);
  ctx->root = std::move(root);
  ctx->env = std::move(env);
  return ctx;
}

// A script that already calls orvane.test is returned unchanged, so the record mode passed here
// has no effect on its text. Any other script is wrapped in one test named after the saved test.
std::string wrap_script(const saved::SavedTest& test, std::string_view record) {
  if (saved::uses_test(test.script)) return test.script;
  Json options = Json::object();
  options["name"] = test.meta.name;
  options["record"] = std::string(record);
  // The options go in as dumped JSON, so quotes in a test name cannot break the script. The inner
  // async function lets the saved script use return; its value is kept in __orvaneValue and handed
  // back after the test. The newline before the closing braces matters: a script ending in a //
  // comment would otherwise comment them out.
  return "const __orvaneSaved = " + base::json::dump(options) +
         "; let __orvaneValue; await orvane.test(__orvaneSaved.name, async () => { __orvaneValue = await (async () "
         "=> {" +
         test.script + "\n})(); }, __orvaneSaved); return __orvaneValue;";
}

// With a session only that session's roots are asked for; without one the roots of all clients are
// used. Folders the user added are passed as a separate list either way.
asio::awaitable<std::vector<KnownProject>> handler_projects(server::Handler& handler) {
  std::vector<fs::path> roots;
  if (auto session = handler.session()) {
    auto asking = handler.shared().session_roots(*session);
    roots = co_await std::move(asking);
  } else {
    roots = handler.shared().all_client_roots();
  }
  std::vector<fs::path> users;
  for (const auto& u : handler.shared().host().user_projects()) users.emplace_back(u.root);
  co_return known_projects(roots, users);
}

asio::awaitable<base::Result<Prepared>> prepare(server::Handler& handler, std::chrono::milliseconds timeout,
                                                PlayRequest request, std::shared_ptr<RunControl> control) {
  server::Host& host = handler.shared().host();
  auto listing = handler_projects(handler);
  auto known = co_await std::move(listing);
  std::optional<fs::path> preferred;
  if (request.project) preferred = fs::path(*request.project);
  // The lambda captures its inputs by value, so the file search shares no data with this coroutine
  // while it runs.
  auto finding = base::blocking(
      [id = request.id, preferred, known, tmp = host.tests_dir()] { return find_test(id, preferred, known, tmp); });
  auto found = co_await std::move(finding);
  if (!found) co_return base::fail(found.error());
  Located located = std::move(*found);
  // Refers into located, which therefore has to stay whole until the end; located.root is copied
  // rather than moved for the same reason.
  const saved::SavedTest& test = located.test;

  project::ProjectConfig config;
  if (located.root) {
    auto loading = base::blocking([root = *located.root] { return project::load_config(root); });
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return base::fail(loaded.error());
    // When no config was loaded, config keeps its default value and the checks below run against
    // that.
    if (*loaded) config = std::move(**loaded);
  }
  auto env = pick_env(config, request.env, test);
  if (!env) co_return base::fail(env.error());
  if (auto p = project::check_protected(config, *env ? &**env : nullptr, test.meta.id, test.meta.read_only); !p)
    co_return base::fail(p.error());
  // Checked before a tab is opened, so a test with an undeclared credential fails without leaving
  // a new tab behind.
  for (const auto& name : saved::credential_refs(test.script))
    if (!config.credentials.contains(name))
      co_return base::fail(
          fmt::format("the test uses credential {}, which the project's .orvane/config.json does not declare",
                      base::debug_quoted(name)));
  std::optional<testrun::RecordMode> record;
  if (request.record) {
    record = testrun::RecordMode::parse(*request.record);
    if (!record) co_return base::fail(std::string("record must be 'off', 'steps', 'actions' or 'video'"));
  }
  policy::Settings settings = host.settings();
  if (!settings.enabled || !settings.groups.script || !settings.groups.tests)
    co_return base::fail(std::string(kTestsOff));

  // Starts as the failure to report: if the request has no tab and there is no env, neither branch
  // below replaces it.
  base::Result<std::string> tab = base::fail(std::string(kNoEnv));
  // A named tab wins over opening one, but the env picked above is still recorded in the run and
  // its project context.
  if (request.tab_id) {
    auto naming = named_tab(handler, *request.tab_id);
    tab = co_await std::move(naming);
  } else if (*env) {
    auto opening = opened_tab(handler, (*env)->url("/"), control->run_id());
    tab = co_await std::move(opening);
  }
  if (!tab) co_return base::fail(tab.error());

  Prepared out;
  // The request's mode goes before the test's own: a request for 'video' on a test saved with
  // 'steps' gives 'video', and no request gives 'steps'. SavedCtx gets only the override, so it
  // stays empty in the second case.
  std::string mode = record ? std::string(record->text()) : test.meta.record;
  out.script = wrap_script(test, mode);
  out.tab = std::move(*tab);
  out.saved = SavedCtx{test.meta.id, test.meta.ticket, *env ? std::optional<std::string>((*env)->name) : std::nullopt,
                       std::nullopt, control,          record};
  out.timeout = timeout;
  out.project = project_ctx(std::move(config), located.root, *env);
  co_return out;
}

asio::awaitable<base::Result<server::Out>> execute(server::Handler& handler, Prepared prepared, mcp::CancelToken cancel,
                                                   std::shared_ptr<server::Progress> progress) {
  // Shared because the job keeps the context while this function still reads the run id and stop
  // flag from it. prepared.saved is spent after this line.
  auto saved = std::make_shared<const SavedCtx>(std::move(prepared.saved));
  server::Job job;
  job.script = std::move(prepared.script);
  job.run_id = saved->control->run_id();
  job.default_tab = std::move(prepared.tab);
  job.timeout = prepared.timeout;
  job.stop = saved->control->stop_flag();
  job.project = std::move(prepared.project);
  job.cancel = std::move(cancel);
  job.progress = std::move(progress);
  job.saved = saved;
  auto running = server::run_job(handler, std::move(job));
  co_return co_await std::move(running);
}

}  // namespace devtools::savedexec
