/*
 * Turns the service registry into JSON text and back. Reading is a streaming parse: each service
 * is built as a small JSON value, converted to a typed record when its object closes, and then let
 * go, so the services are not all held as JSON at once. Once the parse has succeeded, the rest of
 * the root is checked. Writing goes the other way without JSON copies of whole entries, through a
 * small pretty printer. A field of a service is named in the key tables, the reader and both
 * writers, so these have to change together.
 */
#include "agent_runtime/registry_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <unordered_map>

#include "base/utf8.h"

namespace agent_runtime {

namespace {

// Where a value sits in the file decides how strictly its object is read.
enum class Kind { Root, Services, Entry, EndpointList, Endpoint, Search, Schema, Preview, Mark, Value, Skip };

// A key missing from its table is dropped during the parse and does not reach the typed readers.
// The position in the table is also the key's bit in Frame::seen, so a table can hold 32 keys at
// most.
constexpr std::array<std::string_view, 2> kRootKeys = {"services", "cached_at"};
constexpr std::array<std::string_view, 21> kEntryKeys = {
    "id",       "name",     "base_url", "category",      "endpoints",    "hints", "publisher", "auth_kind",
    "keywords", "source",   "search",   "languages",     "navigation",   "i18n",  "mark",      "content_taxonomy",
    "intents",  "featured", "quality",  "relationships", "content_stats"};
constexpr std::array<std::string_view, 5> kEndpointKeys = {"path", "method", "description", "supports_search",
                                                           "auth_required"};
constexpr std::array<std::string_view, 6> kSearchKeys = {"endpoint",         "param",           "domain_tags",
                                                         "relevance_weight", "response_schema", "preview_fields"};
constexpr std::array<std::string_view, 2> kSchemaKeys = {"result_keys", "result_types"};
constexpr std::array<std::string_view, 4> kPreviewKeys = {"title", "snippet", "image", "meta"};
constexpr std::array<std::string_view, 2> kMarkKeys = {"path", "hints_version"};

// Records have a fixed set of fields. `services` and plain values are maps with free keys, so
// their keys are neither dropped nor refused when repeated.
bool is_record(Kind k) {
  return k == Kind::Root || k == Kind::Entry || k == Kind::Endpoint || k == Kind::Search || k == Kind::Schema ||
         k == Kind::Preview || k == Kind::Mark;
}

template <size_t N>
int position_in(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (size_t i = 0; i < N; ++i)
    if (keys[i] == key) return static_cast<int>(i);
  return -1;
}

// -1 means unlisted. Kinds without a table get it too, which is why key() asks is_record first.
int listed_position(Kind kind, std::string_view key) {
  switch (kind) {
    case Kind::Root:
      return position_in(kRootKeys, key);
    case Kind::Entry:
      return position_in(kEntryKeys, key);
    case Kind::Endpoint:
      return position_in(kEndpointKeys, key);
    case Kind::Search:
      return position_in(kSearchKeys, key);
    case Kind::Schema:
      return position_in(kSchemaKeys, key);
    case Kind::Preview:
      return position_in(kPreviewKeys, key);
    case Kind::Mark:
      return position_in(kMarkKeys, key);
    default:
      return -1;
  }
}

// Follows the path down: `services` in the root gives Services, a service's name gives Entry, its
// `search` gives Search, and `response_schema` in there gives Schema. Below a plain value such as
// `hints`, everything remains Value, so its content is kept whole.
Kind child_kind(Kind parent, std::string_view key) {
  switch (parent) {
    case Kind::Root:
      return key == "services" ? Kind::Services : Kind::Value;
    case Kind::Services:
      return Kind::Entry;
    case Kind::Entry:
      if (key == "endpoints") return Kind::EndpointList;
      if (key == "search") return Kind::Search;
      if (key == "mark") return Kind::Mark;
      return Kind::Value;
    case Kind::EndpointList:
      return Kind::Endpoint;
    case Kind::Search:
      if (key == "response_schema") return Kind::Schema;
      if (key == "preview_fields") return Kind::Preview;
      return Kind::Value;
    case Kind::Skip:
      return Kind::Skip;
    default:
      return Kind::Value;
  }
}

// Builds the document, refusing a listed key twice in one record and never
// building the values of unlisted record keys.
base::Result<VexaServiceEntry> read_entry(const Json& v, const std::string& name);

// The parser calls these handlers in document order, and a false from one of them ends the parse.
// `stack_` mirrors the open containers, and slot() decides where each value goes.
class Builder : public nlohmann::json_sax<Json> {
 public:
  // The document without its services: after a good parse, `services` is in here as an empty map.
  Json root;
  std::string error;
  // The entries of `services`, converted as each closes (never held as JSON).
  std::vector<std::pair<std::string, EntryPtr>> entries;

