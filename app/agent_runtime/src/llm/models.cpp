/*
 * Supplies the fixed list of selectable models and turns an entry into a JSON object.
 */
#include "agent_runtime/llm/models.h"

namespace agent_runtime {

std::vector<ModelInfo> supported_models() {
  // Fills in what the rows have in common: the provider, the need for a key and not being local.
  // The values are positional, so their order must follow the fields of ModelInfo.
  auto row = [](const char* id, const char* name, uint64_t window) {
    return ModelInfo{id, name, "OpenRouter", true, false, window};
  };
  return {row(kDefaultModel, "GPT-4o mini", 128000), row("anthropic/claude-sonnet-4.5", "Claude Sonnet 4.5", 200000),
          row("google/gemini-2.5-flash", "Gemini 2.5 Flash", 1000000),
          row("meta-llama/llama-3.3-70b-instruct", "Llama 3.3 70B", 128000),
          row("deepseek/deepseek-chat", "DeepSeek Chat", 64000)};
}

base::json::Json to_json(const ModelInfo& model) {
  base::json::Json out = base::json::Json::object();
  out["id"] = model.id;
  out["name"] = model.name;
  out["provider"] = model.provider;
  out["requires_api_key"] = model.requires_api_key;
  out["is_local"] = model.is_local;
  out["context_window"] = model.context_window;
  return out;
}

}  // namespace agent_runtime
