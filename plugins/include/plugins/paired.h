#pragma once
// The plugins the user has paired and what was granted: "paired.json" in the
// plugin folder. The tokens are in the keychain, never here.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "plugins/error.h"

namespace plugins::paired {

struct PairedRecord {
  std::string id;
  std::string name;
  std::string plugin_type;
  std::optional<std::string> instance_id;
  std::vector<std::string> scopes;
  int64_t paired_at = 0;
  std::optional<std::string> exe;
  base::json::SortedJson options = base::json::SortedJson::object();
  bool operator==(const PairedRecord&) const = default;
};

using Records = std::map<std::string, PairedRecord>;

// The pretty document {"version": 1, "plugins": {...}}.
std::string to_text(const Records& records);
// The records of a document; the reader's message when it does not read.
base::Result<Records> from_text(std::string_view text);

class PairedStore {
 public:
  explicit PairedStore(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

  // Nothing paired when the file is missing or unreadable.
  Records load() const;
  // Replaces the file with these records.
  PResult<void> save(const Records& records);
  // Takes the records to write under the save lock, so that of two saves
  // the later one always writes the later state.
  PResult<void> save_with(const std::function<Records()>& snapshot);

 private:
  PResult<void> write(const Records& records);
  std::filesystem::path path_;
  std::mutex save_lock_;
};

}  // namespace plugins::paired
