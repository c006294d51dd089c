/*
 * Converts between webview labels and tab ids in both directions; label_of_tab accepts a label
 * only if tab_of_label turns it back into the same id.
 */
#include "devmode/labels.h"

namespace devmode {

std::optional<TabLabel> tab_of_label(std::string_view label, const StreamingKnows& streaming_knows) {
  // The strict size comparison rejects a bare prefix, so no label yields an empty id here.
  if (label.size() > kTabPrefix.size() && label.starts_with(kTabPrefix)) {
    std::string id(label.substr(kTabPrefix.size()));
    bool streaming = id.starts_with(kMountedPrefix);
    return TabLabel{std::move(id), streaming};
  }
  // App window labels stay whole as ids, and count only while the callback knows them.
  if (label.starts_with(kAppWindowPrefix) && streaming_knows && streaming_knows(label))
    return TabLabel{std::string(label), true};
  return std::nullopt;
}

std::string label_candidate(std::string_view tab_id) {
  if (tab_id.starts_with(kAppWindowPrefix)) return std::string(tab_id);
  return std::string(kTabPrefix) + std::string(tab_id);
}

std::optional<std::string> label_of_tab(std::string_view tab_id, const StreamingKnows& streaming_knows) {
  auto label = label_candidate(tab_id);
  auto back = tab_of_label(label, streaming_knows);
  if (!back || back->id != tab_id) return std::nullopt;
  return label;
}

}  // namespace devmode
