#pragma once
// Storing a tried flow as a saved test: the checks against the project's
// configuration, the id, the file and what the agent should know.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "devtools/project/config.h"

namespace devtools::savedexec {

// An http(s) URL with a host and no user name or password, as the ad-hoc
// env "url" (never protected); anything else gives none.
std::optional<project::EnvConfig> env_from_url(std::string_view text);

// The arguments of one save, already cleaned and checked on their own.
struct SaveRequest {
  std::string name;
  std::string script;
  std::optional<std::string> ticket;
  bool temporary = false;
  std::optional<uint64_t> ttl_days;
  std::string record = "steps";
  std::optional<std::string> env;
  bool replace = false;
  bool read_only = false;
  std::optional<std::string> client;
};

// Checks the env and credentials against the root's configuration, picks the
// id, writes the file into the project's tests folder or `temporary_dir` and
// answers {credentials, expiresAt, id, next, path, readOnly, temporary,
// warnings}. Blocking.
base::Result<base::json::SortedJson> save_test(const SaveRequest& request,
                                               const std::optional<std::filesystem::path>& root,
                                               const std::optional<std::filesystem::path>& temporary_dir,
                                               int64_t now_ms);

}  // namespace devtools::savedexec
