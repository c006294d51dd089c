#include "bookmarks/netscape.h"

#include <fmt/format.h>

#include <limits>

#include "base/quote.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace bookmarks::netscape {

namespace {

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool is_tag_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// The text begins with `name` (ASCII case ignored) followed by a non-alphanumeric character or the end.
bool starts_with_tag(std::string_view text, std::string_view name) {
  if (text.size() < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (lower(text[i]) != name[i]) return false;
  return text.size() == name.size() || !is_alnum(text[name.size()]);
}

std::optional<uint32_t> parse_u32(std::string_view s, int base) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::optional<uint32_t> reference(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  if (name == "nbsp") return ' ';
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::optional<uint32_t> v;
  if (name[1] == 'x' || name[1] == 'X') v = parse_u32(name.substr(2), 16);
  if (!v) v = parse_u32(name.substr(1), 10);
  if (!v || (*v >= 0xD800 && *v <= 0xDFFF) || *v > 0x10FFFF) return std::nullopt;
  return v;
}

// Drops markup, decodes references, collapses white space.
std::string clean_text(std::string_view raw) {
  std::string plain;
  plain.reserve(raw.size());
  bool in_tag = false;
  for (char c : raw) {
    if (in_tag) {
      if (c == '>') in_tag = false;
    } else if (c == '<') {
      in_tag = true;
    } else if (c != '>') {
      plain += c;
    }
  }
  std::string decoded = decode_entities(plain);
  std::string out;
  out.reserve(decoded.size());
  std::string_view rest = decoded;
  bool pending_space = false;
  size_t i = 0;
  while (i < rest.size()) {
    // White space is ASCII or a few multi-byte code points; decode just enough.
    auto b = static_cast<unsigned char>(rest[i]);
    size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (i + len > rest.size()) len = 1;
    std::string_view piece = rest.substr(i, len);
    bool space = false;
    if (len == 1) {
      space = base::unicode::is_white_space(static_cast<char32_t>(b)) && b < 0x80;
    } else {
      space = base::unicode::trim(piece).empty();
    }
    if (space) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(piece);
    }
    i += len;
  }
  return out;
}

struct Frame {
  std::vector<ImportNode> items;
  bool folder = false;
  std::string title;
  std::optional<int64_t> added;
};

struct Pending {
  std::string title;
  std::optional<int64_t> added;
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) { frames_.emplace_back(); }

  Result<std::vector<ImportNode>> run() {
    size_t pos = 0;
    const size_t n = t_.size();
    while (true) {
      size_t lt = t_.find('<', pos);
      if (lt == std::string_view::npos) break;
      if (t_.compare(lt, 4, "<!--") == 0) {
        size_t end = t_.find("-->", lt + 4);
        if (end == std::string_view::npos) break;
        pos = end + 3;
        continue;
      }
      size_t i = lt + 1;
      bool end_tag = false;
      if (i < n && t_[i] == '/') {
        end_tag = true;
        ++i;
      }
      size_t ns = i;
      while (i < n && is_alnum(t_[i])) ++i;
      if (i == ns) {
        size_t gt = t_.find('>', lt + 1);
        pos = gt == std::string_view::npos ? lt + 1 : gt + 1;
        continue;
      }
      std::string name = lower_ascii(t_.substr(ns, i - ns));
      attrs_.clear();
      if (!read_attributes(i)) {
        pos = lt + 1;
        continue;
      }
      pos = dispatch(name, end_tag, i);
    }
    while (frames_.size() > 1) close_frame();
    if (!structure_) return tl::unexpected(BookmarkError::parse_error("not a Netscape bookmark file"));
    return std::move(frames_.front().items);
  }

