// Running a collection from the Tests panel, and stopping it.
#include <fmt/format.h>

#include <algorithm>

#include "devmode/devmcp.h"
#include "devtools/collections/player.h"
#include "devtools/savedexec/control.h"
#include "devtools/testrun/records.h"
#include "saved_tests/saved_tests.h"

namespace saved_tests {
namespace {
using ipc::Args;
using ipc::Json;
using ipc::Reply;

// Arguments are checked before a server is looked for, so an unknown project or record mode is
// reported even while Developer mode is off. The collection starts on the handler own_handler
// answers, and the reply carries the id that collection_stop takes back as collectionRunId.
asio::awaitable<Reply> collection_run(Args args) {
  CO_TRY_VOID(main_window(args));
  auto awaited = known();
  auto projects = co_await std::move(awaited);
  auto root = CO_TRY(args.text("projectRoot"));
  auto project = CO_TRY(checked_root(projects, root));
  auto collection = CO_TRY(args.text("collectionId"));
  auto env = CO_TRY(args.opt_text("env"));
  auto record = CO_TRY(args.opt_text("record"));
  auto slow_mo = CO_TRY(args.opt_u64("slowMoMs"));
  if (record && !devtools::testrun::RecordMode::parse(*record))
    co_return base::fail("record must be 'off', 'steps', 'actions' or 'video'");
  auto dev = devmode::state();
  if (!dev) co_return base::fail(std::string(devmode::kNotInitialised));
  auto awaited_handler = dev->own_handler();
  auto handler = co_await std::move(awaited_handler);
  if (!handler)
    co_return base::fail(
        "tests run through Developer mode: turn it on (with scripts and tests) in Settings → Developer");
  // An empty env counts as none given. A given slowMoMs is capped at kMaxSlowMoMs, and 0 stays 0;
  // only a missing one becomes kPanelSlowMoMs, 600. The root is that of the matched project, not
  // the text the caller sent.
  devtools::collections::CollectionRequest request{
      project.root, collection, env && !env->empty() ? env : std::nullopt, record,
      slow_mo ? std::min(*slow_mo, devtools::savedexec::kMaxSlowMoMs) : kPanelSlowMoMs};
  auto starting = devtools::collections::play_collection(handler, std::move(request));
  auto started = co_await std::move(starting);
  auto id = CO_TRY(started);
  co_return Json{{"collectionRunId", id}};
}

// Needs no handler: the run is found by its id alone, and an error from stop becomes the reply.
Reply collection_stop(const Args& args) {
  TRY(main_window(args));
  auto id = TRY(args.text("collectionRunId"));
  TRY(devtools::collections::stop(id));
  return Json();
}

}  // namespace

void register_collection_commands(ipc::CommandTable& table) {
  table.bind_async("tests_collection_run", collection_run);
  table.bind("tests_collection_stop", collection_stop);
}

}  // namespace saved_tests
