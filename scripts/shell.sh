#!/usr/bin/env bash
# Opens nerlo-shell on a page, building what is missing first.
# Usage: scripts/shell.sh [PAGE] [--screenshot FILE] [other nerlo-shell options]
#   PAGE: chat (default), sql, an HTML file or a URL (see nerlo-shell --help).
# Without a display it says how to run under xvfb-run; with --screenshot it
# takes the picture under xvfb-run by itself and ends.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${NERLO_BUILD:-$top/build}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -G Ninja -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target nerlo-shell

args=("$@")
[ ${#args[@]} -eq 0 ] && args=(chat)
screenshot=0
for a in "${args[@]}"; do [ "$a" = "--screenshot" ] && screenshot=1; done

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  if [ "$screenshot" = 1 ] && command -v xvfb-run >/dev/null; then
    exec env GSK_RENDERER=cairo xvfb-run -a "$build/bin/nerlo-shell" "${args[@]}"
  fi
  echo "shell.sh: no display. Run it on a virtual one:" >&2
  echo "  GSK_RENDERER=cairo xvfb-run -a $build/bin/nerlo-shell ${args[*]}" >&2
  echo "or take a picture of the page: scripts/shell.sh ${args[*]} --screenshot page.png" >&2
  exit 1
fi
exec "$build/bin/nerlo-shell" "${args[@]}"
