#pragma once
// Saved tests: one "<id>.orvane.js" file per test, a one-line metadata
// header followed by the script; reading, writing, listing and expiry.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace devtools::saved {

inline constexpr size_t kMaxFileBytes = 1048576;
inline constexpr size_t kListMax = 500;

enum class Author { Agent, Human };

struct Meta {
  uint32_t version = 1;
  std::string id;
  std::string name;
  std::optional<std::string> ticket;
  std::optional<std::string> env;
  std::optional<std::string> base_url;
  std::vector<std::string> credentials;
  std::string record = "steps";  // "off", "steps", "actions" or "video"
  Author author = Author::Agent;
  std::optional<std::string> client;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  bool temporary = false;
  std::optional<int64_t> expires_at;
  std::optional<std::string> project_root;
  bool read_only = false;

  base::json::Json to_json() const;  // the header's keys in their order
  static base::Result<Meta> from_json_text(std::string_view text);
  bool operator==(const Meta&) const = default;
};

struct LastRun {
  std::string run_id;
  std::string status;
  int64_t at = 0;
  uint64_t duration_ms = 0;
  bool operator==(const LastRun&) const = default;
};

struct TestBrief {
  Meta meta;
  std::string path;  // display text
  std::optional<LastRun> last_run;

  base::json::Json to_json() const;  // in the listing's key order
  std::string line() const;
};

struct SavedTest {
  Meta meta;
  std::string script;
  std::filesystem::path path;

  TestBrief brief() const;
};

std::filesystem::path project_tests_dir(const std::filesystem::path& root);
bool valid_id(std::string_view id);

std::string render(const Meta& meta, std::string_view script);
base::Result<std::pair<Meta, std::string>> parse_file(std::string_view text);

base::Result<SavedTest> read(const std::filesystem::path& folder, std::string_view id);
// The path written. Refuses a folder, or the ".orvane" above a tests folder,
// that is a symbolic link.
base::Result<std::filesystem::path> write(const std::filesystem::path& folder, const Meta& meta,
                                          std::string_view script, bool replace);
// Deletes one test file, with the same folder rule as `write`.
base::Result<std::filesystem::path> remove(const std::filesystem::path& folder, std::string_view id);
bool exists(const std::filesystem::path& folder, std::string_view id);

// The 500 most recently modified test files that read, newest `updatedAt` first.
std::vector<SavedTest> list(const std::filesystem::path& folder);
// Every test file that reads, in no particular order.
std::vector<SavedTest> list_all(const std::filesystem::path& folder);

// The first of `base`, base-2 … base-999 free in every folder (else `base`).
std::string free_id(const std::string& base, const std::vector<std::filesystem::path>& folders);
int64_t expiry(int64_t now_ms, std::optional<uint64_t> days);
// Every expired test of the folder, not only the listed 500.
std::vector<std::string> prune_expired(const std::filesystem::path& folder, int64_t now_ms);

std::vector<std::string> credential_refs(std::string_view script);
bool uses_test(std::string_view script);

}  // namespace devtools::saved
