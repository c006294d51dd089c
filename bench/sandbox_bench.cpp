// The script sandbox's costs (a plain timing program; build it in a Release
// build): a trivial run warm and cold, a worker's start, a call refused by the
// permission check through the whole job, an idle worker's memory, a bomb's
// peak and how fast a stop lands.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "devtools/dispatch/dispatcher.h"
#include "devtools/sandbox/sandbox.h"
#include "devtools/server/script_job.h"
#include "server/fake_host.h"
#include "test_util.h"

namespace sb = devtools::sandbox;
using base::json::Json;
using namespace std::chrono_literals;

namespace {

class NoHost : public sb::ScriptHost {
 public:
  base::Result<Json> call(const std::string&, Json, sb::Clock::time_point) override { return base::fail("no"); }
  std::string help(std::optional<std::string>) override { return ""; }
  base::Result<Json> test(const std::string&, Json, sb::Clock::time_point) override { return base::fail("no"); }
  Json context() override { return nullptr; }
};

double ms(sb::Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* what, std::vector<double> v, const char* unit = "ms") {
  std::sort(v.begin(), v.end());
  std::printf("%-44s median %8.3f %s  p95 %8.3f %s  (n=%zu)\n", what, v[v.size() / 2], unit,
              v[std::min(v.size() - 1, v.size() * 95 / 100)], unit, v.size());
}

sb::Limits limits(std::chrono::milliseconds t = 5000ms) {
  sb::Limits l;
  l.timeout = t;
  return l;
}

double run_ms(const std::string& script, sb::StopFlag stop = nullptr) {
  NoHost host;
  if (!stop) stop = std::make_shared<std::atomic<bool>>(false);
  auto start = sb::Clock::now();
  auto out = sb::run_blocking(script, {}, limits(), stop, host);
  if (!out) std::fprintf(stderr, "run failed: %s\n", out.error().c_str());
  return ms(sb::Clock::now() - start);
}

long status_kb(int pid, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + (std::string(key) == "Private" ? "smaps_rollup" : "status"));
  long total = 0;
  for (std::string line; std::getline(f, line);) {
    std::istringstream words(line);
    std::string k;
    long v = 0;
    words >> k >> v;
    if (std::string(key) == "Private" ? k.starts_with("Private_") : k == std::string(key) + ":") total += v;
  }
  return total;
}

}  // namespace

int main() {
  auto& workers = sb::Workers::shared();
  std::vector<double> warm, cold, spawn;
  workers.keep_ready(true);
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(20ms);  // the next worker is ready by then
    warm.push_back(run_ms("return 1"));
  }
  workers.keep_ready(false);
  for (int i = 0; i < 100; ++i) cold.push_back(run_ms("return 1"));
  for (int i = 0; i < 100; ++i) {
    auto start = sb::Clock::now();
    auto w = workers.take();
    spawn.push_back(ms(sb::Clock::now() - start));
    if (w) sb::Workers::end(*w);
  }
  report("trivial run, worker started ahead", warm);
  report("trivial run, cold", cold);
  report("spawn to ready", spawn);

  // A call the permission check refuses, through the job, the link and the worker.
  {
    auto host = std::make_shared<orvane_test::FakeHost>();
    devtools::policy::Settings s;
    s.enabled = true;
    s.groups.script = true;
    host->set_settings(s);
    auto shared = devtools::server::Shared::detached(host, nullptr);
    auto handler = devtools::server::Handler::without_session(shared, devtools::dispatch::Dispatcher::make()->runner());
    asio::io_context io;
    std::vector<double> per_call;
    for (int round = 0; round < 20; ++round) {
      std::string code = "const n = " + std::to_string(round == 0 ? 1 : 101) +
                         "; for (let i = 0; i < n; i++) { try { await orvane.call('no_such_tool') } catch (e) {} }";
      auto start = sb::Clock::now();
      auto r = orvane_test::run(io, devtools::server::run_script(*handler, Json{{"code", code}}));
      double took = ms(sb::Clock::now() - start);
      if (!r) std::fprintf(stderr, "run_script failed: %s\n", r.error().c_str());
      static double base_ms = 0;
      if (round == 0)
        base_ms = took;
      else
        per_call.push_back((took - base_ms) / 100 * 1000);
    }
    report("call refused by authorize (per call)", per_call, "us");
  }

  // An idle worker's memory.
  {
    auto w = workers.take();
    std::this_thread::sleep_for(20ms);
    if (w) {
      std::printf("%-44s RSS %ld KiB, private %ld KiB\n", "idle worker", status_kb(w->pid, "VmRSS"),
                  status_kb(w->pid, "Private"));
      sb::Workers::end(*w);
    }
  }

  // A bomb's peak (the largest child reaped so far is the bomb's worker).
  run_ms("for (const a = [];;) a.push(Array(1e5).fill(1))");
  std::this_thread::sleep_for(200ms);  // the pool's thread reaps it
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  std::printf("%-44s peak RSS %ld KiB\n", "allocation bomb", ru.ru_maxrss);

  // How fast a stop lands: in JavaScript, in a sleep, in a runaway builtin.
  for (const char* script : {"while (true) {}", "await orvane.sleep(10000)", "return Array(2**32 - 1).join('')"}) {
    std::vector<double> lat;
    for (int i = 0; i < 10; ++i) {
      auto stop = std::make_shared<std::atomic<bool>>(false);
      sb::Clock::time_point set_at;
      std::thread t([&] {
        std::this_thread::sleep_for(100ms);
        set_at = sb::Clock::now();
        stop->store(true);
      });
      NoHost host;
      sb::run_blocking(script, {}, limits(), stop, host);
      auto end = sb::Clock::now();
      t.join();
      lat.push_back(ms(end - set_at));
    }
    report((std::string("stop: ") + script).substr(0, 44).c_str(), lat);
  }
  return 0;
}
