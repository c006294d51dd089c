/*
 * Turns an LlmError into one line of text. display() chooses the sentence by kind and fills it
 * from text, except that Status uses code and body, and Stopped has a fixed sentence.
 */
#include "llm_client/error.h"

#include <fmt/format.h>

namespace llm_client {

std::string LlmError::display() const {
  switch (kind) {
    case Kind::MissingKey:
      return fmt::format("no API key stored for provider '{}' \u2014 set it via BYOK settings", text);
    case Kind::UnknownProvider:
      return fmt::format("unknown provider '{}'", text);
    case Kind::Http:
      return fmt::format("HTTP error: {}", text);
    case Kind::Status:
      return fmt::format("provider returned HTTP {}: {}", code, body);
    case Kind::Json:
      return fmt::format("JSON error: {}", text);
    case Kind::Keychain:
      return fmt::format("keychain error: {}", text);
    case Kind::StreamingNotImplemented:
      return fmt::format("streaming not yet implemented for provider '{}'", text);
    case Kind::UnsendableKey:
      return fmt::format("the API key stored for provider '{}' holds characters that cannot be sent; store it again",
                         text);
    case Kind::Stopped:
      return "the call was stopped";
  }
  // Reached when kind matches no case above; the bare text is then returned without a prefix.
  return text;
}

}  // namespace llm_client