 private:
  // Reads attributes up to ">"; false when the document ends first. On
  // success `i` is just after the ">".
  bool read_attributes(size_t& i) {
    const size_t n = t_.size();
    while (true) {
      while (i < n && (is_tag_space(t_[i]) || t_[i] == '/')) ++i;
      if (i >= n) return false;
      if (t_[i] == '>') {
        ++i;
        return true;
      }
      size_t ns = i;
      while (i < n && !is_tag_space(t_[i]) && t_[i] != '/' && t_[i] != '=' && t_[i] != '>') ++i;
      std::string name = lower_ascii(t_.substr(ns, i - ns));
      size_t j = i;
      while (j < n && is_tag_space(t_[j])) ++j;
      std::string_view value;
      if (j < n && t_[j] == '=') {
        i = j + 1;
        while (i < n && is_tag_space(t_[i])) ++i;
        if (i < n && (t_[i] == '"' || t_[i] == '\'')) {
          size_t close = t_.find(t_[i], i + 1);
          if (close == std::string_view::npos) return false;
          value = t_.substr(i + 1, close - i - 1);
          i = close + 1;
        } else {
          size_t vs = i;
          while (i < n && !is_tag_space(t_[i]) && t_[i] != '>') ++i;
          value = t_.substr(vs, i - vs);
        }
      } else {
        i = j;
      }
      if (!name.empty()) attrs_.emplace_back(std::move(name), decode_entities(value));
    }
  }

  const std::string* attr(std::string_view name) const {
    for (const auto& [k, v] : attrs_)
      if (k == name) return &v;
    return nullptr;
  }

  // The element's text from `pos`, and where scanning continues.
  std::pair<std::string, size_t> text_until(size_t pos, std::string_view name) const {
    const size_t n = t_.size();
    size_t j = pos;
    while (true) {
      size_t lt = t_.find('<', j);
      if (lt == std::string_view::npos) return {clean_text(t_.substr(pos)), n};
      std::string_view at = t_.substr(lt + 1);
      if (!at.empty() && at[0] == '/' && starts_with_tag(at.substr(1), name)) {
        size_t gt = t_.find('>', lt);
        return {clean_text(t_.substr(pos, lt - pos)), gt == std::string_view::npos ? n : gt + 1};
      }
      if (starts_with_tag(at, "h3") || starts_with_tag(at, "dt") || starts_with_tag(at, "dl") ||
          starts_with_tag(at, "a") || (!at.empty() && at[0] == '/' && starts_with_tag(at.substr(1), "dl")))
        return {clean_text(t_.substr(pos, lt - pos)), lt};
      j = lt + 1;
    }
  }

  size_t dispatch(const std::string& name, bool end_tag, size_t after) {
    if (end_tag) {
      if (name == "dl") close_frame();
      return after;
    }
    if (name == "h3") {
      auto [title, next] = text_until(after, "h3");
      const std::string* date = attr("add_date");
      pending_ = Pending{std::move(title), date ? seconds_to_ms(*date) : std::nullopt};
      return next;
    }
    if (name == "dl") {
      structure_ = true;
      if (!pending_) {
        if (!top_list_) {
          top_list_ = true;
        } else {
          frames_.emplace_back();
        }
      } else if (frames_.size() < kMaxFrames) {
        Frame f;
        f.folder = true;
        f.title = std::move(pending_->title);
        f.added = pending_->added;
        frames_.push_back(std::move(f));
      } else {
        frames_.emplace_back();
      }
      pending_.reset();
      return after;
    }
    if (name == "a") {
      const std::string* href = attr("href");
      auto [title, next] = text_until(after, "a");
      pending_.reset();
      if (!href) return next;
      structure_ = true;
      const std::string* icon = attr("icon_uri");
      if (!icon) icon = attr("icon");
      const std::string* date = attr("add_date");
      frames_.back().items.push_back(ImportNode::link(std::move(title), std::string(base::unicode::trim(*href)),
                                                      date ? seconds_to_ms(*date) : std::nullopt,
                                                      icon ? std::optional<std::string>(*icon) : std::nullopt));
      return next;
    }
    return after;
  }

  void close_frame() {
    if (frames_.size() <= 1) return;
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    auto& below = frames_.back().items;
    if (!f.folder) {
      for (auto& item : f.items) below.push_back(std::move(item));
    } else {
      below.push_back(ImportNode::make_folder(std::move(f.title), std::move(f.items), f.added));
    }
  }

