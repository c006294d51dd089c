#pragma once
// The page's perf snapshot turned into a record: every number clamped and
// rounded, each vital measured, pending or unsupported and rated with the
// web-vitals thresholds, resources summarised, texts cleaned and URLs redacted.
#include <cstdint>
#include <optional>

#include "base/json.h"
#include "devtools/perf/record.h"

namespace devtools::perf {

enum class VitalName { Ttfb, Fcp, Lcp, Cls, Inp };

// good ≤ first < needs-improvement ≤ second < poor: TTFB 800/1800 ms, FCP
// 1800/3000, LCP 2500/4000, CLS 0.1/0.25, INP 200/500.
Rating rate(VitalName name, double value);

// None when `snapshot` is absent or not an object, or its "doc" is not 1 to 32
// ASCII letters and digits; every other defect costs only its own field.
// `now` (ms since the Unix epoch) becomes `updatedTs`, and `ts` when the
// page's time origin is not within (now − 30 days, now + 60 s).
std::optional<PerfRecord> parse_perf(const base::json::Json* snapshot, int64_t now);

}  // namespace devtools::perf
