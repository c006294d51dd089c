#pragma once
// One data service of the assistant's catalogue, and the catalogue itself.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "vexa_client/endpoint.h"

namespace agent_runtime {

using Json = base::json::Json;
using vexa_client::endpoint::EndpointPath;

// The file spells the kinds "Brisa" and "External".
enum class ServiceSource { Brisa, External };

struct VexaEndpoint {
  EndpointPath path;
  std::string method;
  std::string description;
  bool supports_search = false;
  bool auth_required = false;
};

struct VexaResponseSchema {
  std::vector<std::string> result_keys;
  std::vector<std::string> result_types;
};

struct VexaPreviewFields {
  std::string title;
  std::string snippet;
  std::optional<std::string> image;
  std::vector<std::string> meta;
};

struct VexaSearch {
  EndpointPath endpoint;
  std::string param;
  std::vector<std::string> domain_tags;
  double relevance_weight = 0.5;
  std::optional<VexaResponseSchema> response_schema;
  std::optional<VexaPreviewFields> preview_fields;
};

struct DeclaredMark {
  std::string path;
  std::string hints_version;
};

// Members in the cache file's key order.
struct VexaServiceEntry {
  std::string id;
  std::string name;
  std::string base_url;
  std::string category;
  std::vector<VexaEndpoint> endpoints;
  Json hints;
  std::optional<Json> publisher;
  std::optional<std::string> auth_kind;
  std::vector<std::string> keywords;
  ServiceSource source = ServiceSource::External;
  std::optional<VexaSearch> search;
  std::vector<std::string> languages;
  std::optional<Json> navigation;
  std::optional<Json> i18n;
  std::optional<DeclaredMark> mark;
  std::vector<std::string> content_taxonomy;
  std::vector<std::string> intents;
  std::vector<Json> featured;
  std::optional<Json> quality;
  std::vector<Json> relationships;
  std::optional<Json> content_stats;

  // "synthetic" or "live" when the quality block declares one of them
  // (trimmed, ASCII lower case); other texts log at debug level.
  std::optional<std::string> declared_fidelity() const;
  // The declared fidelity, else true exactly for a reference service.
  bool carries_demonstration_data() const;
};

using EntryPtr = std::shared_ptr<const VexaServiceEntry>;

// The catalogue: id -> entry. Entries are immutable once held, so a snapshot
// is a copy of pointers. A keyword index keeps matching independent of the
// number of services. Not synchronised: the mind guards it with a lock.
class ServiceRegistry {
 public:
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  // Replaces any entry held under `id`.
  void insert(const std::string& id, EntryPtr entry);
  void insert(const std::string& id, VexaServiceEntry entry) {
    insert(id, std::make_shared<const VexaServiceEntry>(std::move(entry)));
  }
  bool erase(const std::string& id);
  const VexaServiceEntry* find(const std::string& id) const;
  EntryPtr find_shared(const std::string& id) const;
  const std::unordered_map<std::string, EntryPtr>& entries() const { return entries_; }
  // All (id, entry) pairs; cheap (no entry is copied).
  std::vector<std::pair<std::string, EntryPtr>> snapshot() const;

  // Entries whose keywords occur in the message, each once, logged with the
  // first of its keywords that matched. A word matches a keyword it equals
  // or starts with; a keyword under 3 bytes matches only an equal word.
  std::vector<const VexaServiceEntry*> match_services(std::string_view message) const;

 private:
  void unindex(const std::string& id, const VexaServiceEntry& entry);
  std::unordered_map<std::string, EntryPtr> entries_;
  // keyword -> (catalogue id, index of the keyword in the entry's list)
  std::unordered_map<std::string, std::vector<std::pair<std::string, size_t>>> index_;
};

// The message's words: Unicode lower case, split at every character that is
// not alphanumeric, words of at least 2 bytes.
std::vector<std::string> message_words(std::string_view message);

// Helpers shared by the readers and builders.
std::string lower(std::string_view text);
// The longest prefix with at most `n` characters, cut on a character boundary.
std::string truncate_chars(std::string_view text, size_t n);
// Whole seconds since the Unix epoch; 0 before 1970.
uint64_t unix_now();

inline constexpr const char* kMindTarget = "orvane_desktop::agent_runtime::mind";

}  // namespace agent_runtime
