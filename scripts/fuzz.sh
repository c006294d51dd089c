#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 in build-fuzz/ and runs each one
# for a bounded time (ORVANE_FUZZ_SECONDS, default 30), ORVANE_FUZZ_JOBS of them at
# once (default: half the cores). Fails when any target
# finds a crash; the input that crashed it is kept in build-fuzz/artifacts/.
# ORVANE_FUZZ_SECONDS=0 only builds them. ORVANE_FUZZ_SEED (default 1) fixes the
# mutation sequence so that a run can be repeated; 0 lets libFuzzer pick one.
# usage: scripts/fuzz.sh [target...]   (default: every fuzz_* target)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVANE_FUZZ_BUILD:-$here/build-fuzz}"
seconds="${ORVANE_FUZZ_SECONDS:-30}"
seed="${ORVANE_FUZZ_SEED:-1}"
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "fuzz.sh: ORVANE_FUZZ_SECONDS must be a whole number" >&2; exit 2; }
[[ "$seed" =~ ^[0-9]+$ ]] || { echo "fuzz.sh: ORVANE_FUZZ_SEED must be a whole number" >&2; exit 2; }

CC=clang-14 CXX=clang++-14 cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_FUZZ=ON -DORVANE_GUI=OFF -DORVANE_UI=OFF >/dev/null

list="$build/fuzz/fuzzers.txt"
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  mapfile -t targets < <(cut -d' ' -f1 "$list")
fi
[ "${#targets[@]}" -gt 0 ] || { echo "fuzz.sh: no fuzz targets" >&2; exit 1; }
ninja -C "$build" "${targets[@]}"

if [ "$seconds" -eq 0 ]; then
  echo "fuzz.sh: built ${targets[*]} (ORVANE_FUZZ_SECONDS=0: not run)"
  exit 0
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
jobs="${ORVANE_FUZZ_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}"
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: ORVANE_FUZZ_JOBS must be a positive whole number" >&2; exit 2; }

# One target: its log in the build folder, its status in $build/$target.status.
run_one() {
  local target="$1" binary seeds corpus artifacts
  read -r _ binary seeds < <(grep "^$target " "$list") || { echo "fuzz.sh: unknown target $target" >&2; echo 1 >"$build/$target.status"; return; }
  corpus="$build/corpus/$target" artifacts="$build/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  # New inputs go to the build's corpus; the seeds in the tree stay as they are.
  if "$binary" -seed="$seed" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$artifacts/" "$corpus" "$seeds" >"$build/$target.log" 2>&1; then
    echo 0 >"$build/$target.status"
  else
    echo 1 >"$build/$target.status"
  fi
}

# The targets run side by side, `jobs` at a time, each for `seconds`.
echo "fuzz.sh: ${#targets[@]} targets, ${seconds} s each, ${jobs} at a time, seed $seed"
running=0
for target in "${targets[@]}"; do
  rm -f "$build/$target.status"
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

failed=()
for target in "${targets[@]}"; do
  if [ "$(cat "$build/$target.status" 2>/dev/null)" = 0 ]; then
    echo "== $target: ok ($(grep -E '^stat::number_of_executed_units' "$build/$target.log" | awk '{print $2}') runs)"
  else
    tail -n 40 "$build/$target.log" >&2 || true
    echo "== $target: FAILED (log: $build/$target.log, inputs: $build/artifacts/$target/)" >&2
    failed+=("$target")
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz.sh: crashes in ${failed[*]}" >&2
  exit 1
fi
