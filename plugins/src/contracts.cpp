/*
 * Holds the fixed contract of each plugin type: actions with path, scope and method, plus default
 * scopes, control verbs, category and state event. The table is built once, on first lookup, and
 * then handed out by reference. Its order is tied to the numeric values of PluginType, and the
 * conformance check reads it to decide what a manifest lacks.
 */
#include "plugins/contracts.h"

#include <array>

namespace plugins::contracts {

std::string_view to_string(Method method) {
  return method == Method::GET ? "GET" : "POST";
}

namespace {

constexpr Method G = Method::GET;
constexpr Method P = Method::POST;

// The result is indexed by PluginType, so its order has to match the enumerators, just as the type
// names in error.cpp do.
std::array<TypeContract, 6> build() {
  // Path alone does not identify an action: queue.list and queue.add share /vexa/v1/queue and
  // differ in method. The trailing flag does not follow from the method either, since queue.add is
  // a POST with false and playlist.add a POST with true. The default scopes leave out
  // library:write, which both playlist writes name as their scope.
  TypeContract music{
      .required_actions = {{"playback.state", "/vexa/v1/playback", "player:read", G, false},
                           {"playback.control", "/vexa/v1/playback/control", "player:control", P, false}},
      .optional_actions = {{"queue.list", "/vexa/v1/queue", "player:read", G, false},
                           {"queue.add", "/vexa/v1/queue", "queue:write", P, false},
                           {"queue.play", "/vexa/v1/queue/play", "player:control", P, false},
                           {"library.list", "/vexa/v1/library/tracks", "library:read", G, false},
                           {"playlist.list", "/vexa/v1/playlists", "library:read", G, false},
                           {"playlist.get", "/vexa/v1/playlists/:id", "library:read", G, false},
                           {"search.catalog", "/vexa/v1/search", "library:read", G, false},
                           {"playlist.create", "/vexa/v1/playlists", "library:write", P, true},
                           {"playlist.add", "/vexa/v1/playlists/:id/items", "library:write", P, true},
                           {"open", "/vexa/v1/open", "player:read", G, false}},
      .default_scopes = {"player:read", "player:control", "queue:write", "library:read"},
      .required_verbs = {"play", "pause", "toggle", "next", "previous"},
      .optional_verbs = {"seek", "volume", "shuffle", "repeat"},
      .category = "vexa:streaming",
      .state_event = "playback_state",
      .state_schema = "vexa:playback_state",
      .state_scope = "player:read",
      .plugin_type = PluginType::music,
  };
  // Copies the required actions from music, so this has to come before music is moved into the
  // result, and a change there changes video too. The verbs differ: a plugin that declares just
  // play, pause and toggle meets the video contract, but as music it lacks next and previous, gets
  // two required gaps and is treated as generic.
  TypeContract video{
      .required_actions = music.required_actions,
      .optional_actions = {{"library.list", "/vexa/v1/library", "library:read", G, false},
                           {"search.catalog", "/vexa/v1/search", "library:read", G, false},
                           {"open", "/vexa/v1/open", "player:read", G, false}},
      .default_scopes = {"player:read", "player:control", "library:read"},
      .required_verbs = {"play", "pause", "toggle"},
      .optional_verbs = {"next", "previous", "seek", "volume"},
      .category = "vexa:streaming",
      .state_event = "playback_state",
      .state_schema = "vexa:playback_state",
      .state_scope = "player:read",
      .plugin_type = PluginType::video,
  };
  // Sets no verbs, so the conformance check skips its verb section for this type. The default
  // scope covers reading only; creating, updating and completing tasks name tasks:write.
  TypeContract tasks{
      .required_actions = {{"tasks.list", "/vexa/v1/tasks", "tasks:read", G, false}},
      .optional_actions = {{"projects.list", "/vexa/v1/projects", "tasks:read", G, false},
                           {"tasks.create", "/vexa/v1/tasks", "tasks:write", P, true},
                           {"tasks.update", "/vexa/v1/tasks/:id", "tasks:write", P, true},
                           {"tasks.complete", "/vexa/v1/tasks/:id/complete", "tasks:write", P, true},
                           {"open", "/vexa/v1/open", "tasks:read", G, false}},
      .default_scopes = {"tasks:read"},
      .category = "vexa:productivity",
      .state_event = "tasks_changed",
      .state_schema = "vexa:task_summary",
      .state_scope = "tasks:read",
      .plugin_type = PluginType::tasks,
  };
  // Both read actions are required: a manifest that offers notes.list without a resolvable
  // notes.get gets a required gap and falls back to generic.
  TypeContract notes{
      .required_actions = {{"notes.list", "/vexa/v1/notes", "notes:read", G, false},
                           {"notes.get", "/vexa/v1/notes/:id", "notes:read", G, false}},
      .optional_actions = {{"notes.search", "/vexa/v1/search", "notes:read", G, false},
                           {"notes.create", "/vexa/v1/notes", "notes:write", P, true},
                           {"notes.append", "/vexa/v1/notes/:id/append", "notes:write", P, true},
                           {"open", "/vexa/v1/open", "notes:read", G, false}},
      .default_scopes = {"notes:read"},
      .category = "vexa:productivity",
      .state_event = "notes_changed",
      .state_schema = "vexa:note_summary",
      .state_scope = "notes:read",
      .plugin_type = PluginType::notes,
  };
  // Sending names a scope of its own, message:send, that is not among the defaults, while the
  // other actions here all use inbox:read.
  TypeContract messaging{
      .required_actions = {{"inbox.list", "/vexa/v1/inbox", "inbox:read", G, false},
                           {"conversation.get", "/vexa/v1/conversations/:id", "inbox:read", G, false}},
      .optional_actions = {{"message.send", "/vexa/v1/messages", "message:send", P, true},
                           {"message.search", "/vexa/v1/search", "inbox:read", G, false},
                           {"presence.get", "/vexa/v1/presence", "inbox:read", G, false},
                           {"open", "/vexa/v1/open", "inbox:read", G, false}},
      .default_scopes = {"inbox:read"},
      .category = "vexa:messaging",
      .state_event = "inbox_changed",
      .state_schema = "vexa:inbox_summary",
      .state_scope = "inbox:read",
      .plugin_type = PluginType::messaging,
  };
  // Everything but the type stays at its default. With no actions, verbs, state event or category
  // to compare, conformance can only report an unknown type or listed actions without an endpoint.
  TypeContract generic{.plugin_type = PluginType::generic};
  return {std::move(music), std::move(video),     std::move(tasks),
          std::move(notes), std::move(messaging), std::move(generic)};
}

}  // namespace

const TypeContract& contract_for(PluginType type) {
  // A function-local static is initialised once even when several threads arrive together, and it
  // lives until program exit, so callers may keep the reference.
  static const std::array<TypeContract, 6> table = build();
  // The index is not range-checked; it relies on the value being a real enumerator, which
  // parse_plugin_type ensures for manifest text.
  return table[static_cast<size_t>(type)];
}

}  // namespace plugins::contracts
