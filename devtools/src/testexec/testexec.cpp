#include "devtools/testexec/testexec.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "devtools/capture/text.h"
#include "devtools/server/server.h"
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
  if (!kind) return std::nullopt;
  testrun::Assertion a;
  a.kind = clean_text(*kind, 30, false);
  a.description = cleaned_member(value, "description", 300, false).value_or("");
  auto pass = value.find("pass");
  a.pass = pass != value.end() && pass->is_boolean() && pass->get<bool>();
  a.expected = cleaned_member(value, "expected", 300, false);
  a.actual = cleaned_member(value, "actual", 600, true);
  a.message = cleaned_member(value, "message", 600, true);
  a.ts = server::now_ms();
  return a;
}

void push_assertion(ActiveRun& run, testrun::Assertion assertion) {
  auto& list = run.open ? run.open->step.assertions : run.report.assertions;
  if (list.size() < kMaxAssertions) list.push_back(std::move(assertion));
}

bool ignored(const Json& group, const std::vector<uint16_t>& statuses, const std::vector<std::string>& substrings) {
  std::string message = s_of(group, "message").value_or("");
  std::optional<uint64_t> status;
  if (group.is_object()) {
    const Json* s = nullptr;
    if (auto r = group.find("request"); r != group.end() && r->is_object())
      if (auto st = r->find("status"); st != r->end()) s = &*st;
    if (s && s->is_number_integer() && s->get<int64_t>() >= 0 && s->get<int64_t>() < 65536)
      status = uint64_t(s->get<int64_t>());
  }
  if (!status) {
    constexpr std::string_view marker = "status of ";
    if (size_t at = message.find(marker); at != std::string::npos) {
      const char* b = message.data() + at + marker.size();
      const char* e = message.data() + message.size();
      uint16_t n = 0;
      auto [end, ec] = std::from_chars(b, e, n);
      if (ec == std::errc() && end != b) status = n;
    }
  }
  if (status && std::find(statuses.begin(), statuses.end(), *status) != statuses.end()) return true;
  std::string low = lower(message);
  return std::any_of(substrings.begin(), substrings.end(),
                     [&](const std::string& s) { return !s.empty() && low.find(lower(s)) != std::string::npos; });
}

uint64_t ms_since(Instant start) {
  auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms < 0 ? std::numeric_limits<uint64_t>::max() : uint64_t(ms);
}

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
    if (size_t n = rest.substr(0, o).rfind(notice); n != std::string_view::npos) cut = n;
    size_t gt = rest.find(end, o);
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
