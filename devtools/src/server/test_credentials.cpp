/*
 * Types a credential declared in the project's config into a page on behalf of a running script.
 * credential_type hands the arguments to resolve_and_type, which checks settings, project, env,
 * tab and origin in turn, resolves the value and runs the ordinary type tool with it. Back in
 * credential_type the value is masked in the outcome, the attempt is audited and a secret value is
 * returned beside the outcome. A caller can collect such values with remember_secret.
 */
#include "devtools/server/test_credentials.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/url.h"
#include "devtools/policy/tools.h"
#include "devtools/project/secrets.h"
#include "devtools/testexec/credentials.h"
#include "devtools/testrun/mask.h"

namespace devtools::server {

namespace {

using base::json::Json;
using base::json::SortedJson;

constexpr std::string_view kTurnedOff = "run_script was turned off by the user (Orvane → Settings → Developer)";
constexpr std::string_view kNoProject =
    "no project: credentials are declared in <project>/.orvane/config.json. Replay a saved test (test_run) or pass "
    "project (and env) to run_script; orvane_project_info() shows what is configured";
constexpr std::string_view kNoEnv = "no env: add envs to .orvane/config.json, or pass env to run_script / test_run";

// Nullopt for an empty or unparsable URL; the origin check then treats the page as unknown and
// refuses to type.
std::optional<std::string> origin_of_text(const std::string& url) {
  if (url.empty()) return std::nullopt;
  auto parsed = base::url::Url::parse(url);
  if (!parsed) return std::nullopt;
  return project::origin_of(*parsed);
}

uint64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : uint64_t(s.count());
}

// Everything before the audit: the refusal, or the value typed and the outcome.
struct Typing {
  std::optional<std::string> tab;
  std::optional<std::string> value;
  bool secret = false;
  base::Result<Json> outcome = base::fail(std::string());
};

// Handler and args are references, so the caller must await this before its own frame ends. The
// project is held by shared_ptr because env and the credential found below point into it across
// the awaits.
asio::awaitable<Typing> resolve_and_type(Handler& handler, Json& args, std::optional<std::string> default_tab,
                                         std::shared_ptr<const ProjectCtx> project) {
  Typing t;
  // Moves t away, so each use must be the operand of a co_return.
  auto refuse = [&](std::string text) {
    t.outcome = base::fail(std::move(text));
    return std::move(t);
  };
  // A tabId in the arguments wins over the run's default. One that is not a string leaves t.tab
  // unset and is refused further down.
  if (!args.contains("tabId") && default_tab) args["tabId"] = *default_tab;
  if (auto it = args.find("tabId"); it != args.end() && it->is_string()) t.tab = it->get<std::string>();
  Json credential = args.contains("credential") ? args["credential"] : Json(nullptr);
  // Credential and field are removed because the remaining arguments become the type tool's own
  // input.
  args.erase("credential");
  if (!credential.is_string()) co_return refuse("credential must be a credential name (a string)");
  std::string name = credential.get<std::string>();
  std::string field = "password";
  if (args.contains("field")) {
    Json f = args["field"];
    args.erase("field");
    if (!f.is_string())
      co_return refuse("field must be a string: username, password, otp or a field of the credential");
    field = f.get<std::string>();
  }
  // The resolved value is stored under text later and would overwrite the caller's.
  if (args.contains("text")) co_return refuse("pass either text or credential, not both");
  Host& host = handler.shared().host();
  // One copy of the settings serves the whole call; a change the user makes during the awaits
  // below does not affect it.
  policy::Settings settings = host.settings();
  if (!settings.enabled || !settings.groups.script) co_return refuse(std::string(kTurnedOff));
  if (!project) co_return refuse(std::string(kNoProject));
  auto found = project->config.credentials.find(name);
  if (found == project->config.credentials.end())
    co_return refuse(testexec::undeclared_credential(project->config, name));
  if (!project->env) co_return refuse(std::string(kNoEnv));
  const project::EnvConfig& env = *project->env;
  auto ref = found->second.field(field);
  if (!ref) co_return refuse(ref.error());
  if (!t.tab) co_return refuse("no tab: pass tabId to run_script or to the call");

  auto listing = host.list_tabs();
  auto tabs = co_await std::move(listing);
  const TabInfo* listed = find_tab(tabs, *t.tab);
  auto admitted = policy::authorize(settings, "type", *t.tab,
                                    listed ? std::optional<policy::TabFacts>(listed->facts()) : std::nullopt);
  if (auto* denied = std::get_if<policy::Denied>(&admitted)) co_return refuse(denied->display());

  const std::string env_origin = env.origin();
  // The page may have navigated since the tabs were listed, so its live URL is preferred and the
  // listed one is used when the page state cannot be read.
  auto reading = host.page_state(*t.tab);
  auto state = co_await std::move(reading);
  std::optional<std::string> tab_origin;
  if (state)
    tab_origin = origin_of_text(state->url);
  else if (listed)
    tab_origin = origin_of_text(listed->url);
  // An unknown origin is refused just like a different one.
  if (!tab_origin || *tab_origin != env_origin)
    co_return refuse(fmt::format("refused: credential «{}» is only typed on {} (env {}), and tab {} is on {}", name,
                                 env_origin, env.name, *t.tab, tab_origin.value_or("an unknown page")));

  std::string value;
  // Plain text from the config is typed as it is: t.secret stays false, so it skips the env check
  // below, is not flagged as masked and is not returned to the caller as a secret.
  if (ref->kind == project::FieldRef::Kind::Text) {
    value = *ref->text;
  } else {
    auto declared = project->config.envs.find(env.name);
    // Name and base URL must both match a declared env. An env passed to run_script as «staging»
    // with another base URL is refused here, although its page passed the origin check above.
    if (declared == project->config.envs.end() || declared->second.base_url.href() != env.base_url.href())
      co_return refuse(fmt::format(
          "refused: secrets are only typed on the envs of .orvane/config.json, and {} is not one of them", env_origin));
    if (!project->root) co_return refuse("this test has no project folder for its secrets");
    // The keychain is read before resolving, which then only looks the answer up.
    std::optional<base::Result<std::optional<std::string>>> stored;
    if (ref->secret->kind == project::SecretRef::Kind::Keychain) {
      auto getting = host.secret_get(project::keychain_key(*project->root, ref->secret->text));
      stored = co_await std::move(getting);
    }
    // The reader is synchronous and cannot await, so it hands back the answer fetched above. It
    // ignores its key because just one key was asked for, and reports no value if none was
    // fetched.
    project::KeychainReader reader = [&](const std::string&) -> base::Result<std::optional<std::string>> {
      if (!stored) return std::optional<std::string>{};
      return *stored;
    };
    auto resolved = project::resolve_secret(*project->root, *ref->secret, env_origin, reader);
    if (!resolved) co_return refuse(resolved.error());
    value = std::move(*resolved);
    // For an otp field the resolved secret is the seed. From here on value is the current code,
    // and that is what gets typed, masked and returned.
    if (ref->kind == project::FieldRef::Kind::Otp) {
      auto code = project::totp(value, unix_now());
      if (!code) co_return refuse(code.error());
      value = std::move(*code);
    }
    t.secret = true;
  }
  // Set before the tool runs, so that an error text from the tool can be masked as well.
  t.value = value;
  args["text"] = value;
  // Switches the group on in this call's copy; the user's stored settings do not change.
  if (t.secret) settings.groups.passwordFields = true;

  // The type tool's own call, with the origin and the sensitive-field rule.
  const policy::ToolSpec* spec = policy::spec("type");
  ToolCall call{spec,    *t.tab,   listed ? std::optional<TabInfo>(*listed) : std::nullopt,
                tabs,    settings, SortedJson(args),
                nullptr, {}};
  call.credential = CredentialTyping{env_origin, t.secret};
  auto running = handler.run(std::move(call));
  auto ran = co_await std::move(running);
  // Failure can come at two levels: the call did not run, or it ran and reported an error. Both
  // become a failed outcome.
  if (!ran) {
    t.outcome = base::fail(ran.error());
  } else if (const std::string* e = ran->error()) {
    t.outcome = base::fail(*e);
  } else {
    Json v = into_script_value(std::move(*ran));
    // A result that is not an object has no place for these fields and is passed on unchanged.
    if (v.is_object()) {
      v["credential"] = name;
      v["field"] = field;
      if (t.secret) v["masked"] = true;
    }
    t.outcome = std::move(v);
  }
  co_return std::move(t);
}

}  // namespace

