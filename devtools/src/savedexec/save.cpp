/*
 * Checks a request to save a test and writes its metadata and script to the project's tests folder
 * or the temporary one. save_test validates the env and credentials against the project's config,
 * settles the folder, then settles the id, and writes only after that, so a request refused by
 * these checks stores nothing. env_from_url holds the rule for when env text counts as a URL;
 * pick_env applies the same rule at replay.
 */
#include "devtools/savedexec/save.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "devtools/project/secrets.h"
#include "devtools/saved/find.h"
#include "devtools/saved/saved.h"
#include "devtools/testrun/storage.h"

namespace devtools::savedexec {
namespace fs = std::filesystem;
using base::fail;

namespace {

// Uses the error_code form, so a missing or unreachable path gives false instead of throwing.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

// Accepts only http or https with a host and no user info. Anything else, such as 'staging', gives
// an empty result, which callers read as an env name. Every env made here is named 'url'.
std::optional<project::EnvConfig> env_from_url(std::string_view text) {
  auto url = base::url::Url::parse(text);
  if (!url || (url->scheme() != "http" && url->scheme() != "https") || !url->has_host() || url->has_credentials())
    return std::nullopt;
  project::EnvConfig env;
  env.name = "url";
  env.base_url = std::move(*url);
  return env;
}

base::Result<base::json::SortedJson> save_test(const SaveRequest& req, const std::optional<fs::path>& root,
                                               const std::optional<fs::path>& temporary_dir, int64_t now_ms) {
  project::ProjectConfig config;
  if (root)
    if (auto loaded = TRY(project::load_config(*root))) config = std::move(*loaded);

  saved::Meta meta;
  if (req.env) {
    // A URL is stored as the base URL and a name as the env. The lookup of the name serves only to
    // refuse a bad one: the name itself is saved, so a replay resolves it against the config of
    // that time.
    if (env_from_url(*req.env)) {
      meta.base_url = req.env;
    } else {
      if (auto named = config.env(req.env); !named) return fail(named.error());
      meta.env = req.env;
    }
  }

  meta.credentials = saved::credential_refs(req.script);
  for (const auto& name : meta.credentials) {
    if (config.credentials.count(name)) continue;
    std::string declared;
    // Joins the declared names for the message, for example 'admin, guest'.
    for (const auto& [n, c] : config.credentials) declared += (declared.empty() ? "" : ", ") + n;
    return fail(fmt::format(
        "the script uses credential {}, which {} does not declare (declared: {}). Add it to .orvane/config.json with "
        "secret references, never values.",
        base::debug_quoted(name), root ? display(*root) + "/.orvane/config.json" : "no project config",
        declared.empty() ? "none" : declared));
  }

  std::optional<fs::path> project_dir;
  if (root) project_dir = saved::project_tests_dir(*root);
  if (req.temporary && !temporary_dir) return fail("this Orvane has no folder for temporary tests");
  if (!req.temporary && !project_dir) return fail("no project");
  const fs::path target = req.temporary ? *temporary_dir : *project_dir;
  // The folder not being written to, kept to detect an id that is already taken there. It is
  // dropped when it does not exist on disk.
  std::optional<fs::path> other = req.temporary ? project_dir : temporary_dir;
  if (other && !is_dir(*other)) other.reset();

  meta.created_at = now_ms;
  // Replacing needs the exact id made from the name, so a test with that id in the other folder is
  // an error. Otherwise free_id is given both folders and picks an id to use.
  if (req.replace) {
    meta.id = testrun::slug(req.name);
    if (other && saved::exists(*other, meta.id))
      return fail(fmt::format("a {} test {} already exists: delete it first or choose another name",
                              req.temporary ? "project" : "temporary", meta.id));
    // A replaced test keeps its creation time; if no old one can be read, the current time set
    // above stays.
    if (auto old = saved::read(target, meta.id)) meta.created_at = old->meta.created_at;
  } else {
    std::vector<fs::path> folders{target};
    if (other) folders.push_back(*other);
    meta.id = saved::free_id(testrun::slug(req.name), folders);
  }
  meta.name = req.name;
  meta.ticket = req.ticket;
  meta.record = req.record;
  meta.author = saved::Author::Agent;
  meta.client = req.client;
  meta.updated_at = now_ms;
  meta.temporary = req.temporary;
  if (req.temporary) {
    meta.expires_at = saved::expiry(now_ms, req.ttl_days);
    // A temporary test is stored outside the project, so its metadata has to record which project
    // it belongs to.
    if (root) meta.project_root = display(*root);
  }
  meta.read_only = req.read_only;

  const fs::path path = TRY(saved::write(target, meta, req.script, req.replace));

  base::json::SortedJson warnings = base::json::SortedJson::array();
  // The test is already written at this point, so these findings are returned as warnings and do
  // not undo the save.
  for (const auto& w : config.warnings) warnings.push_back(w);
  if (root && project::secrets_local_exists(*root) && !project::secrets_local_ignored(*root))
    warnings.push_back(".orvane/secrets.local.json is not ignored by git: add it to .gitignore before committing");
  if (!saved::uses_test(req.script))
    warnings.push_back(
        "the script does not call orvane.test: a run wraps it in one test named after the saved test (use "
        "orvane.step inside for per-step evidence)");
  // Doubled braces in the format string print as single ones, so the id 'login' gives
  // test_run({id: "login"}). Tests that are not temporary have expiresAt null.
  return base::json::SortedJson{
      {"credentials", meta.credentials},
      {"expiresAt", meta.expires_at ? base::json::SortedJson(*meta.expires_at) : base::json::SortedJson(nullptr)},
      {"id", meta.id},
      {"next", fmt::format("test_run({{id: \"{0}\"}}) replays it; test_open_in_orvane({{id: \"{0}\"}}) opens it in "
                           "Orvane so the user can watch it with ▶ Play",
                           meta.id)},
      {"path", display(path)},
      {"readOnly", meta.read_only},
      {"temporary", meta.temporary},
      {"warnings", std::move(warnings)}};
}

}  // namespace devtools::savedexec
