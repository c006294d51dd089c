/*
 * Describes why a provider call gave no answer, as a kind plus the data that kind needs. The
 * factory functions fill the fields that belong to their kind, and `display` turns the value into
 * text. Callers can therefore branch on `kind` and leave the wording to one place.
 */
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace llm_client {

struct LlmError {
  enum class Kind {
    MissingKey,
    UnknownProvider,
    Http,
    Status,
    Json,
    Keychain,
    StreamingNotImplemented,
    UnsendableKey,
    Stopped
  };
  Kind kind;
  std::string text;   // the provider id, the unknown text or the message
  uint16_t code = 0;  // Status
  std::string body;   // Status

  std::string display() const;

  static LlmError missing_key(std::string_view provider) { return {Kind::MissingKey, std::string(provider)}; }
  static LlmError unknown_provider(std::string_view text) { return {Kind::UnknownProvider, std::string(text)}; }
  static LlmError http(std::string message) { return {Kind::Http, std::move(message)}; }
  // `text` stays empty here: the provider's answer goes into `body`, next to its status code.
  static LlmError status(uint16_t code, std::string body) { return {Kind::Status, {}, code, std::move(body)}; }
  static LlmError keychain(std::string message) { return {Kind::Keychain, std::move(message)}; }
  static LlmError stopped() { return {Kind::Stopped, {}}; }
  static LlmError unsendable_key(std::string_view provider) { return {Kind::UnsendableKey, std::string(provider)}; }
};

}  // namespace llm_client
