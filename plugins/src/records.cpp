/*
 * Builds the summary of a plugin that is shown to the outside and turns it into JSON. summarize
 * merges up to three sources, the manifest, the registry entry and the paired record, any of which
 * may be missing. It calls endpoint_list and accent for the parts that come from the manifest, and
 * to_json renders the result with its endpoints and gaps. canonical_action stands apart and maps a
 * path back to an action name.
 */
#include "plugins/records.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace plugins::records {

using base::json::Json;

namespace {

Json opt(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

bool hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

Json to_json(const PluginEndpointInfo& e) {
  return Json{{"action", e.action},
              {"path", e.path},
              {"method", e.method},
              {"scope", opt(e.scope)},
              {"scopes", e.scopes},
              {"granted", e.granted},
              {"confirm", e.confirm},
              {"deprecated", e.deprecated},
              {"description", opt(e.description)},
              {"bodyParams", e.body_params ? *e.body_params : Json(nullptr)}};
}

// Lists the manifest's actions in their order, leaving out those that do not resolve or are
// deprecated. The record may be null, in which case nothing is granted.
std::vector<PluginEndpointInfo> endpoint_list(const manifest::PluginManifest& m, const paired::PairedRecord* record) {
  std::vector<PluginEndpointInfo> out;
  for (const auto& name : m.actions) {
    auto r = m.resolve(name);
    if (!r || r->deprecated) continue;
    PluginEndpointInfo e;
    e.action = r->action;
    e.path = r->path;
    e.method = std::string(contracts::to_string(r->method));
    e.scopes = r->scopes;
    // The single scope is the last one of the list and stays empty if the list is empty.
    if (!r->scopes.empty()) e.scope = r->scopes.back();
    e.confirm = r->write;
    e.description = r->description;
    e.body_params = r->body_params;
    // All the scopes must be in the record. An action without scopes is granted by any record, but
    // not without one.
    e.granted = record && std::all_of(e.scopes.begin(), e.scopes.end(), [&](const std::string& s) {
                  return std::find(record->scopes.begin(), record->scopes.end(), s) != record->scopes.end();
                });
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<std::string> accent(const manifest::PluginManifest& m) {
  auto it = m.ai_hints.extra.find("rendering");
  if (it == m.ai_hints.extra.end() || !it->second.is_object()) return std::nullopt;
  auto a = it->second.find("accent");
  if (a == it->second.end() || !a->is_string()) return std::nullopt;
  const auto& text = a->get_ref<const std::string&>();
  // Exactly a hash and six hex digits: "#1a2B3c" passes, while "#fff" gives no accent.
  if (text.size() != 7 || text[0] != '#' || !std::all_of(text.begin() + 1, text.end(), hex)) return std::nullopt;
  return text;
}

// Multiplies by 1000 but stops at the ends of the range, since signed overflow is undefined.
// 9223372036854775 is the largest input that is still multiplied; one more gives the maximum.
int64_t millis(int64_t seconds) {
  constexpr int64_t max = std::numeric_limits<int64_t>::max(), min = std::numeric_limits<int64_t>::min();
  if (seconds > max / 1000) return max;
  if (seconds < min / 1000) return min;
  return seconds * 1000;
}

// Turns a path into the name of the action that has it. Text that does not start with a slash is
// returned unchanged, as is a path that no action or more than one action uses, because the name
// would then be a guess.
std::string canonical_action(const manifest::PluginManifest* m, const std::string& text) {
  if (text.empty() || text[0] != '/' || !m) return text;
  std::vector<std::string> names;
  for (const auto& name : m->actions) {
    auto r = m->resolve(name);
    if (!r || r->deprecated || r->path != text) continue;
    // A name listed twice in a row counts once, so it does not make the path ambiguous.
    if (names.empty() || names.back() != name) names.push_back(name);
  }
  return names.size() == 1 ? names[0] : text;
}

PluginSummary summarize(const std::string& id, const EntryView* entry, const paired::PairedRecord* record) {
  PluginSummary s;
  s.id = id;
  // These pointers refer into the entry, or are null; the code below tests them and does not look
  // at the entry again for the same thing.
  const manifest::PluginManifest* m = entry ? entry->manifest.get() : nullptr;
  const registry::RegistryEntry* reg = entry && entry->registry ? &*entry->registry : nullptr;
  // The name comes from the manifest first, then the registry, then the record, and the id is the
  // last resort. Empty names in the registry or the record are passed over.
  if (m)
    s.name = m->service_name;
  else if (reg && !reg->name.empty())
    s.name = reg->name;
  else if (record && !record->name.empty())
    s.name = record->name;
  else
    s.name = id;
  // With an entry its effective type counts, which can differ from the type the plugin declares.
  // Without one the type saved at pairing is parsed.
  s.type = entry ? entry->effective_type : record ? parse_plugin_type(record->plugin_type) : PluginType::generic;
  s.declared_type = m ? m->plugin.type : reg ? reg->type : record ? record->plugin_type : "";
  s.version = reg ? reg->version : "";
  s.status = entry ? entry->status : PluginStatus::absent;
  s.paired = record != nullptr;
  if (record) {
    s.scopes = record->scopes;
    // The record holds seconds, the summary milliseconds.
    s.paired_at = millis(record->paired_at);
    s.can_launch = record->exe.has_value();
    s.options = record->options.is_object() ? record->options : base::json::SortedJson::object();
  }
  if (m) {
    s.offered_scopes = m->auth.scopes;
    const auto& contract = contracts::contract_for(m->declared_type());
    for (const auto& scope : m->auth.scopes)
      if (m->declared_type() == PluginType::generic ||
          std::find(contract.default_scopes.begin(), contract.default_scopes.end(), scope) !=
              contract.default_scopes.end())
        s.default_scopes.push_back(scope);
    // The actions below are taken from this list, so they leave out the same ones.
    s.endpoints = endpoint_list(*m, record);
    for (const auto& e : s.endpoints) s.actions.push_back(e.action);
    s.accent = accent(*m);
  }
  if (entry) {
    s.gaps = entry->gaps;
    // A message set on the entry wins. The sentence about missing actions is made only if there is
    // none and the effective type differs from the declared one.
    if (entry->message) {
      s.message = entry->message;
    } else if (m && entry->effective_type != m->declared_type()) {
      std::string names;
      for (const auto& g : entry->gaps) {
        // Optional gaps and gaps without an action are not named. Two required ones, a and b, are
        // joined as "a, b".
        if (!g.required || !g.action) continue;
        if (!names.empty()) names += ", ";
        names += *g.action;
      }
      s.message = fmt::format("does not implement {}; shown as a generic plugin", names);
    }
  }
  return s;
}

Json to_json(const PluginSummary& s) {
  Json endpoints = Json::array(), gaps = Json::array();
  for (const auto& e : s.endpoints) endpoints.push_back(to_json(e));
  for (const auto& g : s.gaps) gaps.push_back(conformance::to_json(g));
  Json o{{"id", s.id},
         {"name", s.name},
         {"type", to_string(s.type)},
         {"declaredType", s.declared_type},
         {"version", s.version},
         {"status", to_string(s.status)},
         {"paired", s.paired},
         {"scopes", s.scopes},
         {"offeredScopes", s.offered_scopes},
         {"defaultScopes", s.default_scopes},
         {"actions", s.actions},
         {"endpoints", std::move(endpoints)},
         {"gaps", std::move(gaps)},
         {"pairedAt", s.paired_at ? Json(*s.paired_at) : Json(nullptr)}};
  // Without a message or an accent the key is left out, whereas pairedAt is always there and may
  // be null.
  if (s.message) o["message"] = *s.message;
  if (s.accent) o["accent"] = *s.accent;
  o["canLaunch"] = s.can_launch;
  o["options"] = Json(s.options);
  return o;
}

Json to_json(const PairingStarted& p) {
  // The same limit of 600 seconds that pair_begin applies, repeated here for a value that was
  // filled in some other way.
  return Json{{"pairingId", p.pairing_id}, {"expiresIn", std::min<uint64_t>(p.expires_in, 600)}};
}

}  // namespace plugins::records
