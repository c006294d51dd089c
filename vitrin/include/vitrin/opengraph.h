#pragma once
// OpenGraph and its article, video and product properties.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vitrin/html.h"
#include "vitrin/types.h"

namespace vitrin::opengraph {

struct OpenGraph {
  std::optional<uint64_t> duration_s;
  std::vector<std::string> tags;
  std::optional<std::string> kind;  // og:type, lower case
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> url;  // only http(s)://
  std::optional<std::string> site_name;
  std::optional<std::string> image;
  std::optional<std::string> locale;
  std::optional<std::string> published;
  std::optional<std::string> modified;
  std::optional<std::string> author;
  std::optional<std::string> section;
  std::optional<std::string> video;
  std::optional<Money> price;
};

OpenGraph read(const html::Dom& dom);

// An amount as OpenGraph writes it: thousands commas removed, or one
// decimal comma ("12,99"); finite numbers only.
std::optional<double> amount(std::string_view text);

}  // namespace vitrin::opengraph
