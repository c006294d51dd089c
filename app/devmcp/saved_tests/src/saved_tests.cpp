/*
 * Holds what the command files share: paths under the data folder, the known projects, keychain
 * access, the reading of pasted folders and the panel's view of a project. known() and
 * checked_root go together: a command fetches the list, then accepts only a root that matches an
 * entry. The path functions answer none without a data folder and leave it to the caller what that
 * means.
 */
#include "saved_tests/saved_tests.h"

#include <fmt/format.h>

#include <array>
#include <thread>

#include "base/log.h"
#include "base/paths.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "base/url.h"
#include "base/utf8.h"
#include "devmode/devmcp.h"
#include "devtools/project/projects.h"
#include "devtools/saved/saved.h"
#include "devtools/server/server.h"
#include "identity_broker/keystore.h"

namespace saved_tests {
namespace fs = std::filesystem;
using base::fail;
using base::json::Json;

base::Result<void> main_window(const ipc::Args& args) {
  if (args.caller().webview != "main") return base::fail(std::string(devmode::kMainOnly));
  return {};
}

std::optional<fs::path> projects_path() {
  auto dir = base::paths::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "projects.json";
}

std::optional<fs::path> test_runs_dir() {
  auto dir = base::paths::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "test-runs";
}

std::optional<fs::path> tests_dir() {
  auto dir = base::paths::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "tests";
}

std::vector<fs::path> user_projects() {
  std::vector<fs::path> out;
  if (auto path = projects_path())
    for (const auto& e : devtools::project::load_projects(*path)) out.emplace_back(e.root);
  return out;
}

std::vector<std::string> prune_expired_tests(const fs::path& folder, int64_t now_ms) {
  auto ids = devtools::saved::prune_expired(folder, now_ms);
  if (!ids.empty())
    base::log::info("orvane_desktop::devmcp", "devmcp: expired temporary tests deleted",
                    {{"count", std::to_string(ids.size())}});
  return ids;
}

void prune_on_startup() {
  auto folder = tests_dir();
  std::error_code ec;
  if (!folder || !fs::is_directory(*folder, ec)) return;
  const int64_t now = devtools::server::now_ms();
  // The detached thread may outlive this call, so it owns copies of the folder and the time. The
  // time is taken before it starts, so tests that expire during the pruning are judged by the
  // earlier moment.
  std::thread([folder = *folder, now] { prune_expired_tests(folder, now); }).detach();
}

asio::awaitable<std::vector<devtools::savedexec::KnownProject>> known() {
  std::vector<fs::path> roots;
  if (auto object = devmode::state()) {
    auto awaited = object->client_roots();
    roots = co_await std::move(awaited);
  }
  co_return devtools::savedexec::known_projects(roots, user_projects());
}

base::Result<devtools::savedexec::KnownProject> checked_root(
    const std::vector<devtools::savedexec::KnownProject>& known, std::string_view root) {
  // Answers the listed entry, not the given path, so callers go on with the stored root and its
  // origin. The first match wins.
  for (const auto& k : known)
    if (devtools::project::same_dir(k.root, fs::path(std::string(root)))) return k;
  return fail(fmt::format("{} is not one of Orvane's projects", root));
}

const std::shared_ptr<const identity_broker::keystore::SecretStore>& secret_store() {
  // Created on first use and kept for the whole process; a function-local static is initialised
  // once even when several threads get here together.
  static const auto store = identity_broker::keystore::SecretStore::system();
  return store;
}

base::Result<std::optional<std::string>> keychain_get(const std::string& key) {
  auto value = secret_store()->get("orvane-test", key);
  if (!value) return fail(fmt::format("could not read the keychain: {}", value.error().display()));
  return *value;
}

namespace {

constexpr std::array<std::pair<char32_t, char32_t>, 5> kQuotes = {
    {{U'"', U'"'}, {U'\'', U'\''}, {U'`', U'`'}, {U'\u201C', U'\u201D'}, {U'\u2018', U'\u2019'}}};
constexpr std::string_view kShellEscaped = " ()'\"&;!$`[]{}*?#~<>|,";

std::string utf8_of(char32_t c) {
  std::string out;
  base::utf8::append(out, c);
  return out;
}

// Removes one pair of matching quotes and the blanks inside it; a nested second pair stays. The
// size test needs room for both marks, so a lone quote is left alone. Curly quotes take three
// bytes each in UTF-8, hence the measured sizes.
std::string unquoted(std::string_view text) {
  for (const auto& [open, close] : kQuotes) {
    const std::string o = utf8_of(open), c = utf8_of(close);
    if (text.size() >= o.size() + c.size() && text.substr(0, o.size()) == o && text.substr(text.size() - c.size()) == c)
      return std::string(base::unicode::trim(text.substr(o.size(), text.size() - o.size() - c.size())));
  }
  return std::string(text);
}

std::optional<std::string> file_url_path(const std::string& text) {
  auto url = base::url::Url::parse(text);
  if (!url || url->scheme() != "file" || url->has_opaque_path()) return std::nullopt;
  if (!url->host().empty() && url->host() != "localhost") return std::nullopt;
  std::string path;
  for (const auto& segment : url->path_segments()) path += "/" + base::url::percent_decode(segment);
  return path.empty() ? std::string("/") : path;
}

std::string shell_unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && kShellEscaped.find(text[i + 1]) != std::string_view::npos) {
      out += text[++i];
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string first_80(std::string_view text) {
  std::string head = devtools::project::first_chars(text, 80);
  return head.size() < text.size() ? head + "…" : head;
}

}  // namespace

base::Result<fs::path> pasted_path(std::string_view input, const std::optional<fs::path>& home) {
  const std::string_view trimmed = base::unicode::trim(input);
  if (trimmed.empty()) return fail("choose a folder or paste its absolute path");
  std::string text = unquoted(trimmed);
  std::string lower;
  for (char c : text.substr(0, 7)) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  std::string path;
  if (lower == "file://") {
    path = file_url_path(text).value_or(text);
  } else {
    path = shell_unescaped(text);
    // Without a home folder a leading ~ stays and is refused below, as is ~name. substr(2) drops
    // the slash too, since joining an absolute path would replace home.
    if (home && path == "~")
      path = home->string();
    else if (home && path.rfind("~/", 0) == 0)
      path = (*home / path.substr(2)).string();
  }
  if (path.empty() || path.front() != '/')
    return fail(fmt::format("{} is not an absolute path — paste a path starting with {}",
                            base::debug_quoted(first_80(trimmed)), "/ (e.g. /Users/me/code/my-app)"));
  return fs::path(path);
}

Json config_view(const devtools::project::ProjectInfo& info) {
  Json summary = info.to_json();
  Json out = Json::object();
  out["projectRoot"] = info.root;
  if (info.has_config) out["project"] = info.name;
  out["hasConfig"] = info.has_config;
  if (info.error) out["error"] = *info.error;
  out["envs"] = summary["envs"];
  out["defaultEnv"] = info.default_env ? *info.default_env : info.envs.empty() ? std::string() : info.envs[0].name;
  Json creds = Json::array();
  // Each credential is copied, so filtering its fields leaves summary intact. Fields whose source
  // is plain are left out; a credential with nothing but plain fields stays, with an empty list.
  for (auto c : summary["credentials"]) {
    Json fields = Json::array();
    for (const auto& f : c["fields"])
      if (f["source"] != "plain") fields.push_back(f);
    c["fields"] = std::move(fields);
    creds.push_back(std::move(c));
  }
  out["credentials"] = std::move(creds);
  out["collections"] = summary["collections"];
  out["secretsLocal"] = summary["secretsLocal"];
  Json warnings = Json::array();
  // An error is reported twice, under its own key and as the first warning.
  if (info.error) warnings.push_back(*info.error);
  for (const auto& w : info.warnings) warnings.push_back(w);
  out["warnings"] = std::move(warnings);
  return out;
}

}  // namespace saved_tests
