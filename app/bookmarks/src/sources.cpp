/*
 * Finds browser bookmark stores on disk and reads the one chosen. Detection builds the base
 * folders for the given system, looks for profiles in each and returns candidates with an id, a
 * path and a kind; reading then uses the kind to pick the parser. A folder that exists but may not
 * be opened becomes a candidate of the denied kind, so it can be reported instead of vanishing
 * from the list. The base locations are passed in, so detection itself doesn't consult the
 * environment for them.
 */
#include "bookmarks/sources.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "base/paths.h"
#include "base/unicode.h"
#include "bookmarks/chromium.h"
#include "bookmarks/files.h"
#include "bookmarks/firefox.h"
#include "bookmarks/safari.h"

namespace bookmarks::sources {

namespace fs = std::filesystem;

namespace {

struct Base {
  Source browser;
  std::string id_prefix;
  std::string name;
  fs::path dir;
};

// The error-code overload makes a missing or inaccessible path count as "no" instead of throwing.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool denied(int err) {
  return err == EACCES || err == EPERM;
}

// Last component, trailing separators ignored; "" when there is none.
std::string last_component(const fs::path& p) {
  std::string s = p.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return files::file_name_text(fs::path(s));
}

// Used for sorting only. "Profile 12" gives 12, while a name with no number, with other characters
// or with a number beyond 32 bits gives 0.
uint32_t profile_number(std::string_view name) {
  while (name.substr(0, 8) == "Profile ") name.remove_prefix(8);
  if (!name.empty() && name[0] == '+') name.remove_prefix(1);
  if (name.empty()) return 0;
  uint64_t v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so the value stays below 2^32 before the next multiplication and
    // can't overflow 64 bits.
    if (v > std::numeric_limits<uint32_t>::max()) return 0;
  }
  return static_cast<uint32_t>(v);
}

std::vector<Base> chromium_bases(const Locations& at, OsKind os) {
  std::vector<Base> out;
  // A base whose starting folder is unknown is left out.
  auto add = [&](const std::optional<fs::path>& start, Source b, std::string prefix, std::string name, fs::path rel) {
    if (start) out.push_back({b, std::move(prefix), std::move(name), *start / rel});
  };
  auto std_name = [](Source s) { return std::string(display_name(s)); };
  switch (os) {
    case OsKind::Linux:
      add(at.config, Source::Chrome, "chrome", std_name(Source::Chrome), "google-chrome");
      // Chromium (Debian's own package among others) shares Chrome's format.
      add(at.config, Source::Chrome, "chromium", "Chromium", "chromium");
      add(at.config, Source::Edge, "edge", std_name(Source::Edge), "microsoft-edge");
      add(at.config, Source::Brave, "brave", std_name(Source::Brave), "BraveSoftware/Brave-Browser");
      break;
    case OsKind::Mac:
      add(at.config, Source::Chrome, "chrome", std_name(Source::Chrome), "Google/Chrome");
      add(at.config, Source::Edge, "edge", std_name(Source::Edge), "Microsoft Edge");
      add(at.config, Source::Brave, "brave", std_name(Source::Brave), "BraveSoftware/Brave-Browser");
      add(at.config, Source::Arc, "arc", std_name(Source::Arc), "Arc/User Data");
      break;
    case OsKind::Windows: {
      add(at.local_data, Source::Chrome, "chrome", std_name(Source::Chrome), "Google/Chrome/User Data");
      add(at.local_data, Source::Edge, "edge", std_name(Source::Edge), "Microsoft/Edge/User Data");
      add(at.local_data, Source::Brave, "brave", std_name(Source::Brave), "BraveSoftware/Brave-Browser/User Data");
      if (!at.local_data) break;
      std::error_code ec;
      fs::directory_iterator it(*at.local_data / "Packages", ec);
      if (ec) break;
      std::vector<fs::path> arcs;
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = files::file_name_text(it->path());
        // 22 is the length of the prefix; what follows it in the package folder's name may vary.
        if (name.size() >= 22 && name.compare(0, 22, "TheBrowserCompany.Arc_") == 0)
          arcs.push_back(it->path() / "LocalCache" / "Local" / "Arc" / "User Data");
      }
      // Directory order is unspecified, so the matches are sorted and the first is taken, which
      // keeps the choice stable between runs.
      if (!arcs.empty()) {
        std::sort(arcs.begin(), arcs.end());
        out.push_back({Source::Arc, "arc", std_name(Source::Arc), arcs.front()});
      }
      break;
    }
  }
  return out;
}

