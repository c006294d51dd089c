/*
 * Decodes a JSON source map into a DecodedMap and answers position lookups on it. decode parses
 * the text and hands it to MapBuilder, whose add reads a plain map directly or goes through
 * add_sections, which calls add again for each nested map. All maps append to the same source
 * tables and to one flat segment list, in which line_start_ marks where each generated line
 * begins. Lines must therefore arrive in ascending order, and finish must run once at the end to
 * append the closing offset that lookup relies on.
 */
#include "devtools/sourcemaps/decoder.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "base/url.h"

namespace devtools::sourcemaps {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// A missing key and any other lookup error both give nullopt. The element refers to the parser's
// document and is valid only while that parser lives and has not parsed again.
std::optional<element> field(const object& o, std::string_view key) {
  element e;
  if (o.at_key(key).get(e)) return std::nullopt;
  return e;
}

constexpr std::array<int8_t, 256> kDigit = [] {
  std::array<int8_t, 256> t{};
  // 0 is a real digit value ("A"), so characters outside the alphabet need -1 to be told apart.
  t.fill(-1);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}();

// "sourceRoot" goes before the name with one slash between, then the name is
// resolved against the map's URL when there is one.
std::string resolve_source(const std::string& root, const std::string& source, const base::url::Url* base) {
  std::string joined = source;
  if (!root.empty()) joined = root + (root.back() == '/' ? "" : "/") + source;
  if (base) {
    if (auto url = base->join(joined)) return url->href();
    return joined;
  }
  // Without a base, a name that is not a special absolute URL stays as joined: root "lib" and
  // source "src/a.ts" give "lib/src/a.ts".
  if (auto url = base::url::Url::parse(joined); url && url->is_special()) return url->href();
  return joined;
}

}  // namespace

// Collects one or more maps into a single DecodedMap. base_ is borrowed, so the URL must outlive
// the builder, and finish moves the result out, after which the builder is spent.
class MapBuilder {
 public:
  explicit MapBuilder(const base::url::Url* base) : base_(base) {}

  // line_off and col_off say where this map starts in the generated file; stop_line and stop_col
  // are an exclusive end past which segments are dropped. When "sections" is present, a "mappings"
  // text beside it is not read.
  base::Result<void> add(element doc, uint32_t line_off, uint32_t col_off, uint32_t stop_line, uint32_t stop_col,
                         int depth) {
    object obj;
    if (doc.get_object().get(obj)) return base::fail("not a source map: the document is not an object");
    if (auto sections = field(obj, "sections")) {
      // Bounds the recursion between add and add_sections. The outermost document has depth 0, so
      // up to eight levels of sections are accepted.
      if (depth >= 8) return base::fail("not a source map: sections nested too deeply");
      return add_sections(*sections, line_off, col_off, stop_line, stop_col, depth);
    }
    std::string_view mappings;
    auto mappings_field = field(obj, "mappings");
    if (!mappings_field || mappings_field->get_string().get(mappings))
      return base::fail("not a source map: no \"mappings\" text");
    array sources;
    auto sources_field = field(obj, "sources");
    if (sources_field && !sources_field->is_null() && sources_field->get_array().get(sources))
      return base::fail("not a source map: \"sources\" is not a list");
    std::string root;
    if (auto r = field(obj, "sourceRoot"); r && r->is_string()) root = std::string(r->get_string().value_unsafe());
    array contents;
    auto contents_field = field(obj, "sourcesContent");
    bool has_contents = contents_field && !contents_field->get_array().get(contents);

    // Source indexes inside a map count from its own list. If earlier sections added 3 names, this
    // map's source 0 is stored as 3.
    uint32_t first = static_cast<uint32_t>(map_.names_.size());
    size_t count = sources_field && sources_field->is_array() ? sources.size() : 0;
    auto content_it = has_contents ? contents.begin() : array::iterator();
    size_t content_count = has_contents ? contents.size() : 0;
    size_t i = 0;
    // Each source adds exactly one entry to names_ and one to contents_, empty when the value is
    // not a string or the content list is shorter. Skipping an entry would shift the indexes of
    // all later sources.
    if (count)
      for (element s : sources) {
        std::string_view name;
        if (!s.get_string().get(name))
          map_.names_.emplace_back(resolve_source(root, std::string(name), base_));
        else
          map_.names_.emplace_back(std::nullopt);
        std::string_view text;
        if (i < content_count && !(*content_it).get_string().get(text))
          map_.contents_.emplace_back(split(text));
        else
          map_.contents_.emplace_back(std::nullopt);
        if (i < content_count) ++content_it;
        ++i;
      }
    return add_mappings(mappings, first, static_cast<uint32_t>(count), line_off, col_off, stop_line, stop_col);
  }

