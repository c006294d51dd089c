/*
 * Stores service entries by id and finds the ones whose keywords occur in a message. Two maps have
 * to agree: one holds the entries, the other leads from each keyword to the ids that carry it and
 * the keyword's position in that entry. Inserting and erasing update both, and matching depends on
 * it, because it follows ids and positions from the index into the entries without checking. An
 * entry's keywords must therefore stay unchanged while it is registered.
 */
#include "agent_runtime/entry.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/log.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace agent_runtime {

namespace {
constexpr const char* kRegistryTarget = "orvane_desktop::agent_runtime::registry";
constexpr size_t kShortKeyword = 3;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
}  // namespace

// Lowercases by Unicode rules and copies invalid bytes unchanged. The result can differ in length
// from the input, so the reserved size is only an estimate.
std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto step = base::utf8::decode(text, i);
    if (step.valid)
      base::unicode::append_lower(out, step.c);
    else
      out.append(text.substr(i, step.len));
    i += step.len;
  }
  return out;
}

// Advances by whole decoded steps, so the cut does not split a valid character: "éa" cut to 1
// keeps both bytes of "é".
std::string truncate_chars(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < n; ++count) i += base::utf8::decode(text, i).len;
  return std::string(text.substr(0, i));
}

uint64_t unix_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would otherwise turn into a huge unsigned number.
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Accepts only "synthetic" and "live", after trimming and ASCII lowercasing. Everything else gives
// nullopt, which lets the caller tell an explicit "live" from no usable declaration.
std::optional<std::string> VexaServiceEntry::declared_fidelity() const {
  if (!quality || !quality->is_object()) return std::nullopt;
  auto it = quality->find("data_fidelity");
  if (it == quality->end() || !it->is_string()) return std::nullopt;
  const auto& declared = it->get_ref<const std::string&>();
  auto folded = ascii_lower(base::unicode::trim(declared));
  if (folded == "synthetic" || folded == "live") return folded;
  base::log::debug(kRegistryTarget,
                   fmt::format("[registry] {} declared quality.data_fidelity '{}', which this client does not know — "
                               "treating the service as having declared nothing",
                               id, truncate_chars(declared, 32)));
  return std::nullopt;
}

// A usable declaration outranks the source: an entry from Brisa that declares "live" gives false.
// The source decides only when nothing usable was declared.
bool VexaServiceEntry::carries_demonstration_data() const {
  if (auto fidelity = declared_fidelity()) return *fidelity == "synthetic";
  return source == ServiceSource::Brisa;
}

// Splits at everything that is not a letter or digit and drops words shorter than 2 bytes: "Hi, 5
// km/h" gives "hi" and "km". The length is in bytes, so a single accented letter is kept.
std::vector<std::string> message_words(std::string_view message) {
  std::vector<std::string> words;
  std::string word;
  auto finish = [&] {
    if (word.size() >= 2) words.push_back(std::move(word));
    // A moved-from string has unspecified content, so it must be cleared before the next word is
    // collected.
    word.clear();
  };
  for (size_t i = 0; i < message.size();) {
    auto step = base::utf8::decode(message, i);
    i += step.len;
    if (step.valid && base::unicode::is_alphanumeric(step.c))
      base::unicode::append_lower(word, step.c);
    else
      finish();
  }
  // The last word has no separator behind it and would be lost without this call.
  finish();
  return words;
}

// Needs the entry that was indexed, because its keywords are the only way back to the index.
// Keywords left without holders are removed, so the index does not grow with stale words.
void ServiceRegistry::unindex(const std::string& id, const VexaServiceEntry& entry) {
  for (const auto& keyword : entry.keywords) {
    auto it = index_.find(keyword);
    // For a keyword listed twice, the first pass may already have removed the whole list.
    if (it == index_.end()) continue;
    auto& holders = it->second;
    holders.erase(std::remove_if(holders.begin(), holders.end(), [&](const auto& h) { return h.first == id; }),
                  holders.end());
    if (holders.empty()) index_.erase(it);
  }
}

// Registering an id again first withdraws its old keywords. Otherwise old words would still match,
// and their positions could point past the end of the new keyword list. The entry must not be
// null.
void ServiceRegistry::insert(const std::string& id, EntryPtr entry) {
  if (auto old = entries_.find(id); old != entries_.end()) unindex(id, *old->second);
  for (size_t k = 0; k < entry->keywords.size(); ++k) {
    auto& holders = index_[entry->keywords[k]];
    // A keyword listed twice keeps its first position.
    bool held = std::any_of(holders.begin(), holders.end(), [&](const auto& h) { return h.first == id; });
    if (!held) holders.emplace_back(id, k);
  }
  entries_[id] = std::move(entry);
}

bool ServiceRegistry::erase(const std::string& id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  unindex(id, *it->second);
  entries_.erase(it);
  return true;
}

// The pointer is borrowed and can dangle once the entry is erased or replaced; find_shared returns
// a pointer that keeps the entry alive.
const VexaServiceEntry* ServiceRegistry::find(const std::string& id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : it->second.get();
}

EntryPtr ServiceRegistry::find_shared(const std::string& id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : it->second;
}

std::vector<std::pair<std::string, EntryPtr>> ServiceRegistry::snapshot() const {
  return {entries_.begin(), entries_.end()};
}

// A word matches a keyword equal to it or to one of its beginnings of at least 3 bytes, so
// "recipes" finds the keyword "recipe", but "recipe" does not find "recipes". Each service appears
// once, and the order of the result is unspecified because it comes from a hash map.
std::vector<const VexaServiceEntry*> ServiceRegistry::match_services(std::string_view message) const {
  auto words = message_words(message);
  // catalogue id -> the lowest keyword position that matched
  std::unordered_map<std::string_view, size_t> best;
  auto offer = [&](const std::string& candidate, bool whole_word) {
    auto it = index_.find(candidate);
    if (it == index_.end()) return;
    for (const auto& [id, position] : it->second) {
      if (!whole_word && candidate.size() < kShortKeyword) continue;
      // emplace leaves an existing slot alone, so the next line lowers the position by hand. The
      // stored ids are views into the index, which does not change during this call.
      auto [slot, fresh] = best.emplace(id, position);
      if (!fresh && position < slot->second) slot->second = position;
    }
  };
  std::string prefix;
  for (const auto& word : words) {
    offer(word, true);
    for (size_t len = kShortKeyword; len < word.size(); ++len) {
      // The cut is by bytes and can fall inside a multi-byte letter. Such a piece equals no
      // well-formed keyword and simply finds nothing.
      prefix.assign(word, 0, len);
      offer(prefix, false);
    }
  }
  std::vector<const VexaServiceEntry*> matched;
  matched.reserve(best.size());
  bool logging = base::log::enabled(base::log::Level::Debug, kRegistryTarget);
  for (const auto& [id, position] : best) {
    // The lookup is used unchecked because each indexed id has an entry as long as insert and
    // erase keep both maps in step.
    const auto* entry = entries_.find(std::string(id))->second.get();
    if (logging)
      base::log::debug(kRegistryTarget, fmt::format("[registry] keyword '{}' → {} ({})", entry->keywords[position], id,
                                                    entry->base_url));
    matched.push_back(entry);
  }
  return matched;
}

}  // namespace agent_runtime
