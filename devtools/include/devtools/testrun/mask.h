#pragma once
// Masking the secrets a run typed, in every form a page may echo them.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace devtools::testrun {

// Six U+2022 bullets: what a secret becomes in every file and answer.
inline constexpr std::string_view kMask = "\u2022\u2022\u2022\u2022\u2022\u2022";

// The texts that stand for the secrets in captured traffic, longest first:
// each secret of 3 or more characters as typed, percent-encoded (both hex
// cases, space as "%20" or "+", with and without the characters that
// encodeURIComponent leaves), JSON-escaped (as typed and as ASCII escapes),
// and for secrets of 6 or more bytes the Base64 characters that depend on
// the secret alone, standard and URL-safe, at each of the three byte alignments.
std::vector<std::string> secret_forms(const std::vector<std::string>& secrets);

// Replaces every form of every secret with the mask, longest form first (so
// "abcdef" is masked whole before "abc"), then the known token shapes of
// `redact_secret_values`.
std::string scrub(std::string_view text, const std::vector<std::string>& secrets);

// `scrub` over every string in the value; keys, numbers and booleans untouched.
void scrub_value(base::json::Json& value, const std::vector<std::string>& secrets);

// Whether a field label names a secret: the lower-cased label holds one of
// "pass", "contraseñ", "clave", "secret", "token", "pin", "otp", "cvv", "cvc",
// "card number", "tarjeta", "código de verificación", "one-time".
bool names_a_secret(std::string_view label);

}  // namespace devtools::testrun
