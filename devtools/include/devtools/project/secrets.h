#pragma once
// Where a project's secrets live (keychain, process environment, the local
// secrets file), whether git ignores that file, and one-time codes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "devtools/project/config.h"

namespace devtools::project {

// Reads one account key of the "orvane-test" keychain namespace: the text,
// none when there is no entry, or the reader's error.
using KeychainReader = std::function<base::Result<std::optional<std::string>>(const std::string& key)>;

struct KeychainEntry {
  std::string v;
  std::vector<std::string> origins;

  std::string to_text() const;  // compact {"v", "origins"}
  // Both keys, each once; other keys ignored.
  static std::optional<KeychainEntry> parse(std::string_view text);
};

struct SecretStatus {
  bool set = false;
  std::optional<std::vector<std::string>> origins;  // a keychain entry's, when it was read
};

// 16 lowercase hex digits of SHA-256 of the canonical root path.
std::string root_id(const std::filesystem::path& root);
std::string keychain_key(const std::filesystem::path& root, std::string_view id);

// The value to type on a page of `origin`.
base::Result<std::string> resolve_secret(const std::filesystem::path& root, const SecretRef& ref,
                                         std::string_view origin, const KeychainReader& get);
SecretStatus secret_status(const std::filesystem::path& root, const SecretRef& ref, const KeychainReader& get);

inline constexpr std::string_view kLocalSecretsPath = ".orvane/secrets.local.json";

base::Result<std::map<std::string, std::string>> read_local_secrets(const std::filesystem::path& root);
// Sets the key (a value) or removes it (none); only while git ignores the file.
base::Result<void> write_local_secret(const std::filesystem::path& root, std::string_view key,
                                      const std::optional<std::string>& value);
bool secrets_local_exists(const std::filesystem::path& root);
// git's answer, or the ignore files' when git gives none.
bool secrets_local_ignored(const std::filesystem::path& root);

// git check-ignore for `path` under `root`: true or false, none when git
// could not answer (not found, not a repository, killed after `limit`).
std::optional<bool> git_ignores(const std::filesystem::path& root, std::string_view path,
                                std::chrono::milliseconds limit = std::chrono::seconds(5));

// The root's ignore files, read without git. Where it differs from git it
// answers "not ignored".
bool gitignore_covers(const std::filesystem::path& root, std::string_view path);
bool gitignore_line_matches(std::string_view line, const std::vector<std::string>& segments);

namespace glob {
// '?' and '*' stay inside a segment; "**" bounded by '/' (or the ends)
// spans whole segments; any other byte matches itself.
bool go(std::string_view pattern, std::string_view text);
}  // namespace glob

// RFC 6238: SHA-1, 30-second steps, 6 digits.
base::Result<std::string> totp(std::string_view seed, uint64_t unix_seconds);

}  // namespace devtools::project
