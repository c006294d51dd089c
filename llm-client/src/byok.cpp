/*
 * Checks provider and model names for the key commands, then asks the secret store or the
 * provider, and flattens each typed error to its display text.
 */
#include "llm_client/byok.h"

#include "identity_broker/keystore.h"
#include "llm_client/model_id.h"

namespace llm_client::byok {

base::Result<std::string> validated_model(const Json& body) {
  // Stays empty unless a string is found, so a missing model and one of the wrong type get the
  // same error from `validate_model_id`.
  std::string model;
  if (body.is_object()) {
    auto it = body.find("model");
    if (it != body.end() && it->is_string()) model = it->get<std::string>();
  }
  return validate_model_id(model);
}

Json probe_body(std::string_view model) {
  return Json{
      {"model", model}, {"messages", Json::array({Json{{"role", "user"}, {"content", "ping"}}})}, {"max_tokens", 5}};
}

base::Result<bool> has_key(const identity_broker::keystore::SecretStore& store, std::string_view provider) {
  auto p = from_str(provider);
  if (!p) return base::fail(p.error().display());
  auto v = store.get(kNamespace, id(*p));
  if (!v) return base::fail(v.error().display());
  // A failed read has already returned above, so false means that the store answered and holds no
  // entry.
  return v->has_value();
}

asio::awaitable<base::Result<Json>> probe(const LlmClient& client, std::string provider, Json body) {
  auto p = from_str(provider);
  if (!p) co_return base::fail(p.error().display());
  auto model = CO_TRY(validated_model(body));
  // Only the model is taken from the caller's body; its other fields are not sent.
  auto answer = co_await client.complete(*p, probe_body(model));
  if (!answer) co_return base::fail(answer.error().display());
  co_return std::move(*answer);
}

}  // namespace llm_client::byok
