/*
 * Parses, edits and serialises URLs in the manner of the WHATWG URL Standard. Url::parse cleans
 * the input and runs Parser, a state machine that reads bytes and fills the Url's components;
 * rebuild then joins them into path_ and href_. The setters run the same Parser from a later state
 * on an existing Url, and must end in rebuild too, or the stored text goes stale. Hosts pass
 * through parse_host, which picks IPv6, IPv4, domain or opaque form. The form and percent-encoding
 * helpers share the encode tables with the parser.
 */
#include "base/url.h"

#include <fmt/format.h>
#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/utf8.h"

namespace base::url {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(int c) {
  // Valid only for characters that is_hex accepts. Setting bit 0x20 folds upper case to lower, so
  // 'B' becomes 'b' and gives 11.
  return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// One 256-entry table per percent-encode set.
struct EncodeTables {
  bool t[8][256] = {};
  EncodeTables() {
    // The row index is the numeric value of EncodeSet, so the order and number of rows must follow
    // that enum. Each row lists the printable characters to encode on top of controls and bytes
    // above 0x7E.
    const char* extra[8] = {"",
                            " \"<>`",
                            " \"#<>",
                            " \"#<>'",
                            " \"#<>?`{}",
                            " \"#<>?`{}/:;=@[\\]^|",
                            " \"#<>?`{}/:;=@[\\]^|$%&+,",
                            " \"#<>?`{}/:;=@[\\]^|$%&+,!'()~"};
    for (int set = 0; set < 8; ++set) {
      for (int c = 0; c < 256; ++c) t[set][c] = c < 0x20 || c > 0x7E;
      for (const char* p = extra[set]; *p; ++p) t[set][static_cast<unsigned char>(*p)] = true;
    }
  }
};

bool in_set(unsigned char c, EncodeSet set) {
  static const EncodeTables tables;
  return tables.t[static_cast<int>(set)][c];
}

void encode_byte(std::string& out, unsigned char c, EncodeSet set) {
  if (in_set(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  } else {
    out += static_cast<char>(c);
  }
}

std::string sanitize_utf8(std::string_view in) {
  return base::utf8::sanitize(in);
}

bool is_utf8(std::string_view s) {
  // Sanitising changes nothing exactly when the text is already valid.
  return sanitize_utf8(s) == s;
}

bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}
bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_single_dot(std::string_view s) {
  // The percent-encoded spellings count as dots too, so "%2e" can't slip through as an ordinary
  // segment.
  return s == "." || iequals(s, "%2e");
}
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// The letter must end the text or be followed by a separator: "C:/x" and "C|" qualify, "C:x" does
// not.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// An IPv4 part: decimal, "0x" hex or leading-zero octal. Values past 2^32
// saturate (they fail later).
std::optional<uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    // A bare "0x" leaves no digits and yields 0.
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  uint64_t v = 0;
  for (char c : in) {
    int d;
    if (radix == 16 && is_hex(c))
      d = hex_value(c);
    else if (radix == 10 && is_digit(c))
      d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else
      return std::nullopt;
    // Once v passes 2^40 further digits are still checked but not added. The largest result stays
    // below 2^45, so the multiplication can't overflow, and any such value exceeds the limits in
    // parse_ipv4.
    if (v <= (uint64_t{1} << 40)) v = v * radix + d;
  }
  return v;
}

// Always returns at least one part, which lets callers use back() unchecked. Empty text gives one
// empty part, and "a." gives "a" and "". The views point into s.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

// Decides whether a domain must be read as IPv4. One trailing dot is ignored, so "1.2.3.4."
// counts.
bool ends_in_number(std::string_view s) {
  auto parts = split(s, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  // Any run of digits counts, even one that is not a valid number: "09" is bad octal, so the host
  // is then refused by parse_ipv4 and not taken as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> opaque_host(std::string_view in) {
  // A percent sign is allowed here, unlike in a domain, because opaque hosts are not decoded.
  for (unsigned char c : in)
    if (is_forbidden_host(c)) return fail("invalid host character");
  return percent_encode(in, EncodeSet::C0Control);
}

// One label through libidn2 (UTS #46 mapping, non-transitional, with the
// IDNA checks).
Result<std::string> idna_label(const std::string& label) {
  char* out = nullptr;
  int rc = idn2_to_ascii_8z(label.c_str(), &out, IDN2_NONTRANSITIONAL);
  // The guard takes ownership before the result code is checked, so the buffer is freed on both
  // paths.
  std::unique_ptr<char, decltype(&idn2_free)> guard(out, idn2_free);
  if (rc != IDN2_OK) return fail("invalid international domain name");
  return std::string(out);
}

}  // namespace

// ---- hosts ----------------------------------------------------------------

std::optional<uint32_t> parse_ipv4(std::string_view in) {
  // Accepts one to four parts, with one trailing dot dropped. The last part fills all the bytes
  // that the earlier ones leave.
  auto parts = split(in, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // All parts but the last stand for a single byte.
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // With three parts the last may use two bytes, so the limit is 2^16. "1.2.3" becomes 1<<24 plus
  // 2<<16 plus 3, which is 1.2.0.3.
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t v = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(v);
}

// Fills eight 16-bit pieces from left to right and remembers where "::" stood; the pieces after it
// are moved to the end once their number is known. Zone names are not accepted, as any character
// outside the grammar fails.
std::optional<Ipv6Address> parse_ipv6(std::string_view in) {
  Ipv6Address a{};
  size_t piece = 0, p = 0, n = in.size();
  std::optional<size_t> compress;
  // Returns -1 past the end, which is neither a hex digit nor a separator, so the lookahead below
  // needs no bounds checks.
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The compressed run takes up one piece itself, so compress is the index of the first piece
    // after it.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the length of both runs open.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex belong to a decimal IPv4 tail, so the position goes back to
      // read them again.
      p -= length;
      // The tail fills two pieces, so it must start at piece 6 or earlier.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (at(p) != -1) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int d = at(p) - '0';
          if (v4 == -1)
            v4 = d;
          else if (v4 == 0)
            return std::nullopt;
          else
            v4 = v4 * 10 + d;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        a[piece] = static_cast<uint16_t>(a[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon can't end the address.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    a[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // For "1::2" the loop leaves 1 in piece 0 and 2 in piece 2, with compress at 2 and piece at 3.
    // One swap moves the 2 to piece 7, and the zeros in between are the compressed run.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight pieces have to be present.
    return std::nullopt;
  }
  return a;
}

std::string serialize_ipv4(uint32_t v) {
  return fmt::format("{}.{}.{}.{}", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255);
}

std::string serialize_ipv6(const Ipv6Address& a) {
  // The first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // Starting from a length of 1 leaves a lone zero uncompressed, and the strict comparison keeps
    // the first of two equally long runs.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // A piece before the run has already written its own colon, so one more completes the "::".
      // At the start both are needed: 1:0:0:0:0:0:0:2 gives "1::2".
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", a[i]);
    if (i != 7) out += ':';
  }
  return out;
}

Result<std::string> domain_to_ascii(std::string_view domain) {
  // Labels split at "." and the three full stops that UTS #46 maps to it.
  std::string result;
  std::string label;
  // Finishes the current label. Plain ASCII is just lower-cased, but a label starting with "xn--"
  // still goes through idna_label so that its encoded form is checked.
  auto flush = [&]() -> Result<void> {
    bool ascii = std::all_of(label.begin(), label.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii && !(label.size() >= 4 && iequals(std::string_view(label).substr(0, 4), "xn--"))) {
      result += ascii_lower(label);
    } else {
      result += TRY(idna_label(label));
    }
    label.clear();
    return {};
  };
  for (size_t i = 0; i < domain.size();) {
    auto rest = domain.substr(i);
    size_t stop = rest[0] == '.'                        ? 1
                  : rest.substr(0, 3) == "\xE3\x80\x82" ? 3  // U+3002
                  : rest.substr(0, 3) == "\xEF\xBC\x8E" ? 3  // U+FF0E
                  : rest.substr(0, 3) == "\xEF\xBD\xA1" ? 3  // U+FF61
                                                        : 0;
    if (stop) {
      TRY(flush());
      result += '.';
      i += stop;
    } else {
      label += domain[i++];
    }
  }
  // The last label has no stop after it, so it is flushed here.
  TRY(flush());
  if (result.empty()) return fail("empty host");
  // Checked on the result, since decoding and mapping can both bring in characters the raw text
  // did not show: "a%2Fb" arrives here with a slash.
  for (unsigned char c : result)
    if (is_forbidden_domain(c)) return fail("invalid domain character");
  return result;
}

// Brackets select IPv6 for any scheme. A non-special scheme otherwise gets an opaque host, which
// may be empty; a special one gets a domain or an IPv4 address, and an empty host is an error.
Result<Host> parse_host(std::string_view in, bool special) {
  Host h;
  if (!in.empty() && in[0] == '[') {
    if (in.back() != ']' || in.size() < 2) return fail("invalid IPv6 address");
    auto a = parse_ipv6(in.substr(1, in.size() - 2));
    if (!a) return fail("invalid IPv6 address");
    h.kind = HostKind::Ipv6;
    h.ipv6 = *a;
    h.text = "[" + serialize_ipv6(*a) + "]";
    return h;
  }
  if (!special) {
    h.text = TRY(opaque_host(in));
    h.kind = h.text.empty() ? HostKind::Empty : HostKind::Opaque;
    return h;
  }
  if (in.empty()) return fail("empty host");
  std::string domain = percent_decode(in);
  // Percent-decoding can produce bytes that are not UTF-8, such as from "%FF".
  if (!is_utf8(domain)) return fail("invalid international domain name");
  std::string ascii = TRY(domain_to_ascii(domain));
  if (ends_in_number(ascii)) {
    auto v4 = parse_ipv4(ascii);
    if (!v4) return fail("invalid IPv4 address");
    h.kind = HostKind::Ipv4;
    h.ipv4 = *v4;
    h.text = serialize_ipv4(*v4);
    return h;
  }
  h.kind = HostKind::Domain;
  h.text = std::move(ascii);
  return h;
}

// ---- percent-encoding and forms ----------------------------------------------

std::string percent_encode(std::string_view bytes, EncodeSet set) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) encode_byte(out, c, set);
  return out;
}

