#pragma once
// The browser's shortcuts while a tab's page has the focus: taken at the window before
// the page sees them and handed to the interface (GTK main thread).
#include <gdk/gdk.h>

#include <optional>
#include <string>

#include "framework/app.h"

namespace orvane_desktop::window_keys {

// A key press as the interface's shortcut table reads it (the names of KeyboardEvent.key).
struct Chord {
  std::string key;
  bool ctrl = false, shift = false, alt = false, meta = false;
};

// The chord of a key press; none for keys the interface has no name for.
std::optional<Chord> chord_of(guint keyval, GdkModifierType state);

// True for the chords the interface binds (its shortcut table); every other key stays the page's.
bool is_browser_shortcut(const Chord& chord);

// True for the shortcuts that leave the keyboard in the interface (the address bar,
// a new tab, a panel); the others keep it on the page.
bool moves_focus_to_interface(const Chord& chord);

// On the window labelled "main": a browser shortcut pressed while a tab's view has the
// focus goes to the interface as "browser:shortcut" {"key","ctrlKey","shiftKey","altKey","metaKey"}
// and not to the page, and the interface's view takes the focus when the shortcut leads
// there. The interface's own view gets its keys as before.
void install(framework::App& app);

}  // namespace orvane_desktop::window_keys