// The order matters: detect_firefox skips an id that is already in the list, so when two roots
// hold a profile folder of the same name, the earlier root wins.
std::vector<fs::path> firefox_roots(const Locations& at, OsKind os) {
  std::vector<fs::path> out;
  switch (os) {
    case OsKind::Linux:
      if (at.home) out.push_back(*at.home / ".mozilla/firefox");
      // Current releases keep new profiles under the XDG configuration folder.
      if (at.config) out.push_back(*at.config / "mozilla/firefox");
      if (at.home) {
        out.push_back(*at.home / "snap/firefox/common/.mozilla/firefox");
        out.push_back(*at.home / ".var/app/org.mozilla.firefox/.mozilla/firefox");
      }
      break;
    case OsKind::Mac:
      if (at.config) out.push_back(*at.config / "Firefox");
      break;
    case OsKind::Windows:
      if (at.config) out.push_back(*at.config / "Mozilla" / "Firefox");
      break;
  }
  return out;
}

bool has_id(const std::vector<Candidate>& list, std::string_view id) {
  return std::any_of(list.begin(), list.end(), [&](const Candidate& c) { return c.id == id; });
}

void detect_chromium(const Base& b, std::vector<Candidate>& out) {
  std::error_code ec;
  fs::directory_iterator it(b.dir, ec);
  // A browser that isn't installed adds nothing. When access is refused, a single entry with the
  // id "<prefix>:*" stands for the whole folder, as its profiles can't be listed.
  if (ec) {
    if (denied(ec.value()))
      out.push_back({b.id_prefix + ":*", b.dir, std::nullopt, CandidateKind::Denied, b.browser, b.name});
    return;
  }
  std::map<std::string, std::string> names;
  // The display names are optional: if the file can't be read or isn't valid UTF-8, the folder
  // names are shown instead.
  if (auto text = files::read_bytes(b.dir / "Local State"); text && base::unicode::is_valid_utf8(*text))
    names = chromium::profile_names(*text);
  std::vector<std::string> kept;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error in the middle of the listing ends it, but the profiles found so far are kept.
    if (ec) break;
    std::string name = files::file_name_text(it->path());
    bool profile = name == "Default" || (name.size() >= 8 && name.compare(0, 8, "Profile ") == 0);
    if (profile && is_regular(b.dir / it->path().filename() / "Bookmarks")) kept.push_back(std::move(name));
  }
  // "Default" comes first, because false sorts before true, then profiles by number, so "Profile
  // 2" precedes "Profile 10", which plain text order would reverse. The name settles equal
  // numbers.
  std::stable_sort(kept.begin(), kept.end(), [](const std::string& x, const std::string& y) {
    auto key = [](const std::string& n) { return std::make_tuple(n != "Default", profile_number(n)); };
    if (key(x) != key(y)) return key(x) < key(y);
    return x < y;
  });
  for (const auto& name : kept) {
    auto it_name = names.find(name);
    out.push_back({fmt::format("{}:{}", b.id_prefix, name), b.dir / name / "Bookmarks",
                   it_name != names.end() ? it_name->second : name, CandidateKind::Chromium, b.browser, b.name});
  }
}

