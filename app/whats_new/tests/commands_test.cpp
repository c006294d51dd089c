// The "What's new" and update commands through the command table, with a
// private data folder and a release server on 127.0.0.1.
#include "whats_new/commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "base/log.h"
#include "commands/registry.h"
#include "ipc/events.h"
#include "ipc/table.h"
#include "support.h"
#include "updater/updater.h"
#include "whats_new/whats_new.h"

namespace {

using ipc::Json;
namespace stdfs = std::filesystem;
namespace ut = updater::testing;

// Runs commands the way a caller would, by name and with JSON arguments. XDG_DATA_HOME points into
// a temporary folder for the length of each test, so the commands read and write their state there
// and not in the data of the person running the tests.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    whats_new::register_commands(table_);
    // The lambda looks at sink_ on every event instead of handing it over once. A derived fixture
    // can therefore set or clear it after registration, and events are dropped while it is empty.
    register_update(table_, [this](std::string_view target, std::string_view name, const Json& payload) {
      if (sink_) sink_(target, name, payload);
    });
    // Copied into a string because the pointer from getenv may not survive the setenv below. An
    // empty optional means the variable was not set, which TearDown restores by unsetting it
    // again.
    old_xdg_ = getenv("XDG_DATA_HOME") ? std::optional<std::string>(getenv("XDG_DATA_HOME")) : std::nullopt;
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (old_xdg_)
      setenv("XDG_DATA_HOME", old_xdg_->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
  }
  // Turns the callback style of dispatch into a plain call: the reply goes into a promise and the
  // caller waits for it. This works whether the reply comes at once or from another thread. The
  // promise takes one value, so a command has to reply exactly once.
  ipc::Reply call(const std::string& name, Json args = Json::object()) {
    std::promise<ipc::Reply> p;
    auto f = p.get_future();
    ipc::Call c;
    c.name = name;
    c.args = std::move(args);
    c.caller = {"main", "main", "orvane://localhost/"};
    EXPECT_TRUE(table_.dispatch(std::move(c), [&](ipc::Reply r) { p.set_value(std::move(r)); }));
    return f.get();
  }
  // The folder the commands derive from XDG_DATA_HOME. Tests that call load or save directly have
  // to use this same path to see the commands' state.
  stdfs::path data() const { return dir_.path() / "orvane"; }

  ut::TempDir dir_;
  ipc::CommandTable table_;
  ipc::EventSink sink_;  // what the update commands emit goes here
  std::optional<std::string> old_xdg_;
};

// Follows one user through the feature: first start, upgrade, switching it off, dismissing and
// switching it on again. The steps build on each other's saved state, so their order matters.
TEST_F(Commands, WhatsNewFlow) {
  EXPECT_EQ(*call("whats_new_get_enabled"), Json(true));
  EXPECT_FALSE(stdfs::exists(data()));  // reading creates nothing

  // An untracked upgrade shows the releases above the baseline.
  ASSERT_EQ(*whats_new::prepare(), whats_new::Startup::FreshInstall);
  EXPECT_EQ(*call("whats_new_pending"), Json());
  // A default State has no last seen version. Saving it replaces the version that prepare()
  // recorded, and so turns the fresh install into an upgrade from a program that kept no record.
  ASSERT_TRUE(whats_new::save(data(), whats_new::State{}));
  auto w = *call("whats_new_pending");
  ASSERT_TRUE(w.is_object()) << w;
  EXPECT_EQ(w["currentVersion"], "0.2.1");
  EXPECT_TRUE(w["previousVersion"].is_null());
  EXPECT_EQ(w["entries"][0]["version"], "0.2.1");
  EXPECT_FALSE(w["entries"][0]["sections"][0]["items"].empty());

  EXPECT_EQ(*call("whats_new_set_enabled", {{"enabled", false}}), Json());
  EXPECT_EQ(*call("whats_new_get_enabled"), Json(false));
  EXPECT_EQ(*call("whats_new_pending"), Json());
  // The switch silences only the pending notice; the list can still be opened on request while it
  // is off.
  EXPECT_EQ((*call("whats_new_list", {{"limit", 3}}))["entries"].size(), 3u);

  // Dismissing works while the feature is off and records the current version. That is why
  // switching it on again below brings nothing back.
  EXPECT_EQ(*call("whats_new_dismiss"), Json());
  EXPECT_EQ(whats_new::load(data()).last_seen_version, "0.2.1");
  EXPECT_EQ(*call("whats_new_set_enabled", {{"enabled", true}}), Json());
  EXPECT_EQ(*call("whats_new_pending"), Json());
}

