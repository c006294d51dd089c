/*
 * Does the arithmetic and the text format for the PiP window's frame, without touching a window or
 * a file. A remembered frame passes through parse_geometry and valid, then through pull_back
 * against the box from monitor_box; format_geometry writes the form that parse_geometry reads
 * back. aspect_target serves the separate path that holds a resized window to its ratio. Results
 * are returned by value and no state is kept between calls.
 */
#include "media/pip_geometry.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "base/json.h"

namespace media {

// Position may be negative, as on a monitor left of the main one, but a size must be above zero.
bool Geometry::valid() const {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height) && width > 0 &&
         height > 0;
}

namespace {

// Keys repeat freely in nlohmann's parser (the last wins), so the object is scanned by the SAX interface.
struct KeyCounter : nlohmann::json_sax<nlohmann::json> {
  int depth = 0;
  std::array<int, 4> seen{};
  // Counts only the keys of the outermost object: depth is 1 there, and an "x" inside a nested
  // value is met at depth 2 or more.
  bool key(string_t& k) override {
    static constexpr std::array<const char*, 4> names{"x", "y", "width", "height"};
    if (depth == 1)
      for (size_t i = 0; i < names.size(); ++i)
        if (k == names[i]) ++seen[i];
    return true;
  }
  bool start_object(std::size_t) override { return ++depth, true; }
  bool end_object() override { return --depth, true; }
  bool start_array(std::size_t) override { return ++depth, true; }
  bool end_array() override { return --depth, true; }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

// Accepts an array of four numbers in the order x, y, width, height, or an object with these keys.
// It checks only the form; the caller still has to ask valid, since a width of -5 parses.
std::optional<Geometry> parse_geometry(std::string_view text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  std::array<double, 4> v{};
  if (doc.is_array()) {
    if (doc.size() != 4) return std::nullopt;
    for (size_t i = 0; i < 4; ++i) {
      if (!doc[i].is_number()) return std::nullopt;
      v[i] = doc[i].get<double>();
    }
  } else if (doc.is_object()) {
    KeyCounter counter;
    nlohmann::json::sax_parse(text, &counter);
    // Each key must occur exactly once. This refuses missing and repeated keys, and other keys are
    // ignored.
    if (std::any_of(counter.seen.begin(), counter.seen.end(), [](int n) { return n != 1; })) return std::nullopt;
    static constexpr std::array<const char*, 4> names{"x", "y", "width", "height"};
    for (size_t i = 0; i < 4; ++i) {
      const auto& n = doc[names[i]];
      if (!n.is_number()) return std::nullopt;
      v[i] = n.get<double>();
    }
  } else {
    return std::nullopt;
  }
  return Geometry{v[0], v[1], v[2], v[3]};
}

// Gives 400 as "400.0" and leaves 12.5 as it is.
std::string format_geometry(const Geometry& g) {
  // fmt's shortest round-trip form; a whole number keeps ".0" so it reads as a float.
  auto num = [](double d) {
    std::string s = fmt::format("{}", d);
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
  };
  return fmt::format(R"({{"x":{},"y":{},"width":{},"height":{}}})", num(g.x), num(g.y), num(g.width), num(g.height));
}

framework::Rect monitor_box(const std::vector<framework::Monitor>& monitors) {
  if (auto b = framework::logical_box(monitors)) return *b;
  return framework::Rect{0, 0, 1920, 1080};
}

// Fits the size first and the position second, because the furthest allowed position depends on
// the final size. In a box from 0 to 1920 a window 400 wide may start at 1520 at most, so x 1800
// becomes 1520.
PullBack pull_back(const Geometry& g, const framework::Rect& box) {
  PullBack out;
  // The box is applied last, so on a very small screen it wins over the minimum size.
  out.to.width = std::min(std::max(g.width, kMinWidth), box.width);
  out.to.height = std::min(std::max(g.height, kMinHeight), box.height);
  auto clamp = [](double v, double a, double b) { return std::clamp(v, std::min(a, b), std::max(a, b)); };
  out.to.x = clamp(g.x, box.x, box.x + box.width - out.to.width);
  out.to.y = clamp(g.y, box.y, box.y + box.height - out.to.height);
  // Looks at the position only; a changed size alone is not reported as a move.
  out.moved = std::abs(out.to.x - g.x) > kPullBackReport || std::abs(out.to.y - g.y) > kPullBackReport;
  return out;
}

// The width leads and the height follows: width 480 at aspect 1.6 asks for height 300, unless
// kMinHeight is larger. The tolerance avoids a resize for mere rounding differences.
AspectTarget aspect_target(double w, double h, double aspect) {
  AspectTarget t;
  t.width = std::max(w, kMinWidth);
  t.height = std::max(t.width / aspect, kMinHeight);
  t.resize = std::abs(t.height - h) > kAspectTolerance || std::abs(t.width - w) > kAspectTolerance;
  return t;
}

}  // namespace media
