// What the recorder reads from a tool's answer and a script's arguments:
// the untrusted-content unwrapping, the assertion and caption readers and the
// masking of a typed value. Never crash; unwrapping never grows a text nor
// touches one without a wrapper; no masked value keeps the secret.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/utf8.h"
#include "devtools/testexec/credentials.h"
#include "devtools/testexec/testexec.h"

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "testexec_plain_fuzz: %s\n", what);
  std::abort();
}

bool holds(const base::json::Json& v, std::string_view s) {
  if (v.is_string()) return v.get_ref<const std::string&>().find(s) != std::string::npos;
  if (v.is_array() || v.is_object())
    for (const auto& item : v)
      if (holds(item, s)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace tx = devtools::testexec;
  std::string out = tx::plain(text);
  if (out.size() > text.size()) fault("plain grew the text");
  if (text.find("<<<UNTRUSTED_PAGE_CONTENT ") == std::string_view::npos && out != text)
    fault("plain changed a text without a wrapper");

  auto parsed = base::json::parse(text);
  if (!parsed) return 0;
  base::json::Json args = *parsed;
  (void)tx::assertion_from(args);
  (void)tx::target_desc(args);
  (void)tx::caption_name(args, &args);
  for (const char* tool : {"type", "click", "navigate", "press_key", "scroll"}) (void)tx::caption_for(tool, args);
  (void)tx::may_type_secret(args);
  (void)tx::typed_secret(args, args, false);
  (void)tx::credential_shown(nullptr, args);
  // The first text of the value as a secret: none of it stays anywhere.
  if (args.is_object() && args.contains("secret") && args["secret"].is_string()) {
    std::string secret = args["secret"].get<std::string>();
    if (secret.empty() || !base::utf8::is_valid(secret) || secret.find("\u2022") != std::string::npos) return 0;
    tx::mask_value(args, secret);
    if (holds(args, secret)) fault("a masked value still holds the secret");
  }
  return 0;
}
