/*
 * Supplies the pieces a test run needs around its tool calls: it reads assertions from JSON,
 * filters error groups, unwraps page text, words captions and target descriptions, and judges
 * whether typed text is secret. JSON input may have any shape, so string members are read through
 * s_of, which turns a missing or mistyped member into an empty optional. ActiveRun is the state
 * that changes here: assertions go to its open step or, without one, to its report, and its notes
 * list prevents repeats.
 */
#include "devtools/testexec/testexec.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "devtools/capture/text.h"
#include "devtools/server/server.h"
#include "devtools/testrun/mask.h"
#include "devtools/testrun/runs.h"

namespace devtools::testexec {

using capture::clean_text;

namespace {

std::optional<std::string> cleaned_member(const Json& value, std::string_view key, size_t chars, bool newlines) {
  auto s = s_of(value, key);
  if (!s) return std::nullopt;
  return clean_text(*s, chars, newlines);
}

std::string lower(std::string_view text) {
  std::string out(text);
  // Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters stay intact.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

void ActiveRun::note_once(testrun::Evidence& evidence, const std::string& text) {
  // The notes list belongs to the run, so a text already noted in one step's evidence is not added
  // to that of a later step.
  if (std::find(notes.begin(), notes.end(), text) != notes.end()) return;
  notes.push_back(text);
  evidence.notes.push_back(text);
}

std::optional<std::string> s_of(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<testrun::Assertion> assertion_from(const Json& value) {
  auto kind = s_of(value, "kind");
  // A missing kind is the one thing that rejects the value. Passing this check also proves that
  // value is an object, which the find call below relies on.
  if (!kind) return std::nullopt;
  testrun::Assertion a;
  a.kind = clean_text(*kind, 30, false);
  a.description = cleaned_member(value, "description", 300, false).value_or("");
  auto pass = value.find("pass");
  // Only a literal true passes; a missing or non-boolean member counts as a failed assertion.
  a.pass = pass != value.end() && pass->is_boolean() && pass->get<bool>();
  a.expected = cleaned_member(value, "expected", 300, false);
  a.actual = cleaned_member(value, "actual", 600, true);
  a.message = cleaned_member(value, "message", 600, true);
  a.ts = server::now_ms();
  return a;
}

void push_assertion(ActiveRun& run, testrun::Assertion assertion) {
  auto& list = run.open ? run.open->step.assertions : run.report.assertions;
  // The limit holds for each list separately, and assertions beyond it are dropped without notice.
  if (list.size() < kMaxAssertions) list.push_back(std::move(assertion));
}

// A group is ignored when its status is listed or its message contains one of the substrings,
// compared without regard to ASCII case. The status comes from the request if possible, otherwise
// from the message.
bool ignored(const Json& group, const std::vector<uint16_t>& statuses, const std::vector<std::string>& substrings) {
  std::string message = s_of(group, "message").value_or("");
  std::optional<uint64_t> status;
  if (group.is_object()) {
    const Json* s = nullptr;
    if (auto r = group.find("request"); r != group.end() && r->is_object())
      if (auto st = r->find("status"); st != r->end()) s = &*st;
    // Limits the value to the 16-bit range of the configured statuses.
    if (s && s->is_number_integer() && s->get<int64_t>() >= 0 && s->get<int64_t>() < 65536)
      status = uint64_t(s->get<int64_t>());
  }
  if (!status) {
    constexpr std::string_view marker = "status of ";
    if (size_t at = message.find(marker); at != std::string::npos) {
      const char* b = message.data() + at + marker.size();
      const char* e = message.data() + message.size();
      uint16_t n = 0;
      // In "status of 404 (Not Found)" parsing stops at the space and yields 404. A number above
      // 65535 gives an error code, so no status is set.
      auto [end, ec] = std::from_chars(b, e, n);
      if (ec == std::errc() && end != b) status = n;
    }
  }
  if (status && std::find(statuses.begin(), statuses.end(), *status) != statuses.end()) return true;
  std::string low = lower(message);
  // Empty substrings are skipped because they would match every message.
  return std::any_of(substrings.begin(), substrings.end(),
                     [&](const std::string& s) { return !s.empty() && low.find(lower(s)) != std::string::npos; });
}

uint64_t ms_since(Instant start) {
  auto elapsed = std::chrono::steady_clock::now() - start;
  // A start later than now gives 0, not a huge unsigned number.
  if (elapsed.count() < 0) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms < 0 ? std::numeric_limits<uint64_t>::max() : uint64_t(ms);
}

// Replaces each marked block with its trimmed inner text. An opening marker, its ">>>", " Hi " and
// the matching closing marker come out as "Hi", while text between blocks is kept.
std::string plain(std::string_view text) {
  constexpr std::string_view open = "<<<UNTRUSTED_PAGE_CONTENT ";
  constexpr std::string_view close = "<<<END_UNTRUSTED_PAGE_CONTENT ";
  constexpr std::string_view end = ">>>";
  constexpr std::string_view notice = "The block below is";
  std::string out;
  std::string_view rest = text;
  for (;;) {
    size_t o = rest.find(open);
    if (o == std::string_view::npos) break;
    size_t cut = o;
    // Drops the notice nearest before the opening marker, along with everything between the two.
    if (size_t n = rest.substr(0, o).rfind(notice); n != std::string_view::npos) cut = n;
    size_t gt = rest.find(end, o);
    // An incomplete block ends the loop before anything of it is copied, so the remaining text is
    // appended unchanged below.
    if (gt == std::string_view::npos) break;
    size_t inner = gt + end.size();
    size_t c = rest.find(close, inner);
    if (c == std::string_view::npos) break;
    out.append(rest.substr(0, cut));
    out.append(trim(rest.substr(inner, c - inner)));
    size_t after = rest.find(end, c + close.size());
    rest = after == std::string_view::npos ? std::string_view() : rest.substr(after + end.size());
  }
  out.append(rest);
  return out;
}

std::string effective_tool(std::string_view tool) {
  // The caption and tool checks below know "type" but not "fill", so a tool name has to pass
  // through here first.
  return tool == "fill" ? "type" : std::string(tool);
}

bool is_marked_tool(std::string_view t) {
  for (std::string_view m :
       {"back", "click", "type", "select", "reload", "hard_reload", "forward", "navigate", "press_key"})
    if (t == m) return true;
  return false;
}

bool is_action_tool(std::string_view t) {
  // Every marked tool is also an action tool; the list below only adds to them.
  if (is_marked_tool(t)) return true;
  for (std::string_view m : {"batch", "scroll", "open_tab", "wait_for", "evaluate"})
    if (t == m) return true;
  return false;
}

// Tries the locator first, then the target name in the answer, then the ref, and ends with an
// empty string. A locator that has a name key is not searched for text, even if that name is not a
// string.
std::string caption_name(const Json& args, const Json* answer) {
  if (args.is_object() && args.contains("locator")) {
    const Json& loc = args["locator"];
    if (loc.is_object()) {
      const char* key = loc.contains("name") ? "name" : "text";
      if (auto v = s_of(loc, key)) return clean_text(*v, 60, false);
    }
  }
  if (answer) {
    const Json* target = answer->is_object() && answer->contains("target") ? &(*answer)["target"] : nullptr;
    if (auto n = target ? s_of(*target, "name") : std::nullopt; n && !n->empty()) return clean_text(*n, 60, false);
  }
  if (auto ref = s_of(args, "ref")) return clean_text(*ref, 60, false);
  return "";
}

std::string caption_for(std::string_view tool, const Json& args) {
  std::string name = caption_name(args, nullptr);
  // The doubled braces print a literal {text}, so the caption holds a placeholder and not what was
  // typed, for example type «{text}» into «Email».
  if (tool == "type") return fmt::format("type «{{text}}» into «{}»", name);
  if (tool == "click") {
    bool dbl = args.is_object() && args.contains("doubleClick") && args["doubleClick"] == true;
    return fmt::format("{} «{}»", dbl ? "double-click" : "click", name);
  }
  if (tool == "select") {
    std::string values;
    if (args.is_object() && args.contains("values") && args["values"].is_array())
      for (const auto& v : args["values"])
        if (v.is_string()) values += (values.empty() ? "" : ", ") + clean_text(v.get<std::string>(), 30, false);
    return fmt::format("select «{}» in «{}»", values, name);
  }
  if (tool == "navigate") {
    auto url = s_of(args, "url");
    // The URL is redacted while still whole; the length limit is applied afterwards.
    return "go to " + (url ? clean_text(capture::redact_url(*url), 100, false) : std::string());
  }
  if (tool == "press_key") {
    std::string key = s_of(args, "key") ? clean_text(*s_of(args, "key"), 30, false) : "";
    return name.empty() ? fmt::format("press «{}»", key) : fmt::format("press «{}» in «{}»", key, name);
  }
  if (tool == "back" || tool == "forward") return std::string(tool);
  if (tool == "reload" || tool == "hard_reload") return "reload";
  return std::string(tool);
}

// A ref takes precedence over a locator. Role button, name Save and nth 0 give: button "Save" nth
// 0. With no usable part the result is empty, not an empty string.
std::optional<std::string> target_desc(const Json& args) {
  if (auto ref = s_of(args, "ref")) return "ref " + clean_text(*ref, 20, false);
  if (!args.is_object() || !args.contains("locator") || !args["locator"].is_object()) return std::nullopt;
  const Json& loc = args["locator"];
  std::vector<std::string> parts;
  if (auto r = s_of(loc, "role")) parts.push_back(clean_text(*r, 40, false));
  if (auto n = s_of(loc, "name")) parts.push_back("\"" + clean_text(*n, 80, false) + "\"");
  if (auto t = s_of(loc, "text")) parts.push_back("text \"" + clean_text(*t, 80, false) + "\"");
  if (loc.contains("nth") && loc["nth"].is_number_integer() && loc["nth"].get<int64_t>() >= 0)
    parts.push_back(fmt::format("nth {}", loc["nth"].get<int64_t>()));
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

bool typed_secret(const Json& args, const base::Result<Json>& outcome, bool sensitive) {
  if (sensitive) return true;
  if (args.is_object() && args.contains("secret") && args["secret"] == true) return true;
  // A failed call brings no answer that could describe the field, so the text is treated as
  // secret.
  if (!outcome) return true;
  const Json& v = *outcome;
  if (v.is_object() && v.contains("sensitive") && v["sensitive"] == true) return true;
  // The target is checked as dumped JSON, so a telling word in any of its members is enough.
  std::string target = v.is_object() && v.contains("target") ? v["target"].dump() : "";
  if (testrun::names_a_secret(target)) return true;
  auto own = target_desc(args);
  return own && testrun::names_a_secret(*own);
}

// Works from the arguments alone, so it can be asked before there is an outcome. The mere presence
// of a credential key is enough, whatever its value.
bool may_type_secret(const Json& args) {
  if (!args.is_object()) return false;
  if (args.contains("credential")) return true;
  if (args.contains("secret") && args["secret"] == true) return true;
  auto own = target_desc(args);
  return own && testrun::names_a_secret(*own);
}

// The text stays empty for a passed assertion; a failed one names the kind, the description and,
// if known, the actual value.
Json assert_value(const testrun::Assertion& a) {
  std::string text;
  if (!a.pass)
    text = fmt::format("expect.{} failed: {}{}", a.kind, a.description, a.actual ? " — got " + *a.actual : "");
  return base::json::sorted(Json{{"pass", a.pass}, {"text", text}, {"assertion", testrun::to_json(a)}});
}

Json end_answer(const testrun::Report& written, const std::filesystem::path& folder) {
  Json value = written.brief(folder).to_json();
  if (!value.is_object()) return nullptr;
  for (const auto& s : written.steps) {
    if (s.status != testrun::Status::failed) continue;
    // Describes only the first failed step in list order. The error and failedAssertion keys are
    // present even when empty, with null as their value.
    value["firstFailure"] =
        Json{{"step", s.index},
             {"name", s.name},
             {"error", s.error ? Json(*s.error) : Json(nullptr)},
             {"failedAssertion", s.failed_assertion ? testrun::to_json(*s.failed_assertion) : Json(nullptr)}};
    break;
  }
  return base::json::sorted(value);
}

}  // namespace devtools::testexec
