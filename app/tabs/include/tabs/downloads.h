#pragma once
// Where downloads go, under which name, and how many a page may start unasked.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace tabs::downloads {

// Downloads a page may have running at once without a user gesture.
inline constexpr int kUnpromptedLimit = 3;

// The last path segment of `suggested`, without control characters, slashes and leading
// dots; "download" when nothing is left.
std::string safe_name(std::string_view suggested);

// `dir`/`name` when free, else the first free "stem (1).ext", "stem (2).ext", …
// (the extension is what follows the last dot; a name with none gets "name (1)").
// A path in `reserved` counts as taken (a download that has not created its file yet).
std::filesystem::path free_path(const std::filesystem::path& dir, std::string_view name,
                                const std::set<std::filesystem::path>& reserved = {});

// The XDG download folder; ~/Downloads when none is set (or it is the home folder itself).
std::filesystem::path folder();

// Which downloads a page may start: below the limit always, beyond it only after a user
// gesture in that tab (a gesture lets the tab's next download through). Not thread-safe: one owner thread.
class Gate {
 public:
  void gesture(const std::string& tab);
  bool admit(const std::string& tab);  // true: counted as running until done()
  void done(const std::string& tab);
  int running(const std::string& tab) const;

 private:
  struct Count {
    int running = 0;
    bool gesture = false;
  };
  std::map<std::string, Count, std::less<>> tabs_;
};

}  // namespace tabs::downloads