// A percent sign without two hex digits after it is kept as it is, so "100%" and "%zz" come back
// unchanged. The result may be invalid UTF-8.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

FormPairs parse_form(std::string_view input) {
  FormPairs pairs;
  for (auto seq : split(input, '&')) {
    if (seq.empty()) continue;
    auto eq = seq.find('=');
    std::string name(seq.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view{} : seq.substr(eq + 1));
    // Plus signs turn into spaces before decoding, so an encoded one survives: "a+b%2Bc" becomes
    // "a b+c".
    std::replace(name.begin(), name.end(), '+', ' ');
    std::replace(value.begin(), value.end(), '+', ' ');
    pairs.emplace_back(sanitize_utf8(percent_decode(name)), sanitize_utf8(percent_decode(value)));
  }
  return pairs;
}

std::string serialize_form(const FormPairs& pairs) {
  auto encode = [](std::string& out, std::string_view s) {
    for (unsigned char c : sanitize_utf8(s)) {
      if (c == ' ')
        out += '+';
      else
        encode_byte(out, c, EncodeSet::Form);
    }
  };
  std::string out;
  for (const auto& [k, v] : pairs) {
    // The first pair writes at least "=", so an empty output really means that no pair came
    // before.
    if (!out.empty()) out += '&';
    encode(out, k);
    out += '=';
    encode(out, v);
  }
  return out;
}

