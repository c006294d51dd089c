#!/usr/bin/env bash
# Checks the include arrows between folders: each folder may include only the
# prefixes listed for it below (its own headers, relative includes and system
# headers are always allowed). usage: layering.sh [SOURCE_ROOT]
# Exits 1 and lists every include that crosses a layer the wrong way.
set -euo pipefail
# --self-test: a planted upward include must be reported, a clean tree pass.
if [ "${1:-}" = "--self-test" ]; then
  tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/base/src" "$tmp/base/include/base" "$tmp/framework/src"
  printf '#include "base/a.h"\n#include <vector>\n' >"$tmp/base/src/a.cpp"
  : >"$tmp/base/include/base/a.h"
  printf '#include "base/a.h"\n#include "private.h"\n' >"$tmp/framework/src/f.cpp"
  : >"$tmp/framework/src/private.h"
  "$0" "$tmp" >/dev/null || { echo "layering self-test: a clean tree was refused" >&2; exit 1; }
  printf '#include "framework/app.h"\n' >>"$tmp/base/src/a.cpp"
  if out="$("$0" "$tmp" 2>&1)"; then echo "layering self-test: a planted include passed" >&2; exit 1; fi
  grep -q 'base/src/a.cpp includes "framework/app.h"' <<<"$out" || { echo "layering self-test: wrong report: $out" >&2; exit 1; }
  echo "layering self-test: planted include reported"; exit 0
fi
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$root"

# folder (longest match wins) : include prefixes (or single headers) it may use
rules=(
  "base:base"
  "tools/assetgen:base assetgen"
  "tools/commandgen:*"
  "framework:base framework updater gui_testing"
  "identity-broker:base identity_broker"
  "llm-client:base identity_broker llm_client"
  "vexa-client:base vexa_client"
  "vitrin:base vitrin"
  "plugins:base vexa_client identity_broker plugins"
  "devtools:base devtools"
  "app/devmcp/engine:base framework devtools engine gui_testing"
  # The tabs implement the tab directory the engine declares, and nothing else of it;
  # their hooks and label rule are developer mode's.
  "app/tabs:base framework devtools identity_broker ipc tabs engine/tab_directory.h streaming devmode"
  # The tab tests drive the engine over real tabs.
  "app/tabs/tests:base framework devtools identity_broker ipc tabs engine gui_testing streaming"
  "app:*"
  "bench:*"
  "fuzz:*"
)

# Sets $allowed and $home (the matched folder) for a file.
allowed_for() {
  local file="$1" best="" best_len=0 best_folder="" r folder
  for r in "${rules[@]}"; do
    folder="${r%%:*}"
    if [[ "$file" == "$folder/"* ]] && ((${#folder} > best_len)); then
      best="${r#*:}"; best_len=${#folder}; best_folder="$folder"
    fi
  done
  allowed="$best"; home="$best_folder"
}

# A private header of the file's own library: found beside the file or under
# src/ or tests/ of a folder between the file and its library's root.
is_local() {
  local file="$1" inc="$2" d
  d="$(dirname "$file")"
  while :; do
    for c in "$d/$inc" "$d/src/$inc" "$d/tests/$inc"; do [ -e "$c" ] && return 0; done
    [ "$d" = "$home" ] || [ "$d" = "." ] && return 1
    d="$(dirname "$d")"
  done
}

status=0
while IFS= read -r file; do
  allowed_for "$file"
  [ "$allowed" = "*" ] && continue
  if [ -z "$allowed" ]; then
    echo "layering: $file is in no listed folder" >&2; status=1; continue
  fi
  while IFS= read -r line; do
    inc="${line#*\"}"; inc="${inc%%\"*}"
    [[ "$inc" == */* ]] || continue
    is_local "$file" "$inc" && continue
    prefix="${inc%%/*}"
    ok=0
    for a in $allowed; do [ "$a" = "$prefix" ] || [ "$a" = "$inc" ] && ok=1; done
    if ((ok == 0)); then
      echo "layering: $file includes \"$inc\" (allowed: $allowed)" >&2
      status=1
    fi
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find base framework identity-broker llm-client vexa-client vitrin plugins devtools tools app bench fuzz \
           \( -name node_modules -o -name build -o -name dist \) -prune -o \
           -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' \) -print 2>/dev/null | sort)
[ $status -eq 0 ] && echo "layering: every include points down the layers"
exit $status
