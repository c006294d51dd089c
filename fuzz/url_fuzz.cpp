// The URL parser and the form-encoding reader: never crash, and what they
// produce is stable: parse -> serialise -> parse gives the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.h"

namespace {

using base::url::Url;

// The lengths are passed explicitly because a string_view need not end in a NUL.
[[noreturn]] void fault(const char* what, std::string_view a, std::string_view b = {}) {
  std::fprintf(stderr, "url_fuzz: %s\n  %.*s\n  %.*s\n", what, static_cast<int>(a.size()), a.data(),
               static_cast<int>(b.size()), b.data());
  std::abort();
}

// The serialised text must be a fixed point: parsing it succeeds and serialising again gives the
// same text.
void check_stable(const Url& url) {
  auto again = Url::parse(url.href());
  if (!again) fault("serialised URL does not parse", url.href(), again.error());
  if (again->href() != url.href()) fault("serialised URL changes on a second parse", url.href(), again->href());
  (void)url.origin().serialize();
  // A parsed domain host is already in ASCII form, so converting it again must succeed and return
  // it unchanged. Other host kinds skip this.
  if (url.host_kind() == base::url::HostKind::Domain) {
    auto ascii = base::url::domain_to_ascii(url.host());
    if (!ascii || *ascii != url.host()) fault("domain host is not idempotent", url.host());
  }
}

void exercise(std::string_view input, std::string_view rest) {
  auto url = Url::parse(input);
  if (url) {
    check_stable(*url);
    // The setters pile up on one copy, so each check also covers the parts changed before it, and
    // the parsed URL stays as it was.
    auto copy = *url;
    copy.set_pathname(rest);
    check_stable(copy);
    copy.set_search(rest);
    check_stable(copy);
    copy.set_hash(rest);
    check_stable(copy);
  }
  // Here the second text serves as the base, and the first may be a relative reference.
  if (auto base = Url::parse(rest)) {
    if (auto joined = Url::parse(input, &*base)) check_stable(*joined);
  }
}

void exercise_form(std::string_view input) {
  auto pairs = base::url::parse_form(input);
  auto text = base::url::serialize_form(pairs);
  // Pairs are compared rather than text, since different spellings can decode to the same pairs:
  // "a=%62" and "a=b" both give a and b.
  if (base::url::parse_form(text) != pairs) fault("form pairs change on a round trip", input, text);
  (void)base::url::form_get(pairs, "q");
  auto decoded = base::url::percent_decode(base::url::percent_encode(input, base::url::EncodeSet::Component));
  if (decoded != input) fault("percent-encoding does not round-trip", input, decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  auto nl = all.find('\n');
  std::string_view input = all.substr(0, nl);
  std::string_view rest = nl == std::string_view::npos ? std::string_view{} : all.substr(nl + 1);
  // Both orders run, so each half serves once as input and once as base and setter value.
  exercise(input, rest);
  exercise(rest, input);
  exercise_form(all);
  return 0;
}
