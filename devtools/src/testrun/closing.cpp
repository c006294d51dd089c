// Closing a run, masking it, its listing entry and its Markdown summary.
#include <fmt/format.h>

#include "base/url.h"
#include "base/utf8.h"
#include "devtools/perf/text.h"
#include "devtools/testrun/mask.h"
#include "devtools/testrun/records.h"
#include "devtools/testrun/runs.h"

namespace devtools::testrun {
namespace {

// Counts decoded characters, not bytes, so the cut does not fall inside a multi-byte character.
std::string first_chars(std::string_view text, size_t n) {
  size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    i += base::utf8::decode(text, i).len;
    ++count;
  }
  return std::string(text.substr(0, i));
}

// A free text made fit for one Markdown table cell or list item.
std::string cell(std::string_view text) {
  std::string out;
  // Going byte by byte is enough: in UTF-8 the bytes of '|', '\n' and '\r' do not occur inside a
  // longer character.
  for (char c : text) {
    if (c == '|')
      out += "\\|";
    else if (c == '\n' || c == '\r')
      out += ' ';
    else
      out += c;
  }
  return first_chars(out, 160);
}

std::string seconds(uint64_t ms) {
  // One decimal is kept: 1234 ms gives "1.2 s".
  return fmt::format("{:.1f} s", static_cast<double>(ms) / 1000.0);
}

std::string path_text(const std::filesystem::path& p) {
  // File names may hold bytes that are not valid UTF-8, while the result goes into JSON and
  // Markdown text.
  return base::utf8::sanitize(p.string());
}

std::string step_detail(const Step& s) {
  // The failed assertion takes precedence over the error text, which is used only when there is no
  // such assertion.
  if (s.failed_assertion) {
    const auto& a = *s.failed_assertion;
    return fmt::format("expect.{}: {}{}", a.kind, a.description, a.actual ? " (actual: " + *a.actual + ")" : "");
  }
  return s.error.value_or("");
}

std::string_view step_status(Status s) {
  switch (s) {
    case Status::running:
      return "running";
    case Status::passed:
      return "ok";
    default:
      return "**failed**";
  }
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return out;
}

// The page column of the performance table: the URL's path, or the URL
// itself when it does not parse, "|" escaped, 80 characters.
std::string page_cell(const std::string& url) {
  auto parsed = base::url::Url::parse(url);
  std::string out;
  for (char c : parsed ? parsed->path() : url) {
    if (c == '|')
      out += "\\|";
    else
      out += c;
  }
  return first_chars(out, 80);
}

std::string performance_block(const std::vector<Json>& records) {
  using perf::VitalName;
  std::string md =
      "#### Performance per navigation\n\n| navId | Page | TTFB | FCP | LCP | CLS | INP | Load |\n"
      "|---|---|---|---|---|---|---|---|\n";
  for (const auto& value : records) {
    auto r = perf::read_record(value);
    // A record that cannot be read is left out of the table; the others still appear.
    if (!r) continue;
    const auto& v = r->vitals;
    // The five values must follow the column order of the header above.
    std::string vitals = fmt::format("{} | {} | {} | {} | {}", vital_cell(VitalName::Ttfb, v.ttfb),
                                     vital_cell(VitalName::Fcp, v.fcp), vital_cell(VitalName::Lcp, v.lcp),
                                     vital_cell(VitalName::Cls, v.cls), vital_cell(VitalName::Inp, v.inp));
    // The load time is formatted by the same rule as Ttfb. A dash stands for a record without
    // navigation data or without a load time.
    std::string load = r->navigation && r->navigation->load_ms
                           ? perf::fmt_value(VitalName::Ttfb, *r->navigation->load_ms)
                           : std::string("—");
    md += fmt::format("| {} | `{}` | {} | {} |\n", r->nav_id, page_cell(r->url), vitals, load);
  }
  md += "\n_n/a: not measured by WebKit; —: not observed yet (INP needs an interaction)._\n\n";
  return md;
}

}  // namespace

std::string vital_cell(perf::VitalName kind, const perf::Vital& vital) {
  // Unsupported and not yet observed are kept apart, matching the legend under the performance
  // table. A vital with another status but no value also gets the dash.
  if (vital.status == perf::MetricStatus::Unsupported) return "n/a";
  if (vital.status == perf::MetricStatus::Pending || !vital.value) return "—";
  std::string text = perf::fmt_value(kind, *vital.value);
  if (vital.rating) {
    switch (*vital.rating) {
      case perf::Rating::Good:
        return text + " (good)";
      case perf::Rating::NeedsImprovement:
        return text + " (needs improvement)";
      case perf::Rating::Poor:
        return text + " (poor)";
    }
  }
  return text;
}