TEST_F(Commands, WhatsNewListLimits) {
  // Zero is a valid limit and gives an empty list, not an error or a default.
  EXPECT_TRUE((*call("whats_new_list", {{"limit", 0}}))["entries"].empty());
  auto all = *call("whats_new_list", {{"limit", 1000}});
  EXPECT_EQ(all["entries"].size(), 13u);
  EXPECT_TRUE(all["previousVersion"].is_null());
  // The limit is required. Leaving it out fails the command with a message naming both the
  // argument and the command.
  auto missing = call("whats_new_list");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("invalid args `limit` for command `whats_new_list`"), std::string::npos);
}

TEST_F(Commands, WhatsNewSaveFailureIsTheCommandsError) {
  // A plain file sits where the data folder belongs, so the folder can't be created. Unlike
  // removed permission bits, this also fails when the tests run as root.
  ut::write_text(data(), "not a folder");
  auto r = call("whats_new_dismiss");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("could not save What's new settings: ", 0), 0u) << r.error();
}

// One emitted event. The sink receives the names as string views, so they are copied into strings
// to outlive the callback.
struct Event {
  std::string target, name;
  Json payload;
};

// Adds a complete update setup to the command table: a key pair, a local release server, a file
// that plays the installed program, and a restart hook that only notes the path it is given.
// Events from the commands are collected in events_ for the tests to inspect.
class UpdateCommands : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    keys_ = ut::make_keys(dir_.path());
    // The file an install replaces. Its text tells the tests whether that happened.
    target_ = dir_.path() / "orvane-desktop";
    ut::write_text(target_, "old program");
    ::chmod(target_.c_str(), 0755);
    adjust();
    sink_ = [this](std::string_view target, std::string_view name, const Json& payload) {
      // A unique_lock and not a lock_guard, because on_event_ receives it and may release it while
      // it does something slow.
      std::unique_lock lock(mu_);
      events_.push_back({std::string(target), std::string(name), payload});
      if (on_event_) on_event_(lock);
    };
    // Takes the place of the real restart, which would end the test run. Install refuses to work
    // without a hook, so one has to be set.
    updater::set_restart_hook([this](const stdfs::path& p) {
      std::lock_guard lock(mu_);
      restarted_ = p;
    });
  }
  void TearDown() override {
    // The sink and both updater hooks capture this fixture, and the hooks are held outside it.
    // They are cleared first so that none can be called with a destroyed object.
    sink_ = nullptr;
    updater::set_restart_hook(nullptr);
    updater::set_settings_adjuster(nullptr);
    Commands::TearDown();
  }
  // Each call replaces the former adjuster completely and starts again from the fixture's values,
  // so changes from an earlier `more` don't add up. `more` runs last and can override any of them,
  // such as the endpoints or the package format.
  void adjust(std::function<void(updater::Settings&)> more = nullptr) {
    updater::set_settings_adjuster([this, more](updater::Settings& s) {
      s.endpoints = {server_.url("/latest.json")};
      s.pubkey = keys_.public_b64;
      s.format = updater::PackageFormat::None;
      s.target = target_;
      if (more) more(s);
    });
  }
  // The key under which publish() enters the package in the manifest. It comes from the updater's
  // own list, so the tests don't depend on the machine's architecture.
  std::string platform() const { return updater::platform_names(updater::PackageFormat::None)->back(); }
  // Publishes `bytes` as release 0.3.0, signed with `signer` (ours by default).
  void publish(const std::string& bytes, bool content_length = true, const ut::KeyPair* signer = nullptr) {
    auto file = dir_.path() / "pkg.bin";
    // ut::sign takes a path, so the bytes go to disk for signing and separately to the server for
    // download. The signature fits only while both are the same.
    ut::write_text(file, bytes);
    server_.set_package("p", bytes, content_length);
    Json m = {
        {"version", "0.3.0"},
        {"notes", "Faster tabs"},
        {"pub_date", "2025-01-31T12:00:00Z"},
        {"platforms",
         {{platform(), {{"url", server_.url("/pkg/p")}, {"signature", ut::sign(signer ? *signer : keys_, file)}}}}}};
    server_.set_manifest(m.dump());
  }
  // Returns a copy taken under the lock, so a test can walk through it while further events
  // arrive.
  std::vector<Event> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

  ut::KeyPair keys_;
  stdfs::path target_;
  ut::ReleaseServer server_;
  // Held by the event and restart callbacks while they write events_ and restarted_.
  std::mutex mu_;
  std::vector<Event> events_;
  // Called after each event has been stored, with mu_ held through the lock it receives.
  std::function<void(std::unique_lock<std::mutex>&)> on_event_;
  // Empty until the restart hook runs, so it also shows that no restart was asked for.
  std::optional<stdfs::path> restarted_;
};

