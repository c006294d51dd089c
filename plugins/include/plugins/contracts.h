#pragma once
// The static contract of each plugin type: the actions it must and may offer,
// the scopes proposed at pairing, the control verbs and its live state.
#include <string_view>
#include <vector>

#include "plugins/error.h"

namespace plugins::contracts {

enum class Method { GET, POST };
std::string_view to_string(Method method);

struct ContractAction {
  std::string_view name;
  std::string_view path;
  std::string_view scope;
  Method method;
  bool write;
};

struct TypeContract {
  std::vector<ContractAction> required_actions;
  std::vector<ContractAction> optional_actions;
  std::vector<std::string_view> default_scopes;
  std::vector<std::string_view> required_verbs;
  std::vector<std::string_view> optional_verbs;
  std::string_view category;
  std::string_view state_event;
  std::string_view state_schema;
  std::string_view state_scope;
  PluginType plugin_type;
};

const TypeContract& contract_for(PluginType type);

}  // namespace plugins::contracts
