/*
 * Reads, plans and writes the change of one server entry in a client's JSON file while keeping the
 * other members as raw text. The path is locate, read_optional, parse, then plan_install or
 * plan_uninstall, which call render for the new text, and last file_change, which does the
 * writing. A plan without new text means the file stays untouched. inspect takes the same first
 * steps to report a client's state and puts failures in its result. Nothing is cached between
 * calls, so a plan fits just the text it was made from.
 */
#include "clients/config.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/paths.h"
#include "base/unicode.h"
#include "devtools/clientcfg/files.h"

namespace clients {
namespace {

namespace cfg = devtools::clientcfg;

struct Row {
  std::string_view json;
  std::string_view variant;
  std::string_view display;
};

// Indexed by the enumerator's value, so the rows must stay in the order of ClientId; a new client
// needs its row at the same position.
constexpr Row kRows[] = {
    {"claudeCode", "ClaudeCode", "Claude Code"},
    {"cursor", "Cursor", "Cursor"},
    {"vscode", "Vscode", "VS Code"},
    {"windsurf", "Windsurf", "Windsurf"},
    {"devinDesktop", "DevinDesktop", "Devin Desktop"},
    {"claudeDesktop", "ClaudeDesktop", "Claude Desktop"},
};

const Row& row(ClientId id) {
  return kRows[static_cast<size_t>(id)];
}

constexpr std::string_view kServer = "orvane";

std::string errno_text(int err) {
  return std::error_code(err, std::system_category()).message();
}

// Nested objects with their keys in ascending byte order.
Json sorted(const Json& v) {
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(sorted(e));
    return out;
  }
  if (!v.is_object()) return v;
  // The order of insertion is the order of the result, so the keys are gathered, sorted and
  // inserted again: {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}.
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const auto& k : keys) out[k] = sorted(v.at(k));
  return out;
}

// The entry's keys: the four known ones first, then the rest in byte order.
Json entry_layout(const Json& merged) {
  if (!merged.is_object()) return merged;
  static constexpr std::string_view kKnown[] = {"type", "command", "args", "env"};
  // Keys env, zeta, command, alpha come out as command, env, alpha, zeta. Known keys that are
  // absent are not added.
  Json out = Json::object();
  for (auto k : kKnown)
    if (auto it = merged.find(std::string(k)); it != merged.end()) out[std::string(k)] = sorted(*it);
  Json rest = Json::object();
  for (auto it = merged.begin(); it != merged.end(); ++it)
    if (std::find(std::begin(kKnown), std::end(kKnown), it.key()) == std::end(kKnown)) rest[it.key()] = *it;
  rest = sorted(rest);
  for (auto it = rest.begin(); it != rest.end(); ++it) out[it.key()] = *it;
  return out;
}

std::string detect_indent(std::string_view text) {
  // The text before the first newline is not looked at; the first later line with both leading
  // blanks and other text decides. An opening brace followed by a line of four spaces and "a": 1
  // gives four spaces, and a one-line file falls through to two.
  size_t nl = text.find('\n');
  while (nl != std::string_view::npos) {
    size_t start = nl + 1;
    nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t run = line.find_first_not_of(" \t");
    if (run == std::string_view::npos) run = line.size();
    // A tab at the start gives one tab however many the line has, so a deeply nested line does not
    // inflate the unit; a run of spaces is taken at full length.
    if (run > 0 && run < line.size()) return line[0] == '\t' ? "\t" : std::string(line.substr(0, run));
  }
  return "  ";
}

}  // namespace

std::string_view json_name(ClientId id) {
  return row(id).json;
}

std::string_view variant_name(ClientId id) {
  return row(id).variant;
}

std::string_view display_name(ClientId id) {
  return row(id).display;
}

std::optional<ClientId> client_from_json(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  for (ClientId id : kClientIds)
    if (value.get_ref<const std::string&>() == json_name(id)) return id;
  return std::nullopt;
}

std::string_view container_key(ClientId id) {
  return id == ClientId::Vscode ? "servers" : "mcpServers";
}

Json entry(ClientId id, std::string_view command) {
  Json e = Json::object();
  // Which keys are written depends on the client: Windsurf, Devin Desktop and Claude Desktop get a
  // command alone, Cursor and VS Code also a type, Claude Code all four.
  if (id == ClientId::ClaudeCode || id == ClientId::Cursor || id == ClientId::Vscode) e["type"] = "stdio";
  e["command"] = std::string(command);
  if (id == ClientId::ClaudeCode) {
    e["args"] = Json::array();
    e["env"] = Json::object();
  }
  return e;
}