TEST_F(UpdateCommands, CheckStates) {
  publish("new program");
  auto s = *call("update_check");
  EXPECT_EQ(s, (Json{{"current_version", "0.2.1"},
                     {"state", "available"},
                     {"available", {{"version", "0.3.0"}, {"notes", "Faster tabs"}, {"date", "2025-01-31T12:00:00Z"}}},
                     {"detail", nullptr},
                     {"requires_privileges", false}}));
  // Comparing the text pins the key order and shows that absent values are written as null instead
  // of being left out.
  EXPECT_EQ(base::json::dump(s),
            R"({"current_version":"0.2.1","state":"available","available":{"version":"0.3.0","notes":"Faster tabs",)"
            R"("date":"2025-01-31T12:00:00Z"},"detail":null,"requires_privileges":false})");

  server_.set_manifest(R"({"version":"0.3.0","platforms":{}})");
  s = *call("update_check");
  EXPECT_EQ(s["available"]["date"], Json()) << s;  // no publication date
  EXPECT_EQ(s["available"]["notes"], Json());

  // The same version counts as up to date even though no platform is listed: the version is
  // compared before a package is looked for.
  server_.set_manifest(R"({"version":"0.2.1","platforms":{}})");
  s = *call("update_check");
  EXPECT_EQ(s["state"], "up_to_date");
  EXPECT_EQ(
      base::json::dump(s),
      R"({"current_version":"0.2.1","state":"up_to_date","available":null,"detail":null,"requires_privileges":false})");
  EXPECT_TRUE(s["available"].is_null() && s["detail"].is_null());

  // A newer release with a package for another platform only. The user gets a reason in detail,
  // and available stays null so that nothing is offered for install.
  server_.set_manifest(R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})");
  s = *call("update_check");
  EXPECT_EQ(s["state"], "unsupported");
  EXPECT_TRUE(s["detail"].is_string() && !s["detail"].get<std::string>().empty());
  EXPECT_TRUE(s["available"].is_null());

  // Nothing is expected to listen on port 1, so the fetch fails. The command still succeeds and
  // reports the failure as a state, which is why the reply can be dereferenced here.
  adjust([](updater::Settings& st) { st.endpoints = {"http://127.0.0.1:1/latest.json"}; });
  s = *call("update_check");
  EXPECT_EQ(s["state"], "error");
  EXPECT_TRUE(s["detail"].is_string());
}

