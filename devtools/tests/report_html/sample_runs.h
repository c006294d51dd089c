#pragma once
// Two run folders for a browser to open: "hostile" (a run whose texts are
// markup, with screenshots and no recording) and "player" (a recording with
// three frames for the frame player), written with their report.html.
#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "apng/png_fixture.h"
#include "devtools/testrun/storage.h"

namespace sample_runs {

namespace fs = std::filesystem;
using namespace devtools::testrun;

inline void png(const fs::path& file, uint32_t seed) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << png_fixture::encode(png_fixture::rgb(64, 40, seed));
}

inline bool write(const fs::path& folder, const Report& r) {
  fs::create_directories(folder);
  auto written = write_report(folder, r, {"hunter22"}, true);
  if (!written) fmt::print(stderr, "{}\n", written.error());
  return written.has_value();
}

inline Report hostile(const fs::path& folder) {
  const std::string markup = "<img src=x onerror=alert(1)>";
  Report r;
  r.id = "20261104-153012-img-src-x-onerror-alert-1";
  r.name = markup;
  r.started_at = 1767225600000;
  r.script_run_id = "<script>alert(2)</script>";
  r.client = markup;
  Step s;
  s.index = 1;
  s.name = markup + " typed hunter22";
  s.status = Status::failed;
  s.duration_ms = 1200;
  s.error = "Error: <b onmouseover=alert(3)>bold</b>";
  Action click;
  click.tool = "click";
  click.ok = true;
  click.caption = markup;
  click.shot = "02-step1.png";
  click.point = Point{32, 20, 64, 40, 16, 10, 32, 20};
  s.actions.push_back(click);
  s.evidence.url = "http://127.0.0.1:8080/?q=<svg onload=alert(4)>";
  s.evidence.screenshots.push_back({"01-step1.png", markup, false, 0, 0});
  s.evidence.screenshots.push_back({"../outside.png", "outside", false, 0, 0});
  s.evidence.console.push_back({"error", std::nullopt, "<iframe src=javascript:alert(5)>", std::nullopt});
  r.steps.push_back(s);
  r.finish(1767225601200);
  png(folder / "01-step1.png", 1);
  png(folder / "02-step1.png", 2);
  return r;
}

inline Report player(const fs::path& folder) {
  Report r;
  r.id = "20261104-153012-player";
  r.name = "player";
  r.started_at = 1767225600000;
  r.script_run_id = "p1";
  Video v;
  v.file = "recording.png";
  v.fps = 4;
  v.duration_ms = 500;
  for (int i = 1; i <= 3; ++i) {
    auto name = fmt::format("frames/{:06}.png", i);
    v.frames.push_back({name, r.started_at + 100 + 200 * (i - 1)});
    png(folder / name, 10 + i);
  }
  png(folder / "recording.png", 11);
  r.video = v;
  r.finish(1767225600600);
  return r;
}

// Writes both under `root`; false (with the reason on stderr) when a write failed.
inline bool write_all(const fs::path& root) {
  bool ok = write(root / "hostile", hostile(root / "hostile"));
  return write(root / "player", player(root / "player")) && ok;
}

}  // namespace sample_runs