tl::expected<Dirs, std::string> dirs_or_err() {
  auto home = base::paths::home_dir();
  if (!home || home->empty()) return tl::unexpected(std::string("cannot find the home directory"));
  fs::path config = *home / ".config";
  // A relative or empty XDG_CONFIG_HOME is ignored and ~/.config stands.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') config = x;
  return Dirs{*home, config};
}

Location locate(ClientId id, const Dirs& d) {
  switch (id) {
    case ClientId::ClaudeCode:
      return {d.home / ".claude.json", d.home / ".claude"};
    case ClientId::Cursor:
      return {d.home / ".cursor" / "mcp.json", d.home / ".cursor"};
    case ClientId::Vscode:
      return {d.config / "Code" / "User" / "mcp.json", d.config / "Code" / "User"};
    case ClientId::Windsurf:
      return {d.home / ".codeium" / "windsurf" / "mcp_config.json", d.home / ".codeium" / "windsurf"};
    case ClientId::DevinDesktop:
      // Built from the home folder, so XDG_CONFIG_HOME does not move this one, unlike the two that
      // start from d.config.
      return {d.home / ".config" / "devin" / "mcp_config.json", d.home / ".config" / "devin"};
    case ClientId::ClaudeDesktop:
      return {d.config / "Claude" / "claude_desktop_config.json", d.config / "Claude"};
  }
  return {};
}

std::optional<fs::path> find_claude_cli(const Dirs& dirs, const std::optional<std::string>& path_value) {
  std::vector<fs::path> candidates;
  if (path_value)
    for (auto& dir : cfg::absolute_path_dirs(*path_value)) candidates.push_back(dir / "claude");
  for (const char* rel :
       {".claude/local/claude", ".local/bin/claude", ".npm-global/bin/claude", ".bun/bin/claude", ".volta/bin/claude"})
    candidates.push_back(dirs.home / rel);
  candidates.emplace_back("/opt/homebrew/bin/claude");
  candidates.emplace_back("/usr/local/bin/claude");
  for (auto& c : candidates)
    if (cfg::is_file(c)) return c;
  return std::nullopt;
}

Json to_json(const ClientTarget& t) {
  Json j = Json::object();
  j["id"] = std::string(json_name(t.id));
  j["name"] = t.name;
  j["detected"] = t.detected;
  j["method"] = t.method;
  if (t.config_path) j["configPath"] = *t.config_path;
  if (t.cli_path) j["cliPath"] = *t.cli_path;
  j["installed"] = t.installed;
  if (t.installed_command) j["installedCommand"] = *t.installed_command;
  j["upToDate"] = t.up_to_date;
  j["pathDocumented"] = t.path_documented;
  if (t.error) j["error"] = *t.error;
  return j;
}

ClientTarget inspect(ClientId id, const Dirs& dirs, const std::optional<std::string>& bridge) {
  Location loc = locate(id, dirs);
  std::optional<fs::path> cli;
  // Claude Code is the one client with a command-line program to look for; for the others cli
  // stays empty and the method is "file".
  if (id == ClientId::ClaudeCode) {
    const char* path = std::getenv("PATH");
    cli = find_claude_cli(dirs, path ? std::optional<std::string>(path) : std::nullopt);
  }
  ClientTarget t{id, std::string(display_name(id))};
  // One sign is enough: the settings folder, the file itself or the program. A fresh install
  // without a configuration file therefore still counts.
  t.detected = cfg::is_dir(loc.folder) || cfg::is_file(loc.file) || cli.has_value();
  t.method = cli ? "cli" : "file";
  t.config_path = cfg::display(loc.file);
  if (cli) t.cli_path = cfg::display(*cli);
  t.path_documented = id != ClientId::Windsurf;

  auto text = read_optional(loc.file);
  if (!text) {
    t.error = text.error();
    return t;
  }
  auto parsed = parse(*text ? std::optional<std::string_view>(**text) : std::nullopt, container_key(id));
  if (!parsed) {
    t.error = parsed.error().text();
    return t;
  }
  if (auto e = entry_value(parsed->servers)) {
    // Any JSON value under the name counts as installed, but without a string command there is
    // nothing to compare and up_to_date stays false.
    t.installed = true;
    if (e->is_object())
      if (auto c = e->find("command"); c != e->end() && c->is_string()) t.installed_command = c->get<std::string>();
    // Compares the command text alone; other keys of the entry, such as args, do not make it
    // outdated. No known bridge also gives false.
    t.up_to_date = bridge && t.installed_command && *bridge == *t.installed_command;
  }
  return t;
}

