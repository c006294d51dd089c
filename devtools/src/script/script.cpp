/*
 * Builds the texts and tables behind the orvane.* functions a script can call. api_functions turns
 * the policy tool list and a few aliases into pairs of script name and tool name, and help
 * searches those same pairs, so a new tool shows up in both without a change here. Help texts are
 * put together on each call from the tool specs and the user's settings, which is how a turned-off
 * group gets marked in the answer. capped_result stands apart from this and limits the size of
 * what a run hands back.
 */
#include "devtools/script/script.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>

#include "devtools/policy/tools.h"
#include "devtools/sandbox/wire.h"
#include "devtools/transport.h"

namespace devtools::script {

namespace {

using base::json::Json;
using policy::ToolGroup;

// `name` is already in the script's spelling, while `tool` keeps the underscores of the policy
// list. Neither goes through camel.
struct Alias {
  std::string_view name, tool;
};
// api_functions appends these after the mirrored tools, so help('network') ends up at the help of
// network_requests. 'fill' is different: help catches that word earlier and answers with the
// saved-test text.
constexpr std::array kAliases = {Alias{"network", "network_requests"}, Alias{"console", "console_messages"},
                                 Alias{"verifyText", "verify_text_visible"}, Alias{"fill", "type"}};

// Saved-test and collection tools: left out of the overview's list.
constexpr std::array<std::string_view, 10> kTestTools = {
    "test_get",     "test_run",       "test_save",        "test_list",           "test_delete",
    "test_history", "collection_run", "collections_list", "test_open_in_orvane", "orvane_project_info"};

// Gives the wording used inside user-facing notes. Errors maps to a phrase, not a single word, so
// a sentence built around it has to read well with "console or network" too.
std::string_view group_name(ToolGroup g) {
  switch (g) {
    case ToolGroup::Read:
      return "read";
    case ToolGroup::Navigate:
      return "navigate";
    case ToolGroup::Interact:
      return "interact";
    case ToolGroup::Network:
      return "network";
    case ToolGroup::Console:
      return "console";
    case ToolGroup::Screenshot:
      return "screenshot";
    case ToolGroup::Evaluate:
      return "evaluate";
    case ToolGroup::Errors:
      return "console or network";
    case ToolGroup::Script:
      return "script";
    case ToolGroup::Tests:
      return "tests";
  }
  // Reached only for a value outside the enumerators. The switch has no default, which lets a
  // compiler warn when a new ToolGroup lacks its case.
  return "read";
}

// Empty when the group is allowed, so callers can append the result without a test. The leading
// space belongs to the note; help strips it again where the note opens the text.
std::string group_note(const policy::Settings& s, ToolGroup g) {
  if (policy::group_allowed(s.groups, g)) return "";
  return fmt::format(" [off: the user turned off the {} group]", group_name(g));
}

// Cuts the description after its first full stop that is followed by a space: "Lists tabs. Needs
// no id." becomes "Lists tabs.", while the dot in "report.json" is passed over. Without such a
// stop the whole text is returned.
std::string summary(std::string_view description) {
  // Written as i + 1 < size because size() - 1 would wrap around to a huge number for an empty
  // description.
  for (size_t i = 0; i + 1 < description.size(); ++i)
    if (description[i] == '.' && description[i + 1] == ' ') return std::string(description.substr(0, i + 1));
  return std::string(description);
}

// Looks a tool up by its policy name with underscores, not by its camel-case name. The views
// returned point at string literals, so they stay valid after the call.
std::string_view returns_of(std::string_view tool) {
  struct R {
    std::string_view tool, text;
  };
  // Shapes written by hand, not derived from the tools' code. When a tool's answer changes, its
  // row has to be changed with it.
  static constexpr R kReturns[] = {
      {"errors",
       "{groups:[{id, kind, count, message, action?:{kind,label,role?}, at?, "
       "request?:{method,url,status?,durationMs?}}], nextSeq, hidden}"},
      {"snapshot", "{text, note}: the tree as text, refs inline ([ref=e12])"},
      {"snapshot_diff", "{text, note}: the tree as text, refs inline ([ref=e12])"},
      {"list_tabs", "{tabs:[{id, title, url, kind, shared, active, profile}]}"},
      {"screenshot", "{taken, bytes}: images cannot pass through a script; call the screenshot tool to see one"},
      {"test_run_get",
       "the run: {id, name, status, totals, summary, reportHtml, reportJson, dir, record, steps:[…], video?}; a "
       "screenshot cannot pass through a script (call test_run_get directly with includeScreenshot)"},
      {"test_runs_list",
       "{runs:[{id, name, status, startedAt, durationMs, "
       "totals:{steps,passed,failed,assertions,assertionsFailed,screenshots}, summary (markdown), error?, dir, "
       "reportHtml, reportJson}], dir}"},
      {"network_requests",
       "{entries:[{seq, kind, method, url, status, durationMs, size, initiator, failed, error?}], nextSince}; "
       "fields/verbose add headers, timing, bodies"},
      {"console_messages",
       "{messages:[{seq, level, kind?, text, source?, line?, column?}], nextSince}; verbose adds stack and ts"},
      {"page_performance",
       "{record: {id, navId, seq, url, ts, phase, support, navigation?, vitals:{ttfb,fcp,lcp,cls,inp:{status, value?, "
       "rating?}}, lcpElement?, interactions, longTasks?, resources, memory?} | null, history:[{navId, ts, vitals, "
       "loadMs?, …}], comparison:[{metric, value, median, previousLoads, deltaPct, verdict}], documents:[{navId, seq, "
       "url, ts, phase}]}"},
  };
  for (const auto& r : kReturns)
    if (r.tool == tool) return r.text;
  // A tool without a row is still given a usable sentence, so adding a tool does not force an
  // entry in the table.
  return "the same object the tool returns";
}

// Renders one argument from its JSON schema text. A required tabId with
// {"type":"string","description":"Tab"} becomes "- tabId: string (required unless run_script got
// one) — Tab", on a new line of its own.
std::string param_line(const policy::Param& p) {
  auto schema = base::json::parse(p.schema);
  // A schema that does not parse, or is not an object, is treated as an empty one. The lookups
  // below then find nothing and the argument is listed with type "any".
  Json s = schema && schema->is_object() ? *schema : Json::object();
  std::string type = "any";
  if (auto t = s.find("type"); t != s.end() && t->is_string()) {
    type = t->get<std::string>();
  } else if (t != s.end() && t->is_array()) {
    // Drops the "any" default first, since the loop uses an empty string to tell whether a
    // separator is due: ["string","null"] gives "string|null".
    type.clear();
    for (const auto& m : *t)
      if (m.is_string()) type += (type.empty() ? "" : "|") + m.get<std::string>();
  } else if (s.contains("anyOf")) {
    // Used when `type` is absent or is neither a string nor an array. The branches of anyOf are
    // not read; the text is fixed.
    type = "string|array";
  }
  std::string line = fmt::format("\n- {}: {}", p.name, type);
  if (p.required) line += p.name == "tabId" ? " (required unless run_script got one)" : " (required)";
  // Points into `s`, which lives until the end of the function, so the list of values is not
  // copied.
  const Json* values = nullptr;
  // The argument's own enum wins. Otherwise the enum of its array items is taken, so an array
  // argument also shows which elements it accepts.
  if (auto e = s.find("enum"); e != s.end() && e->is_array())
    values = &*e;
  else if (auto it = s.find("items"); it != s.end() && it->is_object())
    if (auto ie = it->find("enum"); ie != it->end() && ie->is_array()) values = &*ie;
  if (values) {
    std::string joined;
    for (const auto& v : *values)
      if (v.is_string()) joined += (joined.empty() ? "" : ", ") + v.get<std::string>();
    // An enum without any string values adds nothing, which avoids a dangling "one of".
    if (!joined.empty()) line += " one of " + joined;
  }
  if (auto d = s.find("description"); d != s.end() && d->is_string()) line += " — " + d->get<std::string>();
  return line;
}

// help copies this text as it stands and does not pass it through fmt::format, so its braces are
// single. The limits and default values in it are plain words not tied to constants, so a change
// in behaviour needs an edit here as well.
constexpr std::string_view kSavedHelp =
    "Saved tests (tool group \"tests\"). A flow you tested can be kept as a reproducible test linked to its ticket, "
    "replayed by any agent (test_run) and watched by the user: test_open_in_orvane({id}) opens Orvane's Tests panel "
    "with the test loaded and paused, and the user presses ▶ Play (slow motion, pause, step by step); with play: true "
    "it also starts it as ▶ Play would, for demos and reviews the user asked you to drive (project tests only). Offer "
    "both to the user whenever you test a ticket's flow.\n"
    "- test_save({name, script, ticket, temporary, ttlDays, record, env, replace}) saves to "
    "\"<project>/.orvane/tests/<id>.orvane.js\" (versioned) or, with temporary, to Orvane's data folder for ttlDays "
    "(default 7). The script must parse and may use only declared credentials. test_list, test_get({id}), "
    "test_run({id, env}), test_delete({id}) and test_history({id}) work on saved tests; collections_list and "
    "collection_run({id, env}) run several tests in order. On a protected env only tests saved with readOnly true "
    "run.\n"
    "- The project is the client's root that holds \".orvane/\" or a git repository, or a folder the user added. "
    "\".orvane/config.json\" holds envs, defaultEnv and credentials whose secrets are secret references ({keychain}, "
    "{env: \"ORVANE_TEST_<NAME>\"} or {local} in \".orvane/secrets.local.json\"); plain-text secrets are rejected. "
    "Never write a secret in a script, a test, a config or a message.\n"
    "- Language: test names, step names, screenshot names and expectation texts in English; only locators keep the "
    "page's own text.\n"
    "- In a script: orvane.env(), orvane.url('/login'), orvane.credential(name) (never a secret) and "
    "orvane.fill({locator, credential, field}) (also orvane.type; field defaults to 'password'; 'username', 'otp' for "
    "the current one-time code, or a fields key). The value is resolved and typed with real key strokes, the call "
    "answers {typed: true, masked: true} and reports show ••••••; a secret is typed only into a sensitive field on "
    "the env's own origin. run_script takes project and env for this outside a saved test.\n"
    "Example:\n"
    "test_save({name: 'Sign in', ticket: 'acme/shop#42', record: 'actions', script: `await orvane.test('Sign in', "
    "async () => { await orvane.navigate({url: orvane.url('/login')}); await orvane.fill({locator: {role: "
    "'textbox', name: 'E-mail'}, credential: 'customer', field: 'username'}); await orvane.fill({locator: {role: "
    "'textbox', name: 'Password'}, credential: 'customer'}); await orvane.click({locator: {role: 'button', name: "
    "'Sign in'}}); await orvane.expect.url('/account'); })`}) then test_open_in_orvane({id}).";

// Serves two topics: alone for 'test', 'step' and 'expect', and after kSavedHelp for the
// saved-test words. It must therefore make sense without the text before it. Braces stay single
// here too, as no formatting is applied.
constexpr std::string_view kRunsHelp =
    "Test runs (tool group \"tests\": on by default whenever scripts are on). Evidence takes time (a screenshot and a "
    "capture per step, more with record 'actions'/'video'): give run_script a timeoutMs of 60000–120000 for a test. "
    "A run writes \"<data_dir>/orvane/test-runs/<id>/\" with report.html, report.json and the PNGs; the newest 50 "
    "runs stay (testRunsKeep).\n"
    "- orvane.test(name, async () => {...}, {tabId, continueOnFailure: false, record: 'steps'}) returns {id, status, "
    "totals, summary, reportHtml, reportJson, dir, firstFailure?}; it does not throw when a step fails. run_script's "
    "test option wraps the whole script the same way and its result carries testRuns.\n"
    "- record: 'off' (screenshots only of failures), 'steps' (default: one screenshot at the end of every step), "
    "'actions' (also one after every click/type/select/key/navigation, taken while a marker shows the target: a box, "
    "a ripple at the click point and a caption such as «click «Sign in»»; password values show as ••••••), 'video' "
    "(also frames of the tab at 4 fps, max 5 min / 200 MB, saved as an animated recording.png — and recording.mp4 "
    "where Orvane can encode one — with a frame player in the report). Markers are drawn in every mode but 'off' and "
    "disappear after 2.5 s and at the end of the run; they never catch clicks and are invisible to "
    "snapshot/find/verify.\n"
    "- orvane.step(name, async () => {...}) saves evidence at its end: a screenshot, URL and title, the step's "
    "requests with the failing ones redacted, console errors and warnings, new error-inbox groups. A step fails when "
    "its function throws or an expectation in it fails; without continueOnFailure the test stops at the first failed "
    "step.\n"
    "- Expectations: expect.visible(locator, {timeoutMs: 5000}), expect.hidden, expect.text(text) or "
    "expect.text(locator, contains), expect.url(text or /regex/), expect.request({urlContains, method, status: 200 | "
    "'2xx' | 'error'}) waiting up to timeoutMs, expect.noErrors({kinds, waitMs: 300, ignoreStatus: [401, 409], "
    "ignore: ['substring']}). A locator is {role, name, text, nth, exact}, a ref like \"e12\", or a text. A failed "
    "expect throws an AssertionError.\n"
    "- Language: test names, step names, screenshot names and expectation texts in English; only locators keep the "
    "page's own text.\n"
    "- orvane.screenshot({name, fullPage}) inside a test adds a named PNG to the current step; outside it is the "
    "plain screenshot tool.\n"
    "- What is typed into a password, one-time-code or card field (or a field whose name says password/PIN/token, "
    "or a call with secret: true, or a type call that failed) is never written: actions and captions show •••••• and "
    "the value is masked wherever else it occurs in the report.\n"
    "Example:\n"
    "await orvane.test('Checkout', async () => {\n"
    "  await orvane.step('Open the store', async () => { await orvane.navigate({url: 'https://shop.example/'}); });\n"
    "  await orvane.step('Sign in', async () => { await orvane.type({locator: {role: 'textbox', name: 'User'}, text: "
    "'demo'}); await orvane.type({locator: {role: 'textbox', name: 'Password'}, text: 'demo-pass', secret: true}); "
    "await orvane.click({locator: {role: 'button', name: 'Sign in'}}); await orvane.expect.visible({role: 'button', "
    "name: 'Sign out'}); await orvane.expect.noErrors(); });\n"
    "  await orvane.step('Pay', async () => { await orvane.click({locator: {role: 'button', name: 'Pay'}}); await "
    "orvane.expect.request({urlContains: '/pay', method: 'POST', status: '2xx'}); });\n"
    "}, {continueOnFailure: true, record: 'actions'});";

// Shared by overview and help so that both mark the tests group in the same words.
std::string tests_note(const policy::Settings& s) {
  return group_note(s, ToolGroup::Tests);
}

// Lists the mirrored tools in the order of policy::tools, one line each with the first sentence of
// the description, then adds fixed paragraphs for what has no one-to-one tool line.
std::string overview(const policy::Settings& s) {
  std::string out =
      "orvane.* — every function is async and takes the same argument object as the MCP tool it mirrors (tabId may "
      "be left out when run_script got one; a bare string is taken as tabId). Results are parsed objects. A refused "
      "or failed call throws an Error.\n";
  for (const auto& spec : policy::tools()) {
    // api_functions leaves the same name out, so the list does not offer a function that scripts
    // do not get.
    if (spec.name == "run_script") continue;
    bool skip = false;
    // These tools stay callable through api_functions; they are only kept out of the long list,
    // and the closing paragraph covers saved tests in a few words.
    for (auto t : kTestTools) skip |= t == spec.name;
    if (skip) continue;
    out += fmt::format("- {}() → {}: {}{}\n", camel(spec.name), spec.name, summary(spec.description),
                       group_note(s, spec.group));
  }
  out +=
      "Aliases: network = networkRequests, console = consoleMessages, verifyText = verifyTextVisible, fill = type. "
      "Also: orvane.call(toolName, args), orvane.sleep(ms) (max 10000 each), console.log(...) (returned in logs), "
      "orvane.help('<function>') for arguments and return shape, orvane.help('limits').\n";
  // This part does go through fmt::format, so each literal brace is doubled: {{name}} is shown as
  // {name}. A single brace added here would be read as a placeholder.
  out += fmt::format(
      "Test runs{}: orvane.test(name, fn, {{tabId, continueOnFailure, record}}), orvane.step(name, fn), "
      "orvane.expect.visible/hidden/text/url/request/noErrors, orvane.screenshot({{name}}) — a report with "
      "screenshots and evidence per step. orvane.help('test').\nSaved tests and credentials: orvane.env(), "
      "orvane.url(path), orvane.credential(name), orvane.fill({{locator, credential, field}}); "
      "testSave/testList/testGet/testDelete/testOpenInOrvane/orvaneProjectInfo/collectionsList/testHistory mirror "
      "their tools (test_run and collection_run are tools only). orvane.help('tests').",
      tests_note(s));
  return out;
}

// `tool` has to be a name that policy::spec knows, because the result is used at once. help meets
// this by passing the tool half of an api_functions pair, so an alias such as 'console' has
// already been resolved to console_messages.
std::string function_help(std::string_view tool, const policy::Settings& s) {
  const policy::ToolSpec* spec = policy::spec(tool);
  std::string out = fmt::format("orvane.{}(args) → the {} tool (group {}){}\n{}\nArguments:", camel(spec->name),
                                spec->name, group_name(spec->group), group_note(s, spec->group), spec->description);
  if (spec->params.empty()) out += " none";
  for (const auto& p : spec->params) out += param_line(p);
  out += fmt::format("\nReturns: {}", returns_of(spec->name));
  return out;
}

// Turns a topic such as " test\n" into "test", so that the exact comparisons in help match. A text
// of nothing but whitespace becomes empty, which help answers with the overview.
std::string trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string_view::npos) return "";
  // Cannot fail at this point: a first non-blank character was found, so a last one exists, and
  // for a single character a and b are equal.
  size_t b = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(a, b - a + 1));
}

}  // namespace

