#!/usr/bin/env bash
# Builds the non-GUI libraries and their unit tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (g++) in build-asan/ and runs the unit tests.
# usage: scripts/sanitize.sh [ctest arguments...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVANE_ASAN_BUILD:-$here/build-asan}"

CC=gcc CXX=g++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DORVANE_SANITIZE=ON -DORVANE_GUI=OFF -DORVANE_UI=OFF >/dev/null
ninja -C "$build"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The embed origin's descriptor test takes every free descriptor of the process,
# which the sanitizer runtime needs for its own bookkeeping; it runs in the
# normal build only. The script worker is confined (address-space limit, system-call
# filter) in ways the sanitizer runtime cannot live in, so the runs that start one
# (the sandbox's, run_script's, recorded scripts', the prelude's oracle, test_save's
# syntax check, the frame recorder's, replays' and collections') are left out too.
exec "$here/scripts/run-tests.sh" "$build" -L unit \
  -E '^EmbedOrigin\.ServesAgainAfterRunningOutOfDescriptors$|^Sandbox\.|^RunScript\.|^RecordedScript\.|^RecordedRuns\.|^PreludeOracle\.|^SavedTools\.SaveChecksItsArgumentsInOrder$|^FrameRecorder\.|^TestRun\.ReplaysInARealWorker|^Replay\.(TheRunCarries|ARecordOverride|StepModeHolds)|^Play\.|^CollectionReplays\.' "$@"