  bool null() override { return place(Json(nullptr)); }
  bool boolean(bool v) override { return place(Json(v)); }
  bool number_integer(number_integer_t v) override { return place(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return place(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return place(Json(v)); }
  bool string(string_t& v) override { return place(Json(std::move(v))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    auto& top = stack_.back();
    // A service's name is free text, so it has no table to be checked against. A repeated name is
    // settled in close().
    if (top.kind == Kind::Services) {
      top.key = std::move(k);
      return true;
    }
    // Cleared for each key, or one unlisted key would drop the fields after it as well.
    top.skip_next = false;
    if (is_record(top.kind)) {
      int position = listed_position(top.kind, k);
      if (position < 0) {
        top.skip_next = true;
      } else {
        // `name` is at position 1 of the entry table, so its bit is 2. A second `name` in the same
        // object finds that bit set and ends the parse.
        uint32_t bit = 1u << position;
        if (top.seen & bit) return fail(fmt::format("duplicate field `{}`", k));
        top.seen |= bit;
      }
    }
    top.key = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // The first message wins, so a reason given by a handler is not overwritten.
    if (error.empty()) error = ex.what();
    return false;
  }

 private:
  // One open container. `node` points into its parent, which is safe to hold because a parent
  // gains no member while a child is open; only the innermost container grows.
  struct Frame {
    Kind kind;
    Json* node;  // null while skipping
    bool array;
    std::string key;
    bool skip_next = false;
    uint32_t seen = 0;
  };
  // The limit counts open containers: the 128th still opens and the next one is refused. Skipped
  // containers count as well.
  static constexpr size_t kMaxDepth = 128;

  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }

  // Where the next value goes: nullptr to drop it.
  Json* slot(Json&& value, Kind* kind) {
    // The first value is the document itself, whatever its type; read_registry checks afterwards
    // that it is a map.
    if (stack_.empty()) {
      root = std::move(value);
      *kind = Kind::Root;
      return &root;
    }
    auto& top = stack_.back();
    // A container opened in a skipped place gets a null node, so everything below it lands here
    // too, at whatever depth.
    if (!top.node || (!top.array && top.skip_next)) {
      *kind = Kind::Skip;
      return nullptr;
    }
    // Entries are built beside the root. One pending slot is enough: only the root's `services`
    // gives this kind, that key cannot repeat, and entries do not nest.
    if (top.kind == Kind::Services && !top.array && value.is_object()) {
      *kind = Kind::Entry;
      pending_ = std::move(value);
      pending_name_ = top.key;
      return &pending_;
    }
    // A `services` given as a list gets plain values here, not entries; read_registry then refuses
    // it as not a map.
    if (top.array) {
      *kind = top.kind == Kind::Services ? Kind::Value : child_kind(top.kind, {});
      top.node->push_back(std::move(value));
      return &top.node->back();
    }
    *kind = child_kind(top.kind, top.key);
    // In a map with free keys a repeated key replaces the earlier value. In a record, key() has
    // already refused the repetition.
    auto& member = (*top.node)[top.key];
    member = std::move(value);
    return &member;
  }

  // A scalar opens nothing, so its kind is not needed, and a dropped one is no error.
  bool place(Json&& value) {
    Kind kind;
    slot(std::move(value), &kind);
    return true;
  }

  bool open(Json&& empty) {
    if (stack_.size() >= kMaxDepth) return fail("nesting deeper than 128 levels");
    // Read before the value is moved from.
    bool array = empty.is_array();
    Kind kind;
    Json* node = slot(std::move(empty), &kind);
    // Records are small: room for every listed key keeps members from being copied as they grow.
    if (node && is_record(kind)) node->get_ref<Json::object_t&>().reserve(kEntryKeys.size());
    // Pushed even when skipping, so that each close takes off the frame of its own container.
    stack_.push_back({kind, node, array, {}});
    return true;
  }

  bool close() {
    // Tested before the pop, which removes the frame it looks at.
    bool entry = stack_.back().kind == Kind::Entry && stack_.back().node == &pending_;
    stack_.pop_back();
    if (!entry) return true;
    // One unreadable service refuses the whole file.
    auto read = read_entry(pending_, pending_name_);
    if (!read) return fail(read.error());
    auto held = std::make_shared<const VexaServiceEntry>(std::move(*read));
    // A repeated service keeps its first place and takes the last content: a, b, a gives two
    // entries, the later a followed by b.
    auto [at, fresh] = positions_.emplace(pending_name_, entries.size());
    if (fresh)
      entries.emplace_back(pending_name_, std::move(held));
    else
      entries[at->second].second = std::move(held);
    // Frees the entry's JSON; the record holds its own copies.
    pending_ = Json();
    return true;
  }

  // The service being read. Open frames point into it, so it may be replaced only between entries.
  Json pending_;
  std::string pending_name_;
  // Maps a service's name to its index in `entries`.
  std::unordered_map<std::string, size_t> positions_;

  std::vector<Frame> stack_;
};

// Typed access to one record of the document.
class Fields {
 public:
  Fields(const Json& object, std::string record) : object_(object), record_(std::move(record)) {}

  // A member holding null counts as found here; optional() is the lookup that treats null as
  // absent.
  const Json* find(std::string_view key) const {
    auto it = object_.find(std::string(key));
    return it == object_.end() ? nullptr : &*it;
  }
  const Json* optional(std::string_view key) const {
    const Json* v = find(key);
    return v && !v->is_null() ? v : nullptr;
  }
  // Only presence is checked, so null passes and is left to the caller's type test.
  base::Result<const Json*> required(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return base::fail(fmt::format("{}: missing field `{}`", record_, key));
    return v;
  }
  base::Result<void> mismatch(std::string_view key, std::string_view expected) const {
    return base::fail(fmt::format("{}: field `{}` is not {}", record_, key, expected));
  }

  // TRY leaves the function with the error, so the first bad field ends the reading of a record.
  // The message names the record and the field.
  base::Result<std::string> text(std::string_view key) const {
    const Json* v = TRY(required(key));
    if (!v->is_string()) return tl::unexpected(mismatch(key, "a string").error());
    return v->get<std::string>();
  }
  base::Result<std::optional<std::string>> optional_text(std::string_view key) const {
    const Json* v = optional(key);
    if (!v) return std::optional<std::string>();
    if (!v->is_string()) return tl::unexpected(mismatch(key, "a string").error());
    return std::optional<std::string>(v->get<std::string>());
  }
  // One item of another type refuses the whole list; nothing is skipped silently.
  base::Result<std::vector<std::string>> texts_of(std::string_view key, const Json& v) const {
    if (!v.is_array()) return tl::unexpected(mismatch(key, "a list of strings").error());
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      if (!item.is_string()) return tl::unexpected(mismatch(key, "a list of strings").error());
      out.push_back(item.get<std::string>());
    }
    return out;
  }
  base::Result<std::vector<std::string>> texts(std::string_view key) const {
    const Json* v = TRY(required(key));
    return texts_of(key, *v);
  }
  base::Result<std::vector<std::string>> texts_or_empty(std::string_view key) const {
    const Json* v = optional(key);
    if (!v) return std::vector<std::string>();
    return texts_of(key, *v);
  }
  // The default covers a missing key only. With `absent` false, no `auth_required` reads as false,
  // while `auth_required: null` is refused as not a boolean.
  base::Result<bool> flag(std::string_view key, std::optional<bool> absent = std::nullopt) const {
    const Json* v = find(key);
    if (!v && absent) return *absent;
    if (!v) return base::fail(fmt::format("{}: missing field `{}`", record_, key));
    if (!v->is_boolean()) return tl::unexpected(mismatch(key, "a boolean").error());
    return v->get<bool>();
  }
  base::Result<std::vector<Json>> values(std::string_view key) const {
    const Json* v = TRY(required(key));
    if (!v->is_array()) return tl::unexpected(mismatch(key, "a list").error());
    return std::vector<Json>(v->begin(), v->end());
  }
  std::optional<Json> optional_value(std::string_view key) const {
    const Json* v = optional(key);
    return v ? std::optional<Json>(*v) : std::nullopt;
  }
  // Checks the text through EndpointPath::parse, so a malformed path is refused while reading, not
  // when the endpoint is used.
  base::Result<EndpointPath> path(std::string_view key) const {
    auto t = TRY(text(key));
    auto p = EndpointPath::parse(t);
    if (!p) return base::fail(fmt::format("{}: {}", record_, p.error().message()));
    return *p;
  }
  // A null pointer is returned only for an optional field that is missing or null. A required
  // field holding null fails as not a map.
  base::Result<const Json*> object(std::string_view key, bool required_key) const {
    const Json* v = required_key ? TRY(required(key)) : optional(key);
    if (v && !v->is_object()) return tl::unexpected(mismatch(key, "a map").error());
    return v;
  }

 private:
  // Borrowed, not copied: the JSON value must outlive this reader.
  const Json& object_;
  std::string record_;
};

base::Result<VexaEndpoint> read_endpoint(const Json& v) {
  if (!v.is_object()) return base::fail("endpoint: not a map");
  Fields f(v, "endpoint");
  // Named first: leaving a braced initialiser early from a statement expression leaks what it built.
  auto path = TRY(f.path("path"));
  auto method = TRY(f.text("method"));
  auto description = TRY(f.text("description"));
  auto search = TRY(f.flag("supports_search"));
  // The one endpoint field that may be missing; it then reads as false.
  auto auth = TRY(f.flag("auth_required", false));
  VexaEndpoint e{std::move(path), std::move(method), std::move(description), search, auth};
  return e;
}

base::Result<VexaSearch> read_search(const Json& v) {
  Fields f(v, "search");
  auto endpoint = TRY(f.path("endpoint"));
  auto param = TRY(f.text("param"));
  auto tags = TRY(f.texts("domain_tags"));
  // The 0.5 only fills the member until the required weight is read below.
  VexaSearch s{std::move(endpoint), std::move(param), std::move(tags), 0.5, {}, {}};
  const Json* weight = TRY(f.required("relevance_weight"));
  if (!weight->is_number()) return tl::unexpected(f.mismatch("relevance_weight", "a number").error());
  s.relevance_weight = weight->get<double>();
  // The block as a whole may be missing or null, but once it is there both of its lists are
  // required.
  if (const Json* schema = TRY(f.object("response_schema", false))) {
    Fields g(*schema, "response_schema");
    auto keys = TRY(g.texts("result_keys"));
    auto types = TRY(g.texts("result_types"));
    s.response_schema = VexaResponseSchema{std::move(keys), std::move(types)};
  }
  if (const Json* preview = TRY(f.object("preview_fields", false))) {
    Fields g(*preview, "preview_fields");
    auto title = TRY(g.text("title"));
    auto snippet = TRY(g.text("snippet"));
    // A missing or null image is accepted; the other three preview fields are required.
    auto image = TRY(g.optional_text("image"));
    auto meta = TRY(g.texts("meta"));
    s.preview_fields = VexaPreviewFields{std::move(title), std::move(snippet), std::move(image), std::move(meta)};
  }
  return s;
}

// `name` is the key in the `services` map and serves the error messages; it is not compared with
// the entry's own `id`. What is read through an optional lookup may be missing or null, and the
// rest must be present.
base::Result<VexaServiceEntry> read_entry(const Json& v, const std::string& name) {
  if (!v.is_object()) return base::fail(fmt::format("service {}: not a map", name));
  Fields f(v, fmt::format("service {}", name));
  VexaServiceEntry e;
  e.id = TRY(f.text("id"));
  e.name = TRY(f.text("name"));
  e.base_url = TRY(f.text("base_url"));
  e.category = TRY(f.text("category"));
  const Json* endpoints = TRY(f.required("endpoints"));
  if (!endpoints->is_array()) return tl::unexpected(f.mismatch("endpoints", "a list").error());
  e.endpoints.reserve(endpoints->size());
  for (const auto& item : *endpoints) e.endpoints.push_back(TRY(read_endpoint(item)));
  // Taken as it is, null included, so users of the hints must test the type first, as
  // build_persona does.
  e.hints = *TRY(f.required("hints"));
  e.publisher = f.optional_value("publisher");
  e.auth_kind = TRY(f.optional_text("auth_kind"));
  e.keywords = TRY(f.texts("keywords"));
  auto source = TRY(f.text("source"));
  // Compared exactly, so "brisa" is refused with a message that lists the accepted spellings.
  if (source == "Brisa")
    e.source = ServiceSource::Brisa;
  else if (source == "External")
    e.source = ServiceSource::External;
  else
    return base::fail(fmt::format("service {}: unknown variant `{}`, expected `Brisa` or `External`", name, source));
  if (const Json* search = TRY(f.object("search", false))) e.search = TRY(read_search(*search));
  // Missing, null and an empty list all read as no languages.
  e.languages = TRY(f.texts_or_empty("languages"));
  e.navigation = f.optional_value("navigation");
  e.i18n = f.optional_value("i18n");
  if (const Json* mark = TRY(f.object("mark", false))) {
    Fields g(*mark, "mark");
    auto path = TRY(g.text("path"));
    auto version = TRY(g.text("hints_version"));
    e.mark = DeclaredMark{std::move(path), std::move(version)};
  }
  e.content_taxonomy = TRY(f.texts("content_taxonomy"));
  e.intents = TRY(f.texts("intents"));
  e.featured = TRY(f.values("featured"));
  e.quality = f.optional_value("quality");
  e.relationships = TRY(f.values("relationships"));
  e.content_stats = f.optional_value("content_stats");
  return e;
}

// Makes room up front, so that members already added are not moved as the object grows.
Json object_of(size_t members) {
  Json o = Json::object();
  o.get_ref<Json::object_t&>().reserve(members);
  return o;
}

// An absent value is written as null and not left out; the reader takes null for absent, so it
// survives the round trip.
Json optional_json(const std::optional<Json>& v) {
  return v ? *v : Json(nullptr);
}
Json optional_json(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}
Json texts_json(const std::vector<std::string>& v) {
  Json out = Json::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

}  // namespace

base::Result<PersistedRegistry> read_registry(std::string_view text) {
  Builder builder;
  bool parsed = false;
  // Exceptions can come from the builder as well: a list standing where a record is expected, such
  // as `"search": []`, makes open() ask it for an object, which throws. It ends as an ordinary
  // error here.
  try {
    // The final `true` asks for the end of input after the document, so trailing text is refused.
    parsed = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& ex) {
    return base::fail(ex.what());
  }
  if (!parsed) return base::fail(builder.error.empty() ? "not a JSON document" : builder.error);
  const Json& root = builder.root;
  if (!root.is_object()) return base::fail("the registry is not a map");
  Fields f(root, "registry");
  const Json* services = TRY(f.object("services", true));
  // The builder has taken out the services that were maps. A member still here is something else:
  // {"a": 5} leaves `a` behind.
  if (!services->empty()) return base::fail("registry: a service is not a map");
  PersistedRegistry out;
  if (const Json* at = f.optional("cached_at")) {
    // The parser stores 5 as unsigned and -1 as signed, and both count as integers; the sign test
    // refuses -1. A value of 1.5 is no integer and is refused at once. Missing or null leaves the
    // time unset.
    if (!at->is_number_integer() || (at->is_number_integer() && !at->is_number_unsigned() && at->get<int64_t>() < 0))
      return base::fail("registry: field `cached_at` is not a non-negative integer");
    out.cached_at = at->get<uint64_t>();
  }
  out.services = std::move(builder.entries);
  return out;
}

// Builds the same keys in the same order as write_entry, but as a JSON value. Each key is present:
// absent parts become null.
Json entry_to_json(const VexaServiceEntry& e) {
  Json endpoints = Json::array();
  for (const auto& ep : e.endpoints) {
    Json o = object_of(5);
    o["path"] = ep.path.text();
    o["method"] = ep.method;
    o["description"] = ep.description;
    o["supports_search"] = ep.supports_search;
    o["auth_required"] = ep.auth_required;
    endpoints.push_back(std::move(o));
  }
  Json search = nullptr;
  if (e.search) {
    const auto& s = *e.search;
    search = object_of(6);
    search["endpoint"] = s.endpoint.text();
    search["param"] = s.param;
    search["domain_tags"] = texts_json(s.domain_tags);
    search["relevance_weight"] = s.relevance_weight;
    Json schema = nullptr;
    if (s.response_schema) {
      schema = Json::object();
      schema["result_keys"] = texts_json(s.response_schema->result_keys);
      schema["result_types"] = texts_json(s.response_schema->result_types);
    }
    search["response_schema"] = std::move(schema);
    Json preview = nullptr;
    if (s.preview_fields) {
      preview = Json::object();
      preview["title"] = s.preview_fields->title;
      preview["snippet"] = s.preview_fields->snippet;
      preview["image"] = optional_json(s.preview_fields->image);
      preview["meta"] = texts_json(s.preview_fields->meta);
    }
    search["preview_fields"] = std::move(preview);
  }
  Json mark = nullptr;
  if (e.mark) {
    mark = Json::object();
    mark["path"] = e.mark->path;
    mark["hints_version"] = e.mark->hints_version;
  }
  // The number is the count of keys set below and only reserves room; a wrong one would cost
  // speed, not correctness.
  Json o = object_of(21);
  o["id"] = e.id;
  o["name"] = e.name;
  o["base_url"] = e.base_url;
  o["category"] = e.category;
  o["endpoints"] = std::move(endpoints);
  o["hints"] = e.hints;
  o["publisher"] = optional_json(e.publisher);
  o["auth_kind"] = optional_json(e.auth_kind);
  o["keywords"] = texts_json(e.keywords);
  // These two spellings are the ones read_entry accepts.
  o["source"] = e.source == ServiceSource::Brisa ? "Brisa" : "External";
  o["search"] = std::move(search);
  o["languages"] = texts_json(e.languages);
  o["navigation"] = optional_json(e.navigation);
  o["i18n"] = optional_json(e.i18n);
  o["mark"] = std::move(mark);
  o["content_taxonomy"] = texts_json(e.content_taxonomy);
  o["intents"] = texts_json(e.intents);
  o["featured"] = Json(e.featured);
  o["quality"] = optional_json(e.quality);
  o["relationships"] = Json(e.relationships);
  o["content_stats"] = optional_json(e.content_stats);
  return o;
}

namespace {

// The file's pretty form written straight from the records: no JSON copy of
// an entry is made. Strings are escaped as the JSON library escapes them.
class PrettyWriter {
 public:
  explicit PrettyWriter(std::string& out) : out_(out) {}

