/*
 * Redacts a JSON text by parsing it into a flat tree and writing that tree back compact. Parsing
 * appends nodes, decodes only strings with escapes, and sorts and thins each object's members as
 * it closes. Writing then walks the tree from node 0, deciding by member name and by string
 * content what becomes a marker. Nodes hold views into the input and indexes into shared vectors,
 * so the input must outlive the tree and writing may start only after a successful parse. A second
 * route does the same work through the JSON library's value tree.
 */
#include "json_body.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "../ascii_run.h"
#include "base/json.h"
#include "base/utf8.h"
#include "devtools/redact.h"

namespace devtools::capture::detail {
namespace {

constexpr size_t kMaxNesting = 512;
constexpr unsigned kMaxRedactDepth = 64;

enum class Kind : uint8_t { Null, True, False, Number, String, Array, Object };

// The views point into the parsed text and own nothing. An index of -1 means the raw view is the
// final text; otherwise the decoded_ entry replaces it. Indexes are used because decoded_ can move
// its strings while it grows.
struct Node {
  Kind kind = Kind::Null;
  uint32_t kids = 0, count = 0;  // a container's children: kids_[kids, kids + count)
  std::string_view raw;          // a string's text between the quotes, or a number's token
  int32_t decoded = -1;          // a string with escapes: its text in decoded_
  std::string_view key;          // a member's name, raw
  int32_t key_decoded = -1;
};

// A growing output whose single bytes need no library call.
class Sink {
 public:
  // The buffer is kept at full size and n_ marks how much is filled, so most writes are a bounds
  // test and a copy. The spare 64 bytes leave room for output slightly longer than the input.
  explicit Sink(size_t expected) : s_(expected + 64, '\0') {}
  [[gnu::always_inline]] void put(char c) {
    if (n_ == s_.size()) [[unlikely]]
      grow(1);
    s_[n_++] = c;
  }
  [[gnu::always_inline]] void put(std::string_view v) {
    if (s_.size() - n_ < v.size()) [[unlikely]]
      grow(v.size());
    std::memcpy(s_.data() + n_, v.data(), v.size());
    n_ += v.size();
  }
  // Cuts off the unfilled tail and moves the buffer out, so the sink is finished after this call.
  std::string take() {
    s_.resize(n_);
    return std::move(s_);
  }

