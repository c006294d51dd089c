/*
 * Pins how an error event becomes a text key and how that key becomes a group id of 16 hex digits.
 * Two builders make request errors and page errors, and the tests compare keys, ids and the
 * folding of messages, paths and path segments with literal results. Folding comes first, then the
 * parts are joined with `|`, then the joined text is hashed, so a change in a folding rule can
 * move errors into different groups. The last test covers the one-line text form of a finished
 * group.
 */
#include "devtools/errors/fingerprint.h"

#include <gtest/gtest.h>

#include "devtools/errors/store.h"

using namespace devtools::errors;
using devtools::hub::fold_segment;

namespace {

// Builds a request error. The optional request has to be filled before its fields are set, because
// `->` on an empty optional is undefined. A `nullopt` status shows up as 0 in the key.
ErrorEvent http(std::string method, std::string url, std::optional<uint16_t> status) {
  ErrorEvent e;
  e.kind = ErrorKind::Http;
  e.request = RequestInfo{};
  e.request->method = std::move(method);
  e.request->url = std::move(url);
  e.request->status = status;
  return e;
}

// Builds an error that has no request. Without a source the location part of the key stays empty,
// so the key ends in a bare `|`.
ErrorEvent page(ErrorKind kind, std::string message, std::optional<SourceLoc> source = std::nullopt) {
  ErrorEvent e;
  e.kind = kind;
  e.message = std::move(message);
  e.source = std::move(source);
  return e;
}

TEST(Fingerprint, GroupIdsAgreeWithSha256sum) {
  // printf '%s' "$fingerprint" | sha256sum | cut -c1-16
  const std::pair<const char*, const char*> ids[] = {
      {"http|GET|https://app.example/api/users/:id|404", "b6b232b096856470"},
      {"console|TypeError: x is undefined|https://app.example/main.js:10", "cf543d212b216529"},
  };
  // group_id_of hashes a finished key, while the check after the loop goes the whole way from
  // event to id: 42 folds to `:id` and `?x=1` is dropped, which gives the first key of the table
  // and so the same id.
  for (auto [fp, id] : ids) EXPECT_EQ(group_id_of(fp), id) << fp;
  EXPECT_EQ(group_id(http("GET", "https://app.example/api/users/42?x=1", 404)), "b6b232b096856470");
}

TEST(Fingerprint, Forms) {
  // An Http event without a request still gets a key, with GET, an empty URL and status 0 in the
  // gaps.
  ErrorEvent no_request;
  no_request.kind = ErrorKind::Http;
  ErrorEvent resource = http("POST", "https://a.example/img/1.png", std::nullopt);
  resource.kind = ErrorKind::Resource;
  ErrorEvent net = http("GET", "https://a.example/x", std::nullopt);
  net.kind = ErrorKind::Network;
  // Copied from net so that the two differ in kind alone; the kind is both the first and the last
  // part of their keys.
  ErrorEvent slow = net;
  slow.kind = ErrorKind::Slow;
  // The method's case is kept, and a resource key leaves the method out even when the event
  // carries POST. A `|` in a path is not escaped. The long path is cut at 200 characters: `rel/`
  // takes 4, which leaves 196 of the 300 p's. A script location loses its query and fragment and
  // adds its line, 10, but not its column.
  const std::pair<ErrorEvent, std::string> cases[] = {
      {no_request, "http|GET||0"},
      {http("GET", "https://a.example/x", std::nullopt), "http|GET|https://a.example/x|0"},
      {http("get", "https://a.example/x", 500), "http|get|https://a.example/x|500"},
      {resource, "resource|https://a.example/img/1.png|resource"},
      {net, "network|GET|https://a.example/x|network"},
      {slow, "slow|GET|https://a.example/x|slow"},
      {page(ErrorKind::Console, "boom 42"), "console|boom #|"},
      {page(ErrorKind::Exception, "x", SourceLoc{"https://a.example/main.js?v=3#f", 10, 5, {}}),
       "exception|x|https://a.example/main.js:10"},
      {http("GET", "/api/a|b?x=1#y", 404), "http|GET|/api/a|b|404"},
      {http("GET", "rel/" + std::string(300, 'p'), 404), "http|GET|rel/" + std::string(196, 'p') + "|404"},
  };
  for (const auto& [e, want] : cases) EXPECT_EQ(fingerprint(e), want) << want;
  EXPECT_EQ(fingerprint(http("GET", "https://app.example/api/users/17?x=1", 404)),
            fingerprint(http("GET", "https://app.example/api/users/99#a", 404)));
  // Same script and line, but one URL has a query and the columns are 1 and 99. Neither difference
  // may split the group.
  SourceLoc a{"https://a.example/m.js?v=3", 10, 1, {}}, b{"https://a.example/m.js", 10, 99, {}};
  EXPECT_EQ(fingerprint(page(ErrorKind::Console, "m", a)), fingerprint(page(ErrorKind::Console, "m", b)));
}

TEST(Fingerprint, NormalizePath) {
  // An absolute URL gets a lowercase origin without its default port, resolved dot segments and
  // `:id` for the number 42; a bare origin gains `/`. Empty segments, a trailing slash and `%7e`
  // stay as written. The file and data URLs have `null` for an origin, and a relative URL is just
  // cut at its query.
  const std::pair<const char*, const char*> cases[] = {
      {"https://App.example:443/api/users/42/orders?page=2#top", "https://app.example/api/users/:id/orders"},
      {"https://app.example", "https://app.example/"},
      {"https://app.example/a//b/", "https://app.example/a//b/"},
      {"file:///srv/app/main.js", "null/srv/app/main.js"},
      {"data:text/plain,hi", "null/"},
      {"/api/items?x=1", "/api/items"},
      {"http://h.example:8080/a/../b/%7e", "http://h.example:8080/b/%7e"},
  };
  for (auto [url, want] : cases) EXPECT_EQ(normalize_path(url), want) << url;
}

TEST(Fingerprint, NormalizeMessage) {
  // A hex word needs eight characters and a digit to fold as a whole: `cafefeed` has no digit and
  // stays, while `abc1234` has seven characters and loses just its digits. The 0x form must end at
  // a word end, so `0x1g` falls back to its digit runs, `#x#g`. A decimal takes one dot: in
  // `1.2.3` the 1.2 becomes `#` and the rest `.#`. The first non-blank line is used, and a lone
  // `\r` does not end a line.
  const std::pair<std::string, std::string> cases[] = {
      {"TypeError: Cannot read properties of undefined (reading 'x') at id 0f8fad5b-d9cb-469f-a165-70867728950e, ptr "
       "0x7FFE, hash deadbeef12345678, label cafefeed, count 42.5 items",
       "TypeError: Cannot read properties of undefined (reading 'x') at id #, ptr #, hash #, label cafefeed, count # "
       "items"},
      {"Error 3 of 10: order a1b2c3d4e5 not found", "Error # of #: order # not found"},
      {"Request failed with status 503 after 1.25 s", "Request failed with status # after # s"},
      {" \n\t\r\n  second  line \nthird", "second line"},
      {" \n \n", ""},
      {"", ""},
      {"abc1234 deadbeef", "abc# deadbeef"},
      {"x\rstill first", "x still first"},
      // Non-ASCII digits are digits; a letter beside a hex run joins it into one word.
      {"code \u0663\u0664 and \u0967", "code # and #"},
      {"\u00e9deadbeef1 deadbeef1\u00e9 deadbeef1", "\u00e9deadbeef# deadbeef#\u00e9 #"},
      {"v 1.2.3", "v #.#"},
      {"0x1g 0xff", "#x#g #"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_message(in), want) << in;
  // Cut at 300 characters before folding: a number across the cut folds from its visible part.
  std::string longer = std::string(298, 'a') + " 12345";
  // 298 letters and a space leave room for one more character, the 1, which still folds to `#`.
  // With 299 letters the space is the 300th character, and it is trimmed with no number left to
  // fold.
  EXPECT_EQ(normalize_message(longer), std::string(298, 'a') + " #");
  EXPECT_EQ(normalize_message(std::string(299, 'a') + " 12345"), std::string(299, 'a'));
}

// Group ids of messages that exercise every folding rule, their neighbours and
// the 300-character cut: a faster normaliser must give exactly these groups.
TEST(Fingerprint, PinnedGroupsOfMessages) {
  // A row states the key as well as its hash, so a failure tells whether the folding or the
  // hashing changed.
  struct Case {
    ErrorKind kind;
    std::string message;
    std::string url;  // the top frame's script, or none
    // Read only when url is set; rows without a script pass 0.
    uint32_t line;
    std::string fingerprint;
    std::string id;  // printf '%s' "$fingerprint" | sha256sum | cut -c1-16
  };
  // Hex words and UUIDs fold before decimals: in `1.5deadbeef1` the part after the dot is one hex
  // word, which gives `#.#` and not `#deadbeef#`. A UUID followed by `x` does not end at a word
  // end, so its pieces fold alone and `d9cb` becomes `d#cb`. `_` counts as part of a word, so
  // `0XFF_` keeps its letters. After 290 letters the cut leaves `0f8fad5b-` of the UUID, which
  // folds to `#-`. Bytes that are not valid UTF-8 pass through unchanged.
  const Case cases[] = {
      {ErrorKind::Exception, "TypeError: cannot read 'x' of undefined at item 7 " + std::string(220, 'm'),
       "https://a.example/app.js?v=1", 12,
       "exception|TypeError: cannot read 'x' of undefined at item # "
       "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm"
       "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm|"
       "https://a.example/app.js:12",
       "0104d49c90cdf478"},
      {ErrorKind::Exception,
       "request 0f8fad5b-d9cb-469f-a165-70867728950e failed, retry 0f8fad5b-d9cb-469f-a165-70867728950ex",
       "https://a.example/app.js", 3, "exception|request # failed, retry #-d#cb-#f-a#-#ex|https://a.example/app.js:3",
       "bed74568de127e46"},
      {ErrorKind::Rejection, "order 0f8fad5b-d9cb-469f-a165-70867728950e-2 and {0F8FAD5B-D9CB-469F-A165-70867728950E}",
       "", 0, "rejection|order #-# and {#}|", "dcd8e4ddd9f8bbf8"},
      {ErrorKind::Console, "0x 0x1 0xg 0XFF_ 0x7ffe:0x10 x0x10", "", 0, "console|#x # #xg #XFF_ #:# x#x#|",
       "0afc06f849e686a0"},
      {ErrorKind::Console, "deadbeef deadbeef1 1234567 12345678 abcdef0123 abcdef012 _deadbeef1 deadbeef1_", "", 0,
       "console|deadbeef # # # # # _deadbeef# deadbeef#_|", "85d13235ebc658c2"},
      {ErrorKind::Exception,
       "version 1.5deadbeef1 and 2.0 and 3. and .4 and 1.2.3 and 5.0x10 and 7.0f8fad5b-d9cb-469f-a165-70867728950e",
       "https://a.example/v.js#frag", 40,
       "exception|version #.# and # and #. and .# and #.# and #.# and #.#|https://a.example/v.js:40",
       "0cd23764c07c5f22"},
      {ErrorKind::Exception, "width 1.25px at 60fps, 3e10 bytes, -42 degrees", "https://a.example/w.js", 1,
       "exception|width #px at #fps, #e# bytes, -# degrees|https://a.example/w.js:1", "04ebeec5a5eb4844"},
      {ErrorKind::Console,
       "na\u00efve 12345678\u00e9 \u00e912345678 \u03a3\u03a31 \u0663\u0664\u0665 \u0661\u0662.\u0663\u0664 "
       "deadbeef\u0663 \u0663deadbeef",
       "", 0,
       "console|na\xc3"
       "\xaf"
       "ve #\xc3"
       "\xa9"
       " \xc3"
       "\xa9"
       "# \xce"
       "\xa3"
       "\xce"
       "\xa3"
       "# # # deadbeef# #deadbeef|",
       "63f6b362645bc356"},
      {ErrorKind::Console, "  spaced\tout  text \r  with trailing spaces   \nsecond line", "", 0,
       "console|spaced out text with trailing spaces|", "af103fdc4fb59f26"},
      {ErrorKind::Console, "\u2003em\u2003space and\u00a0no-break 9\u20039 \u3000wide\u3000", "", 0,
       "console|em space and no-break # # wide|", "8d815f0a3e135833"},
      {ErrorKind::Exception, std::string(290, 'a') + " 0f8fad5b-d9cb-469f-a165-70867728950e",
       "https://a.example/cut.js", 9,
       "exception|"
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa #-|https://a.example/cut.js:9",
       "f3a203eef3b1dbaa"},
      {ErrorKind::Exception, std::string(296, 'b') + " 0x12345", "https://a.example/cut.js", 9,
       "exception|"
       "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
       "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
       "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb #|https://a.example/cut.js:9",
       "742cfc61eae27df8"},
      {ErrorKind::Console, "\n \n\t\nError: late 0xABCDEF 12 items", "", 0, "console|Error: late # # items|",
       "c1308824c77243f1"},
      {ErrorKind::Console, "bad \xff\xfe bytes 12 \xc3 tail 0x1", "", 0,
       "console|bad \xff"
       "\xfe"
       " bytes # \xc3"
       " tail #|",
       "c4a86e98a7f4da49"},
  };
  for (const Case& c : cases) {
    ErrorEvent e = page(c.kind, c.message);
    // An empty URL leaves the source unset instead of giving it an empty location. The column can
    // be fixed at 1 because it does not enter the key.
    if (!c.url.empty()) e.source = SourceLoc{c.url, c.line, 1, {}};
    EXPECT_EQ(fingerprint(e), c.fingerprint) << c.message;
    EXPECT_EQ(group_id(e), c.id) << c.message;
  }
}

TEST(Fingerprint, FoldSegment) {
  // All digits, a UUID and sixteen hex digits fold. The long mixed segments differ in their share
  // of digits: 10 in 30 characters fold, while 10 in 35 and 8 in 25 stay.
  const std::pair<std::string, std::string> cases[] = {
      {"123", ":id"},
      {"api", "api"},
      {"0123456789abcdef", ":id"},
      {"123e4567-e89b-12d3-a456-426614174000", ":id"},
      {"abcdefghijklmnop", "abcdefghijklmnop"},
      {"tok1en2abc3def4ghi5jkl6mno7p8q9r0st", "tok1en2abc3def4ghi5jkl6mno7p8q9r0st"},
      {"ab1cd2ef3gh4ij5kl6mn7op8qr9st0", ":id"},
      {"abcdefghijklmnopq12345678", "abcdefghijklmnopq12345678"},
      {"", ""},
      {"12a", "12a"},
  };
  for (const auto& [seg, want] : cases) EXPECT_EQ(fold_segment(seg), want) << seg;
}

TEST(Fingerprint, CompactLine) {
  ErrorGroup g;
  g.id = "0123456789abcdef";
  g.kind = ErrorKind::Exception;
  g.count = 3;
  g.message = "TypeError: x is undefined\n    at f (main.js:10:5)";
  // A Key action is printed as `Enter`, and the role follows the label in parentheses. Of the
  // message above, the first line alone is shown.
  g.action = ErrorAction{ActionKind::Key, "Search", "searchbox", 0};
  g.source = SourceLoc{"https://app.example/main.js?v=2", 10, 5, {}};
  EXPECT_EQ(compact_line(g),
            "0123456789abcdef exception \u00d73 TypeError: x is undefined | after Enter \"Search\" (searchbox) | at "
            "https://app.example/main.js:10:5");
  // Once the source is resolved, its file, line and column replace those of the script. Without a
  // role the parentheses go too.
  g.source->resolved = ResolvedSource{"src/app.ts", 12, 7, {}, {}};
  g.action->role.reset();
  g.action->kind = ActionKind::Click;
  EXPECT_EQ(
      compact_line(g),
      "0123456789abcdef exception \u00d73 TypeError: x is undefined | after click \"Search\" | at src/app.ts:12:7");
  // Kind, action and source are left at their defaults: the kind prints as console, and the
  // `after` and `at` parts vanish with their separators. The message starts with a line break, so
  // its first line is empty and the text ends in a space; normalize_message, by contrast, skips
  // blank lines.
  ErrorGroup bare;
  bare.id = "x";
  bare.count = 1;
  bare.message = "\r\nsecond";
  EXPECT_EQ(compact_line(bare), "x console \u00d71 ");
}

}  // namespace
