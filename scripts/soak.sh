#!/usr/bin/env bash
# A soak run of the sanitizer build of `nerlo-host demo` with its database, well
# behaved and hostile clients at once and two restarts of the database server
# (tests/soak/soak.py tells what is checked). Builds what is missing in
# build-asan and starts a private PostgreSQL for the run.
# Usage: scripts/soak.sh [MINUTES]   (default 1)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:-1}
build=$top/build-asan

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNERLO_SANITIZE=ON -DNERLO_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target nerlo-host

work=$(mktemp -d /tmp/nerlo-soak-XXXXXX)
chmod 0755 "$work"
servers=$work/db
cleanup() { "$top/scripts/db-servers.sh" stop "$servers" >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
"$top/scripts/db-servers.sh" start "$servers" --owner $$ --only postgresql
value() { sed -n "s/^$1=//p" "$servers/servers.env"; }

# A driver list with the PostgreSQL driver only.
arch=$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
printf '[PostgreSQL Unicode]\nDriver=/usr/lib/%s/odbc/psqlodbcw.so\n' "$arch" >"$work/odbcinst.ini"
export ODBCSYSINI=$work ODBCINSTINI=odbcinst.ini ODBCINI=$work/odbc.ini
NERLO_DB_PASSWORD=$(value PG_PASSWORD)
export NERLO_DB_PASSWORD

# Debian's interpreter: its python3-websockets is the client.
/usr/bin/python3 "$top/tests/soak/soak.py" --host "$build/bin/nerlo-host" --minutes "$minutes" --work "$work" \
  --db-script "$top/scripts/db-servers.sh" --db-dir "$servers" -- \
  --db postgresql --db-server 127.0.0.1 --db-port "$(value PG_PORT)" --db-name "$(value PG_DATABASE)" \
  --db-user "$(value PG_USER)"
