/*
 * Resolves secret references from three sources (the keychain, the environment and a JSON file in
 * the project), reports whether they are set, edits the JSON file, and computes one-time codes.
 * Resolving and status checks share the same key, parser and file reader, so they agree on what is
 * stored. A keychain entry carries the origins it was saved for, and resolving compares them with
 * the origin asked for. Writers hold one process-wide mutex across read, change and replacement;
 * readers do not take it.
 */
#include "devtools/project/secrets.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace devtools::project {
namespace fs = std::filesystem;
using base::fail;

namespace {

bool local_key_ok(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == ':' || c == '-';
  });
}

// The variable's value when it is set, valid UTF-8 and not empty.
std::optional<std::string> env_value(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v || !*v || !base::utf8::is_valid(v)) return std::nullopt;
  return std::string(v);
}

// Every read-modify-write of a local secrets file, one at a time.
std::mutex& local_write_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::string KeychainEntry::to_text() const {
  base::json::Json out = base::json::Json::object();
  out["v"] = v;
  out["origins"] = origins;
  return base::json::dump(out);
}

// All or nothing: a missing member, a wrong type or one origin that is not a string discards the
// whole entry. Callers then treat it as an entry that was not saved by Orvane.
std::optional<KeychainEntry> KeychainEntry::parse(std::string_view text) {
  auto doc = base::json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto v = doc->find("v");
  auto origins = doc->find("origins");
  if (v == doc->end() || !v->is_string() || origins == doc->end() || !origins->is_array()) return std::nullopt;
  KeychainEntry entry{v->get<std::string>(), {}};
  for (const auto& o : *origins) {
    if (!o.is_string()) return std::nullopt;
    entry.origins.push_back(o.get<std::string>());
  }
  return entry;
}

std::string root_id(const fs::path& root) {
  std::error_code ec;
  // Resolving links first gives one id to a root reached through different paths. If that fails,
  // the path is hashed as given.
  fs::path real = fs::canonical(root, ec);
  if (ec) real = root;
  auto digest = base::crypto::sha256(base::utf8::sanitize(real.string()));
  // Eight bytes of the digest make 16 hex digits. Keychain entries are found under this id, so
  // another length or input would orphan those already saved.
  return base::crypto::to_hex(digest.data(), 8);
}

std::string keychain_key(const fs::path& root, std::string_view id) {
  return fmt::format("{}:{}", root_id(root), id);
}

// The messages built here name the reference and the origins, but not the secret's value. TRY
// hands a failing reader's error straight to the caller, while an empty optional means that there
// is no such entry.
base::Result<std::string> resolve_secret(const fs::path& root, const SecretRef& ref, std::string_view origin,
                                         const KeychainReader& get) {
  switch (ref.kind) {
    case SecretRef::Kind::Keychain: {
      auto text = TRY(get(keychain_key(root, ref.text)));
      const std::string id = base::debug_quoted(ref.text);
      if (!text)
        return fail(fmt::format("the keychain secret {} is not set: set it in Orvane → Tests → Credentials", id));
      auto entry = KeychainEntry::parse(*text);
      if (!entry)
        return fail(fmt::format("the keychain secret {} is not one Orvane saved: set it again in Orvane", id));
      if (std::find(entry->origins.begin(), entry->origins.end(), origin) != entry->origins.end()) return entry->v;
      std::string saved_for;
      for (const auto& o : entry->origins) saved_for += (saved_for.empty() ? "" : ", ") + o;
      return fail(fmt::format(
          "the keychain secret {} was saved for {} and is never typed on {}: save it again in Orvane to allow this "
          "origin",
          id, saved_for.empty() ? std::string("no origin") : saved_for, origin));
    }
    case SecretRef::Kind::Env: {
      auto v = env_value(ref.text);
      if (!v) return fail(fmt::format("the environment variable {} is not set in Orvane's process", ref.text));
      return *v;
    }
    case SecretRef::Kind::Local: {
      auto map = TRY(read_local_secrets(root));
      auto it = map.find(ref.text);
      if (it == map.end())
        return fail(fmt::format("{} has no key {}", kLocalSecretsPath, base::debug_quoted(ref.text)));
      return it->second;
    }
  }
  return fail("unknown secret source");
}

// Does not judge origins: `set` can be true for a keychain entry that resolve_secret would still
// refuse for the current page. The saved origins are returned so that the caller can show them. A
// reader's error counts as not set.
SecretStatus secret_status(const fs::path& root, const SecretRef& ref, const KeychainReader& get) {
  SecretStatus status;
  switch (ref.kind) {
    case SecretRef::Kind::Keychain: {
      auto text = get(keychain_key(root, ref.text));
      if (!text || !*text) break;
      if (auto entry = KeychainEntry::parse(**text)) {
        status.set = true;
        status.origins = std::move(entry->origins);
      }
      break;
    }
    case SecretRef::Kind::Env:
      status.set = env_value(ref.text).has_value();
      break;
    case SecretRef::Kind::Local: {
      auto map = read_local_secrets(root);
      // A file that fails to read or parse also ends up as not set, because the error converts to
      // false.
      status.set = map && map->count(ref.text);
      break;
    }
  }
  return status;
}

