// Which key presses the window takes from a focused page for the browser.
#include "window_keys.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

namespace wk = orvane_desktop::window_keys;

// Each press is turned into a chord first, and the shortcut question is then asked of the chord.
// The key names carry no trace of Shift: Ctrl+Shift+T and Ctrl+T both give "t", yet only the
// second is a shortcut here.
TEST(WindowKeys, BrowserShortcutsOnlyTheInterfaceBinds) {
  constexpr auto kCtrl = GDK_CONTROL_MASK;
  struct Case {
    guint keyval;
    unsigned mods;
    const char* key;
    bool shortcut;
  };
  // GDK reports Shift+Tab as ISO_Left_Tab, which has to come out as plain "Tab". Meta with t is
  // accepted like Ctrl with t, while adding Alt to Ctrl+T hands the press to the page.
  for (const Case& c : {
           Case{GDK_KEY_t, kCtrl, "t", true},
           Case{GDK_KEY_T, kCtrl | GDK_SHIFT_MASK, "t", false},
           Case{GDK_KEY_N, kCtrl | GDK_SHIFT_MASK, "n", true},
           Case{GDK_KEY_w, kCtrl, "w", true},
           Case{GDK_KEY_l, kCtrl, "l", true},
           Case{GDK_KEY_ISO_Left_Tab, kCtrl | GDK_SHIFT_MASK, "Tab", true},
           Case{GDK_KEY_Page_Down, kCtrl, "PageDown", true},
           Case{GDK_KEY_9, kCtrl, "9", true},
           Case{GDK_KEY_Left, GDK_MOD1_MASK, "ArrowLeft", true},
           Case{GDK_KEY_F5, 0, "F5", true},
           Case{GDK_KEY_F12, 0, "F12", true},
           Case{GDK_KEY_t, GDK_META_MASK, "t", true},
           // The page's keys.
           Case{GDK_KEY_a, kCtrl, "a", false},
           Case{GDK_KEY_c, kCtrl, "c", false},
           Case{GDK_KEY_t, 0, "t", false},
           Case{GDK_KEY_Escape, 0, "Escape", false},
           Case{GDK_KEY_Left, 0, "ArrowLeft", false},
           Case{GDK_KEY_F1, 0, "F1", false},
           Case{GDK_KEY_t, kCtrl | GDK_MOD1_MASK, "t", false},
       }) {
    // ASSERT and not EXPECT, because the lines below dereference the chord.
    auto chord = wk::chord_of(c.keyval, GdkModifierType(c.mods));
    ASSERT_TRUE(chord) << c.key;
    // Letters come out in lower case and named keys in the style of DOM key names, such as
    // "ArrowLeft" for GDK's Left.
    EXPECT_EQ(chord->key, c.key);
    EXPECT_EQ(wk::is_browser_shortcut(*chord), c.shortcut) << c.key << " " << c.mods;
  }
  // A modifier pressed alone yields no chord, so callers must test the result before using it.
  EXPECT_FALSE(wk::chord_of(GDK_KEY_Shift_L, GdkModifierType(0)));

  // The address bar, a new tab or a panel takes the keyboard; reloading or switching tabs leaves it.
  for (auto [keyval, mods, moves] : std::vector<std::tuple<guint, unsigned, bool>>{
           {GDK_KEY_t, GDK_CONTROL_MASK, true},
           {GDK_KEY_l, GDK_CONTROL_MASK, true},
           {GDK_KEY_F6, 0, true},
           {GDK_KEY_r, GDK_CONTROL_MASK, false},
           {GDK_KEY_Tab, GDK_CONTROL_MASK, false},
           {GDK_KEY_a, GDK_CONTROL_MASK, false},
       })
    EXPECT_EQ(wk::moves_focus_to_interface(*wk::chord_of(keyval, GdkModifierType(mods))), moves) << keyval;
}

}  // namespace
