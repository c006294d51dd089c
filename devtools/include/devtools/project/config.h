#pragma once
// A project's ".orvane/config.json": environments, credentials (secrets only
// by reference), a default environment and collections of saved tests.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/url.h"

namespace devtools::project {

inline constexpr size_t kSmallFileMax = 262144;

struct SecretRef {
  enum class Kind { Keychain, Env, Local };
  Kind kind = Kind::Keychain;
  std::string text;  // the keychain id, the variable name or the local key

  // The value at `path` (a key path, used in messages).
  static base::Result<SecretRef> parse(const base::json::SortedJson& value, const std::string& path);
  bool operator==(const SecretRef&) const = default;
};

struct FieldValue {
  std::variant<std::string, SecretRef> value;  // plain text or a reference
  bool operator==(const FieldValue&) const = default;
};

// What typing a credential field means.
struct FieldRef {
  enum class Kind { Text, Secret, Otp };
  Kind kind = Kind::Text;
  const std::string* text = nullptr;  // Text
  const SecretRef* secret = nullptr;  // Secret and Otp (the seed)
};

struct Credential {
  std::string name;
  std::optional<std::string> username;
  std::optional<SecretRef> password;
  std::optional<SecretRef> otp_secret;
  std::map<std::string, FieldValue> fields;

  std::vector<std::string> field_names() const;
  std::vector<std::pair<std::string, const SecretRef*>> secret_fields() const;
  base::Result<const SecretRef*> secret_ref(std::string_view field) const;
  base::Result<FieldRef> field(std::string_view field) const;
};

struct EnvConfig {
  std::string name;
  base::url::Url base_url;
  bool is_protected = false;

  std::string url(std::string_view path) const;
  std::string origin() const;
};

struct Collection {
  std::string id;
  std::string name;
  std::vector<std::string> tests;

  base::json::Json to_json() const;  // {"id", "name", "tests"} in that order
  std::string to_text() const;       // the same, compact
  bool operator==(const Collection&) const = default;
};

struct ProjectConfig {
  std::optional<std::string> project;
  std::map<std::string, EnvConfig> envs;
  std::optional<std::string> default_env;
  std::map<std::string, Credential> credentials;
  std::map<std::string, Collection> collections;
  std::vector<std::string> warnings;

  // Without a name: the default, else the first by name, else none.
  base::Result<const EnvConfig*> env(const std::optional<std::string>& name) const;
  base::Result<const Collection*> collection(std::string_view id) const;
  // Its own flag, or the origin of a protected environment of this config.
  bool is_protected(const EnvConfig& env) const;
};

// 1 to 64 bytes of ASCII letters, digits, '.', '_' and '-'.
bool valid_name(std::string_view name);

// `<root>/.orvane` when it is a real folder; none when it cannot be inspected.
base::Result<std::optional<std::filesystem::path>> orvane_dir(const std::filesystem::path& root);
// orvane_dir, with the folder made (0777 before the umask) when it is missing.
base::Result<std::filesystem::path> ensure_orvane_dir(const std::filesystem::path& root);
// The first `n` code points of UTF-8 text.
std::string first_chars(std::string_view text, size_t n);
// A regular file of at most 262144 bytes of UTF-8; none when it cannot be inspected.
base::Result<std::optional<std::string>> read_small(const std::filesystem::path& path);

// One JSON value of a project file: objects in key order, a repeated key
// keeps its last value, nesting at most 128. The error is the reader's message.
base::Result<base::json::SortedJson> parse_project_json(std::string_view text);

base::Result<ProjectConfig> parse_config(std::string_view text);
// None when the root has no ".orvane" folder or no config.json in it.
base::Result<std::optional<ProjectConfig>> load_config(const std::filesystem::path& root);

base::Result<std::map<std::string, Collection>> parse_collections(const base::json::SortedJson& value,
                                                                  std::vector<std::string>& warnings);
// The first collection, in id order, naming a test for which `known` is false.
base::Result<void> validate_collections(const ProjectConfig& config,
                                        const std::function<bool(const std::string&)>& known);

// validate_collections over the tests saved in `<root>/.orvane/tests`, each
// looked up by its id.
base::Result<void> check_collections(const ProjectConfig& config, const std::filesystem::path& root);

std::string origin_of(const base::url::Url& url);
// The origins of every environment, sorted, without repeats.
std::vector<std::string> env_origins(const ProjectConfig& config);

// "credentials." and the name as a JSON string.
std::string credential_label(std::string_view name);

}  // namespace devtools::project
