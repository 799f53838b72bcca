#!/usr/bin/env bash
# Installs the Debian and npm packages the build and the tests need, only when missing.
# Usage: scripts/install-deps.sh [--bench]   (--bench: also what scripts/bench.sh needs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")

packages=(
  build-essential cmake ninja-build pkg-config clang-format clang-tidy clang-14 libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
  unixodbc unixodbc-dev odbc-postgresql odbc-mariadb libsqliteodbc
  postgresql mariadb-server
  python3 python3-websockets chromium chromium-driver locales
  firefox-esr python3-aiohttp python3-tornado golang-go golang-github-gorilla-websocket-dev
  libwebkitgtk-6.0-dev xvfb xauth webkit2gtk-driver fonts-nanum node-typescript
  dpkg-dev debhelper lintian file libglib2.0-dev libuv1-dev qtbase5-dev
  flake8 shellcheck
)
# The benchmark's peer server (Boost.Beast, headers only), the system-call counter and the core pinning.
if [ "${1:-}" = "--bench" ]; then packages+=(libboost-dev linux-perf strace util-linux); fi
# Node.js may come from elsewhere than Debian (its own npm included): ask for it only when absent.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update -qq
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A locale with a decimal comma: the database tests check that numbers keep their point.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  $sudo_cmd localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

# Node packages, pinned by their lock files: the style checkers (eslint, prettier)
# and the end-to-end tests' clients.
for dir in "$top" "$top/tests/e2e"; do
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules" ]; then
    (cd "$dir" && npm ci --silent --no-audit --no-fund && touch node_modules)
  fi
done
