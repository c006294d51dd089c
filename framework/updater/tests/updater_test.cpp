/*
 * Runs the updater end to end against a local release server, with packages signed by freshly made
 * minisign keys. The fixture holds the keys, the server and an old program to be replaced. Its
 * helpers chain together: publish() signs and serves bytes, manifest() announces them, and
 * release_of() does both and returns what check() reports. The tests follow the same path of
 * build, check, download and install, then the restart hook. Only the plain install is exercised,
 * not the one through a package manager.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "base/json.h"
#include "support.h"

namespace updater {
namespace {

using base::json::Json;
using testing::ReleaseServer;
using testing::TempDir;
namespace stdfs = std::filesystem;

// The plain name comes last in the list, so this is the key that every Linux build falls back to,
// for example "linux-x86_64".
std::string plain_platform() {
  return platform_names(PackageFormat::None)->back();
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = testing::make_keys(dir_.path());
    target_ = dir_.path() / "orvane-desktop";
    // The mode set next, 0751, is neither the 0755 default nor the 0600 of a temporary file, so
    // the install test can tell that it was carried over.
    testing::write_text(target_, "old program");
    ::chmod(target_.c_str(), 0751);
  }

  Settings settings(PackageFormat format = PackageFormat::None) const {
    Settings s;
    s.endpoints = {server_.url("/latest.json")};
    s.pubkey = keys_.public_b64;
    s.current_version = "0.2.1";
    s.format = format;
    // Set explicitly so that install() replaces this file; otherwise it would resolve to the
    // running test program.
    s.target = target_;
    return s;
  }
  Updater updater(PackageFormat format = PackageFormat::None) const { return *Updater::build(settings(format)); }

  // Serves `bytes` as package `name`, signed by `keys` (ours by default).
  std::string publish(const std::string& name, const std::string& bytes, bool content_length = true,
                      bool legacy = false) {
    // minisign needs a file to sign, so the bytes are written locally and served from memory; both
    // must be the same.
    auto file = dir_.path() / name;
    testing::write_text(file, bytes);
    server_.set_package(name, bytes, content_length);
    return testing::sign(keys_, file, legacy);
  }
  void manifest(const std::string& version, const Json& platforms, const Json& extra = Json::object()) {
    Json m = {{"version", version}, {"platforms", platforms}};
    // Keys in `extra` are added at the top level and win over the two set above.
    m.update(extra);
    server_.set_manifest(m.dump());
  }
  Release release_of(const std::string& name, const std::string& bytes, bool content_length = true,
                     bool legacy = false) {
    auto sig = publish(name, bytes, content_length, legacy);
    manifest("0.3.0", {{plain_platform(), {{"url", server_.url("/pkg/" + name)}, {"signature", sig}}}});
    // The first dereference opens the result, the second the optional. Both hold because 0.3.0 is
    // newer than the 0.2.1 in settings().
    return **updater().check();
  }

  TempDir dir_;
  testing::KeyPair keys_;
  stdfs::path target_;
  ReleaseServer server_;
};

// Each case starts from good settings and spoils one field, so the refusal can only come from that
// field.
TEST_F(UpdaterTest, BuildRefusesUnusableSettings) {
  auto s = settings();
  s.endpoints.clear();
  EXPECT_FALSE(Updater::build(s));
  s = settings();
  s.pubkey = "bm90IGEga2V5";
  EXPECT_FALSE(Updater::build(s));
  s = settings();
  s.current_version = "0.2";
  EXPECT_FALSE(Updater::build(s));
}

TEST_F(UpdaterTest, NewerReleaseIsReported) {
  // Nothing is fetched from this url: check() reads the manifest alone and passes url and
  // signature on unverified.
  manifest("0.3.0", {{plain_platform(), {{"url", "http://127.0.0.1:1/p"}, {"signature", "c2ln"}}}},
           {{"notes", "Faster tabs"}, {"pub_date", "2025-01-31T12:00:00Z"}});
  auto r = updater().check();
  ASSERT_TRUE(r) << r.error().description;
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->version, "0.3.0");
  EXPECT_EQ((*r)->notes, "Faster tabs");
  EXPECT_EQ(format_rfc3339(*(*r)->date), "2025-01-31T12:00:00Z");
  EXPECT_EQ((*r)->platform, plain_platform());
}

TEST_F(UpdaterTest, NotNewerIsNoUpdate) {
  Json p = {{plain_platform(), {{"url", "u"}, {"signature", "s"}}}};
  // In order: equal, equal with the v prefix, older, equal apart from build metadata, and a
  // pre-release, which ranks below its release.
  for (const char* v : {"0.2.1", "v0.2.1", "0.2.0", "0.2.1+build.7", "0.2.1-rc.1"}) {
    manifest(v, p);
    auto r = updater().check();
    ASSERT_TRUE(r) << v << ": " << r.error().description;
    EXPECT_FALSE(*r) << v;
  }
  // 204 is accepted with no body at all; the JSON parser is not reached.
  server_.set_manifest("", 204);
  EXPECT_FALSE(*updater().check());
}

struct FailureCase {
  const char* name;
  std::string body;
  int status;
  PackageFormat format;
  CheckErrorKind kind;
};

// Serves one faulty answer per case and checks the kind of error, which callers can act on, rather
// than the wording.
TEST_F(UpdaterTest, CheckFailuresCarryTheirKind) {
  // Valid and newer, but for another system. With no package format one name is looked up, giving
  // TargetNotFound; with AppImage two are, giving TargetsNotFound.
  std::string other = R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})";
  std::vector<FailureCase> cases = {
      {"no package", other, 200, PackageFormat::None, CheckErrorKind::TargetNotFound},
      {"no package nor fallback", other, 200, PackageFormat::AppImage, CheckErrorKind::TargetsNotFound},
      {"server error", "oops", 500, PackageFormat::None, CheckErrorKind::Network},
      {"not json", "<html>", 200, PackageFormat::None, CheckErrorKind::Manifest},
      {"duplicate key", R"({"version":"0.3.0","version":"0.4.0"})", 200, PackageFormat::None, CheckErrorKind::Manifest},
      {"bad version", R"({"version":"0.3","platforms":{}})", 200, PackageFormat::None, CheckErrorKind::Manifest},
      {"no platforms", R"({"version":"0.3.0"})", 200, PackageFormat::None, CheckErrorKind::Manifest},
      {"bad date", R"({"version":"0.3.0","pub_date":"yesterday","platforms":{}})", 200, PackageFormat::None,
       CheckErrorKind::Manifest},
      {"entry without url", R"({"version":"0.3.0","platforms":{")" + plain_platform() + R"(":{"signature":"s"}}})", 200,
       PackageFormat::None, CheckErrorKind::Manifest},
  };
  for (const auto& c : cases) {
    server_.set_manifest(c.body, c.status);
    auto r = updater(c.format).check();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().description;
    EXPECT_FALSE(r.error().description.empty());
    // Relies on the order of the enumerators: the kinds up to TargetsNotFound are the unsupported
    // ones. Inserting or moving a kind can break this line.
    EXPECT_EQ(r.error().unsupported(), c.kind <= CheckErrorKind::TargetsNotFound) << c.name;
  }
}

TEST_F(UpdaterTest, UnreachableEndpointIsANetworkError) {
  auto s = settings();
  // Nothing is expected to listen on port 1, so the connection itself fails, unlike the 500 answer
  // above.
  s.endpoints = {"http://127.0.0.1:1/latest.json"};
  auto r = Updater::build(s)->check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CheckErrorKind::Network);
}

// names[0] is the AppImage entry and names[1] the plain one. The first manifest offers only the
// plain entry, the second offers both, and the more specific one must win.
TEST_F(UpdaterTest, PackageFormatPrefersItsOwnEntryThenFallsBack) {
  auto names = *platform_names(PackageFormat::AppImage);
  ASSERT_EQ(names.size(), 2u);
  manifest("0.3.0", {{names[1], {{"url", "plain"}, {"signature", "s"}}}});
  EXPECT_EQ((*updater(PackageFormat::AppImage).check())->url, "plain");
  manifest("0.3.0",
           {{names[1], {{"url", "plain"}, {"signature", "s"}}}, {names[0], {{"url", "own"}, {"signature", "s"}}}});
  EXPECT_EQ((*updater(PackageFormat::AppImage).check())->url, "own");
}

TEST_F(UpdaterTest, DownloadReportsEveryChunkWithTheAnnouncedTotal) {
  // Larger than the server's 4096-byte pieces, so a single callback for the whole body would fail
  // the test.
  std::string bytes(50000, 'x');
  for (bool content_length : {true, false}) {
    auto rel = release_of(content_length ? "with-length" : "chunked", bytes, content_length);
    uint64_t sum = 0;
    size_t calls = 0;
    std::vector<std::optional<uint64_t>> totals;
    auto pkg = updater().download(rel, [&](size_t n, std::optional<uint64_t> total) {
      sum += n;
      ++calls;
      totals.push_back(total);
    });
    ASSERT_TRUE(pkg) << pkg.error();
    EXPECT_EQ(sum, bytes.size());
    EXPECT_EQ(pkg->size(), bytes.size());
    EXPECT_GT(calls, 1u);
    // A chunked answer announces no size, so the total stays empty for each call instead of being
    // guessed or set to 0.
    for (const auto& t : totals) EXPECT_EQ(t, content_length ? std::optional<uint64_t>(bytes.size()) : std::nullopt);
  }
}

// The inner scope ends the package's life, which lets the last line check that its destructor
// removed the folder.
TEST_F(UpdaterTest, DownloadIsPrivateAndRemovedWithThePackage) {
  auto rel = release_of("p", "payload");
  stdfs::path dir;
  {
    auto pkg = updater().download(rel, nullptr);
    ASSERT_TRUE(pkg) << pkg.error();
    EXPECT_EQ(testing::read_text(pkg->file()), "payload");
    dir = pkg->file().parent_path();
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(pkg->file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The first package is still alive here, so both folders exist at once and must differ.
    auto again = updater().download(rel, nullptr);
    EXPECT_NE(again->file().parent_path(), dir);  // a fresh folder each time
  }
  EXPECT_FALSE(stdfs::exists(dir));
}

// Four ways to fail: a missing package, one over the size limit, a foreign signature, and changed
// bytes under a good signature.
TEST_F(UpdaterTest, DownloadFailures) {
  auto rel = release_of("p", std::string(20000, 'y'));

  auto missing = rel;
  missing.url = server_.url("/pkg/none");
  auto r = updater().download(missing, nullptr);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("404"), std::string::npos) << r.error();

  auto s = settings();
  // Half of the 20000 bytes being served.
  s.max_package_bytes = 10000;
  r = Updater::build(s)->download(rel, nullptr);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("larger than"), std::string::npos) << r.error();

  // Signed by another key.
  auto other = testing::make_keys(dir_.path(), "other");
  auto file = dir_.path() / "q";
  testing::write_text(file, "evil");
  server_.set_package("q", "evil");
  auto forged = rel;
  forged.url = server_.url("/pkg/q");
  // A correct signature for these bytes, but by a key the updater does not hold.
  forged.signature = testing::sign(other, file);
  size_t chunks = 0;
  // Progress is reported while data arrives and verification comes last, so a caller must not take
  // progress as a sign that the package was accepted.
  r = updater().download(forged, [&](size_t, std::optional<uint64_t>) { ++chunks; });
  ASSERT_FALSE(r);
  EXPECT_GT(chunks, 0u);

  // Our signature over different bytes.
  server_.set_package("p", std::string(20000, 'z'));
  EXPECT_FALSE(updater().download(rel, nullptr));
}

TEST_F(UpdaterTest, InstallReplacesTheTargetAndKeepsItsMode) {
  // The second round installs over the result of the first, so the mode has to survive two
  // replacements.
  for (bool legacy : {false, true}) {
    auto rel = release_of(legacy ? "legacy" : "prehashed", legacy ? "new program L" : "new program P", true, legacy);
    auto pkg = updater().download(rel, nullptr);
    ASSERT_TRUE(pkg) << pkg.error();
    auto r = updater().install(*pkg);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(testing::read_text(target_), legacy ? "new program L" : "new program P");
    struct stat st {};
    ::stat(target_.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
  }
}

TEST_F(UpdaterTest, InstallOfATamperedPackageKeepsTheOldProgram) {
  auto rel = release_of("p", "new program");
  auto pkg = updater().download(rel, nullptr);
  ASSERT_TRUE(pkg);
  // The download has already passed its check, so only the verification inside install() can
  // notice this change.
  testing::write_text(pkg->file(), "swapped after download");
  auto r = updater().install(*pkg);
  ASSERT_FALSE(r);
  EXPECT_EQ(testing::read_text(target_), "old program");
  size_t files = 0;
  // Looks for the name pattern that install() gives its temporary copy; the two must stay in step.
  for (const auto& e : stdfs::directory_iterator(dir_.path()))
    if (e.path().filename().string().find(".update-") != std::string::npos) ++files;
  EXPECT_EQ(files, 0u);  // no half-written sibling left behind
}

// The temporary copy goes beside the target, so a missing folder already fails at its creation and
// nothing is left to undo.
TEST_F(UpdaterTest, InstallIntoAMissingFolderFailsCleanly) {
  auto rel = release_of("p", "new program");
  auto pkg = updater().download(rel, nullptr);
  auto s = settings();
  s.target = dir_.path() / "gone" / "orvane-desktop";
  EXPECT_FALSE(Updater::build(s)->install(*pkg));
}

// The redirect carries a body of its own. It must show up neither in the stored file nor in the
// byte count given to the callback.
TEST_F(UpdaterTest, RedirectedDownloadKeepsOnlyTheFinalBody) {
  httplib::Server redirector;
  auto dest = release_of("p", "new program");
  redirector.Get("/r", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", dest.url);
    res.set_content("Found. Redirecting...", "text/plain");
  });
  int port = redirector.bind_to_any_port("127.0.0.1");
  std::thread t([&] { redirector.listen_after_bind(); });
  while (!redirector.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto rel = dest;
  rel.url = "http://127.0.0.1:" + std::to_string(port) + "/r";
  uint64_t sum = 0;
  auto pkg = updater().download(rel, [&](size_t n, std::optional<uint64_t>) { sum += n; });
  // Stopped and joined before the assertions: a failing ASSERT returns at once, and destroying a
  // thread that is still joinable would terminate the whole test program.
  redirector.stop();
  t.join();
  ASSERT_TRUE(pkg) << pkg.error();
  EXPECT_EQ(testing::read_text(pkg->file()), "new program");
  EXPECT_EQ(sum, std::string("new program").size());
}

// The hook is process-wide state. The test expects none at the start, so a test that sets one has
// to clear it again.
TEST(UpdaterHooks, RestartCallsTheHookWithTheInstalledPath) {
  EXPECT_FALSE(can_restart());
  EXPECT_FALSE(restart("/x"));
  stdfs::path seen;
  set_restart_hook([&](const stdfs::path& p) { seen = p; });
  EXPECT_TRUE(can_restart());
  EXPECT_TRUE(restart("/opt/orvane/orvane-desktop"));
  EXPECT_EQ(seen, "/opt/orvane/orvane-desktop");
  // Needed beyond the check below: the hook refers to the local `seen`, which is gone once this
  // test returns.
  set_restart_hook(nullptr);
  EXPECT_FALSE(can_restart());
}

}  // namespace
}  // namespace updater
