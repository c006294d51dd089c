// A page's text as a script receives it: whatever the page holds, the value
// is the parsed JSON (with the footer as "note" on an object) or {text, note},
// never deeper than the reader's cap, and never a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "devtools/server/script_job.h"

namespace srv = devtools::server;

[[noreturn]] static void fault(const char* what) {
  std::fprintf(stderr, "sandbox_page_text_fuzz: %s\n", what);
  std::abort();
}

static size_t depth(const base::json::Json& v) {
  size_t d = 0;
  if (v.is_structured())
    for (const auto& c : v) d = std::max(d, depth(c));
  return d + (v.is_structured() ? 1 : 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t cut = in.find('\0');
  std::string text = in.substr(0, cut);
  std::string footer = cut == std::string::npos ? "" : in.substr(cut + 1);
  base::json::Json v = srv::into_script_value(srv::Out::page_text("label", text, footer));
  if (depth(v) > base::json::kMaxDepth) fault("a value deeper than the reader's cap");
  auto parsed = base::json::parse(text);
  if (!parsed) {
    if (!v.is_object() || v.value("text", std::string("\x01")) != text) fault("unparsed text is not {text}");
    if (footer.empty() == v.contains("note")) fault("the footer and note disagree");
  } else if (parsed->is_object() && !footer.empty() && v.value("note", std::string()) != footer) {
    fault("an object lost its note");
  }
  return 0;
}
