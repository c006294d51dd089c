/*
 * Compares a plugin manifest with the contract of its declared type and appends one Gap per
 * mismatch to a single vector. The checks run in a fixed order, so gaps come out as type, actions,
 * verbs, endpoints, stream, category. That vector is then the input for choosing the effective
 * type: a missing required action or verb turns the plugin into a generic one, while the other
 * kinds are informative only.
 */
#include "plugins/conformance.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/quote.h"

namespace plugins::conformance {

std::string_view to_string(GapKind kind) {
  // Indexed by the numeric value of GapKind, so the order here has to follow the enumerators, and
  // a new kind needs its name at the same position.
  static constexpr std::array<std::string_view, 9> names = {
      "missing_required",        "missing_optional", "missing_required_verb", "missing_optional_verb",
      "action_without_endpoint", "no_stream",        "missing_state_event",   "unknown_type",
      "category_mismatch"};
  return names[static_cast<size_t>(kind)];
}

base::json::Json to_json(const Gap& gap) {
  base::json::Json o = base::json::Json::object();
  o["kind"] = to_string(gap.kind);
  // The key is left out when a gap concerns no single name, as with no_stream.
  if (gap.action) o["action"] = *gap.action;
  o["required"] = gap.required;
  o["message"] = gap.message;
  return o;
}

std::vector<Gap> conformance(const manifest::PluginManifest& m) {
  std::vector<Gap> gaps;
  auto add = [&](GapKind kind, std::optional<std::string> action, bool required, std::string message) {
    gaps.push_back(Gap{kind, std::move(action), required, std::move(message)});
  };
  auto listed = [&](std::string_view name) {
    return std::find(m.actions.begin(), m.actions.end(), name) != m.actions.end();
  };
  static constexpr std::string_view known[] = {"music", "video", "tasks", "notes", "generic", "messaging"};
  if (std::find(std::begin(known), std::end(known), m.plugin.type) == std::end(known))
    add(GapKind::unknown_type, m.plugin.type, false,
        fmt::format("type {} is not known to this version of Orvane; treated as generic",
                    base::debug_quoted(m.plugin.type)));
  const auto& c = contracts::contract_for(m.declared_type());
  // Resolving is stricter than listing. If playback.control is listed but does not resolve, the
  // message says it is not "implemented at" POST /vexa/v1/playback/control; if it is not listed
  // either, it says "declared".
  for (const auto& a : c.required_actions)
    if (!m.resolve(a.name))
      add(GapKind::missing_required, std::string(a.name), true,
          fmt::format("required action {} is not {} {} {}", a.name, listed(a.name) ? "implemented at" : "declared",
                      contracts::to_string(a.method), a.path));
  // Only the listing counts here; an optional action that is listed but cannot be resolved is
  // picked up by the endpoint loop below.
  for (const auto& a : c.optional_actions)
    if (!listed(a.name))
      add(GapKind::missing_optional, std::string(a.name), false, fmt::format("does not declare {}", a.name));
  if (!c.required_verbs.empty() || !c.optional_verbs.empty()) {
    auto verbs = m.control_verbs();
    auto has = [&](std::string_view v) { return verbs && std::find(verbs->begin(), verbs->end(), v) != verbs->end(); };
    // Without a verb list no required verb is reported, so that alone does not demote the plugin.
    // The optional loop still runs, and has() is then false for each verb.
    if (verbs)
      for (auto v : c.required_verbs)
        if (!has(v))
          add(GapKind::missing_required_verb, std::string(v), true,
              fmt::format("playback.control does not declare the required verb {}", v));
    for (auto v : c.optional_verbs)
      if (!has(v)) add(GapKind::missing_optional_verb, std::string(v), false, fmt::format("does not declare {}", v));
  }
  for (const auto& name : m.actions) {
    bool required = std::any_of(c.required_actions.begin(), c.required_actions.end(),
                                [&](const auto& a) { return a.name == name; });
    // Required actions are skipped because the first loop has already reported them.
    if (!required && !m.resolve(name))
      add(GapKind::action_without_endpoint, name, false,
          fmt::format("action {} has no endpoint Orvane can call", name));
  }
  // A contract with no state event, such as the generic one, expects no stream.
  if (!c.state_event.empty()) {
    const auto* stream = m.sse_stream();
    if (!stream) {
      add(GapKind::no_stream, std::nullopt, false, "declares no SSE stream; state is polled");
    } else if (std::find(stream->event_types.begin(), stream->event_types.end(), c.state_event) ==
               stream->event_types.end()) {
      add(GapKind::missing_state_event, std::string(c.state_event), false,
          fmt::format("the stream does not declare {}", c.state_event));
    }
  }
  if (!c.category.empty() && m.category != c.category)
    add(GapKind::category_mismatch, m.category, false, fmt::format("category {} is not {}", m.category, c.category));
  return gaps;
}

PluginType effective_type(const manifest::PluginManifest& m, const std::vector<Gap>& gaps) {
  bool missing = std::any_of(gaps.begin(), gaps.end(), [](const Gap& g) {
    return g.kind == GapKind::missing_required || g.kind == GapKind::missing_required_verb;
  });
  return missing ? PluginType::generic : m.declared_type();
}

}  // namespace plugins::conformance
