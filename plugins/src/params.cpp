/*
 * Checks the parameters of a plugin call and turns them into the parts of a request. fill_path
 * puts values into the path and takes them out of the parameters, so a call to query_of with the
 * same set afterwards sends only the rest as the query. check_control judges a playback command
 * against the contract, the plugin's own verbs and the cached playback state. Each reports bad
 * input as an error and sends nothing itself.
 */
#include "plugins/params.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "plugins/contracts.h"
#include "plugins/playback.h"

namespace plugins::broker {

namespace {

using base::json::Json;

// Letters, digits, the four marks that URLs leave unreserved, and the colon. Slash, percent,
// question mark and space are left out, so a value made of these characters needs no escaping in a
// path.
bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_' || c == '~';
}

bool valid_path_value(const std::string& v) {
  // A segment of one or two dots would be read as path navigation, though both pass the character
  // check.
  if (v.empty() || v.size() > kPathValueCap || v == "." || v == "..") return false;
  return std::all_of(v.begin(), v.end(), id_char);
}

PluginError invalid(std::string detail) {
  return PluginError::invalid_params(std::move(detail));
}

std::optional<double> number(const Params& params, const char* name) {
  auto it = params.find(name);
  // A missing value and one of the wrong type look the same to the caller; the string "5" is not
  // converted.
  if (it == params.end() || !it->second.is_number()) return std::nullopt;
  return it->second.get<double>();
}

// The current item's length when the cached state gives a usable one.
std::optional<double> item_duration(const std::optional<Json>& state) {
  if (!state) return std::nullopt;
  auto s = playback::PlaybackState::from_value(*state);
  if (!s || !s->item || !s->item->duration_s) return std::nullopt;
  double d = *s->item->duration_s;
  // A negative or non-finite length counts as unknown, so it sets no upper limit for a seek.
  if (!std::isfinite(d) || d < 0) return std::nullopt;
  return d;
}

}  // namespace

// Replaces each ":name" segment with the parameter of that name. The path "/items/:id/play" with
// id "a1" gives "/items/a1/play", and id is gone from params. Empty segments survive, so leading
// and trailing slashes are kept.
PResult<std::string> fill_path(const std::string& path, Params& params) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    std::string segment = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!segment.empty() && segment[0] == ':') {
      std::string name = segment.substr(1);
      auto it = params.find(name);
      if (it == params.end()) return base::unexpected(invalid(fmt::format("{} is required", name)));
      Json value = std::move(it->second);
      // Taken out before it is checked, so params may already have lost entries when an error is
      // returned. A name used twice in one path fails the second time as missing.
      params.erase(it);
      if (value.is_number()) {
        segment = base::json::dump(value);
      } else if (value.is_string()) {
        segment = value.get<std::string>();
      } else {
        return base::unexpected(invalid(fmt::format("{} must be an id", name)));
      }
      // Only filled-in segments are checked; the literal parts of the path are copied as they are.
      if (!valid_path_value(segment)) return base::unexpected(invalid(fmt::format("{} is not a valid id", name)));
    }
    out += segment;
    if (end == std::string::npos) break;
    out += '/';
    start = end + 1;
  }
  return out;
}

PResult<client::Query> query_of(const Params& params, const manifest::PluginManifest& manifest) {
  uint64_t cap = kPageCap;
  // A manifest can lower the page limit but not raise it above kPageCap.
  if (manifest.pagination && manifest.pagination->max_page_size && *manifest.pagination->max_page_size < cap)
    cap = *manifest.pagination->max_page_size;
  client::Query pairs;
  for (const auto& [name, value] : params) {
    std::string text;
    // A null means the parameter is left out, not sent as empty text.
    if (value.is_null()) continue;
    if (value.is_boolean()) {
      text = value.get<bool>() ? "true" : "false";
    } else if (value.is_number() && name == "limit") {
      // JSON integers may be held signed or unsigned, so each is tested in its own type. Zero,
      // negatives and fractions such as 2.5 are refused.
      bool positive = value.is_number_unsigned() ? value.get<uint64_t>() > 0
                                                 : value.is_number_integer() && value.get<int64_t>() > 0;
      if (!positive) return base::unexpected(invalid("limit"));
      // A number that is too large is lowered, not refused: with a cap of 50, 200 is sent as "50".
      text = std::to_string(std::min(value.get<uint64_t>(), cap));
    } else if (value.is_number()) {
      text = base::json::dump(value);
    } else if (value.is_string()) {
      text = value.get<std::string>();
    } else {
      return base::unexpected(invalid(fmt::format("{} must be a string, number or boolean", name)));
    }
    if (text.size() > kQueryValueCap) return base::unexpected(invalid(fmt::format("{} is too long", name)));
    pairs.emplace_back(name, std::move(text));
  }
  return pairs;
}

PResult<void> check_control(const manifest::PluginManifest& manifest, const Params& params,
                            const std::optional<Json>& state) {
  auto action = params.find("action");
  if (action == params.end() || !action->second.is_string()) return base::unexpected(invalid("action is required"));
  const std::string& verb = action->second.get_ref<const std::string&>();
  const auto& contract = contracts::contract_for(manifest.declared_type());
  bool in_contract =
      std::find(contract.required_verbs.begin(), contract.required_verbs.end(), verb) !=
          contract.required_verbs.end() ||
      std::find(contract.optional_verbs.begin(), contract.optional_verbs.end(), verb) != contract.optional_verbs.end();
  if (!in_contract) return base::unexpected(invalid("unknown playback action"));
  // A manifest without a verb list of its own leaves the decision to the contract. A verb the
  // contract knows but the plugin does not list gives unknown_action, not invalid parameters.
  if (auto own = manifest.control_verbs(); own && std::find(own->begin(), own->end(), verb) == own->end())
    return base::unexpected(PluginError::unknown_action(manifest.service_id, fmt::format("playback.control {}", verb)));

  if (verb == "seek") {
    auto at = number(params, "position_s");
    if (!at || !std::isfinite(*at) || *at < 0)
      return base::unexpected(invalid("position_s must be a non-negative number"));
    // The upper limit applies only if the length is known, and the end itself is allowed: in an
    // item of 180 seconds, 180 passes and 180.5 does not.
    if (auto d = item_duration(state); d && *at > *d)
      return base::unexpected(invalid("position_s is past the end of the item"));
  } else if (verb == "shuffle") {
    auto on = params.find("on");
    if (on == params.end() || !on->second.is_boolean())
      return base::unexpected(invalid("shuffle needs on: true or false"));
  } else if (verb == "volume") {
    auto v = number(params, "value");
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!v || !(*v >= 0 && *v <= 1)) return base::unexpected(invalid("volume value must be between 0 and 1"));
  } else if (verb == "repeat") {
    auto mode = params.find("mode");
    bool ok = mode != params.end() && mode->second.is_string() &&
              (mode->second == "off" || mode->second == "all" || mode->second == "one");
    if (!ok) return base::unexpected(invalid("repeat mode must be off, all or one"));
  }
  // Verbs without a branch above need no further parameters.
  return {};
}

}  // namespace plugins::broker
