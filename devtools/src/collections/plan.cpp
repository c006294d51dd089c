/*
 * Turns a collection id and an optional environment name into a Plan: the collection, the chosen
 * environment and the saved tests in the collection's order, some with a reason why they must not
 * run. plan_collection loads the project's config and hands it to plan, which checks it before
 * looking anything up. The first failure ends the planning, so a caller gets a whole Plan or an
 * error.
 */
#include "devtools/collections/plan.h"

#include <fmt/format.h>

#include "base/quote.h"

namespace devtools::collections {
namespace fs = std::filesystem;

bool Plan::all_skipped() const {
  // False for an empty plan, so a caller that gets true may read tests.front() and its skip
  // reason.
  if (tests.empty()) return false;
  for (const auto& t : tests)
    if (!t.skip) return false;
  return true;
}

base::Result<Plan> plan(const fs::path& root, const project::ProjectConfig& config, const std::string& collection_id,
                        const std::optional<std::string>& env) {
  if (auto checked = project::check_collections(config, root); !checked)
    return base::fail(fmt::format(".orvane/{}: {}", "config.json", checked.error()));
  Plan out;
  out.collection = *TRY(config.collection(collection_id));
  const project::EnvConfig* chosen = TRY(config.env(env));
  if (chosen) {
    out.env = *chosen;
    out.is_protected = config.is_protected(*chosen);
  }
  const fs::path folder = saved::project_tests_dir(root);
  for (const auto& id : out.collection.tests) {
    PlannedTest p{TRY(saved::read(folder, id)), std::nullopt};
    if (out.env && !p.test.meta.read_only && out.is_protected)
      p.skip = fmt::format(
          "test {} is not marked readOnly and env {} is protected: only tests with \"readOnly\": true in their header "
          "may run on a protected env. Run it on another env, or (if it really changes nothing) save it again with "
          "readOnly: true.",
          base::debug_quoted(id), base::debug_quoted(out.env->name));
    // A skipped test stays in the plan, so positions keep matching the collection's list.
    out.tests.push_back(std::move(p));
  }
  return out;
}

base::Result<Plan> plan_collection(const fs::path& root, const std::string& collection_id,
                                   const std::optional<std::string>& env) {
  auto config = TRY(project::load_config(root));
  if (!config) return base::fail("this project has no .orvane/config.json, so no collections");
  return plan(root, *config, collection_id, env);
}

}  // namespace devtools::collections
