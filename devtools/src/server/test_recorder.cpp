/*
 * Films one tab during a test run as a series of PNG screenshots and joins them into one animated
 * PNG. start_recorder checks permission, makes the frames folder and spawns film, which takes a
 * shot about four times a second until it is stopped, passes a limit or loses access. Both sides
 * share a Recorder: stop_recorder sets its stop flag, film sends the collected Video through the
 * done channel, and stop_recorder builds the animation from the frame files, so it needs the same
 * run folder.
 */
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <mutex>

#include "base/runtime.h"
#include "devtools/apng/apng.h"
#include "devtools/policy/tools.h"
#include "devtools/server/test_evidence.h"
#include "devtools/testrun/private_file.h"

namespace devtools::server {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTick = 250ms;
// Both limits are tested at the top of a pass, so a recording can overrun them by one pass. They
// come to five minutes and 200 MiB of PNG data.
constexpr uint64_t kMaxMs = 300000;
constexpr uint64_t kMaxBytes = 209715200;
constexpr auto kShotLimit = 3s;
constexpr auto kStopWait = 10s;

// Guards recorder_clock. recorder_now calls the replacement clock while holding this non-recursive
// mutex, so that clock must not call recorder_now or set_recorder_clock.
std::mutex clock_mutex;
std::function<std::chrono::steady_clock::time_point()> recorder_clock;

std::chrono::steady_clock::time_point recorder_now() {
  std::lock_guard lock(clock_mutex);
  return recorder_clock ? recorder_clock() : std::chrono::steady_clock::now();
}

uint64_t recorder_ms_since(std::chrono::steady_clock::time_point start) {
  auto d = recorder_now() - start;
  // A clock that steps back gives 0; cast straight to unsigned, the negative span would look huge
  // and end the recording.
  return d.count() < 0 ? 0 : uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

testrun::Video empty_video() {
  testrun::Video v;
  v.fps = 4;
  return v;
}

}  // namespace

using VideoChannel = asio::experimental::concurrent_channel<void(asio::error_code, testrun::Video)>;

struct Recorder {
  std::atomic<bool> stop{false};
  // Room for one message lets film deliver its result and finish before anyone receives, as
  // happens when a limit ends it.
  VideoChannel done{base::Runtime::instance().executor(), 1};
};

namespace {

asio::awaitable<void> film(std::shared_ptr<Handler> owner, std::shared_ptr<Recorder> rec, std::string tab,
                           std::filesystem::path frames) {
  Host& host = owner->shared().host();
  auto ex = co_await asio::this_coro::executor;
  testrun::Video video = empty_video();
  auto started = recorder_now();
  auto next = std::chrono::steady_clock::now();
  uint64_t bytes = 0;
  for (;;) {
    if (rec->stop.load()) break;
    if (recorder_ms_since(started) > kMaxMs || bytes > kMaxBytes) {
      video.truncated = true;
      break;
    }
    // Settings and tabs are read afresh on each pass, so a closed tab or withdrawn permission ends
    // the film there, keeping the frames taken so far.
    policy::Settings settings = host.settings();
    auto listed = host.list_tabs();
    auto tabs = co_await std::move(listed);
    const TabInfo* t = find_tab(tabs, tab);
    auto admitted =
        policy::authorize(settings, "screenshot", tab, t ? std::optional<policy::TabFacts>(t->facts()) : std::nullopt);
    if (std::holds_alternative<policy::Denied>(admitted) || !settings.groups.tests || !settings.groups.script) {
      video.notes.push_back("recording stopped: the tab or the screenshot tool group became unavailable");
      break;
    }
    asio::steady_timer limit(ex, kShotLimit);
    auto taking = host.screenshot(tab, false);
    auto expiry = limit.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    // The first to succeed cancels the other. A failed shot, or one slower than 3 s, costs a frame
    // but not the recording.
    auto raced = (std::move(taking) || std::move(expiry));
    auto first = co_await std::move(raced);
    if (first.index() == 0 && std::get<0>(first)) {
      std::string png = std::move(*std::get<0>(first));
      // Numbered from the frames already stored, so after a failed write the next shot reuses the
      // number and leaves no gap.
      std::string name = fmt::format("{:06}.png", video.frames.size() + 1);
      bytes += png.size();
      auto work = [path = frames / name, png = std::move(png)] {
        return testrun::write_private(path, png).has_value();
      };
      auto writing = base::blocking(std::move(work));
      if (co_await std::move(writing)) video.frames.push_back({"frames/" + name, now_ms()});
    }
    next += kTick;
    auto now = std::chrono::steady_clock::now();
    // After a slow pass the schedule restarts from now instead of firing a burst to catch up: with
    // next at 250 ms and now at 900 ms, the next shot is due at 900.
    if (next < now) next = now;
    asio::steady_timer sleep(ex, next);
    auto waited = sleep.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    co_await std::move(waited);
  }
  video.duration_ms = recorder_ms_since(started);
  rec->done.try_send(asio::error_code{}, std::move(video));
}

}  // namespace

asio::awaitable<void> start_recorder(Handler& handler, testexec::ActiveRun& run, std::string run_id) {
  if (!run.tab) co_return;
  auto owner = handler.weak_from_this().lock();
  if (!owner) co_return;
  std::string tab = *run.tab;
  auto asking = allowed(handler, tab, "screenshot");
  auto ok = co_await std::move(asking);
  if (!ok) {
    testrun::Video v = empty_video();
    v.notes.push_back("no video: " + ok.error());
    run.report.video = std::move(v);
    co_return;
  }
  auto frames = run.folder / "frames";
  if (!testrun::create_private_dir(frames)) co_return;
  auto audited = handler.record_via("run_script:record_video", tab, std::nullopt, "run_script:" + run_id);
  co_await std::move(audited);
  auto rec = std::make_shared<Recorder>();
  base::spawn(film(owner, rec, tab, frames));
  run.recorder = rec;
}

void set_recorder_clock(std::function<std::chrono::steady_clock::time_point()> clock) {
  std::lock_guard lock(clock_mutex);
  recorder_clock = std::move(clock);
}

asio::awaitable<testrun::Video> stop_recorder(std::shared_ptr<Recorder> rec, std::filesystem::path folder) {
  rec->stop.store(true);
  auto ex = co_await asio::this_coro::executor;
  // film looks at the stop flag once per pass, so it may first have to finish a shot of up to 3 s,
  // a file write and a sleep.
  asio::steady_timer timer(ex, kStopWait);
  auto received = rec->done.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  auto expiry = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  auto raced = (std::move(received) || std::move(expiry));
  auto which = co_await std::move(raced);
  testrun::Video video = empty_video();
  if (which.index() == 0 && !std::get<0>(std::get<0>(which))) {
    video = std::move(std::get<1>(std::get<0>(which)));
  } else {
    video.notes.push_back("the recording did not finish in time");
  }
  if (video.frames.empty()) {
    video.notes.push_back("no frames were recorded");
    co_return video;
  }
  std::vector<apng::Frame> frames;
  for (size_t i = 0; i < video.frames.size(); ++i) {
    // A frame lasts until the next one's timestamp. The last frame has no successor and gets 250
    // ms, as does a negative gap: timestamps 1000, 1260, 1200 give delays 260, 250, 250.
    int64_t delay = i + 1 < video.frames.size() ? video.frames[i + 1].ts - video.frames[i].ts : 250;
    frames.push_back({folder / video.frames[i].file, uint64_t(delay < 0 ? 250 : delay)});
  }
  auto work = [frames = std::move(frames), out = folder / "recording.png"] { return apng::assemble(frames, out); };
  auto assembling = base::blocking(std::move(work));
  auto made = co_await std::move(assembling);
  if (made) {
    video.file = "recording.png";
    video.bytes = made->bytes;
    if (made->skipped > 0) video.notes.push_back(fmt::format("{} frames skipped (different size)", made->skipped));
  } else {
    video.notes.push_back("could not build the animation: " + made.error());
  }
  spdlog::debug("devmcp: no native video for a test run (error: native video encoding is only available on macOS)");
  co_return video;
}

}  // namespace devtools::server
