/*
 * Masks known secrets in text and in JSON. Each secret is expanded into the spellings it may take
 * once percent-encoded, JSON-escaped or Base64-encoded; these are joined into one pattern, and
 * matches are replaced with a fixed mask before a general redaction pass runs over the result.
 * scrub and scrub_value are the entries for a string and a JSON tree, and both build a matcher for
 * that one call. A separate check judges from a label's words whether it names a secret.
 */
#include "devtools/testrun/mask.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <set>

#include "base/crypto.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "devtools/redact.h"

namespace devtools::testrun {
namespace {

using base::json::Json;

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx: "ñu" is
// three bytes but two characters.
size_t chars(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// keep_marks adds the five marks that JavaScript's encodeURIComponent leaves alone and stricter
// encoders escape.
bool unreserved(unsigned char c, bool keep_marks) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  if (c == '-' || c == '.' || c == '_' || c == '~') return true;
  return keep_marks && (c == '!' || c == '\'' || c == '(' || c == ')' || c == '*');
}

std::string percent(std::string_view s, bool keep_marks, bool upper, bool plus_for_space) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c, keep_marks))
      out += static_cast<char>(c);
    else if (c == ' ' && plus_for_space)
      out += '+';
    else
      out += upper ? fmt::format("%{:02X}", c) : fmt::format("%{:02x}", c);
  }
  return out;
}

// The secret as it stands inside a JSON string.
std::string json_escaped(std::string_view s, bool ascii, bool upper, bool slash) {
  std::string out;
  auto unicode = [&](uint32_t u) { out += upper ? fmt::format("\\u{:04X}", u) : fmt::format("\\u{:04x}", u); };
  for (size_t i = 0; i < s.size();) {
    auto step = base::utf8::decode(s, i);
    char32_t c = step.c;
    i += step.len;
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '/':
        out += slash ? "\\/" : "/";
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      unicode(c);
    } else if (c < 0x80 || !ascii) {
      base::utf8::append(out, c);
    } else if (c > 0xFFFF) {
      unicode(0xD800 + ((c - 0x10000) >> 10));
      unicode(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unicode(c);
    }
  }
  return out;
}

// The Base64 characters that only the secret's bits decide, when it sits
// `align` bytes past a 3-byte boundary of the encoded data.
std::string base64_core(std::string_view s, size_t align, bool url_safe) {
  std::string padded(align, '\0');
  padded.append(s);
  std::string encoded = base::crypto::base64_encode(padded);
  // A six-byte secret at align 1 spans bits 8 to 55, so characters 2 to 8 are kept; those on
  // either side also carry neighbouring bits and would differ from text to text.
  size_t first = (8 * align + 5) / 6;         // first character wholly inside the secret
  size_t end = (8 * (align + s.size())) / 6;  // one past the last such character
  if (end <= first) return "";
  std::string core = encoded.substr(first, end - first);
  if (url_safe) {
    std::replace(core.begin(), core.end(), '+', '-');
    std::replace(core.begin(), core.end(), '/', '_');
  }
  return core;
}

class Masker {
 public:
  explicit Masker(const std::vector<std::string>& secrets) {
    auto forms = secret_forms(secrets);
    if (forms.empty()) return;
    std::string pattern;
    for (const auto& f : forms) {
      if (!pattern.empty()) pattern += '|';
      pattern += RE2::QuoteMeta(f);
    }
    RE2::Options options;
    // Leftmost-longest matching: with both "abc" and "abcdef" as forms, the longer is taken whole
    // and no "def" is left behind.
    options.set_longest_match(true);
    options.set_log_errors(false);
    options.set_max_mem(256 << 20);
    re_ = std::make_unique<RE2>(pattern, options);
    // Also reached by a secret that is not valid UTF-8, which RE2 refuses as a pattern; plain_
    // then does the work.
    if (!re_->ok()) re_.reset();
    plain_ = std::move(forms);
  }

  std::string apply(std::string_view text) const {
    std::string out(text);
    apply_in_place(out);
    return out;
  }

  // The text masked where it stands; a text without a form is not copied.
  void apply_in_place(std::string& text) const {
    if (re_) {
      RE2::GlobalReplace(&text, *re_, mask_);
    } else {
      // A pattern too large for the engine: the forms one by one, longest first.
      for (const auto& f : plain_) {
        // Resuming past the inserted mask keeps the loop from matching inside it, which would not
        // end for a form the mask contains.
        for (size_t at = text.find(f); at != std::string::npos; at = text.find(f, at + kMask.size()))
          text.replace(at, f.size(), kMask);
      }
    }
    std::string redacted = redact::redact_secret_values(text);
    if (redacted.size() != text.size() || redacted != text) text = std::move(redacted);
  }

 private:
  std::unique_ptr<RE2> re_;
  std::vector<std::string> plain_;
  const std::string mask_{kMask};
};

void scrub_in(Json& value, const Masker& masker) {
  if (value.is_string()) {
    masker.apply_in_place(value.get_ref<std::string&>());
  } else if (value.is_array() || value.is_object()) {
    for (auto& element : value) scrub_in(element, masker);
  }
}

}  // namespace

std::vector<std::string> secret_forms(const std::vector<std::string>& secrets) {
  std::set<std::string> forms;
  for (const auto& s : secrets) {
    // Shorter secrets would match by chance in ordinary text.
    if (chars(s) < 3) continue;
    forms.insert(s);
    for (bool keep_marks : {false, true})
      for (bool upper : {false, true})
        for (bool plus : {false, true}) forms.insert(percent(s, keep_marks, upper, plus));
    for (bool ascii : {false, true})
      for (bool upper : {false, true})
        for (bool slash : {false, true}) forms.insert(json_escaped(s, ascii, upper, slash));
    // Below six bytes the Base64 cores are short: three bytes at align 1 leave just three
    // characters, likely to turn up by chance.
    if (s.size() >= 6)
      for (size_t align = 0; align < 3; ++align)
        for (bool url_safe : {false, true}) forms.insert(base64_core(s, align, url_safe));
  }
  forms.erase("");
  std::vector<std::string> out(forms.begin(), forms.end());
  // Longest first matters to the one-by-one replacement in Masker: a shorter form replaced first
  // would break up a longer one holding it.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return out;
}

std::string scrub(std::string_view text, const std::vector<std::string>& secrets) {
  return Masker(secrets).apply(text);
}

void scrub_value(Json& value, const std::vector<std::string>& secrets) {
  // One Masker serves the whole tree, so the pattern is compiled once.
  scrub_in(value, Masker(secrets));
}

// Substring match on the lowercased label, so "Passphrase" counts through "pass". Lowercasing goes
// by code point, which lets "CONTRASEÑA" match "contraseñ", a stem that also covers the plural.
bool names_a_secret(std::string_view label) {
  static constexpr std::string_view kWords[] = {"pass",    "contraseñ",   "clave",   "secret",
                                                "token",   "pin",         "otp",     "cvv",
                                                "cvc",     "card number", "tarjeta", "código de verificación",
                                                "one-time"};
  std::string lower;
  for (size_t i = 0; i < label.size();) {
    auto step = base::utf8::decode(label, i);
    i += step.len;
    base::unicode::append_lower(lower, step.c);
  }
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

}  // namespace devtools::testrun
