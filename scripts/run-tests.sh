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
# The keyring: with an empty password gnome-keyring cannot create the "login"
# collection without a prompt, so the default alias stays unset and nothing
# can be stored. A random throwaway password creates and unlocks it at once.
keyring_password="$(head -c 24 /dev/urandom | base64)"
eval "$(printf '%s' "$keyring_password" | gnome-keyring-daemon --unlock --components=secrets)" || true
unset keyring_password
export GNOME_KEYRING_CONTROL
# The daemon claims the bus name after it detaches; a client that comes first
# would have D-Bus start a second daemon with the outer HOME and no keyring.
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.05
done
# Fail early unless an item can be stored in the default collection.
if ! printf probe | secret-tool store --label=probe orvane-keyring-probe 1 >/dev/null 2>&1 ||
   [ "$(secret-tool lookup orvane-keyring-probe 1 2>/dev/null)" != probe ]; then
  echo "run-tests.sh: the Secret Service has no usable default collection" >&2
  rm -rf "$test_home"
  exit 1
fi
secret-tool clear orvane-keyring-probe 1
# A wait that a loaded machine ran out of is told apart from a fault by one
# more run of the failed tests, one at a time; a second failure counts.
run_ctest() {
  local failed="$build/Testing/Temporary/LastTestsFailed.log" rc=0
  rm -f "$failed"
  ctest --test-dir "$build" --output-on-failure --timeout 600 "$@" || rc=$?
  [ "$rc" -ne 0 ] || return 0
  [ -s "$failed" ] || return "$rc"  # ctest itself failed: nothing to run again
  echo "run-tests.sh: the tests above failed; running them once more, one at a time" >&2
  ctest --test-dir "$build" --output-on-failure --timeout 600 --rerun-failed -j 1
}
status=0
if [ $# -gt 0 ]; then
  run_ctest -j "$(nproc)" "$@" || status=$?
else
  # Unit tests on every core; the tests that start WebKit views and programs
  # (each with its own web and network processes) a few at a time, so a
  # loaded machine does not turn their waits into time-outs.
  run_ctest -j "$(nproc)" -L '^unit$' || status=$?
  gui_jobs=$(( $(nproc) / 3 )); [ "$gui_jobs" -ge 2 ] || gui_jobs=2
  run_ctest -j "$gui_jobs" -LE '^unit$' || status=$?
fi
rm -rf "$test_home"
exit $status
