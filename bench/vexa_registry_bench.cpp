// The data-service registry at 1,000 services: keyword matching of one
// message, reading and writing the cache file, taking the save's snapshot and
// building the interface's catalogue.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "agent_runtime/catalog.h"
#include "agent_runtime/manifest.h"
#include "agent_runtime/registry_file.h"

namespace {

using agent_runtime::Json;

// A topic word of a vocabulary of 500: services share words as real ones do.
std::string topic(size_t n) {
  return fmt::format("topic{}", n % 500);
}

// A manifest with the sizes real ones have (about 4 KB each in the file).
Json manifest(size_t i) {
  static const char* kWords[] = {"weather", "news",   "sport", "travel", "music", "movies", "recipes", "markets",
                                 "books",   "health", "cars",  "homes",  "jobs",  "events", "games",   "science"};
  Json endpoints = Json::array();
  for (size_t e = 0; e < 6; ++e)
    endpoints.push_back(
        Json{{"path", fmt::format("/v1/{}/{}", kWords[(i + e) % 16], e)},
             {"method", "GET"},
             {"description", fmt::format("Lists the {} of service {} with paging and filters", kWords[e % 16], i)},
             {"params", Json::array({Json{{"name", "q"}}, Json{{"name", "page"}}})}});
  Json featured = Json::array();
  for (size_t f = 0; f < 5; ++f)
    featured.push_back(Json{{"label", fmt::format("Featured item {} of {}", f, i)}, {"url", "https://x.test/f"}});
  return Json{
      {"name", fmt::format("{} {} service{}", topic(i * 7), topic(i * 11 + 3), i)},
      {"category", fmt::format("{}_{}", topic(i * 13 + 5), topic(i * 17 + 9))},
      {"endpoints", endpoints},
      {"provider", Json{{"name", fmt::format("Publisher {}", i)}, {"url", "https://pub.test"}}},
      {"search",
       Json{{"endpoint", "/v1/search"},
            {"domain_tags", Json::array({fmt::format("tag{}", i), topic(i * 19 + 1), topic(i * 23 + 2)})},
            {"response_schema",
             Json{{"result_keys", Json::array({"items"})}, {"result_types", Json::array({"article"})}}},
            {"preview_fields", Json{{"title", "$.title"}, {"snippet", "summary"}, {"meta", Json::array({"date"})}}}}},
      {"ai_hints",
       Json{{"persona", std::string(600, 'p')},
            {"key_concepts", Json::array({"a", "b", "c", "d"})},
            {"rendering", Json{{"layout", "cards"},
                               {"theme", Json{{"brand", Json{{"mark", Json{{"path", "/brand/mark.svg"}}}}}}}}}}},
      {"languages",
       Json{{"default", "en"}, {"content", Json::array({"en", "es"})}, {"negotiation", "accept_language"}}},
      {"content_taxonomy", Json::array({kWords[i % 16], kWords[(i + 1) % 16], "daily", "local"})},
      {"intents", Json{{"search", Json::object()}, {"browse", Json::object()}}},
      {"featured", featured},
      {"quality", Json{{"data_fidelity", i % 3 ? "live" : "synthetic"}, {"notes", std::string(300, 'n')}}},
      {"content_stats", Json{{"total_items", 1000 + i}, {"update_frequency", "hourly"}}}};
}

struct Fixture {
  agent_runtime::ServiceRegistry registry;
  std::string file;
  Fixture() {
    agent_runtime::PersistedRegistry persisted;
    for (size_t i = 0; i < 1000; ++i) {
      auto id = fmt::format("svc{}", i);
      auto entry = agent_runtime::parse_manifest(
          id, "https://" + id + ".test", manifest(i),
          i < 14 ? agent_runtime::ServiceSource::Brisa : agent_runtime::ServiceSource::External);
      registry.insert(id, std::move(entry));
    }
    persisted.services = registry.snapshot();
    persisted.cached_at = 1700000000;
    file = *agent_runtime::write_registry(persisted);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// 20 words, three of them topics of the catalogue.
const char* kMessage =
    "hey could you tell me what the topic12 forecast looks like for the weekend and any topic345 news topic77 please";

void BM_KeywordMatch(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.registry.match_services(kMessage));
  state.counters["file_bytes"] = static_cast<double>(f.file.size());
  state.counters["matched"] = static_cast<double>(f.registry.match_services(kMessage).size());
}
BENCHMARK(BM_KeywordMatch)->Unit(benchmark::kMicrosecond);

void BM_CacheLoad(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(agent_runtime::read_registry(f.file));
}
BENCHMARK(BM_CacheLoad)->Unit(benchmark::kMillisecond);

// For comparison: the library's own tree parse of the same file (no checks).
void BM_TreeParseReference(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(f.file));
}
BENCHMARK(BM_TreeParseReference)->Unit(benchmark::kMillisecond);

// What the save does under the registry's lock.
void BM_SaveSnapshot(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.registry.snapshot());
}
BENCHMARK(BM_SaveSnapshot)->Unit(benchmark::kMicrosecond);

// What the save does after releasing it.
void BM_SaveRender(benchmark::State& state) {
  auto& f = fixture();
  agent_runtime::PersistedRegistry persisted{f.registry.snapshot(), 1700000000};
  for (auto _ : state) benchmark::DoNotOptimize(agent_runtime::write_registry(persisted));
}
BENCHMARK(BM_SaveRender)->Unit(benchmark::kMillisecond);

void BM_Catalogue(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    agent_runtime::ConnectorCatalog catalog;
    for (const auto& [id, entry] : f.registry.entries())
      catalog.services.push_back(agent_runtime::as_connector(*entry));
    agent_runtime::sort_rows(catalog.services);
    benchmark::DoNotOptimize(base::json::dump(agent_runtime::to_json(catalog)));
  }
}
BENCHMARK(BM_Catalogue)->Unit(benchmark::kMillisecond);

// The catalogue's rows alone, without the JSON answer.
void BM_CatalogueRows(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    std::vector<agent_runtime::ConnectorService> rows;
    for (const auto& [id, entry] : f.registry.entries()) rows.push_back(agent_runtime::as_connector(*entry));
    agent_runtime::sort_rows(rows);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_CatalogueRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
