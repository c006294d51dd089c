/*
 * Brings typed text and design edits into one input form with a time stamp in milliseconds. Design
 * edits arrive as JSON, are checked and read into a delta, and are then phrased as an English
 * sentence. The delta travels along with the sentence, so the exact values remain available.
 * Reading stops at the first unusable member, and the error describes it.
 */
#include "agent_runtime/input/normalizer.h"

#include <fmt/format.h>

#include <chrono>

namespace agent_runtime {

namespace {
using base::json::Json;

// An absent member and an explicit null both give an empty optional, while a value of the wrong
// type is an error that names the key.
template <class T>
base::Result<std::optional<T>> optional_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<T>();
  auto v = base::json::decode<T>(*it);
  if (!v) return base::fail(fmt::format("{} for `{}`", v.error(), key));
  return std::optional<T>(std::move(*v));
}

// Only the field name is required. {"field": "price", "visible": false} is a complete change, and
// members not read here are ignored.
base::Result<FieldChange> read_change(const Json& value) {
  if (!value.is_object())
    return base::fail(fmt::format("invalid type: {}, expected struct FieldChange", base::json::describe(value)));
  auto field = value.find("field");
  if (field == value.end()) return base::fail("missing field `field`");
  auto name = base::json::decode<std::string>(*field);
  if (!name) return base::fail(fmt::format("{} for `field`", name.error()));
  FieldChange change;
  change.field = std::move(*name);
  change.visible = TRY(optional_member<bool>(value, "visible"));
  change.position = TRY(optional_member<std::string>(value, "position"));
  change.style = TRY(optional_member<std::string>(value, "style"));
  return change;
}

uint64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ms.count() < 0 ? 0 : static_cast<uint64_t>(ms.count());
}
}  // namespace

// field_changes must be present, though it may be an empty array. One unusable change fails the
// whole delta, so callers do not receive a partly read one.
base::Result<ComponentConfigDelta> read_delta(const Json& value) {
  if (!value.is_object())
    return base::fail(
        fmt::format("invalid type: {}, expected struct ComponentConfigDelta", base::json::describe(value)));
  auto changes = value.find("field_changes");
  if (changes == value.end()) return base::fail("missing field `field_changes`");
  if (!changes->is_array())
    return base::fail(
        fmt::format("invalid type: {}, expected a sequence for `field_changes`", base::json::describe(*changes)));
  ComponentConfigDelta delta;
  for (const auto& c : *changes) delta.field_changes.push_back(TRY(read_change(c)));
  delta.layout_change = TRY(optional_member<std::string>(value, "layout_change"));
  // Kept as raw JSON of whatever shape, since the sentence only mentions that the theme changed.
  if (auto theme = value.find("theme_change"); theme != value.end() && !theme->is_null()) delta.theme_change = *theme;
  return delta;
}

UnifiedInput InputNormalizer::normalize_text(std::string text) {
  return UnifiedInput{std::move(text), std::nullopt, now_ms(), InputKind::Text};
}

// Each member that is set adds one clause, in a fixed order. Hiding "price" and moving it to "2"
// on a "card" gives "the user hid field 'price', moved field 'price' to position 2 in card".
UnifiedInput InputNormalizer::normalize_design(std::string component_type, ComponentConfigDelta delta) {
  std::vector<std::string> clauses;
  for (const auto& c : delta.field_changes) {
    // The first test asks whether visibility was mentioned, the second what it was set to; false
    // means hidden, not unchanged.
    if (c.visible) clauses.push_back(fmt::format("{} field '{}'", *c.visible ? "showed" : "hid", c.field));
    if (c.position) clauses.push_back(fmt::format("moved field '{}' to position {}", c.field, *c.position));
    if (c.style) clauses.push_back(fmt::format("restyled field '{}' with {}", c.field, *c.style));
  }
  if (delta.layout_change) clauses.push_back(fmt::format("changed layout to '{}'", *delta.layout_change));
  if (delta.theme_change) clauses.push_back("updated theme");
  std::string text;
  // A delta that sets nothing still gives a sentence, so the text is not left empty.
  if (clauses.empty()) {
    text = fmt::format("the user made a design change on {}", component_type);
  } else {
    text = "the user ";
    for (size_t i = 0; i < clauses.size(); ++i) text += (i ? ", " : "") + clauses[i];
    text += " in " + component_type;
  }
  // The component type is moved away only here, because both forms of the sentence still read it.
  return UnifiedInput{std::move(text), LayerMeta{std::move(component_type), std::move(delta)}, now_ms(),
                      InputKind::Design};
}

}  // namespace agent_runtime