std::optional<std::string> form_get(const FormPairs& pairs, std::string_view name) {
  for (const auto& [k, v] : pairs)
    if (k == name) return v;
  return std::nullopt;
}

// ---- schemes and origins -----------------------------------------------------

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::string Origin::serialize() const {
  // An opaque origin has no parts to show and is written as "null".
  if (opaque) return "null";
  std::string out = scheme + "://" + host;
  if (port) out += fmt::format(":{}", *port);
  return out;
}

// ---- the parser ----------------------------------------------------------------

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Walks the input one byte at a time, with step choosing the next state. The Url is written in
// place and the base is only read; both must outlive the parser. After a failure the Url may be
// partly filled. An override starts in a later state for the setters and stops some delimiters
// from ending their component.
class Parser {
 public:
  Parser(std::string input, Url& url, const Url* base, std::optional<State> override)
      : in_(std::move(input)), url_(url), base_(base), override_(override), special_(is_special_scheme(url.scheme_)) {}

  Result<void> run() {
    state_ = override_.value_or(State::SchemeStart);
    const auto n = static_cast<ptrdiff_t>(in_.size());
    // The end of input is passed to step as kEof. A state that moves p_ back there gets another
    // round, so the next state also sees the end; the loop stops once a step leaves p_ at the end.
    for (p_ = 0;; ++p_) {
      int c = p_ < n ? static_cast<unsigned char>(in_[p_]) : kEof;
      if (TRY(step(c)) == Step::Done) return {};
      if (p_ >= n) return {};
    }
  }

