#pragma once
// Small helpers of the project tests: files, real git repositories, commands.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace project_test {

inline void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The command's standard output (run by the shell).
inline std::string run_out(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

inline std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A fresh repository at `root`, with no GIT_* variable of the caller.
inline void git_repo(const std::filesystem::path& root) {
  std::filesystem::create_directories(root);
  std::system(("env -u GIT_DIR -u GIT_WORK_TREE git init -q " + sh_quote(root.string())).c_str());
}

}  // namespace project_test
