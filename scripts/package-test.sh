#!/usr/bin/env bash
# The Debian package of a build folder: builds it with CPack, checks its
# control fields, layout and modes, unpacks it into a scratch root and starts
# the installed program under X until its window is up, then stops it.
# usage: scripts/package-test.sh BUILD_DIR
set -u
build="$(realpath "${1:?usage: package-test.sh BUILD_DIR}")"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi
t="$(mktemp -d /tmp/orvane-package.XXXXXX)"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  fi
  rm -rf "$t"
}
trap cleanup EXIT
fail=0
check() { if eval "$2"; then echo "ok - $1"; else echo "FAILED - $1"; fail=1; fi; }

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$t/out" >"$t/cpack.log" 2>&1; then
  cat "$t/cpack.log"
  echo "FAILED - cpack could not build the package"
  exit 1
fi
deb="$(ls "$t"/out/*.deb 2>/dev/null | head -n1)"
check "cpack built orvane-desktop_0.2.1_<arch>.deb" '[[ "$(basename "$deb")" == orvane-desktop_0.2.1_*.deb ]]'
field() { dpkg-deb -f "$deb" "$1"; }
check "the package is orvane-desktop 0.2.1" '[ "$(field Package)" = orvane-desktop ] && [ "$(field Version)" = 0.2.1 ]'
check "the description is the package record's" \
  '[ "$(field Description | head -n1)" = "Orvane — AI-agent-driven browser using VEXA protocol" ]'
check "the maintainer line has a contact address" '[[ "$(field Maintainer)" == *"<"*"@"*">" ]]'
depends="$(field Depends)"
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libsecret-1-0 libsqlite3-0 libcurl4; do
  check "depends on $lib" 'grep -qE "(^|, )$lib( |,|$)" <<<"$depends"'
done

# Every member is owned by root; folders 0755, nothing writable by group or others.
dpkg-deb -c "$deb" >"$t/list"
check "every member is root/root" '! awk "\$2 != \"root/root\"" "$t/list" | grep -q .'
check "every folder is drwxr-xr-x" '! awk "/^d/ && \$1 != \"drwxr-xr-x\"" "$t/list" | grep -q .'
check "no member is writable by group or others" '! awk "substr(\$1,6,1) == \"w\" || substr(\$1,9,1) == \"w\"" "$t/list" | grep -q .'

root="$t/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/orvane-desktop usr/bin/orvane-mcp; do
  check "$f is an executable 0755" '[ -x "$root/$f" ] && [ "$(stat -c %a "$root/$f")" = 755 ]'
done
ext="$root/usr/lib/orvane/webext/orvane_webext.so"
check "the web extension is in lib/orvane/webext" '[ -f "$ext" ] && [ "$(stat -c %a "$ext")" = 644 ]'
check "the binaries are stripped" '! readelf -S "$root/usr/bin/orvane-desktop" | grep -q "\.debug_info"'
entry="$root/usr/share/applications/orvane-desktop.desktop"
check "the desktop entry is installed" '[ -f "$entry" ]'
check "the desktop entry is valid" 'desktop-file-validate "$entry"'
check "the desktop entry starts orvane-desktop with its icon" \
  'grep -qx "Exec=orvane-desktop" "$entry" && grep -qx "Icon=orvane-desktop" "$entry"'
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $3*256+$4 "x" $7*256+$8}'; }
for s in 16 32 128 256; do
  icon="$root/usr/share/icons/hicolor/${s}x${s}/apps/orvane-desktop.png"
  check "the ${s}x${s} icon is a ${s} x ${s} PNG" '[ -f "$icon" ] && [ "$(png_size "$icon")" = "${s}x${s}" ]'
done
check "the scalable icon is installed" '[ -f "$root/usr/share/icons/hicolor/scalable/apps/orvane-desktop.svg" ]'
check "orvane-mcp runs from the package" '[ "$("$root/usr/bin/orvane-mcp" --version)" = "orvane-mcp 0.2.1" ]'

# Start the installed program with a fresh home and stop it once its window is up.
home="$t/home"
mkdir -p "$home/run" "$t/cwd" && chmod 700 "$home/run"
(cd "$t/cwd" && exec env HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
   XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" NO_COLOR=1 ORVANE_DEVICE_ID=package-test \
   "$root/usr/bin/orvane-desktop" >"$t/stdout" 2>"$t/stderr") &
pid=$!
wid=""
for _ in $(seq 300); do
  kill -0 "$pid" 2>/dev/null || break
  wid="$(xdotool search --all --pid "$pid" --name '^Orvane$' 2>/dev/null | head -n1)"
  [ -n "$wid" ] && break
  sleep 0.1
done
check "the installed program logs its start" 'grep -q "orvane starting version=0.2.1" "$t/stdout"'
check "the installed program opens the window Orvane" '[ -n "$wid" ]'
# GTK sets the icon property as it maps the window, just after its name.
icon=""
for _ in $(seq 50); do
  [ -n "$wid" ] || break
  icon="$(xprop -id "$wid" _NET_WM_ICON 2>/dev/null | head -n1)"
  [[ "$icon" == *"Icon (32 x 32)"* ]] && break
  sleep 0.1
done
check "the window carries the 32 x 32 icon" '[[ "$icon" == *"Icon (32 x 32)"* ]]'
check "the window class matches the desktop entry" \
  'xprop -id "$wid" WM_CLASS | grep -q "\"$(sed -n "s/^StartupWMClass=//p" "$entry")\""'

# The interface's web process loaded the extension from the package, not from the build tree.
descendants() { local c; for c in $(ps -o pid= --ppid "$1"); do echo "$c"; descendants "$c"; done; }
loaded=""
for _ in $(seq 100); do
  for c in $(descendants "$pid"); do
    grep -qF "$ext" "/proc/$c/maps" 2>/dev/null && loaded="$c"
  done
  [ -n "$loaded" ] && break
  sleep 0.1
done
check "a web process loaded the packaged extension" '[ -n "$loaded" ]'

kill "$pid" 2>/dev/null
status=0
wait "$pid" || status=$?
pid=""
check "the program stops on SIGTERM" '[ "$status" -eq 0 ]'
if [ "$fail" -ne 0 ]; then
  echo "--- program stdout"; tail -n 20 "$t/stdout"; echo "--- program stderr"; tail -n 20 "$t/stderr"
fi
[ "$fail" -eq 0 ] && echo "package: all checks passed"
exit "$fail"
