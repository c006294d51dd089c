/*
 * Converts the policy settings between JSON and the Settings struct, and supplies the limited
 * values the program works with. Input arrives either as a built JSON value or as raw text, and
 * both routes feed SettingsReader and GroupsReader a key first and then its value, so they share
 * the same checks and messages. Members that are absent keep the struct's defaults, unknown ones
 * are ignored, and the first refusal ends the read with an error. The text route listens to parser
 * events because a built object holds just one value per key, so repeated keys would no longer be
 * visible in it.
 */
#include "devtools/policy/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

namespace devtools::policy {

using base::json::Json;

namespace {

constexpr std::string_view kScopeVariants = "one of `shared`, `browser`, `browser_and_streaming`";

struct GroupField {
  std::string_view key;
  bool Groups::*field;
};
// Single list of the group switches, used for reading, for the duplicate check and for writing. A
// switch missing here would be ignored on input and absent from output.
constexpr std::array<GroupField, 10> kGroupFields{{
    {"read", &Groups::read},
    {"navigate", &Groups::navigate},
    {"interact", &Groups::interact},
    {"network", &Groups::network},
    {"console", &Groups::console},
    {"screenshot", &Groups::screenshot},
    {"evaluate", &Groups::evaluate},
    {"passwordFields", &Groups::passwordFields},
    {"script", &Groups::script},
    {"tests", &Groups::tests},
}};

// Linear search with an exact, case-sensitive match; null means the key is unknown, which callers
// treat as something to skip and not as an error.
const GroupField* group_field(std::string_view key) {
  for (const auto& f : kGroupFields)
    if (f.key == key) return &f;
  return nullptr;
}

// Decides which keys take part in the duplicate check. It has to match the branches in
// SettingsReader::value: a key handled there but missing here could be repeated unnoticed.
constexpr std::array<std::string_view, 6> kSettingsKeys{"enabled",   "scope",        "groups",
                                                        "slowApiMs", "compactTools", "testRunsKeep"};

bool is_settings_key(std::string_view key) {
  return std::find(kSettingsKeys.begin(), kSettingsKeys.end(), key) != kSettingsKeys.end();
}

// Matching is exact, so "Browser" is refused with the list of accepted spellings. The type is
// checked first because taking a string reference from another JSON type throws.
base::Result<Scope> scope_from(const Json& v) {
  if (!v.is_string())
    return base::fail(fmt::format("invalid type: {}, expected {}", base::json::describe(v), kScopeVariants));
  const auto& s = v.get_ref<const std::string&>();
  if (s == "shared") return Scope::Shared;
  if (s == "browser") return Scope::Browser;
  if (s == "browser_and_streaming") return Scope::BrowserAndStreaming;
  return base::fail(fmt::format("unknown variant `{}`, expected {}", s, kScopeVariants));
}

std::string not_a_struct(const Json& v, std::string_view name) {
  return fmt::format("invalid type: {}, expected struct {}", base::json::describe(v), name);
}

// One object's members as they arrive: the duplicate check when a key is
// seen, the type check when its value is complete.
class GroupsReader {
 public:
  base::Result<void> key(std::string_view k) {
    // The lookup comes first, so unknown keys are never recorded and may repeat freely. For a
    // known key, insert reports false the second time it is seen.
    if (group_field(k) && !seen_.insert(std::string(k)).second)
      return base::fail(fmt::format("duplicate field `{}`", k));
    return {};
  }
  base::Result<void> value(std::string_view k, const Json& v) {
    const auto* f = group_field(k);
    if (!f) return {};
    // A value that is not accepted as a bool returns the error from here and leaves the switch as
    // it was.
    groups_.*(f->field) = TRY(base::json::decode<bool>(v));
    return {};
  }
  const Groups& groups() const { return groups_; }

 private:
  Groups groups_;
  std::set<std::string> seen_;
};

class SettingsReader {
 public:
  base::Result<void> key(std::string_view k) {
    if (is_settings_key(k) && !seen_.insert(std::string(k)).second)
      return base::fail(fmt::format("duplicate field `{}`", k));
    return {};
  }
  // Numbers are stored as given; the limits are applied later by slow_api_ms and test_runs_keep.
  base::Result<void> value(std::string_view k, const Json& v) {
    if (k == "enabled")
      settings_.enabled = TRY(base::json::decode<bool>(v));
    else if (k == "scope")
      settings_.scope = TRY(scope_from(v));
    else if (k == "slowApiMs")
      settings_.slowApiMs = TRY(base::json::decode<uint32_t>(v));
    else if (k == "compactTools")
      settings_.compactTools = TRY(base::json::decode<bool>(v));
    else if (k == "testRunsKeep")
      settings_.testRunsKeep = TRY(base::json::decode<uint32_t>(v));
    else if (k == "groups") {
      // On the text route an object for "groups" is collected member by member and never comes
      // through here, so this branch then only sees wrong types. The built-value route brings the
      // object itself.
      if (!v.is_object()) return base::fail(not_a_struct(v, "Groups"));
      GroupsReader g;
      for (auto it = v.begin(); it != v.end(); ++it) {
        TRY(g.key(it.key()));
        TRY(g.value(it.key(), it.value()));
      }
      settings_.groups = g.groups();
    }
    return {};
  }
  void set_groups(const Groups& g) { settings_.groups = g; }
  const Settings& settings() const { return settings_; }

