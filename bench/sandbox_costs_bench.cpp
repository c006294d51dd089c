// What the engine's guards cost a script: the interrupt handler the worker
// installs (a clock read against the deadline, every time the engine polls),
// and the poll added to the regular-expression backtracker. The same source is
// built twice: bench_sandbox_costs with the engine as the worker has it, and
// bench_sandbox_costs_plain with the unpatched backtracker; compare
// BM_Regex/handler:1 of the two for the poll, and handler:0 against
// handler:1 of either for the handler.
#include <benchmark/benchmark.h>
#include <quickjs.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// The worker's check: interrupted once the deadline has passed.
int64_t g_deadline = 0;
int on_interrupt(JSRuntime*, void*) {
  return now_ns() >= g_deadline ? 1 : 0;
}

// On a shared machine the least time of the repetitions is the one to compare.
double least(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

void run(benchmark::State& state, const char* code) {
  JSRuntime* rt = JS_NewRuntime();
  JSContext* ctx = JS_NewContext(rt);
  if (state.range(0)) JS_SetInterruptHandler(rt, on_interrupt, nullptr);
  g_deadline = now_ns() + int64_t{3600} * 1'000'000'000;
  for (auto _ : state) {
    JSValue v = JS_Eval(ctx, code, std::strlen(code), "<bench>", JS_EVAL_TYPE_GLOBAL);
    if (JS_IsException(v)) state.SkipWithError("the script threw");
    JS_FreeValue(ctx, v);
  }
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
}

// Plain arithmetic and calls: the engine polls its handler every few thousand branches.
void BM_Loop(benchmark::State& state) {
  run(state, "(function(){let s=0;for(let i=0;i<2000000;i++){s=(s+i*7)%1000003;}return s;})()");
}
BENCHMARK(BM_Loop)
    ->ArgName("handler")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ComputeStatistics("min", least)
    ->ReportAggregatesOnly(true);

// Heavy backtracking that ends: nested quantifiers failing on 18 a's and a b, plus ordinary matching.
void BM_Regex(benchmark::State& state) {
  run(state,
      "(function(){let n=0;const s='a'.repeat(18)+'b';for(let i=0;i<4;i++){if(/^(a+)+$/.test(s))n++;}"
      "const t='key=value; other=thing; '.repeat(200);for(let i=0;i<200;i++){n+=t.match(/(\\w+)=(\\w+)/g).length;}"
      "return n;})()");
}
BENCHMARK(BM_Regex)
    ->ArgName("handler")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ComputeStatistics("min", least)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
