#pragma once
// The logic of the bring-your-own-key commands (byok_llm_has_key,
// byok_llm_complete). Errors are the texts the interface shows.
#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "llm_client/client.h"

namespace llm_client::byok {

inline constexpr std::string_view kNamespace = "byok";

// The body's "model" string through validate_model_id; any other body or
// "model" counts as empty ("a model id is required").
base::Result<std::string> validated_model(const Json& body);
// {"model", "messages": [{"role": "user", "content": "ping"}], "max_tokens": 5}.
Json probe_body(std::string_view model);

// Whether an entry exists for the provider, whatever its text. Blocks.
base::Result<bool> has_key(const identity_broker::keystore::SecretStore& store, std::string_view provider);

// Tests the provider's key and model with the probe body.
asio::awaitable<base::Result<Json>> probe(const LlmClient& client, std::string provider, Json body);

}  // namespace llm_client::byok
