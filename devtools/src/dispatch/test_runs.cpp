// test_runs_list and test_run_get: the recorded runs in the test-runs folder.
#include <fmt/format.h>

#include "base/fs.h"
#include "base/runtime.h"
#include "devtools/server/args.h"
#include "devtools/testrun/runs.h"
#include "devtools/testrun/storage.h"
#include "dispatch/arms.h"

namespace devtools::dispatch {

namespace {

using base::json::Json;
// Reads recorded test runs from the host's folder, as a list or as one full report. Both tools
// refuse when the host has no such folder, and both do their file reading through base::blocking,
// awaiting the result. test_run_get starts from the report's brief JSON, adds steps, evidence and
// video, and can attach one screenshot picked by chosen_shot.
constexpr std::string_view kNoFolder = "this Orvane has no test runs folder";

// A failed step or a verbose listing shows the whole step; a passed one a line.
Json step_view(const testrun::Step& s, bool verbose) {
  if (verbose || s.status == testrun::Status::failed) return testrun::to_json(s);
  return Json{
      {"index", s.index}, {"name", s.name}, {"status", testrun::status_text(s.status)}, {"durationMs", s.duration_ms}};
}

// Picks one screenshot file name. A requested step is final: if it is missing or has no
// screenshot, nothing else is tried. Otherwise the order is the first failed step, the run's own
// evidence, then the latest step that has a screenshot. For example, if step 1 passed with a.png,
// step 2 failed with none and the run has no evidence, the answer is a.png.
std::optional<std::string> chosen_shot(const testrun::Report& r, std::optional<uint64_t> step) {
  auto last = [](const testrun::Step& s) -> std::optional<std::string> {
    if (s.evidence.screenshots.empty()) return std::nullopt;
    return s.evidence.screenshots.back().file;
  };
  if (step) {
    for (const auto& s : r.steps)
      if (s.index == *step) return last(s);
    return std::nullopt;
  }
  for (const auto& s : r.steps)
    if (s.status == testrun::Status::failed) {
      if (auto f = last(s)) return f;
      // Stops at the first failed step even when it has no screenshot; later failures get no
      // preference over the run's evidence.
      break;
    }
  if (r.evidence && !r.evidence->screenshots.empty()) return r.evidence->screenshots.back().file;
  for (auto it = r.steps.rbegin(); it != r.steps.rend(); ++it)
    if (auto f = last(*it)) return f;
  return std::nullopt;
}

}  // namespace

asio::awaitable<base::Result<Out>> test_runs_list(Call& c) {
  auto dir = c.host().test_runs_dir();
  if (!dir) co_return base::fail(std::string(kNoFolder));
  uint64_t limit = 20;
  // A limit of 0 becomes 1 and 500 becomes 100; without one, 20 runs are listed.
  if (auto l = server::arg_u64(c.args, "limit")) limit = std::clamp<uint64_t>(*l, 1, 100);
  // The work owns copies of the folder and limit, so it refers to nothing in this coroutine's
  // frame.
  auto work = [dir = *dir, limit] { return testrun::list_runs(dir, limit); };
  auto listing = base::blocking(std::move(work));
  auto runs = co_await std::move(listing);
  std::string text;
  SortedJson list = SortedJson::array();
  for (const auto& r : runs) {
    text += (text.empty() ? "" : "\n") + r.line();
    list.push_back(SortedJson(r.to_json()));
  }
  if (runs.empty()) text = "(no test runs yet: run_script with orvane.test(...) or test: {name})";
  co_return Out::page_text_data(
      "the recorded test runs (names and errors come from scripts and pages)", std::move(text),
      fmt::format("{} shown · folder {} · test_run_get(id) for steps and evidence; report.html in each run folder is "
                  "the report for the user.",
                  runs.size(), dir->string()),
      SortedJson{{"dir", dir->string()}, {"runs", std::move(list)}});
}

asio::awaitable<base::Result<Out>> test_run_get(Call& c) {
  auto dir = c.host().test_runs_dir();
  if (!dir) co_return base::fail(std::string(kNoFolder));
  auto id = server::require(c.args, "id");
  if (!id) co_return base::fail(id.error());
  bool verbose = server::arg_bool(c.args, "verbose");
  bool with_shot = server::arg_bool(c.args, "includeScreenshot");
  auto step = server::arg_u64(c.args, "step");
  // Refused before the report is read, so the caller learns why there is no image instead of
  // getting a report that silently lacks it.
  if (with_shot && !c.call.settings.groups.screenshot)
    co_return base::fail(std::string("includeScreenshot needs the screenshot group, which the user turned off"));
  auto work = [dir = *dir, id = *id] { return testrun::read_report(dir, id); };
  auto reading = base::blocking(std::move(work));
  auto read = co_await std::move(reading);
  if (!read) co_return base::fail(read.error());
  // These names refer into read, which must not be moved from or reassigned while they are used,
  // including after the later co_await.
  const auto& [report, folder] = *read;
  Json run = report.brief(folder).to_json();
  run["record"] = std::string(report.record.text());
  Json steps = Json::array();
  for (const auto& s : report.steps) steps.push_back(step_view(s, verbose));
  run["steps"] = std::move(steps);
  if (report.failed_assertion) run["failedAssertion"] = testrun::to_json(*report.failed_assertion);
  if (report.evidence) run["evidence"] = testrun::to_json(*report.evidence);
  if (report.video) {
    const auto& v = *report.video;
    // Video file names are joined to the run folder. A missing file or mp4 is written as null, so
    // both keys are there whenever video is.
    run["video"] = Json{{"durationMs", v.duration_ms},
                        {"file", v.file ? Json((folder / *v.file).string()) : Json(nullptr)},
                        {"frames", v.frames.size()},
                        {"mp4", v.mp4 ? Json((folder / *v.mp4).string()) : Json(nullptr)},
                        {"notes", v.notes},
                        {"truncated", v.truncated}};
  }
  std::string label =
      fmt::format("test run {} (step names, errors and evidence come from scripts and pages)", report.id);
  auto shot = with_shot ? chosen_shot(report, step) : std::nullopt;
  // The name comes from the stored report and must be a plain .png name directly in the run
  // folder. With no screenshot, or a name such as "shots/1.png" or "1.jpg", the answer is the JSON
  // alone, not an error.
  if (!shot || shot->find('/') != std::string::npos || shot->find("..") != std::string::npos ||
      !shot->ends_with(".png"))
    co_return Out::page_json(std::move(label), SortedJson(run));
  auto path = folder / *shot;
  auto load = [path] { return base::fs::read_file(path); };
  auto loading = base::blocking(std::move(load));
  auto png = co_await std::move(loading);
  // Unlike a missing screenshot, one that is named but can't be read fails the whole call.
  if (!png) co_return base::fail(fmt::format("could not read {}: {}", path.string(), png.error()));
  // Set only once the image has been read, so this key means that the image comes with the answer.
  run["screenshot"] = *shot;
  co_return Out::image_with_page_json(std::move(label), std::move(*png), SortedJson(run));
}

}  // namespace devtools::dispatch
