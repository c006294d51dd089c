#pragma once
// The one registration path: register_all binds every area's commands, each
// through its area's register_commands, with the services made at start-up.
#include <memory>

#include "ipc/events.h"
#include "ipc/table.h"

namespace agent_runtime {
struct AgentState;
}
namespace framework {
class App;
}
namespace bookmarks {
class SharedStore;
}
namespace identity_broker::keystore {
class SecretStore;
}
namespace llm_client {
class LlmClient;
}

namespace commands {

// The long-lived services the command bodies reach, made once at start-up.
struct Services {
  std::shared_ptr<bookmarks::SharedStore> bookmarks;                      // none: a store of its own
  ipc::EventSink events;                                                  // none: events are dropped
  std::shared_ptr<const identity_broker::keystore::SecretStore> secrets;  // none: the system's store
  std::shared_ptr<const llm_client::LlmClient> llm;                       // none: a client over `secrets`
  std::shared_ptr<agent_runtime::AgentState> agent;                       // none: the assistant's commands refuse
};

// Binds every command body that has landed (the tab commands where the build
// has the webview side).
void register_all(ipc::CommandTable& table, Services services = {});

}  // namespace commands

// The areas whose bodies live in this folder, one file each.
void register_core(ipc::CommandTable& table);
void register_credentials(ipc::CommandTable& table,
                          std::shared_ptr<const identity_broker::keystore::SecretStore> secrets,
                          std::shared_ptr<const llm_client::LlmClient> llm);
void register_fetch(ipc::CommandTable& table);
void register_update(ipc::CommandTable& table, ipc::EventSink events);
void register_vitrin(ipc::CommandTable& table);
void register_streaming(ipc::CommandTable& table);
// WebDriver runs only (the program started with --automation): a test service
// row from ORVANE_E2E_STREAMING, "id;name;home;host,host;certificate.pem"
// (the shared sign-in hosts are added).
// The row goes in before the access table is built; the certificate is
// trusted for the row's hosts once the application exists. Each logs why it
// does nothing with a malformed value.
void add_e2e_streaming_service();
void trust_e2e_streaming_certificate(framework::App& app);
