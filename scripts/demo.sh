#!/usr/bin/env bash
# Builds what is missing and starts the reference host's demo.
# Usage: scripts/demo.sh [nerlo-host demo options]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
command -v cmake >/dev/null && command -v ninja >/dev/null && dpkg-query -W unixodbc-dev >/dev/null 2>&1 \
  || "$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j "$(nproc)"
if [ -x "$top/build/bin/nerlo-host" ]; then
  exec "$top/build/bin/nerlo-host" demo "$@"
fi
exec "$top/build/bin/nerlo-smoke" "$@"