TEST_F(UpdateCommands, CheckLogsItsOutcome) {
  std::vector<base::log::Record> records;
  std::mutex mu;
  // The observer refers to locals of this test, so it has to be removed before they go out of
  // scope.
  base::log::set_observer([&](const base::log::Record& r) {
    std::lock_guard lock(mu);
    // Other parts of the program log during a check too; without this filter the count below would
    // not hold.
    if (r.target == "orvane_desktop::commands::update") records.push_back(r);
  });
  publish("new program");
  call("update_check");
  server_.set_manifest(R"({"version":"0.3.0","platforms":{}})");
  call("update_check");
  server_.set_manifest("{");
  call("update_check");
  base::log::set_observer(nullptr);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].message, "update available");
  EXPECT_EQ(records[0].fields, (base::log::Fields{{"from", "0.2.1"}, {"to", "0.3.0"}}));
  EXPECT_EQ(records[1].level, base::log::Level::Warn);
  EXPECT_EQ(records[1].message, "update check did not produce a release");
  // The log spells the state "Unsupported", while the JSON reply has "unsupported". The two are
  // separate texts, and changing one does not change the other.
  EXPECT_EQ(records[1].fields.at(1), (std::pair<std::string, std::string>{"state", "Unsupported"}));
  EXPECT_EQ(records[2].fields.at(1), (std::pair<std::string, std::string>{"state", "Error"}));
}

// The answer depends on the package format alone: true for Deb and Rpm, false for AppImage. A
// newer release, the same version, a release without packages and an unreadable manifest must all
// leave it unchanged.
TEST_F(UpdateCommands, PrivilegesFollowThePackageFormatInEveryState) {
  for (auto format : {updater::PackageFormat::Deb, updater::PackageFormat::Rpm, updater::PackageFormat::AppImage}) {
    adjust([format](updater::Settings& s) { s.format = format; });
    bool expect = format != updater::PackageFormat::AppImage;
    for (const char* manifest :
         {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
          R"({"version":"0.2.1","platforms":{}})", R"({"version":"0.3.0","platforms":{}})", "not json"}) {
      server_.set_manifest(manifest);
      auto s = *call("update_check");
      EXPECT_EQ(s["requires_privileges"], expect) << s;
    }
  }
}

TEST_F(UpdateCommands, UnconfiguredUpdaterFailsBothCommands) {
  // An unusable key is an error of the command itself, unlike a failed fetch, which is a state.
  // Both commands must report it with the same prefix.
  adjust([](updater::Settings& s) { s.pubkey = "broken"; });
  for (const char* name : {"update_check", "update_install"}) {
    auto r = call(name, {{"expectedVersion", "0.3.0"}});
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().rfind("updater is not configured: ", 0), 0u) << r.error();
  }
}

