#pragma once
// What the setup subcommand reads of its process, its scope and its error.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>

namespace bridge::setup {

namespace fs = std::filesystem;

class SetupError {
 public:
  enum class Kind { Usage, Merge, Io };
  static SetupError usage(std::string message) { return {Kind::Usage, {}, std::move(message)}; }
  static SetupError merge(fs::path path, std::string message) {
    return {Kind::Merge, std::move(path), std::move(message)};
  }
  static SetupError io(fs::path path, std::string error) { return {Kind::Io, std::move(path), std::move(error)}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::string display() const;

 private:
  SetupError(Kind k, fs::path p, std::string m) : kind_(k), path_(std::move(p)), message_(std::move(m)) {}
  Kind kind_;
  fs::path path_;
  std::string message_;
};

template <class T>
using Result = tl::expected<T, SetupError>;

struct Global {};
struct Project {
  fs::path dir;
};
using Scope = std::variant<Global, Project>;

struct Context {
  fs::path home;
  fs::path cwd;
  fs::path program;
  std::map<std::string, std::string> env;
  std::chrono::system_clock::time_point now;

  static Result<Context> from_process();
  // Unset when missing, empty or only white space; otherwise exactly as set.
  std::optional<std::string> var(std::string_view name) const;
  // name, name.exe or name.cmd as a regular file in a PATH entry (empty entry: the current folder).
  bool on_path(std::string_view command) const;
};

// The result of a merge: new text, nothing to change, or why not.
struct MergeResult {
  enum class Kind { Text, NoChange, Failed } kind;
  std::string value;  // the new text or the failure message

  static MergeResult text(std::string t) { return {Kind::Text, std::move(t)}; }
  static MergeResult no_change() { return {Kind::NoChange, {}}; }
  static MergeResult failed(std::string m) { return {Kind::Failed, std::move(m)}; }
};

// A path as text (invalid UTF-8 replaced).
std::string display(const fs::path& p);

}  // namespace bridge::setup
