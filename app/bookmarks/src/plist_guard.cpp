/*
 * Walks a property list without building its values and reports whether it nests too deeply,
 * expands too far or is malformed. check() picks the walk by the leading bytes: binary lists go to
 * Binary, which follows object references from the top object with its own stack, and anything
 * else goes to xml(), which only counts open containers.
 */
#include "plist_guard.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace bookmarks::plist_guard {

namespace {

// Reads n bytes as a big-endian number, so 01 02 gives 258. The offset is compared with the size
// before subtracting, so the unsigned difference cannot wrap.
std::optional<uint64_t> be(std::string_view b, size_t off, size_t n) {
  if (n == 0 || n > 8 || off > b.size() || b.size() - off < n) return std::nullopt;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[off + i]);
  return v;
}

struct Refs {
  size_t start = 0;  // offset of the first reference
  uint64_t count = 0;
};

class Binary {
 public:
  explicit Binary(std::string_view b) : b_(b) {}

  Verdict run(size_t max_nesting, size_t max_expanded) {
    if (b_.size() < 8 + 32) return Verdict::Malformed;
    const size_t t = b_.size() - 32;
    offset_size_ = static_cast<unsigned char>(b_[t + 6]);
    ref_size_ = static_cast<unsigned char>(b_[t + 7]);
    auto count = be(b_, t + 8, 8), top = be(b_, t + 16, 8), table = be(b_, t + 24, 8);
    if (!count || !top || !table || offset_size_ == 0 || offset_size_ > 8 || ref_size_ == 0 || ref_size_ > 8)
      return Verdict::Malformed;
    // The object count is bounded by the file size before the per-object vectors are allocated.
    // Dividing the space after the table avoids the overflow that count * offset_size_ could
    // cause.
    if (*count == 0 || *count > b_.size() || *top >= *count || *table >= b_.size() ||
        (b_.size() - *table) / offset_size_ < *count)
      return Verdict::Malformed;
    objects_ = static_cast<size_t>(*count);
    table_ = static_cast<size_t>(*table);
    depth_.assign(objects_, 0);
    size_.assign(objects_, 0);
    state_.assign(objects_, 0);

    struct Work {
      size_t obj;
      Refs refs;
      uint64_t next;
    };
    std::vector<Work> stack;
    auto enter = [&](size_t obj) -> Verdict {
      auto refs = children(obj);
      if (!refs) return Verdict::Malformed;
      state_[obj] = 1;
      stack.push_back({obj, *refs, 0});
      if (stack.size() > max_nesting) return Verdict::TooDeep;
      return Verdict::Ok;
    };
    if (auto v = enter(static_cast<size_t>(*top)); v != Verdict::Ok) return v;
    while (!stack.empty()) {
      Work& w = stack.back();
      if (w.next < w.refs.count) {
        auto ref = be(b_, w.refs.start + static_cast<size_t>(w.next) * ref_size_, ref_size_);
        // Advanced before enter(), whose push_back can leave w dangling; the loop fetches it again
        // after the continue.
        ++w.next;
        if (!ref || *ref >= objects_) return Verdict::Malformed;
        const size_t child = static_cast<size_t>(*ref);
        if (state_[child] == 1) return Verdict::Malformed;  // a cycle
        if (state_[child] == 0)
          if (auto v = enter(child); v != Verdict::Ok) return v;
        continue;
      }
      // All children done: fold their depth and size into this object.
      size_t depth = 0, size = 1;
      // Each reference adds the child's full size, shared or not. Arrays that each refer twice to
      // the next one grow as 1, 3, 7, 15, and reach 8,388,607 at 22 levels above the leaf.
      // Dereferencing be() holds because each reference was checked when first followed.
      for (uint64_t i = 0; i < w.refs.count; ++i) {
        const size_t child = static_cast<size_t>(*be(b_, w.refs.start + static_cast<size_t>(i) * ref_size_, ref_size_));
        depth = std::max(depth, depth_[child] + 1);
        size += size_[child];
        if (size > max_expanded) return Verdict::TooLarge;
      }
      // Finished objects are not entered again, so the stack check in enter() misses long chains
      // that run through them; their stored depth reveals those here.
      if (depth > max_nesting) return Verdict::TooDeep;
      depth_[w.obj] = depth;
      size_[w.obj] = size;
      state_[w.obj] = 2;
      stack.pop_back();
    }
    return Verdict::Ok;
  }