// Changes a tool name into its script name: list_tabs becomes listTabs. Underscores are dropped,
// and the letter after one is raised if it is a lower-case ASCII letter; a digit or capital there
// stays as it is.
std::string camel(std::string_view name) {
  std::string out;
  bool up = false;
  for (char c : name) {
    if (c == '_') {
      up = true;
      continue;
    }
    // Plain arithmetic on ASCII letters keeps the result independent of the process locale.
    out.push_back(up && c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
    up = false;
  }
  return out;
}

// Built once, on first use; the language makes that initialisation thread-safe, and the reference
// stays valid until the program ends. Mirrored tools come first and aliases last, so a search from
// the front prefers a tool's own name.
const sandbox::Functions& api_functions() {
  static const sandbox::Functions fns = [] {
    sandbox::Functions out;
    for (const auto& spec : policy::tools())
      if (spec.name != "run_script") out.emplace_back(camel(spec.name), std::string(spec.name));
    for (const auto& a : kAliases) out.emplace_back(std::string(a.name), std::string(a.tool));
    return out;
  }();
  return fns;
}

std::string run_id() {
  std::string bytes(4, '\0');
  if (getrandom(bytes.data(), bytes.size(), 0) != 4) bytes.assign(4, '\0');
  return transport::hex(bytes);
}

// Returns the value and whether it was cut. The limit counts characters of the dumped JSON, not
// bytes. A result that fits keeps its type; one that is too long turns into a JSON string with the
// first kResultCap characters of the dump, because a dump cut in the middle is usually no longer
// valid JSON by itself.
std::pair<Json, bool> capped_result(Json value) {
  std::string text = base::json::dump(value);
  if (sandbox::char_count(text) <= kResultCap) return {std::move(value), false};
  return {Json(std::string(sandbox::first_chars(text, kResultCap))), true};
}

// Picks the text by topic in a fixed order: empty, the saved-test words, the test-run words,
// 'limits', then function names. A fixed word therefore hides a function of the same name.
std::string help(std::optional<std::string> topic, const policy::Settings& s) {
  std::string t = trim(topic.value_or(""));
  if (t.empty()) return overview(s);
  std::string note = tests_note(s);
  if (!note.empty()) note.erase(0, 1);
  if (t == "env" || t == "fill" || t == "tests" || t == "saved" || t == "credential" || t == "credentials")
    return note + std::string(kSavedHelp) + "\n\n" + std::string(kRunsHelp);
  if (t == "test" || t == "step" || t == "expect") return note + std::string(kRunsHelp);
  // The timeouts and the result size are filled in from constants; the remaining limits are
  // literals in the text and have to be kept in step by hand.
  if (t == "limits")
    return fmt::format(
        "Limits per run: timeoutMs (default {}, max {}; the script is stopped, not asked), 200 tool calls, 64 MB of "
        "memory, 1 MB of stack, {} characters of result (longer results are cut and marked), 100 console lines. No "
        "network, no files, no timers (orvane.sleep is the only wait), nothing kept between runs.",
        kDefaultTimeoutMs, kMaxTimeoutMs, kResultCap);
  // Accepts either spelling, so 'listTabs' and 'list_tabs' lead to the same help.
  for (const auto& [fn, tool] : api_functions())
    if (fn == t || tool == t) return function_help(tool, s);
  // Dumping the topic as JSON puts it in quotes and escapes control characters, so the answer
  // stays on one line.
  return fmt::format("No function {}. orvane.help() lists them.", base::json::dump(Json(t)));
}

}  // namespace devtools::script
