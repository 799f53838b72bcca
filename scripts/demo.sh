#!/usr/bin/env bash
# Builds what is missing and starts the reference host's demo (the chat bridge).
# Usage: scripts/demo.sh [nerlo-host demo options]   (scripts/demo.sh --help lists them)
# Then open host/demo/index.html in a browser; the host prints its address.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if ! { command -v cmake >/dev/null && command -v ninja >/dev/null && dpkg-query -W unixodbc-dev >/dev/null 2>&1; }; then
  "$top/scripts/install-deps.sh"
fi
if [ ! -f "$top/build/build.ninja" ]; then
  cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# The host builds the three plug-ins it loads; nerlo-logcat reads their logs.
cmake --build "$top/build" -j "$(nproc)" --target nerlo-host nerlo-logcat
exec "$top/build/bin/nerlo-host" demo "$@"
