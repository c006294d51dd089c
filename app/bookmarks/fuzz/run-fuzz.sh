#!/usr/bin/env bash
# Builds the bookmark readers' libFuzzer targets with clang 14 and runs each
# for a bounded time. usage: run-fuzz.sh BUILD_DIR [SECONDS_PER_TARGET]
# ORVANE_FUZZ_SEED (default 1) fixes the mutation sequence; 0 lets libFuzzer pick.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:?usage: run-fuzz.sh BUILD_DIR [SECONDS]}"
seconds="${2:-20}"
seed="${ORVANE_FUZZ_SEED:-1}"
cmake -S "$here/standalone" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=None >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
ninja -C "$build" bookmarks_netscape_fuzz bookmarks_chromium_fuzz bookmarks_plist_fuzz >"$build.build.log" 2>&1 ||
  { tail -50 "$build.build.log"; exit 1; }
status=0
for target in netscape chromium plist; do
  work="$build/corpus-$target"
  mkdir -p "$work"
  cp -n "$here/corpus/$target/"* "$work/" 2>/dev/null || true
  echo "fuzzing $target for ${seconds}s"
  (cd "$build" && "./bookmarks_${target}_fuzz" -seed="$seed" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
     -timeout=10 -print_final_stats=1 "$work") >"$build/$target.log" 2>&1 || { status=1; tail -60 "$build/$target.log"; }
  grep -E "^stat::number_of_executed_units|Done " "$build/$target.log" || true
done
exit $status
