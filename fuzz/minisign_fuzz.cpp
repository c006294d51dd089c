// minisign public-key and signature reading: never crash, and whatever parses
// goes through verification against a fixed key without a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "updater/minisign.h"

namespace {

namespace ms = updater::minisign;

[[noreturn]] void fault(const char* what, std::string_view a) {
  std::fprintf(stderr, "minisign_fuzz: %s\n  %.*s\n", what, static_cast<int>(a.size()), a.data());
  std::abort();
}

const ms::PublicKey& fixed_key() {
  static const ms::PublicKey key = [] {
    std::string raw = "Ed";
    raw += std::string(8, '\x01');
    raw += std::string(32, '\x02');
    auto k = ms::PublicKey::parse("untrusted comment: fuzz\n" + base::crypto::base64_encode(raw) + "\n");
    if (!k) fault("the fixed key does not parse", k.error());
    return *k;
  }();
  return key;
}

void check_signature(const base::Result<ms::Signature>& sig, std::string_view message) {
  if (!sig) return;
  if (sig->trusted_comment.find('\n') != std::string::npos) fault("trusted comment holds a line break", message);
  auto key = fixed_key();
  key.key_id = sig->key_id;  // reach the signature check itself
  if (ms::verify(key, *sig, message)) fault("a made-up signature verifies", message);
  (void)ms::key_id_text(sig->key_id);
}

void check_key(const base::Result<ms::PublicKey>& key) {
  if (key) (void)ms::key_id_text(key->key_id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  check_key(ms::PublicKey::parse(all));
  check_key(ms::PublicKey::from_base64(all));
  check_signature(ms::Signature::parse(all), all);
  check_signature(ms::Signature::from_base64(all), all);
  // The same text as it arrives Base64-encoded in a release manifest.
  auto encoded = base::crypto::base64_encode(all);
  check_key(ms::PublicKey::from_base64(encoded));
  check_signature(ms::Signature::from_base64(encoded), all);
  return 0;
}
