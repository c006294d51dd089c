#pragma once
// The project summary the Tests panel and agents see (no secret values), and
// the Tests panel's edits of a project's environments.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "devtools/project/config.h"
#include "devtools/project/secrets.h"

namespace devtools::project {

struct FieldInfo {
  std::string field;
  std::string source;  // "plain", "keychain", "env" or "local"
  std::optional<std::string> reference;
  bool set = false;
  std::optional<std::vector<std::string>> origins;
};

struct CredentialInfo {
  std::string name;
  std::optional<std::string> username;
  std::vector<FieldInfo> fields;
  bool ready = true;
};

struct EnvInfo {
  std::string name, base_url, origin;
  bool is_protected = false;
};

struct ProjectInfo {
  std::string root, name, origin;
  bool has_config = false;
  std::optional<std::string> error;
  std::vector<EnvInfo> envs;
  std::optional<std::string> default_env;
  std::vector<CredentialInfo> credentials;
  std::vector<Collection> collections;
  bool secrets_local_exists = false, secrets_local_ignored = false;
  std::vector<std::string> warnings;

  base::json::Json to_json() const;  // keys in the summary's order; sorted() for the structured answer
};

ProjectInfo project_info(const std::filesystem::path& root, const std::string& origin, const KeychainReader& get);
std::string info_text(const ProjectInfo& info);

struct EnvEdit {
  std::string name;
  std::string base_url;
  bool is_protected = false;
  // {"name", "baseUrl", "protected"?}; other keys ignored.
  static base::Result<EnvEdit> parse(const base::json::Json& value);
};

struct KeepDefault {};
struct ClearDefault {};
using DefaultEnvEdit = std::variant<KeepDefault, ClearDefault, std::string>;

// Rewrites "envs" and "defaultEnv" of config.json (keys sorted, every other
// key kept) when the result is a valid configuration; one save at a time.
base::Result<ProjectConfig> save_envs(const std::filesystem::path& root, const std::vector<EnvEdit>& edits,
                                      const DefaultEnvEdit& default_env);

}  // namespace devtools::project
