// The tool bodies over saved tests, the run history and project summaries.
#include <fmt/format.h>

#include <map>

#include "base/runtime.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "devtools/capture/text.h"
#include "devtools/history/history.h"
#include "devtools/project/projects.h"
#include "devtools/project/summary.h"
#include "devtools/sandbox/sandbox.h"
#include "devtools/saved/find.h"
#include "devtools/savedexec/execute.h"
#include "devtools/savedexec/runs.h"
#include "devtools/savedexec/save.h"
#include "devtools/server/args.h"
#include "devtools/server/server.h"
#include "devtools/testrun/records.h"
#include "dispatch/arms.h"

namespace devtools::dispatch {
namespace fs = std::filesystem;
using savedexec::display;
using savedexec::KnownProject;

namespace {

constexpr std::string_view kBadId =
    "not a saved test id: ids are lowercase letters, digits and dashes (test_list lists them)";

asio::awaitable<std::vector<KnownProject>> projects(Call& c) {
  return savedexec::handler_projects(c.handler);
}

// The test the `id` and `project` arguments name among the session's projects.
asio::awaitable<base::Result<savedexec::Located>> locate(Call& c) {
  auto awaited_known = projects(c);
  auto known = co_await std::move(awaited_known);
  auto id = CO_TRY(server::require(c.args, "id"));
  // Stays empty when no project is named or none is picked. find_test receives it beside the
  // complete list of known projects, so the list is not narrowed here.
  std::optional<fs::path> preferred;
  if (auto project = server::arg_str(c.args, "project")) {
    auto picked = CO_TRY(savedexec::pick_project(known, project));
    if (picked) preferred = picked->root;
  }
  // Everything the job needs is copied into it, so it does not reach into the call while it runs
  // outside this coroutine.
  auto work = [id, preferred, known, tmp = c.host().tests_dir()] {
    return savedexec::find_test(id, preferred, known, tmp);
  };
  auto awaited = base::blocking(std::move(work));
  co_return co_await std::move(awaited);
}

}  // namespace

// Lists the tests together with their last runs in one blocking job, because both come from
// folders on disk. The text and the JSON are then built in one pass over the same briefs, so they
// agree in content and order.
asio::awaitable<base::Result<Out>> test_list(Call& c) {
  auto awaited = projects(c);
  auto known = co_await std::move(awaited);
  auto picked = CO_TRY(savedexec::pick_project(known, server::arg_str(c.args, "project")));
  // An empty filter stands for no chosen project, which is not an error here.
  std::optional<fs::path> filter;
  if (picked) filter = picked->root;
  auto work = [known, tmp = c.host().tests_dir(), runs = c.host().test_runs_dir(), filter,
               ticket = server::arg_str(c.args, "ticket")] {
    return savedexec::list_tests(known, tmp, savedexec::last_runs(runs), filter, ticket);
  };
  auto awaited_list = base::blocking(std::move(work));
  auto briefs = co_await std::move(awaited_list);
  std::string text;
  SortedJson tests = SortedJson::array();
  for (const auto& b : briefs) {
    // The newline goes before each line except the first, so the text neither starts nor ends with
    // a blank line.
    text += (text.empty() ? "" : "\n") + b.line();
    tests.push_back(SortedJson(b.to_json()));
  }
  if (briefs.empty()) text = "(no saved tests: save one with test_save)";
  co_return Out::page_text_data(
      "the saved tests (names and tickets are written by agents and people)", std::move(text),
      fmt::format("{} shown · test_get(id) for the source and last runs, test_run(id) to replay, "
                  "test_open_in_orvane(id) for the user to watch it.",
                  briefs.size()),
      SortedJson{{"tests", std::move(tests)}});
}

// Finding the test and reading its details are two separate blocking jobs, so the test can change
// or vanish on disk between them.
asio::awaitable<base::Result<Out>> test_get(Call& c) {
  auto awaited_found = locate(c);
  auto found = co_await std::move(awaited_found);
  if (!found) co_return base::fail(found.error());
  // The located test is moved into the job, so found must not be read after this; the error check
  // above has to come first.
  auto work = [found = std::move(*found), runs = c.host().test_runs_dir()] {
    return savedexec::test_detail(found.test, found.root, runs);
  };
  auto awaited_detail = base::blocking(std::move(work));
  auto detail = co_await std::move(awaited_detail);
  co_return Out::page_json("a saved test (its source and names were written by agents or people)", std::move(detail));
}

// Arguments are checked first, then the script is parsed, then the project is chosen, and only the
// last job writes. A request refused at one of the earlier steps leaves nothing on disk.
asio::awaitable<base::Result<Out>> test_save(Call& c) {
  savedexec::SaveRequest req;
  req.name = capture::clean_text(CO_TRY(server::require(c.args, "name")), 120, false);
  // Tested after cleaning, since the cleaned text is what gets stored and it may turn out blank
  // even if the raw name was not.
  if (base::unicode::trim(req.name).empty()) co_return base::fail("name must not be empty");
  req.script = CO_TRY(server::require(c.args, "script"));
  constexpr size_t kMaxScript = 100000;
  size_t chars = 0;
  // Counts characters by stepping over whole UTF-8 sequences, so a two-byte "é" counts once. It
  // stops at 100001, one past the limit, which is enough to refuse the script without scanning the
  // rest of a very long one.
  for (size_t i = 0; i < req.script.size() && chars <= kMaxScript; i += base::utf8::decode(req.script, i).len) ++chars;
  if (chars > kMaxScript) co_return base::fail(fmt::format("script longer than {} characters", kMaxScript));
  // The job gets its own copy because req.script is still needed for saving. The check returns a
  // message only when the script does not parse, so an empty answer means it may go on.
  auto check = [script = req.script] { return sandbox::check_syntax(script); };
  auto awaited_check = base::blocking(std::move(check));
  if (auto bad = co_await std::move(awaited_check)) co_return base::fail("the script does not parse: " + *bad);
  if (auto ticket = server::arg_str(c.args, "ticket")) {
    auto cleaned = capture::clean_text(*ticket, 200, false);
    // A ticket that is blank after cleaning is left unset, so it is treated like no ticket instead
    // of being stored as an empty one.
    if (!base::unicode::trim(cleaned).empty()) req.ticket = std::move(cleaned);
  }
  req.temporary = server::arg_bool(c.args, "temporary");
  req.replace = server::arg_bool(c.args, "replace");
  if (auto record = server::arg_str(c.args, "record")) {
    auto mode = testrun::RecordMode::parse(*record);
    if (!mode) co_return base::fail("record must be 'off', 'steps', 'actions' or 'video'");
    // The parsed mode's own text is stored rather than the argument as typed.
    req.record = std::string(mode->text());
  }
  auto awaited = projects(c);
  auto known = co_await std::move(awaited);
  auto picked = CO_TRY(savedexec::pick_project(known, server::arg_str(c.args, "project")));
  // Only a temporary test can do without a project; others need a root folder to be written into.
  if (!picked && !req.temporary)
    co_return base::fail(
        "no project to save into: save it with temporary: true, or ask the user to add the project folder in Orvane "
        "→ Settings → Developer → Projects (or connect from a client whose roots include the repo)");
  req.ttl_days = server::arg_u64(c.args, "ttlDays");
  req.env = server::arg_str(c.args, "env");
  req.read_only = server::arg_bool(c.args, "readOnly");
  req.client = c.handler.shared().client_name(c.handler.session());
  std::optional<fs::path> root;
  if (picked) root = picked->root;
  // The request is moved into the job and must not be used afterwards. The time is taken now, when
  // the job is built, not when it gets to run.
  auto work = [req = std::move(req), root, tmp = c.host().tests_dir(), now = server::now_ms()] {
    return savedexec::save_test(req, root, tmp, now);
  };
  auto awaited_saved = base::blocking(std::move(work));
  auto saved = co_await std::move(awaited_saved);
  if (!saved) co_return base::fail(saved.error());
  co_return Out::json(std::move(*saved));
}

// A temporary test is removed straight away, while a project test needs confirm: true, because it
// belongs to the repo and its loss affects others. The refusal names the path, so the agent can
// show the user what would go.
asio::awaitable<base::Result<Out>> test_delete(Call& c) {
  auto awaited_found = locate(c);
  auto found = co_await std::move(awaited_found);
  if (!found) co_return base::fail(found.error());
  // Refers into found, which lives in this coroutine until it ends, so it stays valid across the
  // await and can still supply the id after the files are gone.
  const auto& test = found->test;
  if (!test.meta.temporary && !server::arg_bool(c.args, "confirm"))
    co_return base::fail(
        fmt::format("{} is a project test (versioned in the repo at {}): pass confirm: true to delete it", test.meta.id,
                    display(test.path)));
  // The folder and id are copied because the job should not depend on the reference above.
  auto work = [folder = test.path.parent_path(), id = test.meta.id] { return saved::remove(folder, id); };
  auto awaited_removed = base::blocking(std::move(work));
  auto removed = co_await std::move(awaited_removed);
  if (!removed) co_return base::fail(removed.error());
  co_return Out::json(SortedJson{{"deleted", test.meta.id}, {"path", display(*removed)}});
}

// Does not look the test up, only checks the form of its id, so the history of a test that has
// since been deleted can still be read.
asio::awaitable<base::Result<Out>> test_history(Call& c) {
  auto id = CO_TRY(server::require(c.args, "id"));
  if (!saved::valid_id(id)) co_return base::fail(std::string(kBadId));
  std::optional<fs::path> root;
  if (auto project = server::arg_str(c.args, "project")) {
    auto awaited = projects(c);
    auto known = co_await std::move(awaited);
    auto picked = CO_TRY(savedexec::pick_project(known, project));
    // If no project is named the root stays empty and the history is not narrowed to one.
    if (picked) root = picked->root;
  }
  auto runs = c.host().test_runs_dir();
  if (!runs) co_return base::fail("this Orvane keeps no run history");
  auto limit = server::arg_u64(c.args, "limit").value_or(20);
  // An env that was not given stays unset in the filter, just as the root does.
  auto work = [file = history::history_path(*runs), filter = history::Filter{id, server::arg_str(c.args, "env"), root},
               limit] { return history::query(file, filter, limit); };
  auto awaited_entries = base::blocking(std::move(work));
  auto entries = co_await std::move(awaited_entries);
  std::string text;
  size_t passed = 0;
  SortedJson list = SortedJson::array();
  for (const auto& e : entries) {
    text += (text.empty() ? "" : "\n") + history::line(e);
    // The comparison adds 1 or 0. The count covers only the entries returned: statuses passed,
    // failed, passed give 2 of 3, and older runs beyond the limit are not included.
    passed += e.status == "passed";
    list.push_back(SortedJson(e.to_json()));
  }
  if (entries.empty()) text = "(no runs recorded yet)";
  co_return Out::page_text_data(
      "the saved test's run history (kept on this machine only)", std::move(text),
      fmt::format("{} runs shown, {} passed, newest first. test_run_get(<run>) opens one.", entries.size(), passed),
      SortedJson{{"runs", std::move(list)}});
}

// Works in three steps: a blocking job collects the keychain keys the config refers to, the host
// is awaited for each key, and a second blocking job builds the summary from the answers. The
// split is needed because the summary wants a plain synchronous reader, while the host's secrets
// can only be had by awaiting.
asio::awaitable<base::Result<Out>> orvane_project_info(Call& c) {
  auto awaited = projects(c);
  auto known = co_await std::move(awaited);
  auto picked = CO_TRY(savedexec::pick_project(known, server::arg_str(c.args, "project")));
  // Having no project is a normal state, so the answer explains how to get one instead of failing.
  if (!picked) {
    co_return Out::json(SortedJson{
        {"note",
         "No project. Orvane uses your MCP client's roots (folders with .orvane/ or a git repo) and folders the user "
         "added in Orvane → Settings → Developer → Projects. Temporary tests (test_save with temporary: true) work "
         "without one."},
        {"project", nullptr}});
  }
  // The keychain entries the summary asks about, read here through the host.
  std::map<std::string, base::Result<std::optional<std::string>>> entries;
  auto work_keys = [root = picked->root] {
    std::vector<std::string> keys;
    // A config that fails to load, or is not there, simply yields no keys. The summary is still
    // built afterwards from the same root.
    auto config = project::load_config(root);
    if (config && *config)
      for (const auto& [name, cred] : (*config)->credentials)
        for (const auto& [field, ref] : cred.secret_fields())
          if (ref->kind == project::SecretRef::Kind::Keychain) keys.push_back(project::keychain_key(root, ref->text));
    return keys;
  };
  auto awaited_keys = base::blocking(std::move(work_keys));
  auto keys = co_await std::move(awaited_keys);
  // Secrets are read one after another, and a failed read is stored like any other answer, so one
  // bad entry does not end the call. If two fields share a key, emplace keeps the first answer.
  for (const auto& key : keys) {
    auto awaited_secret = c.host().secret_get(key);
    entries.emplace(key, co_await std::move(awaited_secret));
  }
  auto work = [root = picked->root, origin = picked->origin, entries = std::move(entries)] {
    // The reader refers to the job's own entries by reference, so it must not be kept beyond this
    // job.
    project::KeychainReader reader = [&](const std::string& key) -> base::Result<std::optional<std::string>> {
      auto it = entries.find(key);
      // A key that was not collected, for instance because the config changed between the two
      // jobs, is reported as having no entry rather than as an error.
      if (it == entries.end()) return std::optional<std::string>{};
      return it->second;
    };
    return project::project_info(root, origin, reader);
  };
  auto awaited_info = base::blocking(std::move(work));
  auto info = co_await std::move(awaited_info);
  std::string note =
      "Credentials are used by name: orvane.fill({locator, credential: 'name', field: "
      "'password'|'username'|'otp'|'<field>'}). Values are never shown to you; ask the user to set missing ones in "
      "Orvane.";
  std::string others;
  // Folders are compared with same_dir, not as text, so the chosen project should not be listed
  // among the others under a different spelling of its path.
  for (const auto& k : known)
    if (!project::same_dir(k.root, picked->root)) others += (others.empty() ? "" : ", ") + display(k.root);
  if (!others.empty()) note += fmt::format(" Other projects: {}.", others);
  co_return Out::page_text_data("the project's .orvane configuration (written by people and agents in the repo)",
                                project::info_text(info), std::move(note), SortedJson(info.to_json()));
}

}  // namespace devtools::dispatch
