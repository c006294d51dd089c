// The gateway's mark answer: any body gives a record or a failure, and the
// URL taken from it is absolute or none.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "agent_runtime/marks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto answer = agent_runtime::read_mark_answer(body);
  if (!answer || !answer->mark_url) return 0;
  auto url = agent_runtime::absolute_mark_url("https://gw.test/", *answer->mark_url);
  if (url && !url->starts_with("http://") && !url->starts_with("https://")) {
    std::fprintf(stderr, "mark_answer_fuzz: %s is not absolute\n", url->c_str());
    std::abort();
  }
  return 0;
}