// A missing directory or file is an empty map, not an error; text that is not a JSON object is an
// error. Members whose value is not a string are left out.
base::Result<std::map<std::string, std::string>> read_local_secrets(const fs::path& root) {
  std::map<std::string, std::string> out;
  auto dir = TRY(orvane_dir(root));
  if (!dir) return out;
  auto text = TRY(read_small(*dir / "secrets.local.json"));
  if (!text) return out;
  auto doc = parse_project_json(*text);
  if (!doc || !doc->is_object())
    return fail(fmt::format(".orvane/{} must be a JSON object of {{\"<key>\": \"<value>\"}}", "secrets.local.json"));
  for (const auto& [k, v] : doc->items())
    if (v.is_string()) out.emplace(k, v.get<std::string>());
  return out;
}

base::Result<void> write_local_secret(const fs::path& root, std::string_view key,
                                      const std::optional<std::string>& value) {
  // Comes first, so a project that does not ignore the file is refused before the directory step
  // and the write.
  if (!secrets_local_ignored(root))
    return fail(
        fmt::format("{} is not ignored by git: add `{}` to the project's .gitignore first (Orvane never "
                    "creates a secrets file that could be committed)",
                    kLocalSecretsPath, kLocalSecretsPath));
  if (!local_key_ok(key)) return fail("a local secret key is 1-128 letters, digits, . _ : -");
  // Held until the new file is in place; otherwise two writers could both start from the old map
  // and the later one would drop the other's key. read_local_secrets must not take this mutex
  // itself, as std::mutex is not recursive.
  std::lock_guard lock(local_write_mutex());
  const fs::path dir = TRY(ensure_orvane_dir(root));
  auto map = TRY(read_local_secrets(root));
  if (value)
    map[std::string(key)] = *value;
  else
    map.erase(std::string(key));
  if (value && !base::utf8::is_valid(*value))
    return fail(fmt::format("could not write {}: the value is not valid UTF-8", kLocalSecretsPath));
  base::json::SortedJson doc = base::json::SortedJson::object();
  for (const auto& [k, v] : map) doc[k] = v;
  auto written = base::fs::write_atomic(dir / "secrets.local.json", doc.dump(2));
  if (!written) return fail(fmt::format("could not write {}: {}", kLocalSecretsPath, written.error()));
  return {};
}

// stat follows links, so a symlink to a regular file counts as existing. A failing stat reads as
// absent.
bool secrets_local_exists(const fs::path& root) {
  struct stat st {};
  return ::stat((root / kLocalSecretsPath).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool secrets_local_ignored(const fs::path& root) {
  // Git's own answer wins, whether yes or no; the pattern check decides just when git_ignores has
  // no answer.
  if (auto git = git_ignores(root, kLocalSecretsPath)) return *git;
  return gitignore_covers(root, kLocalSecretsPath);
}

// Decodes the base32 seed to key bytes, signs the number of the current 30-second step with
// HMAC-SHA1, and reduces the result to six digits.
base::Result<std::string> totp(std::string_view seed, uint64_t unix_seconds) {
  std::string key;
  uint32_t bits = 0;
  int nbits = 0;
  for (size_t i = 0; i < seed.size();) {
    auto step = base::utf8::decode(seed, i);
    i += step.len;
    char32_t c = step.c;
    if (!step.valid) return fail("the OTP seed is not base32");
    if (base::unicode::is_white_space(c) || c == '=' || c == '-') continue;
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    uint32_t v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= '2' && c <= '7')
      v = c - '2' + 26;
    else
      return fail("the OTP seed is not base32");
    // Each character adds five bits, and a byte leaves as soon as eight are there. For "ME" the
    // values 12 and 4 give 01100 00100: the byte 0x61 is taken and two bits stay. Bits left at the
    // end are dropped.
    bits = (bits << 5) | v;
    nbits += 5;
    if (nbits >= 8) {
      nbits -= 8;
      key += static_cast<char>((bits >> nbits) & 0xff);
      // Clears the bits already taken, so that the next shift cannot push old ones up into a later
      // byte.
      bits &= (1u << nbits) - 1;
    }
  }
  if (key.empty()) return fail("the OTP seed is not base32");
  uint64_t counter = unix_seconds / 30;
  std::string msg(8, '\0');
  // Writes the counter big-endian, from the last byte backwards: at 59 seconds it is 1, so seven
  // zero bytes are followed by 0x01.
  for (int b = 7; b >= 0; --b, counter >>= 8) msg[b] = static_cast<char>(counter & 0xff);
  auto mac = base::crypto::hmac_sha1(key, msg);
  // The offset is 0 to 15, so the four bytes read end at index 18 at most, inside the 20-byte
  // SHA-1 result. The 0x7f mask below keeps the number under 2^31.
  size_t off = mac[19] & 0x0f;
  uint32_t number = (static_cast<uint32_t>(mac[off] & 0x7f) << 24) | (static_cast<uint32_t>(mac[off + 1]) << 16) |
                    (static_cast<uint32_t>(mac[off + 2]) << 8) | mac[off + 3];
  // Padded with zeros, so a remainder of 5924 becomes "005924".
  return fmt::format("{:06}", number % 1000000);
}

}  // namespace devtools::project
