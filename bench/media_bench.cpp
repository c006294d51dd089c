// The video-embed origin's per-request work (routing a head and building the
// wrapper page) and a playback claim round under the claim lock.
#include <benchmark/benchmark.h>

#include <string>

#include "media/embed.h"
#include "media/playback.h"

namespace {

// Times the embed route on one head it accepts and one built to be refused, then a hand-over of
// playback between two surfaces on a single PipState.
const std::string kToken = "0123456789abcdef0123456789abcdef";

void BM_RouteAndWrap(benchmark::State& state) {
  std::string head = "GET /embed/youtube/" + kToken +
                     "/dQw4w9WgXcQ/t90 HTTP/1.1\r\nHost: 127.0.0.1:4711\r\nUser-Agent: Mozilla/5.0 (X11; Linux "
                     "x86_64) AppleWebKit/605.1.15\r\nAccept: text/html\r\nReferer: orvane://localhost/\r\n\r\n";
  for (auto _ : state) {
    auto r = media::embed::route(head, kToken, 4711);
    benchmark::DoNotOptimize(media::embed::wrapper_response(r->video, 4711, r->start));
  }
}
BENCHMARK(BM_RouteAndWrap);

void BM_RefusedHead(benchmark::State& state) {
  // The token is as long as kToken but different, and the 8,000 trailing bytes contain no blank
  // line to end the head.
  std::string head = "GET /embed/youtube/" + std::string(32, 'f') + "/dQw4w9WgXcQ HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n" +
                     std::string(8000, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(media::embed::route(head, kToken, 4711));
}
BENCHMARK(BM_RefusedHead);

void BM_ClaimYieldRound(benchmark::State& state) {
  media::PipState pip(media::Effects{}, [] { return uint64_t(0); });
  (void)pip.claim(media::Surface::Main, true);
  // Main claims first; then in each round the other surface claims, the old holder yields with the
  // next number (0, 1, 2), and the roles swap.
  uint64_t g = 0;
  media::Surface holder = media::Surface::Main;
  for (auto _ : state) {
    (void)pip.claim(media::other(holder), true);
    (void)pip.yielded(holder, g++);
    holder = media::other(holder);
  }
}
BENCHMARK(BM_ClaimYieldRound);

}  // namespace

BENCHMARK_MAIN();
