#pragma once
// Source Map Revision 3 documents decoded for position lookup: plain maps and
// index maps with sections, our own Base64-VLQ reader.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace devtools::sourcemaps {

// One mapping of the generated file. A segment without a source has
// `source` == kNone (and its source line and column mean nothing).
struct Segment {
  static constexpr uint32_t kNone = UINT32_MAX;
  uint32_t gen_col = 0;
  uint32_t source = kNone;
  uint32_t src_line = 0;
  uint32_t src_col = 0;
};

// What a lookup finds: 0-based source line and column, the source index.
struct Mapping {
  uint32_t source = 0;
  uint32_t line = 0;
  uint32_t col = 0;
};

class DecodedMap {
 public:
  // Decodes a map document. `base_url` (the map's own URL, or the script's for
  // an inline map) resolves relative source names after "sourceRoot" is put
  // before them. Errors name the first fault: "not a source map: …",
  // "invalid mappings: …", "source index out of range", "sections out of order".
  // Sections may nest; a section that points at a URL instead of carrying its
  // map is refused ("sections with a url are not supported").
  static base::Result<DecodedMap> decode(std::string_view text, std::string_view base_url = {});

  // The segment for 0-based generated line and column: the last one at or
  // before the column on that line (the first of equal columns on an exact
  // hit). None when the line has no segment at or before it, or the segment
  // found carries no source.
  std::optional<Mapping> lookup(uint32_t line, uint32_t col) const;

  // The resolved name of a source; none when the map gives null.
  const std::optional<std::string>* source_name(uint32_t source) const;
  // One line of a source's embedded text without its terminator (\n, \r\n or
  // \r); none when the map carries no text for it or the line does not exist.
  std::optional<std::string_view> content_line(uint32_t source, uint32_t line) const;

  size_t sources() const { return names_.size(); }
  size_t generated_lines() const { return line_start_.empty() ? 0 : line_start_.size() - 1; }

 private:
  struct Content {
    std::string text;
    std::vector<uint32_t> line_start;  // offsets of each line's first byte, plus one past the end
  };
  friend class MapBuilder;

  std::vector<std::optional<std::string>> names_;
  std::vector<std::optional<Content>> contents_;
  std::vector<Segment> segments_;
  std::vector<uint32_t> line_start_;  // index into segments_ per generated line, plus the end
};

using MapHandle = std::shared_ptr<const DecodedMap>;

}  // namespace devtools::sourcemaps