 private:
  static constexpr int kEof = -1;
  enum class Step { Continue, Done };

  bool special() const { return special_; }
  // special_ caches a test on the scheme, so a change of scheme during parsing has to go through
  // here.
  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    special_ = is_special_scheme(url_.scheme_);
  }
  std::string_view remaining() const {
    auto next = static_cast<size_t>(p_ + 1);
    return next < in_.size() ? std::string_view(in_).substr(next) : std::string_view{};
  }
  void set_host(Host h) {
    url_.host_kind_ = h.kind;
    url_.host_ = std::move(h.text);
    url_.ipv4_ = h.ipv4;
    url_.ipv6_ = h.ipv6;
  }
  // Copies host and port along with the credentials; the path and query are taken over separately
  // by the states that need them.
  void copy_authority(const Url& b) {
    url_.username_ = b.username_;
    url_.password_ = b.password_;
    url_.host_kind_ = b.host_kind_;
    url_.host_ = b.host_;
    url_.ipv4_ = b.ipv4_;
    url_.ipv6_ = b.ipv6_;
    url_.port_ = b.port_;
  }
  // Switches state and reads the current code point again.
  void reprocess(State next) {
    state_ = next;
    --p_;
  }
  void enter_query() {
    url_.query_ = "";
    state_ = State::Query;
  }
  void enter_fragment() {
    url_.fragment_ = "";
    state_ = State::Fragment;
  }
  void shorten_path() {
    auto& segs = url_.segments_;
    // The drive letter acts as the root of a file path, so ".." on "/C:" leaves it in place.
    if (url_.scheme_ == "file" && segs.size() == 1 && is_normalized_drive_letter(segs[0])) return;
    if (!segs.empty()) segs.pop_back();
  }

  Result<Step> step(int c) {
    switch (state_) {
      case State::SchemeStart:
        if (c != kEof && is_alpha(c)) {
          buf_ += lower(static_cast<char>(c));
          state_ = State::Scheme;
        } else if (!override_) {
          reprocess(State::NoScheme);
        } else {
          return fail("invalid scheme");
        }
        break;

      case State::Scheme:
        if (c != kEof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buf_ += lower(static_cast<char>(c));
        } else if (c == ':') {
          set_scheme(std::move(buf_));
          buf_.clear();
          if (url_.scheme_ == "file") {
            state_ = State::File;
          } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            state_ = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (!remaining().empty() && remaining()[0] == '/') {
            state_ = State::PathOrAuthority;
            ++p_;
          } else {
            url_.opaque_path_ = true;
            state_ = State::OpaquePath;
          }
        } else if (!override_) {
          // No scheme was found, so everything read so far is ordinary text. With p_ at -1 the
          // loop's increment restarts at the first byte.
          buf_.clear();
          state_ = State::NoScheme;
          p_ = -1;
        } else {
          return fail("invalid scheme");
        }
        break;

      case State::NoScheme:
        if (!base_) return fail("relative URL without a base");
        // An opaque path such as that of "mailto:x" can't be resolved against; only a fragment may
        // be replaced.
        if (base_->opaque_path_ && c != '#') return fail("relative URL with an opaque base");
        if (base_->opaque_path_) {
          set_scheme(base_->scheme_);
          url_.opaque_path_ = true;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          enter_fragment();
        } else if (base_->scheme_ != "file") {
          reprocess(State::Relative);
        } else {
          reprocess(State::File);
        }
        break;

      case State::SpecialRelativeOrAuthority:
        // A special URL with the base's scheme but no "//" is relative, so "http:x" resolves
        // against an http base.
        if (c == '/' && !remaining().empty() && remaining()[0] == '/') {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          reprocess(State::Relative);
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          reprocess(State::Path);
        }
        break;

      case State::Relative:
        set_scheme(base_->scheme_);
        if (c == '/' || (special() && c == '\\')) {
          state_ = State::RelativeSlash;
        } else {
          // Starts from the whole base without its fragment, and the branches below drop what the
          // reference replaces. An empty reference keeps path and query.
          copy_authority(*base_);
          url_.segments_ = base_->segments_;
          url_.query_ = base_->query_;
          if (c == '?') {
            enter_query();
          } else if (c == '#') {
            enter_fragment();
          } else if (c != kEof) {
            url_.query_.reset();
            // Removes the base's last segment: "c" against "/a/b" gives "/a/c".
            shorten_path();
            reprocess(State::Path);
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::Authority;
        } else {
          copy_authority(*base_);
          reprocess(State::Path);
        }
        break;

      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && !remaining().empty() && remaining()[0] == '/')
          ++p_;
        else
          --p_;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          reprocess(State::Authority);
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier "@" turned out to be part of the credentials, so it is put back in encoded
          // form: in "a@b@h" the username becomes a%40b.
          if (at_seen_) buf_ = "%40" + buf_;
          at_seen_ = true;
          for (unsigned char b : buf_) {
            // Only the first colon separates name and password, and password_seen_ keeps that
            // across several "@" signs.
            if (b == ':' && !password_seen_) {
              password_seen_ = true;
              continue;
            }
            encode_byte(password_seen_ ? url_.password_ : url_.username_, b, EncodeSet::Userinfo);
          }
          buf_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_seen_ && buf_.empty()) return fail("empty host");
          p_ -= static_cast<ptrdiff_t>(buf_.size()) + 1;
          buf_.clear();
          state_ = State::Host;
        } else {
          buf_ += static_cast<char>(c);
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !in_brackets_) {
          if (buf_.empty()) return fail("empty host");
          set_host(TRY(parse_host(buf_, special())));
          buf_.clear();
          state_ = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // Steps back so that PathStart sees the delimiter itself.
          --p_;
          if (special() && buf_.empty()) return fail("empty host");
          set_host(TRY(parse_host(buf_, special())));
          buf_.clear();
          state_ = State::PathStart;
        } else {
          if (c == '[') in_brackets_ = true;
          if (c == ']') in_brackets_ = false;
          buf_ += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (c != kEof && is_digit(c)) {
          buf_ += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buf_.empty()) {
            uint64_t port = 0;
            for (char d : buf_) {
              port = port * 10 + (d - '0');
              // Tested after each digit, so a long run of digits can't overflow the sum.
              if (port > 65535) return fail("invalid port number");
            }
            auto def = default_port(url_.scheme_);
            if (def && *def == port)
              url_.port_.reset();
            else
              url_.port_ = static_cast<uint16_t>(port);
            buf_.clear();
          }
          reprocess(State::PathStart);
        } else {
          return fail("invalid port number");
        }
        break;

      case State::File:
        set_scheme("file");
        url_.host_kind_ = HostKind::Empty;
        url_.host_.clear();
        if (c == '/' || c == '\\') {
          state_ = State::FileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          copy_authority(*base_);
          url_.segments_ = base_->segments_;
          url_.query_ = base_->query_;
          if (c == '?') {
            enter_query();
          } else if (c == '#') {
            enter_fragment();
          } else if (c != kEof) {
            url_.query_.reset();
            // A reference that names its own drive replaces the whole base path; any other only
            // drops the last segment.
            if (!starts_with_drive_letter(std::string_view(in_).substr(p_)))
              shorten_path();
            else
              url_.segments_.clear();
            reprocess(State::Path);
          }
        } else {
          reprocess(State::Path);
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
        } else {
          if (base_ && base_->scheme_ == "file") {
            copy_authority(*base_);
            url_.port_.reset();
            if (!starts_with_drive_letter(std::string_view(in_).substr(p_)) && !base_->segments_.empty() &&
                is_normalized_drive_letter(base_->segments_[0]))
              url_.segments_.push_back(base_->segments_[0]);
          }
          reprocess(State::Path);
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (!override_ && is_drive_letter(buf_)) {
            state_ = State::Path;
          } else if (buf_.empty()) {
            url_.host_kind_ = HostKind::Empty;
            url_.host_.clear();
            state_ = State::PathStart;
          } else {
            Host h = TRY(parse_host(buf_, true));
            // A file URL on localhost is treated as one with an empty host.
            if (h.kind == HostKind::Domain && h.text == "localhost") h = Host{HostKind::Empty, ""};
            set_host(std::move(h));
            buf_.clear();
            state_ = State::PathStart;
          }
        } else {
          buf_ += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special()) {
          state_ = State::Path;
          if (c != '/' && c != '\\') --p_;
        } else if (!override_ && c == '?') {
          enter_query();
        } else if (!override_ && c == '#') {
          enter_fragment();
        } else if (c != kEof) {
          state_ = State::Path;
          if (c != '/') --p_;
        } else if (override_ && !url_.has_host()) {
          url_.segments_.emplace_back();
        }
        break;

      case State::Path:
        // Under an override "?" and "#" are not delimiters, so set_pathname encodes them as part
        // of the path.
        if (c == kEof || c == '/' || (special() && c == '\\') || (!override_ && (c == '?' || c == '#'))) {
          bool slash = c == '/' || (special() && c == '\\');
          if (is_double_dot(buf_)) {
            shorten_path();
            // A trailing dot segment leaves a directory, so "/a/b/.." becomes "/a/" and keeps its
            // final slash.
            if (!slash) url_.segments_.emplace_back();
          } else if (is_single_dot(buf_) && !slash) {
            url_.segments_.emplace_back();
          } else if (!is_single_dot(buf_)) {
            // Normalises the first segment of a file path, so "C|" is stored as "C:", the form
            // shorten_path looks for.
            if (url_.scheme_ == "file" && url_.segments_.empty() && is_drive_letter(buf_)) buf_[1] = ':';
            url_.segments_.push_back(std::move(buf_));
          }
          buf_.clear();
          if (c == '?') {
            enter_query();
          } else if (c == '#') {
            enter_fragment();
          }
        } else {
          encode_byte(buf_, static_cast<unsigned char>(c), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          enter_query();
        } else if (c == '#') {
          enter_fragment();
        } else if (c != kEof) {
          encode_byte(url_.path_, static_cast<unsigned char>(c), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        // The query is collected raw and encoded at its end. In set_search a "#" is data and does
        // not open a fragment.
        if ((!override_ && c == '#') || c == kEof) {
          auto set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
          if (!url_.query_) url_.query_ = "";
          for (unsigned char b : buf_) encode_byte(*url_.query_, b, set);
          buf_.clear();
          if (c == '#') {
            enter_fragment();
          }
        } else {
          buf_ += static_cast<char>(c);
        }
        break;

      case State::Fragment:
        if (c != kEof) {
          if (!url_.fragment_) url_.fragment_ = "";
          encode_byte(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::Fragment);
        }
        break;
    }
    return Step::Continue;
  }

  std::string in_;
  Url& url_;
  const Url* base_;
  // Set by the setters alone; a full parse leaves it empty.
  std::optional<State> override_;
  bool special_ = false;
  State state_ = State::SchemeStart;
  ptrdiff_t p_ = 0;
  // Holds the raw or encoded text of the component being read. States clear it before handing
  // over, except for a drive letter passed from FileHost to Path.
  std::string buf_;
  bool at_seen_ = false;
  bool password_seen_ = false;
  bool in_brackets_ = false;
};