tl::expected<std::optional<std::string>, std::string> read_optional(const fs::path& path) {
  auto fail = [&](const std::string& why) {
    return tl::unexpected(fmt::format("could not read {}: {}", cfg::display(path), why));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is an ordinary state and gives an empty optional; other failures, such as no
    // permission, are errors so that the file is not taken for empty and replaced.
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(errno_text(errno));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail(errno_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!base::unicode::is_valid_utf8(out)) return fail("stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(out));
}

std::string ConfigError::text() const {
  switch (kind) {
    case Kind::InvalidJson:
      return fmt::format(
          "the file is not valid JSON ({}); it was left untouched \u2014 fix or remove it, then try again", detail);
    case Kind::TopNotObject:
      return "the file's top level is not a JSON object; it was left untouched";
    case Kind::KeyNotObject:
      return fmt::format("`{}` in the file is not a JSON object; it was left untouched", detail);
  }
  return detail;
}

tl::expected<Parsed, ConfigError> parse(std::optional<std::string_view> text, std::string_view key) {
  Parsed p;
  // A missing or blank file is treated as an empty object, with the default two-space indent and
  // final newline.
  if (!text || base::unicode::trim(*text).empty()) return p;
  auto invalid = [](std::string why) {
    return tl::unexpected(ConfigError{ConfigError::Kind::InvalidJson, std::move(why)});
  };
  size_t first = text->find_first_not_of(" \t\r\n");
  if ((*text)[first] != '{') {
    // Parsed just to choose the message: [1] is valid JSON with the wrong top level, while [1 is
    // invalid.
    auto v = cfg::parse_value(*text);
    if (!v) return invalid(v.error());
    return tl::unexpected(ConfigError{ConfigError::Kind::TopNotObject, {}});
  }
  auto doc = cfg::members(*text);
  if (!doc) return invalid(doc.error());
  // Members keep their raw text, which lets render put back the values that this code does not
  // change.
  p.doc = std::move(*doc);
  p.indent = detect_indent(*text);
  p.trailing_newline = text->back() == '\n';
  for (const auto& m : p.doc) {
    // A missing key is fine and leaves servers empty. Should the key repeat, a later match
    // replaces the earlier one, so the final one counts.
    if (m.name != key) continue;
    auto v = cfg::parse_value(m.raw);
    if (!v) return invalid(v.error());
    if (!v->is_object()) return tl::unexpected(ConfigError{ConfigError::Kind::KeyNotObject, std::string(key)});
    // Dereferenced without a check because the same text was just parsed as an object.
    p.servers = *cfg::members(m.raw);
  }
  return p;
}

std::optional<Json> entry_value(const std::vector<Member>& servers) {
  for (const auto& m : servers) {
    if (m.name != kServer) continue;
    auto v = cfg::parse_value(m.raw);
    if (v) return *v;
  }
  return std::nullopt;
}

std::string_view json_name(Action a) {
  // In the order of Action, as the value is the index; the same holds for the table below.
  static constexpr std::string_view kNames[] = {"added", "updated", "removed", "unchanged", "absent"};
  return kNames[static_cast<size_t>(a)];
}

std::string_view variant_name(Action a) {
  static constexpr std::string_view kNames[] = {"Added", "Updated", "Removed", "Unchanged", "Absent"};
  return kNames[static_cast<size_t>(a)];
}

tl::expected<Plan, ConfigError> plan_install(std::optional<std::string_view> text, std::string_view key,
                                             const Json& new_entry) {
  auto parsed = parse(text, key);
  if (!parsed) return tl::unexpected(parsed.error());
  std::optional<Json> old = entry_value(parsed->servers);
  Json merged = new_entry;
  if (old && old->is_object() && new_entry.is_object()) {
    // Starts from the old entry so that keys added by the user survive. For Cursor,
    // {"command":"/old","cwd":"/w"} and a new command /new give
    // {"command":"/new","cwd":"/w","type":"stdio"}. A key in both takes the new value whole,
    // without merging deeper.
    merged = *old;
    for (auto it = new_entry.begin(); it != new_entry.end(); ++it) merged[it.key()] = it.value();
  }
  Plan plan;
  plan.before = old;
  plan.after = merged;
  // No new_text is set, so file_change leaves the file and its backup alone.
  if (old && cfg::equal(*old, merged)) {
    plan.action = Action::Unchanged;
    return plan;
  }
  plan.action = old ? Action::Updated : Action::Added;
  const cfg::Layout layout{parsed->indent, "\n"};
  // Depth 2, as the entry sits inside the container, which sits inside the top object; the
  // indentation of its inner lines depends on it.
  std::string entry_text = cfg::pretty(entry_layout(merged), 2, layout);
  plan.new_text = render(*parsed, key, parsed->servers, std::make_pair(std::string(kServer), std::move(entry_text)),
                         parsed->indent, parsed->trailing_newline);
  return plan;
}

tl::expected<Plan, ConfigError> plan_uninstall(std::optional<std::string_view> text, std::string_view key) {
  Plan plan;
  plan.action = Action::Absent;
  if (!text || base::unicode::trim(*text).empty()) return plan;
  auto parsed = parse(text, key);
  if (!parsed) return tl::unexpected(parsed.error());
  std::optional<Json> old = entry_value(parsed->servers);
  std::vector<Member> rest;
  bool found = false;
  for (const auto& m : parsed->servers) {
    // Every entry of that name is dropped, so a duplicate cannot remain. found is separate from
    // old, which is empty when the entry's text does not parse.
    if (m.name == kServer) {
      found = true;
    } else {
      rest.push_back(m);
    }
  }
  if (!found) return plan;
  plan.action = Action::Removed;
  plan.before = old;
  // The container key stays even when rest is empty, as render sets it in all cases.
  plan.new_text = render(*parsed, key, rest, std::nullopt, parsed->indent, parsed->trailing_newline);
  return plan;
}

std::string render(const Parsed& parsed, std::string_view key, const std::vector<Member>& servers,
                   const std::optional<std::pair<std::string, std::string>>& replacement, std::string_view indent,
                   bool trailing_newline) {
  // Servers go in as raw text and just the replacement is laid out anew. The key is set on the top
  // object even if the document lacked it, which is how a new file gets its container.
  cfg::Node container = cfg::Node::raw_map(servers);
  if (replacement) container.set(replacement->first, cfg::Node::verbatim(replacement->second));
  cfg::Node top = cfg::Node::raw_map(parsed.doc);
  top.set(std::string(key), std::move(container));
  std::string out = cfg::write(top, 0, cfg::Layout{std::string(indent), "\n"});
  if (trailing_newline) out += '\n';
  return out;
}

Json to_json(const ClientChange& c) {
  Json j = Json::object();
  j["target"] = std::string(json_name(c.target));
  j["action"] = std::string(json_name(c.action));
  j["method"] = c.method;
  if (c.config_path) j["configPath"] = *c.config_path;
  if (c.backup_path) j["backupPath"] = *c.backup_path;
  if (c.before) j["before"] = *c.before;
  if (c.after) j["after"] = *c.after;
  if (c.cli_command) j["cliCommand"] = *c.cli_command;
  if (c.note) j["note"] = *c.note;
  return j;
}

tl::expected<ClientChange, std::string> file_change(ClientId id, const fs::path& file, const Plan& plan,
                                                    std::optional<std::string> note) {
  ClientChange change{id,          plan.action, "file",       cfg::display(file), std::nullopt,
                      plan.before, plan.after,  std::nullopt, std::move(note)};
  // Unchanged and Absent plans end here, before anything on the disk is touched.
  if (!plan.new_text) return change;
  if (!file.has_parent_path()) return tl::unexpected(std::string("the config path has no directory"));
  auto written = cfg::write_replacing(file, *plan.new_text,
                                      cfg::Backup{cfg::Backup::Name::Fixed, std::string(kBackupSuffix)}, 0666);
  if (!written) {
    const auto& e = written.error();
    switch (e.stage) {
      case cfg::WriteError::Stage::Folder:
        return tl::unexpected(fmt::format("could not create {}: {}", cfg::display(e.path), e.message));
      case cfg::WriteError::Stage::Backup:
        return tl::unexpected(fmt::format("could not back up {}: {}", cfg::display(file), e.message));
      case cfg::WriteError::Stage::Resolve:
      case cfg::WriteError::Stage::Write:
        break;
    }
    return tl::unexpected(fmt::format("could not write {}: {}", cfg::display(file), e.message));
  }
  if (*written) change.backup_path = cfg::display(**written);
  return change;
}

}  // namespace clients
