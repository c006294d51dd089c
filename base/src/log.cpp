/*
 * Turns log calls into single text lines on stdout and, if asked, in a file, with one process-wide
 * sink holding the filter, the colour choice, the file and an observer. A record goes from write
 * through the filter to the observer and, once install has run, through format_line to the
 * streams. GLib messages take the same route by way of glib_writer. The sink's mutex is not
 * recursive and stays held while the observer runs, so an observer must not call enabled, write,
 * flush or set_observer.
 */
#include "base/log.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include <fmt/chrono.h>

namespace base::log {
namespace {

// Ignores case, so "Info" and "INFO" both work. The cast to unsigned char matters because
// std::tolower is undefined for negative values.
std::optional<Level> parse_level(std::string_view s) {
  std::string l;
  for (char c : s) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (l == "trace") return Level::Trace;
  if (l == "debug") return Level::Debug;
  if (l == "info") return Level::Info;
  if (l == "warn" || l == "warning") return Level::Warn;
  if (l == "error") return Level::Error;
  if (l == "off") return Level::Off;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-')) return false;
  return true;
}

struct Sink {
  std::mutex mu;
  Filter filter = Filter::defaults();
  bool colour = false;
  std::FILE* file = nullptr;
  Observer observer;
};

// Never destroyed: runtime threads may still log while the process exits.
Sink& sink() {
  static Sink* s = new Sink;
  return *s;
}
// Set by the first install call and not cleared afterwards. Until then write serves the observer
// alone and prints nothing.
std::atomic<bool> g_installed{false};

bool needs_quotes(std::string_view v) {
  // An empty value is quoted so that it shows as k="" and not as a bare k=.
  if (v.empty()) return true;
  for (char c : v)
    if (c == ' ' || c == '"' || c == '=' || c == '\n' || c == '\r' || c == '\t' || c == '\x1b') return true;
  return false;
}

std::string quote(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    // These three would break the line or reach the terminal as control codes, so they become
    // visible escapes. A tab is quoted but kept as it is.
    if (c == '\n' || c == '\r' || c == '\x1b') {
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\e";
      continue;
    }
    out += c;
  }
  out += '"';
  return out;
}

const char* colour_of(Level l) {
  switch (l) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
    default: return "";
  }
}

// GLib's and the libraries' own messages join our records under target "glib".
GLogWriterOutput glib_writer(GLogLevelFlags flags, const GLogField* fields, gsize n, gpointer) {
  // Levels that match no branch below, such as GLib's message and info, stay at Info.
  Level level = Level::Info;
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) level = Level::Error;
  else if (flags & G_LOG_LEVEL_WARNING) level = Level::Warn;
  else if (flags & G_LOG_LEVEL_DEBUG) level = Level::Debug;
  std::string domain = "glib", message;
  for (gsize i = 0; i < n; ++i) {
    std::string_view key = fields[i].key;
    // In GLib's structured fields a negative length marks a nul-terminated string, the one form
    // that can be read as a C string here.
    if (fields[i].length < 0) {
      if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
      else if (key == "GLIB_DOMAIN" && fields[i].value) domain = fmt::format("glib::{}", static_cast<const char*>(fields[i].value));
    }
  }
  // Leaves only characters that valid_target also accepts, so a directive can name the result:
  // domain GLib-GIO becomes glib::GLib_GIO.
  for (char& c : domain)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == ':')) c = '_';
  write(level, domain, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    default: return "OFF";
  }
}