  // One `first_` serves all levels: it is set on opening, and cleared on closing because the
  // parent then has at least this one child.
  void open(char bracket) {
    out_ += bracket;
    ++depth_;
    first_ = true;
  }
  void close(char bracket) {
    --depth_;
    // An empty container closes on the same line, as [] or {}. Otherwise the bracket goes on its
    // own line at the parent's depth.
    if (!first_) newline();
    out_ += bracket;
    first_ = false;
  }
  // Must be followed by exactly one value. It calls item() itself, so a member needs no separate
  // call.
  void key(std::string_view name) {
    item();
    text(name);
    out_ += ": ";
  }
  // Call before each list element: it writes the comma after a previous element and starts the new
  // line.
  void item() {
    if (!first_) out_ += ',';
    newline();
    first_ = false;
  }
  void text(std::string_view s) {
    // Throws instead of returning an error, which keeps the writers free of checks; write_registry
    // turns it into one.
    if (!base::utf8::is_valid(s)) throw std::runtime_error("a text of the registry is not UTF-8");
    out_ += '"';
    // Unsigned, because the bytes of a multi-byte character would be negative in a signed char and
    // be taken for control characters below.
    for (unsigned char c : s) {
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default:
          if (c < 0x20)
            out_ += fmt::format("\\u{:04x}", c);
          else
            out_ += static_cast<char>(c);
      }
    }
    out_ += '"';
  }
  void flag(bool b) { out_ += b ? "true" : "false"; }
  void null() { out_ += "null"; }
  void raw(std::string_view s) { out_ += s; }
  // A stored JSON value, in the same layout at this depth.
  void value(const Json& v) {
    // The library lays the value out as if it stood at the margin, so each line after the first is
    // shifted. At depth 3 that is 6 spaces. Line breaks inside strings are already escaped, so the
    // ones found here are layout.
    auto text = v.dump(2);
    std::string indent(depth_ * 2, ' ');
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
      out_.append(text, start, nl + 1 - start);
      out_ += indent;
      start = nl + 1;
    }
    out_.append(text, start);
  }
  void texts(const std::vector<std::string>& list) {
    open('[');
    for (const auto& t : list) {
      item();
      text(t);
    }
    close(']');
  }
  void values(const std::vector<Json>& list) {
    open('[');
    for (const auto& v : list) {
      item();
      value(v);
    }
    close(']');
  }
  void optional_text(const std::optional<std::string>& t) { t ? text(*t) : null(); }
  void optional_value(const std::optional<Json>& v) { v ? value(*v) : null(); }

