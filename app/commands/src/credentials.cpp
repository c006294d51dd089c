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

using Store = std::shared_ptr<const identity_broker::keystore::SecretStore>;
using Client = std::shared_ptr<const llm_client::LlmClient>;

// Callables are named before co_await: g++ 12 double-destroys lambda temporaries there.

asio::awaitable<Reply> byok_llm_has_key(Store store, Args args) {
  auto provider = CO_TRY(args.text("provider"));
  auto work = [store, p = std::move(provider)] { return llm_client::byok::has_key(*store, p); };
  auto looked = co_await base::blocking(std::move(work));
  auto found = CO_TRY(looked);
  co_return Json(found);
}

asio::awaitable<Reply> byok_llm_complete(Client client, Args args) {
  auto provider = CO_TRY(args.text("provider"));
  auto body = CO_TRY(args.json("body"));
  co_return co_await llm_client::byok::probe(*client, std::move(provider), std::move(body));
}

asio::awaitable<Reply> secret_set(Store store, Args args) {
  auto scope = CO_TRY(args.text("scope"));
  auto key = CO_TRY(args.text("key"));
  auto value = CO_TRY(args.text("value"));
  auto work = [store, s = std::move(scope), k = std::move(key), v = std::move(value)] {
    return identity_broker::secret_commands::set(*store, s, k, v);
  };
  auto done = co_await base::blocking(std::move(work));
  CO_TRY_VOID(done);
  co_return Json();
}

asio::awaitable<Reply> secret_delete(Store store, Args args) {
  auto scope = CO_TRY(args.text("scope"));
  auto key = CO_TRY(args.text("key"));
  auto work = [store, s = std::move(scope), k = std::move(key)] {
    return identity_broker::secret_commands::remove(*store, s, k);
  };
  auto done = co_await base::blocking(std::move(work));
  CO_TRY_VOID(done);
  co_return Json();
}

asio::awaitable<Reply> gateway_sign(Args) {
  co_return Json(identity_broker::gateway::sign().value_or(""));
}

}  // namespace

// The store and client are copied into each call's frame, so a call outlives neither.
void register_credentials(ipc::CommandTable& table, Store secrets, Client llm) {
  table.bind_async("byok_llm_has_key", [secrets](Args a) { return byok_llm_has_key(secrets, std::move(a)); });
  table.bind_async("byok_llm_complete", [llm](Args a) { return byok_llm_complete(llm, std::move(a)); });
  table.bind_async("secret_delete", [secrets](Args a) { return secret_delete(secrets, std::move(a)); });
  table.bind_async("secret_set", [secrets](Args a) { return secret_set(secrets, std::move(a)); });
  table.bind_async("gateway_sign", gateway_sign);
}
