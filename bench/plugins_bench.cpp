// Local plugins: the event-stream parser, the manifest reader, a registry
// scan of 50 live plugins and discovery rounds over 50 loopback plugins.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "identity_broker/memory_backend.h"
#include "plugins/broker.h"
#include "plugins/conformance.h"
#include "plugins/manifest.h"
#include "plugins/paired.h"
#include "plugins/registry.h"
#include "plugins/sse.h"

namespace {

// Measures plugin handling from pure parsing up to whole broker rounds. The parser, manifest and
// scan benchmarks work on generated text and files, while the discovery ones use Fleet, which
// serves manifests from HTTP servers in this process and announces each in a temporary registry
// folder. round() drives the broker's rescan on the shared runtime and blocks until it ends. The
// last benchmark sets up its own servers, pairing records and tokens, and takes its figures from
// timestamps carried inside the streamed states. Servers must be listening before a round starts
// and be stopped before their threads are joined.
std::string state_stream(size_t bytes) {
  const std::string event =
      "event: state\ndata: {\"vexa_type\":\"vexa:playback_state\",\"id\":\"s1\",\"ts\":1700000000,\"playing\":true,"
      "\"position_s\":42.5,\"item\":{\"id\":\"t1\",\"title\":\"A song with a long enough title\",\"creator\":{\"name\":"
      "\"Band\"},\"duration_s\":215}}\n\n";
  std::string out;
  while (out.size() < bytes) out += event;
  return out;
}

// Cuts the stream at fixed offsets without regard to event borders, so an event can be split
// between two pushes and the parser must carry the rest over. Each iteration starts with a new
// parser. The piece must be above zero or the loop would not advance.
void feed(benchmark::State& st, const std::string& stream, size_t piece) {
  for (auto _ : st) {
    plugins::sse::SseParser p;
    size_t events = 0;
    for (size_t i = 0; i < stream.size(); i += piece) {
      // The last piece may be shorter, as substr stops at the end of the view.
      auto r = p.push(std::string_view(stream).substr(i, piece));
      if (!r) st.SkipWithError("stream refused");
      events += r->size();
    }
    benchmark::DoNotOptimize(events);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(stream.size()));
}

// States as a plugin streams them, in 4 KiB pieces.
void BM_SseStatesIn4KiB(benchmark::State& st) {
  // The stream holds whole events only, so it ends at or just past 4,194,304 bytes.
  feed(st, state_stream(4 << 20), 4096);
}
BENCHMARK(BM_SseStatesIn4KiB);

// One event of 1 MiB arriving in 1 KiB pieces.
void BM_SseOneMiBEventIn1KiB(benchmark::State& st) {
  // With its field names and line ends the event is 1,048,533 bytes, just under 1 MiB. That makes
  // 1,024 pushes, and only the last one, of 981 bytes, completes the event. Work repeated over the
  // growing buffer would show here.
  feed(st, "event: state\ndata: " + std::string((1 << 20) - 64, 'q') + "\n\n", 1024);
}
BENCHMARK(BM_SseOneMiBEventIn1KiB)->Unit(benchmark::kMillisecond);

// A 14 KB music manifest: read, checked and held against its contract.
std::string manifest_14k() {
  std::string endpoints, actions;
  // Each extra item starts with a comma because it follows the fixed ones in the text below. The
  // same name goes into both lists, so every declared action also has an endpoint.
  for (int i = 0; i < 120; ++i) {
    std::string name = "extra.action" + std::to_string(i);
    actions += ",\"" + name + "\"";
    endpoints += ",{\"path\":\"/vexa/v1/extra/" + std::to_string(i) + "\",\"method\":\"GET\",\"action\":\"" + name +
                 "\",\"scope\":\"library:read\",\"description\":\"an extra endpoint\"}";
  }
  return R"({"service_id":"music","service_name":"Music","vexa_version":"1","category":"vexa:streaming",)"
         R"("base_url":"/","actions":["playback.state","playback.control")" +
         actions +
         R"(],"endpoints":[{"path":"/vexa/v1/playback","method":"GET","action":"playback.state"},)"
         R"({"path":"/vexa/v1/playback/control","method":"POST","action":"playback.control",)"
         R"("body_params":{"action":"play|pause|toggle|next|previous"}})" +
         endpoints +
         R"(],"auth":{"type":"orvane_plugin_token","scopes":["player:read"]},)"
         R"("realtime":[{"transport":"sse","endpoint":"/vexa/v1/events","event_types":["playback_state"]}],)"
         R"("plugin":{"protocol":"orvane-plugin/1","type":"music"}})";
}

// Parsing and the conformance check are timed together, with the text built once beforehand. The
// gaps are kept only so that the work is not optimised away; their number is not checked.
void BM_Manifest14KB(benchmark::State& st) {
  std::string body = manifest_14k();
  for (auto _ : st) {
    auto m = plugins::manifest::PluginManifest::parse(body, "music", "music");
    if (!m) st.SkipWithError("manifest refused");
    auto gaps = plugins::conformance::conformance(*m);
    benchmark::DoNotOptimize(gaps);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_Manifest14KB)->Unit(benchmark::kMicrosecond);

// The registry folder of 50 live plugins, read at every discovery round.
void BM_RegistryScan50(benchmark::State& st) {
  // mkdtemp replaces the X characters in place, so it needs a string it can write to.
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-bench-XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(tmpl.data());
  // The pid is this process's own, so it belongs to a running process throughout. No server is
  // started on ports 7000 to 7049, as only the files are read. Each temporary stream closes at the
  // end of its statement, which puts the file on disk before the scan.
  for (int i = 0; i < 50; ++i) {
    std::string id = "plugin" + std::to_string(i);
    std::ofstream(dir / (id + ".json")) << R"({"orvane_plugin":1,"id":")" << id << R"(","type":"music","pid":)"
                                        << ::getpid() << R"(,"port":)" << 7000 + i << "}";
  }
  // With a cache, as the broker scans: unchanged files are not read again.
  const bool cached = st.range(0) == 1;
  // Lives outside the loop: with argument 1 the first pass fills it and later passes profit, while
  // argument 0 passes null and reads everything each time.
  plugins::registry::ScanCache cache;
  for (auto _ : st) {
    auto scan = plugins::registry::scan(dir, cached ? &cache : nullptr);
    if (scan.entries.size() != 50) st.SkipWithError("scan lost an entry");
    benchmark::DoNotOptimize(scan);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RegistryScan50)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// 50 plugins served in this process, each announced in a registry folder.
class Fleet {
 public:
  // Returns only when all n servers are running, so a round may follow at once.
  explicit Fleet(size_t n) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-bench-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    std::filesystem::create_directories(dir_ / "registry");
    const std::string body = manifest_14k();
    for (size_t i = 0; i < n; ++i) {
      std::string id = "plugin" + std::to_string(i);
      std::string doc = body;
      // Only the first match changes, which is the service_id value: for i = 3 it becomes
      // "plugin3". The plugin type further on stays "music", and the 7 counts the quotes. The
      // served id must agree with the one in the registry file.
      doc.replace(doc.find("\"music\""), 7, "\"" + id + "\"");
      auto server = std::make_unique<httplib::Server>();
      // The document is captured by value, since the handler outlives this pass of the loop.
      server->Get("/.well-known/vexa.json",
                  [doc](const httplib::Request&, httplib::Response& res) { res.set_content(doc, "application/json"); });
      // Binding comes before the thread starts, so the port is known here for the registry file.
      int port = server->bind_to_any_port("127.0.0.1");
      // The raw pointer stays good when the unique_ptr moves into the vector, because the server
      // itself does not move.
      threads_.emplace_back([s = server.get()] { s->listen_after_bind(); });
      servers_.push_back(std::move(server));
      std::ofstream(dir_ / "registry" / (id + ".json"))
          << R"({"orvane_plugin":1,"id":")" << id << R"(","type":"music","version":"1.0","pid":)" << ::getpid()
          << R"(,"port":)" << port << "}";
    }
    for (auto& s : servers_)
      while (!s->is_running()) std::this_thread::yield();
  }
  ~Fleet() {
    // Stopping comes first, because it makes the listen calls return; joining before that would
    // wait forever.
    for (auto& s : servers_) s->stop();
    for (auto& t : threads_) t.join();
    std::filesystem::remove_all(dir_);
  }
  // Each call builds a new broker with an empty secret store, but all brokers of one Fleet share
  // its folders. The result of create is used unchecked, so the configuration has to be one it
  // accepts.
  plugins::broker::PluginBroker broker() const {
    plugins::broker::BrokerConfig c;
    c.registry_dir = dir_ / "registry";
    c.base_dir = dir_ / "plugins";
    c.app_version = "0.2.1";
    auto store = std::make_shared<identity_broker::keystore::SecretStore>(
        std::make_shared<identity_broker::keystore::MemoryBackend>());
    // The connect callback returns an empty task, so that discovery is measured without event
    // streams to the plugins.
    return *plugins::broker::PluginBroker::create(
        c, std::make_shared<plugins::vault::KeychainVault>(store),
        [](std::weak_ptr<plugins::broker::BrokerInner>, plugins::broker::ConnectRequest) {
          return plugins::broker::ConnTask{};
        });
  }

 private:
  std::filesystem::path dir_;
  std::vector<std::unique_ptr<httplib::Server>> servers_;
  std::vector<std::thread> threads_;
};

// The completion handler drops any exception and only signals the end, so callers check status_of
// where the outcome matters. The wait also keeps the broker reference valid for the whole rescan.
void round(const plugins::broker::PluginBroker& b) {
  std::promise<void> done;
  auto f = done.get_future();
  asio::co_spawn(base::Runtime::instance().executor(), b.rescan(), [&](std::exception_ptr) { done.set_value(); });
  f.wait();
}

// A round over 50 live plugins that changed nothing: no fetch, no event.
void BM_DiscoveryRoundUnchanged50(benchmark::State& st) {
  Fleet fleet(50);
  auto b = fleet.broker();
  // This untimed round does the fetching, so the timed ones find all 50 plugins already known.
  round(b);
  if (b.status_of("plugin49") != plugins::PluginStatus::discovered) st.SkipWithError("not discovered");
  for (auto _ : st) round(b);
}
BENCHMARK(BM_DiscoveryRoundUnchanged50)->Unit(benchmark::kMillisecond);

// A round that finds 50 new plugins: 50 14 KB manifests fetched and checked at once.
void BM_DiscoveryRoundNew50(benchmark::State& st) {
  Fleet fleet(50);
  for (auto _ : st) {
    st.PauseTiming();
    // A new broker in every iteration makes the same 50 plugins new again. Its construction and
    // the status check are kept out of the time, and the servers are started just once.
    auto b = fleet.broker();
    st.ResumeTiming();
    round(b);
    st.PauseTiming();
    if (b.status_of("plugin49") != plugins::PluginStatus::discovered) st.SkipWithError("not discovered");
    st.ResumeTiming();
  }
}
BENCHMARK(BM_DiscoveryRoundNew50)->Unit(benchmark::kMillisecond);

// A plugin's write of a state to "plugin:state" at the event sink: 20 paired
// music plugins, each streaming 10 states a second, for three seconds.
void BM_StateLatency20x10(benchmark::State& st) {
  constexpr int kPlugins = 20;
  using Clock = std::chrono::steady_clock;
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-bench-XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(tmpl.data());
  std::filesystem::create_directories(dir / "registry");
  // The stream handlers hold a reference to this flag, so it is declared before the servers and
  // outlives them.
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<httplib::Server>> servers;
  std::vector<std::thread> threads;
  plugins::paired::Records records;
  for (int i = 0; i < kPlugins; ++i) {
    std::string id = "live" + std::to_string(i);
    std::string doc =
        R"({"service_id":")" + id +
        R"(","service_name":"Live","vexa_version":"1","category":"vexa:streaming","base_url":"/",)"
        R"("actions":[],"endpoints":[],"auth":{"type":"orvane_plugin_token","scopes":["player:read"]},)"
        R"("realtime":[{"transport":"sse","endpoint":"/vexa/v1/events","event_types":["playback_state"]}],)"
        R"("plugin":{"protocol":"orvane-plugin/1","type":"music"}})";
    auto server = std::make_unique<httplib::Server>();
    server->Get("/.well-known/vexa.json",
                [doc](const httplib::Request&, httplib::Response& res) { res.set_content(doc, "application/json"); });
    // This answer has no "sent" field, so the subscriber below leaves it out of the samples.
    server->Get("/vexa/v1/state",
                [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    server->Get("/vexa/v1/events", [&stop](const httplib::Request&, httplib::Response& res) {
      // The provider is called again for as long as it returns true. The 100 ms sleep gives nearly
      // ten states a second, and the time is taken after it, just before the write.
      res.set_chunked_content_provider("text/event-stream", [&stop](size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto t = Clock::now().time_since_epoch().count();
        std::string e = "event: playback_state\ndata: {\"sent\":" + std::to_string(t) + "}\n\n";
        sink.write(e.data(), e.size());
        return !stop;
      });
    });
    int port = server->bind_to_any_port("127.0.0.1");
    threads.emplace_back([s = server.get()] { s->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    servers.push_back(std::move(server));
    std::ofstream(dir / "registry" / (id + ".json"))
        << R"({"orvane_plugin":1,"id":")" << id << R"(","type":"music","version":"1.0","pid":)" << ::getpid()
        << R"(,"port":)" << port << "}";
    // The record carries the same id as the registry file and the scope that the manifest asks
    // for. The records are saved, and a token is stored for each, before the broker is created.
    plugins::paired::PairedRecord r;
    r.id = id;
    r.name = "Live";
    r.plugin_type = "music";
    r.scopes = {"player:read"};
    r.paired_at = 1;
    records[id] = r;
  }
  plugins::broker::BrokerConfig c;
  c.registry_dir = dir / "registry";
  c.base_dir = dir / "plugins";
  c.app_version = "0.2.1";
  (void)plugins::paired::PairedStore(c.base_dir / "paired.json").save(records);
  auto store = std::make_shared<identity_broker::keystore::SecretStore>(
      std::make_shared<identity_broker::keystore::MemoryBackend>());
  auto vault = std::make_shared<plugins::vault::KeychainVault>(store);
  for (const auto& [id, r] : records) (void)vault->set(id, *plugins::client::Token::parse("bench-token-0123456789"));
  // No connect callback is passed here, unlike in Fleet, so the broker uses its own connections
  // and the streams really run.
  auto b = *plugins::broker::PluginBroker::create(c, vault);
  std::mutex mu;
  std::vector<double> micros;
  b.subscribe([&](const plugins::broker::BrokerEvent& e) {
    // Read before the filter and the lock, so waiting for mu does not count as latency. It must be
    // the same clock that the server handler writes into "sent".
    auto now = Clock::now().time_since_epoch().count();
    const auto* s = std::get_if<plugins::broker::StateEvent>(&e);
    if (!s || !s->state || !s->state->contains("sent")) return;
    std::lock_guard lock(mu);
    // Takes the clock's ticks as nanoseconds: a difference of 250,000 is stored as 250
    // microseconds.
    micros.push_back(double(now - (*s->state)["sent"].get<int64_t>()) / 1000.0);
  });
  for (auto _ : st) {
    round(b);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // The reported time is fixed at 3 seconds and says nothing about speed; the results are the
    // counters below.
    st.SetIterationTime(3);
  }
  // The order matters: the broker shuts down first, then the flag ends any stream still open after
  // its current sleep, and only then are the servers stopped and joined.
  b.shutdown();
  stop = true;
  for (auto& s : servers) s->stop();
  for (auto& t : threads) t.join();
  std::filesystem::remove_all(dir);
  std::lock_guard lock(mu);
  // Three seconds of 20 plugins at ten states each give about 600 samples at best, so under 100
  // means that most streams did not work.
  if (micros.size() < 100) return st.SkipWithError("too few states arrived");
  std::sort(micros.begin(), micros.end());
  st.counters["states"] = double(micros.size());
  st.counters["p50_us"] = micros[micros.size() / 2];
  // With 600 sorted samples this is index 594, and the median above is index 300.
  st.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
// One iteration only, as each one costs three seconds of waiting and the samples gather inside it.
BENCHMARK(BM_StateLatency20x10)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
