/*
 * Collects what a project's config, collections and credentials say into one ProjectInfo, formats
 * that as JSON or plain text, and saves edited environments back to config.json. project_info does
 * the reading; to_json and info_text work from the filled struct alone. Secret references enter it
 * as source, reference and state, without their values. save_envs reads, merges, validates and
 * replaces the file under a mutex, so that edits within the process do not overwrite each other.
 */
#include "devtools/project/summary.h"

#include <fmt/format.h>

#include <mutex>

#include "base/fs.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace devtools::project {
namespace fs = std::filesystem;
using base::fail;
using base::json::Json;
using J = base::json::SortedJson;

namespace {

const char* source_of(SecretRef::Kind kind) {
  switch (kind) {
    case SecretRef::Kind::Keychain:
      return "keychain";
    case SecretRef::Kind::Env:
      return "env";
    case SecretRef::Kind::Local:
      return "local";
  }
  // Reached just for a kind outside the enumerators above; it gives such a value a defined result.
  return "keychain";
}

// Lists the username first, then the secret fields, then the plain ones. The credential is ready
// when no listed field is unset, so one without fields is ready.
CredentialInfo credential_info(const fs::path& root, const Credential& c, const KeychainReader& get) {
  CredentialInfo info{c.name, c.username, {}, true};
  // A username that is present but empty counts as unset and makes the credential not ready.
  if (c.username) info.fields.push_back({"username", "plain", std::nullopt, !c.username->empty(), std::nullopt});
  for (const auto& [field, ref] : c.secret_fields()) {
    auto status = secret_status(root, *ref, get);
    info.fields.push_back({field, source_of(ref->kind), ref->text, status.set, std::move(status.origins)});
  }
  // Just the name of a plain field is recorded, not its text. Entries that hold something else are
  // passed over in this loop.
  for (const auto& [name, value] : c.fields)
    if (std::holds_alternative<std::string>(value.value))
      info.fields.push_back({name, "plain", std::nullopt, true, std::nullopt});
  for (const auto& f : info.fields) info.ready = info.ready && f.set;
  return info;
}

std::mutex& config_write_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// Optional members are left out when they have no value instead of being written as null, so a
// reader of this JSON has to test for their presence.
Json ProjectInfo::to_json() const {
  Json out = Json::object();
  out["root"] = root;
  out["name"] = name;
  out["origin"] = origin;
  out["hasConfig"] = has_config;
  if (error) out["error"] = *error;
  out["envs"] = Json::array();
  for (const auto& e : envs) {
    Json j = Json::object();
    j["name"] = e.name;
    j["baseUrl"] = e.base_url;
    j["origin"] = e.origin;
    j["protected"] = e.is_protected;
    out["envs"].push_back(std::move(j));
  }
  if (default_env) out["defaultEnv"] = *default_env;
  out["credentials"] = Json::array();
  for (const auto& c : credentials) {
    Json j = Json::object();
    j["name"] = c.name;
    if (c.username) j["username"] = *c.username;
    j["fields"] = Json::array();
    for (const auto& f : c.fields) {
      Json fj = Json::object();
      fj["field"] = f.field;
      fj["source"] = f.source;
      if (f.reference) fj["reference"] = *f.reference;
      fj["set"] = f.set;
      if (f.origins) fj["origins"] = *f.origins;
      j["fields"].push_back(std::move(fj));
    }
    j["ready"] = c.ready;
    out["credentials"].push_back(std::move(j));
  }
  out["collections"] = Json::array();
  for (const auto& c : collections) out["collections"].push_back(c.to_json());
  Json local = Json::object();
  local["exists"] = secrets_local_exists;
  local["ignored"] = secrets_local_ignored;
  out["secretsLocal"] = std::move(local);
  out["warnings"] = warnings;
  return out;
}

// Does not return an error itself: a config that fails to load ends up in `error`, and the rest is
// still filled in, with the directory's name as the project name.
ProjectInfo project_info(const fs::path& root, const std::string& origin, const KeychainReader& get) {
  ProjectInfo info;
  info.root = base::utf8::sanitize(root.string());
  info.origin = origin;
  // A path with a trailing slash has an empty filename: for `/home/u/shop/` the parent path is
  // `/home/u/shop`, whose filename is `shop`.
  fs::path last = root.filename().empty() ? root.parent_path().filename() : root.filename();
  std::string default_name = base::utf8::sanitize(last.string());
  std::optional<ProjectConfig> config;
  auto loaded = load_config(root);
  if (!loaded) {
    info.error = loaded.error();
  } else if (*loaded) {
    // `loaded` is a result around an optional, hence the two stars. An empty optional means that
    // there is no config yet, which sets neither `error` nor `has_config`.
    config = std::move(**loaded);
    info.has_config = true;
    // A failed collection check sets `error` but keeps the config, so its envs and credentials are
    // listed next to the message.
    if (auto checked = check_collections(*config, root); !checked)
      info.error = fmt::format(".orvane/{}: {}", "config.json", checked.error());
  }
  info.secrets_local_exists = secrets_local_exists(root);
  // Without the file the ignore check is skipped and this stays false, so false says something
  // about git just when the file exists.
  info.secrets_local_ignored = info.secrets_local_exists && secrets_local_ignored(root);
  if (config) info.warnings = config->warnings;
  if (info.secrets_local_exists && !info.secrets_local_ignored)
    info.warnings.push_back(
        fmt::format("{} exists but git does not ignore it: add it to .gitignore before you commit", kLocalSecretsPath));
  info.name = config && config->project ? *config->project : default_name;
  if (config) {
    for (const auto& [name, c] : config->credentials) info.credentials.push_back(credential_info(root, c, get));
    for (const auto& [name, e] : config->envs)
      info.envs.push_back({name, e.base_url.href(), e.origin(), config->is_protected(e)});
    info.default_env = config->default_env;
    for (const auto& [id, c] : config->collections) info.collections.push_back(c);
  }
  return info;
}

std::string info_text(const ProjectInfo& info) {
  std::string out = fmt::format("project {} at {} (from {})", info.name, info.root, info.origin);
  // The error is tested first because a config that failed to load also leaves `has_config` false,
  // and would otherwise be reported as not there yet.
  if (info.error)
    out += "\nconfig error: " + *info.error;
  else if (!info.has_config)
    out += "\nno .orvane/config.json yet";
  // Comparing an empty optional with a name gives false, so without a default env no line is
  // marked as default.
  for (const auto& e : info.envs)
    out += fmt::format("\nenv {}{}{}: {}", e.name, info.default_env == e.name ? " (default)" : "",
                       e.is_protected ? " (protected: readOnly tests only)" : "", e.base_url);
  for (const auto& c : info.collections) {
    std::string tests;
    for (const auto& t : c.tests) tests += (tests.empty() ? "" : " → ") + t;
    out += fmt::format("\ncollection {} «{}»: {}", c.id, c.name, tests.empty() ? "(empty)" : tests);
  }
  for (const auto& c : info.credentials) {
    std::string fields;
    for (const auto& f : c.fields) fields += (fields.empty() ? "" : ", ") + f.field + (f.set ? "" : " (not set)");
    out += fmt::format("\ncredential {}: {}{}", c.name, fields,
                       c.ready ? "" : " — ask the user to set the missing secrets in Orvane");
  }
  for (const auto& w : info.warnings) out += "\nwarning: " + w;
  return out;
}

// Checks the shape only: `name` and `baseUrl` are required, `protected` may be absent and then
// keeps the member's default, and unknown members are ignored. Trimming and name rules follow in
// save_envs.
base::Result<EnvEdit> EnvEdit::parse(const Json& value) {
  if (!value.is_object())
    return fail(fmt::format("invalid type: {}, expected struct EnvEdit", base::json::describe(value)));
  EnvEdit edit;
  auto name = value.find("name");
  if (name == value.end()) return fail("missing field `name`");
  edit.name = TRY(base::json::decode<std::string>(*name));
  auto url = value.find("baseUrl");
  if (url == value.end()) return fail("missing field `baseUrl`");
  edit.base_url = TRY(base::json::decode<std::string>(*url));
  if (auto p = value.find("protected"); p != value.end()) edit.is_protected = TRY(base::json::decode<bool>(*p));
  return edit;
}

// `edits` is the complete new list, so an env that is not in it disappears from the file. Returns
// the config parsed from the text that was written.
base::Result<ProjectConfig> save_envs(const fs::path& root, const std::vector<EnvEdit>& edits,
                                      const DefaultEnvEdit& default_env) {
  // Covers the whole read, merge and write; a second save that read the old file in between would
  // undo this one.
  std::lock_guard lock(config_write_mutex());
  const fs::path dir = TRY(ensure_orvane_dir(root));
  const fs::path file = dir / "config.json";
  auto text = TRY(read_small(file));
  J doc = J::object();
  if (text) {
    auto parsed = parse_project_json(*text);
    if (!parsed || !parsed->is_object())
      return fail(
          fmt::format(".orvane/{} is not a JSON object: fix it by hand before editing envs in Orvane", "config.json"));
    doc = std::move(*parsed);
  }
  // A copy of the old envs, from which each edit takes over the members that it does not carry
  // itself. The lookup uses the new name, so a renamed env starts from an empty object.
  const J old_envs = doc.contains("envs") && doc["envs"].is_object() ? doc["envs"] : J::object();
  J envs = J::object();
  for (const auto& edit : edits) {
    // Trimmed before the checks, so `dev` and ` dev ` collide as duplicates instead of becoming
    // two envs.
    const std::string name(base::unicode::trim(edit.name));
    if (!valid_name(name))
      return fail(
          fmt::format("env name {}: 1-64 letters, digits, . _ -", base::debug_quoted(first_chars(edit.name, 64))));
    if (envs.contains(name)) return fail(fmt::format("env {} is listed twice", name));
    J env = old_envs.contains(name) && old_envs[name].is_object() ? old_envs[name] : J::object();
    env["baseUrl"] = std::string(base::unicode::trim(edit.base_url));
    // An explicit false is written just where the member was there before; an env that did not
    // mention it stays without it.
    if (edit.is_protected)
      env["protected"] = true;
    else if (env.contains("protected"))
      env["protected"] = false;
    envs[name] = std::move(env);
  }
  doc["envs"] = envs;
  // Keeping the default still removes it when it names an env that is gone: with default `staging`
  // and a list of just `dev`, the member is erased.
  if (std::holds_alternative<KeepDefault>(default_env)) {
    auto it = doc.find("defaultEnv");
    if (it != doc.end() && it->is_string() && !envs.contains(it->get<std::string>())) doc.erase(it);
  } else if (std::holds_alternative<ClearDefault>(default_env)) {
    doc.erase("defaultEnv");
  } else {
    doc["defaultEnv"] = std::get<std::string>(default_env);
  }
  const std::string out = doc.dump(2, ' ', false, J::error_handler_t::replace) + "\n";
  // Parses the very text about to be written, so an edit that makes the config invalid returns
  // here and leaves the file on disk untouched.
  auto config = TRY(parse_config(out));
  // The one private atomic write: an unpredictable temporary, and no copy of
  // the old file is left in the repository.
  std::error_code ec;
  // Read before the write, because the replacement is a new file that does not inherit the old
  // one's mode.
  const auto old_mode = fs::status(file, ec).permissions();
  const bool had_file = !ec && fs::exists(fs::status(file, ec));
  auto written = base::fs::write_atomic(file, out, {.private_file = false, .flush = true});
  if (!written) return fail(fmt::format("could not write .orvane/{}: {}", "config.json", written.error()));
  // The content is already in place here, so an error from this step does not turn the save into a
  // failure.
  if (had_file) fs::permissions(file, old_mode, ec);  // the file keeps its mode
  return config;
}

}  // namespace devtools::project