// The order matters: masking comes before the audit, because the audit entry contains the error
// text. Refusals are audited too, except for arguments that are not an object, which return before
// anything is tried.
asio::awaitable<CredentialTyped> credential_type(Handler& handler, Json args, std::optional<std::string> default_tab,
                                                 std::string run_id, std::shared_ptr<const ProjectCtx> project) {
  if (!args.is_object()) co_return CredentialTyped{std::nullopt, base::fail("arguments must be an object")};
  auto typing = resolve_and_type(handler, args, std::move(default_tab), std::move(project));
  Typing t = co_await std::move(typing);
  if (t.value && !t.value->empty()) {
    if (t.outcome) {
      testexec::mask_value(*t.outcome, *t.value);
    } else {
      // The mask works on JSON, so the error text is wrapped as a JSON string and unwrapped again.
      Json text = t.outcome.error();
      testexec::mask_value(text, *t.value);
      t.outcome = base::fail(text.get<std::string>());
    }
  }
  std::optional<std::string> error;
  if (!t.outcome) error = t.outcome.error();
  auto audited = handler.record_via("run_script:type", t.tab, error, "run_script:" + run_id);
  co_await std::move(audited);
  // The value is handed out only when it came from a secret; a plain config value gives nullopt.
  CredentialTyped out{t.secret ? t.value : std::nullopt, std::move(t.outcome)};
  co_return out;
}

// Keeps the list free of empty strings and duplicates, in the order in which the secrets were
// first used.
void remember_secret(std::vector<std::string>& secrets, const std::optional<std::string>& secret) {
  if (secret && !secret->empty() && std::find(secrets.begin(), secrets.end(), *secret) == secrets.end())
    secrets.push_back(*secret);
}

}  // namespace devtools::server