TEST_F(UpdateCommands, InstallRefusesWhatTheUserDidNotSee) {
  publish("new program");
  // The version is compared as text with the one the user agreed to. Even "v0.3.0" and a trailing
  // space are refused, though they differ from 0.3.0 only in spelling.
  for (const char* other : {"v0.3.0", "0.3.0 ", "0.3.1"}) {
    auto r = call("update_install", {{"expectedVersion", other}});
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error(),
        fmt::format("the available version changed from {} to 0.3.0 while you were deciding; check again", other));
  }
  // The refusal comes before the package is fetched.
  EXPECT_EQ(server_.downloads(), 0);
  server_.set_manifest(R"({"version":"0.2.1","platforms":{}})");
  // The expected version matches the manifest, but it is the one already running, so the lack of
  // an update decides.
  auto r = call("update_install", {{"expectedVersion", "0.2.1"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "there is no update to install");
  EXPECT_TRUE(events().empty());
}

TEST_F(UpdateCommands, InstallReportsProgressInstallsAndRestarts) {
  // Large enough to arrive in more than one piece: the test needs at least two progress events and
  // the final installing event.
  std::string bytes(30000, 'n');
  for (bool content_length : {true, false}) {
    events_.clear();
    publish(bytes, content_length);
    auto r = call("update_install", {{"expectedVersion", "0.3.0"}});
    ASSERT_TRUE(r) << r.error();
    auto ev = events();
    ASSERT_GE(ev.size(), 3u);
    uint64_t last = 0;
    // Stops before the last event, which is the installing one and is checked after the loop.
    for (size_t i = 0; i + 1 < ev.size(); ++i) {
      EXPECT_EQ(ev[i].target, "*");
      EXPECT_EQ(ev[i].name, "update://progress");
      // Strictly greater, starting from 0, so neither an empty nor a repeated progress report is
      // allowed.
      EXPECT_GT(ev[i].payload["downloaded"].get<uint64_t>(), last);
      last = ev[i].payload["downloaded"].get<uint64_t>();
      // Without a Content-Length header the size is unknown during the download, and total is null
      // instead of 0 or a guess.
      EXPECT_EQ(ev[i].payload["total"], content_length ? Json(bytes.size()) : Json()) << ev[i].payload;
      EXPECT_EQ(base::json::dump(ev[i].payload),
                fmt::format(R"({{"downloaded":{},"total":{}}})", last, content_length ? "30000" : "null"));
    }
    EXPECT_EQ(last, bytes.size());
    EXPECT_EQ(ev.back().name, "update://installing");
    EXPECT_TRUE(ev.back().payload.is_null());
    EXPECT_EQ(ut::read_text(target_), bytes);
    // The hook gets the resolved path, so the comparison also holds where the temporary folder is
    // reached through a symbolic link.
    EXPECT_EQ(restarted_, stdfs::canonical(target_));
    // Puts the old text back, so the second round has to prove its own install.
    ut::write_text(target_, "old program");
  }
}

TEST_F(UpdateCommands, InstallWithoutARestartHookFailsAndChangesNothing) {
  publish("new program");
  // The missing hook is noticed before the download, so the server sees no package request and the
  // target stays as it was.
  updater::set_restart_hook(nullptr);
  auto r = call("update_install", {{"expectedVersion", "0.3.0"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the program cannot restart itself into a new version here, so no update was installed");
  EXPECT_EQ(server_.downloads(), 0);
  EXPECT_EQ(ut::read_text(target_), "old program");
  EXPECT_TRUE(events().empty());
}

TEST_F(UpdateCommands, BadSignatureSendsProgressButNeverInstalls) {
  auto other = ut::make_keys(dir_.path(), "other");
  // Signed with a key that doesn't belong to the public key in the settings. The signature is
  // checked once the package has been downloaded, so progress is reported but the installing event
  // must not appear.
  publish("evil program", true, &other);
  std::vector<uint64_t> firsts;
  for (int i = 0; i < 2; ++i) {  // each call counts from 0
    events_.clear();
    auto r = call("update_install", {{"expectedVersion", "0.3.0"}});
    ASSERT_FALSE(r);
    auto ev = events();
    ASSERT_FALSE(ev.empty());
    for (const auto& e : ev) EXPECT_EQ(e.name, "update://progress");
    firsts.push_back(ev.front().payload["downloaded"].get<uint64_t>());
  }
  // A counter carried over from the first call would make the second start higher: with these 12
  // bytes arriving in one piece, at 24 instead of 12.
  EXPECT_EQ(firsts[0], firsts[1]);
  EXPECT_EQ(ut::read_text(target_), "old program");
  EXPECT_FALSE(restarted_);
}

TEST_F(UpdateCommands, SecondInstallIsRefusedWhileOneRuns) {
  publish(std::string(30000, 'n'));
  std::promise<ipc::Reply> second;
  bool asked = false;
  // Hold the first install at its first progress event and try a second one meanwhile.
  on_event_ = [&](std::unique_lock<std::mutex>& lock) {
    // Set before the lock is released, so later progress events, or one arriving during the second
    // call, don't start another install.
    if (asked) return;
    asked = true;
    // The second call blocks until its reply is there. Holding mu_ meanwhile would lock up the
    // test if that call sent an event of its own.
    lock.unlock();
    second.set_value(call("update_install", {{"expectedVersion", "0.3.0"}}));
    lock.lock();
  };
  auto first = call("update_install", {{"expectedVersion", "0.3.0"}});
  ASSERT_TRUE(first) << first.error();
  auto r = second.get_future().get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "an update is already being installed; wait for it to finish");
  // Only the first install fetched the package; the refused one never got that far.
  EXPECT_EQ(server_.downloads(), 1);

  // The hook refers to locals of this test and is done after one refusal.
  on_event_ = nullptr;
  ut::write_text(target_, "old program");
  EXPECT_TRUE(call("update_install", {{"expectedVersion", "0.3.0"}}));  // free again afterwards
}

}  // namespace