namespace {

std::string strip_tab_newline(std::string s) {
  s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }), s.end());
  return s;
}

}  // namespace

// ---- Url -------------------------------------------------------------------------

Result<Url> Url::parse(std::string_view input, const Url* base) {
  // The parser encodes byte by byte, so valid UTF-8 at this point is what makes its percent
  // sequences decode to valid text.
  std::string s = sanitize_utf8(input);
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  Url url;
  // Tabs and line breaks vanish from anywhere inside the text, after spaces and controls were cut
  // from both ends.
  Parser parser(strip_tab_newline(s.substr(b, e - b)), url, base, std::nullopt);
  TRY(parser.run());
  url.rebuild();
  return url;
}

Result<Url> Url::parse(std::string_view input, std::string_view base) {
  // A base that does not parse fails the call, even if the input is absolute.
  auto b = TRY(parse(base));
  return parse(input, &b);
}

bool Url::is_special() const {
  return is_special_scheme(scheme_);
}

std::optional<uint32_t> Url::ipv4() const {
  if (host_kind_ != HostKind::Ipv4) return std::nullopt;
  return ipv4_;
}

std::optional<Ipv6Address> Url::ipv6() const {
  if (host_kind_ != HostKind::Ipv6) return std::nullopt;
  return ipv6_;
}

