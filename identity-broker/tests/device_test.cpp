/*
 * Tests how a device id is worked out: from an override, from the keychain, or freshly generated
 * when neither serves. The keychain tests share a fixture whose in-memory backend can be filled,
 * made to fail and counted, and which records warnings. A store that holds its answer back tests
 * the time limit. Further tests cover the UUID text, the base URL of a client, and the id cached
 * by the process, which uses the real Secret Service.
 */
#include "identity_broker/device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <regex>
#include <thread>

#include "base/crypto.h"
#include "base/log.h"
#include "identity_broker/keystore.h"
#include "identity_broker/memory_backend.h"
#include "test_support.h"

namespace identity_broker::device {
namespace {

using keystore::MemoryBackend;

const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
constexpr const char* kService = "dev.orvane.desktop.session";
constexpr const char* kStoredId = "3f2b8c1e-9a4d-4e6f-8b2a-1c3d5e7f9a0b";

// backend_ is the raw view below the store: tests seed and inspect entries through it without
// adding to its call counts.
class DeviceId : public testing::Test {
 protected:
  void SetUp() override {
    // The observer is global and captures this, so TearDown must clear it before the fixture is
    // destroyed.
    base::log::set_observer([this](const base::log::Record& r) {
      if (r.level == base::log::Level::Warn) warnings_.push_back(r.message);
    });
  }
  void TearDown() override { base::log::set_observer(nullptr); }
  std::optional<std::string> stored() const { return backend_->peek(kService, "device_id"); }

  std::shared_ptr<MemoryBackend> backend_ = std::make_shared<MemoryBackend>();
  KeychainStore store_{std::make_shared<keystore::SecretStore>(backend_)};
  std::vector<std::string> warnings_;
};

TEST_F(DeviceId, OverrideIsTrimmedAndLeavesTheStoreAlone) {
  EXPECT_EQ(compute("  x  ", store_), "x");
  // Neither a read nor a write: a usable override settles the id before the store is asked.
  EXPECT_EQ(backend_->calls(MemoryBackend::Op::Read) + backend_->calls(MemoryBackend::Op::Write), 0u);
}

TEST_F(DeviceId, BlankOrUnsendableOverrideFallsBackToTheStore) {
  backend_->put(kService, "device_id", kStoredId);
  // Four unusable overrides: blank, absent, one with a line break and one that is not UTF-8.
  // Together they may log only one warning.
  EXPECT_EQ(compute(" \t ", store_), kStoredId);
  EXPECT_EQ(compute(nullptr, store_), kStoredId);
  EXPECT_EQ(compute("abc\r\nX-Injected: 1", store_), kStoredId);
  EXPECT_EQ(compute("\xff\xfe", store_), kStoredId);  // not UTF-8
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0], "[device] ignoring ORVANE_DEVICE_ID: it holds characters that cannot be sent");
}

TEST_F(DeviceId, StoredIdIsTrimmedButNotRewritten) {
  // The padding is trimmed from the result only; a rewrite would show as a changed entry or a
  // counted write.
  backend_->put(kService, "device_id", std::string("  ") + kStoredId + "\n");
  EXPECT_EQ(resolve(store_), kStoredId);
  EXPECT_EQ(stored(), std::string("  ") + kStoredId + "\n");
  EXPECT_EQ(backend_->calls(MemoryBackend::Op::Write), 0u);
}

struct ReplaceCase {
  const char* name;
  std::optional<std::string> stored;
  friend void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }
};

class DeviceIdReplaced : public DeviceId, public testing::WithParamInterface<ReplaceCase> {};

// Absent, blank and malformed entries get a new id that is saved.
TEST_P(DeviceIdReplaced, NewIdIsGeneratedAndSaved) {
  if (GetParam().stored) backend_->put(kService, "device_id", *GetParam().stored);
  auto id = resolve(store_);
  EXPECT_TRUE(std::regex_match(id, kUuidV4)) << id;
  EXPECT_EQ(stored(), id);
  // Saving through SecretStore also lists the key in the index; a direct backend write would leave
  // "__index" absent.
  EXPECT_EQ(backend_->peek(kService, "__index"), "device_id");
}