 private:
  void newline() {
    out_ += '\n';
    out_.append(depth_ * 2, ' ');
  }
  std::string& out_;
  size_t depth_ = 0;
  bool first_ = true;
};

void write_search(PrettyWriter& w, const VexaSearch& s) {
  w.open('{');
  w.key("endpoint");
  w.text(s.endpoint.text());
  w.key("param");
  w.text(s.param);
  w.key("domain_tags");
  w.texts(s.domain_tags);
  w.key("relevance_weight");
  // Goes through the JSON library, so that the number is formatted as entry_to_json's would be
  // when dumped.
  w.value(Json(s.relevance_weight));
  w.key("response_schema");
  if (s.response_schema) {
    w.open('{');
    w.key("result_keys");
    w.texts(s.response_schema->result_keys);
    w.key("result_types");
    w.texts(s.response_schema->result_types);
    w.close('}');
  } else {
    // The key is already out, so something has to follow it; null keeps the text valid and reads
    // back as absent.
    w.null();
  }
  w.key("preview_fields");
  if (s.preview_fields) {
    w.open('{');
    w.key("title");
    w.text(s.preview_fields->title);
    w.key("snippet");
    w.text(s.preview_fields->snippet);
    w.key("image");
    w.optional_text(s.preview_fields->image);
    w.key("meta");
    w.texts(s.preview_fields->meta);
    w.close('}');
  } else {
    w.null();
  }
  w.close('}');
}

// Writes the fields in the order of kEntryKeys. A new field needs its key there too, or the reader
// would drop it on the next load.
void write_entry(PrettyWriter& w, const VexaServiceEntry& e) {
  w.open('{');
  w.key("id");
  w.text(e.id);
  w.key("name");
  w.text(e.name);
  w.key("base_url");
  w.text(e.base_url);
  w.key("category");
  w.text(e.category);
  w.key("endpoints");
  w.open('[');
  for (const auto& ep : e.endpoints) {
    // Needed before each endpoint, since open() places no comma or line break itself.
    w.item();
    w.open('{');
    w.key("path");
    w.text(ep.path.text());
    w.key("method");
    w.text(ep.method);
    w.key("description");
    w.text(ep.description);
    w.key("supports_search");
    w.flag(ep.supports_search);
    w.key("auth_required");
    w.flag(ep.auth_required);
    w.close('}');
  }
  w.close(']');
  w.key("hints");
  w.value(e.hints);
  w.key("publisher");
  w.optional_value(e.publisher);
  w.key("auth_kind");
  w.optional_text(e.auth_kind);
  w.key("keywords");
  w.texts(e.keywords);
  w.key("source");
  w.text(e.source == ServiceSource::Brisa ? "Brisa" : "External");
  w.key("search");
  if (e.search)
    write_search(w, *e.search);
  else
    w.null();
  w.key("languages");
  w.texts(e.languages);
  w.key("navigation");
  w.optional_value(e.navigation);
  w.key("i18n");
  w.optional_value(e.i18n);
  w.key("mark");
  if (e.mark) {
    w.open('{');
    w.key("path");
    w.text(e.mark->path);
    w.key("hints_version");
    w.text(e.mark->hints_version);
    w.close('}');
  } else {
    w.null();
  }
  w.key("content_taxonomy");
  w.texts(e.content_taxonomy);
  w.key("intents");
  w.texts(e.intents);
  w.key("featured");
  w.values(e.featured);
  w.key("quality");
  w.optional_value(e.quality);
  w.key("relationships");
  w.values(e.relationships);
  w.key("content_stats");
  w.optional_value(e.content_stats);
  w.close('}');
}

}  // namespace

// Either the whole text or an error comes back; what was written before a failure is dropped. Each
// entry pointer must be set, as it is dereferenced directly.
base::Result<std::string> write_registry(const PersistedRegistry& registry) {
  std::string out;
  // A starting size only: ten services reserve 41024 bytes, and longer text simply grows past it.
  out.reserve(registry.services.size() * 4096 + 64);
  PrettyWriter w(out);
  try {
    w.open('{');
    w.key("services");
    w.open('{');
    for (const auto& [id, entry] : registry.services) {
      w.key(id);
      write_entry(w, *entry);
    }
    w.close('}');
    // Left out when unset, which read_registry takes the same way as null.
    if (registry.cached_at) {
      w.key("cached_at");
      // Written raw because it is a number; text() would put it in quotes, and the reader refuses
      // a string here.
      w.raw(std::to_string(*registry.cached_at));
    }
    w.close('}');
  } catch (const std::exception& ex) {
    return base::fail(ex.what());
  }
  return out;
}

}  // namespace agent_runtime
