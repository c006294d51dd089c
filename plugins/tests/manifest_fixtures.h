/*
 * Builds manifest documents as JSON values that tests change before turning them into text. The
 * music document starts from the smallest one and replaces or adds members, so a change to the
 * smallest reaches both. Each call returns a fresh value, and no test can disturb another's
 * document.
 */
#pragma once
// Manifest documents for the tests: the smallest valid one and a full music one.
#include <string>

#include "base/json.h"

namespace plugins::fixtures {

using base::json::Json;

// The id and type can be chosen, but service_name stays "Tasks". The defaults match the "tasks" id
// and type that the check tests pass to PluginManifest::parse.
inline Json smallest(const std::string& id = "tasks", const std::string& type = "tasks") {
  return Json{{"service_id", id},
              {"service_name", "Tasks"},
              {"vexa_version", "1"},
              {"category", "vexa:productivity"},
              {"base_url", "/"},
              {"actions", Json::array()},
              {"endpoints", Json::array()},
              {"auth", {{"type", "orvane_plugin_token"}}},
              {"plugin", {{"protocol", "orvane-plugin/1"}, {"type", type}}}};
}

inline Json endpoint(const std::string& path, const std::string& method, const std::string& action = "",
                     const std::string& scope = "") {
  Json e{{"path", path}, {"method", method}};
  // An empty action or scope leaves the member out, which is not the same document as one holding
  // an empty string.
  if (!action.empty()) e["action"] = action;
  if (!scope.empty()) e["scope"] = scope;
  return e;
}

// A music plugin that fulfils its contract.
inline Json music() {
  Json m = smallest("music", "music");
  m["service_name"] = "Music Box";
  m["category"] = "vexa:streaming";
  m["actions"] = {"playback.state", "playback.control", "queue.list",    "queue.add",
                  "queue.play",     "library.list",     "playlist.list", "playlist.get",
                  "search.catalog", "playlist.create",  "playlist.add",  "open"};
  Json control = endpoint("/vexa/v1/playback/control", "POST", "playback.control");
  // This endpoint must stay second in the list below, since the control verb test changes it as
  // endpoints[1].
  control["body_params"] = {{"action", "play|pause|toggle|next|previous|seek|volume|shuffle|repeat"}};
  // One endpoint for each of the twelve actions above. Queue and playlists use the same path
  // twice, and only the method tells those entries apart.
  m["endpoints"] = {endpoint("/vexa/v1/playback", "GET", "playback.state"),
                    control,
                    endpoint("/vexa/v1/queue", "GET", "queue.list"),
                    endpoint("/vexa/v1/queue", "POST", "queue.add"),
                    endpoint("/vexa/v1/queue/play", "POST", "queue.play"),
                    endpoint("/vexa/v1/library/tracks", "GET", "library.list"),
                    endpoint("/vexa/v1/playlists", "GET", "playlist.list"),
                    endpoint("/vexa/v1/playlists/:id", "GET", "playlist.get"),
                    endpoint("/vexa/v1/search", "GET", "search.catalog"),
                    endpoint("/vexa/v1/playlists", "POST", "playlist.create"),
                    endpoint("/vexa/v1/playlists/:id/items", "POST", "playlist.add"),
                    endpoint("/vexa/v1/open", "GET", "open")};
  m["auth"]["scopes"] = {"player:read", "player:control", "queue:write", "library:read", "library:write"};
  // The extra braces make this a list holding one object.
  m["realtime"] = {{{"transport", "sse"}, {"endpoint", "/vexa/v1/events"}, {"event_types", {"playback_state"}}}};
  return m;
}

}  // namespace plugins::fixtures