  DecodedMap finish() {
    // Closes the last line: lookup takes the end of a line from the start of the next one.
    map_.line_start_.push_back(static_cast<uint32_t>(map_.segments_.size()));
    return std::move(map_);
  }

 private:
  // Records the byte offset of each line start, accepting "\n", "\r\n" and a lone "\r" as breaks.
  // Offsets rather than pointers stay valid when the Content is moved.
  static DecodedMap::Content split(std::string_view text) {
    DecodedMap::Content c{std::string(text), {0}};
    const char* p = c.text.data();
    const char* end = p + c.text.size();
    while (p < end) {
      const char* hit = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>((hit ? hit : end) - p)));
      // A "\r" ahead of the next "\n" ends the line first, unless the two are adjacent and count
      // as one break.
      if (cr) hit = cr + 1 < end && cr[1] == '\n' ? cr + 1 : cr;
      if (!hit) break;
      p = hit + 1;
      c.line_start.push_back(static_cast<uint32_t>(p - c.text.data()));
    }
    // One past the end, as if a final newline followed, so the last line also has an end offset.
    // "a\r\nb" gives starts 0 and 3, then 5.
    c.line_start.push_back(static_cast<uint32_t>(c.text.size()) + 1);
    return c;
  }

  base::Result<void> add_sections(element sections, uint32_t line_off, uint32_t col_off, uint32_t stop_line,
                                  uint32_t stop_col, int depth) {
    array list;
    if (sections.get_array().get(list)) return base::fail("not a source map: \"sections\" is not a list");
    struct Section {
      uint32_t line, col;
      element map;
    };
    std::vector<Section> parts;
    for (element s : list) {
      object section;
      if (s.get_object().get(section)) return base::fail("not a source map: a section is not an object");
      object off;
      auto off_field = field(section, "offset");
      if (!off_field || off_field->get_object().get(off))
        return base::fail("not a source map: a section has no offset");
      uint64_t l = 0, c = 0;
      auto lf = field(off, "line");
      auto cf = field(off, "column");
      if (!lf || !cf || lf->get_uint64().get(l) || cf->get_uint64().get(c) || l > UINT32_MAX / 2 || c > UINT32_MAX / 2)
        return base::fail("not a source map: a section offset is not a pair of counts");
      Section part{static_cast<uint32_t>(l), static_cast<uint32_t>(c), {}};
      // Equal offsets pass, but going back is refused: open_line only moves forward, so segments
      // of an earlier line would land in the current one.
      if (!parts.empty() &&
          (part.line < parts.back().line || (part.line == parts.back().line && part.col < parts.back().col)))
        return base::fail("sections out of order");
      if (field(section, "url")) return base::fail("sections with a url are not supported");
      auto map = field(section, "map");
      if (!map) return base::fail("not a source map: a section has no map");
      part.map = *map;
      parts.push_back(part);
    }
    for (size_t i = 0; i < parts.size(); ++i) {
      uint32_t line = line_off + parts[i].line;
      uint32_t col = parts[i].line == 0 ? col_off + parts[i].col : parts[i].col;
      // A section ends where the next one starts, but no later than the enclosing map's own end;
      // the last section inherits that end.
      uint32_t next_line = stop_line, next_col = stop_col;
      if (i + 1 < parts.size()) {
        next_line = line_off + parts[i + 1].line;
        next_col = parts[i + 1].line == 0 ? col_off + parts[i + 1].col : parts[i + 1].col;
        if (next_line > stop_line || (next_line == stop_line && next_col > stop_col))
          next_line = stop_line, next_col = stop_col;
      }
      auto added = add(parts[i].map, line, col, next_line, next_col, depth + 1);
      if (!added) return added;
    }
    return {};
  }

  // One Base64-VLQ value; `p` moves past it. On a fault, `error` names it.
  static bool vlq(const char*& p, const char* end, int64_t& out, const char*& error) {
    // Each digit carries five value bits, lowest group first, and 32 marks that more follow. The
    // lowest bit of the whole value is the sign: "gB" is 0 + (1 << 5) = 32, so 16, and "D" is 3,
    // so -1.
    uint64_t value = 0;
    int shift = 0;
    for (;;) {
      if (p == end) return error = "invalid mappings: a value ends early", false;
      int d = kDigit[static_cast<unsigned char>(*p++)];
      if (d < 0) return error = "invalid mappings: a character outside Base64", false;
      // Seven digits, at shifts 0 to 30, are enough for 32 bits; an eighth is refused before the
      // shift can grow further. The magnitude check below catches what seven digits can still
      // exceed.
      if (shift > 30) return error = "invalid mappings: a value does not fit 32 bits", false;
      value |= static_cast<uint64_t>(d & 31) << shift;
      shift += 5;
      if (!(d & 32)) break;
    }
    auto magnitude = static_cast<int64_t>(value >> 1);
    if (magnitude > std::numeric_limits<int32_t>::max())
      return error = "invalid mappings: a value does not fit 32 bits", false;
    out = (value & 1) ? -magnitude : magnitude;
    return true;
  }

  void open_line(uint32_t line) {
    while (cur_line_ < line || map_.line_start_.empty()) {
      if (!map_.line_start_.empty()) ++cur_line_;
      map_.line_start_.push_back(static_cast<uint32_t>(map_.segments_.size()));
    }
  }

  // Segments of one line arrive sorted from every bundler; others are sorted
  // stably by generated column.
  void sort_line(size_t from) {
    auto b = map_.segments_.begin() + static_cast<ptrdiff_t>(from);
    auto by_col = [](const Segment& a, const Segment& z) { return a.gen_col < z.gen_col; };
    if (!std::is_sorted(b, map_.segments_.end(), by_col)) std::stable_sort(b, map_.segments_.end(), by_col);
  }

  base::Result<void> add_mappings(std::string_view text, uint32_t first_source, uint32_t source_count,
                                  uint32_t line_off, uint32_t col_off, uint32_t stop_line, uint32_t stop_col) {
    const char* p = text.data();
    const char* end = p + text.size();
    map_.segments_.reserve(map_.segments_.size() + text.size() / 6);
    // These values are deltas summed over the whole mappings text, while gen_col starts again at 0
    // on each generated line.
    int64_t source = 0, src_line = 0, src_col = 0, name = 0;
    uint64_t line = line_off;
    bool stopped = false;
    while (p <= end && !stopped) {
      // One generated line.
      int64_t gen_col = 0;
      size_t line_from = map_.segments_.size();
      bool opened = false;
      while (p < end && *p != ';') {
        if (*p == ',') {
          ++p;
          continue;
        }
        int64_t f[5];
        int n = 0;
        while (p < end && *p != ',' && *p != ';') {
          // Tested before the value is stored, because f has room for five.
          if (n == 5) return base::fail("invalid mappings: a segment has more than five fields");
          const char* error = nullptr;
          if (!vlq(p, end, f[n++], error)) return base::fail(error);
        }
        if (n != 1 && n != 4 && n != 5) return base::fail("invalid mappings: a segment has two or three fields");
        gen_col += f[0];
        if (gen_col < 0) return base::fail("invalid mappings: a negative generated column");
        Segment seg;
        // The column offset shifts only the map's first line: column 7 in a section starting at
        // column 40 becomes 47.
        uint64_t col = static_cast<uint64_t>(gen_col) + (line == line_off ? col_off : 0);
        if (col >= Segment::kNone) return base::fail("invalid mappings: a generated column too large");
        seg.gen_col = static_cast<uint32_t>(col);
        if (n >= 4) {
          source += f[1];
          src_line += f[2];
          src_col += f[3];
          if (source < 0 || src_line < 0 || src_col < 0)
            return base::fail("invalid mappings: a negative source position");
          // Compared with this map's own count, so a section cannot point into the sources of
          // another one.
          if (source >= source_count) return base::fail("source index out of range");
          // Keeps src_line + 1 from wrapping to 0 when a mapped line is passed to content_line.
          if (src_line > UINT32_MAX - 1 || src_col > UINT32_MAX - 1)
            return base::fail("invalid mappings: a source position too large");
          if (n == 5) {
            name += f[4];
            if (name < 0) return base::fail("invalid mappings: a negative name index");
          }
          seg.source = first_source + static_cast<uint32_t>(source);
          seg.src_line = static_cast<uint32_t>(src_line);
          seg.src_col = static_cast<uint32_t>(src_col);
        }
        if (line > stop_line || (line == stop_line && seg.gen_col >= stop_col)) {
          // Ends the whole map, not just this line, since the following lines lie beyond the stop
          // as well.
          stopped = true;
          break;
        }
        // A line is opened only when it has a segment to store, so empty lines at the end and
        // lines past the stop add nothing to line_start_.
        if (!opened) {
          open_line(static_cast<uint32_t>(line));
          line_from = map_.segments_.size();
          opened = true;
        }
        map_.segments_.push_back(seg);
      }
      if (opened) sort_line(line_from);
      if (p >= end) break;
      ++p;  // ';'
      if (++line >= UINT32_MAX) return base::fail("invalid mappings: too many lines");
    }
    return {};
  }

  const base::url::Url* base_;
  DecodedMap map_;
  uint32_t cur_line_ = 0;
};

