#pragma once
// Process-wide logging: records with a level, a target (module path), a
// message and key=value fields, filtered by target=level directives and
// written to standard output and, optionally, a log file.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace base::log {

enum class Level { Trace = 0, Debug, Info, Warn, Error, Off };

using Fields = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kDefaultFilter = "warn,orvane_desktop=info,vexa_client=info,llm_client=info";
// The environment variable that carries the filter directives.
inline constexpr const char* kFilterVariable = "ORVANE_LOG";

struct Record {
  Level level;
  std::string target;
  std::string message;
  Fields fields;
};

// "warn,orvane_desktop=info,vexa_client::auth=debug". A target directive
// applies to the target itself and to every "target::..." below it; the
// longest matching directive wins.
class Filter {
 public:
  static std::optional<Filter> parse(std::string_view directives);
  static Filter defaults();
  bool enabled(Level level, std::string_view target) const;
  Level max_level() const;

 private:
  Level default_level_ = Level::Error;
  std::vector<std::pair<std::string, Level>> targets_;
};

std::string_view level_name(Level level);

struct SinkOptions {
  Filter filter = Filter::defaults();
  bool colour = true;
  std::optional<std::filesystem::path> file;  // opened (truncated) by install
};

// Installs the one process-wide sink. Fails when a sink is already installed.
// Returns the path of the active log file (none when it could not be created).
bool install(SinkOptions options, std::optional<std::filesystem::path>* active_file = nullptr);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message, Fields fields = {});
void flush();

// Formats one line as written to the log file (no colour).
std::string format_line(const Record& record, bool colour);

// Tests: observe every record that passes the filter (or all when no sink).
using Observer = std::function<void(const Record&)>;
void set_observer(Observer observer);

inline void trace(std::string_view t, std::string_view m, Fields f = {}) { write(Level::Trace, t, m, std::move(f)); }
inline void debug(std::string_view t, std::string_view m, Fields f = {}) { write(Level::Debug, t, m, std::move(f)); }
inline void info(std::string_view t, std::string_view m, Fields f = {}) { write(Level::Info, t, m, std::move(f)); }
inline void warn(std::string_view t, std::string_view m, Fields f = {}) { write(Level::Warn, t, m, std::move(f)); }
inline void error(std::string_view t, std::string_view m, Fields f = {}) { write(Level::Error, t, m, std::move(f)); }

}  // namespace base::log