// Builds the totals from zero in a local and then replaces the old ones, so repeated calls do not
// count twice. A step that is still running adds to steps but to neither passed nor failed.
void Report::recount() {
  Summary t;
  t.steps = steps.size();
  auto count_assertions = [&](const std::vector<Assertion>& list) {
    for (const auto& a : list) {
      ++t.assertions;
      t.assertions_failed += !a.pass;
    }
  };
  for (const auto& s : steps) {
    t.passed += s.status == Status::passed;
    t.failed += s.status == Status::failed;
    count_assertions(s.assertions);
    t.screenshots += s.evidence.screenshots.size();
    // Screenshots come from three places: the evidence of a step, the shots of its actions and the
    // evidence of the run itself.
    for (const auto& a : s.actions) t.screenshots += a.shot.has_value();
  }
  count_assertions(assertions);
  if (evidence) t.screenshots += evidence->screenshots.size();
  totals = t;
}

void Report::finish(int64_t end_ms) {
  ended_at = end_ms;
  // An end before the start gives 0; the unsigned cast would otherwise turn the negative
  // difference into a huge duration.
  duration_ms = end_ms >= started_at ? static_cast<uint64_t>(end_ms - started_at) : 0;
  // Must come before the status is set, which reads totals.failed.
  recount();
  // Needed separately because totals.failed counts steps, and a failed assertion outside the steps
  // would not show in it.
  bool run_assertion_failed = false;
  for (const auto& a : assertions) run_assertion_failed |= !a.pass;
  status = error || totals.failed > 0 || run_assertion_failed ? Status::failed : Status::passed;
}

// Masks by a round trip: the report becomes JSON, the secrets are scrubbed there, and a new report
// is read back. The original stays unmasked. If masked is given, it receives the scrubbed JSON, or
// a null value when reading back fails.
Report Report::sealed(const std::vector<std::string>& secrets, Json* masked) const {
  Json value = to_json(*this);
  // The enumeration texts are fixed words, never a secret: masking "pass"
  // inside "passed" would leave a record that cannot be read back.
  Json status_text = value["status"];
  // These copies have to be taken before scrub_value changes the value; they are put back right
  // after it and before from_json reads the result.
  Json record_text = value["record"];
  std::vector<Json> step_status;
  for (const auto& s : value["steps"]) step_status.push_back(s["status"]);
  scrub_value(value, secrets);
  value["status"] = status_text;
  value["record"] = record_text;
  for (size_t i = 0; i < step_status.size(); ++i) value["steps"][i]["status"] = step_status[i];
  auto back = from_json<Report>(value);
  if (masked) *masked = back ? std::move(value) : Json();
  if (back) return std::move(*back);
  // Cannot happen for a record built here: keep the numbers and no text at all.
  Report safe;
  safe.id = id;
  safe.name = std::string(kMask);
  safe.status = status;
  safe.started_at = started_at;
  safe.ended_at = ended_at;
  safe.duration_ms = duration_ms;
  safe.record = record;
  safe.totals = totals;
  safe.error = "the record could not be masked";
  safe.script_run_id = script_run_id;
  return safe;
}

RunBrief Report::brief(const std::filesystem::path& folder) const {
  RunBrief b;
  b.id = id;
  b.name = name;
  b.status = std::string(status_text(status));
  b.started_at = started_at;
  b.duration_ms = duration_ms;
  b.totals = totals;
  b.summary = summary;
  b.error = error;
  b.test_id = test_id;
  b.ticket = ticket;
  b.env = env;
  b.stopped = stopped;
  b.dir = path_text(folder);
  // The two report paths are only composed from the folder; nothing here checks that the files
  // exist.
  b.report_html = path_text(folder / "report.html");
  b.report_json = path_text(folder / "report.json");
  return b;
}

std::string RunBrief::line() const {
  // Shows id, status, passed and total steps, duration and name, for example: r1 passed 3/3 1200ms
  // Login.
  return fmt::format("{} {} {}/{} {}ms {}", id, status, totals.passed, totals.steps, duration_ms,
                     first_chars(name, 120));
}