base::Result<DecodedMap> DecodedMap::decode(std::string_view text, std::string_view base_url) {
  simdjson::dom::parser parser;
  element doc;
  // simdjson reads a little past the end of its input, hence the padded copy. Names and contents
  // are copied into strings while building, so the result does not depend on the parser or the
  // input text.
  simdjson::padded_string padded(text);
  if (parser.parse(padded).get(doc)) return base::fail("not a source map: not JSON");
  std::optional<base::url::Url> base;
  if (!base_url.empty())
    if (auto u = base::url::Url::parse(base_url)) base = std::move(*u);
  MapBuilder builder(base ? &*base : nullptr);
  // The largest possible stop position means the outermost map is not cut short.
  auto added = builder.add(doc, 0, 0, UINT32_MAX, UINT32_MAX, 0);
  if (!added) return tl::unexpected(added.error());
  return builder.finish();
}

std::optional<Mapping> DecodedMap::lookup(uint32_t line, uint32_t col) const {
  if (line + 1 >= line_start_.size()) return std::nullopt;
  auto b = segments_.begin() + line_start_[line];
  auto e = segments_.begin() + line_start_[line + 1];
  // First segment past the column; the one before it is at or before it.
  auto it = std::upper_bound(b, e, col, [](uint32_t c, const Segment& s) { return c < s.gen_col; });
  // Every segment on the line starts after col, or the line has none.
  if (it == b) return std::nullopt;
  --it;
  // On an exact hit the first of several equal columns wins; otherwise the last one before col is
  // used. With columns 0, 8, 8, 20, looking up 8 gives the first 8 and looking up 12 gives the
  // second.
  if (it->gen_col == col)
    while (it != b && (it - 1)->gen_col == col) --it;
  // A segment without a source covers its columns as unmapped, so the search does not fall back to
  // an earlier one.
  if (it->source == Segment::kNone) return std::nullopt;
  return Mapping{it->source, it->src_line, it->src_col};
}

// Null means the index is out of range; a pointer to an empty optional means the map listed a
// source that was not a string. The pointer refers into this map.
const std::optional<std::string>* DecodedMap::source_name(uint32_t source) const {
  return source < names_.size() ? &names_[source] : nullptr;
}

// Returns a view into the stored text without its line break, valid while this map keeps that
// content. An empty line gives an empty view, while a missing source, content or line gives
// nullopt.
std::optional<std::string_view> DecodedMap::content_line(uint32_t source, uint32_t line) const {
  if (source >= contents_.size() || !contents_[source]) return std::nullopt;
  const Content& c = *contents_[source];
  if (line + 1 >= c.line_start.size()) return std::nullopt;
  size_t from = c.line_start[line];
  size_t to = c.line_start[line + 1];
  if (from > c.text.size()) return std::nullopt;
  std::string_view s(c.text.data() + from, std::min(to, c.text.size()) - from);
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

}  // namespace devtools::sourcemaps
