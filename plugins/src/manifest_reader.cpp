// The manifest document reader.
#include "json_lexer.h"
#include "plugins/manifest.h"

namespace plugins::manifest {

namespace {

using namespace jsonlex;

Result<EndpointPath> endpoint_path(Lexer& lx) {
  auto raw = TRY(text(lx));
  auto path = EndpointPath::parse(raw);
  if (!path) return lx.error(path.error().message());
  return std::move(*path);
}

// --- blocks ----------------------------------------------------------------

Result<AuthBlock> auth(Lexer& lx, size_t level) {
  static constexpr std::array<Key, 3> keys{{{"type", true}, {"pair_endpoint", false}, {"scopes", false}}};
  AuthBlock a;
  TRY(block(lx, level, "AuthBlock", keys, [&](size_t i) -> Result<void> {
    if (i == 0) a.type = TRY(text(lx));
    if (i == 1) a.pair_endpoint = TRY(opt_text(lx));
    if (i == 2) a.scopes = TRY(texts(lx, level + 1));
    return {};
  }));
  return a;
}

Result<EndpointDef> endpoint(Lexer& lx, size_t level) {
  static constexpr std::array<Key, 8> keys{{{"path", true},
                                            {"method", true},
                                            {"scope", false},
                                            {"action", false},
                                            {"description", false},
                                            {"body_params", false},
                                            {"query_params", false},
                                            {"deprecated", false}}};
  EndpointDef e;
  TRY(block(lx, level, "EndpointDef", keys, [&](size_t i) -> Result<void> {
    switch (i) {
      case 0:
        e.path = TRY(endpoint_path(lx));
        break;
      case 1:
        e.method = TRY(text(lx));
        break;
      case 2:
        e.scope = TRY(opt_text(lx));
        break;
      case 3:
        e.action = TRY(opt_text(lx));
        break;
      case 4:
        e.description = TRY(opt_text(lx));
        break;
      case 5:
        e.body_params = TRY(opt_object(lx, level + 1));
        break;
      case 6:
        e.query_params = TRY(opt_object(lx, level + 1));
        break;
      default:
        e.deprecated = TRY(flag(lx));
        break;
    }
    return {};
  }));
  return e;
}

Result<RealtimeDef> realtime(Lexer& lx, size_t level) {
  static constexpr std::array<Key, 4> keys{
      {{"transport", true}, {"endpoint", true}, {"event_types", false}, {"trigger", false}}};
  RealtimeDef r;
  TRY(block(lx, level, "RealtimeDef", keys, [&](size_t i) -> Result<void> {
    if (i == 0) r.transport = TRY(text(lx));
    if (i == 1) r.endpoint = TRY(endpoint_path(lx));
    if (i == 2) r.event_types = TRY(texts(lx, level + 1));
    if (i == 3) r.trigger = TRY(opt_text(lx));
    return {};
  }));
  return r;
}

Result<std::optional<Pagination>> pagination(Lexer& lx, size_t level) {
  if (take_null(lx)) return std::optional<Pagination>{};
  static constexpr std::array<Key, 3> keys{
      {{"strategy", false}, {"default_page_size", false}, {"max_page_size", false}}};
  Pagination p;
  TRY(block(lx, level, "Pagination", keys, [&](size_t i) -> Result<void> {
    if (i == 0) p.strategy = TRY(opt_text(lx));
    if (i == 1) p.default_page_size = TRY(opt_integer<uint32_t>(lx));
    if (i == 2) p.max_page_size = TRY(opt_integer<uint32_t>(lx));
    return {};
  }));
  return std::optional<Pagination>(std::move(p));
}

Result<std::optional<Versioning>> versioning(Lexer& lx, size_t level) {
  if (take_null(lx)) return std::optional<Versioning>{};
  static constexpr std::array<Key, 2> keys{{{"hints_version", false}, {"last_updated", false}}};
  Versioning v;
  TRY(block(lx, level, "Versioning", keys, [&](size_t i) -> Result<void> {
    if (i == 0) v.hints_version = TRY(opt_text(lx));
    if (i == 1) v.last_updated = TRY(opt_integer<int64_t>(lx));
    return {};
  }));
  return std::optional<Versioning>(std::move(v));
}

Result<PluginBlock> plugin_block(Lexer& lx, size_t level) {
  static constexpr std::array<Key, 4> keys{
      {{"protocol", true}, {"type", true}, {"min_orvane_version", false}, {"instance_id", false}}};
  PluginBlock p;
  TRY(block(lx, level, "PluginBlock", keys, [&](size_t i) -> Result<void> {
    if (i == 0) p.protocol = TRY(text(lx));
    if (i == 1) p.type = TRY(text(lx));
    if (i == 2) p.min_orvane_version = TRY(opt_text(lx));
    if (i == 3) p.instance_id = TRY(opt_text(lx));
    return {};
  }));
  return p;
}

// An object only; its members go to the hints rule as written, repeats included.
Result<AiHints> ai_hints(Lexer& lx, size_t level) {
  if (lx.peek() != '{') return lx.type_error("struct AiHints");
  if (level > kMaxDepth) return lx.error("recursion limit exceeded");
  lx.bump();
  vexa_client::manifest::Members members;
  if (lx.peek() == '}') {
    lx.bump();
  } else {
    for (;;) {
      std::string key = TRY(lx.string());
      TRY(lx.expect(':'));
      members.emplace_back(std::move(key), TRY(lx.value(level + 1)));
      if (TRY(lx.separator('}'))) break;
    }
  }
  auto hints = vexa_client::manifest::ai_hints_from_members(members);
  if (!hints) return lx.error(hints.error());
  return std::move(*hints);
}

Result<PluginManifest> top(Lexer& lx) {
  static constexpr std::array<Key, 16> keys{{{"service_id", true},
                                             {"service_name", true},
                                             {"vexa_version", true},
                                             {"category", true},
                                             {"base_url", true},
                                             {"schema_types", false},
                                             {"actions", true},
                                             {"endpoints", true},
                                             {"auth", true},
                                             {"realtime", false},
                                             {"pagination", false},
                                             {"search", false},
                                             {"plugin", true},
                                             {"ai_hints", false},
                                             {"security_tier", false},
                                             {"versioning", false}}};
  constexpr size_t level = 1;
  PluginManifest m;
  TRY(block(lx, level, "PluginManifest", keys, [&](size_t i) -> Result<void> {
    switch (i) {
      case 0:
        m.service_id = TRY(text(lx));
        break;
      case 1:
        m.service_name = TRY(text(lx));
        break;
      case 2:
        m.vexa_version = TRY(text(lx));
        break;
      case 3:
        m.category = TRY(text(lx));
        break;
      case 4:
        m.base_url = TRY(endpoint_path(lx));
        break;
      case 5:
        m.schema_types = TRY(texts(lx, level + 1));
        break;
      case 6:
        m.actions = TRY(texts(lx, level + 1));
        break;
      case 7:
        TRY(list(lx, level + 1, [&]() -> Result<void> {
          m.endpoints.push_back(TRY(endpoint(lx, level + 2)));
          return {};
        }));
        break;
      case 8:
        m.auth = TRY(auth(lx, level + 1));
        break;
      case 9:
        TRY(list(lx, level + 1, [&]() -> Result<void> {
          m.realtime.push_back(TRY(realtime(lx, level + 2)));
          return {};
        }));
        break;
      case 10:
        m.pagination = TRY(pagination(lx, level + 1));
        break;
      case 11:
        if (take_null(lx))
          m.search.reset();
        else
          m.search = TRY(lx.value(level + 1));
        break;
      case 12:
        m.plugin = TRY(plugin_block(lx, level + 1));
        break;
      case 13:
        m.ai_hints = TRY(ai_hints(lx, level + 1));
        break;
      case 14:
        m.security_tier = TRY(opt_text(lx));
        break;
      default:
        m.versioning = TRY(versioning(lx, level + 1));
        break;
    }
    return {};
  }));
  return m;
}

}  // namespace

base::Result<PluginManifest> read_manifest(std::string_view body) {
  Lexer lx(body);
  auto m = TRY(top(lx));
  if (!lx.at_end()) return lx.error("trailing characters");
  return m;
}

}  // namespace plugins::manifest
