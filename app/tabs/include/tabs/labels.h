#pragma once
// The tab-label rules, as the tab code names them; they live in developer
// mode's labels (one copy).
#include "devmode/labels.h"

namespace tabs::labels {

using devmode::kAppWindowPrefix;
using devmode::kMountedPrefix;
using devmode::kTabPrefix;
using devmode::tab_of_label;
using devmode::TabLabel;
// The webview label of a tab id; a streaming window's id is its label.
inline std::string label_of_tab(std::string_view tab_id) {
  return devmode::label_candidate(tab_id);
}

}  // namespace tabs::labels
