/*
 * Checks how a project's config text becomes a ProjectConfig and what is refused on the way.
 * parse_config is tested on strings alone, for its errors, warnings, length cuts and nesting
 * limit; load_config is then tested on real folders, where links, wrong file types and oversized
 * files are turned down before parsing. The remaining tests build a config through parse_config
 * and query it for environments, protection, credentials and collections. Failures come back as
 * error text, which is compared in full except where the tail comes from a lower layer.
 */
#include "devtools/project/config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "devtools/testrun/mask.h"
#include "test_util.h"

namespace devtools::project {
namespace {
namespace fs = std::filesystem;

// Ends the refusals for plain-text secrets and for a base URL with a user or password. The cases
// append it to their own text, so a change of wording is made in one place.
const std::string kHint =
    "secrets never go in config.json as text. Use {\"keychain\": \"<id>\"} (set the value in Orvane → Tests → "
    "Credentials), {\"env\": \"ORVANE_TEST_<NAME>\"} or {\"local\": \"<key>\"} (.orvane/secrets.local.json, which "
    "must be gitignored)";

// Binary mode writes the bytes as given, which the size-limit and bad UTF-8 cases need. The stream
// is a temporary, so the file is flushed and closed before write returns and can be read at once.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Parsing stops at the first problem, so each text yields a single error. Keys are visited in
// sorted order and not in the order written, which decides the error when a text has two faults.
TEST(ParseConfig, RefusesWithTheFirstErrorInKeyOrder) {
  // An error that ends in a space is only a prefix: what follows it is the message of the JSON or
  // URL reader, which these tests leave open. Several cases sit just past a limit: 65 characters
  // for a field name, where 64 is allowed, and 129 for a keychain id, where 128 is.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", ""},  // only the prefix is checked for the reader's message
      {"[1]", "must be a JSON object"},
      {R"({"project": "a", "envs": 1e999})", "not valid JSON: "},  // a number out of range is refused, not thrown
      {R"({"project": null})", "project must be a string"},
      {R"({"envs": null})", R"(envs must be an object of {"<name>": {"baseUrl": …}})"},
      {R"({"envs": {"a b": {"baseUrl": "http://x"}}})", R"(envs."a b": env names are 1-64 letters, digits, . _ -)"},
      {R"({"envs": {"dev": "http://x"}})", "envs.dev.baseUrl must be a string URL"},
      {R"({"envs": {"dev": {"baseurl": "http://x"}}})", "envs.dev.baseUrl must be a string URL"},
      {R"({"envs": {"dev": {"baseUrl": "no url"}}})", "envs.dev.baseUrl is not a URL: "},
      {R"({"envs": {"dev": {"baseUrl": "file:///etc"}}})", "envs.dev.baseUrl must be an http(s) URL"},
      {R"({"envs": {"dev": {"baseUrl": "ftp://x"}}})", "envs.dev.baseUrl must be an http(s) URL"},
      {R"({"envs": {"dev": {"baseUrl": "http://:pw@x"}}})",
       "envs.dev.baseUrl must not carry a user or password: " + kHint},
      {R"({"envs": {"dev": {"baseUrl": "http://x", "protected": "yes"}}})", "envs.dev.protected must be true or false"},
      {R"({"envs": {"dev": {"baseUrl": "http://x"}}, "defaultEnv": 1})", "defaultEnv must be a string"},
      {R"({"defaultEnv": "dev"})", R"(defaultEnv "dev" is not one of envs ())"},
      {R"({"envs": {"b": {"baseUrl": "http://x"}, "a": {"baseUrl": "http://y"}}, "defaultEnv": "c"})",
       R"(defaultEnv "c" is not one of envs (a, b))"},
      {R"({"credentials": []})",
       R"(credentials must be an object of {"<name>": {username, password, otpSecret, fields}})"},
      {R"({"credentials": {"a/b": {}}})", R"(credentials."a/b": credential names are 1-64 letters, digits, . _ -)"},
      {R"({"credentials": {"admin": 1}})", R"(credentials."admin" must be an object)"},
      // "Password" sorts before "fields": its error comes first.
      {R"({"credentials": {"admin": {"fields": {"otp": "x"}, "Password": {"env": "ORVANE_TEST_A"}}}})",
       R"(credentials."admin": unknown key "Password" (a credential has username, password, otpSecret and fields))"},
      {R"({"credentials": {"admin": {"username": 5}}})", R"(credentials."admin".username must be a string)"},
      {R"({"credentials": {"admin": {"password": "hunter2"}}})",
       R"(credentials."admin".password is plain text: )" + kHint},
      {R"({"credentials": {"admin": {"otpSecret": "JBSWY3DP"}}})",
       R"(credentials."admin".otpSecret is plain text: )" + kHint},
      {R"({"credentials": {"admin": {"fields": []}}})", R"(credentials."admin".fields must be an object)"},
      {R"({"credentials": {"admin": {"fields": {"otp": "x"}}}})",
       R"(credentials."admin".fields.otp: field names are 1-64 letters, digits, . _ - (and not username/password/otp/otpSecret))"},
      {R"({"credentials": {"admin": {"fields": {"username": "x"}}}})",
       R"(credentials."admin".fields.username: field names are 1-64 letters, digits, . _ - (and not username/password/otp/otpSecret))"},
      {(R"({"credentials": {"admin": {"fields": {")" + std::string(65, 'f') + R"(": "x"}}}})"),
       R"(credentials."admin".fields.)" + std::string(65, 'f') +
           ": field names are 1-64 letters, digits, . _ - (and not username/password/otp/otpSecret)"},
      {R"({"credentials": {"admin": {"fields": {"apiKEY": "x"}}}})",
       R"(credentials."admin".fields.apiKEY looks like a secret and is plain text: )" + kHint},
      {R"({"credentials": {"admin": {"fields": {"pinCode": "1234"}}}})",
       R"(credentials."admin".fields.pinCode looks like a secret and is plain text: )" + kHint},
      {R"({"credentials": {"admin": {"password": 5}}})",
       R"(credentials."admin".password must be {"keychain": …}, {"env": …} or {"local": …})"},
      {R"({"credentials": {"admin": {"password": {}}}})",
       R"(credentials."admin".password must have exactly one of keychain, env, local)"},
      {R"({"credentials": {"admin": {"password": {"env": "ORVANE_TEST_A", "local": "a"}}}})",
       R"(credentials."admin".password must have exactly one of keychain, env, local)"},
      {R"({"credentials": {"admin": {"password": {"vault": "a"}}}})",
       R"(credentials."admin".password: unknown secret source "vault" (use keychain, env or local))"},
      {R"({"credentials": {"admin": {"password": {"local": 1}}}})",
       R"(credentials."admin".password.local must be a string)"},
      {R"({"credentials": {"admin": {"password": {"local": "a b"}}}})",
       R"(credentials."admin".password.local must be 1-128 characters of letters, digits, . _ : -)"},
      {(R"({"credentials": {"admin": {"password": {"keychain": ")" + std::string(129, 'k') + R"("}}}})"),
       R"(credentials."admin".password.keychain must be 1-128 characters of letters, digits, . _ : -)"},
      {R"({"credentials": {"admin": {"password": {"env": "ORVANE_TEST_"}}}})",
       R"(credentials."admin".password.env must be an upper-case variable name starting with ORVANE_TEST_ (e.g. ORVANE_TEST_ZUNFEL_PASSWORD), so a config cannot read other variables)"},
      {R"({"credentials": {"admin": {"password": {"env": "ORVANE_TEST_a"}}}})",
       R"(credentials."admin".password.env must be an upper-case variable name starting with ORVANE_TEST_ (e.g. ORVANE_TEST_ZUNFEL_PASSWORD), so a config cannot read other variables)"},
      {R"({"credentials": {"admin": {"password": {"env": "HOME"}}}})",
       R"(credentials."admin".password.env must be an upper-case variable name starting with ORVANE_TEST_ (e.g. ORVANE_TEST_ZUNFEL_PASSWORD), so a config cannot read other variables)"},
      {R"({"collections": null})",
       R"(collections must be an object of {"<id>": {"name": …, "tests": ["<test id>", …]}})"},
      {R"({"collections": {"a b": {}}})", R"(collections."a b": collection ids are 1-64 letters, digits, . _ -)"},
      {R"({"collections": {"c": []}})", "collections.c must be an object with name and tests"},
      {R"({"collections": {"c": {"name": "   ", "tests": []}}})", "collections.c.name must be a non-empty string"},
      {R"({"collections": {"c": {"tests": []}}})", "collections.c.name must be a non-empty string"},
      {R"({"collections": {"c": {"name": "C"}}})", "collections.c.tests must be an array of saved test ids"},
      {R"({"collections": {"c": {"name": "C", "tests": ["ok", "Bad"]}}})",
       "collections.c.tests[1] must be a saved test id (lowercase letters, digits and dashes)"},
      {R"({"collections": {"c": {"name": "C", "tests": ["-x"]}}})",
       "collections.c.tests[0] must be a saved test id (lowercase letters, digits and dashes)"},
      {R"({"collections": {"c": {"name": "C", "tests": ["a", "b", "a"]}}})", "collections.c.tests lists a twice"},
  };
  // Each error is checked as a prefix first and then, where the case gives the complete text, for
  // equality.
  for (const auto& c : cases) {
    auto got = parse_config(c.text);
    // Must stop the test on failure, since a successful result has no error to read below.
    ASSERT_FALSE(got) << c.text;
    if (c.text.empty())
      EXPECT_EQ(got.error().rfind("not valid JSON: ", 0), 0u) << got.error();
    else
      EXPECT_EQ(got.error().substr(0, c.error.size()), c.error) << c.text;
    // The full comparison catches extra text after the expected error, which the prefix check
    // would let through.
    if (!c.error.empty() && c.error.back() != ' ') {
      EXPECT_EQ(got.error(), c.error) << c.text;
    }
  }
}

// Unknown keys are tolerated at the top level, in an environment and in a collection, and each
// leaves a warning. A credential is stricter: there an unknown key is an error, so a misspelt
// password key cannot go unnoticed.
TEST(ParseConfig, AcceptsAndKeepsWarningsInKeyOrder) {
  auto cfg = parse_config(R"({
    "zeta": 1, "$schema": "x", "alpha": 2,
    "project": "  Shop  ",
    "envs": {"dev": {"baseUrl": "HTTP://Example.COM:8080/app/", "protected": null, "note": 1},
             "prod": {"baseUrl": "https://example.com", "protected": true}},
    "defaultEnv": "prod",
    "credentials": {"admin": {"username": "root", "password": {"keychain": "adm:pw.1"},
                              "otpSecret": {"local": "seed"},
                              "fields": {"tenant": "acme", "apiKey": {"env": "ORVANE_TEST_KEY"}}}},
    "collections": {"smoke": {"name": "  Smoke  ", "tests": [], "extra": true}}
  })");
  ASSERT_TRUE(cfg) << cfg.error();
  // Top-level warnings come first, sorted, so alpha precedes zeta although zeta is written first.
  // Those for envs and then collections follow. $schema is accepted without a warning.
  EXPECT_EQ(cfg->warnings, (std::vector<std::string>{R"(unknown key "alpha" ignored)", R"(unknown key "zeta" ignored)",
                                                     R"(envs.dev: unknown key "note" ignored)",
                                                     R"(collections.smoke: unknown key "extra" ignored)"}));
  // The project name keeps its outer spaces, unlike the collection name further down, which is
  // trimmed.
  EXPECT_EQ(cfg->project, "  Shop  ");
  // Parsing the URL lowercases the scheme and host but leaves the port and path as they are.
  EXPECT_EQ(cfg->envs.at("dev").base_url.href(), "http://example.com:8080/app/");
  // A null protected counts as not set and gives false. Other wrong types, such as the string
  // "yes", are refused.
  EXPECT_FALSE(cfg->envs.at("dev").is_protected);
  EXPECT_TRUE(cfg->envs.at("prod").is_protected);
  EXPECT_EQ(cfg->default_env, "prod");
  const auto& admin = cfg->credentials.at("admin");
  EXPECT_EQ(admin.username, "root");
  // The key inside the object picks the kind and its value becomes the text. The reference is
  // stored as written; parsing does not look the secret up.
  EXPECT_EQ(admin.password, (SecretRef{SecretRef::Kind::Keychain, "adm:pw.1"}));
  EXPECT_EQ(admin.otp_secret, (SecretRef{SecretRef::Kind::Local, "seed"}));
  EXPECT_EQ(cfg->collections.at("smoke").name, "Smoke");
  // The id comes from the key in the collections object. The ignored key "extra" does not reach
  // the output.
  EXPECT_EQ(cfg->collections.at("smoke").to_text(), R"({"id":"smoke","name":"Smoke","tests":[]})");

  // $schema may hold a value of another type too: here it is a number and still draws no warning.
  auto empty = parse_config(R"({"$schema": 1})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->warnings.empty());
  EXPECT_TRUE(empty->envs.empty());
  // A repeated key keeps its last value.
  auto twice = parse_config(R"({"project": "a", "project": "b"})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->project, "b");
}

// Overlong names are shortened without an error, so a config with a long title still loads.
TEST(ParseConfig, CutsByCharactersNotBytes) {
  std::string long_name;
  // 100 characters of two bytes each, 200 bytes in all. The cut keeps 80 characters; counting
  // bytes would have kept 40.
  for (int i = 0; i < 100; ++i) long_name += "é";
  auto cfg = parse_config(R"({"project": ")" + long_name + R"(", "collections": {"c": {"name": ")" +
                          std::string(150, 'n') + R"(", "tests": ["a-1", "b"]}}})");
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->project->size(), 160u);  // 80 two-byte characters
  // Collection names have a limit of their own, 120 characters, so 150 letters lose the last 30.
  EXPECT_EQ(cfg->collections.at("c").name, std::string(120, 'n'));
  EXPECT_EQ(cfg->collections.at("c").tests, (std::vector<std::string>{"a-1", "b"}));
}

TEST(ParseConfig, RefusesNestingDeeperThan128) {
  // The outer object counts as one level, so depth - 1 arrays go inside it. For 128 that is the
  // object plus 127 arrays.
  auto nested = [](int depth) { return R"({"x": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"; };
  // 128 is the deepest text accepted and 129 the first refused, so the pair pins both sides of the
  // limit.
  EXPECT_TRUE(parse_config(nested(128)));
  auto deep = parse_config(nested(129));
  ASSERT_FALSE(deep);
  // Excess depth is reported under the same prefix as a syntax error, not with a message of its
  // own.
  EXPECT_EQ(deep.error().rfind("not valid JSON: ", 0), 0u);
  // Brackets inside strings do not count.
  EXPECT_TRUE(parse_config(R"({"x": ")" + std::string(500, '[') + R"("})"));
}

// Each case gets its own project folder below one temporary directory, so the links and odd files
// of one cannot affect another.
TEST(LoadConfig, ReadsOnlyARealFolderAndFile) {
  orvane_test::TempDir dir;
  // Creates the project folder as well as naming it, so a link or file can be put inside straight
  // away. Calling it again for the same name is harmless, because create_directories accepts a
  // folder that exists.
  auto root = [&](const std::string& name) {
    auto p = dir.path / name;
    fs::create_directories(p);
    return p;
  };
  // The star unwraps the result and the negation tests what is inside: having no config is a
  // success with nothing in it, not an error.
  EXPECT_FALSE(*load_config(root("none")));
  // The same holds when the .orvane folder exists but has no config.json.
  fs::create_directories(root("empty") / ".orvane");
  EXPECT_FALSE(*load_config(root("empty")));

  write(root("ok") / ".orvane/config.json", R"({"project": "P"})");
  EXPECT_EQ((*load_config(root("ok")))->project, "P");

  // The target is the valid folder from the case above, so the link itself is the sole reason for
  // the refusal. A followed link could lead outside the project.
  fs::create_directory_symlink(root("ok") / ".orvane", root("linked") / ".orvane");
  EXPECT_EQ(load_config(root("linked")).error(),
            (dir.path / "linked/.orvane").string() + " is a symlink: Orvane only reads a real .orvane folder");

  // Puts a plain file where the folder should be.
  write(root("file") / ".orvane", "");
  EXPECT_EQ(load_config(root("file")).error(), (dir.path / "file/.orvane").string() + " is not a folder");

  // Here the folder is real and just the file is a link, again to a config that would load. Folder
  // and file are therefore checked separately.
  fs::create_directories(root("cfglink") / ".orvane");
  fs::create_symlink(root("ok") / ".orvane/config.json", root("cfglink") / ".orvane/config.json");
  EXPECT_EQ(load_config(root("cfglink")).error(),
            (dir.path / "cfglink/.orvane/config.json").string() + " is a symlink: not read");

  // Makes config.json a directory, which has to be told apart from a missing file: a missing one
  // is no error, this is.
  fs::create_directories(root("cfgdir") / ".orvane/config.json");
  EXPECT_EQ(load_config(root("cfgdir")).error(), (dir.path / "cfgdir/.orvane/config.json").string() + " is not a file");

  std::string exact = R"({"project": "x", "pad": ")";
  // Pads with spaces up to the limit, leaving two bytes for the closing quote and brace. With the
  // limit at 262144 and an opening of 25 bytes, that is 262117 spaces.
  exact += std::string(kSmallFileMax - exact.size() - 2, ' ') + "\"}";
  ASSERT_EQ(exact.size(), kSmallFileMax);
  write(root("exact") / ".orvane/config.json", exact);
  // A file of exactly the limit still loads. The pad key is unknown and brings no more than a
  // warning.
  EXPECT_TRUE(load_config(root("exact")));
  // A trailing space keeps the JSON valid, so the one byte over the limit is what gets it refused.
  write(root("big") / ".orvane/config.json", exact + " ");
  EXPECT_EQ(load_config(root("big")).error(),
            (dir.path / "big/.orvane/config.json").string() + " is larger than 262144 bytes");

  // The byte 0xff cannot occur in UTF-8. It is reported as a failed read with the full path,
  // before the text gets to the JSON parser; the tail after the colon is left open.
  write(root("utf") / ".orvane/config.json", "{\"project\": \"\xff\"}");
  EXPECT_EQ(load_config(root("utf"))
                .error()
                .rfind("could not read " + (dir.path / "utf/.orvane/config.json").string() + ": ", 0),
            0u);

  write(root("array") / ".orvane/config.json", "[]");
  // Errors from parsing carry the short relative path, while those about the file itself carry the
  // full one.
  EXPECT_EQ(load_config(root("array")).error(), ".orvane/config.json: must be a JSON object");
  // An empty file is an error, although an absent one is not.
  write(root("blank") / ".orvane/config.json", "");
  EXPECT_EQ(load_config(root("blank")).error().rfind(".orvane/config.json: not valid JSON: ", 0), 0u);
}

// For texts that are meant to parse. It moves the config out of the result, so the caller owns it
// and can keep references into it.
ProjectConfig config_of(const std::string& text) {
  auto cfg = parse_config(text);
  EXPECT_TRUE(cfg) << cfg.error();
  return std::move(*cfg);
}

TEST(ProjectConfig, EnvAndCollectionLookups) {
  auto two = config_of(R"({"envs": {"b": {"baseUrl": "http://b"}, "a": {"baseUrl": "http://a"}}})");
  // Without a defaultEnv and without a name, the first environment in name order is used: a, even
  // though b is written first.
  EXPECT_EQ((*two.env(std::nullopt))->name, "a");
  EXPECT_EQ((*two.env("b"))->name, "b");
  // The error lists the known names in the same sorted order.
  EXPECT_EQ(two.env("c").error(), R"(no env "c" in .orvane/config.json (envs: a, b))");
  auto with_default =
      config_of(R"({"envs": {"b": {"baseUrl": "http://b"}, "a": {"baseUrl": "http://a"}}, "defaultEnv": "b"})");
  // A defaultEnv takes precedence over the name order.
  EXPECT_EQ((*with_default.env(std::nullopt))->name, "b");
  ProjectConfig none;
  // With no environments and no name asked for, the lookup succeeds with a null pointer, so
  // callers have to check for null as well as for an error. Asking for a name that does not exist
  // is an error.
  EXPECT_EQ(*none.env(std::nullopt), nullptr);
  EXPECT_EQ(none.env("dev").error(), R"(no env "dev" in .orvane/config.json (envs: ))");
  // An empty list is shown as "none" for collections but as nothing at all for environments.
  EXPECT_EQ(none.collection("c").error(), R"(no collection "c" in .orvane/config.json (collections: none))");
  auto cols = config_of(R"({"collections": {"y": {"name": "Y", "tests": []}, "x": {"name": "X", "tests": []}}})");
  EXPECT_EQ((*cols.collection("y"))->name, "Y");
  EXPECT_EQ(cols.collection("z").error(), R"(no collection "z" in .orvane/config.json (collections: x, y))");
}

// Protection belongs to an origin, meaning scheme, host and port, not to the environment entry
// that carries the flag. A second entry for the same site cannot be used to get round it.
TEST(ProjectConfig, ProtectionFollowsTheOrigin) {
  auto cfg = config_of(R"({"envs": {
    "prod": {"baseUrl": "https://shop.example/app", "protected": true},
    "alias": {"baseUrl": "https://shop.example:443/other"},
    "dev": {"baseUrl": "https://shop.example:8443/"}}})");
  struct Case {
    const char* url;
    bool want;
  } cases[] = {
      {"https://shop.example/elsewhere", true},
      {"https://SHOP.example", true},
      {"https://shop.example:8443/app", false},
      {"http://shop.example/app", false},
  };
  // alias sets no flag, but 443 is the default port of https, so its origin equals that of prod.
  // dev differs by its port, 8443.
  EXPECT_TRUE(cfg.is_protected(cfg.envs.at("alias")));
  EXPECT_FALSE(cfg.is_protected(cfg.envs.at("dev")));
  for (const auto& c : cases) {
    // An environment that is not in the config and has its own flag off, as for a URL given
    // directly. A true result can therefore come only from matching the configured origins. Path
    // and letter case of the host do not matter; port and scheme do.
    EnvConfig adhoc{"adhoc", *base::url::Url::parse(c.url), false};
    EXPECT_EQ(cfg.is_protected(adhoc), c.want) << c.url;
  }
  // Three environments give two origins: alias and prod fall together once the default port is
  // dropped.
  EXPECT_EQ(env_origins(cfg), (std::vector<std::string>{"https://shop.example", "https://shop.example:8443"}));
}

// The path is appended to the base as text after its leading slashes are removed. A space is not
// encoded, and the path of the base is kept, so /login lands under /app/.
TEST(EnvConfig, UrlJoinsAsPlainText) {
  EnvConfig env{"dev", *base::url::Url::parse("http://h:81/app/"), false};
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/login", "http://h:81/app/login"},
      {"///login", "http://h:81/app/login"},
      {"", "http://h:81/app/"},
      {"/", "http://h:81/app/"},
      {"a b?x", "http://h:81/app/a b?x"},
      {"https://other/x", "https://other/x"},
      {"HTTP://other/x", "http://h:81/app/HTTP://other/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(env.url(c.path), c.want) << c.path;
  // The origin drops the path and keeps the port, since 81 is not the default for http.
  EXPECT_EQ(env.origin(), "http://h:81");
}

// Uses one credential with all its parts and one with none, so both the order of the parts and the
// answers for absent ones can be checked.
TEST(Credential, FieldsAndSecretParts) {
  auto cfg = config_of(R"({"credentials": {
    "full": {"username": "u", "password": {"keychain": "pw"}, "otpSecret": {"keychain": "seed"},
             "fields": {"tenant": "acme", "apiToken": {"env": "ORVANE_TEST_TOKEN"}}},
    "bare": {}}})");
  const auto& full = cfg.credentials.at("full");
  const auto& bare = cfg.credentials.at("bare");
  // Fixed parts come first, then the custom fields sorted by name, so apiToken precedes tenant.
  // The seed is listed as otp, the name under which a step may ask for it.
  EXPECT_EQ(full.field_names(), (std::vector<std::string>{"username", "password", "otp", "apiToken", "tenant"}));
  auto secrets = full.secret_fields();
  // username and tenant are plain text and are left out.
  ASSERT_EQ(secrets.size(), 3u);
  EXPECT_EQ(secrets[0].first, "password");
  // Here the seed goes by its stored name otpSecret and not otp, because this list is about the
  // stored secrets. secret_ref below uses the same names.
  EXPECT_EQ(secrets[1].first, "otpSecret");
  EXPECT_EQ(secrets[2].first, "apiToken");
  EXPECT_EQ((*full.secret_ref("otpSecret"))->text, "seed");
  EXPECT_EQ(full.secret_ref("otp").error(), R"(credential «full» has no secret field "otp")");
  EXPECT_EQ(full.secret_ref("username").error(), R"(credential «full» has no secret field "username")");

  // For a case that succeeds, text_or_error is the plain text or the text of the reference;
  // otherwise it is the error. kind is not compared for errors, so those cases leave it empty.
  struct Case {
    const Credential* cred;
    const char* field;
    FieldRef::Kind kind;
    std::string text_or_error;
    bool ok;
  } cases[] = {
      {&full, "username", FieldRef::Kind::Text, "u", true},
      {&full, "password", FieldRef::Kind::Secret, "pw", true},
      {&full, "otp", FieldRef::Kind::Otp, "seed", true},
      {&full, "tenant", FieldRef::Kind::Text, "acme", true},
      {&full, "apiToken", FieldRef::Kind::Secret, "ORVANE_TEST_TOKEN", true},
      {&full, "otpSecret", {}, "the OTP seed is never typed: use field: 'otp' for the current one-time code", false},
      {&full, "email", {}, "credential «full» has no email: it has username, password, otp, apiToken, tenant", false},
      {&bare, "otp", {}, "credential «bare» has no otp: it has ", false},
      {&bare, "otpSecret", {}, "the OTP seed is never typed: use field: 'otp' for the current one-time code", false},
  };
  // Asking for otpSecret gets the same refusal from bare, which has no seed, as from full. The
  // answer thus gives no hint whether a seed is stored.
  for (const auto& c : cases) {
    auto got = c.cred->field(c.field);
    if (!c.ok) {
      EXPECT_EQ(got.error(), c.text_or_error) << c.field;
      continue;
    }
    ASSERT_TRUE(got) << c.field;
    EXPECT_EQ(got->kind, c.kind) << c.field;
    // Plain fields carry text, while secrets and otp carry a reference. The value compared for otp
    // is therefore the keychain id "seed", not a code or a resolved secret.
    EXPECT_EQ(got->text ? *got->text : got->secret->text, c.text_or_error) << c.field;
  }
}

// Collections are checked in name order and the first with missing tests ends the check. So a is
// reported with both of its missing ids, in listed order, and the missing ids of b are not
// mentioned.
TEST(ValidateCollections, FirstCollectionWithMissingTests) {
  auto cfg = config_of(R"({"collections": {
    "b": {"name": "B", "tests": ["z", "y"]},
    "a": {"name": "A", "tests": ["ok", "gone", "lost"]}}})");
  // Stands in for the lookup of saved tests, so nothing has to exist on disk.
  auto known = [](const std::string& id) { return id == "ok"; };
  EXPECT_EQ(validate_collections(cfg, known).error(),
            "collections.a.tests: no saved test gone, lost in .orvane/tests/ (test_list lists them)");
  // A config without collections passes, whatever tests are known.
  EXPECT_TRUE(validate_collections(ProjectConfig{}, known));
}

// Matching ignores case and does not respect word boundaries. "Shipping" contains the letters pin
// and "Footprint" the letters otp, so both count as secret: a harmless label may be treated as
// one, and callers have to accept that.
TEST(NamesASecretLabel, WordsAsSubstrings) {
  struct Case {
    const char* label;
    bool want;
  } cases[] = {{"Contraseña", true}, {"One-time code", true}, {"Card number", true}, {"Shipping address", true},
               {"PIN", true},        {"Footprint", true},     {"Email", false},      {"User name", false}};
  for (const auto& c : cases) EXPECT_EQ(testrun::names_a_secret(c.label), c.want) << c.label;
}

}  // namespace
}  // namespace devtools::project
