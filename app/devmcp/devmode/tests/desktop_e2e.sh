#!/usr/bin/env bash
# The real orvane-desktop with developer mode saved on: the socket is up
# without any interface action, the real orvane-mcp gets through it, and the
# exit removes socket and token. usage: desktop_e2e.sh ORVANE_DESKTOP ORVANE_MCP
set -u
desktop="$(realpath "$1")"
bridge="$(realpath "$2")"
fail=0
t="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null; rm -rf "$t"' EXIT
check() { if eval "$2"; then echo "ok - $1"; else echo "FAILED - $1"; fail=1; fi; }

mkdir -p "$t/data/orvane"
printf '{"enabled":true}' >"$t/data/orvane/devmcp-settings.json"
env XDG_DATA_HOME="$t/data" ORVANE_DEV_DIR="$t/dev" ORVANE_DEVICE_ID=e2e "$desktop" >"$t/out" 2>"$t/err" &
pid=$!
# The socket is bound before the token is written (a second instance must not
# overwrite a running one's token), so ready means both.
for _ in $(seq 1 300); do [ -S "$t/dev/mcp.sock" ] && [ -f "$t/dev/token" ] && break; sleep 0.1; done
check "enabled alone starts the socket at launch" '[ -S "$t/dev/mcp.sock" ] && [ -f "$t/dev/token" ]'
check "the saved file is left as it was" '[ "$(cat "$t/data/orvane/devmcp-settings.json")" = "{\"enabled\":true}" ]'

init='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}}'
reply="$( (printf '%s\n' "$init"; sleep 1) | timeout 10 "$bridge" --dir "$t/dev" 2>"$t/bridge-err")"
check "orvane-mcp initializes through the socket" 'grep -q "\"id\":1" <<<"$reply" && grep -q "\"result\"" <<<"$reply"'

kill "$pid"
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
check "the exit removes socket and token" '[ ! -e "$t/dev/mcp.sock" ] && [ ! -e "$t/dev/token" ]'
[ "$fail" -eq 0 ] || { echo "--- stderr"; cat "$t/err"; echo "--- bridge"; cat "$t/bridge-err"; echo "$reply"; }
exit "$fail"