INSTANTIATE_TEST_SUITE_P(Entries, DeviceIdReplaced,
                         testing::Values(ReplaceCase{"Absent", std::nullopt}, ReplaceCase{"Empty", ""},
                                         ReplaceCase{"Blank", "   "},
                                         ReplaceCase{"HeaderInjection", "abc\r\nX-Injected: 1"},
                                         ReplaceCase{"NotAUuid", "my-device"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceId, UnreadableKeychainKeepsTheStoredIdAndUsesAProcessId) {
  backend_->put(kService, "device_id", kStoredId);
  backend_->fail(MemoryBackend::Op::Read, "device_id", "Couldn't access platform secure storage: locked");
  auto id = resolve(store_);
  EXPECT_TRUE(std::regex_match(id, kUuidV4));
  EXPECT_NE(id, kStoredId);
  EXPECT_EQ(stored(), kStoredId);  // the installation's id survives
  EXPECT_EQ(backend_->calls(MemoryBackend::Op::Write), 0u);
  EXPECT_EQ(warnings_, (std::vector<std::string>{
                           "[device] could not read device id from keychain: keyring error: Couldn't access platform "
                           "secure storage: locked",
                           "[device] keychain unreadable, using a device id for this process only"}));
  backend_->clear_failures();
  EXPECT_EQ(resolve(store_), kStoredId);  // the next start finds it again
}

TEST_F(DeviceId, UnwritableKeychainStillGivesAnIdEachStartANewOne) {
  // The failure lasts for both starts, so neither id is saved and the second start finds nothing
  // to reuse.
  backend_->fail(MemoryBackend::Op::Write, "device_id", "Platform secure storage failure: read-only");
  auto first = resolve(store_);
  auto second = resolve(store_);
  EXPECT_TRUE(std::regex_match(first, kUuidV4));
  EXPECT_NE(first, second);
  EXPECT_EQ(stored(), std::nullopt);
  ASSERT_FALSE(warnings_.empty());
  EXPECT_EQ(warnings_[0],
            "[device] could not persist device id: keyring error: Platform secure storage failure: read-only");
}

// A keychain whose answer is held back until the test lets it go.
class LateStore : public DeviceIdStore {
 public:
  explicit LateStore(KeychainStore& inner) : inner_(inner) {}
  base::Result<std::optional<std::string>> load() override {
    answer_.wait();
    return inner_.load();
  }
  void save(const std::string& id) override { inner_.save(id); }
  // Call at most once: a second set_value on the promise throws.
  void answer() { gate_.set_value(); }

 private:
  KeychainStore& inner_;
  std::promise<void> gate_;
  // Initialised from gate_, so it must stay declared after it. A shared future can be waited on
  // again if load runs more than once.
  std::shared_future<void> answer_ = gate_.get_future().share();
};

// The worker holds the only other reference to the store until it ends.
void wait_for_worker(const std::shared_ptr<LateStore>& store) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A count of 1 means the worker has dropped its copy and is done with the fixture's store. The
  // deadline keeps a stuck worker from hanging the test.
  while (store.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A failed ASSERT here returns from this helper only; the calling test goes on.
  ASSERT_EQ(store.use_count(), 1) << "the keychain worker did not end";
}

TEST_F(DeviceId, AnswerWithinTheLimitIsTheStoredId) {
  backend_->put(kService, "device_id", kStoredId);
  auto late = std::make_shared<LateStore>(store_);
  late->answer();
  EXPECT_EQ(compute_within(nullptr, late, std::chrono::seconds(10)), kStoredId);
  wait_for_worker(late);
  EXPECT_TRUE(warnings_.empty());
}

struct LateCase {
  const char* name;
  std::optional<std::string> stored;
  bool saves_process_id;  // else the entry stays as it was
  friend void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }
};

class DeviceIdLate : public DeviceId, public testing::WithParamInterface<LateCase> {};

// Past the limit the process has its own id; the keychain's late answer may
// store that id but never a different one.
TEST_P(DeviceIdLate, LateWorkerSavesTheProcessIdOrNothing) {
  if (GetParam().stored) backend_->put(kService, "device_id", *GetParam().stored);
  auto late = std::make_shared<LateStore>(store_);
  // The gate is still shut, so the 50 ms limit has to run out whatever the machine's speed.
  auto id = compute_within(nullptr, late, std::chrono::milliseconds(50));
  EXPECT_TRUE(std::regex_match(id, kUuidV4)) << id;
  ASSERT_FALSE(warnings_.empty());
  // 50 ms in whole seconds is 0, hence "0 s".
  EXPECT_EQ(warnings_[0], "[device] keychain did not answer within 0 s, using a device id for this process only");
  // Only now can the worker read the entry. The check of the stored entry has to wait until the
  // worker has ended, or it could run before the save.
  late->answer();
  wait_for_worker(late);
  // Absent and Blank must now hold the id already handed out, so the next start agrees with it;
  // Stored must keep its older id.
  EXPECT_EQ(stored(), GetParam().saves_process_id ? std::optional<std::string>(id) : GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Entries, DeviceIdLate,
                         testing::Values(LateCase{"Absent", std::nullopt, true}, LateCase{"Blank", "  ", true},
                                         LateCase{"Stored", kStoredId, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceUuid, GeneratedIdsAreVersion4Text) {
  // The input is random, so many rounds are needed to meet a wrong version or variant digit: an
  // unset variant would still look right in 4 of 16 cases.
  for (int i = 0; i < 200; ++i) {
    auto id = generate_uuid_v4();
    ASSERT_TRUE(std::regex_match(id, kUuidV4)) << id;
  }
}

TEST(DeviceUuid, VersionAndVariantBitsOverFixedBytes) {
  auto fill = [](uint8_t v) {
    return [v](uint8_t* out, size_t n) {
      std::memset(out, v, n);
      return true;
    };
  };
  // The version replaces the top 4 bits of byte 6 and the variant the top 2 of byte 8: 0x00
  // becomes 0x40 and 0x80, 0xFF becomes 0x4F and 0xBF.
  EXPECT_EQ(generate_uuid_v4(fill(0x00)), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(generate_uuid_v4(fill(0xFF)), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

TEST(DeviceUuid, FailingRandomSourceFallsBackToTheClock) {
  std::vector<std::string> warnings;
  base::log::set_observer([&](const base::log::Record& r) {
    if (r.level == base::log::Level::Warn) warnings.push_back(r.message);
  });
  auto id = generate_uuid_v4([](uint8_t*, size_t) { return false; });
  // Cleared before the checks, since the observer refers to a local vector.
  base::log::set_observer(nullptr);
  EXPECT_TRUE(std::regex_match(id, kUuidV4)) << id;
  // This is the text an all-zero buffer would give, so the fallback must have supplied other
  // bytes.
  EXPECT_NE(id, "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(warnings, std::vector<std::string>{"[device] OS RNG unavailable, falling back to a time-seeded device id"});
}

struct UrlCase {
  const char* input;
  const char* expected;
  friend void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.input; }
};

class GorlenBaseUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(GorlenBaseUrl, DropsTrailingSlashes) {
  GorlenClient client(GetParam().input, "id-1");
  EXPECT_EQ(client.base_url(), GetParam().expected);
  EXPECT_EQ(client.device_id(), "id-1");
}

INSTANTIATE_TEST_SUITE_P(Cases, GorlenBaseUrl,
                         testing::Values(UrlCase{"https://errors.example/", "https://errors.example"},
                                         UrlCase{"https://errors.example/api///", "https://errors.example/api"},
                                         UrlCase{"https://errors.example", "https://errors.example"},
                                         UrlCase{"///", ""}, UrlCase{"", ""}));

// The cached id of the process, over the real Secret Service. The only test
// that calls device_id().
TEST(DeviceIdCache, WorkedOutOnceSavedAndStable) {
  // An override would win over the store and nothing would be saved.
  unsetenv(kOverrideVariable);
  auto system = keystore::SecretStore::system();
  // Removing an absent entry succeeds, so this works on a fresh keychain as well.
  ASSERT_TRUE(system->remove("session", "device_id"));
  auto id = device_id();
  EXPECT_TRUE(std::regex_match(id, kUuidV4)) << id;
  // Read back with a separate program, which also checks the attributes the item was stored under.
  auto found = testing_support::run("secret-tool lookup service dev.orvane.desktop.session username device_id");
  EXPECT_EQ(found.text, id);
  // The entry now differs from the cached id, so a second lookup would be noticed.
  ASSERT_TRUE(system->set("session", "device_id", kStoredId));
  EXPECT_EQ(device_id(), id);
}

}  // namespace
}  // namespace identity_broker::device
