// Planning the "orvane" entry into a ~/.claude.json of 5 MiB: thousands of
// projects with their own servers and long histories, kept as read.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "clients/config.h"

namespace {

// Built once, on the first call; the reference stays valid until the program ends.
const std::string& claude_json() {
  static const std::string text = [] {
    std::string out =
        "{\n  \"numStartups\": 311,\n  \"mcpServers\": {\n    \"other\": {\"command\": \"x\"}\n  },\n"
        "  \"projects\": {";
    // The size is checked before each project, so the text passes 5 MiB by at most one project and
    // the closing braces. Each project has its own "mcpServers", the same key as the one at the
    // top level that the plan is for.
    for (int i = 0; out.size() < (5u << 20); ++i) {
      out += fmt::format(
          "{}\n    \"/home/u/src/project-{}\": {{\n      \"allowedTools\": [],\n      \"mcpServers\": {{\n"
          "        \"db\": {{\"type\": \"stdio\", \"command\": \"/usr/bin/db-mcp\", \"args\": [\"--port\", \"{}\"]}}\n"
          "      }},\n      \"history\": [",
          i ? "," : "", i, 5000 + i);
      // The doubled backslash puts the six characters of a JSON escape into the text, not the
      // letter itself.
      for (int h = 0; h < 8; ++h)
        out += fmt::format(
            "{}{{\"display\": \"fix the failing test in module {} \\u00e9 step {}\", \"pastedContents\": "
            "{{}}}}",
            h ? ", " : "", i, h);
      out += "],\n      \"lastCost\": 0.0125,\n      \"hasTrustDialogAccepted\": true\n    }";
    }
    return out + "\n  }\n}\n";
  }();
  return text;
}

void BM_PlanInstallClaudeJson(benchmark::State& state) {
  const std::string& text = claude_json();
  const auto entry = clients::entry(clients::ClientId::ClaudeCode, "/opt/orvane/orvane-mcp");
  for (auto _ : state) {
    // The same text goes in each time and the plan is dropped, so each iteration starts from a
    // file without the entry.
    auto plan = clients::plan_install(text, "mcpServers", entry);
    benchmark::DoNotOptimize(plan);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlanInstallClaudeJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
