/*
 * Turns a manifest body into a checked PluginManifest and answers questions about it. parse reads
 * the body through read_manifest and then runs validate, which holds it against the registry's id
 * and type and stops at the first broken rule. resolve joins a declared action with the contract
 * of the plugin type and with one endpoint to get the path, method, scopes and write mark, and
 * control_verbs builds on that result. These queries do not repeat the checks of validate.
 */
#include "plugins/manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/quote.h"
#include "plugins/registry.h"

namespace plugins::manifest {

namespace {

constexpr std::string_view kProtocolPrefix = "orvane-plugin/";
constexpr std::string_view kAuthType = "orvane_plugin_token";
constexpr std::string_view kPairEndpoint = "/vexa/v1/pair";
constexpr std::string_view kRoot = "/vexa/v1/";
// Holding one of these scopes marks a resolved action as a write, whatever its method.
constexpr std::string_view kWriteScopes[] = {"tasks:write", "notes:write", "message:send", "library:write"};

// The protocol number, when the text has the form orvane-plugin/<u32>.
std::optional<uint32_t> protocol_number(std::string_view protocol) {
  if (!protocol.starts_with(kProtocolPrefix)) return std::nullopt;
  std::string_view n = protocol.substr(kProtocolPrefix.size());
  // One leading plus is accepted: orvane-plugin/+1 gives 1, while orvane-plugin/++1 fails the
  // digit test.
  if (!n.empty() && n[0] == '+') n.remove_prefix(1);
  if (n.empty() || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), value);
  // 4294967296 passes the digit test but overflows uint32_t, so it counts as malformed, not as an
  // unsupported number.
  if (ec != std::errc() || end != n.data() + n.size()) return std::nullopt;
  return value;
}

// Empty text counts as blank, which is how validate catches an empty service_name.
bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// ASCII case is ignored, so get equals GET. Another method such as PUT gives nullopt, and resolve
// then passes over that endpoint.
std::optional<Method> counted_method(std::string_view method) {
  auto upper = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return out;
  };
  std::string m = upper(method);
  if (m == "GET") return Method::GET;
  if (m == "POST") return Method::POST;
  return std::nullopt;
}

// The trailing slash of kRoot matters: /vexa/v1 and /vexa/v10/x both fail.
bool under_root(std::string_view path) {
  return path.size() >= kRoot.size() && path.starts_with(kRoot);
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Uppercase letters are refused here, unlike in action names, and a colon is allowed.
bool valid_scope(std::string_view scope) {
  if (scope.empty() || scope.size() > 64) return false;
  return std::all_of(scope.begin(), scope.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '_';
  });
}

bool valid_action_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

PResult<PluginManifest> PluginManifest::parse(std::string_view body, std::string_view id,
                                              std::string_view registry_type) {
  auto m = read_manifest(body);
  if (!m) return base::unexpected(PluginError::contract(fmt::format("{}: manifest does not parse: {}", id, m.error())));
  TRY(m->validate(id, registry_type));
  return std::move(*m);
}

PResult<void> PluginManifest::validate(std::string_view id, std::string_view registry_type) const {
  auto fail = [&](std::string message) {
    return base::unexpected(PluginError::contract(fmt::format("{}: manifest {}", id, message)));
  };
  using base::debug_quoted;
  if (!valid_plugin_id(service_id) || service_id != id)
    return fail(fmt::format("service_id {} does not match the registry id", debug_quoted(service_id)));
  auto number = protocol_number(plugin.protocol);
  if (!number) return fail(fmt::format("plugin.protocol {} is not orvane-plugin/<n>", debug_quoted(plugin.protocol)));
  // A well-formed number other than 1 gets its own error kind, so callers can tell a different
  // protocol from a broken manifest.
  if (*number != 1) return base::unexpected(PluginError::unsupported_protocol(std::string(id), plugin.protocol));
  if (plugin.type.empty() || plugin.type.size() > 32) return fail("plugin.type is missing");
  // The types must agree because resolve later picks the contract from the manifest's own
  // plugin.type.
  if (plugin.type != registry_type)
    return fail(fmt::format("plugin.type {} differs from the registry's {}", debug_quoted(plugin.type),
                            debug_quoted(registry_type)));
  if (blank(service_name) || service_name.size() > 128) return fail("service_name is missing or too long");
  if (auth.type != kAuthType)
    return fail(fmt::format("auth.type {} is not orvane_plugin_token", debug_quoted(auth.type)));
  if (auth.pair_endpoint && *auth.pair_endpoint != kPairEndpoint)
    return fail(fmt::format("auth.pair_endpoint must be {}", kPairEndpoint));
  if (auth.scopes.size() > 64 ||
      !std::all_of(auth.scopes.begin(), auth.scopes.end(), [](auto& s) { return valid_scope(s); }))
    return fail("auth.scopes holds an invalid scope");
  if (actions.size() > 256 ||
      !std::all_of(actions.begin(), actions.end(), [](auto& a) { return valid_action_name(a); }))
    return fail("actions[] holds an invalid action name");
  if (endpoints.size() > 256) return fail("declares too many endpoints");
  for (const auto& e : endpoints) {
    const std::string& path = e.path.text();
    if (!under_root(path)) return fail(fmt::format("endpoint {} is not under {}", path, kRoot));
    if (e.scope && !valid_scope(*e.scope)) return fail(fmt::format("endpoint {} has an invalid scope", path));
    if (e.action && !valid_action_name(*e.action))
      return fail(fmt::format("endpoint {} names an invalid action", path));
  }
  for (const auto& r : realtime)
    if (!under_root(r.endpoint.text()))
      return fail(fmt::format("realtime endpoint {} is not under {}", r.endpoint.text(), kRoot));
  return {};
}