 private:
  // Doubling keeps repeated growth cheap, while the second term covers a single piece larger than
  // the doubled buffer.
  [[gnu::noinline]] void grow(size_t more) { s_.resize(std::max(2 * s_.size(), n_ + more + 64)); }
  std::string s_;
  size_t n_ = 0;
};

class Tree {
 public:
  explicit Tree(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool parse() {
    // Guesses one node for every eight bytes, so 800 bytes reserve 116 nodes. The cap of 65536
    // limits what a huge text reserves up front; the vector can still grow past it.
    nodes_.reserve(std::min<size_t>(static_cast<size_t>(end_ - p_) / 8 + 16, 1 << 16));
    ws();
    if (!value(0)) return false;
    ws();
    // Anything but white space after the root value refuses the text, as in "{} 1".
    return p_ == end_;
  }

  void write(Sink& out) const { write(out, 0, 0); }

 private:
  const char* p_;
  const char* end_;
  std::vector<Node> nodes_;
  std::vector<uint32_t> kids_;
  // Used as one stack for all open containers, each owning the part above its own mark.
  std::vector<uint32_t> pending_;  // children of the open containers
  std::vector<std::string> decoded_;

  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // Parses the value at `p_`, `level` containers deep, as a new node.
  bool value(size_t level) {
    // The root is level 0, so a value at level 512 is accepted and one at 513 refuses the text.
    // This also bounds the recursion here and in write.
    if (p_ >= end_ || level > kMaxNesting) return false;
    // The node is added before its content is read, which makes the root node 0 and puts parents
    // before their children. It is reached by index from here on, since nested values can
    // reallocate nodes_ and would leave a reference dangling.
    uint32_t self = static_cast<uint32_t>(nodes_.size());
    nodes_.emplace_back();
    switch (*p_) {
      case '{':
      case '[':
        return container(self, level);
      case '"': {
        std::string_view raw;
        int32_t dec = -1;
        if (!string(raw, dec)) return false;
        nodes_[self].kind = Kind::String;
        nodes_[self].raw = raw;
        nodes_[self].decoded = dec;
        return true;
      }
      case 't':
        nodes_[self].kind = Kind::True;
        return literal("true");
      case 'f':
        nodes_[self].kind = Kind::False;
        return literal("false");
      case 'n':
        nodes_[self].kind = Kind::Null;
        return literal("null");
      default: {
        nodes_[self].kind = Kind::Number;
        std::string_view raw;
        if (!number(raw)) return false;
        nodes_[self].raw = raw;
        // A short integer needs no conversion and keeps its raw token; decoded stays -1 to tell
        // write_number so.
        if (!plain_integer(raw)) {
          // Fractions, exponents and long integers are read and written by
          // the library; one it cannot hold (1e400) refuses the text.
          auto v = base::json::SortedJson::parse(raw, nullptr, false);
          if (v.is_discarded()) return false;
          nodes_[self].decoded = static_cast<int32_t>(decoded_.size());
          decoded_.push_back(v.dump());
        }
        return true;
      }
    }
  }

  // Children gather in pending_ and move to kids_ when the container closes, so each container's
  // children lie side by side. For [1,[2,3],4] the inner array closes first and kids_ becomes 3,
  // 4, 1, 2, 5: the inner array has kids 0 and count 2, the outer one kids 2 and count 3.
  bool container(uint32_t self, size_t level) {
    const bool object = *p_ == '{';
    const char close = object ? '}' : ']';
    nodes_[self].kind = object ? Kind::Object : Kind::Array;
    ++p_;
    const size_t mark = pending_.size();
    ws();
    if (p_ < end_ && *p_ == close) {
      ++p_;
    } else {
      while (true) {
        // After a comma another child is required, so "[1,]" fails: the closing bracket is then
        // read as a value and is not one.
        ws();
        std::string_view key;
        int32_t key_dec = -1;
        if (object) {
          if (p_ >= end_ || *p_ != '"' || !string(key, key_dec)) return false;
          ws();
          if (p_ >= end_ || *p_ != ':') return false;
          ++p_;
          ws();
        }
        // The child's index is taken before parsing it, because its own descendants follow it in
        // nodes_. The name waits in locals until that node exists.
        uint32_t child = static_cast<uint32_t>(nodes_.size());
        if (!value(level + 1)) return false;
        nodes_[child].key = key;
        nodes_[child].key_decoded = key_dec;
        pending_.push_back(child);
        ws();
        if (p_ < end_ && *p_ == ',') {
          ++p_;
          continue;
        }
        if (p_ >= end_ || *p_ != close) return false;
        ++p_;
        break;
      }
    }
    // This span points into pending_, so nothing may be pushed there until the indexes have been
    // copied to kids_.
    std::span<uint32_t> mine(pending_.data() + mark, pending_.size() - mark);
    if (object) keep_last_in_order(mine);
    nodes_[self].kids = static_cast<uint32_t>(kids_.size());
    nodes_[self].count = static_cast<uint32_t>(mine.size());
    kids_.insert(kids_.end(), mine.begin(), mine.end());
    // Drops this container's children and leaves those of the enclosing containers, which go on
    // from the same mark.
    pending_.resize(mark);
    return true;
  }

  std::string_view key_of(uint32_t n) const {
    const Node& node = nodes_[n];
    return node.key_decoded < 0 ? node.key : std::string_view(decoded_[static_cast<size_t>(node.key_decoded)]);
  }
  std::string_view text_of(const Node& node) const {
    return node.decoded < 0 ? node.raw : std::string_view(decoded_[static_cast<size_t>(node.decoded)]);
  }

  // Members in byte order of their names; of a name given twice the last stays.
  void keep_last_in_order(std::span<uint32_t>& members) {
    auto less = [&](uint32_t a, uint32_t b) { return key_of(a) < key_of(b); };
    if (members.size() <= 16) {
      // Objects are mostly small: a stable insertion sort needs no buffer.
      for (size_t i = 1; i < members.size(); ++i) {
        uint32_t m = members[i];
        size_t j = i;
        // The strict comparison stops at an equal name, so repeated names stay in text order and
        // the last one given ends up last.
        for (; j > 0 && less(m, members[j - 1]); --j) members[j] = members[j - 1];
        members[j] = m;
      }
    } else if (!std::is_sorted(members.begin(), members.end(), less)) {
      std::stable_sort(members.begin(), members.end(), less);
    }
    // Equal names are now neighbours, and each later one overwrites the one kept before it. For
    // {"b":1,"a":2,"b":3} the sorted values are 2, 1, 3, and 3 replaces 1, leaving two members.
    size_t w = 0;
    for (size_t r = 0; r < members.size(); ++r) {
      if (w > 0 && key_of(members[w - 1]) == key_of(members[r]))
        members[w - 1] = members[r];
      else
        members[w++] = members[r];
    }
    members = members.first(w);
  }

  // Gives -1 for fewer than four characters or a non-hex one, and moves p_ only on success. "00e9"
  // builds up as 0, 0, 14, 233.
  int hex4() {
    if (end_ - p_ < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      int d = g_ascii_xdigit_value(p_[i]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    p_ += 4;
    return v;
  }

  // Skips the characters that stand for themselves; false at a byte that is not UTF-8.
  bool plain_run() {
    while (p_ < end_) {
      // The helper skips a stretch of bytes at once; the checks below decide what the byte it
      // stopped at means, so progress does not depend on where it stops.
      p_ += ascii::string_run(p_, end_);
      if (p_ >= end_) break;
      unsigned char b = static_cast<unsigned char>(*p_);
      if (b >= 0x80) {
        auto st = base::utf8::decode(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0);
        if (!st.valid) return false;
        p_ += st.len;
        continue;
      }
      if (b < 0x20 || b == '"' || b == '\\') break;
      ++p_;
    }
    // The end of the text also gives true, so callers must test p_ before reading the byte that
    // stopped the run.
    return true;
  }

  // At the opening quote. A string without escapes is its raw text.
  bool string(std::string_view& raw, int32_t& dec) {
    const char* start = ++p_;
    if (!plain_run()) return false;
    // A raw control character, such as a line break inside the quotes, refuses the text, as does a
    // missing closing quote.
    if (p_ >= end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
    if (*p_ == '"') {
      raw = std::string_view(start, static_cast<size_t>(p_ - start));
      ++p_;
      return true;
    }
    // The first escape forces a copy, which starts with the plain text already passed. From here
    // plain runs and decoded escapes are appended in turn.
    std::string s(start, static_cast<size_t>(p_ - start));
    while (true) {
      const char* run = p_;
      if (!plain_run()) return false;
      s.append(run, static_cast<size_t>(p_ - run));
      if (p_ >= end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
      if (*p_ == '"') break;
      if (++p_ >= end_) return false;
      char e = *p_++;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          s += e;
          break;
        case 'b':
          s += '\b';
          break;
        case 'f':
          s += '\f';
          break;
        case 'n':
          s += '\n';
          break;
        case 'r':
          s += '\r';
          break;
        case 't':
          s += '\t';
          break;
        case 'u': {
          int v = hex4();
          // A low surrogate cannot come first. A high one must be followed at once by an escaped
          // low one, since either half alone is no character.
          if (v < 0 || (v >= 0xDC00 && v <= 0xDFFF)) return false;
          char32_t cp = static_cast<char32_t>(v);
          if (v >= 0xD800 && v <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            int lo = hex4();
            // The -1 of a malformed group also falls below the range, so this one test covers both
            // failures.
            if (lo < 0xDC00 || lo > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
          }
          base::utf8::append(s, cp);
          break;
        }
        default:
          return false;
      }
    }
    raw = std::string_view(start, static_cast<size_t>(p_ - start));
    ++p_;
    dec = static_cast<int32_t>(decoded_.size());
    decoded_.push_back(std::move(s));
    return true;
  }

  bool number(std::string_view& raw) {
    const char* start = p_;
    auto digits = [&] {
      const char* d = p_;
      while (p_ < end_ && g_ascii_isdigit(*p_)) ++p_;
      return p_ > d;
    };
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ >= end_ || !g_ascii_isdigit(*p_)) return false;
    // A leading zero stands alone: "012" yields "0" and leaves "12", which the caller then refuses
    // as neither a separator nor the end.
    if (*p_ == '0')
      ++p_;
    else
      digits();
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    raw = std::string_view(start, static_cast<size_t>(p_ - start));
    return true;
  }

  // ---- Writing ----

  static void write_escaped(Sink& out, std::string_view s) {
    out.put('"');
    // Marks the start of text not yet written, so stretches without escapes go out in one copy.
    // For a, line break, b, the break flushes "a" and moves run to 2, and the final put writes
    // "b". Bytes from 0x80 up pass unchanged, keeping UTF-8 intact.
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out.put(std::string_view(s.data() + run, i - run));
      run = i + 1;
      switch (c) {
        case '"':
          out.put(std::string_view("\\\""));
          break;
        case '\\':
          out.put(std::string_view("\\\\"));
          break;
        case '\b':
          out.put(std::string_view("\\b"));
          break;
        case '\f':
          out.put(std::string_view("\\f"));
          break;
        case '\n':
          out.put(std::string_view("\\n"));
          break;
        case '\r':
          out.put(std::string_view("\\r"));
          break;
        case '\t':
          out.put(std::string_view("\\t"));
          break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          out.put(std::string_view("\\u00"));
          out.put(kHex[c >> 4]);
          out.put(kHex[c & 15]);
        }
      }
    }
    out.put(std::string_view(s.data() + run, s.size() - run));
    out.put('"');
  }

  void write_string(Sink& out, const Node& n) const {
    if (n.decoded < 0) {
      // No escapes and no control characters: written as it stands.
      out.put('"');
      out.put(n.raw);
      out.put('"');
    } else {
      write_escaped(out, text_of(n));
    }
  }

  // An integer the library keeps as a 64-bit number: written as it stands, but for the sign of zero.
  static bool plain_integer(std::string_view raw) {
    // Nineteen digits reach at most 9999999999999999999, which fits an unsigned 64-bit number. A
    // minus sign takes one of the places, leaving eighteen digits, which fit a signed one.
    return raw.size() <= 19 && raw.find_first_of(".eE") == std::string_view::npos;
  }

  void write_number(Sink& out, const Node& n) const {
    if (n.decoded >= 0)
      out.put(decoded_[static_cast<size_t>(n.decoded)]);
    else
      out.put(n.raw == "-0" ? std::string_view("0") : n.raw);
  }

  // The value as redact_json_at leaves it at `depth`.
  void write(Sink& out, uint32_t index, unsigned depth) const {
    const Node& n = nodes_[index];
    switch (n.kind) {
      case Kind::Null:
        out.put(std::string_view("null"));
        return;
      case Kind::True:
        out.put(std::string_view("true"));
        return;
      case Kind::False:
        out.put(std::string_view("false"));
        return;
      case Kind::Number:
        write_number(out, n);
        return;
      case Kind::String:
        // redact_secret_values changes no text shorter than 12 bytes.
        if (depth > kMaxRedactDepth || text_of(n).size() < 12) return write_string(out, n);
        return write_text(out, n, redact::redact_secret_values(text_of(n)));
      case Kind::Array:
        out.put('[');
        for (uint32_t k = 0; k < n.count; ++k) {
          if (k) out.put(',');
          write(out, kids_[n.kids + k], depth + 1);
        }
        out.put(']');
        return;
      case Kind::Object:
        out.put('{');
        for (uint32_t k = 0; k < n.count; ++k) {
          if (k) out.put(',');
          uint32_t child = kids_[n.kids + k];
          const Node& c = nodes_[child];
          if (c.key_decoded < 0) {
            out.put('"');
            out.put(c.key);
            out.put('"');
          } else {
            write_escaped(out, key_of(child));
          }
          out.put(':');
          // Past the limit the walk goes on, but member names no longer decide anything; the
          // output stays complete, sorted JSON.
          if (depth > kMaxRedactDepth) {
            write(out, child, depth + 1);
            continue;
          }
          write_member(out, child, depth);
        }
        out.put('}');
        return;
    }
  }

  void write_member(Sink& out, uint32_t child, unsigned depth) const {
    const Node& c = nodes_[child];
    // Containers are walked into, so their members are judged by their own names, and null stays
    // null. Name rules apply to strings, numbers and booleans alone.
    if (c.kind == Kind::Array || c.kind == Kind::Object || c.kind == Kind::Null) return write(out, child, depth + 1);
    // Rule 1 replaces any of these values, rule 2 only strings, and rule 3 only strings that look
    // secret. The number 42 becomes the marker under rule 1 but stays 42 under rule 2.
    switch (key_rule(key_of(child))) {
      case 1:
        out.put(std::string_view("\"[redacted]\""));
        return;
      case 2:
        if (c.kind == Kind::String) {
          out.put(std::string_view("\"[redacted]\""));
          return;
        }
        break;
      case 3:
        if (c.kind == Kind::String && redact::looks_secret(text_of(c))) {
          out.put(std::string_view("\"[redacted]\""));
          return;
        }
        break;
      default:
        break;
    }
    write(out, child, depth + 1);
  }

  // Bodies repeat their member names: each name's rule is looked up once
  // while it stays in its slot.
  uint8_t key_rule(std::string_view key) const {
    // Mixes length, first and last byte into one of 32 slots: "id" gives 62 + 735 + 100 = 897,
    // slot 1. An empty name has no first or last byte and takes slot 0. Names that share a slot
    // displace each other, which costs a new lookup but not a wrong rule, as the full name is
    // compared.
    const size_t h =
        key.empty()
            ? 0
            : (key.size() * 31 + static_cast<unsigned char>(key.front()) * 7 + static_cast<unsigned char>(key.back())) %
                  rules_.size();
    auto& [name, rule] = rules_[h];
    if (rule == kNoRule || name != key) {
      name = key;
      rule = redact::body_key_rule(key);
    }
    return rule;
  }
  static constexpr uint8_t kNoRule = 0xFF;
  // Mutable because the const write fills it, so two threads must not write one tree at the same
  // time. The stored views stay valid since decoded_ no longer grows once writing starts. The
  // initial kNoRule keeps an empty name from matching an unused slot.
  mutable std::array<std::pair<std::string_view, uint8_t>, 32> rules_ = [] {
    std::array<std::pair<std::string_view, uint8_t>, 32> a;
    a.fill({std::string_view(), kNoRule});
    return a;
  }();

  void write_text(Sink& out, const Node& n, const std::string& redacted) const {
    // Unchanged text goes through write_string, which can copy an escape-free string as it stood;
    // changed text has no raw form and is escaped anew.
    if (redacted.size() == text_of(n).size() && redacted == text_of(n))
      write_string(out, n);
    else
      write_escaped(out, redacted);
  }
};

}  // namespace

std::optional<std::string> redact_json_text(std::string_view text) {
  Tree tree(text);
  if (!tree.parse()) return std::nullopt;
  Sink out(text.size());
  tree.write(out);
  return out.take();
}

std::optional<std::string> redact_json_text_dom(std::string_view text) {
  // Thrown from the parse callback to abandon the parse at once, then turned into the same empty
  // result as a syntax error.
  struct TooDeep {};
  try {
    auto cb = [](int depth, base::json::SortedJson::parse_event_t, base::json::SortedJson&) {
      if (depth > static_cast<int>(kMaxNesting)) throw TooDeep{};
      // Returning true keeps the value in the tree; returning false would drop it and let parsing
      // go on.
      return true;
    };
    auto v = base::json::SortedJson::parse(text.begin(), text.end(), cb, false);
    if (v.is_discarded()) return std::nullopt;
    redact::redact_json_at(v, 0);
    // Compact output with non-ASCII text left unescaped; the replace handler substitutes invalid
    // UTF-8 instead of throwing.
    return v.dump(-1, ' ', false, base::json::SortedJson::error_handler_t::replace);
  } catch (const TooDeep&) {
    return std::nullopt;
  }
}

}  // namespace devtools::capture::detail
