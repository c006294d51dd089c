/*
 * Merges one server entry into a JSON document by taking it apart only along the path to that
 * entry. Members off that path become nodes holding their source text, while the keys of the new
 * entry are set as fresh values; the tree is then written out as a whole. The other functions
 * forward to the shared JSON code, with the hint about comments filled in.
 */
#include "setup/jsonmerge.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "base/unicode.h"

namespace bridge::setup::jsonmerge {

using devtools::clientcfg::Node;

constexpr std::string_view kHint = " (comments are not supported: add the entry by hand, see --print)";

tl::expected<OJson, std::string> parse_value(std::string_view text) {
  return devtools::clientcfg::parse_value(text, kHint);
}

tl::expected<std::vector<Member>, std::string> members(std::string_view object_text) {
  return devtools::clientcfg::members(object_text, kHint);
}

bool equal(const OJson& a, const OJson& b) {
  return devtools::clientcfg::equal(a, b);
}

// A missing, empty or blank file starts out as "{}". Failure is returned when the document does
// not parse, or when the top level or the servers member is not an object.
MergeResult merge(std::optional<std::string_view> existing, std::string_view servers_key, std::string_view server_name,
                  const OJson& entry) {
  std::string_view doc = existing ? base::unicode::trim(*existing) : std::string_view();
  if (doc.empty()) doc = "{}";
  std::vector<Member> top;
  auto parsed = parse_value(doc);
  if (!parsed) return MergeResult::failed(parsed.error());
  if (!parsed->is_object()) return MergeResult::failed("the top level is not a JSON object");
  top = *members(doc);

  const std::string key(servers_key), name(server_name);
  Node servers;
  for (const auto& m : top) {
    if (m.name != key) continue;
    auto value = parse_value(m.raw);
    if (!value) return MergeResult::failed(value.error());
    if (!value->is_object())
      return MergeResult::failed(fmt::format("{} is not a JSON object", base::debug_quoted(key)));
    servers = Node::raw_map(*members(m.raw));
  }

  Node merged;
  std::optional<OJson> old;
  for (size_t k = 0; k < servers.names.size(); ++k) {
    if (servers.names[k] != name) continue;
    auto value = parse_value(servers.nodes[k].text);
    if (!value) return MergeResult::failed(value.error());
    // An old entry that is not an object, such as a string, leaves both `old` and `merged` empty
    // and is therefore replaced whole.
    if (value->is_object()) {
      old = *value;
      merged = Node::raw_map(*members(servers.nodes[k].text));
    }
  }
  // Only keys present in `entry` are set, so an old member it lacks, such as "env", is carried
  // over.
  for (auto it = entry.begin(); it != entry.end(); ++it) merged.set(it.key(), Node::of_value(it.value()));

  if (old) {
    // The comparison also runs over the keys of `entry` alone; extra members in the old entry do
    // not force a rewrite.
    bool same = true;
    for (auto it = entry.begin(); it != entry.end() && same; ++it) {
      auto o = old->find(it.key());
      same = o != old->end() && equal(*o, it.value());
    }
    if (same) return MergeResult::no_change();
  }

  servers.set(name, std::move(merged));
  Node root = Node::raw_map(top);
  root.set(key, std::move(servers));
  // New lines end the way the file's first line does, so a CRLF file stays CRLF.
  const size_t nl = doc.find('\n');
  // For "{\r\n" the newline is at 2 and the byte before it is '\r', giving CRLF. A document on a
  // single line gets "\n". The text was trimmed above, so leading blank lines have no say.
  const std::string_view eol = nl != std::string_view::npos && nl > 0 && doc[nl - 1] == '\r' ? "\r\n" : "\n";
  const devtools::clientcfg::Layout layout{"  ", std::string(eol)};
  return MergeResult::text(devtools::clientcfg::write(root, 0, layout) + layout.eol);
}

}  // namespace bridge::setup::jsonmerge