  std::string_view t_;
  std::vector<Frame> frames_;
  std::vector<std::pair<std::string, std::string>> attrs_;
  std::optional<Pending> pending_;
  bool top_list_ = false;
  bool structure_ = false;
};

}  // namespace

std::string decode_entities(std::string_view text) {
  size_t amp = text.find('&');
  if (amp == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      size_t next = text.find('&', i);
      if (next == std::string_view::npos) next = text.size();
      out.append(text.substr(i, next - i));
      i = next;
      continue;
    }
    size_t semi = text.find(';', i + 1);
    if (semi != std::string_view::npos && semi - i - 1 <= 9) {
      if (auto c = reference(text.substr(i + 1, semi - i - 1))) {
        base::utf8::append(out, *c);
        i = semi + 1;
        continue;
      }
    }
    out += '&';
    ++i;
  }
  return out;
}

std::optional<int64_t> seconds_to_ms(std::string_view text) {
  auto parsed = parse_i64(base::unicode::trim(text));
  if (!parsed) return std::nullopt;
  int64_t v = *parsed;
  if (v > 100'000'000'000) v /= 1'000'000;
  int64_t ms;
  if (__builtin_mul_overflow(v, int64_t{1000}, &ms)) return std::nullopt;
  return ms;
}

std::string escape(std::string_view text) {
  return base::html_escaped(text);
}

Result<std::vector<ImportNode>> parse(std::string_view text) {
  return Scanner(text).run();
}

namespace {

void write_tree(std::string& out, const BookmarkNode& top, bool toolbar, uint64_t& links) {
  struct Work {
    const BookmarkNode* node;
    size_t depth;
    size_t next = 0;  // next child to write; SIZE_MAX before the node's own line
    bool opened = false;
  };
  std::vector<Work> stack{{&top, 1, 0, false}};
  while (!stack.empty()) {
    Work& w = stack.back();
    const Bookmark& b = w.node->item;
    const std::string indent(w.depth * 4, ' ');
    if (!w.opened) {
      w.opened = true;
      if (b.kind == Kind::Folder) {
        out += fmt::format("{}<DT><H3 ADD_DATE=\"{}\" LAST_MODIFIED=\"{}\"{}>{}</H3>\n", indent, b.created_at / 1000,
                           b.updated_at / 1000, toolbar && stack.size() == 1 ? " PERSONAL_TOOLBAR_FOLDER=\"true\"" : "",
                           escape(b.title));
        out += indent;
        out += "<DL><p>\n";
      } else {
        if (b.url) {
          std::string icon = b.favicon_url ? fmt::format(" ICON_URI=\"{}\"", escape(*b.favicon_url)) : std::string();
          out += fmt::format("{}<DT><A HREF=\"{}\" ADD_DATE=\"{}\" LAST_MODIFIED=\"{}\"{}>{}</A>\n", indent,
                             escape(*b.url), b.created_at / 1000, b.updated_at / 1000, icon, escape(b.title));
          ++links;
        }
        stack.pop_back();
        continue;
      }
    }
    if (w.next < w.node->children.size()) {
      const BookmarkNode* child = &w.node->children[w.next++];
      stack.push_back({child, w.depth + 1, 0, false});
      continue;
    }
    out += indent;
    out += "</DL><p>\n";
    stack.pop_back();
  }
}

}  // namespace

Written write(const std::vector<BookmarkNode>& top) {
  Written w;
  w.text =
      "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
      "<!-- This is an automatically generated file.\n"
      "     It will be read and overwritten.\n"
      "     DO NOT EDIT! -->\n"
      "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
      "<TITLE>Bookmarks</TITLE>\n"
      "<H1>Bookmarks</H1>\n"
      "<DL><p>\n";
  for (const auto& node : top) {
    if (node.item.id == kBarId) {
      write_tree(w.text, node, true, w.links);
    } else if (node.item.id == kOtherId) {
      for (const auto& child : node.children) write_tree(w.text, child, false, w.links);
    } else {
      write_tree(w.text, node, false, w.links);
    }
  }
  w.text += "</DL><p>\n";
  return w;
}

}  // namespace bookmarks::netscape
