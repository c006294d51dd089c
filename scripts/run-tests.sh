#!/usr/bin/env bash
# Runs the CTest suite of a build folder inside a private D-Bus session with
# an unlocked gnome-keyring (the real Secret Service) and an X display.
# usage: scripts/run-tests.sh BUILD_DIR [ctest arguments...]
set -euo pipefail
build="${1:?usage: run-tests.sh BUILD_DIR [ctest args]}"
shift || true
if [ -z "${ORVANE_IN_SESSION:-}" ]; then
  export ORVANE_IN_SESSION=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$build" "$@"
fi
# An isolated home so the tests never touch the user's keyring or data.
test_home="$(mktemp -d /tmp/orvane-test-home.XXXXXX)"
export HOME="$test_home" XDG_DATA_HOME="$test_home/.local/share" XDG_CONFIG_HOME="$test_home/.config" \
       XDG_CACHE_HOME="$test_home/.cache" XDG_RUNTIME_DIR="$test_home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf '' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL
# Give the keyring a default collection ("login") so items can be stored.
status=0
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)" "$@" || status=$?
rm -rf "$test_home"
exit $status
