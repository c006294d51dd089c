// Opening reports and listing test runs: read-only, inside the test-runs and
// collection-runs folders.
#include <fmt/format.h>

#include <algorithm>

#include "base/runtime.h"
#include "devmode/devmcp.h"
#include "devtools/collections/record.h"
#include "devtools/savedexec/control.h"
#include "devtools/testrun/runs.h"
#include "devtools/testrun/storage.h"
#include "saved_tests/opener.h"
#include "saved_tests/saved_tests.h"

namespace saved_tests {
namespace {
namespace fs = std::filesystem;
using ipc::Args;
using ipc::Json;
using ipc::Reply;

// symlink_status does not follow links, so a symbolic link is not a regular file here even when it
// points to one. A missing path or a failed query also comes out false, since the error goes to ec
// instead of being thrown.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

// Opens or reveals the target, each failure under its own text.
Reply hand_over(const fs::path& target, bool reveal, std::string_view open_failed) {
  auto done = open_file(reveal ? OpenAction::reveal : OpenAction::open, target);
  if (!done)
    return base::fail(reveal ? fmt::format("could not show the report: {}", done.error())
                             : fmt::format("{}: {}", open_failed, done.error()));
  return Json();
}

asio::awaitable<Reply> runs_list(Args args) {
  CO_TRY_VOID(main_window(args));
  auto limit = CO_TRY(args.opt_u64("limit"));
  auto dir = test_runs_dir();
  if (!dir) co_return Json::array();
  // Without a limit 50 runs are asked for, and a given one is held between 1 and 1000: 0 becomes
  // 1, and 5000 becomes 1000.
  const size_t count = std::clamp<uint64_t>(limit.value_or(50), 1, 1000);
  auto work = [dir = *dir, count] {
    Json out = Json::array();
    for (const auto& brief : devtools::testrun::list_runs(dir, count)) out.push_back(brief.to_json());
    return out;
  };
  auto awaited = base::blocking(std::move(work));
  co_return co_await std::move(awaited);
}

Reply run_open(const Args& args) {
  TRY(main_window(args));
  auto id = TRY(args.text("id"));
  auto reveal = TRY(args.opt_flag("reveal")).value_or(false);
  // The id becomes a path component below, so its form is checked before the path is built.
  if (!devtools::testrun::valid_run_id(id)) return base::fail("not a test run id");
  auto dir = test_runs_dir();
  if (!dir) return base::fail("no data directory");
  const fs::path target = *dir / id / "report.html";
  if (!regular_file(target)) return base::fail(fmt::format("no report for test run {}", id));
  return hand_over(target, reveal, "could not open the report");
}

// The recording named by the run's video record, inside its folder.
base::Result<fs::path> recording_of(const fs::path& runs, const std::string& id) {
  auto [report, folder] = TRY(devtools::testrun::read_report(runs, id));
  const auto& video = report.video;
  if (!video || (!video->mp4 && !video->file)) return base::fail("this run has no recording (record: 'video')");
  // The mp4 is preferred when the record names both. The name comes from the report's data, so it
  // is held to a plain file name in the run's folder: one with a slash or two dots in a row, such
  // as ../x.mp4 or a..b.mp4, is answered as missing, just like a file that is not there.
  const std::string name = video->mp4 ? *video->mp4 : *video->file;
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
      !regular_file(folder / name))
    return base::fail("the recording is missing");
  return folder / name;
}

// Unlike run_open this takes a run reference, which report_of turns into the test-run id; a replay
// that has not started its report has none and is refused. With video set the target is the
// recording, otherwise report.html, and reveal applies to either.
Reply open_report(const Args& args) {
  TRY(main_window(args));
  auto run = TRY(args.text("runId"));
  auto reveal = TRY(args.opt_flag("reveal")).value_or(false);
  auto video = TRY(args.opt_flag("video")).value_or(false);
  auto id = report_of(run);
  if (!id) return base::fail("unknown test run (it may not have started its report yet)");
  auto dir = test_runs_dir();
  if (!dir) return base::fail("no data directory");
  fs::path target;
  if (video) {
    target = TRY(recording_of(*dir, *id));
  } else {
    target = *dir / *id / "report.html";
    if (!regular_file(target)) return base::fail(fmt::format("no report for test run {} yet", *id));
  }
  return hand_over(target, reveal, "could not open it");
}

// Collection reports live in a folder of their own, which collection_runs_dir derives from the
// test-runs folder. Their ids pass the same valid_run_id check as test runs before the path is
// built.
Reply open_collection_report(const Args& args) {
  TRY(main_window(args));
  auto id = TRY(args.text("reportId"));
  auto reveal = TRY(args.opt_flag("reveal")).value_or(false);
  auto dir = test_runs_dir();
  if (!dir) return base::fail("no data directory");
  if (!devtools::testrun::valid_run_id(id)) return base::fail("not a collection report id");
  const fs::path target = devtools::collections::collection_runs_dir(*dir) / id / "report.html";
  if (!regular_file(target)) return base::fail(fmt::format("no report for collection run {}", id));
  return hand_over(target, reveal, "could not open it");
}

}  // namespace

std::optional<std::string> report_of(std::string_view run) {
  return devtools::savedexec::report_of_run(run);
}

void register_report_commands(ipc::CommandTable& table) {
  table.bind_async("devtools_test_runs_list", runs_list);
  table.bind("devtools_test_run_open", run_open);
  table.bind("tests_open_report", open_report);
  table.bind("tests_open_collection_report", open_collection_report);
}

}  // namespace saved_tests
