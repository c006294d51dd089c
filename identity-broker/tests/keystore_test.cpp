/*
 * Tests the key index and the error texts of the secret store. The index tests run once on the
 * in-memory backend and once on the real Secret Service, so both must behave alike, and they
 * compare the raw index text as well as the parsed list. Failure tests use only the in-memory
 * backend, where a chosen call can be made to fail, and check what is left stored and listed
 * afterwards.
 */
#include "identity_broker/keystore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "identity_broker/memory_backend.h"
#include "test_support.h"

namespace identity_broker::keystore {
namespace {

using testing_support::fresh_namespace;

struct ParseCase {
  std::string_view text;
  std::vector<std::string> keys;
  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.text)); }
};

class IndexParse : public testing::TestWithParam<ParseCase> {};

TEST_P(IndexParse, ReadsKeys) {
  EXPECT_EQ(parse_index(GetParam().text), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexParse,
                         testing::Values(ParseCase{"", {}}, ParseCase{"\n\n", {}}, ParseCase{"a", {"a"}},
                                         ParseCase{"a\r\n\r\nb\n", {"a", "b"}}, ParseCase{" a\n b ", {" a", " b "}},
                                         ParseCase{"a\rb\n", {"a\rb"}},  // only a CR before LF is dropped
                                         ParseCase{"a\r", {"a\r"}},      // a final line keeps its CR
                                         ParseCase{"k\nk", {"k", "k"}}));

TEST(IndexJoin, NoTrailingLineFeed) {
  EXPECT_EQ(join_index({}), "");
  EXPECT_EQ(join_index({"k1", "k2", "k3"}), "k1\nk2\nk3");
}

TEST(KeyStoreErrorText, OneTextPerCase) {
  EXPECT_EQ((KeyStoreError{KeyStoreError::Kind::Serialize, "x"}.display()), "failed to serialize data: x");
  EXPECT_EQ((KeyStoreError{KeyStoreError::Kind::Storage, "x"}.display()), "storage error: x");
  EXPECT_EQ(KeyStoreError::credential_store("x").display(), "keyring error: x");
}

// Index behaviour, on the in-memory backend and on the real Secret Service.
struct BackendCase {
  const char* name;
  // Called in SetUp, so the memory backend starts empty for each test.
  std::shared_ptr<const Backend> (*make)();
  friend void PrintTo(const BackendCase& c, std::ostream* os) { *os << c.name; }
};

class StoreIndex : public testing::TestWithParam<BackendCase> {
 protected:
  void SetUp() override {
    store_ = std::make_shared<SecretStore>(GetParam().make());
    ns_ = fresh_namespace("index");
  }
  // The real service keeps entries after the test, so they are deleted here. The index goes last:
  // removing a listed key rewrites it and would bring it back.
  void TearDown() override {
    if (auto keys = store_->list(ns_))
      for (const auto& k : *keys) (void)store_->remove(ns_, k);
    (void)store_->remove(ns_, kIndexKey);
  }
  void set(std::string_view key, std::string_view value = "v") { ASSERT_TRUE(store_->set(ns_, key, value)) << key; }
  void remove(std::string_view key) { ASSERT_TRUE(store_->remove(ns_, key)) << key; }
  std::string index_text() {
    auto v = store_->get(ns_, kIndexKey);
    if (!v) return "<error " + v.error().display() + ">";
    return *v ? **v : "<none>";
  }
  std::shared_ptr<SecretStore> store_;
  std::string ns_;
};

TEST_P(StoreIndex, GetOfUnsetKeyIsNone) {
  auto v = store_->get(ns_, "never");
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_FALSE(v->has_value());
  EXPECT_EQ(index_text(), "<none>");
}

TEST_P(StoreIndex, SetAndDeleteMaintainTheIndex) {
  set("k1");
  set("k2");
  set("k3");
  EXPECT_EQ(index_text(), "k1\nk2\nk3");
  remove("k2");
  EXPECT_EQ(index_text(), "k1\nk3");
  EXPECT_FALSE(store_->get(ns_, "k2")->has_value());
  remove("k1");
  remove("k3");
  EXPECT_EQ(index_text(), "");  // the index stays, empty
}

// A listed key is found and not appended again, so k1 stays first while its value changes.
TEST_P(StoreIndex, SetOfListedKeyReplacesValueAndKeepsPosition) {
  set("k1", "old");
  set("k2");
  set("k1", "new");
  EXPECT_EQ(index_text(), "k1\nk2");
  EXPECT_EQ(store_->get(ns_, "k1")->value_or("<none>"), "new");
}

TEST_P(StoreIndex, DeleteOfAbsentKeySucceedsAndKeepsKeys) {
  set("k1");
  remove("absent");
  EXPECT_EQ(index_text(), "k1");
}

// The raw text is stored as given, because a write to the index key skips the index update.
TEST_P(StoreIndex, ReadsTheIndexInItsReadForm) {
  set(kIndexKey, "a\r\n\r\nb\n");
  EXPECT_EQ(store_->list(ns_).value(), (std::vector<std::string>{"a", "b"}));
  set(" c");
  // The next set rewrites the list from its parsed form: CRs and the blank line are gone, the
  // leading space of " c" stays.
  EXPECT_EQ(index_text(), "a\nb\n c");
}

// Adding only looks for one match, so both entries of k stay; deleting erases them all.
TEST_P(StoreIndex, DuplicateListingsStayOnSetAndAllGoOnDelete) {
  set(kIndexKey, "k\nx\nk");
  set("k");
  EXPECT_EQ(index_text(), "k\nx\nk");
  remove("k");
  EXPECT_EQ(index_text(), "x");
}

// k1 is no longer listed, although its value was not removed.
TEST_P(StoreIndex, SetOfIndexKeyReplacesTheListOnly) {
  set("k1");
  set(kIndexKey, "x\ny");
  EXPECT_EQ(index_text(), "x\ny");
}

// Deleting the index key skips the index update, so no empty index is written back; the next set
// starts from an empty list and a is not listed again.
TEST_P(StoreIndex, DeletedIndexStartsAnew) {
  set("a");
  remove(kIndexKey);
  EXPECT_EQ(index_text(), "<none>");
  set("b");
  EXPECT_EQ(index_text(), "b");
}

TEST_P(StoreIndex, EmptyValueIsStoredNotAbsent) {
  set("e", "");
  auto v = store_->get(ns_, "e");
  // The outer check is for an error, the inner for a missing entry; an empty secret is neither.
  ASSERT_TRUE(v && v->has_value());
  EXPECT_EQ(**v, "");
}

TEST_P(StoreIndex, ValuesKeepTheirBytes) {
  const std::string value = "  line one\nline two\t\u00e9\U0001F511  ";
  set("text", value);
  EXPECT_EQ(store_->get(ns_, "text")->value_or("<none>"), value);
}

// Without the lock in update_index, two threads could read the same list and the later write would
// drop the other's key.
TEST_P(StoreIndex, ConcurrentSetsAllReachTheIndex) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([this, i] { EXPECT_TRUE(store_->set(ns_, "t" + std::to_string(i), "v")); });
  for (auto& t : threads) t.join();
  auto keys = store_->list(ns_).value();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"t0", "t1", "t2", "t3", "t4", "t5"}));
}