// Reads a comma-separated list such as "info,net=debug": a bare level sets the default and
// target=level adds a rule. Empty items are skipped, but one bad item rejects the whole text, as
// does a text without any item. A later bare level replaces an earlier one.
std::optional<Filter> Filter::parse(std::string_view directives) {
  Filter f;
  bool any = false;
  while (!directives.empty()) {
    auto comma = directives.find(',');
    std::string_view item = trim(directives.substr(0, comma));
    directives = comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      auto l = parse_level(item);
      if (!l) return std::nullopt;
      f.default_level_ = *l;
    } else {
      auto target = trim(item.substr(0, eq));
      auto l = parse_level(trim(item.substr(eq + 1)));
      if (!l || !valid_target(target)) return std::nullopt;
      f.targets_.emplace_back(std::string(target), *l);
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return f;
}

// The result is dereferenced unchecked, so kDefaultFilter has to be a text that parse accepts.
Filter Filter::defaults() { return *parse(kDefaultFilter); }

bool Filter::enabled(Level level, std::string_view target) const {
  if (level == Level::Off) return false;
  Level limit = default_level_;
  size_t best = 0;
  bool found = false;
  for (const auto& [t, l] : targets_) {
    // A rule covers its own target and those nested below it after "::", so "net" covers
    // "net::http" but not "network". With rules net=warn and net::http=debug, "net::http::x"
    // matches both and the longer one decides. At equal length the later rule wins.
    bool match = target == t || (target.size() > t.size() && target.substr(0, t.size()) == t &&
                                 target.substr(t.size(), 2) == "::");
    if (match && (!found || t.size() >= best)) {
      best = t.size();
      limit = l;
      found = true;
    }
  }
  return limit != Level::Off && level >= limit;
}

// Returns the most verbose level that any rule lets through, which is the smallest value because
// levels rise with severity.
Level Filter::max_level() const {
  Level m = default_level_;
  for (const auto& [t, l] : targets_) m = std::min(m, l);
  return m;
}

std::string format_line(const Record& r, bool colour) {
  auto now = std::chrono::system_clock::now();
  std::string line = fmt::format("{:%Y-%m-%dT%H:%M:%S}Z ", std::chrono::floor<std::chrono::microseconds>(now));
  if (colour) line += colour_of(r.level);
  // Pads the name to five characters, so INFO and WARN line up with ERROR.
  line += fmt::format("{:>5}", level_name(r.level));
  if (colour) line += "\x1b[0m";
  line += ' ';
  if (colour) line += "\x1b[2m";
  line += r.target;
  line += ':';
  if (colour) line += "\x1b[0m";
  line += ' ';
  // One record is one line: control characters from outside input are escaped.
  for (char c : r.message) {
    if (c == '\n') line += "\\n";
    else if (c == '\r') line += "\\r";
    else if (c == '\x1b') line += "\\e";
    else line += c;
  }
  for (const auto& [k, v] : r.fields) {
    line += ' ';
    if (colour) line += "\x1b[3m";
    line += k;
    if (colour) line += "\x1b[0m";
    line += '=';
    line += needs_quotes(v) ? quote(v) : v;
  }
  line += '\n';
  return line;
}

bool install(SinkOptions options, std::optional<std::filesystem::path>* active_file) {
  bool expected = false;
  // Only one caller gets past this exchange, which also keeps the GLib writer from being set
  // twice; GLib allows that once per process.
  if (!g_installed.compare_exchange_strong(expected, true)) return false;
  auto& s = sink();
  std::lock_guard lock(s.mu);
  s.filter = options.filter;
  s.colour = options.colour;
  if (options.file) {
    // Private whatever the umask, also when an older file is reused.
    int fd = ::open(options.file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The descriptor belongs to s.file once fdopen succeeds. If fchmod or fdopen fails it is
    // closed here and logging goes on without a file.
    if (fd >= 0 && (::fchmod(fd, 0600) != 0 || !(s.file = ::fdopen(fd, "w")))) ::close(fd);
    if (s.file) std::setvbuf(s.file, nullptr, _IOLBF, 0);
  }
  // Reports the path only if the file was really opened; install returns true either way.
  if (active_file) *active_file = s.file ? options.file : std::nullopt;
  g_log_set_writer_func(glib_writer, nullptr, nullptr);
  return true;
}

bool enabled(Level level, std::string_view target) {
  auto& s = sink();
  std::lock_guard lock(s.mu);
  // An observer receives records the filter would reject, so callers must build them whenever one
  // is set.
  return s.observer || s.filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message, Fields fields) {
  auto& s = sink();
  std::lock_guard lock(s.mu);
  bool pass = s.filter.enabled(level, target);
  if (!pass && !s.observer) return;
  Record r{level, std::string(target), std::string(message), std::move(fields)};
  if (s.observer) s.observer(r);
  if (!pass || !g_installed.load()) return;
  auto console = format_line(r, s.colour);
  std::fwrite(console.data(), 1, console.size(), stdout);
  std::fflush(stdout);
  if (s.file) {
    // The file never gets colour codes, so a coloured line is formatted again without them.
    auto plain = s.colour ? format_line(r, false) : console;
    std::fwrite(plain.data(), 1, plain.size(), s.file);
  }
}

void flush() {
  auto& s = sink();
  std::lock_guard lock(s.mu);
  std::fflush(stdout);
  if (s.file) std::fflush(s.file);
}

void set_observer(Observer observer) {
  auto& s = sink();
  std::lock_guard lock(s.mu);
  s.observer = std::move(observer);
}

}  // namespace base::log
