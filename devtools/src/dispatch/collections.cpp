// The tool bodies over a project's collections of saved tests.
#include <fmt/format.h>

#include "base/runtime.h"
#include "devtools/collections/plan.h"
#include "devtools/collections/player.h"
#include "devtools/project/config.h"
#include "devtools/saved/find.h"
#include "devtools/savedexec/execute.h"
#include "devtools/server/args.h"
#include "dispatch/arms.h"

namespace devtools::dispatch {
namespace fs = std::filesystem;

namespace {

// What collections_list shows of one project.
struct Listing {
  // Keeps its default value when the project has no config, so such a project lists as having no
  // collections.
  project::ProjectConfig config;
  // What check_collections found wrong. It is shown beside the listing instead of replacing it.
  std::optional<std::string> error;
  std::map<std::string, std::optional<bool>> read_only;  // per listed test id; none when it has no file
};

// Every test id of every collection is read on its own, so none is reported
// missing because the folder holds more tests than a listing shows.
base::Result<Listing> listing(const fs::path& root) {
  // A config that fails to load ends the listing here, while an absent one is no error and goes on
  // with the defaults.
  auto config = TRY(project::load_config(root));
  Listing out;
  if (config) out.config = std::move(*config);
  if (auto checked = project::check_collections(out.config, root); !checked) out.error = checked.error();
  const fs::path folder = saved::project_tests_dir(root);
  for (const auto& [id, collection] : out.config.collections)
    for (const auto& test : collection.tests) {
      // A test that sits in several collections is read from disk once.
      if (out.read_only.contains(test)) continue;
      auto read = saved::read(folder, test);
      // Whatever the reason a read fails, the entry is none, and collections_list shows the test
      // as missing. The entry is still made, which the lookup there depends on.
      out.read_only[test] = read ? std::optional<bool>(read->meta.read_only) : std::nullopt;
    }
  return out;
}

}  // namespace

// Picks a project, reads its collections through listing() and builds the same facts twice: as
// text for reading and as JSON for programs. A change to one form usually needs the same change in
// the other.
asio::awaitable<base::Result<Out>> collections_list(Call& c) {
  auto awaited = savedexec::handler_projects(c.handler);
  auto known = co_await std::move(awaited);
  // Two outcomes differ here: a failed pick returns its own error, while a pick that yields
  // nothing goes on to the "no project" answer below.
  auto picked = CO_TRY(savedexec::pick_project(known, server::arg_str(c.args, "project")));
  if (!picked)
    co_return base::fail(
        "no project: collections live in a project's .orvane/config.json (your client's root, or a folder the user "
        "added in Orvane)");
  // The lambda owns a copy of the root, so the work handed to base::blocking does not depend on
  // this coroutine's locals.
  auto work = [root = picked->root] { return listing(root); };
  auto awaited_listing = base::blocking(std::move(work));
  auto got = co_await std::move(awaited_listing);
  if (!got) co_return base::fail(got.error());
  const auto& config = got->config;

  std::string text;
  SortedJson collections = SortedJson::array();
  for (const auto& [id, collection] : config.collections) {
    std::string tests;
    SortedJson list = SortedJson::array();
    for (const auto& test : collection.tests) {
      // at() finds every id, because listing() made an entry for each test of each collection,
      // even the unreadable ones.
      const auto& flag = got->read_only.at(test);
      // Builds a line in running order, such as "login → cart [readOnly] → pay [missing]".
      tests += tests.empty() ? "" : " → ";
      tests += !flag ? fmt::format("{} [missing]", test) : *flag ? test + " [readOnly]" : test;
      // A test without a readable file gets readOnly null and exists false, which keeps it apart
      // from a readable test whose readOnly is false.
      list.push_back(SortedJson{
          {"id", test}, {"readOnly", flag ? SortedJson(*flag) : SortedJson(nullptr)}, {"exists", flag.has_value()}});
    }
    text += fmt::format("{} «{}»: {}\n", id, collection.name, tests.empty() ? "(empty)" : tests);
    collections.push_back(SortedJson{{"id", id}, {"name", collection.name}, {"tests", std::move(list)}});
  }
  SortedJson envs = SortedJson::array();
  for (const auto& [name, env] : config.envs) {
    text += fmt::format("env {}{}: {}\n", name, env.is_protected ? " (protected: readOnly tests only)" : "",
                        env.base_url.href());
    envs.push_back(SortedJson{{"name", name}, {"baseUrl", env.base_url.href()}, {"protected", env.is_protected}});
  }
  // Comes after the collections and envs, so a config that fails its check still shows what it
  // holds.
  if (got->error) text += fmt::format("error: {}\n", *got->error);
  if (config.collections.empty())
    text +=
        "(no collections: add {\"collections\": {\"<id>\": {\"name\": \"…\", \"tests\": [\"<test id>\", …]}}} to "
        ".orvane/config.json)";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.pop_back();

  // defaultEnv and error are present even when unset, as null, so a reader can rely on the keys.
  SortedJson value{{"projectRoot", savedexec::display(picked->root)},
                   {"collections", std::move(collections)},
                   {"envs", std::move(envs)},
                   {"defaultEnv", config.default_env ? SortedJson(*config.default_env) : SortedJson(nullptr)},
                   {"error", got->error ? SortedJson(*got->error) : SortedJson(nullptr)}};
  co_return Out::page_text_data(
      "the project's test collections (.orvane/config.json, written by people and agents)", std::move(text),
      "collection_run({id, env}) runs one in order in a visible tab and returns a pass/fail summary with each test's "
      "report. On a protected env only readOnly tests run; the others are skipped.",
      std::move(value));
}

// The player gets the handler and the raw arguments and does all the work, including reading the
// id and env. The awaitable is awaited here, so the call it refers to outlives the run.
asio::awaitable<base::Result<Out>> collection_run(Call& c) {
  auto running = collections::collection_run_tool(c.handler, c.args);
  co_return co_await std::move(running);
}

}  // namespace devtools::dispatch
