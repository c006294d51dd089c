// The credential commands: bring-your-own-key checks and probe, the secret
// scopes the interface may write, and the gateway request signature. No
// command returns a stored secret, and nothing here logs arguments.
#include "base/runtime.h"
#include "identity_broker/gateway.h"
#include "identity_broker/keystore.h"
#include "identity_broker/secret_commands.h"
#include "ipc/table.h"
#include "llm_client/byok.h"

namespace {

using ipc::Args;
using ipc::Json;
using ipc::Reply;

const identity_broker::keystore::SecretStore& store() {
  return *identity_broker::keystore::SecretStore::system();
}

// The process-wide client of these commands, made on first use.
const llm_client::LlmClient& client() {
  static const auto c = llm_client::LlmClient::make_default();
  return *c;
}

// Callables are named before co_await: g++ 12 double-destroys lambda temporaries there.

asio::awaitable<Reply> byok_llm_has_key(Args args) {
  auto provider = CO_TRY(args.text("provider"));
  auto work = [p = std::move(provider)] { return llm_client::byok::has_key(store(), p); };
  auto looked = co_await base::blocking(std::move(work));
  auto found = CO_TRY(looked);
  co_return Json(found);
}

asio::awaitable<Reply> byok_llm_complete(Args args) {
  auto provider = CO_TRY(args.text("provider"));
  auto body = CO_TRY(args.json("body"));
  co_return co_await llm_client::byok::probe(client(), std::move(provider), std::move(body));
}

asio::awaitable<Reply> secret_set(Args args) {
  auto scope = CO_TRY(args.text("scope"));
  auto key = CO_TRY(args.text("key"));
  auto value = CO_TRY(args.text("value"));
  auto work = [s = std::move(scope), k = std::move(key), v = std::move(value)] {
    return identity_broker::secret_commands::set(store(), s, k, v);
  };
  auto done = co_await base::blocking(std::move(work));
  CO_TRY_VOID(done);
  co_return Json();
}

asio::awaitable<Reply> secret_delete(Args args) {
  auto scope = CO_TRY(args.text("scope"));
  auto key = CO_TRY(args.text("key"));
  auto work = [s = std::move(scope), k = std::move(key)] {
    return identity_broker::secret_commands::remove(store(), s, k);
  };
  auto done = co_await base::blocking(std::move(work));
  CO_TRY_VOID(done);
  co_return Json();
}

asio::awaitable<Reply> gateway_sign(Args) {
  co_return Json(identity_broker::gateway::sign().value_or(""));
}

}  // namespace

void register_credentials(ipc::CommandTable& table) {
  table.bind_async("byok_llm_has_key", byok_llm_has_key);
  table.bind_async("byok_llm_complete", byok_llm_complete);
  table.bind_async("secret_delete", secret_delete);
  table.bind_async("secret_set", secret_set);
  table.bind_async("gateway_sign", gateway_sign);
}
