#include "agent_runtime/registry_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>

namespace agent_runtime {

namespace {

// Where a value sits in the file decides how strictly its object is read.
enum class Kind { Root, Services, Entry, EndpointList, Endpoint, Search, Schema, Preview, Mark, Value, Skip };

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

class Builder : public nlohmann::json_sax<Json> {
 public:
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
    if (top.kind == Kind::Services) {
      top.key = std::move(k);
      return true;
    }
    top.skip_next = false;
    if (is_record(top.kind)) {
      int position = listed_position(top.kind, k);
      if (position < 0) {
        top.skip_next = true;
      } else {
        uint32_t bit = 1u << position;
        if (top.seen & bit) return fail(fmt::format("duplicate field `{}`", k));
        top.seen |= bit;
      }
    }
    top.key = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error.empty()) error = ex.what();
    return false;
  }

 private:
  struct Frame {
    Kind kind;
    Json* node;  // null while skipping
    bool array;
    std::string key;
    bool skip_next = false;
    uint32_t seen = 0;
  };
  static constexpr size_t kMaxDepth = 128;

  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }

  // Where the next value goes: nullptr to drop it.
  Json* slot(Json&& value, Kind* kind) {
    if (stack_.empty()) {
      root = std::move(value);
      *kind = Kind::Root;
      return &root;
    }
    auto& top = stack_.back();
    if (!top.node || (!top.array && top.skip_next)) {
      *kind = Kind::Skip;
      return nullptr;
    }
    if (top.kind == Kind::Services && !top.array && value.is_object()) {
      *kind = Kind::Entry;
      pending_ = std::move(value);
      pending_name_ = top.key;
      return &pending_;
    }
    if (top.array) {
      *kind = top.kind == Kind::Services ? Kind::Value : child_kind(top.kind, {});
      top.node->push_back(std::move(value));
      return &top.node->back();
    }
    *kind = child_kind(top.kind, top.key);
    auto& member = (*top.node)[top.key];
    member = std::move(value);
    return &member;
  }

  bool place(Json&& value) {
    Kind kind;
    slot(std::move(value), &kind);
    return true;
  }

  bool open(Json&& empty) {
    if (stack_.size() >= kMaxDepth) return fail("nesting deeper than 128 levels");
    bool array = empty.is_array();
    Kind kind;
    Json* node = slot(std::move(empty), &kind);
    // Records are small: room for every listed key keeps members from being copied as they grow.
    if (node && is_record(kind)) node->get_ref<Json::object_t&>().reserve(kEntryKeys.size());
    stack_.push_back({kind, node, array, {}});
    return true;
  }

  bool close() {
    bool entry = stack_.back().kind == Kind::Entry && stack_.back().node == &pending_;
    stack_.pop_back();
    if (!entry) return true;
    auto read = read_entry(pending_, pending_name_);
    if (!read) return fail(read.error());
    auto held = std::make_shared<const VexaServiceEntry>(std::move(*read));
    auto [at, fresh] = positions_.emplace(pending_name_, entries.size());
    if (fresh)
      entries.emplace_back(pending_name_, std::move(held));
    else
      entries[at->second].second = std::move(held);
    pending_ = Json();
    return true;
  }

  Json pending_;
  std::string pending_name_;
  std::unordered_map<std::string, size_t> positions_;

  std::vector<Frame> stack_;
};

// Typed access to one record of the document.
class Fields {
 public:
  Fields(const Json& object, std::string record) : object_(object), record_(std::move(record)) {}

  const Json* find(std::string_view key) const {
    auto it = object_.find(std::string(key));
    return it == object_.end() ? nullptr : &*it;
  }
  const Json* optional(std::string_view key) const {
    const Json* v = find(key);
    return v && !v->is_null() ? v : nullptr;
  }
  base::Result<const Json*> required(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return base::fail(fmt::format("{}: missing field `{}`", record_, key));
    return v;
  }
  base::Result<void> mismatch(std::string_view key, std::string_view expected) const {
    return base::fail(fmt::format("{}: field `{}` is not {}", record_, key, expected));
  }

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
  base::Result<EndpointPath> path(std::string_view key) const {
    auto t = TRY(text(key));
    auto p = EndpointPath::parse(t);
    if (!p) return base::fail(fmt::format("{}: {}", record_, p.error().message()));
    return *p;
  }
  base::Result<const Json*> object(std::string_view key, bool required_key) const {
    const Json* v = required_key ? TRY(required(key)) : optional(key);
    if (v && !v->is_object()) return tl::unexpected(mismatch(key, "a map").error());
    return v;
  }