std::optional<uint16_t> Url::port_or_default() const {
  return port_ ? port_ : default_port(scheme_);
}

Origin Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = parse(path_);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return Origin{};
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp")
    return Origin{false, scheme_, host_, port_};
  // Other schemes, file among them, get a default Origin.
  return Origin{};
}

void Url::set_pathname(std::string_view path) {
  // An opaque path has no segments to replace, so the call leaves such a URL unchanged.
  if (opaque_path_) return;
  segments_.clear();
  Parser parser(strip_tab_newline(std::string(path)), *this, nullptr, State::PathStart);
  (void)parser.run();  // the path states cannot fail
  rebuild();
}

// The search and hash setters: empty removes the component, else it is
// parsed from its state with the leading "?" or "#" dropped.
void Url::set_component(std::optional<std::string>& field, char lead, std::string_view text, int state) {
  if (text.empty()) {
    field.reset();
    // An opaque path may end in spaces only before a query or fragment; once
    // both are gone the spaces go too, or the text would not parse back to itself.
    if (opaque_path_ && !query_ && !fragment_)
      while (!path_.empty() && path_.back() == ' ') path_.pop_back();
  } else {
    if (text[0] == lead) text.remove_prefix(1);
    field = "";
    Parser parser(strip_tab_newline(std::string(text)), *this, nullptr, static_cast<State>(state));
    (void)parser.run();
  }
  rebuild();
}

void Url::set_search(std::string_view search) {
  set_component(query_, '?', search, static_cast<int>(State::Query));
}

void Url::set_hash(std::string_view hash) {
  set_component(fragment_, '#', hash, static_cast<int>(State::Fragment));
}

void Url::rebuild() {
  // An opaque path is stored directly in path_; for the rest the segments are the source and path_
  // is derived from them. One empty segment gives "/".
  if (!opaque_path_) {
    path_.clear();
    for (const auto& s : segments_) {
      path_ += '/';
      path_ += s;
    }
  }
  href_ = scheme_ + ":";
  if (has_host()) {
    href_ += "//";
    if (has_credentials()) {
      href_ += username_;
      if (!password_.empty()) href_ += ":" + password_;
      href_ += '@';
    }
    href_ += host_;
    if (port_) href_ += fmt::format(":{}", *port_);
  } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
    // Without a host a path like "//x" would be read back as a host, so "/." is put before it. It
    // goes into href_ alone and not into path_.
    href_ += "/.";
  }
  href_ += path_;
  // A query that is present but empty still writes its "?", which keeps "a?" distinct from "a".
  if (query_) href_ += "?" + *query_;
  if (fragment_) href_ += "#" + *fragment_;
}

}  // namespace base::url
