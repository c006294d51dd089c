/*
 * Supplies a default for the bookmark store, the secret store and the language model client when
 * the caller left them empty, then passes one command table through the command groups so each can
 * add its own. The defaults come first because the groups below receive those same shared objects.
 * Tab and media commands are added only in builds that define ORVANE_TAB_COMMANDS.
 */
#include "commands/registry.h"

#include "agent_runtime/commands.h"
#include "bookmarks/commands.h"
#include "bookmarks/service.h"
#include "clients/install.h"
#include "commands/plugins.h"
#include "devmode/commands.h"
#include "saved_tests/saved_tests.h"
#include "identity_broker/keystore.h"
#include "llm_client/client.h"
#include "whats_new/commands.h"
#ifdef ORVANE_TAB_COMMANDS
#include "media/pip.h"
#include "tabs/commands.h"
#endif

namespace commands {

void register_all(ipc::CommandTable& table, Services services) {
  if (!services.bookmarks) services.bookmarks = std::make_shared<bookmarks::SharedStore>();
  if (!services.secrets) services.secrets = identity_broker::keystore::SecretStore::system();
  // Built from the secret store, so this has to follow the line that fills in services.secrets.
  if (!services.llm) services.llm = std::make_shared<const llm_client::LlmClient>(services.secrets);
  // Holds its own copy of the sink, and an empty sink drops the event.
  auto to_main = [events = services.events](std::string_view event, const ipc::Json& payload) {
    if (events) events("main", event, payload);
  };
  register_core(table);
  bookmarks::register_commands(table, {services.bookmarks, to_main});
  register_credentials(table, services.secrets, services.llm);
  register_fetch(table);
  whats_new::register_commands(table);
  register_update(table, services.events);
  register_vitrin(table);
  agent_runtime::register_commands(table, services.agent);
  devmode::register_commands(table);
  saved_tests::register_commands(table);
  clients::register_commands(table);
#ifdef ORVANE_TAB_COMMANDS
  tabs::register_commands(table, services.events);
  media::register_commands(table);
#endif
  // Streaming surfaces and the media commands (they need the webview side).
#ifdef ORVANE_TAB_COMMANDS
  register_streaming(table);
#endif
  // Local plugins.
  register_plugins(table);
}

}  // namespace commands
