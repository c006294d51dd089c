/*
 * Works out which project a request means and finds or lists the saved tests of the known
 * projects, plus those in an optional folder of temporary tests. known_projects builds the ordered
 * list that the other lookups take, and where several entries could match, the earlier one wins.
 * Reading and parsing the files is left to the saved namespace; the code here chooses folders,
 * applies filters and ties each test to its project root. step_names stands apart and only scans
 * script text.
 */
#include "devtools/saved/find.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>

#include "base/quote.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "devtools/project/config.h"
#include "devtools/project/projects.h"

namespace devtools::savedexec {
namespace fs = std::filesystem;
using base::fail;

// A path may hold bytes that are not UTF-8, so this text is for messages and results; file access
// keeps using the path itself.
std::string display(const fs::path& p) {
  return base::utf8::sanitize(p.string());
}

namespace {

// Works on whole code points through append_lower, so it is not limited to ASCII letters, whatever
// the name says.
std::string ascii_lower(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto step = base::utf8::decode(s, i);
    base::unicode::append_lower(out, step.c);
    i += step.len;
  }
  return out;
}

}  // namespace

std::vector<KnownProject> known_projects(const std::vector<fs::path>& client_roots,
                                         const std::vector<fs::path>& user_projects) {
  std::vector<KnownProject> out;
  // Skips a path that is not a directory or cannot be inspected. A folder given in both lists
  // stays once, as "mcp", because the client roots are added first.
  auto add = [&](const fs::path& p, const char* origin) {
    std::error_code ec;
    if (!fs::is_directory(p, ec) || ec) return;
    for (const auto& k : out)
      if (project::same_dir(k.root, p)) return;
    out.push_back({p, origin});
  };
  for (const auto& p : client_roots) add(p, "mcp");
  for (const auto& p : user_projects) add(p, "user");
  return out;
}

// Missing or blank text picks the first known project, or succeeds with an empty optional when
// none is known. Text that matches nothing is an error, so callers must tell the two outcomes
// apart.
base::Result<std::optional<KnownProject>> pick_project(const std::vector<KnownProject>& known,
                                                       const std::optional<std::string>& text) {
  std::string_view want = text ? base::unicode::trim(*text) : std::string_view();
  if (want.empty()) {
    if (known.empty()) return std::optional<KnownProject>{};
    return std::optional<KnownProject>{known.front()};
  }
  for (const auto& k : known) {
    // Path, folder name and configured name are all tried on one project before the next, so an
    // earlier project matched by name beats a later one matched by path.
    if (project::same_dir(k.root, fs::path(std::string(want)))) return std::optional<KnownProject>{k};
    if (base::utf8::sanitize(k.root.filename().string()) == want) return std::optional<KnownProject>{k};
    auto cfg = project::load_config(k.root);
    // A config that fails to load or sets no project name just does not match; the search goes on.
    if (cfg && *cfg && (*cfg)->project && *(*cfg)->project == want) return std::optional<KnownProject>{k};
  }
  std::string roots;
  for (const auto& k : known) roots += (roots.empty() ? "" : ", ") + display(k.root);
  return fail(fmt::format("no project {}. Known: {}", base::debug_quoted(want), roots.empty() ? "none" : roots));
}

// Project folders come before the temporary folder, so an id present in both yields the project's
// test. The preferred root narrows only the project search.
base::Result<Located> find_test(std::string_view id, const std::optional<fs::path>& preferred,
                                const std::vector<KnownProject>& known, const std::optional<fs::path>& temporary_dir) {
  if (!saved::valid_id(id))
    return fail("not a saved test id: ids are lowercase letters, digits and dashes (test_list lists them)");
  for (const auto& k : known) {
    if (preferred && !project::same_dir(k.root, *preferred)) continue;
    if (auto t = saved::read(saved::project_tests_dir(k.root), id)) return Located{std::move(*t), k.root};
  }
  if (temporary_dir) {
    if (auto t = saved::read(*temporary_dir, id)) {
      if (!t->meta.project_root) return Located{std::move(*t), std::nullopt};
      // The root handed back is the known entry's path, not the text stored in the test's header.
      for (const auto& k : known)
        if (project::same_dir(k.root, *t->meta.project_root)) return Located{std::move(*t), k.root};
      return fail(fmt::format(
          "the temporary test {} belongs to {}, which is not one of Orvane's projects now: add it in Orvane → "
          "Settings → Developer → Projects",
          id, *t->meta.project_root));
    }
  }
  return fail(fmt::format("no saved test {} (test_list lists them)", id));
}

std::vector<saved::TestBrief> list_tests(const std::vector<KnownProject>& known,
                                         const std::optional<fs::path>& temporary_dir,
                                         const std::map<std::string, saved::LastRun>& last_runs,
                                         const std::optional<fs::path>& project_filter,
                                         const std::optional<std::string>& ticket_query) {
  std::vector<saved::TestBrief> out;
  for (const auto& k : known) {
    if (project_filter && !project::same_dir(k.root, *project_filter)) continue;
    for (const auto& t : saved::list(saved::project_tests_dir(k.root))) {
      auto b = t.brief();
      // The folder the test was found in decides its project, replacing whatever root the header
      // names.
      b.meta.project_root = display(k.root);
      out.push_back(std::move(b));
    }
  }
  if (temporary_dir)
    for (const auto& t : saved::list(*temporary_dir)) {
      if (project_filter &&
          (!t.meta.project_root || !project::same_dir(fs::path(*t.meta.project_root), *project_filter)))
        continue;
      out.push_back(t.brief());
    }
  const std::string query = ticket_query ? ascii_lower(*ticket_query) : std::string();
  if (!query.empty())
    std::erase_if(out, [&](const saved::TestBrief& b) {
      return !b.meta.ticket || ascii_lower(*b.meta.ticket).find(query) == std::string::npos;
    });
  for (auto& b : out)
    if (auto it = last_runs.find(b.meta.id); it != last_runs.end()) b.last_run = it->second;
  return out;
}

// Collects names in script order, repeats included, and stops at 100. A name over 120 characters,
// or a backtick string containing a dollar sign, does not match.
std::vector<std::string> step_names(std::string_view script) {
  static const re2::RE2 pattern(R"re(orvane\.step\(\s*(?:'([^'\n]{0,120})'|"([^"\n]{0,120})"|`([^`\n$]{0,120})`))re");
  std::vector<std::string> out;
  if (!pattern.ok()) return out;
  re2::StringPiece input(script.data(), script.size());
  std::string a, b, c;
  while (out.size() < 100 && re2::RE2::FindAndConsume(&input, pattern, &a, &b, &c))
    out.push_back(!a.empty() ? a : !b.empty() ? b : c);
  return out;
}

}  // namespace devtools::savedexec
