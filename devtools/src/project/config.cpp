/*
 * Turns the text of .orvane/config.json into a checked ProjectConfig and answers lookups on it.
 * load_config finds the folder, reads the file within type and size limits and hands the text to
 * parse_config, which stops at the first bad value but collects unknown top-level, env and
 * collection keys as warnings. Secrets stay references here: parsing records where a value lives
 * and does not fetch it. Lookups return pointers into the config or credential, so that object
 * must outlive them. Parsing does not look for the tests a collection lists; check_collections
 * does that as a separate step.
 */
#include "devtools/project/config.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "devtools/saved/saved.h"
#include "devtools/testrun/mask.h"

namespace devtools::project {
namespace fs = std::filesystem;
using base::fail;
using J = base::json::SortedJson;

namespace {

constexpr std::string_view kSecretsHint =
    "secrets never go in config.json as text. Use {\"keychain\": \"<id>\"} (set the value in Orvane → Tests → "
    "Credentials), {\"env\": \"ORVANE_TEST_<NAME>\"} or {\"local\": \"<key>\"} (.orvane/secrets.local.json, which "
    "must be gitignored)";

// Compares ASCII ranges by hand, so the answer does not depend on the locale and the bytes of a
// multi-byte UTF-8 character fail.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool secret_text_ok(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return ascii_alnum(c) || c == '.' || c == '_' || c == ':' || c == '-'; });
}

// The character set leaves out dots and slashes, so an id cannot hold a path separator or "..".
// "login-2" passes; "Login" fails on its capital and "-login" on its first dash.
bool saved_id_ok(std::string_view s) {
  if (s.empty() || s.size() > 48 || s[0] == '-') return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::string q(std::string_view s) {
  return base::debug_quoted(s);
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

template <class Map>
std::vector<std::string> keys_of(const Map& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

std::string sys_text(int err) {
  return std::strerror(err);
}

// A wrong type for a known key is an error, while an unknown key only adds a warning. The name is
// checked first, which is why the later messages can print it unquoted.
base::Result<EnvConfig> parse_env(const std::string& name, const J& value, std::vector<std::string>& warnings) {
  if (!valid_name(name)) return fail(fmt::format("envs.{}: env names are 1-64 letters, digits, . _ -", q(name)));
  if (!value.is_object() || !value.contains("baseUrl") || !value["baseUrl"].is_string())
    return fail(fmt::format("envs.{}.baseUrl must be a string URL", name));
  // get_ref throws on a type mismatch, so the is_string test above has to come first.
  auto url = base::url::Url::parse(value["baseUrl"].get_ref<const std::string&>());
  if (!url) return fail(fmt::format("envs.{}.baseUrl is not a URL: {}", name, url.error()));
  if ((url->scheme() != "http" && url->scheme() != "https") || !url->has_host() || url->host().empty())
    return fail(fmt::format("envs.{}.baseUrl must be an http(s) URL", name));
  // A user or password inside the URL would be a secret stored as text, so it is refused with the
  // same hint as a plain-text password.
  if (url->has_credentials())
    return fail(fmt::format("envs.{}.baseUrl must not carry a user or password: {}", name, kSecretsHint));
  bool is_protected = false;
  // A missing or null value leaves the env unprotected. Anything else that is not a boolean fails,
  // so "protected": "yes" cannot pass silently as false.
  if (auto it = value.find("protected"); it != value.end()) {
    if (it->is_boolean())
      is_protected = it->get<bool>();
    else if (!it->is_null())
      return fail(fmt::format("envs.{}.protected must be true or false", name));
  }
  for (const auto& [key, v] : value.items())
    if (key != "baseUrl" && key != "protected")
      warnings.push_back(fmt::format("envs.{}: unknown key {} ignored", name, q(key)));
  return EnvConfig{name, std::move(*url), is_protected};
}

bool reserved_field(std::string_view name) {
  return name == "username" || name == "password" || name == "otp" || name == "otpSecret";
}

// Matches "key" anywhere and in any case, on top of the shared mask rule: "apiKey" counts, and so
// does "keyboard". A match only bars plain text; a secret reference under the same name is still
// accepted.
bool secret_looking_field(std::string_view name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return testrun::names_a_secret(name) || lower.find("key") != std::string::npos;
}

// Unlike envs and collections, an unknown key here is an error. A misspelled "pasword" holding
// plain text therefore stops the load instead of passing with a warning.
base::Result<Credential> parse_credential(const std::string& name, const J& value) {
  // Built before the name is checked, because the label quotes the name as JSON and so can show an
  // invalid one in the error.
  const std::string label = credential_label(name);
  if (!valid_name(name)) return fail(fmt::format("{}: credential names are 1-64 letters, digits, . _ -", label));
  if (!value.is_object()) return fail(fmt::format("{} must be an object", label));
  Credential cred;
  cred.name = name;
  for (const auto& [key, v] : value.items()) {
    const std::string path = label + "." + key;
    if (key == "username") {
      if (!v.is_string()) return fail(fmt::format("{} must be a string", path));
      cred.username = v.get<std::string>();
    } else if (key == "password" || key == "otpSecret") {
      // SecretRef::parse would refuse a string too, but only with a message about its shape.
      // Testing here first lets the error say where the secret belongs.
      if (v.is_string()) return fail(fmt::format("{} is plain text: {}", path, kSecretsHint));
      auto ref = TRY(SecretRef::parse(v, path));
      (key == "password" ? cred.password : cred.otp_secret) = std::move(ref);
    } else if (key == "fields") {
      if (!v.is_object()) return fail(fmt::format("{} must be an object", path));
      for (const auto& [field, fv] : v.items()) {
        const std::string field_path = path + "." + field;
        // Credential::field handles these four names before it looks in the map, so a custom field
        // with one of them could not be reached.
        if (!valid_name(field) || reserved_field(field))
          return fail(fmt::format(
              "{}: field names are 1-64 letters, digits, . _ - (and not username/password/otp/otpSecret)", field_path));
        if (fv.is_string()) {
          if (secret_looking_field(field))
            return fail(fmt::format("{} looks like a secret and is plain text: {}", field_path, kSecretsHint));
          cred.fields[field] = FieldValue{fv.get<std::string>()};
        } else {
          cred.fields[field] = FieldValue{TRY(SecretRef::parse(fv, field_path))};
        }
      }
    } else {
      return fail(
          fmt::format("{}: unknown key {} (a credential has username, password, otpSecret and fields)", label, q(key)));
    }
  }
  return cred;
}

}  // namespace

// The limit is in bytes, which equals characters here because only ASCII passes.
bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return ascii_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

std::string credential_label(std::string_view name) {
  return "credentials." + base::json::dump(base::json::Json(std::string(name)));
}

// Uses lstat so that a link is seen as itself and refused, not followed. When lstat fails the
// result is an empty optional, not an error, and callers take it as "no folder".
base::Result<std::optional<fs::path>> orvane_dir(const fs::path& root) {
  fs::path dir = root / ".orvane";
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::optional<fs::path>{};
  if (S_ISLNK(st.st_mode))
    return fail(fmt::format("{} is a symlink: Orvane only reads a real .orvane folder", dir.string()));
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a folder", dir.string()));
  return std::optional<fs::path>{dir};
}

// Counts decoded characters, not bytes, so the cut falls between characters. For "né!" and n = 2
// the steps are 1 and 2 bytes, i ends at 3 and the result is "né".
std::string first_chars(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < n; ++count) i += base::utf8::decode(text, i).len;
  return std::string(text.substr(0, i));
}

base::Result<fs::path> ensure_orvane_dir(const fs::path& root) {
  if (auto dir = TRY(orvane_dir(root))) return *dir;
  std::error_code ec;
  // Also creates missing parents, root included, and reports no error when the folder already
  // exists.
  fs::create_directories(root / ".orvane", ec);
  if (ec) return fail(fmt::format("could not create .orvane: {}", ec.message()));
  // Made just now; refuse what another process may have put there instead.
  auto dir = TRY(orvane_dir(root));
  // Reached when the folder is gone again by the second look. That is an empty optional with no
  // error of its own, so "no such file" is supplied as the reason.
  if (!dir) return fail(fmt::format("could not create .orvane: {}", std::strerror(ENOENT)));
  return *dir;
}

// Keeps "nothing there" (empty optional) apart from "there but refused" (error), so callers can
// treat a missing file as normal. Links, folders, devices and pipes are refused before the open,
// since reading a pipe could block.
base::Result<std::optional<std::string>> read_small(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::optional<std::string>{};
  if (S_ISLNK(st.st_mode)) return fail(fmt::format("{} is a symlink: not read", path.string()));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a file", path.string()));
  if (static_cast<uint64_t>(st.st_size) > kSmallFileMax)
    return fail(fmt::format("{} is larger than {} bytes", path.string(), kSmallFileMax));
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("could not read {}: {}", path.string(), sys_text(errno)));
  std::ostringstream buf;
  // For an empty file this sets the fail bit on buf, not on in, so the result is an empty string
  // and not a read error.
  buf << in.rdbuf();
  if (in.bad()) return fail(fmt::format("could not read {}: {}", path.string(), sys_text(EIO)));
  std::string text = std::move(buf).str();
  // The size is checked again: the file may have grown since it was inspected.
  if (text.size() > kSmallFileMax) return fail(fmt::format("{} is larger than {} bytes", path.string(), kSmallFileMax));
  if (!base::utf8::is_valid(text))
    return fail(fmt::format("could not read {}: stream did not contain valid UTF-8", path.string()));
  return std::optional<std::string>{std::move(text)};
}

// Depth is measured on the raw text first, so a deeply nested document is refused before a tree is
// built from it. Parser exceptions end here and become ordinary errors.
base::Result<J> parse_project_json(std::string_view text) {
  if (base::json::nesting(text) > base::json::kMaxDepth)
    return fail(fmt::format("recursion limit exceeded: nesting deeper than {}", base::json::kMaxDepth));
  try {
    return J::parse(text);
  } catch (const J::exception& e) {  // a syntax error, or a number out of range
    std::string what = e.what();
    // The library starts its messages with a tag such as "[json.exception.parse_error.101] ". The
    // cut drops everything through the first "] "; a message without the tag is kept whole.
    if (auto cut = what.find("] "); what.rfind("[json.exception", 0) == 0 && cut != std::string::npos)
      what = what.substr(cut + 2);
    return fail(what);
  }
}

base::Result<SecretRef> SecretRef::parse(const J& value, const std::string& path) {
  if (!value.is_object())
    return fail(fmt::format("{} must be {{\"keychain\": …}}, {{\"env\": …}} or {{\"local\": …}}", path));
  // Must come before begin() is read: an empty object has no first entry, and with two entries the
  // choice of source would be ambiguous.
  if (value.size() != 1) return fail(fmt::format("{} must have exactly one of keychain, env, local", path));
  const std::string& key = value.begin().key();
  const J& v = value.begin().value();
  SecretRef ref;
  if (key == "keychain")
    ref.kind = Kind::Keychain;
  else if (key == "env")
    ref.kind = Kind::Env;
  else if (key == "local")
    ref.kind = Kind::Local;
  else
    return fail(fmt::format("{}: unknown secret source {} (use keychain, env or local)", path, q(key)));
  if (!v.is_string()) return fail(fmt::format("{}.{} must be a string", path, key));
  // Copied out of the document, so the reference stays valid after the JSON is destroyed.
  ref.text = v.get<std::string>();
  if (!secret_text_ok(ref.text))
    return fail(fmt::format("{}.{} must be 1-128 characters of letters, digits, . _ : -", path, key));
  // Narrower than the general check above. The prefix is 12 characters and something must follow
  // it: "ORVANE_TEST_" alone fails, "ORVANE_TEST_A1" passes and "ORVANE_TEST_a" fails on the
  // lower-case letter.
  if (ref.kind == Kind::Env) {
    constexpr std::string_view prefix = "ORVANE_TEST_";
    bool ok = ref.text.size() > prefix.size() && ref.text.rfind(prefix, 0) == 0 &&
              std::all_of(ref.text.begin(), ref.text.end(),
                          [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
    if (!ok)
      return fail(fmt::format(
          "{}.env must be an upper-case variable name starting with ORVANE_TEST_ (e.g. ORVANE_TEST_ZUNFEL_PASSWORD), "
          "so a config cannot read other variables",
          path));
  }
  return ref;
}

// Checks the form of each test id only; whether such a test is saved is left to
// validate_collections. A bad entry fails the whole config, not just its own collection.
base::Result<std::map<std::string, Collection>> parse_collections(const J& value, std::vector<std::string>& warnings) {
  if (!value.is_object())
    return fail("collections must be an object of {\"<id>\": {\"name\": …, \"tests\": [\"<test id>\", …]}}");
  std::map<std::string, Collection> out;
  for (const auto& [id, v] : value.items()) {
    if (!valid_name(id))
      return fail(fmt::format("collections.{}: collection ids are 1-64 letters, digits, . _ -", q(id)));
    if (!v.is_object()) return fail(fmt::format("collections.{} must be an object with name and tests", id));
    auto name = v.find("name");
    std::string_view trimmed;
    // A name that is missing, not a string or only blanks leaves this view empty, so one test
    // below covers all three. The view points into value and is copied by first_chars.
    if (name != v.end() && name->is_string()) trimmed = base::unicode::trim(name->get_ref<const std::string&>());
    if (trimmed.empty()) return fail(fmt::format("collections.{}.name must be a non-empty string", id));
    auto tests = v.find("tests");
    if (tests == v.end() || !tests->is_array())
      return fail(fmt::format("collections.{}.tests must be an array of saved test ids", id));
    // A name over 120 characters is cut, not refused.
    Collection c{id, first_chars(trimmed, 120), {}};
    for (size_t i = 0; i < tests->size(); ++i) {
      const auto& t = (*tests)[i];
      if (!t.is_string() || !saved_id_ok(t.get_ref<const std::string&>()))
        return fail(fmt::format(
            "collections.{}.tests[{}] must be a saved test id (lowercase letters, digits and dashes)", id, i));
      const auto& test = t.get_ref<const std::string&>();
      // Searches the list built so far instead of using a set, which keeps the tests in the order
      // written. ["a", "b", "a"] fails at index 2.
      if (std::find(c.tests.begin(), c.tests.end(), test) != c.tests.end())
        return fail(fmt::format("collections.{}.tests lists {} twice", id, test));
      c.tests.push_back(test);
    }
    for (const auto& [key, ignored] : v.items())
      if (key != "name" && key != "tests")
        warnings.push_back(fmt::format("collections.{}: unknown key {} ignored", id, q(key)));
    out.emplace(id, std::move(c));
  }
  return out;
}

// Sections are read in a fixed order, whatever their order in the text, because defaultEnv can
// only be checked once envs is filled. A null section is an error, not the same as a missing one.
base::Result<ProjectConfig> parse_config(std::string_view text) {
  auto doc = parse_project_json(text);
  if (!doc) return fail("not valid JSON: " + doc.error());
  const J& root = *doc;
  if (!root.is_object()) return fail("must be a JSON object");
  ProjectConfig config;
  // "$schema" is listed only so that it raises no warning; its value is not read.
  static const std::set<std::string> kTop = {"$schema", "project", "envs", "defaultEnv", "credentials", "collections"};
  for (const auto& [key, v] : root.items())
    if (!kTop.count(key)) config.warnings.push_back(fmt::format("unknown key {} ignored", q(key)));
  if (auto it = root.find("project"); it != root.end()) {
    if (!it->is_string()) return fail("project must be a string");
    config.project = first_chars(it->get_ref<const std::string&>(), 80);
  }
  if (auto it = root.find("envs"); it != root.end()) {
    if (!it->is_object()) return fail("envs must be an object of {\"<name>\": {\"baseUrl\": …}}");
    for (const auto& [name, v] : it->items()) config.envs.emplace(name, TRY(parse_env(name, v, config.warnings)));
  }
  if (auto it = root.find("defaultEnv"); it != root.end()) {
    if (!it->is_string()) return fail("defaultEnv must be a string");
    const auto& name = it->get_ref<const std::string&>();
    // ProjectConfig::env relies on this check: it looks up the default with at(), which would
    // throw for a name that is not in the map.
    if (!config.envs.count(name))
      return fail(fmt::format("defaultEnv {} is not one of envs ({})", q(name), join(keys_of(config.envs), ", ")));
    config.default_env = name;
  }
  if (auto it = root.find("credentials"); it != root.end()) {
    if (!it->is_object())
      return fail("credentials must be an object of {\"<name>\": {username, password, otpSecret, fields}}");
    for (const auto& [name, v] : it->items()) config.credentials.emplace(name, TRY(parse_credential(name, v)));
  }
  if (auto it = root.find("collections"); it != root.end())
    config.collections = TRY(parse_collections(*it, config.warnings));
  return config;
}

// A missing folder and a missing config.json both give an empty optional, so a project without a
// config is not an error. Parse errors get the file name added here because parse_config sees only
// text.
base::Result<std::optional<ProjectConfig>> load_config(const fs::path& root) {
  auto dir = TRY(orvane_dir(root));
  if (!dir) return std::optional<ProjectConfig>{};
  auto text = TRY(read_small(*dir / "config.json"));
  if (!text) return std::optional<ProjectConfig>{};
  auto config = parse_config(*text);
  if (!config) return fail(fmt::format(".orvane/{}: {}", "config.json", config.error()));
  return std::optional<ProjectConfig>{std::move(*config)};
}

// Stops at the first collection with unknown tests, but names all of that collection's missing
// ones in a single error.
base::Result<void> validate_collections(const ProjectConfig& config,
                                        const std::function<bool(const std::string&)>& known) {
  for (const auto& [id, c] : config.collections) {
    std::vector<std::string> missing;
    for (const auto& t : c.tests)
      if (!known(t)) missing.push_back(t);
    if (!missing.empty())
      return fail(fmt::format("collections.{}.tests: no saved test {} in .orvane/tests/ (test_list lists them)", id,
                              join(missing, ", ")));
  }
  return {};
}

// With no collections it returns before touching the tests folder. A test counts as known only if
// it can be read, so a saved file that fails to read is reported as missing.
base::Result<void> check_collections(const ProjectConfig& config, const fs::path& root) {
  if (config.collections.empty()) return {};
  const fs::path folder = saved::project_tests_dir(root);
  return validate_collections(config, [&](const std::string& id) { return saved::read(folder, id).has_value(); });
}

// Without a name it takes the default env, then the first in the map. With no envs at all it
// succeeds with a null pointer, so callers must test the pointer as well as the result. A name
// that is given but unknown is an error.
base::Result<const EnvConfig*> ProjectConfig::env(const std::optional<std::string>& name) const {
  if (!name) {
    if (default_env) return &envs.at(*default_env);
    if (envs.empty()) return static_cast<const EnvConfig*>(nullptr);
    return &envs.begin()->second;
  }
  auto it = envs.find(*name);
  if (it == envs.end())
    return fail(fmt::format("no env {} in .orvane/config.json (envs: {})", q(*name), join(keys_of(envs), ", ")));
  return &it->second;
}

base::Result<const Collection*> ProjectConfig::collection(std::string_view id) const {
  auto it = collections.find(std::string(id));
  if (it == collections.end())
    return fail(fmt::format("no collection {} in .orvane/config.json (collections: {})", q(id),
                            collections.empty() ? std::string("none") : join(keys_of(collections), ", ")));
  return &it->second;
}

// Protection belongs to the origin, not just the entry. If "live" is protected and "alt" has the
// same origin under another path, "alt" counts as protected too, so a second entry cannot get
// round the flag.
bool ProjectConfig::is_protected(const EnvConfig& e) const {
  if (e.is_protected) return true;
  const std::string origin = e.origin();
  return std::any_of(envs.begin(), envs.end(),
                     [&](const auto& kv) { return kv.second.is_protected && kv.second.origin() == origin; });
}

// Joins with exactly one slash: a base ending in "/app/" and the path "/login" give "/app/login".
// Both an empty path and "/" give the base with one trailing slash. A full http(s) URL is returned
// unchanged and may therefore lead away from this env's origin.
std::string EnvConfig::url(std::string_view path) const {
  if (path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0) return std::string(path);
  std::string_view base = base_url.href();
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (path.empty()) return fmt::format("{}/", base);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return fmt::format("{}/{}", base, path);
}

std::string EnvConfig::origin() const {
  return origin_of(base_url);
}

std::string origin_of(const base::url::Url& url) {
  return url.origin().serialize();
}

// The set drops duplicates and sorts, so two envs on one origin give one entry.
std::vector<std::string> env_origins(const ProjectConfig& config) {
  std::set<std::string> out;
  for (const auto& [name, e] : config.envs) out.insert(e.origin());
  return {out.begin(), out.end()};
}

// Lists the names that field() accepts, so the seed appears as "otp". secret_fields() calls the
// same value "otpSecret".
std::vector<std::string> Credential::field_names() const {
  std::vector<std::string> out;
  if (username) out.emplace_back("username");
  if (password) out.emplace_back("password");
  if (otp_secret) out.emplace_back("otp");
  for (const auto& [k, v] : fields) out.push_back(k);
  return out;
}

// The pointers lead into this credential and dangle once it is destroyed or the field is replaced.
// Custom fields holding plain text are left out.
std::vector<std::pair<std::string, const SecretRef*>> Credential::secret_fields() const {
  std::vector<std::pair<std::string, const SecretRef*>> out;
  if (password) out.emplace_back("password", &*password);
  if (otp_secret) out.emplace_back("otpSecret", &*otp_secret);
  for (const auto& [k, v] : fields)
    if (auto* ref = std::get_if<SecretRef>(&v.value)) out.emplace_back(k, ref);
  return out;
}

// The vector is temporary, but the pointer returned leads into the credential and so outlives it.
// Here "otpSecret" finds the seed and "otp" does not, the reverse of field().
base::Result<const SecretRef*> Credential::secret_ref(std::string_view field) const {
  for (const auto& [k, ref] : secret_fields())
    if (k == field) return ref;
  return fail(fmt::format("credential «{}» has no secret field {}", name, q(field)));
}

// Sets just one of the two pointers, as the kind tells: text for Text, the reference for Secret
// and Otp. A built-in name that is not set falls through to the final error, which lists what the
// credential does have.
base::Result<FieldRef> Credential::field(std::string_view f) const {
  if (f == "otpSecret") return fail("the OTP seed is never typed: use field: 'otp' for the current one-time code");
  if (f == "username" && username) return FieldRef{FieldRef::Kind::Text, &*username, nullptr};
  if (f == "password" && password) return FieldRef{FieldRef::Kind::Secret, nullptr, &*password};
  if (f == "otp" && otp_secret) return FieldRef{FieldRef::Kind::Otp, nullptr, &*otp_secret};
  if (!reserved_field(f)) {
    if (auto it = fields.find(std::string(f)); it != fields.end()) {
      if (auto* text = std::get_if<std::string>(&it->second.value))
        return FieldRef{FieldRef::Kind::Text, text, nullptr};
      return FieldRef{FieldRef::Kind::Secret, nullptr, &std::get<SecretRef>(it->second.value)};
    }
  }
  return fail(fmt::format("credential «{}» has no {}: it has {}", name, f, join(field_names(), ", ")));
}

base::json::Json Collection::to_json() const {
  base::json::Json out = base::json::Json::object();
  out["id"] = id;
  out["name"] = name;
  out["tests"] = tests;
  return out;
}

std::string Collection::to_text() const {
  return base::json::dump(to_json());
}

}  // namespace devtools::project
