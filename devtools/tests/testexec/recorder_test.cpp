// The frame recorder over the fake host, in real script workers: frames of
// another size than the first, and a recording that passes its 300 s.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "../apng/png_fixture.h"
#include "../dispatch/fixture.h"
#include "devtools/server/script_job.h"
#include "devtools/server/test_evidence.h"
#include "devtools/testrun/storage.h"

namespace orvane_test {
namespace {

using base::json::Json;
namespace tr = devtools::testrun;

// Runs a script as a recorded test while another thread changes something halfway, then reads the
// report back from disk. The screenshot is 8 by 6 pixels until a test replaces it, so a width
// other than 8 marks a frame taken after the change.
struct FilmFixture : DispatchFixture {
  TempDir dir;
  FilmFixture() {
    devtools::policy::Settings s = host->settings();
    s.groups.script = true;
    s.groups.tests = true;
    s.groups.screenshot = true;
    host->set_settings(s);
    host->set_test_runs_dir(dir.path / "runs");
    host->set_screenshot(png_fixture::encode(png_fixture::rgb(8, 6, 1)));
  }
  // The recorder's clock is not part of the fixture, so a replaced one would stay in place for
  // later tests.
  ~FilmFixture() { srv::set_recorder_clock({}); }
  std::shared_ptr<srv::Handler> h = handler();

  // Films a script that waits `ms`, calling `midway` on another thread after `after_ms`.
  std::pair<tr::Report, std::filesystem::path> film(int ms, int after_ms, std::function<void()> midway) {
    // run() below blocks this thread until the script ends, so the change has to come from a
    // second one. It is joined before film returns, because midway may refer to the caller's
    // locals.
    std::thread side([=] {
      std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
      midway();
    });
    auto r = run(io, srv::run_script(*h, Json{{"code", "await orvane.step('wait', async () => { await orvane.sleep(" +
                                                           std::to_string(ms) + ") })"},
                                              {"tabId", "t1"},
                                              {"test", Json{{"name", "Film"}, {"record", "video"}}},
                                              {"timeoutMs", 20000}}));
    side.join();
    EXPECT_TRUE(r) << r.error();
    if (!r) return {};
    std::string id = std::get<srv::out::PageJson>(r->v).data["testRuns"][0]["id"];
    auto read = tr::read_report(dir.path / "runs", id);
    EXPECT_TRUE(read) << read.error();
    return read ? *read : std::pair<tr::Report, std::filesystem::path>{};
  }
};

// The width is a big-endian number at byte 16 of a PNG, after the 8-byte signature and the length
// and type of the first chunk, 4 bytes each. Bytes 0, 0, 0, 8 give 8; a file that is too short
// gives 0.
uint32_t width_of(const std::filesystem::path& png) {
  std::ifstream in(png, std::ios::binary);
  unsigned char b[24] = {};
  in.read(reinterpret_cast<char*>(b), sizeof b);
  return uint32_t(b[16]) << 24 | uint32_t(b[17]) << 16 | uint32_t(b[18]) << 8 | b[19];
}

TEST(FrameRecorder, FramesOfAResizedWindowAreSkippedAndCounted) {
  FilmFixture f;
  auto [rep, folder] =
      f.film(1500, 700, [&] { f.host->set_screenshot(png_fixture::encode(png_fixture::rgb(10, 6, 2))); });
  ASSERT_TRUE(rep.video);
  const tr::Video& v = *rep.video;
  size_t other = 0;
  // Skipped frames are still listed in the report with their files, so they can be counted by
  // width and compared with the note.
  for (const auto& frame : v.frames) other += width_of(folder / frame.file) != 8;
  // Frames of both sizes must exist, otherwise the note below would prove nothing.
  ASSERT_GT(other, 0u);
  ASSERT_LT(other, v.frames.size());
  EXPECT_EQ(v.file, "recording.png");
  EXPECT_EQ(v.notes, std::vector<std::string>{std::to_string(other) + " frames skipped (different size)"});
  EXPECT_FALSE(v.truncated);
}

TEST(FrameRecorder, ARecordingPastItsTimeCapEndsTruncatedWithItsFrames) {
  FilmFixture f;
  // Shared by the clock and the side thread, hence atomic and owned by both lambdas.
  auto offset = std::make_shared<std::atomic<int64_t>>(0);
  srv::set_recorder_clock([offset] { return std::chrono::steady_clock::now() + std::chrono::seconds(offset->load()); });
  // Moves the clock 301 s ahead after 0.6 s, which passes the 300 s cap without waiting for it.
  auto [rep, folder] = f.film(1500, 600, [offset] { offset->store(301); });
  ASSERT_TRUE(rep.video);
  const tr::Video& v = *rep.video;
  EXPECT_TRUE(v.truncated);
  EXPECT_GT(v.duration_ms, 300000u);
  ASSERT_GE(v.frames.size(), 1u);
  // Filming stopped at the cap, long before the script's 1.5 s were over.
  EXPECT_LT(v.frames.size(), 6u);
  EXPECT_EQ(v.file, "recording.png");
  EXPECT_TRUE(std::filesystem::exists(folder / "recording.png"));
  // notes[0] is read when the check fails, that is when there is a note.
  EXPECT_TRUE(v.notes.empty()) << v.notes[0];
}

}  // namespace
}  // namespace orvane_test
