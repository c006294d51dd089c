// The broker's table, events and discovery loop, against the fake plugin
// program for the running plugins.
#include "plugins/broker.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "base/runtime.h"
#include "fake_plugin/process.h"
#include "identity_broker/memory_backend.h"
#include "manifest_fixtures.h"
#include "test_dir.h"

namespace plugins::broker {
namespace {

namespace fs = std::filesystem;
using identity_broker::keystore::MemoryBackend;
using identity_broker::keystore::SecretStore;

template <class T>
T run(asio::awaitable<T> aw) {
  auto done = std::make_shared<std::promise<T>>();
  auto f = done->get_future();
  asio::co_spawn(
      base::Runtime::instance().executor(),
      [done, aw = std::move(aw)]() mutable -> asio::awaitable<void> { done->set_value(co_await std::move(aw)); },
      asio::detached);
  EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  return f.get();
}

void run(asio::awaitable<void> aw) {
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  asio::co_spawn(
      base::Runtime::instance().executor(),
      [done, aw = std::move(aw)]() mutable -> asio::awaitable<void> {
        co_await std::move(aw);
        done->set_value();
      },
      asio::detached);
  EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

std::string text_of(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

paired::PairedRecord record(const std::string& id, const std::string& type, std::vector<std::string> scopes = {}) {
  paired::PairedRecord r;
  r.id = id;
  r.plugin_type = type;
  r.scopes = std::move(scopes);
  r.paired_at = 1700000000;
  return r;
}

class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.registry_dir = dir_.path() / "registry";
    config_.base_dir = dir_.path() / "plugins";
    config_.app_version = "0.2.1";
    fs::create_directories(config_.registry_dir);
  }
  PluginBroker make(const paired::Records& records = {}) {
    if (!records.empty()) {
      EXPECT_TRUE(paired::PairedStore(config_.base_dir / "paired.json").save(records));
    }
    auto vault = std::make_shared<vault::KeychainVault>(std::make_shared<SecretStore>(backend_));
    auto b = PluginBroker::create(config_, vault, [this](std::weak_ptr<BrokerInner>, ConnectRequest req) {
      std::lock_guard lock(mu_);
      started_.push_back(req.plugin_id);
      return ConnTask{[this, id = req.plugin_id] {
        std::lock_guard lock(mu_);
        stopped_.push_back(id);
      }};
    });
    EXPECT_TRUE(b);
    b->subscribe([this](const BrokerEvent& e) {
      std::lock_guard lock(mu_);
      events_.push_back(std::string(event_name(e)) + " " + base::json::dump(event_payload(e)));
    });
    return *b;
  }
  // A running fake plugin serving `manifest`, announced in the registry folder.
  std::unique_ptr<testing::FakePlugin> start(const std::string& id, const Json& manifest,
                                             const std::string& type = "") {
    auto mpath = dir_.path() / (id + ".manifest.json");
    std::ofstream(mpath) << base::json::dump(manifest);
    auto p = std::make_unique<testing::FakePlugin>(std::vector<std::string>{
        "--id", id, "--manifest", mpath.string(), "--log", (dir_.path() / (id + ".log")).string()});
    announce(id, type.empty() ? manifest["plugin"]["type"].get<std::string>() : type, p->pid(), p->port());
    return p;
  }
  void announce(const std::string& id, const std::string& type, pid_t pid, uint16_t port) {
    std::ofstream(config_.registry_dir / (id + ".json"))
        << R"({"orvane_plugin":1,"id":")" << id << R"(","type":")" << type << R"(","version":"1.0","pid":)" << pid
        << R"(,"port":)" << port << "}";
  }
  // The plugin logs a request after answering it: the count once `want` lines
  // are there (or after two seconds), and a moment more for any late one.
  size_t manifest_fetches(const std::string& id, size_t want) {
    for (int i = 0; i < 100 && count_fetches(id) < want; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return count_fetches(id);
  }
  size_t count_fetches(const std::string& id) {
    std::string log = text_of(dir_.path() / (id + ".log"));
    size_t n = 0;
    for (size_t at = 0; (at = log.find("GET /.well-known/vexa.json", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  std::vector<std::string> take_events() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }

  TestDir dir_;
  BrokerConfig config_;
  std::shared_ptr<MemoryBackend> backend_ = std::make_shared<MemoryBackend>();
  std::mutex mu_;
  std::vector<std::string> events_, started_, stopped_;
};

TEST(BrokerConfigTest, DefaultPaths) {
  ::setenv("XDG_DATA_HOME", "/tmp/xdg-broker", 1);
  auto c = BrokerConfig::default_paths("0.2.1");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->registry_dir, fs::path("/tmp/xdg-broker/orvane/plugins/registry"));
  EXPECT_EQ(c->base_dir, fs::path("/tmp/xdg-broker/orvane/plugins"));
  EXPECT_EQ(c->rescan_interval, std::chrono::seconds(5));
}

TEST_F(BrokerTest, PairedRecordsStartAbsent) {
  auto b = make({{"a", record("a", "music")}, {"b", record("b", "Notes")}, {"c", record("c", "tasks")}});
  auto all = b.list();
  ASSERT_EQ(all.size(), 3u);
  for (const auto& s : all) EXPECT_EQ(s.status, PluginStatus::absent) << s.id;
  EXPECT_EQ(all[1].type, PluginType::generic);
  EXPECT_EQ(b.state("a"), PResult<std::optional<Json>>(std::nullopt));
  EXPECT_EQ(b.state("zz").error().kind(), PluginError::Kind::unknown_plugin);
  EXPECT_EQ(b.summary("zz").error().kind(), PluginError::Kind::unknown_plugin);
  EXPECT_EQ(b.present("a").error().kind(), PluginError::Kind::not_running);
  EXPECT_EQ(b.present("zz").error().kind(), PluginError::Kind::unknown_plugin);
  // Empty registry: rounds change nothing and send nothing.
  run(b.rescan());
  run(b.rescan());
  EXPECT_TRUE(take_events().empty());
}

TEST_F(BrokerTest, StatusStateAndQueueEvents) {
  auto b = make({{"a", record("a", "music")}});
  EXPECT_TRUE(b.set_status("a", PluginStatus::absent, std::nullopt, "note"));
  EXPECT_EQ(b.message_of("a"), "note");
  EXPECT_TRUE(b.set_status("a", PluginStatus::discovered, std::nullopt, std::nullopt));
  EXPECT_FALSE(b.message_of("a"));
  EXPECT_FALSE(b.set_status("a", PluginStatus::connected, 7, std::nullopt));
  EXPECT_FALSE(b.set_status("zz", PluginStatus::connected, std::nullopt, std::nullopt));
  b.set_state("a", Json::parse(R"({"x":1,"y":[1,2]})"), std::nullopt);
  b.set_state("a", Json::parse(R"({"y":[1,2],"x":1})"), std::nullopt);
  b.set_state("a", Json::parse(R"({"y":[1,2],"x":1.0})"), std::nullopt);
  b.set_state("a", std::nullopt, std::nullopt);
  b.set_state("a", std::nullopt, std::nullopt);
  b.emit_queue("a", Json::array(), 1);
  EXPECT_EQ(take_events(), (std::vector<std::string>{
                               R"(plugin:presence {"pluginId":"a","type":"music","status":"discovered"})",
                               R"(plugin:state {"pluginId":"a","type":"music","state":{"x":1,"y":[1,2]}})",
                               R"(plugin:state {"pluginId":"a","type":"music","state":{"y":[1,2],"x":1.0}})",
                               R"(plugin:state {"pluginId":"a","type":"music","state":null})",
                           }));
}

TEST_F(BrokerTest, StateAfterPostActionsOnly) {
  auto b = make({{"m", record("m", "music")}});
  auto m = *manifest::read_manifest(base::json::dump(fixtures::music()));
  Json result = {{"vexa_type", "vexa:playback_state"}, {"playing", true}};
  b.maybe_update_state("m", m, *m.resolve("playback.state"), result);
  EXPECT_EQ(b.state("m").value(), std::nullopt);
  b.maybe_update_state("m", m, *m.resolve("queue.add"), Json{{"vexa_type", "other"}});
  EXPECT_EQ(b.state("m").value(), std::nullopt);
  b.maybe_update_state("m", m, *m.resolve("playback.control"), result);
  EXPECT_EQ(b.state("m").value(), result);
}

TEST_F(BrokerTest, DiscoveryFindsChecksAndConnects) {
  Json music = fixtures::music();
  auto b = make({{"music", record("music", "music", {"player:read"})}});
  auto plugin = start("music", music);
  run(b.rescan());
  EXPECT_EQ(b.status_of("music"), PluginStatus::discovered);
  EXPECT_EQ(take_events(),
            std::vector<std::string>{R"(plugin:presence {"pluginId":"music","type":"music","status":"discovered"})"});
  EXPECT_EQ(started_, std::vector<std::string>{"music"});
  auto s = b.summary("music");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->version, "1.0");
  EXPECT_EQ(s->actions.size(), 12u);
  EXPECT_EQ(b.canonical_action("music", "/vexa/v1/playback"), "playback.state");
  // Unchanged: no second fetch, no event, no second task.
  run(b.rescan());
  EXPECT_EQ(manifest_fetches("music", 1), 1u);
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(started_.size(), 1u);
  // A restart under a new pid: fetched again, the old task stopped.
  announce("music", "music", plugin->pid(), plugin->port());
  run(b.rescan());
  EXPECT_EQ(manifest_fetches("music", 1), 1u);
  auto again = std::make_unique<testing::FakePlugin>(
      std::vector<std::string>{"--id", "music", "--manifest", (dir_.path() / "music.manifest.json").string(), "--log",
                               (dir_.path() / "music.log").string()});
  announce("music", "music", again->pid(), again->port());
  run(b.rescan());
  EXPECT_EQ(manifest_fetches("music", 2), 2u);
  EXPECT_EQ(stopped_, std::vector<std::string>{"music"});
  // The program ends: its stale file goes, the paired entry turns absent.
  b.set_state("music", Json{{"playing", true}}, std::nullopt);
  take_events();
  again.reset();
  plugin.reset();
  run(b.rescan());
  EXPECT_EQ(b.status_of("music"), PluginStatus::absent);
  EXPECT_EQ(take_events(),
            (std::vector<std::string>{R"(plugin:state {"pluginId":"music","type":"music","state":null})",
                                      R"(plugin:presence {"pluginId":"music","type":"music","status":"absent"})"}));
  EXPECT_FALSE(fs::exists(config_.registry_dir / "music.json"));
  EXPECT_EQ(b.list().size(), 1u);
}

// Start-up spawns the loop on a handle that goes out of scope at once.
TEST_F(BrokerTest, TheDiscoveryLoopOutlivesTheHandleItWasStartedOn) {
  config_.rescan_interval = std::chrono::hours(1);  // one round within the test
  auto plugin = start("music", fixtures::music());
  {
    auto handle = std::make_unique<PluginBroker>(make({{"music", record("music", "music", {"player:read"})}}));
    base::spawn(handle->run());
  }
  auto started = [this] {
    std::lock_guard lock(mu_);
    return started_;
  };
  for (int i = 0; i < 500 && started().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(started(), std::vector<std::string>{"music"});
}

TEST_F(BrokerTest, FailedChecks) {
  Json broken = fixtures::smallest("tasks", "tasks");
  broken.erase("auth");
  Json newer = fixtures::smallest("notes", "notes");
  newer["plugin"]["protocol"] = "orvane-plugin/2";
  Json retyped = fixtures::smallest("video", "video");
  auto b = make({{"tasks", record("tasks", "tasks")}, {"video", record("video", "music")}});
  auto p1 = start("tasks", broken);
  auto p2 = start("lonely", [] {
    Json d = fixtures::smallest("lonely", "tasks");
    d.erase("auth");
    return d;
  }());
  auto p3 = start("notes", newer);
  auto p4 = start("video", retyped);
  run(b.rescan());
  EXPECT_EQ(b.status_of("tasks"), PluginStatus::unreachable);
  EXPECT_TRUE(b.message_of("tasks")->starts_with("tasks: manifest does not parse: missing field `auth`"))
      << *b.message_of("tasks");
  EXPECT_FALSE(b.status_of("lonely"));
  EXPECT_EQ(b.status_of("notes"), PluginStatus::discovered);
  EXPECT_EQ(b.message_of("notes"), "speaks orvane-plugin/2, which this version of Orvane does not support");
  EXPECT_TRUE(b.summary("notes")->endpoints.empty());
  EXPECT_EQ(b.status_of("video"), PluginStatus::unauthorized);
  EXPECT_EQ(b.message_of("video"), "the plugin changed its type or scopes since it was paired; reconnect it");
  EXPECT_TRUE(started_.empty());
  EXPECT_EQ(b.present("tasks").error().message(), *b.message_of("tasks"));
}

TEST_F(BrokerTest, ExpiredPairingReturnsToDiscovered) {
  auto b = make({{"a", record("a", "music")}});
  {
    std::lock_guard lock(b.inner()->entries_mu);
    auto& e = b.inner()->entries.at("a");
    e.status = PluginStatus::pairing;
    e.pending = PendingPairing{"p", {}, std::chrono::steady_clock::now()};
  }
  b.expire_pairings();
  EXPECT_EQ(b.status_of("a"), PluginStatus::discovered);
  EXPECT_EQ(take_events(),
            std::vector<std::string>{R"(plugin:presence {"pluginId":"a","type":"music","status":"discovered"})"});
}

TEST_F(BrokerTest, UnauthorizedStopsTheTaskAndShutdownKeepsStatuses) {
  auto b = make({{"music", record("music", "music", {"player:read"})}});
  auto plugin = start("music", fixtures::music());
  run(b.rescan());
  take_events();
  b.unauthorized("music");
  EXPECT_EQ(stopped_, std::vector<std::string>{"music"});
  EXPECT_EQ(b.message_of("music"), "the plugin no longer accepts Orvane's token");
  EXPECT_EQ(take_events(),
            std::vector<std::string>{R"(plugin:presence {"pluginId":"music","type":"music","status":"unauthorized"})"});
  b.shutdown();
  EXPECT_EQ(b.status_of("music"), PluginStatus::unauthorized);
}

TEST_F(BrokerTest, AuditLines) {
  auto b = make();
  b.audit("a", "pair.begin", "ui", std::nullopt);
  b.audit("a", "open", "ui", PluginError::plugin(429, "busy", "slow"));
  auto lines = audit::AuditLog(config_.base_dir / "audit.log").read("a", 10);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].tool, "plugin:a:open");
  EXPECT_EQ(lines[0].error, "busy");
  EXPECT_TRUE(lines[1].ok);
}

TEST_F(BrokerTest, LaunchOnlyWhatIsInstalled) {
  auto relative = record("a", "music");
  relative.exe = "bin/plugin";
  auto folder = record("b", "music");
  folder.exe = dir_.path().string();
  auto b = make({{"a", relative}, {"b", folder}, {"c", record("c", "music")}});
  struct Case {
    std::string id, message;
    size_t audited;
  };
  const Case cases[] = {
      {"a", "bin/plugin is not an installed executable", 1},
      {"b", dir_.path().string() + " is not an installed executable", 1},
      {"c", "Orvane does not know where c is installed yet", 0},
      {"zz", "zz is not connected to Orvane; pair it in Settings → Plugins", 0},
  };
  for (const auto& c : cases) {
    auto got = run(b.launch(c.id));
    ASSERT_FALSE(got) << c.id;
    EXPECT_EQ(got.error().message(), c.message);
    auto lines = audit::AuditLog(config_.base_dir / "audit.log").read(c.id, 10);
    ASSERT_EQ(lines.size(), c.audited) << c.id;
    if (c.audited) {
      EXPECT_EQ(lines[0].tool, "plugin:" + c.id + ":launch");
      EXPECT_EQ(lines[0].error, "launch");
    }
  }
}

// Ends the program a test launched, by the pid it wrote, once that pid is
// still the program: never a pid that has since gone to another process.
class LaunchedProgram {
 public:
  explicit LaunchedProgram(fs::path pid_file) : pid_file_(std::move(pid_file)) {}
  ~LaunchedProgram() {
    pid_t p = pid();
    if (p <= 0 || !ours(p)) return;
    ::kill(p, SIGKILL);
    // The launcher's waiting thread collects it.
    for (int i = 0; i < 200 && ::kill(p, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_t pid() const { return static_cast<pid_t>(std::atol(text_of(pid_file_).c_str())); }
  static bool ours(pid_t p) {
    std::string cmdline = text_of(fmt::format("/proc/{}/cmdline", p));
    return cmdline.find(FAKE_PLUGIN) != std::string::npos || cmdline.find("launched-plugin") != std::string::npos;
  }

 private:
  fs::path pid_file_;
};

TEST_F(BrokerTest, LaunchStartsTheInstalledProgram) {
  const fs::path manifest = dir_.path() / "music.manifest.json", exe = dir_.path() / "launched-plugin",
                 pid_file = dir_.path() / "launched.pid";
  std::ofstream(manifest) << base::json::dump(fixtures::music());
  std::ofstream(exe) << fmt::format(
      "#!/bin/sh\necho $$ > '{}'\nexec '{}' --id music --manifest '{}' --registry '{}' --lifetime 60\n",
      pid_file.string(), FAKE_PLUGIN, manifest.string(), config_.registry_dir.string());
  fs::permissions(exe, fs::perms::owner_all);
  auto paired = record("music", "music", {"player:read"});
  paired.exe = exe.string();
  auto b = make({{"music", paired}});
  ::setenv("GATEWAY_API_KEY", "key-from-the-environment", 1);
  auto launched = run(b.launch("music"));
  ::unsetenv("GATEWAY_API_KEY");
  ASSERT_TRUE(launched) << launched.error().message();
  LaunchedProgram program(pid_file);

  // It announces itself under the pid the launcher started.
  const fs::path announced = config_.registry_dir / "music.json";
  for (int i = 0; i < 500 && !fs::exists(announced); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto entry = registry::read_entry(announced);
  ASSERT_TRUE(entry) << "no registry file from the launched program";
  EXPECT_EQ(static_cast<pid_t>(entry->pid), program.pid());
  EXPECT_TRUE(LaunchedProgram::ours(program.pid()));
  std::string environment = text_of(fmt::format("/proc/{}/environ", entry->pid));
  EXPECT_NE(environment.find("PATH="), std::string::npos);
  EXPECT_EQ(environment.find("GATEWAY_API_KEY"), std::string::npos);

  run(b.rescan());
  EXPECT_EQ(b.status_of("music"), PluginStatus::discovered);
  EXPECT_EQ(started_, std::vector<std::string>{"music"});
  auto lines = audit::AuditLog(config_.base_dir / "audit.log").read("music", 10);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].tool, "plugin:music:launch");
  EXPECT_TRUE(lines[0].ok);
  // Running now: a second launch starts nothing.
  EXPECT_TRUE(run(b.launch("music")));
  EXPECT_EQ(audit::AuditLog(config_.base_dir / "audit.log").read("music", 10).size(), 1u);
}

// --- pairing ---------------------------------------------------------------------

Json pairable() {
  Json d = fixtures::smallest("box", "generic");
  d["service_name"] = "Box";
  d["auth"]["scopes"] = {"music:read", "other:read"};
  d["actions"] = {"x.get"};
  d["endpoints"] = {fixtures::endpoint("/vexa/v1/x", "GET", "x.get", "music:read")};
  return d;
}

class PairingTest : public BrokerTest {
 protected:
  std::optional<std::string> stored_token() { return backend_->peek("dev.orvane.desktop.plugin", "box"); }
  // The plugin logs a request after answering it: wait a little for the line.
  size_t unpairs_with(const std::string& token) {
    for (int i = 0; i < 100; ++i) {
      if (size_t n = count_unpairs(token)) return n;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }
  size_t count_unpairs(const std::string& token) {
    std::string log = text_of(dir_.path() / "box.log");
    size_t n = 0;
    for (size_t at = 0; (at = log.find("DELETE /vexa/v1/pair\n", at)) != std::string::npos; ++at) {
      auto end = log.find("\n\n", at);
      if (log.substr(at, end - at).find("Bearer " + token) != std::string::npos) ++n;
    }
    return n;
  }
  std::vector<std::string> audit_tools() {
    std::vector<std::string> out;
    for (const auto& l : audit::AuditLog(config_.base_dir / "audit.log").read("box", 50))
      out.push_back(l.tool + (l.ok ? "" : " " + *l.error));
    return out;
  }
};

TEST_F(PairingTest, BeginCompleteAndRevoke) {
  auto b = make();
  auto plugin = start("box", pairable());
  run(b.rescan());
  auto started = run(b.pair_begin("box", std::nullopt));
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(base::json::dump(records::to_json(*started)), R"({"pairingId":"pair-1","expiresIn":600})");
  EXPECT_EQ(b.status_of("box"), PluginStatus::pairing);
  auto wrong_scope = run(b.pair_complete("box", "pair-1", "123456", {"none:read"}));
  EXPECT_EQ(wrong_scope.error().message(), "approve at least one of the requested scopes");
  auto other = run(b.pair_complete("box", "pair-2", "123456", {"music:read"}));
  EXPECT_EQ(other.error().message(), "no such pairing in progress; start again");
  auto done = run(b.pair_complete("box", "pair-1", "123456", {"music:read", "other:read"}));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(done->paired);
  EXPECT_EQ(done->scopes, std::vector<std::string>{"music:read"});
  EXPECT_EQ(done->status, PluginStatus::discovered);
  EXPECT_EQ(stored_token(), "fake-token-0123456789");
  std::string file = text_of(config_.base_dir / "paired.json");
  EXPECT_NE(file.find("\"box\""), std::string::npos);
  EXPECT_EQ(file.find("fake-token"), std::string::npos);
  EXPECT_EQ(text_of(config_.base_dir / "audit.log").find("fake-token"), std::string::npos);
  EXPECT_EQ(started_, std::vector<std::string>{"box"});

  take_events();
  ASSERT_TRUE(run(b.revoke("box")));
  EXPECT_EQ(unpairs_with("fake-token-0123456789"), 1u);
  EXPECT_FALSE(stored_token());
  EXPECT_FALSE(b.summary("box")->paired);
  EXPECT_EQ(b.status_of("box"), PluginStatus::discovered);
  EXPECT_EQ(take_events(),
            std::vector<std::string>{R"(plugin:presence {"pluginId":"box","type":"generic","status":"discovered"})"});
  EXPECT_EQ(audit_tools(),
            (std::vector<std::string>{"plugin:box:revoke", "plugin:box:pair.complete", "plugin:box:pair.begin"}));
  EXPECT_EQ(run(b.revoke("Box")).error().kind(), PluginError::Kind::unknown_plugin);
  EXPECT_EQ(run(b.revoke("nobody")).error().kind(), PluginError::Kind::unknown_plugin);
}

TEST_F(PairingTest, RefusedBeforeTheExchange) {
  auto b = make();
  auto plugin = start("box", pairable());
  run(b.rescan());
  EXPECT_EQ(run(b.pair_begin("zz", std::nullopt)).error().kind(), PluginError::Kind::unknown_plugin);
  EXPECT_EQ(run(b.pair_begin("box", std::vector<std::string>{"none:read"})).error().message(),
            "request at least one scope the plugin offers");
  EXPECT_EQ(run(b.pair_begin("box", std::vector<std::string>{})).error().message(),
            "request at least one scope the plugin offers");
  EXPECT_TRUE(audit_tools().empty());
}

TEST_F(PairingTest, WrongCodeEndsThePairing) {
  auto b = make();
  auto plugin = start("box", pairable());
  run(b.rescan());
  ASSERT_TRUE(run(b.pair_begin("box", std::nullopt)));
  auto wrong = run(b.pair_complete("box", "pair-1", "000000", {"music:read"}));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code(), "http_401");
  EXPECT_EQ(b.status_of("box"), PluginStatus::discovered);
  EXPECT_EQ(run(b.pair_complete("box", "pair-1", "123456", {"music:read"})).error().message(),
            "no such pairing in progress; start again");
}

// A keychain that refuses the token, or a paired.json that cannot be saved:
// the plugin is told to forget the new token, the pairing ends, nothing of it
// stays (the earlier pairing and its token stay as they were).
TEST_F(PairingTest, FailedCompletionRollsBack) {
  struct Case {
    std::string name;
    bool keychain_fails;
  };
  for (const Case& c : {Case{"keychain", true}, Case{"save", false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config_.base_dir);
    backend_ = std::make_shared<MemoryBackend>();
    auto earlier = record("box", "generic", {"music:read"});
    earlier.name = "Earlier";
    auto b = make({{"box", earlier}});
    backend_->put("dev.orvane.desktop.plugin", "box", "earlier-token-0123456789");
    auto plugin = start("box", pairable());
    run(b.rescan());
    ASSERT_TRUE(run(b.pair_begin("box", std::nullopt)));
    if (c.keychain_fails) {
      backend_->fail(MemoryBackend::Op::Write, "box", "the keychain is locked");
    } else {
      // A folder where the file would be renamed to: the save fails.
      fs::remove(config_.base_dir / "paired.json");
      fs::create_directories(config_.base_dir / "paired.json" / "x");
    }
    auto done = run(b.pair_complete("box", "pair-1", "123456", {"music:read"}));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), PluginError::Kind::storage);
    EXPECT_EQ(unpairs_with("fake-token-0123456789"), 1u);
    EXPECT_EQ(b.status_of("box"), PluginStatus::discovered);
    EXPECT_EQ(stored_token(), "earlier-token-0123456789");
    ASSERT_TRUE(b.paired_record("box"));
    EXPECT_EQ(b.paired_record("box")->name, "Earlier");
    auto tools = audit_tools();
    ASSERT_FALSE(tools.empty());
    EXPECT_EQ(tools[0], "plugin:box:pair.complete storage");
    backend_->clear_failures();
    fs::remove_all(dir_.path() / "box.log");
  }
}

// --- action calls ------------------------------------------------------------------

// The music fixture with actions that reach the fake plugin's test routes.
Json with_test_actions() {
  Json m = fixtures::music();
  for (const char* a : {"echo.get", "echo.post", "retry.once", "reply.get", "secret"}) m["actions"].push_back(a);
  m["endpoints"].push_back(fixtures::endpoint("/vexa/v1/echo", "GET", "echo.get", "player:read"));
  m["endpoints"].push_back(fixtures::endpoint("/vexa/v1/echo", "POST", "echo.post", "player:read"));
  m["endpoints"].push_back(fixtures::endpoint("/vexa/v1/flaky/:n", "POST", "retry.once", "player:read"));
  m["endpoints"].push_back(fixtures::endpoint("/vexa/v1/reply/:status/:kind", "GET", "reply.get"));
  m["endpoints"].push_back(fixtures::endpoint("/vexa/v1/library/tracks", "POST", "secret", "library:write"));
  m["pagination"] = {{"max_page_size", 50}};
  return m;
}

class ActionTest : public BrokerTest {
 protected:
  void SetUp() override {
    BrokerTest::SetUp();
    broker_ = make({{"music", record("music", "music", {"player:read", "player:control"})}});
    ASSERT_TRUE(vault::KeychainVault(std::make_shared<SecretStore>(backend_))
                    .set("music", *client::Token::parse("fake-token-0123456789")));
    plugin_ = start("music", with_test_actions());
    run(broker_->rescan());
    ASSERT_EQ(broker_->status_of("music"), PluginStatus::discovered);
  }
  PResult<Json> call(const std::string& action, const Json& params = nullptr) {
    return run(broker_->action("music", action, params));
  }
  size_t requests(const std::string& line) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string log = text_of(dir_.path() / "music.log");
    size_t n = 0;
    for (size_t at = 0; (at = log.find(line + "\n", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  std::vector<std::string> audit_tools() {
    std::vector<std::string> out;
    for (const auto& l : audit::AuditLog(config_.base_dir / "audit.log").read("music", 500))
      out.insert(out.begin(), l.tool + (l.ok ? "" : " " + *l.error));
    return out;
  }
  std::optional<PluginBroker> broker_;
  std::unique_ptr<testing::FakePlugin> plugin_;
};

TEST_F(ActionTest, RefusalsBeforeAnyRequest) {
  struct Case {
    std::string action;
    Json params;
    std::string code, message;
  };
  const Case cases[] = {
      {"nope", nullptr, "unknown_action", "music does not offer nope"},
      {"/vexa/v1/echo", nullptr, "unknown_action", "music does not offer /vexa/v1/echo"},
      {"secret", nullptr, "scope_missing", "Orvane was not granted library:write for this plugin"},
      {"echo.get", Json::array({1}), "invalid_params", "invalid parameters: params must be an object"},
      {"echo.get", "text", "invalid_params", "invalid parameters: params must be an object"},
      {"echo.get", {{"list", {1}}}, "invalid_params", "invalid parameters: list must be a string, number or boolean"},
      {"playback.control", {{"action", "dance"}}, "invalid_params", "invalid parameters: unknown playback action"},
      {"reply.get", {{"status", 404}}, "invalid_params", "invalid parameters: kind is required"},
  };
  for (const auto& c : cases) {
    auto got = call(c.action, c.params);
    ASSERT_FALSE(got) << c.action;
    EXPECT_EQ(got.error().code(), c.code) << c.action;
    EXPECT_EQ(got.error().message(), c.message) << c.action;
  }
  EXPECT_EQ(requests("GET /vexa/v1/echo") + requests("POST /vexa/v1/playback/control"), 0u);
  EXPECT_EQ(audit_tools(), (std::vector<std::string>{
                               "plugin:music:nope unknown_action", "plugin:music:/vexa/v1/echo unknown_action",
                               "plugin:music:secret scope_missing", "plugin:music:echo.get invalid_params",
                               "plugin:music:echo.get invalid_params", "plugin:music:echo.get invalid_params",
                               "plugin:music:playback.control invalid_params", "plugin:music:reply.get invalid_params"}));
  // Not paired, not known.
  EXPECT_EQ(run(broker_->action("other", "echo.get", nullptr)).error().code(), "unknown_plugin");
}

TEST_F(ActionTest, RequestsTheirShapeAndCovers) {
  auto get = call("echo.get", {{"limit", 500}, {"q", "a b"}, {"skip", nullptr}});
  ASSERT_TRUE(get) << get.error().message();
  EXPECT_EQ((*get)["method"], "GET");
  EXPECT_EQ((*get)["query"], "limit=50&q=a b");
  EXPECT_EQ((*get)["body"], nullptr);
  EXPECT_EQ((*get)["headers"]["Authorization"], "Bearer fake-token-0123456789");

  std::string local = fmt::format("http://127.0.0.1:{}/vexa/v1/covers/png", plugin_->port());
  auto post = call("echo.post", {{"a", {{"thumbnail_url", local}}}, {"b", {{"thumbnail_url", "https://x.example/c.png"}}}});
  ASSERT_TRUE(post) << post.error().message();
  EXPECT_EQ((*post)["method"], "POST");
  EXPECT_EQ((*post)["body"]["b"]["thumbnail_url"], nullptr);
  std::string inlined = (*post)["body"]["a"]["thumbnail_url"].get<std::string>();
  EXPECT_EQ(inlined.rfind("data:image/png;base64,", 0), 0u) << inlined;

  // A path parameter is filled and leaves the query.
  auto reply = call("reply.get", {{"status", 418}, {"kind", "other_code"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code(), "expired_session");
  EXPECT_EQ(requests("GET /vexa/v1/reply/418/other_code"), 1u);
  EXPECT_EQ(audit_tools(), (std::vector<std::string>{"plugin:music:echo.get", "plugin:music:echo.post",
                                                     "plugin:music:reply.get expired_session"}));
}

TEST_F(ActionTest, OneRetryAfterAShortRetryAfter) {
  struct Case {
    int n;
    bool ok;
    size_t requests;
  };
  const Case cases[] = {{1000, true, 2}, {1001, false, 1}, {503, false, 1}};
  for (const auto& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    auto got = call("retry.once", {{"n", c.n}});
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(got.has_value(), c.ok) << c.n;
    EXPECT_EQ(requests(fmt::format("POST /vexa/v1/flaky/{}", c.n)), c.requests) << c.n;
    if (c.ok) {
      EXPECT_GE(waited, std::chrono::milliseconds(1010));
    }
  }
}

TEST_F(ActionTest, RefusedTokenMarksThePluginUnauthorized) {
  // A 401 with another code is the plugin's own error.
  auto other = call("reply.get", {{"status", 401}, {"kind", "other_code"}});
  EXPECT_EQ(other.error().code(), "expired_session");
  EXPECT_EQ(broker_->status_of("music"), PluginStatus::discovered);
  auto refused = call("reply.get", {{"status", 401}, {"kind", "token_invalid"}});
  EXPECT_EQ(refused.error().code(), "token_invalid");
  EXPECT_EQ(broker_->status_of("music"), PluginStatus::unauthorized);
  EXPECT_EQ(call("echo.get").error().code(), "token_invalid");
  EXPECT_EQ(requests("GET /vexa/v1/echo"), 0u);
}

TEST_F(ActionTest, MissingTokenAfterARateSlot) {
  ASSERT_TRUE(vault::KeychainVault(std::make_shared<SecretStore>(backend_)).remove("music"));
  EXPECT_EQ(call("echo.get").error().code(), "not_paired");
  // The slot was taken: 19 more fit, then the limiter refuses.
  for (int i = 0; i < 19; ++i) ASSERT_TRUE(broker_->take_rate("music")) << i;
  EXPECT_EQ(broker_->take_rate("music").error().code(), "rate_limited");
}

TEST_F(ActionTest, RateWindow) {
  // Cover fetches stop at 12 while user actions go on to 20.
  auto permit = broker_->background_permit("music");
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(permit()) << i;
  EXPECT_FALSE(permit());
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(broker_->take_rate("music")) << i;
  EXPECT_FALSE(broker_->take_rate("music"));
  EXPECT_FALSE(broker_->take_rate_below("music", 0));
  EXPECT_EQ(broker_->take_rate_below("gone", 20).error().code(), "not_running");
  // The 21st call waits for the oldest stamp to age out.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(run(broker_->wait_rate("music")));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  // Unlimited stamps are kept to 80.
  for (int i = 0; i < 100; ++i) broker_->record_request("music");
  {
    auto inner = broker_->inner();
    std::lock_guard lock(inner->entries_mu);
    EXPECT_EQ(inner->entries.at("music").rate_window.size(), 80u);
  }
}

TEST_F(ActionTest, OptionAndLaunch) {
  struct Case {
    std::string id, key;
    Json value;
    std::string want;
  };
  const Case cases[] = {
      {"music", "pauseOrvaneVideo", true, "ok"},
      {"music", "pauseOrvaneVideo", "yes", "invalid parameters: pauseOrvaneVideo is a boolean"},
      {"music", "volume", true, "invalid parameters: unknown option volume"},
      {"other", "volume", true, "invalid parameters: unknown option volume"},
      {"other", "pauseOrvaneVideo", false, "other is not connected to Orvane; pair it in Settings → Plugins"},
  };
  for (const auto& c : cases) {
    auto got = run(broker_->set_option(c.id, c.key, c.value));
    EXPECT_EQ(got ? "ok" : got.error().message(), c.want) << c.id << " " << c.key;
  }
  auto saved = paired::PairedStore(config_.base_dir / "paired.json").load();
  EXPECT_EQ(base::json::dump(saved.at("music").options), R"({"pauseOrvaneVideo":true})");
  EXPECT_EQ(base::json::dump(broker_->summary("music")->options), R"({"pauseOrvaneVideo":true})");
  // Running: nothing is started or audited.
  EXPECT_TRUE(run(broker_->launch("music")));
  EXPECT_TRUE(audit_tools().empty());
}

}  // namespace
}  // namespace plugins::broker