 private:
  Settings settings_;
  std::set<std::string> seen_;
};

// Stops the streaming parse at the first refusal, as a reader that meets
// the members in order would.
struct Refused {
  std::string message;
};

}  // namespace

std::string_view scope_name(Scope scope) {
  switch (scope) {
    case Scope::Shared:
      return "shared";
    case Scope::Browser:
      return "browser";
    case Scope::BrowserAndStreaming:
      return "browser_and_streaming";
  }
  // Reached only for a value outside the enumerators. With no default case, the compiler can warn
  // when a new scope is not handled.
  return "shared";
}

// The stored number is left alone and only the reading is limited: 50 acts as 100 and 300000 as
// 120000, while to_json still writes what was entered.
uint32_t Settings::slow_api_ms() const {
  return std::clamp<uint32_t>(slowApiMs, 100, 120000);
}
// The lower bound means a stored 0 still keeps one run.
uint32_t Settings::test_runs_keep() const {
  return std::clamp<uint32_t>(testRunsKeep, 1, 1000);
}

base::Result<Settings> settings_from_json(const Json& value) {
  if (!value.is_object()) return base::fail(not_a_struct(value, "Settings"));
  SettingsReader r;
  for (auto it = value.begin(); it != value.end(); ++it) {
    TRY(r.key(it.key()));
    TRY(r.value(it.key(), it.value()));
  }
  return r.settings();
}

base::Result<Settings> settings_from_text(std::string_view text) {
  SettingsReader settings;
  GroupsReader groups;
  bool root_object = false;
  bool in_groups = false;  // inside the object that is the value of "groups"
  std::string root_key, group_key;

  // The parser callback can only return a bool, and returning false would drop the value and carry
  // on parsing. Throwing is what ends the parse at this point.
  auto check = [](base::Result<void> r) {
    if (!r) throw Refused{std::move(r).error()};
  };
  // Members complete at depth 1 (the record) and 2 (inside "groups").
  auto on_event = [&](int depth, Json::parse_event_t ev, Json& parsed) -> bool {
    using E = Json::parse_event_t;
    // Scalars finish in one event, while objects and arrays are complete only at their end event.
    // Type checks wait for these so the whole value is available for the message.
    const bool ends_value = ev == E::value || ev == E::object_end || ev == E::array_end;
    // Depth 0 is the root value itself. If it ends without having started as an object, as with 5
    // or [1], it is refused here; until then line-by-line events from inside a root array are
    // passed over by the next check.
    if (depth == 0) {
      if (ev == E::object_start) root_object = true;
      if (ends_value && !root_object) throw Refused{not_a_struct(parsed, "Settings")};
      return true;
    }
    if (!root_object) return true;
    if (depth == 1) {
      if (ev == E::key) {
        // Kept until the value's events arrive, since those carry no key of their own.
        root_key = parsed.get<std::string>();
        check(settings.key(root_key));
      } else if (ev == E::object_start && root_key == "groups") {
        in_groups = true;
        groups = GroupsReader();
      } else if (ends_value) {
        // Its members were already checked at depth 2, so the finished reader is copied over as a
        // whole. If "groups" is an array or a scalar, in_groups is false and the value check below
        // reports the type.
        if (root_key == "groups" && in_groups) {
          in_groups = false;
          settings.set_groups(groups.groups());
        } else {
          check(settings.value(root_key, parsed));
        }
      }
      return true;
    }
    // The flag matters because elements of any other nested value also arrive at depth 2. Anything
    // deeper is ignored, and an object given for a switch is refused when it ends.
    if (depth == 2 && in_groups) {
      if (ev == E::key) {
        group_key = parsed.get<std::string>();
        check(groups.key(group_key));
      } else if (ends_value) {
        check(groups.value(group_key, parsed));
      }
    }
    return true;
  };
  try {
    // The result is discarded because the readers have gathered everything. Whichever problem
    // comes first in the text is reported, so a wrong scope wins over a syntax error after it.
    const Json whole = Json::parse(text.begin(), text.end(), on_event);
    (void)whole;
  } catch (const Refused& r) {
    return base::fail(r.message);
  } catch (const Json::exception& e) {
    std::string what = e.what();
    // The library starts its messages with a bracketed identifier; cutting two characters past the
    // "] " position leaves only the description.
    auto cut = what.find("] ");
    return base::fail(cut == std::string::npos ? what : what.substr(cut + 2));
  }
  return settings.settings();
}

Json to_json(const Groups& groups) {
  Json j = Json::object();
  // Writes every switch, including those still at their default, so the output is always a full
  // set.
  for (const auto& f : kGroupFields) j[std::string(f.key)] = groups.*(f.field);
  return j;
}

Json to_json(const Settings& s) {
  Json j = Json::object();
  j["enabled"] = s.enabled;
  j["scope"] = std::string(scope_name(s.scope));
  j["groups"] = to_json(s.groups);
  j["slowApiMs"] = s.slowApiMs;
  j["compactTools"] = s.compactTools;
  j["testRunsKeep"] = s.testRunsKeep;
  return j;
}

std::string settings_compact(const Settings& s) {
  return base::json::dump(to_json(s));
}
std::string settings_pretty(const Settings& s) {
  return to_json(s).dump(2);
}

}  // namespace devtools::policy
