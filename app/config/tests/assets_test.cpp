// The compiled asset table against the folder it was generated from.
#include "config/assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace stdfs = std::filesystem;

// Reads the asset folder into a map from key to file bytes. The map sorts by key, and the first
// test leans on that order when it compares the two lists.
std::map<std::string, std::string> folder_files() {
  std::map<std::string, std::string> files;
  const stdfs::path root = ORVANE_ASSET_DIR;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    // Binary mode keeps line endings untouched, which the byte comparison and the hashes depend
    // on.
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // Keys are the path below the root with forward slashes and a leading slash, so assets/a.js in
    // the folder becomes /assets/a.js on every platform.
    files["/" + stdfs::relative(e.path(), root).generic_string()] = bytes.str();
  }
  return files;
}

// Independent of the generator: OpenSSL's one-shot digest and encoder.
std::string expected_hash(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  // A SHA-256 digest is 32 bytes and encodes to 44 characters; EVP_EncodeBlock also writes a
  // closing zero, so 45 of the 64 bytes are used.
  unsigned char b64[64];
  int len = EVP_EncodeBlock(b64, digest, static_cast<int>(n));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(len)) + "'";
}

TEST(Assets, TableHoldsExactlyTheFolder) {
  auto files = folder_files();
  // Without this check, an empty folder could match an empty table and pass.
  ASSERT_FALSE(files.empty());
  std::vector<std::string> listed;
  for (const auto& e : config::asset_list()) listed.emplace_back(e.key);
  std::vector<std::string> on_disk;
  for (const auto& [key, _] : files) on_disk.push_back(key);
  EXPECT_EQ(listed, on_disk);
}

TEST(Assets, EveryKeyDecompressesToTheFileBytes) {
  for (const auto& [key, bytes] : folder_files()) {
    auto got = config::asset_get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(got->size(), bytes.size()) << key;
    EXPECT_TRUE(*got == bytes) << key;
  }
}

TEST(Assets, EntriesAreStoredCompressed) {
  for (const auto& e : config::asset_list()) {
    auto raw = config::asset_get(e.key);
    ASSERT_TRUE(raw);
    EXPECT_NE(e.compressed, *raw) << e.key;
    // Only the main document must shrink, since compressing small or already packed files can make
    // them larger.
    if (e.key == "/index.html") {
      EXPECT_LT(e.compressed.size(), raw->size());
    }
  }
}

TEST(Assets, RootServesTheMainDocument) {
  auto root = config::asset_get("/");
  auto index = config::asset_get("/index.html");
  ASSERT_TRUE(root && index);
  EXPECT_EQ(*root, *index);
  EXPECT_EQ(config::media_type("/"), "text/html");
  EXPECT_EQ(config::script_hashes("/"), config::script_hashes("/index.html"));
}

// Lookups must match the whole key: case, slashes, query text and trailing bytes all count. The sv
// suffix on the last key keeps its embedded zero, giving 12 characters where a plain literal would
// stop at 11 and find the document.
TEST(Assets, UnknownKeysGiveNothing) {
  using namespace std::string_view_literals;
  for (std::string_view key : std::initializer_list<std::string_view>{
           "", "index.html", "/index.htm", "/INDEX.HTML", "/index.html/", "//index.html", "/index.html?x=1", "/assets",
           "/assets/", "/nope.js", "/../index.html", "/index.html\0"sv}) {
    EXPECT_FALSE(config::asset_get(key)) << key;
  }
}

TEST(Assets, DocumentsMountWhereTheWindowsExpect) {
  struct Case {
    const char* key;
    const char* title;
    const char* mount;
  };
  for (const Case& c : {Case{"/index.html", "<title>Orvane</title>", "id=\"root\""},
                        Case{"/pip.html", "<title>Orvane Mini TV</title>", "id=\"pip-root\""}}) {
    auto doc = config::asset_get(c.key);
    ASSERT_TRUE(doc) << c.key;
    EXPECT_NE(doc->find(c.title), std::string::npos) << c.key;
    EXPECT_NE(doc->find(c.mount), std::string::npos) << c.key;
    // The pattern wants type before src and a path from the root ending in .js, so reordering the
    // attributes in the page fails the test.
    EXPECT_TRUE(std::regex_search(*doc, std::regex(R"(<script type="module"[^>]* src="/[^"]+\.js")")))
        << c.key << " must load its script as a module";
  }
}

TEST(Assets, EveryPathADocumentNamesIsInTheTable) {
  const std::regex ref(R"#((?:src|href)="(/[^"]*)")#");
  for (const char* doc_key : {"/index.html", "/pip.html"}) {
    auto doc = config::asset_get(doc_key);
    ASSERT_TRUE(doc);
    // The iterator points into the string held by doc, so doc has to outlive the loop. Group 1 is
    // the path without its quotes.
    for (std::sregex_iterator it(doc->begin(), doc->end(), ref), end; it != end; ++it) {
      EXPECT_TRUE(config::asset_get((*it)[1].str())) << doc_key << " names " << (*it)[1];
    }
  }
}

TEST(Assets, ScriptHashesAreTheSha256OfEachScript) {
  // A multiset ignores the order of the hashes but still counts repeats, so two scripts with equal
  // bytes need two entries.
  std::multiset<std::string> expected;
  for (const auto& [key, bytes] : folder_files())
    if (key.ends_with(".js")) expected.insert(expected_hash(bytes));
  ASSERT_FALSE(expected.empty());
  for (const char* doc : {"/index.html", "/pip.html"}) {
    auto hashes = config::script_hashes(doc);
    EXPECT_EQ(std::multiset<std::string>(hashes.begin(), hashes.end()), expected) << doc;
    for (const auto& h : hashes) EXPECT_TRUE(std::regex_match(h, std::regex("'sha256-[A-Za-z0-9+/]{43}='"))) << h;
  }
  // Our documents have no inline scripts, so they add nothing of their own.
  EXPECT_EQ(config::script_hashes("/index.html").size(), expected.size());
  // A document that is not in the table still gets the hashes of the script files.
  EXPECT_EQ(config::script_hashes("/unknown.html").size(), expected.size());
}

// The extension is what follows the last dot of the last path part, compared without case:
// /UPPER.JS is a script, while /dir.js/file has no extension and falls back to
// application/octet-stream.
TEST(Assets, MediaTypeFollowsTheExtension) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {"/index.html", "text/html"},
      {"/assets/index-D6qq4IGY.js", "text/javascript"},
      {"/assets/x.mjs", "text/javascript"},
      {"/assets/index-DefatLI6.css", "text/css"},
      {"/favicon.svg", "image/svg+xml"},
      {"/favicon.png", "image/png"},
      {"/a.jpg", "image/jpeg"},
      {"/a.ico", "image/x-icon"},
      {"/assets/jetbrains-mono-latin-400-normal-V6pRDFza.woff2", "font/woff2"},
      {"/assets/jetbrains-mono-latin-400-normal-6-qcROiO.woff", "font/woff"},
      {"/data.json", "application/json"},
      {"/mod.wasm", "application/wasm"},
      {"/UPPER.JS", "text/javascript"},
      {"/no-extension", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/a.unknownext", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(config::media_type(key), type) << key;
}

}  // namespace
