/*
 * Offers the tab registry to the engine through its TabDirectory interface. Nothing is cached:
 * each call asks the registry or the label rules again, so answers follow tabs as they open and
 * close.
 */
#include "tabs/directory.h"

#include "tabs/labels.h"
#include "tabs/registry.h"

namespace tabs {
namespace {

class RegistryDirectory final : public engine::TabDirectory {
 public:
  explicit RegistryDirectory(std::function<bool(std::string_view)> streaming_knows)
      : streaming_knows_(std::move(streaming_knows)) {}

  // A registered label that tab_of_label cannot turn into a tab is left out, so the list may be
  // shorter than the registry's. The streaming_knows callback is handed to that decision.
  std::vector<Entry> tabs() const override {
    std::vector<Entry> out;
    for (const auto& t : registry().tabs())
      if (auto tab = labels::tab_of_label(t.label, streaming_knows_)) out.push_back({tab->id, t.label, tab->streaming});
    return out;
  }
  std::string label_of(std::string_view tab_id) const override { return labels::label_of_tab(tab_id); }
  base::json::Json profile_of(std::string_view tab_id) const override {
    return registry().profile_of(tab_id).to_json();
  }
  // Gives only x and y; none means that no bounds are stored for the label.
  std::optional<std::pair<double, double>> stored_position(std::string_view label) const override {
    auto b = registry().bounds(label);
    if (!b) return std::nullopt;
    return std::pair<double, double>{b->x, b->y};
  }
  WebKitWebView* find(std::string_view label) const override { return registry().view(label); }

 private:
  std::function<bool(std::string_view)> streaming_knows_;
};

}  // namespace

std::shared_ptr<engine::TabDirectory> tab_directory(std::function<bool(std::string_view)> streaming_knows) {
  return std::make_shared<RegistryDirectory>(std::move(streaming_knows));
}

}  // namespace tabs
