/*
 * Holds the record of one collection run and turns it into JSON, plain text and an HTML page.
 * initial builds the record from a Plan and the runner then updates its entries; recount derives
 * the counters from them, and final_status the outcome from entries and counters. write_report
 * creates a folder, stores the JSON and HTML forms and then prunes old reports. Run ids come from
 * the system's random source or from a replacement set for the whole process, guarded by a mutex.
 */
#include "devtools/collections/record.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "base/crypto.h"
#include "base/utf8.h"
#include "devtools/project/config.h"
#include "devtools/report_html/render.h"
#include "devtools/saved/find.h"
#include "devtools/testrun/private_file.h"
#include "devtools/testrun/records.h"
#include "devtools/testrun/runs.h"

namespace devtools::collections {
namespace fs = std::filesystem;
using base::json::Json;
using report_html::esc;

namespace {

constexpr size_t kReportsKept = 50;

// Leaves the key out when there is no value, so a reader meets a missing key and not a null.
template <class T>
void put(Json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

// Embedded in the page, so the report needs no stylesheet file. The classes passed, failed,
// stopped and running are the status strings themselves; a status without a rule, such as skipped
// or pending, keeps the muted colour of .badge. A renamed status needs its rule renamed too.
constexpr std::string_view kStyle =
    ":root{--bg:#0f1115;--card:#171a21;--line:#2a2f3a;--text:#e7e9ee;--muted:#9aa3b2;--ok:#2fb67c;--bad:#e5484d;"
    "--run:#d4a72c}"
    "@media (prefers-color-scheme: light){:root{--bg:#f6f7f9;--card:#fff;--line:#e2e5ea;--text:#16181d;"
    "--muted:#5d6675}}"
    "*{box-sizing:border-box}"
    "body{margin:0;background:var(--bg);color:var(--text);font:14px/1.5 -apple-system,BlinkMacSystemFont,'Segoe UI',"
    "Roboto,sans-serif}"
    "main{max-width:1000px;margin:0 auto;padding:24px}"
    "h1{font-size:22px;margin:0 0 4px}"
    ".meta{color:var(--muted);font-size:13px}"
    ".badge{display:inline-block;padding:2px 10px;border-radius:999px;font-weight:600;font-size:12px;color:#fff;"
    "vertical-align:middle;background:var(--muted)}"
    ".passed{background:var(--ok)}.failed{background:var(--bad)}.stopped,.running{background:var(--run)}"
    ".summary{display:flex;gap:12px;flex-wrap:wrap;margin:16px 0 24px}"
    ".stat{background:var(--card);border:1px solid var(--line);border-radius:10px;padding:10px 16px;min-width:110px}"
    ".stat b{display:block;font-size:20px}"
    "table{border-collapse:collapse;width:100%;background:var(--card);border:1px solid var(--line);"
    "border-radius:10px}"
    "td,th{border-bottom:1px solid var(--line);padding:8px 10px;text-align:left;vertical-align:top}"
    "th{color:var(--muted);font-size:12px;text-transform:uppercase;letter-spacing:.04em}"
    ".why{color:var(--muted);font-size:12px}a{color:inherit}"
    "footer{color:var(--muted);font-size:12px;margin-top:24px}";

// Guards g_random, which set_random_source may replace while another thread draws an id.
std::mutex g_random_mutex;
// Empty means that system_random is used.
RandomSource g_random;

// Turns an exception from random_bytes into a failed Result, the form that a RandomSource also
// answers in.
base::Result<std::string> system_random(size_t n) {
  try {
    return base::crypto::random_bytes(n);
  } catch (const std::exception& e) {
    return base::fail(std::string(e.what()));
  }
}

}  // namespace

Json CollectionTestResult::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  out["readOnly"] = read_only;
  out["status"] = status;
  put(out, "runId", run_id);
  put(out, "replayId", replay_id);
  put(out, "reportPath", report_path);
  out["durationMs"] = duration_ms;
  put(out, "reason", reason);
  return out;
}

Json CollectionRun::to_json() const {
  Json out = Json::object();
  out["version"] = version;
  out["collectionRunId"] = collection_run_id;
  put(out, "reportId", report_id);
  out["collectionId"] = collection_id;
  out["name"] = name;
  out["projectRoot"] = project_root;
  put(out, "env", env);
  put(out, "baseUrl", base_url);
  out["protected"] = is_protected;
  out["status"] = status;
  put(out, "tabId", tab_id);
  // Zero-based index into perTest, whereas replay ids and lines() count from 1.
  out["current"] = current;
  out["total"] = total;
  out["passed"] = passed;
  out["failed"] = failed;
  out["skipped"] = skipped;
  Json tests = Json::array();
  for (const auto& t : per_test) tests.push_back(t.to_json());
  out["perTest"] = std::move(tests);
  out["startedAt"] = started_at;
  put(out, "endedAt", ended_at);
  out["durationMs"] = duration_ms;
  put(out, "startedBy", started_by);
  // These two keys are written even before there is a report; write_report fills in the paths.
  out["reportHtml"] = report_html;
  out["reportJson"] = report_json;
  out["ts"] = ts;
  return out;
}

std::string CollectionRun::compact() const {
  return base::json::dump(to_json());
}

std::string CollectionRun::pretty() const {
  return testrun::pretty_text(to_json());
}

base::json::SortedJson CollectionRun::value() const {
  return base::json::SortedJson(to_json());
}

// Counts afresh from the entries instead of adjusting the old numbers, so it can be called at any
// time and any number of times. Pending, running and stopped entries fall into no counter: 5 tests
// with 2 passed, 1 failed, 1 stopped and 1 pending give 2, 1 and 0, which is less than the total.
void CollectionRun::recount() {
  auto count = [&](std::string_view status) {
    uint64_t n = 0;
    for (const auto& t : per_test) n += t.status == status;
    return n;
  };
  passed = count("passed");
  failed = count("failed");
  skipped = count("skipped");
}

// Reads the counters, so recount() has to run first. A stop outranks a failure and a failure
// outranks a pass: 3 passed, 1 failed and 1 stopped give "stopped", 3 passed and 1 failed give
// "failed", 3 passed and 2 skipped give "passed". "skipped" is left for a run in which nothing
// passed, failed or was stopped, an empty one included.
std::string CollectionRun::final_status(bool stopped) const {
  for (const auto& t : per_test) stopped = stopped || t.status == "stopped";
  if (stopped) return "stopped";
  if (failed > 0) return "failed";
  if (passed > 0) return "passed";
  return "skipped";
}

std::string CollectionRun::lines() const {
  std::string out = fmt::format("collection {} «{}» on env {}{}: {} — {} passed, {} failed, {} skipped of {}",
                                collection_id, name, env.value_or("(test default)"), is_protected ? " (protected)" : "",
                                status, passed, failed, skipped, total);
  // Positions are shown from 1, so the second entry may read "2. login failed 1200ms", followed by
  // its run id and reason if it has them. The reason is shortened to 300 characters in this text
  // only; the record keeps its own.
  for (size_t i = 0; i < per_test.size(); ++i) {
    const auto& t = per_test[i];
    out += fmt::format("\n{}. {} {} {}ms", i + 1, t.id, t.status, t.duration_ms);
    if (t.run_id) out += " run " + *t.run_id;
    if (t.reason) out += " — " + project::first_chars(*t.reason, 300);
  }
  if (!report_html.empty()) out += "\nreport: " + report_html;
  return out;
}

CollectionRun initial(const Plan& plan, const std::string& id, const fs::path& root,
                      const std::optional<std::string>& started_by, int64_t now_ms) {
  CollectionRun run;
  // Makes one entry per planned test in the same order, skipped ones included, because run_planned
  // uses one index for plan.tests and per_test.
  for (const auto& p : plan.tests) {
    CollectionTestResult t;
    t.id = p.test.meta.id;
    t.name = p.test.meta.name;
    t.read_only = p.test.meta.read_only;
    t.status = p.skip ? "skipped" : "pending";
    t.reason = p.skip;
    run.per_test.push_back(std::move(t));
  }
  // A negative clock value is raised to 0.
  run.started_at = run.ts = std::max<int64_t>(0, now_ms);
  run.collection_run_id = id;
  run.collection_id = plan.collection.id;
  run.name = plan.collection.name;
  run.project_root = savedexec::display(root);
  if (plan.env) {
    run.env = plan.env->name;
    run.base_url = plan.env->base_url.href();
  }
  run.is_protected = plan.is_protected;
  run.started_by = started_by;
  run.total = run.per_test.size();
  // Counts the tests that the plan already skips, so the first progress event shows them.
  run.recount();
  return run;
}

// Puts the reports beside the test runs: "/data/test-runs" and "/data/test-runs/" both give
// "/data/collection-runs". The relative links in render_html count on the two folders being
// siblings and on the name test-runs.
fs::path collection_runs_dir(const fs::path& test_runs_root) {
  fs::path root = test_runs_root;
  if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();  // a trailing "/"
  fs::path parent = root.parent_path();
  // Without a usable parent the folder goes inside the root: "test-runs" has an empty parent and
  // gives "test-runs/collection-runs", while "/" is its own parent and gives "/collection-runs".
  if (parent.empty() || parent == root) return root / "collection-runs";
  return parent / "collection-runs";
}

// Changes run as well: the report id and both paths are set before the JSON is made, so the stored
// record names its own files. They stay set when a write fails; run_planned therefore passes a
// copy and drops it on failure.
testrun::IoResult<fs::path> write_report(const fs::path& root, CollectionRun& run) {
  auto made = testrun::create_run_dir(root, run.started_at, run.collection_id);
  if (!made) return tl::unexpected(made.error());
  auto [id, made_folder] = std::move(*made);
  const fs::path folder = std::move(made_folder);  // a lambda below captures it (not a binding)
  run.report_id = id;
  run.report_html = savedexec::display(folder / "report.html");
  run.report_json = savedexec::display(folder / "report.json");
  // write_private's error is used as text only, so EIO stands in as the code that an IoError
  // needs.
  auto write = [&](const char* name, const std::string& bytes) -> testrun::IoResult<void> {
    auto written = testrun::write_private(folder / name, bytes);
    if (!written) return tl::unexpected(testrun::IoError{EIO, written.error()});
    return {};
  };
  std::string json;
  // An exception while serialising becomes an IoError here, before either file is written.
  try {
    json = run.pretty();
  } catch (const std::exception& e) {
    return tl::unexpected(testrun::IoError{EIO, fmt::format("could not write report.json: {}", e.what())});
  }
  if (auto w = write("report.json", json); !w) return tl::unexpected(w.error());
  if (auto w = write("report.html", render_html(run)); !w) return tl::unexpected(w.error());
  // Comes last, so a failed write removes no older report.
  testrun::prune(root, kReportsKept, id);
  return folder;
}

std::string capitalized(std::string_view text) {
  if (text.empty()) return {};
  // Length in bytes of the first UTF-8 character, so a multi-byte letter is not cut in two.
  // "passed" gives 1 and becomes "Passed"; the rest is appended unchanged.
  const size_t n = base::utf8::decode(text, 0).len;
  // The length is passed because a string_view need not end in a NUL. The result is a new string
  // that g_free must release, and it can differ in length from the input, as "ß" becomes "SS".
  gchar* upper = g_utf8_strup(text.data(), static_cast<gssize>(n));
  std::string out = upper ? upper : std::string(text.substr(0, n));
  g_free(upper);
  out.append(text.substr(n));
  return out;
}

// 999 gives "999 ms", 1000 gives "1.0 s" and 90000 gives "90.0 s"; there is no step to minutes.
std::string duration_text(uint64_t ms) {
  if (ms < 1000) return fmt::format("{} ms", ms);
  return fmt::format("{:.1f} s", static_cast<double>(ms) / 1000.0);
}

// Names, ids, statuses, reasons and the other free strings of the record pass through esc(), since
// a test name or a page's error may contain markup. A new text field needs the same.
std::string render_html(const CollectionRun& run) {
  std::string out;
  // A starting size to save reallocations, not a limit: 10 tests reserve 8096 bytes.
  out.reserve(4096 + run.per_test.size() * 400);
  out += fmt::format(
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\"><title>Collection: {}</title><style>{}</style></head><body>"
      "<main>",
      esc(run.name), kStyle);
  out += fmt::format("<h1>{} <span class=\"badge {}\">{}</span></h1>", esc(run.name), esc(run.status),
                     esc(capitalized(run.status)));
  out +=
      fmt::format("<div class=\"meta\">Collection <code>{}</code> · env {}{} · {} · {}</div>", esc(run.collection_id),
                  esc(run.env.value_or("(test default)")), run.is_protected ? " (protected: readOnly tests only)" : "",
                  testrun::utc_string(run.started_at), duration_text(run.duration_ms));
  if (run.base_url) out += fmt::format("<div class=\"meta\">Base URL {}</div>", esc(*run.base_url));
  if (run.started_by) out += fmt::format("<div class=\"meta\">Started by {}</div>", esc(*run.started_by));
  out += fmt::format(
      "<div class=\"summary\"><div class=\"stat\"><b>{}</b>Tests</div><div class=\"stat\"><b>{}</b>Passed</div>"
      "<div class=\"stat\"><b>{}</b>Failed</div><div class=\"stat\"><b>{}</b>Skipped</div></div>",
      run.total, run.passed, run.failed, run.skipped);
  out += "<table><thead><tr><th>#</th><th>Test</th><th>Status</th><th>Duration</th><th>Report</th></tr></thead><tbody>";
  for (size_t i = 0; i < run.per_test.size(); ++i) {
    const auto& t = run.per_test[i];
    std::string why = t.reason ? fmt::format("<div class=\"why\">{}</div>", esc(*t.reason)) : std::string();
    std::string link = "—";
    // The id goes into the link unescaped, so it has to pass valid_run_id first; otherwise the
    // cell keeps the dash. "../../" climbs out of the report's folder and of collection-runs to
    // the parent shared with test-runs.
    if (t.run_id && testrun::valid_run_id(*t.run_id))
      link = fmt::format("<a href=\"../../test-runs/{0}/report.html\">{0}</a>", *t.run_id);
    out += fmt::format(
        "<tr><td>{}</td><td>{}<div class=\"why\"><code>{}</code>{}</div>{}</td><td><span class=\"badge {}\">{}</span>"
        "</td><td>{}</td><td>{}</td></tr>",
        i + 1, esc(t.name), esc(t.id), t.read_only ? " · readOnly" : "", why, esc(t.status), esc(capitalized(t.status)),
        duration_text(t.duration_ms), link);
  }
  out +=
      "</tbody></table><footer>Written by Orvane. Each test links to its own report (steps, screenshots, failing "
      "requests).</footer></main></body></html>";
  return out;
}

// Applies to the whole process; passing an empty source brings back the system's.
void set_random_source(RandomSource source) {
  std::lock_guard lock(g_random_mutex);
  g_random = std::move(source);
}

base::Result<std::string> new_collection_run_id() {
  // Copied under the lock and called after it is released, so a slow source does not block others
  // and a source may itself call set_random_source.
  RandomSource source;
  {
    std::lock_guard lock(g_random_mutex);
    source = g_random;
  }
  auto bytes = source ? source(6) : system_random(6);
  // A source that returns the wrong number of bytes is refused like one that fails, but only the
  // latter has an error text to add. Six bytes make 12 hex digits, as in "col-0a1b2c3d4e5f".
  if (!bytes || bytes->size() != 6)
    return base::fail(fmt::format("could not make a collection run id: the system's random source failed{}",
                                  bytes ? std::string() : ": " + bytes.error()));
  return "col-" + base::crypto::to_hex(*bytes);
}

}  // namespace devtools::collections
