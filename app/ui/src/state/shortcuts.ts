// Keyboard shortcuts of the browser window.

export type Action =
  | { kind: "newTab"; private: boolean }
  | { kind: "closeTab" }
  | { kind: "focusAddress" }
  | { kind: "reload" }
  | { kind: "back" }
  | { kind: "forward" }
  | { kind: "cycleTab"; delta: number }
  | { kind: "selectTab"; index: number } // -1: the last tab
  | { kind: "bookmarks" }
  | { kind: "bookmarkPage" }
  | { kind: "settings" }
  | { kind: "devtools" }
  | { kind: "escape" };

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

// Which shortcut a key press is, if any.
export function shortcutAction(e: KeyLike): Action | null {
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const ctrl = e.ctrlKey || e.metaKey;
  if (ctrl && !e.altKey) {
    if (key === "t" && !e.shiftKey) return { kind: "newTab", private: false };
    if (key === "n" && e.shiftKey) return { kind: "newTab", private: true };
    if (key === "w" && !e.shiftKey) return { kind: "closeTab" };
    if (key === "l" && !e.shiftKey) return { kind: "focusAddress" };
    if (key === "r" && !e.shiftKey) return { kind: "reload" };
    if (key === "Tab") return { kind: "cycleTab", delta: e.shiftKey ? -1 : 1 };
    if (key === "PageDown" && !e.shiftKey) return { kind: "cycleTab", delta: 1 };
    if (key === "PageUp" && !e.shiftKey) return { kind: "cycleTab", delta: -1 };
    if (/^[1-8]$/.test(key) && !e.shiftKey) return { kind: "selectTab", index: Number(key) - 1 };
    if (key === "9" && !e.shiftKey) return { kind: "selectTab", index: -1 };
    if ((key === "o" || key === "b") && e.shiftKey) return { kind: "bookmarks" };
    if (key === "d" && !e.shiftKey) return { kind: "bookmarkPage" };
    if (key === ",") return { kind: "settings" };
    if (key === "i" && e.shiftKey) return { kind: "devtools" };
    return null;
  }
  if (e.altKey && !ctrl && !e.shiftKey) {
    if (key === "ArrowLeft") return { kind: "back" };
    if (key === "ArrowRight") return { kind: "forward" };
    if (key === "d") return { kind: "focusAddress" };
    return null;
  }
  if (!ctrl && !e.altKey && !e.shiftKey) {
    if (key === "F5") return { kind: "reload" };
    if (key === "F6") return { kind: "focusAddress" };
    if (key === "F12") return { kind: "devtools" };
    if (key === "Escape") return { kind: "escape" };
  }
  return null;
}

// The list the settings page shows.
export const shortcutList: [string, string][] = [
  ["Ctrl+T", "New tab"],
  ["Ctrl+Shift+N", "New private tab"],
  ["Ctrl+W", "Close tab"],
  ["Ctrl+Tab / Ctrl+Shift+Tab", "Next / previous tab"],
  ["Ctrl+1 … Ctrl+8, Ctrl+9", "Go to tab 1 … 8, the last tab"],
  ["Ctrl+L, Alt+D, F6", "Focus the address bar"],
  ["Ctrl+R, F5", "Reload"],
  ["Alt+←  /  Alt+→", "Back / forward"],
  ["Ctrl+D", "Bookmark this page"],
  ["Ctrl+Shift+O, Ctrl+Shift+B", "Show bookmarks"],
  ["Ctrl+,", "Settings"],
  ["Ctrl+Shift+I, F12", "Developer tools of the page"],
  ["Esc", "Close the panel"],
];
