#pragma once
// What a recorded run reads from its tab: the permission check before each
// touch, the cursors where a step's requests and errors begin, the page
// evidence of a step and the screenshots saved into the run folder.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "devtools/server/handler.h"
#include "devtools/testexec/testexec.h"

namespace devtools::server {

inline constexpr uint64_t kMaxShots = 60;

// The tab's entry and the settings copy its check used.
struct Allowed {
  TabInfo tab;
  policy::Settings settings;
};
// May `tool` touch `tab`: the permission refusal, or "tab {} does not exist or is not shared with AI".
asio::awaitable<base::Result<Allowed>> allowed(Handler& handler, std::string tab, std::string tool);

// The tab's network and error cursors now; (0, 0) without a tab or when
// neither the errors nor the network_requests tool may read it.
asio::awaitable<testexec::Cursors> cursors(Handler& handler, std::optional<std::string> tab);

// The evidence since `since`: page, an automatic screenshot when `shot`,
// requests, console errors and warnings, inbox groups, and for the label
// "failure" error details and debugging hints. Never fails: what cannot be
// read becomes a note, given once per run. The run must outlive the call.
asio::awaitable<testrun::Evidence> capture(Handler& handler, testexec::ActiveRun& run, std::string label, bool shot,
                                           testexec::Cursors since, uint64_t step, std::string run_id);

// A screenshot of the run's tab saved privately in the run folder (at most
// 60 per run, 8 s each). The run must outlive the call.
asio::awaitable<base::Result<testrun::Shot>> save_shot(Handler& handler, testexec::ActiveRun& run, std::string name,
                                                       uint64_t step, bool full_page, std::string run_id,
                                                       bool automatic = false);

// Films the run's tab every 250 ms into frames/ (300 s, 200 MiB at most)
// when the screenshot tool may read it; otherwise the report's video says why.
asio::awaitable<void> start_recorder(Handler& handler, testexec::ActiveRun& run, std::string run_id);
// The clock the frame recorder measures its 300 s with; none gives back the
// steady clock. For tests that must not wait 300 s.
void set_recorder_clock(std::function<std::chrono::steady_clock::time_point()> clock);
// Stops the filming (waiting 10 s at most) and makes recording.png of the frames.
asio::awaitable<testrun::Video> stop_recorder(std::shared_ptr<Recorder> recorder, std::filesystem::path folder);

}  // namespace devtools::server