 private:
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
  auto auth = TRY(f.flag("auth_required", false));
  VexaEndpoint e{std::move(path), std::move(method), std::move(description), search, auth};
  return e;
}

base::Result<VexaSearch> read_search(const Json& v) {
  Fields f(v, "search");
  auto endpoint = TRY(f.path("endpoint"));
  auto param = TRY(f.text("param"));
  auto tags = TRY(f.texts("domain_tags"));
  VexaSearch s{std::move(endpoint), std::move(param), std::move(tags), 0.5, {}, {}};
  const Json* weight = TRY(f.required("relevance_weight"));
  if (!weight->is_number()) return tl::unexpected(f.mismatch("relevance_weight", "a number").error());
  s.relevance_weight = weight->get<double>();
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
    auto image = TRY(g.optional_text("image"));
    auto meta = TRY(g.texts("meta"));
    s.preview_fields = VexaPreviewFields{std::move(title), std::move(snippet), std::move(image), std::move(meta)};
  }
  return s;
}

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
  e.hints = *TRY(f.required("hints"));
  e.publisher = f.optional_value("publisher");
  e.auth_kind = TRY(f.optional_text("auth_kind"));
  e.keywords = TRY(f.texts("keywords"));
  auto source = TRY(f.text("source"));
  if (source == "Brisa")
    e.source = ServiceSource::Brisa;
  else if (source == "External")
    e.source = ServiceSource::External;
  else
    return base::fail(fmt::format("service {}: unknown variant `{}`, expected `Brisa` or `External`", name, source));
  if (const Json* search = TRY(f.object("search", false))) e.search = TRY(read_search(*search));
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

Json object_of(size_t members) {
  Json o = Json::object();
  o.get_ref<Json::object_t&>().reserve(members);
  return o;
}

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
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& ex) {
    return base::fail(ex.what());
  }
  if (!parsed) return base::fail(builder.error.empty() ? "not a JSON document" : builder.error);
  const Json& root = builder.root;
  if (!root.is_object()) return base::fail("the registry is not a map");
  Fields f(root, "registry");
  const Json* services = TRY(f.object("services", true));
  if (!services->empty()) return base::fail("registry: a service is not a map");
  PersistedRegistry out;
  if (const Json* at = f.optional("cached_at")) {
    if (!at->is_number_integer() || (at->is_number_integer() && !at->is_number_unsigned() && at->get<int64_t>() < 0))
      return base::fail("registry: field `cached_at` is not a non-negative integer");
    out.cached_at = at->get<uint64_t>();
  }
  out.services = std::move(builder.entries);
  return out;
}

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

// Each entry is rendered on its own and indented into place: a JSON text has
// no raw line breaks inside strings, so every "\n" starts a line.
base::Result<std::string> write_registry(const PersistedRegistry& registry) {
  std::string out = registry.services.empty() ? "{\n  \"services\": {}" : "{\n  \"services\": {";
  try {
    bool first = true;
    for (const auto& [id, entry] : registry.services) {
      out += first ? "\n    " : ",\n    ";
      first = false;
      out += Json(id).dump();
      out += ": ";
      auto text = entry_to_json(*entry).dump(2);
      size_t start = 0;
      for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        out.append(text, start, nl + 1 - start);
        out += "    ";
        start = nl + 1;
      }
      out.append(text, start);
    }
  } catch (const std::exception& ex) {
    return base::fail(ex.what());
  }
  if (!registry.services.empty()) out += "\n  }";
  if (registry.cached_at) out += fmt::format(",\n  \"cached_at\": {}", *registry.cached_at);
  out += "\n}";
  return out;
}

}  // namespace agent_runtime