PluginType PluginManifest::declared_type() const {
  return parse_plugin_type(plugin.type);
}

std::optional<ResolvedAction> PluginManifest::resolve(std::string_view name) const {
  // An action missing from actions is not resolved, even when an endpoint names it.
  if (std::find(actions.begin(), actions.end(), name) == actions.end()) return std::nullopt;
  const auto& contract = contracts::contract_for(declared_type());
  // ca stays null for an action outside the contract, and the endpoint alone then decides the
  // result.
  const contracts::ContractAction* ca = nullptr;
  for (const auto* list : {&contract.required_actions, &contract.optional_actions}) {
    if (ca) break;
    for (const auto& a : *list)
      if (a.name == name) {
        ca = &a;
        break;
      }
  }
  const EndpointDef* chosen = nullptr;
  Method method = Method::GET;
  // An endpoint that names the action takes precedence. Just the first such endpoint is looked at;
  // if its method is neither GET nor POST, the contract route below is tried.
  auto explicit_it = std::find_if(endpoints.begin(), endpoints.end(), [&](auto& e) { return e.action == name; });
  if (explicit_it != endpoints.end()) {
    if (auto m = counted_method(explicit_it->method)) {
      chosen = &*explicit_it;
      method = *m;
    }
  }
  if (!chosen && ca) {
    for (const auto& e : endpoints) {
      // An endpoint tied to an action by name is not borrowed for another action by path.
      if (e.action) continue;
      auto m = counted_method(e.method);
      if (m && *m == ca->method && e.path.text() == ca->path) {
        chosen = &e;
        method = *m;
        break;
      }
    }
  }
  if (!chosen) return std::nullopt;
  ResolvedAction r;
  r.action = std::string(name);
  r.path = chosen->path.text();
  r.method = method;
  if (ca) r.scopes.emplace_back(ca->scope);
  // The contract's scope comes first, and the endpoint's is added when it differs, so the same
  // scope on both sides gives one entry.
  if (chosen->scope && std::find(r.scopes.begin(), r.scopes.end(), *chosen->scope) == r.scopes.end())
    r.scopes.push_back(*chosen->scope);
  bool write_scope = std::any_of(r.scopes.begin(), r.scopes.end(), [](const std::string& s) {
    return std::find(std::begin(kWriteScopes), std::end(kWriteScopes), s) != std::end(kWriteScopes);
  });
  // Outside the contract a POST counts as a write by itself. For a contract action the method is
  // ignored: a POST with ca->write false and no write scope stays a read.
  r.write = (ca && ca->write) || write_scope || (!ca && method == Method::POST);
  r.deprecated = chosen->deprecated;
  r.description = chosen->description;
  r.body_params = chosen->body_params;
  return r;
}

// Reads the verbs from the "action" text of the playback.control body. For "play| pause |?" the
// question mark is dropped, the pieces are "play", " pause " and "", and the result is play and
// pause. nullopt means there is no such text; a text without verbs gives an empty list.
std::optional<std::vector<std::string>> PluginManifest::control_verbs() const {
  auto control = resolve("playback.control");
  if (!control || !control->body_params) return std::nullopt;
  auto it = control->body_params->find("action");
  if (it == control->body_params->end() || !it->is_string()) return std::nullopt;
  std::string_view text = it->get_ref<const std::string&>();
  while (!text.empty() && text.back() == '?') text.remove_suffix(1);
  std::vector<std::string> verbs;
  size_t start = 0;
  // With <= an empty text still gets one pass. The last piece sets bar to text.size(), so start
  // passes the end and the loop stops.
  while (start <= text.size()) {
    size_t bar = text.find('|', start);
    if (bar == std::string_view::npos) bar = text.size();
    auto piece = trim(text.substr(start, bar - start));
    if (!piece.empty()) verbs.emplace_back(piece);
    start = bar + 1;
  }
  return verbs;
}

// The pointer refers into realtime, so it is valid only while this manifest lives and that vector
// is unchanged.
const RealtimeDef* PluginManifest::sse_stream() const {
  for (const auto& r : realtime)
    if (r.transport == "sse") return &r;
  return nullptr;
}

}  // namespace plugins::manifest
