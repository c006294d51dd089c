#pragma once
// Helpers shared by the secret-store tests.
#include <cstdio>
#include <memory>
#include <string>

#include "base/crypto.h"

namespace identity_broker::testing_support {

// A namespace no other test (or test process) uses.
inline std::string fresh_namespace(const std::string& prefix) {
  return prefix + "-" + base::crypto::uuid_v4();
}

struct Output {
  int status;
  std::string text;
};

// Runs a shell command, feeding `input` when given, and returns its status and output.
inline Output run(const std::string& command, const std::string* input = nullptr) {
  std::string cmd = command;
  if (input) {
    std::FILE* p = popen((cmd + " >/dev/null 2>&1").c_str(), "w");
    if (!p) return {-1, ""};
    std::fwrite(input->data(), 1, input->size(), p);
    return {pclose(p), ""};
  }
  std::FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return {-1, ""};
  std::string out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return {pclose(p), out};
}

}  // namespace identity_broker::testing_support
