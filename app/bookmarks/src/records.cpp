// Decoding of the records the interface sends to the editing commands.
#include <fmt/format.h>

#include "bookmarks/store.h"

namespace bookmarks {

namespace {

using base::json::decode;
using base::json::describe;

// Reads a record given as an object (by key) or an array (by position).
class Fields {
 public:
  // Keeps a reference to the JSON value, and get() returns pointers into it, so the value must
  // outlive both this reader and those pointers.
  Fields(const Json& v, std::string_view record, size_t count) : v_(v), record_(record), count_(count) {}

  // Checks the container alone. An object passes whatever its keys are, so a missing key is left
  // for the caller to notice, while an array must hold between `required` and `count_` elements.
  base::Result<void> shape(size_t required) const {
    if (v_.is_object()) return {};
    if (!v_.is_array()) return base::fail(fmt::format("invalid type: {}, expected struct {}", describe(v_), record_));
    if (v_.size() > count_)
      return base::fail(
          fmt::format("invalid length {}, expected struct {} with {} elements", v_.size(), record_, count_));
    if (v_.size() < required)
      return base::fail(
          fmt::format("invalid length {}, expected struct {} with {} elements", v_.size(), record_, count_));
    return {};
  }
  // The member or element; nullptr when absent or null.
  const Json* get(std::string_view key, size_t index) const {
    const Json* f = nullptr;
    if (v_.is_object()) {
      auto it = v_.find(key);
      if (it != v_.end()) f = &*it;
    } else if (index < v_.size()) {
      f = &v_[index];
    }
    // An explicit null counts as absent here, so callers can't tell the two apart.
    return f && !f->is_null() ? f : nullptr;
  }
  // An absent or null field gives an empty optional; a present one that fails to decode makes the
  // whole record fail.
  template <class T>
  base::Result<std::optional<T>> opt(std::string_view key, size_t index) const {
    const Json* f = get(key, index);
    if (!f) return std::optional<T>{};
    return std::optional<T>(TRY(decode<T>(*f)));
  }

 private:
  const Json& v_;
  std::string_view record_;
  size_t count_;
};

}  // namespace

base::Result<NewBookmark> decode_new_bookmark(const Json& value) {
  Fields f(value, "NewBookmark", 6);
  // Two elements are the minimum for an array because the title, at position 1, is read below
  // without a bounds check.
  TRY(f.shape(2));
  NewBookmark n;
  if (const Json* k = f.get("kind", 0)) {
    auto text = TRY(decode<std::string>(*k));
    n.kind = parse_kind(text);
    if (!n.kind) return base::fail(fmt::format("unknown variant `{}`, expected `bookmark` or `folder`", text));
  }
  // The title is required, so it bypasses get(): a missing key is an error, and a null goes to
  // decode instead of counting as absent.
  if (value.is_object()) {
    auto it = value.find("title");
    if (it == value.end()) return base::fail("missing field `title`");
    n.title = TRY(decode<std::string>(*it));
  } else {
    n.title = TRY(decode<std::string>(value[1]));
  }
  n.url = TRY(f.opt<std::string>("url", 2));
  n.parent_id = TRY(f.opt<std::string>("parentId", 3));
  n.index = TRY(f.opt<uint64_t>("index", 4));
  n.favicon_url = TRY(f.opt<std::string>("faviconUrl", 5));
  return n;
}

// Every field is optional, so an empty object or array decodes to a patch with nothing set. The
// array positions differ from those of NewBookmark: the title is at 0 here and at 1 there.
base::Result<BookmarkPatch> decode_patch(const Json& value) {
  Fields f(value, "BookmarkPatch", 5);
  TRY(f.shape(0));
  BookmarkPatch p;
  p.title = TRY(f.opt<std::string>("title", 0));
  p.url = TRY(f.opt<std::string>("url", 1));
  p.favicon_url = TRY(f.opt<std::string>("faviconUrl", 2));
  p.parent_id = TRY(f.opt<std::string>("parentId", 3));
  p.index = TRY(f.opt<uint64_t>("index", 4));
  return p;
}

}  // namespace bookmarks
