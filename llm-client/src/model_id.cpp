/*
 * Trims a model id and checks it in a fixed order, so the first rule broken decides the error
 * text.
 */
#include "llm_client/model_id.h"

#include "base/unicode.h"

namespace llm_client {

base::Result<std::string> validate_model_id(std::string_view text) {
  std::string_view id = base::unicode::trim(text);
  if (id.empty()) return base::fail("a model id is required");
  if (id.size() > kMaxModelIdBytes) return base::fail("model id is too long");
  // Works on bytes: a non-ASCII UTF-8 character consists of bytes from 0x80 up, which match no
  // range and are refused.
  for (unsigned char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '/' || c == ':' || c == '_' || c == '~';
    if (!ok) return base::fail("model id contains invalid characters");
  }
  // Single dots pass the loop, so "a..b" has to be caught here.
  if (id.find("..") != std::string_view::npos) return base::fail("model id contains invalid characters");
  return std::string(id);
}

}  // namespace llm_client
