// Page capture: worst-shape 16 MiB drains parsed, redacted and stored; error
// events into a full inbox; the hub's listing and statistics.
#include <benchmark/benchmark.h>

#include <string>
#include <variant>

#include "devtools/capture/drain.h"
#include "devtools/hub/hub.h"
#include "devtools/redact.h"
#include "redact_kv.h"

namespace c = devtools::capture;
namespace h = devtools::hub;

namespace {

// A fixed time for both parsing and storing, so that the input does not vary with the clock.
constexpr int64_t kNow = 1'800'000'000'000;

// Only whole units are appended, so the result can be longer than `bytes` by up to one unit less a
// byte; the reserve covers that. The unit must not be empty, or the loop would not end.
std::string repeat_to(std::string_view unit, size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

// A drain of about `bytes` bytes in one of the worst shapes.
std::string drain_text(int shape, size_t bytes) {
  std::string out;
  // Replaces `out` with an object that holds one array under `key`; `entry(i)` must return the
  // complete JSON text of one element.
  auto list = [&](const char* key, size_t n, auto&& entry) {
    out = std::string("{\"") + key + "\":[";
    for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + entry(i);
    out += "]}";
  };
  switch (shape) {
    case 0: {  // key=value console text
      // The size is shared among 1,000 entries, and the 40 allows for the JSON around each text.
      // For 983,040 bytes that asks for 943 characters, which becomes 40 units of 24, or 960.
      // `bytes / 1000` must stay above the allowance, since the subtraction is unsigned.
      std::string text = repeat_to("user_token=abc123def456 ", bytes / 1000 - 40);
      list("con", 1000, [&](size_t) { return R"({"level":"log","text":")" + text + "\"}"; });
      break;
    }
    case 1: {  // form bodies
      std::string body = repeat_to("a=b&", bytes / 1000 - 80);
      list("net", 1000,
           [&](size_t) { return R"({"kind":"fetch","url":"https://a.example/f","requestBody":")" + body + "\"}"; });
      break;
    }
    case 2: {  // JSON bodies
      // The raw string keeps its backslashes, so the body is JSON escaped inside a JSON string.
      // Each unit ends in a comma, and the final 0 gives the last one an element to precede.
      std::string body = "[" + repeat_to(R"({\"id\":1,\"password\":\"x\",\"name\":\"n\"},)", bytes / 1000 - 120) + "0]";
      list("net", 1000,
           [&](size_t) { return R"({"kind":"fetch","url":"https://a.example/j","responseBody":")" + body + "\"}"; });
      break;
    }
    case 3: {  // 64 headers of 1 KiB per entry
      std::string value = repeat_to("v", 1024);
      std::string headers;
      for (int i = 0; i < 64; ++i) headers += (i ? "," : "") + ("[\"x-h" + std::to_string(i) + "\",\"" + value + "\"]");
      // The entry count follows from the entry size here: the headers take 66,357 bytes, so
      // 983,040 bytes give 14 entries.
      size_t n = bytes / (headers.size() + 80);
      list("net", n, [&](size_t) {
        return R"({"kind":"fetch","url":"https://a.example/h","requestHeaders":[)" + headers + "]}";
      });
      break;
    }
    default:  // an unread array of 8 million elements
      // Each element takes two bytes, so the element count is about half the byte count.
      out = "{\"unread\":[" + repeat_to("0,", bytes - 16) + "0]}";
  }
  return out;
}

void BM_Drain(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const size_t bytes = static_cast<size_t>(state.range(1)) << 20;
  // The 64 KiB held back leave room for the rounding up to whole units, so the drain stays below
  // the MiB figure of its case.
  std::string text = drain_text(shape, bytes - 65536);
  for (auto _ : state) {
    // A new hub for each iteration keeps stored entries from piling up; making and destroying it
    // is part of the time.
    h::DevHub hub;
    auto r = c::parse_page_drain(text, kNow);
    // A drain that was not parsed into a PageDrain makes std::get throw, so a refused input cannot
    // pass as a fast one.
    auto& d = std::get<c::PageDrain>(r);
    hub.stamp_page(d);
    benchmark::DoNotOptimize(hub.ingest_page("t", std::move(d), kNow));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(std::to_string(text.size()) + " bytes");
}
BENCHMARK(BM_Drain)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 4, 16}})
    ->ArgNames({"shape", "MiB"})
    ->Unit(benchmark::kMillisecond);

// key=value-dense text through the hand scanner and through the regular expression.
void BM_KvPass(benchmark::State& state) {
  std::string text = repeat_to("user_token=abc123def456 k=v ", 1 << 20);
  const bool re2 = state.range(0) != 0;
  for (auto _ : state) {
    size_t pos = 0, n = 0;
    // Each search starts where the last match ended, so one iteration walks the whole text once.
    // The count is kept only to give the loop a visible result.
    while (auto m =
               re2 ? devtools::redact::detail::next_kv_re2(text, pos) : devtools::redact::detail::next_kv(text, pos)) {
      pos = m->end;
      ++n;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_KvPass)->Arg(0)->Arg(1)->ArgNames({"re2"})->Unit(benchmark::kMillisecond);

void BM_RedactText(benchmark::State& state) {
  std::string text = repeat_to("user_token=abc123def456 password=hunter2 see https://a.example/?q=1 ", 1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(devtools::redact::redact_text(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactText)->Unit(benchmark::kMillisecond);

// 200 mixed events (new groups and recurrences) into a tab that holds 200 groups.
void BM_ErrorEvents(benchmark::State& state) {
  std::string text = "{\"errs\":[";
  for (int i = 0; i < 200; ++i) {
    if (i) text += ",";
    if (i % 3 == 0)
      text += R"({"kind":"http","request":{"method":"GET","url":"https://a.example/api/users/)" + std::to_string(i) +
              R"(","status":404}})";
    else
      text += R"({"kind":"exception","message":"TypeError: cannot read 'x' of undefined at item )" +
              std::to_string(i % 50) + " " + std::string(220, 'm') + R"x(","stack":"at f (https://a.example/app.js:)x" +
              std::to_string(i) + R"x(:4)"})x";
  }
  text += "]}";
  // Parsed before the loop, so the time covers the store alone.
  auto parsed = std::get<c::PageDrain>(c::parse_page_drain(text, kNow));
  devtools::errors::ErrorStore store;
  std::vector<devtools::errors::ErrorEvent> fill;
  for (int i = 0; i < 200; ++i) {
    devtools::errors::ErrorEvent e;
    // Lengths from 1 to 200 make every filler message different.
    e.message = "filler " + std::string(i + 1, 'f');
    fill.push_back(e);
  }
  store.ingest("t", fill);
  // The store lives across iterations: from the second one on, it has already seen these same
  // events.
  for (auto _ : state) benchmark::DoNotOptimize(store.ingest("t", parsed.errs));
}
BENCHMARK(BM_ErrorEvents)->Unit(benchmark::kMicrosecond);

// The hub is filled on the first call only, by the initializer of the static flag, and is then
// shared by both hub benchmarks. They must only read it, or one would change the other's input.
h::DevHub& full_hub() {
  static h::DevHub hub;
  static bool filled = [] {
    c::PageDrain d;
    for (int i = 0; i < 1000; ++i) {
      c::NetworkEntry e;
      e.method = i % 2 ? "GET" : "POST";
      // 1,000 entries fall on 40 paths with 25 different queries each. As 40 is even, a path keeps
      // one method: odd items are GET, even ones POST.
      e.url = "https://a.example/api/items/" + std::to_string(i % 40) + "?page=" + std::to_string(i);
      // Multiples of 17 get status 500, which makes 59 failures in 1,000.
      e.status = i % 17 ? 200 : 500;
      e.durationMs = i % 97;
      d.net.push_back(e);
    }
    hub.ingest_page("t", std::move(d), kNow);
    return true;
  }();
  benchmark::DoNotOptimize(filled);
  return hub;
}

void BM_HubNetwork(benchmark::State& state) {
  auto& hub = full_hub();
  h::NetworkQuery q;
  q.limit = 100;
  for (auto _ : state) {
    auto [entries, next] = hub.network("t", q);
    std::string text;
    // Turning the entries into JSON lines is timed along with the query.
    for (const auto& e : entries) text += base::json::dump(c::to_json(e)) + "\n";
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_HubNetwork)->Unit(benchmark::kMicrosecond);

void BM_HubStats(benchmark::State& state) {
  auto& hub = full_hub();
  for (auto _ : state) benchmark::DoNotOptimize(hub.stats("t"));
}
BENCHMARK(BM_HubStats)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