std::shared_ptr<const Backend> memory() {
  return std::make_shared<MemoryBackend>();
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreIndex,
                         testing::Values(BackendCase{"Memory", memory},
                                         BackendCase{"SecretService", real::secret_service}),
                         [](const auto& info) { return std::string(info.param.name); });

// Failure handling, with failures injected into the in-memory backend.
class StoreFailures : public testing::Test {
 protected:
  std::shared_ptr<MemoryBackend> backend_ = std::make_shared<MemoryBackend>();
  SecretStore store_{backend_, "app.test"};
  // Read past the store, so it adds no call to the counts and meets no injected failure.
  std::optional<std::string> index() const { return backend_->peek("app.test.ns", std::string(kIndexKey)); }
};

TEST_F(StoreFailures, ServiceNameIsAppIdDotNamespace) {
  ASSERT_TRUE(store_.set("ns", "k", "v"));
  EXPECT_EQ(backend_->peek("app.test.ns", "k"), "v");
  EXPECT_EQ(SecretStore(backend_).service_name("byok"), "dev.orvane.desktop.byok");
}

// set returns on the failed value write before it reaches the index.
TEST_F(StoreFailures, FailedValueWriteLeavesIndexUntouched) {
  backend_->fail(MemoryBackend::Op::Write, "k", "Platform secure storage failure: locked");
  auto r = store_.set("ns", "k", "v");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "keyring error: Platform secure storage failure: locked");
  EXPECT_EQ(index(), std::nullopt);
}

TEST_F(StoreFailures, FailedIndexWriteIsReportedAndARetryCompletesIt) {
  // Fails once only, so the second set finds the rule used up and can write the index.
  backend_->fail(MemoryBackend::Op::Write, std::string(kIndexKey), "boom", 1);
  EXPECT_FALSE(store_.set("ns", "k", "v"));
  EXPECT_EQ(backend_->peek("app.test.ns", "k"), "v");  // the value is stored
  EXPECT_EQ(index(), std::nullopt);
  ASSERT_TRUE(store_.set("ns", "k", "v"));
  EXPECT_EQ(index(), "k");
}

// The value write succeeds first; the error comes from reading the index to add the key.
TEST_F(StoreFailures, FailedIndexReadIsPassedOn) {
  backend_->fail(MemoryBackend::Op::Read, std::string(kIndexKey), "cannot read");
  auto r = store_.set("ns", "k", "v");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cannot read");
}

TEST_F(StoreFailures, FailedDeleteKeepsTheKeyListed) {
  ASSERT_TRUE(store_.set("ns", "k", "v"));
  backend_->fail(MemoryBackend::Op::Remove);
  EXPECT_FALSE(store_.remove("ns", "k"));
  EXPECT_EQ(index(), "k");
  EXPECT_EQ(backend_->peek("app.test.ns", "k"), "v");
}

// Setting writes the value, then reads and writes the index: 2 writes, 1 read. The get brings
// reads to 2. Deleting adds 1 removal, 1 read and 1 write, for totals of 3 reads and 3 writes.
TEST_F(StoreFailures, SetAndDeleteMakeThreeCallsGetOne) {
  ASSERT_TRUE(store_.set("ns", "k", "v"));
  EXPECT_EQ(backend_->calls(MemoryBackend::Op::Write), 2u);
  EXPECT_EQ(backend_->calls(MemoryBackend::Op::Read), 1u);
  ASSERT_TRUE(store_.get("ns", "k"));
  EXPECT_EQ(backend_->calls(MemoryBackend::Op::Read), 2u);
  ASSERT_TRUE(store_.remove("ns", "k"));
  EXPECT_EQ(backend_->calls(MemoryBackend::Op::Remove), 1u);
  EXPECT_EQ(backend_->calls(MemoryBackend::Op::Read), 3u);
  EXPECT_EQ(backend_->calls(MemoryBackend::Op::Write), 3u);
}

}  // namespace
}  // namespace identity_broker::keystore