Json RunBrief::to_json() const {
  Json o = Json::object();
  o["id"] = id;
  o["name"] = name;
  o["status"] = status;
  o["startedAt"] = started_at;
  o["durationMs"] = duration_ms;
  o["totals"] = testrun::to_json(totals);
  o["summary"] = summary;
  // Empty optionals leave their key out instead of writing null, and stopped appears only when
  // true.
  if (error) o["error"] = *error;
  if (test_id) o["testId"] = *test_id;
  if (ticket) o["ticket"] = *ticket;
  if (env) o["env"] = *env;
  if (stopped) o["stopped"] = true;
  o["dir"] = dir;
  o["reportHtml"] = report_html;
  o["reportJson"] = report_json;
  return o;
}

std::string Report::markdown(const std::filesystem::path& folder) const {
  std::string md = fmt::format("### Test «{}»: {} ({}/{} steps, {})\n\n", cell(name), upper(status_text(status)),
                               totals.passed, totals.steps, seconds(duration_ms));
  if (!steps.empty()) {
    md += "| # | Step | Status | Duration | Detail |\n|---|---|---|---|---|\n";
    for (const auto& s : steps)
      md += fmt::format("| {} | {} | {} | {} | {} |\n", s.index, cell(s.name), step_status(s.status),
                        seconds(s.duration_ms), cell(step_detail(s)));
    md += "\n";
  }
  if (error) md += fmt::format("**Error outside the steps:** {}\n\n", cell(*error));
  for (const auto& s : steps) {
    // Only the first failed step is detailed; the break at the end of the loop skips the rest.
    if (s.status != Status::failed) continue;
    md += fmt::format("**First failure:** step {} «{}»", s.index, cell(s.name));
    if (s.evidence.url) md += fmt::format(" at `{}`", cell(*s.evidence.url));
    md += "\n";
    if (const auto& net = s.evidence.network) {
      // At most three requests are listed. The second bound in the loop is needed because the
      // failure count may exceed the number of lines held.
      size_t n = std::min<uint64_t>(net->failed, 3);
      for (size_t i = 0; i < n && i < net->lines.size(); ++i)
        md += fmt::format("- failed request: `{}`\n", cell(net->lines[i]));
    }
    for (size_t i = 0; i < s.evidence.errors.size() && i < 3; ++i) {
      const auto& e = s.evidence.errors[i];
      md += fmt::format("- error `{}` {} ×{}: {}\n", e.id, e.kind, e.count, cell(e.message));
    }
    md += "\n";
    break;
  }
  if (!performance.empty()) md += performance_block(performance);
  md += fmt::format("- Report: `{}`\n", path_text(folder / "report.html"));
  if (video && (video->mp4 || video->file))
    md += fmt::format("- Recording: `{}`\n", path_text(folder / (video->mp4 ? *video->mp4 : *video->file)));
  if (test_id) md += fmt::format("- Saved test: `{}`{}\n", *test_id, env ? fmt::format(" (env `{}`)", *env) : "");
  if (ticket) md += fmt::format("- Ticket: {}\n", cell(*ticket));
  if (stopped) md += "- Stopped by the user\n";
  md += fmt::format("- Id: `{}` (test_run_get)\n", id);
  return md;
}

UtcTime utc_time(int64_t ms) {
  // C++ division truncates toward zero, which would misplace times before 1970. For ms = -1 the
  // floor gives second -1, day -1 and second of day 86399, which is 23:59:59 on 31 December 1969.
  auto floor_div = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
  int64_t secs = floor_div(ms, 1000);
  int64_t days = floor_div(secs, 86400);
  int64_t sod = secs - days * 86400;
  // Days to civil date over 400-year eras, years starting in March.
  int64_t z = days + 719468;
  // Adding 719468 moves day 0 from 1 January 1970 to 1 March of year 0, so a leap day falls at the
  // end of its year. An era of 400 years has 146097 days. For 1 January 1970, z is 719468, the era
  // 4 and the day of the era 135080.
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365: (135080 - 92 + 3 - 0) / 365 = 369.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. Day 306 of the year gives (1530 + 2) / 153 = 10, which is
  // January, and the next line gives day 306 - 306 + 1 = 1.
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year that began the March before, so they need one more:
  // 369 + 1600 + 1 = 1970.
  int64_t year = yoe + era * 400 + (month <= 2);
  return {year, month, day, sod / 3600, sod % 3600 / 60, sod % 60};
}

std::string utc_string(int64_t ms) {
  auto t = utc_time(ms);
  // Zero padding keeps the fields at a fixed width: 0 ms gives "1970-01-01 00:00:00 UTC".
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

}  // namespace devtools::testrun
