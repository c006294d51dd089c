#pragma once
// A script's type call that names a project credential: the value is
// resolved and typed here, never handed to the script.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "devtools/server/handler.h"
#include "devtools/server/script_job.h"

namespace devtools::server {

struct CredentialTyped {
  // The typed value when it came from a secret or a one-time code.
  std::optional<std::string> secret;
  // The script's answer or the error text, the value masked in both.
  base::Result<base::json::Json> outcome;
};

// Resolves `args.credential` (field `args.field`, "password" by default) from
// the project context, checks the tab is on the run env's origin and types the
// value (a secret only into a sensitive field); audited as "run_script:type".
asio::awaitable<CredentialTyped> credential_type(Handler& handler, base::json::Json args,
                                                 std::optional<std::string> default_tab, std::string run_id,
                                                 std::shared_ptr<const ProjectCtx> project);

// Remembers a secret once.
void remember_secret(std::vector<std::string>& secrets, const std::optional<std::string>& secret);

}  // namespace devtools::server