void detect_firefox(const fs::path& root, std::vector<Candidate>& out) {
  auto text = files::read_bytes(root / "profiles.ini");
  if (!text) {
    // Several roots can be refused, yet they share one id, so it is added once.
    if (denied(text.error()) && !has_id(out, "firefox:*"))
      out.push_back({"firefox:*", root, std::nullopt, CandidateKind::Denied, Source::Firefox, "Firefox"});
    return;
  }
  if (!base::unicode::is_valid_utf8(*text)) return;
  for (const auto& p : firefox::profiles(*text, root)) {
    fs::path db = p.path / "places.sqlite";
    if (!is_regular(db)) continue;
    // The id uses just the profile's folder name: a path ending in "abc.default/" gives
    // "firefox:abc.default".
    std::string id = "firefox:" + last_component(p.path);
    if (has_id(out, id)) continue;
    out.push_back({std::move(id), db, p.name, CandidateKind::Firefox, Source::Firefox, "Firefox"});
  }
}

}  // namespace

Locations Locations::system() {
  Locations l;
  l.home = base::paths::home_dir();
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty value is ignored, as the XDG specification asks, and ".config" in the home
  // folder is used instead. Without a home folder either, `config` stays unset and the sources
  // based on it are skipped.
  if (xdg && xdg[0] == '/')
    l.config = fs::path(xdg);
  else if (l.home)
    l.config = *l.home / ".config";
  l.local_data = base::paths::data_dir();
  return l;
}

// Gives "Chromium (Work)" with a profile name and plain "Chromium" without one.
std::string Candidate::label() const {
  return profile ? fmt::format("{} ({})", browser_name, *profile) : browser_name;
}

std::vector<Candidate> detect(const Locations& at, OsKind os) {
  std::vector<Candidate> out;
  for (const auto& b : chromium_bases(at, os)) detect_chromium(b, out);
  for (const auto& root : firefox_roots(at, os)) detect_firefox(root, out);
  if (os == OsKind::Mac && at.home) {
    fs::path file = *at.home / "Library/Safari/Bookmarks.plist";
    struct stat st {};
    // The folder alone is enough to list Safari, even if the file itself can't be seen; the later
    // read then decides what is reported.
    if (::stat(file.c_str(), &st) == 0 || ::stat((*at.home / "Library/Safari").c_str(), &st) == 0)
      out.push_back({"safari", file, std::nullopt, CandidateKind::Safari, Source::Safari, "Safari"});
  }
  return out;
}

std::string import_folder_title(const Candidate& c) {
  return fmt::format("Imported from {}", c.label());
}

// A denied candidate fails at once without touching the disk. The return after the switch is
// reached only for a value outside the listed kinds.
Result<std::vector<ImportNode>> read(const Candidate& c) {
  switch (c.kind) {
    case CandidateKind::Chromium:
      return chromium::read(c.path);
    case CandidateKind::Firefox:
      return firefox::read(c.path);
    case CandidateKind::Safari:
      return safari::read(c.path);
    case CandidateKind::Denied:
      return tl::unexpected(BookmarkError::needs_full_disk_access());
  }
  return tl::unexpected(BookmarkError::unknown_source());
}

// Has three outcomes: links found makes the source available, a readable source without links is
// "empty", and a failed read leaves the count unset and gives a reason that separates missing disk
// access from other errors.
ImportSource describe(const Candidate& c, const Result<std::vector<ImportNode>>& r) {
  ImportSource s{c.id, c.browser, c.profile, c.label(), std::nullopt, false, std::nullopt};
  if (r) {
    s.count_estimate = count_links(*r);
    s.available = *s.count_estimate > 0;
    if (!s.available) s.reason = "empty";
  } else {
    s.reason = r.error().kind == ErrorKind::NeedsFullDiskAccess ? "needs_full_disk_access" : "unreadable";
  }
  return s;
}

Json to_json(const ImportSource& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["browser"] = to_text(s.browser);
  j["profile"] = s.profile ? Json(*s.profile) : Json(nullptr);
  j["label"] = s.label;
  j["countEstimate"] = s.count_estimate ? Json(*s.count_estimate) : Json(nullptr);
  j["available"] = s.available;
  // Unlike the profile and the count, which are sent as null when unset, the reason key is left
  // out altogether.
  if (s.reason) j["reason"] = *s.reason;
  return j;
}

}  // namespace bookmarks::sources
