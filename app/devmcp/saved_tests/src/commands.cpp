/*
 * Answers the Tests panel's commands for projects, envs, secrets, saved tests and run history. A
 * typical handler checks the calling window, reads its arguments, matches projectRoot against the
 * list from known(), then hands the file and keychain work to base::blocking and awaits the
 * result. The lambdas given to base::blocking own what they capture, so they do not depend on the
 * handler's arguments. No state is kept here: changes go to disk or to the keychain, and later
 * calls read them back from there.
 */
#include <fmt/format.h>

#include <chrono>

#include "base/paths.h"
#include "base/quote.h"
#include "base/runtime.h"
#include "base/utf8.h"
#include "devmode/devmcp.h"
#include "devtools/history/history.h"
#include "devtools/project/projects.h"
#include "devtools/project/secrets.h"
#include "devtools/savedexec/runs.h"
#include "identity_broker/keystore.h"
#include "saved_tests/saved_tests.h"

namespace saved_tests {
namespace {
namespace fs = std::filesystem;
using devtools::savedexec::KnownProject;
using ipc::Args;
using ipc::Json;
using ipc::Reply;

// Milliseconds since the Unix epoch, held at 0 for a clock set before 1970, so the stored time of
// a project is never negative.
int64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::max<int64_t>(0, ms.count());
}

// The known project `projectRoot` names, when it is given.
asio::awaitable<base::Result<std::optional<KnownProject>>> project_arg(const Args& args,
                                                                       const std::vector<KnownProject>& known) {
  auto root = CO_TRY(args.opt_text("projectRoot"));
  // There are three outcomes: no projectRoot is a success holding none, a known one is a success
  // holding the project, and an unknown one is an error. Callers therefore test the result first
  // and the optional inside it second.
  if (!root) co_return std::optional<KnownProject>{};
  auto k = CO_TRY(checked_root(known, *root));
  co_return std::optional<KnownProject>{std::move(k)};
}

asio::awaitable<Reply> projects_list(Args args) {
  CO_TRY_VOID(main_window(args));
  auto awaited = known();
  auto projects = co_await std::move(awaited);
  auto work = [projects = std::move(projects)] {
    Json out = Json::array();
    for (const auto& k : projects)
      out.push_back(devtools::project::project_info(k.root, k.origin, keychain_get).to_json());
    return out;
  };
  auto awaited_list = base::blocking(std::move(work));
  co_return co_await std::move(awaited_list);
}

Reply projects_add(const Args& args) {
  auto root = TRY(args.text("root"));
  TRY(main_window(args));
  auto path = TRY(pasted_path(root, base::paths::home_dir()));
  std::error_code ec;
  // The folder must exist when it is added, as canonical fails otherwise. It also resolves
  // symbolic links and dots, so the real path is stored: pasting /home/me/link, a link to
  // /srv/app, stores /srv/app.
  fs::path real = fs::canonical(path, ec);
  if (ec) return base::fail(fmt::format("{} does not exist", path.string()));
  if (!fs::is_directory(real, ec)) return base::fail(fmt::format("{} is not a folder", real.string()));
  if (real == real.root_path()) return base::fail("the file-system root cannot be a project");
  auto file = projects_path();
  if (!file) return base::fail("no data directory");
  TRY(devtools::project::update_projects(*file, [&](std::vector<devtools::project::ProjectEntry>& list) {
    // Adding a project that is already listed leaves the list as it is, with the time of the first
    // entry, and still answers success.
    for (const auto& e : list)
      if (devtools::project::same_dir(e.root, real)) return;
    list.push_back({real.string(), now_ms()});
  }));
  return Json();
}

Reply projects_remove(const Args& args) {
  auto root = TRY(args.text("root"));
  TRY(main_window(args));
  auto file = projects_path();
  if (!file) return base::fail("no data directory");
  TRY(devtools::project::update_projects(*file, [&](std::vector<devtools::project::ProjectEntry>& list) {
    std::erase_if(list, [&](const devtools::project::ProjectEntry& e) {
      // The text comparison comes first, so an entry stored with exactly this text goes whatever
      // same_dir answers. Every match is erased, and no match at all is still a success.
      return e.root == root || devtools::project::same_dir(e.root, root);
    });
  }));
  return Json();
}

asio::awaitable<Reply> config_get(Args args) {
  CO_TRY_VOID(main_window(args));
  auto awaited = known();
  auto projects = co_await std::move(awaited);
  auto root = CO_TRY(args.text("projectRoot"));
  auto k = CO_TRY(checked_root(projects, root));
  auto work = [k] { return config_view(devtools::project::project_info(k.root, k.origin, keychain_get)); };
  auto awaited_view = base::blocking(std::move(work));
  co_return co_await std::move(awaited_view);
}

// All edits are parsed before save_envs runs, so one malformed edit refuses the whole request and
// nothing is written. The reply is the view built after the save, so the caller needs no second
// request to see the result.
asio::awaitable<Reply> envs_save(Args args) {
  CO_TRY_VOID(main_window(args));
  auto list = CO_TRY(args.json("envs"));
  if (list.is_array() && list.size() > 50) co_return base::fail("at most 50 envs");
  std::vector<devtools::project::EnvEdit> edits;
  for (const auto& e : list) edits.push_back(CO_TRY(devtools::project::EnvEdit::parse(e)));
  auto def = CO_TRY(args.opt_text("defaultEnv"));
  // A missing defaultEnv keeps the current default, an empty one clears it, and any other text,
  // say staging, becomes the new default. Merging the first two would make a request without the
  // field wipe the default.
  devtools::project::DefaultEnvEdit edit = devtools::project::KeepDefault{};
  if (def) edit = def->empty() ? devtools::project::DefaultEnvEdit{devtools::project::ClearDefault{}} : *def;
  auto awaited = known();
  auto projects = co_await std::move(awaited);
  auto root = CO_TRY(args.text("projectRoot"));
  auto k = CO_TRY(checked_root(projects, root));
  auto work = [k, edits = std::move(edits), edit]() -> Reply {
    TRY(devtools::project::save_envs(k.root, edits, edit));
    return config_view(devtools::project::project_info(k.root, k.origin, keychain_get));
  };
  auto awaited_view = base::blocking(std::move(work));
  co_return co_await std::move(awaited_view);
}

asio::awaitable<Reply> tests_list(Args args) {
  CO_TRY_VOID(main_window(args));
  auto awaited = known();
  auto projects = co_await std::move(awaited);
  auto awaited_filter = project_arg(args, projects);
  auto filter = co_await std::move(awaited_filter);
  if (!filter) co_return base::fail(filter.error());
  auto ticket = CO_TRY(args.opt_text("ticket"));
  std::optional<fs::path> root;
  if (*filter) root = (*filter)->root;
  auto work = [projects = std::move(projects), root, ticket] {
    Json out = Json::array();
    const auto last = devtools::savedexec::last_runs(test_runs_dir());
    for (const auto& b : devtools::savedexec::list_tests(projects, tests_dir(), last, root, ticket))
      out.push_back(b.to_json());
    return out;
  };
  auto awaited_list = base::blocking(std::move(work));
  co_return co_await std::move(awaited_list);
}

asio::awaitable<Reply> tests_get(Args args) {
  CO_TRY_VOID(main_window(args));
  auto id = CO_TRY(args.text("id"));
  auto awaited = known();
  auto projects = co_await std::move(awaited);
  auto awaited_filter = project_arg(args, projects);
  auto filter = co_await std::move(awaited_filter);
  if (!filter) co_return base::fail(filter.error());
  std::optional<fs::path> root;
  if (*filter) root = (*filter)->root;
  auto work = [id, projects = std::move(projects), root]() -> Reply {
    // The search answers the test together with the root it was found under. test_detail gets that
    // root, because the one from the arguments is none when projectRoot was left out.
    auto found = devtools::savedexec::find_test(id, root, projects, tests_dir());
    if (!found) return base::fail(found.error());
    return Json(devtools::savedexec::test_detail(found->test, found->root, test_runs_dir()));
  };
  auto awaited_detail = base::blocking(std::move(work));
  co_return co_await std::move(awaited_detail);
}

// The filter's project root, when `projectRoot` names a known project.
asio::awaitable<base::Result<std::optional<fs::path>>> history_root(const Args& args) {
  // Without projectRoot the project list is not fetched at all, and the history is not narrowed to
  // a project.
  if (!CO_TRY(args.opt_text("projectRoot"))) co_return std::optional<fs::path>{};
  auto awaited = known();
  auto projects = co_await std::move(awaited);
  auto awaited_filter = project_arg(args, projects);
  auto filter = co_await std::move(awaited_filter);
  if (!filter) co_return base::fail(filter.error());
  // The inner optional holds a project here: project_arg answers none only for a missing
  // projectRoot, and that case has returned above.
  co_return std::optional<fs::path>{(*filter)->root};
}

asio::awaitable<Reply> tests_history(Args args) {
  CO_TRY_VOID(main_window(args));
  auto id = CO_TRY(args.text("id"));
  auto env = CO_TRY(args.opt_text("env"));
  auto limit = CO_TRY(args.opt_u64("limit"));
  auto awaited = history_root(args);
  auto root = co_await std::move(awaited);
  if (!root) co_return base::fail(root.error());
  auto runs = test_runs_dir();
  if (!runs) co_return Json::array();
  auto work = [file = devtools::history::history_path(*runs), filter = devtools::history::Filter{id, env, *root},
               limit = limit.value_or(20)] {
    Json out = Json::array();
    for (const auto& e : devtools::history::query(file, filter, limit)) out.push_back(e.to_json());
    return out;
  };
  auto awaited_list = base::blocking(std::move(work));
  co_return co_await std::move(awaited_list);
}

// Takes the same steps as tests_history but puts no test id in the filter. The reply is an object
// keyed by test instead of one list, and the count is 5 when perTest is missing.
asio::awaitable<Reply> tests_history_recent(Args args) {
  CO_TRY_VOID(main_window(args));
  auto env = CO_TRY(args.opt_text("env"));
  auto per_test = CO_TRY(args.opt_u64("perTest"));
  auto awaited = history_root(args);
  auto root = co_await std::move(awaited);
  if (!root) co_return base::fail(root.error());
  auto runs = test_runs_dir();
  if (!runs) co_return Json::object();
  auto work = [file = devtools::history::history_path(*runs),
               filter = devtools::history::Filter{std::nullopt, env, *root}, count = per_test.value_or(5)] {
    Json out = Json::object();
    for (const auto& [test, entries] : devtools::history::recent_by_test(file, filter, count)) {
      Json list = Json::array();
      for (const auto& e : entries) list.push_back(e.to_json());
      out[test] = std::move(list);
    }
    return out;
  };
  auto awaited_map = base::blocking(std::move(work));
  co_return co_await std::move(awaited_map);
}

// What change_secret needs from the configuration: where the secret lives, and the env origins
// that are stored along with a keychain value.
struct SecretTarget {
  devtools::project::SecretRef ref;
  std::vector<std::string> origins;
};

base::Result<SecretTarget> secret_target(const fs::path& root, const std::string& credential,
                                         const std::string& field) {
  auto config = TRY(devtools::project::load_config(root));
  if (!config) return base::fail("this project has no .orvane/config.json");
  auto it = config->credentials.find(credential);
  if (it == config->credentials.end())
    return base::fail(fmt::format("no credential {} in .orvane/config.json", base::debug_quoted(credential)));
  // The answer is a pointer that may lead into the local config, so the reference is copied into
  // the result before config goes out of scope.
  const auto* ref = TRY(it->second.secret_ref(field));
  return SecretTarget{*ref, devtools::project::env_origins(*config)};
}

// Sets (a value) or clears (none) one secret field where its reference says.
asio::awaitable<Reply> change_secret(Args args, bool set) {
  CO_TRY_VOID(main_window(args));
  std::optional<std::string> value;
  if (set) {
    value = CO_TRY(args.text("value"));
    size_t chars = 0;
    // Counts code points, not bytes, by stepping over the decoded length of each: é takes two
    // bytes and counts as one. The limit of 4096 is thus the same for every script.
    for (size_t i = 0; i < value->size(); i += base::utf8::decode(*value, i).len) ++chars;
    if (chars == 0 || chars > 4096) co_return base::fail(fmt::format("the value must be 1-{} characters", 4096));
  }
  auto awaited = known();
  auto projects = co_await std::move(awaited);
  auto root = CO_TRY(args.text("projectRoot"));
  auto k = CO_TRY(checked_root(projects, root));
  auto credential = CO_TRY(args.text("credential"));
  auto field = CO_TRY(args.text("field"));
  auto work = [k, credential, field, value]() -> Reply {
    auto target = TRY(secret_target(k.root, credential, field));
    using Kind = devtools::project::SecretRef::Kind;
    switch (target.ref.kind) {
      case Kind::Keychain: {
        const std::string key = devtools::project::keychain_key(k.root, target.ref.text);
        // Clearing comes before the origins check, so an entry can still be removed after the
        // project has lost its env origins.
        if (!value) {
          auto removed = secret_store()->remove("orvane-test", key);
          if (!removed)
            return base::fail(fmt::format("could not clear the keychain entry: {}", removed.error().display()));
          return Json();
        }
        if (target.origins.empty())
          return base::fail(
              "add an env with a baseUrl to .orvane/config.json first: a keychain secret is only ever typed on the "
              "project's env origins");
        // The entry holds the value together with the origins the configuration lists at this
        // moment, so the two are written in one step.
        const std::string entry = devtools::project::KeychainEntry{*value, target.origins}.to_text();
        auto saved = secret_store()->set("orvane-test", key, entry);
        if (!saved) return base::fail(fmt::format("could not save to the keychain: {}", saved.error().display()));
        return Json();
      }
      // Nothing is written in this case: a process cannot change the environment it was started
      // from, so the user is told which variable to set or unset.
      case Kind::Env:
        return base::fail(fmt::format("{} comes from the environment variable {}: {}", field, target.ref.text,
                                      value ? "set it before starting Orvane" : "unset it outside Orvane"));
      case Kind::Local:
        TRY(devtools::project::write_local_secret(k.root, target.ref.text, value));
        return Json();
    }
    return Json();
  };
  auto awaited_done = base::blocking(std::move(work));
  co_return co_await std::move(awaited_done);
}

asio::awaitable<Reply> secret_set(Args args) {
  return change_secret(std::move(args), true);
}

asio::awaitable<Reply> secret_clear(Args args) {
  return change_secret(std::move(args), false);
}

}  // namespace

void register_commands(ipc::CommandTable& table) {
  // Uses the same parser as envs_save, so the check and the command cannot disagree about what a
  // valid edit is. None means valid; otherwise the text is the parse error.
  table.set_record_check("EnvEdit", [](const Json& v) -> std::optional<std::string> {
    auto edit = devtools::project::EnvEdit::parse(v);
    if (edit) return std::nullopt;
    return edit.error();
  });
  table.bind_async("orvane_projects_list", projects_list);
  table.bind("orvane_projects_add", projects_add);
  table.bind("orvane_projects_remove", projects_remove);
  table.bind_async("orvane_config_get", config_get);
  table.bind_async("orvane_envs_save", envs_save);
  table.bind_async("orvane_secret_set", secret_set);
  table.bind_async("orvane_secret_clear", secret_clear);
  table.bind_async("tests_list", tests_list);
  table.bind_async("tests_get", tests_get);
  table.bind_async("tests_history", tests_history);
  table.bind_async("tests_history_recent", tests_history_recent);
  // The report and collection commands are bound from here. The run commands are not:
  // register_run_commands has to be called for them separately.
  register_report_commands(table);
  register_collection_commands(table);
}

}  // namespace saved_tests
