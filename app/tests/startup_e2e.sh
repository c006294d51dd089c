#!/usr/bin/env bash
# The real program's start-up: exit status without a display, the log file
# and its rotation, colours, and which variables ".env" files may set.
set -u
ready_marker=""
bin="$(realpath "$1")"
fail=0
t="$(mktemp -d)"
trap 'rm -rf "$t"' EXIT
check() { if eval "$2"; then echo "ok - $1"; else echo "FAILED - $1"; fail=1; fi; }

out="$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$t/nodisplay" ORVANE_DEVICE_ID=e2e "$bin" 2>&1)"
status=$?
check "no display exits 101" '[ "$status" -eq 101 ]'
check "no display prints the GTK failure" 'grep -q "Failed to initialize gtk backend!" <<<"$out"'

# Starts the program in folder $1 with extra env, until the start record appears; stdout to $t/out.
start() {
  local dir="$1"; shift
  (cd "$dir" && exec env XDG_DATA_HOME="$t/data" ORVANE_DEVICE_ID=e2e "$@" "$bin" >"$t/out" 2>"$t/err") &
  echo $! >"$t/pid"
  # This run's own standard output says when its start record is written.
  # With debug records on, wait for the loop itself (its signal handling) to run.
  local marker="$ready_marker"
  [ -n "$marker" ] || marker="what's new"
  for _ in $(seq 1 300); do
    sed 's/\x1b\[[0-9;]*m//g' "$t/out" 2>/dev/null | grep -q "$marker" && break
    sleep 0.1
  done
  sleep 0.2
  kill "$(cat "$t/pid")" 2>/dev/null
  for _ in $(seq 1 100); do kill -0 "$(cat "$t/pid")" 2>/dev/null || break; sleep 0.1; done
}

mkdir -p "$t/cwd"
start "$t/cwd"
log="$t/data/orvane/orvane.log"
check "first start logs the start record" 'grep -q "orvane starting version=0.2.1 profile=release" "$log"'
check "the log file is private" '[ "$(stat -c %a "$log")" = 600 ] && [ "$(stat -c %a "$t/data/orvane")" = 700 ]'
check "the log file has no colour codes" '! grep -q $'"'"'\x1b'"'"' "$log"'
check "stdout is coloured by default" 'grep -q $'"'"'\x1b\['"'"' "$t/out"'
check "the start record names the log" 'grep -q "log=$log" "$log"'

start "$t/cwd" NO_COLOR=1
check "a second start keeps the previous log" '[ -f "$log.1" ] && grep -q "orvane starting" "$log.1"'
check "NO_COLOR removes colours" 'grep -q "orvane starting" "$t/out" && ! grep -q $'"'"'\x1b'"'"' "$t/out"'

printf 'ORVANE_LOG=error\nGORLEN_BASE_URL=http://from-env-file/v1\n' >"$t/cwd/.env"
start "$t/cwd"
check "the log filter is not read from .env" 'grep -q "orvane starting" "$log"'
check ".env supplies other variables" 'grep -q "gorlen=http://from-env-file/v1" "$log"'
start "$t/cwd" GORLEN_BASE_URL=http://from-process/v1
check "the process environment wins over .env" 'grep -q "gorlen=http://from-process/v1" "$log"'

# Developer files of another instance survive this one's exit (SIGTERM ends the loop through the exit event).
mkdir -p "$t/data/orvane/dev"
echo other >"$t/data/orvane/dev/token"; echo other >"$t/data/orvane/dev/mcp.sock"
ready_marker="orvane_desktop: ready"
start "$t/cwd" ORVANE_LOG=warn,orvane_desktop=debug
ready_marker=""
check "exit left another instance's developer files" '[ -f "$t/data/orvane/dev/token" ] && [ -f "$t/data/orvane/dev/mcp.sock" ]'
check "SIGTERM ends the program through its exit event" 'grep -q "orvane_desktop: exit" "$log"'

[ "$fail" -eq 0 ] && echo "startup: all checks passed"
exit "$fail"
