// The DevTools feed: the drawer's network listing of a full tab (1,000
// request rows) with its JSON answer, and one refresh's ingestion.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "devtools/feed/feed.h"
#include "devtools/hub/hub.h"

namespace feed = devtools::feed;

namespace {

devtools::capture::NetworkEntry call(int i) {
  devtools::capture::NetworkEntry e;
  e.url = fmt::format("https://app.example/api/items/{}?page={}", i, i % 7);
  e.method = i % 3 ? "GET" : "POST";
  e.status = i % 11 ? 200 : 404;
  e.ts = 1'000 + i;
  e.durationMs = 12.5 + i % 40;
  e.extra.rid = fmt::format("r{}", i);
  e.requestHeaders = {{"accept", "application/json"}, {"content-type", "application/json"}};
  e.responseHeaders = {{"content-type", "application/json"}, {"content-length", "512"}, {"server-timing", "db;dur=3"}};
  e.responseBody = std::string(400, 'x');
  return e;
}

std::shared_ptr<feed::DevFeed> full_tab() {
  auto f = std::make_shared<feed::DevFeed>(std::make_shared<devtools::hub::SeqCounter>());
  devtools::capture::PageDrain d;
  for (int i = 0; i < 1000; ++i) d.net.push_back(call(i));
  feed::ErrorLinks links;
  f->ingest_page("t", d, true, links);
  return f;
}

// The store's answer: copies of the 1,000 rows in number order.
void BM_NetworkListing(benchmark::State& state) {
  auto f = full_tab();
  for (auto _ : state) benchmark::DoNotOptimize(f->network("t", 0));
}
BENCHMARK(BM_NetworkListing)->Unit(benchmark::kMillisecond);

// The same with the drawer's JSON text (about 1 MB: each row carries a body preview).
void BM_NetworkListingJson(benchmark::State& state) {
  auto f = full_tab();
  for (auto _ : state) {
    auto [rows, last] = f->network("t", 0);
    base::json::Json list = base::json::Json::array();
    for (const auto& r : rows) list.push_back(feed::to_json(r));
    std::string text = base::json::dump(list);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_NetworkListingJson)->Unit(benchmark::kMillisecond);

void BM_IngestPage(benchmark::State& state) {
  devtools::capture::PageDrain d;
  for (int i = 0; i < 1000; ++i) d.net.push_back(call(i));
  for (auto _ : state) {
    feed::DevFeed f(std::make_shared<devtools::hub::SeqCounter>());
    feed::ErrorLinks links;
    benchmark::DoNotOptimize(f.ingest_page("t", d, true, links));
  }
}
BENCHMARK(BM_IngestPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
