/*
 * Builds short signal tags from a limited character set, collects them without duplicates and
 * writes a Mark with its signals as a JSON object.
 */
#include "vitrin/mark.h"

#include <algorithm>

namespace vitrin {
namespace {

bool tag_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

Signal Signal::tagged(std::string_view kind, std::string_view detail) {
  // 48 bytes less one for the colon, so a kind of 7 leaves 40 for the detail. Characters outside
  // the set are dropped, not replaced: `a b/c` is kept as `abc`.
  size_t room = kind.size() >= 47 ? 0 : 47 - kind.size();
  std::string kept;
  for (char c : detail) {
    if (kept.size() >= room) break;
    if (tag_char(c)) kept += c;
  }
  std::string tag = std::string(kind) + ":" + (kept.empty() ? std::string("unknown") : kept);
  bool ok = !tag.empty() && tag.size() <= 48 &&
            std::all_of(tag.begin(), tag.end(), [](char c) { return tag_char(c) || c == ':'; });
  if (!ok) return Signal(std::string(kind) + ":unknown");
  return Signal(std::move(tag));
}

void SignalList::add(Signal s) {
  // Once the list is full, later signals are dropped without notice, so the earliest ones stay.
  if (items_.size() >= kMax) return;
  if (std::find(items_.begin(), items_.end(), s) != items_.end()) return;
  items_.push_back(std::move(s));
}

std::string_view by_text(By by) {
  return by == By::Client ? "client" : "gateway";
}

std::string_view method_text(Method m) {
  switch (m) {
    case Method::Declared:
      return "declared";
    case Method::Structure:
      return "structure";
    case Method::Model:
      return "model";
  }
  // Reached only by a value that is none of the enumerators.
  return "declared";
}

Json Mark::to_json() const {
  Json out = Json::object();
  out["by"] = by_text(by);
  out["from"] = from;
  out["method"] = method_text(method);
  out["engine"] = "vitrin/0.2.1";
  out["ts"] = ts;
  Json sig = Json::array();
  for (const auto& s : signals) sig.push_back(s.text());
  out["signals"] = std::move(sig);
  // Left out when empty, while `signals` is written even as an empty array.
  if (!synthesized.empty()) out["synthesized"] = synthesized;
  return out;
}

}  // namespace vitrin