 private:
  // The references held by an object: none for scalars.
  std::optional<Refs> children(size_t obj) {
    auto off = be(b_, table_ + obj * offset_size_, offset_size_);
    if (!off || *off >= b_.size()) return std::nullopt;
    size_t at = static_cast<size_t>(*off);
    const auto marker = static_cast<unsigned char>(b_[at]);
    const unsigned type = marker >> 4;
    if (type != 0xA && type != 0xC && type != 0xD) return Refs{};
    uint64_t count = marker & 0x0F;
    ++at;
    // A low nibble of 0xF means the count follows as an integer of 1, 2, 4 or 8 bytes: AF 10 14
    // gives 20 references, starting three bytes after the marker.
    if (count == 0x0F) {
      if (at >= b_.size()) return std::nullopt;
      const auto int_marker = static_cast<unsigned char>(b_[at]);
      if ((int_marker >> 4) != 0x1 || (int_marker & 0x0F) > 3) return std::nullopt;
      const size_t n = size_t{1} << (int_marker & 0x0F);
      auto c = be(b_, at + 1, n);
      if (!c) return std::nullopt;
      count = *c;
      at += 1 + n;
    }
    if (type == 0xD) {
      // Bounded first so that doubling cannot overflow. A dictionary has a key and a value
      // reference per entry, so marker D2 holds 4.
      if (count > b_.size()) return std::nullopt;
      count *= 2;
    }
    if (count > b_.size() || at > b_.size() || (b_.size() - at) / ref_size_ < count) return std::nullopt;
    return Refs{at, count};
  }

  std::string_view b_;
  size_t offset_size_ = 0, ref_size_ = 0, objects_ = 0, table_ = 0;
  std::vector<size_t> depth_, size_;
  std::vector<unsigned char> state_;  // 0 unseen, 1 on the stack, 2 done
};

// Needs a delimiter after the name, so "arrays" does not match. Nor does "array/", which adds no
// depth; "dict /" matches, and xml() spots the slash before the closing bracket.
bool opens(std::string_view rest, std::string_view name) {
  if (rest.substr(0, name.size()) != name) return false;
  if (rest.size() == name.size()) return false;
  const char c = rest[name.size()];
  return c == '>' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Returns only TooDeep or Ok. Stray closing tags never take the depth below zero, and an unclosed
// comment ends the scan with Ok.
Verdict xml(std::string_view b, size_t max_nesting) {
  size_t depth = 0;
  size_t i = 0;
  while ((i = b.find('<', i)) != std::string_view::npos) {
    std::string_view rest = b.substr(i + 1);
    if (rest.substr(0, 3) == "!--") {
      size_t end = b.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    if (opens(rest, "array") || opens(rest, "dict")) {
      size_t gt = b.find('>', i);
      bool self_closing = gt != std::string_view::npos && gt > i && b[gt - 1] == '/';
      if (!self_closing && ++depth > max_nesting) return Verdict::TooDeep;
    } else if ((rest.substr(0, 6) == "/array" || rest.substr(0, 5) == "/dict") && depth > 0) {
      --depth;
    }
    ++i;
  }
  return Verdict::Ok;
}

}  // namespace

Verdict check(std::string_view bytes, size_t max_nesting, size_t max_expanded) {
  if (bytes.substr(0, 8) == "bplist00") return Binary(bytes).run(max_nesting, max_expanded);
  return xml(bytes, max_nesting);
}

}  // namespace bookmarks::plist_guard
