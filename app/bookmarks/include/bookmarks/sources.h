#pragma once
// Finding other browsers' bookmark data on this machine, and reading a
// found candidate with the reader of its kind.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bookmarks/model.h"

namespace bookmarks::sources {

struct Locations {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> config;      // $XDG_CONFIG_HOME or ~/.config
  std::optional<std::filesystem::path> local_data;  // $XDG_DATA_HOME or ~/.local/share
  static Locations system();
};

enum class OsKind { Mac, Windows, Linux };
enum class CandidateKind { Chromium, Firefox, Safari, Denied };

struct Candidate {
  std::string id;
  std::filesystem::path path;  // the file to read; the refused folder for Denied
  std::optional<std::string> profile;
  CandidateKind kind = CandidateKind::Chromium;
  Source browser = Source::Chrome;
  std::string browser_name;  // display name in the label ("Chrome", "Chromium" ...)
  std::string label() const;
};

// Never fails: what cannot be found or read is left out; a browser folder
// the system refuses to open yields one Denied placeholder.
std::vector<Candidate> detect(const Locations& at, OsKind os);

std::string import_folder_title(const Candidate& c);

// The reader of the candidate's kind; blocking.
Result<std::vector<ImportNode>> read(const Candidate& c);

struct ImportSource {
  std::string id;
  Source browser = Source::Chrome;
  std::optional<std::string> profile;
  std::string label;
  std::optional<uint64_t> count_estimate;
  bool available = false;
  std::optional<std::string> reason;  // "empty", "needs_full_disk_access", "unreadable"
};
ImportSource describe(const Candidate& c, const Result<std::vector<ImportNode>>& read_result);
Json to_json(const ImportSource& s);

}  // namespace bookmarks::sources
