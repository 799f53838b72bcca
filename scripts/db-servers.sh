#!/usr/bin/env bash
# Private PostgreSQL and MariaDB servers for the database tests: each in a folder
# of its own, on a free loopback port, with password authentication and
# passwords generated for this run. Started as non-root users (postgres, mysql
# when run as root).
#
#   db-servers.sh start DIR [--owner PID|parent] [--only postgresql|mariadb] [--replace]
#       DIR must not exist (--replace stops a set left in DIR first).
#       Writes DIR/servers.env (KEY=VALUE lines, mode 0600):
#       PG_PORT PG_DATABASE PG_USER PG_PASSWORD PG_QUOTE_USER PG_QUOTE_PASSWORD
#       MARIADB_PORT MARIADB_DATABASE MARIADB_USER MARIADB_PASSWORD
#       MARIADB_QUOTE_USER MARIADB_QUOTE_PASSWORD
#       The QUOTE users' passwords hold a semicolon, braces and spaces, so a shell
#       reads the same logins from DIR/servers.sh (export KEY='VALUE' lines):
#       . DIR/servers.sh. Prints the servers' ports and both files.
#       PostgreSQL also has the role "nerlo;{odd}'\ " (the QUOTE password) owning
#       the database "nerlo;{odd db}'\ ": names that need quoting.
#       With --owner, a watcher stops everything once process PID (or the
#       caller of this script, for "parent") has ended.
#   db-servers.sh stop DIR          stops both servers and removes DIR
#   db-servers.sh halt DIR KIND     stops one server (postgresql or mariadb), data kept
#   db-servers.sh kill DIR KIND     kills one server's processes with SIGKILL, as in a crash
#   db-servers.sh resume DIR KIND   starts it again on the same port (after halt or kill)
set -euo pipefail

die() { echo "db-servers: $*" >&2; exit 1; }

pg_bin=$(find /usr/lib/postgresql -mindepth 2 -maxdepth 2 -name bin 2>/dev/null | sort -V | tail -n 1)
maria_bin=$(command -v mariadbd || echo /usr/sbin/mariadbd)

# Runs a command as the server's user when we are root, else as ourselves.
as_user() {
  local user=$1; shift
  if [ "$(id -u)" -eq 0 ]; then runuser -u "$user" -- "$@"; else "$@"; fi
}

# Two free loopback ports, held together while chosen so that they differ.
free_ports() {
  python3 -c 'import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(" ".join(str(x.getsockname()[1]) for x in s))'
}

password() { python3 -c 'import secrets; print(secrets.token_hex(12))'; }

# A password that needs the braces quoting of connection strings.
quote_password() { echo "p;{ $(password) }x "; }

env_value() { sed -n "s/^$2=//p" "$1/servers.env"; }

# The logins of one server as lines of servers.env, in one write: the two
# servers are set up side by side and must not mix their lines.
write_logins() {
  local dir=$1 prefix=$2 port=$3 user_pw=$4 quote_pw=$5
  local lines
  lines=$(printf '%s\n' "${prefix}_PORT=$port" "${prefix}_DATABASE=nerlo_test" "${prefix}_USER=nerlo" \
    "${prefix}_PASSWORD=$user_pw" "${prefix}_QUOTE_USER=nerlo_quote" "${prefix}_QUOTE_PASSWORD=$quote_pw")
  printf '%s\n' "$lines" >>"$dir/servers.env"
}

# servers.env as shell assignments, each value quoted so that a shell reads it unchanged.
write_shell_logins() {
  local dir=$1 line
  (umask 077
   while IFS= read -r line; do printf 'export %s=%q\n' "${line%%=*}" "${line#*=}"; done <"$dir/servers.env" \
     >"$dir/servers.sh")
}

prepare_subdir() {
  local dir=$1 user=$2
  mkdir -m 0700 "$dir"
  [ "$(id -u)" -eq 0 ] && chown "$user:" "$dir"
  return 0
}

# --- PostgreSQL --------------------------------------------------------------

# Nothing is flushed to disk (fsync off), but every commit is written out to the
# system before it returns: a server killed with SIGKILL keeps what it committed.
pg_start_server() {
  local dir=$1 port
  port=$(env_value "$dir" PG_PORT)
  as_user postgres "$pg_bin/pg_ctl" -D "$dir/pg/data" -l "$dir/pg/server.log" -w -t 60 \
    -o "-p $port -k $dir/pg -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off" \
    start >/dev/null
}

# Mode immediate when the data goes away anyway, fast (a clean shutdown) when it is kept.
pg_stop_server() {
  local dir=$1 mode=$2
  [ -f "$dir/pg/data/postmaster.pid" ] || return 0
  as_user postgres "$pg_bin/pg_ctl" -D "$dir/pg/data" -m "$mode" -w -t 30 stop >/dev/null 2>&1 || true
}

pg_create() {
  local dir=$1 port=$2 user_pw quote_pw admin_pw
  [ -x "$pg_bin/initdb" ] || die "PostgreSQL server binaries not found (package postgresql)"
  prepare_subdir "$dir/pg" postgres
  admin_pw=$(password)
  user_pw=$(password)
  quote_pw=$(quote_password)
  printf '%s\n' "$admin_pw" >"$dir/pg/admin.pw"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir/pg/admin.pw"
  as_user postgres "$pg_bin/initdb" -D "$dir/pg/data" -U nerlo_admin --pwfile="$dir/pg/admin.pw" \
    -E UTF8 --locale=C.UTF-8 -N --auth-local=trust --auth-host=scram-sha-256 >"$dir/pg/initdb.log" 2>&1 ||
    { cat "$dir/pg/initdb.log" >&2; die "initdb failed"; }
  rm -f "$dir/pg/admin.pw"
  write_logins "$dir" PG "$port" "$user_pw" "$quote_pw"
  pg_start_server "$dir" || { cat "$dir/pg/server.log" >&2; die "PostgreSQL did not start"; }
  # Over the local socket (trust); the passwords travel on stdin, not in arguments.
  as_user postgres psql -q -v ON_ERROR_STOP=1 -h "$dir/pg" -p "$port" -U nerlo_admin -d postgres >/dev/null <<EOF
CREATE ROLE nerlo LOGIN PASSWORD '$user_pw';
CREATE ROLE nerlo_quote LOGIN PASSWORD '$quote_pw';
CREATE DATABASE nerlo_test OWNER nerlo ENCODING 'UTF8' TEMPLATE template0;
CREATE ROLE "nerlo;{odd}'\ " LOGIN PASSWORD '$quote_pw';
CREATE DATABASE "nerlo;{odd db}'\ " OWNER "nerlo;{odd}'\ " ENCODING 'UTF8' TEMPLATE template0;
GRANT ALL ON DATABASE nerlo_test TO nerlo_quote;
EOF
}

# --- MariaDB -----------------------------------------------------------------

# As for PostgreSQL: each commit written out to the system (2), flushed to disk only once a second.
maria_start_server() {
  local dir=$1 port
  port=$(env_value "$dir" MARIADB_PORT)
  local init=()
  [ -f "$dir/maria/init.sql" ] && init=(--init-file="$dir/maria/init.sql")
  as_user mysql "$maria_bin" --no-defaults --datadir="$dir/maria/data" --socket="$dir/maria/mysqld.sock" \
    --pid-file="$dir/maria/mysqld.pid" --log-error="$dir/maria/server.log" --tmpdir="$dir/maria/tmp" --port="$port" \
    --bind-address=127.0.0.1 --skip-name-resolve --character-set-server=utf8mb4 \
    --collation-server=utf8mb4_unicode_ci --innodb-buffer-pool-size=32M --innodb-log-file-size=16M \
    --innodb-flush-log-at-trx-commit=2 --max-allowed-packet=64M --skip-log-bin "${init[@]}" \
    </dev/null >/dev/null 2>&1 &
  for _ in $(seq 1 300); do
    if MYSQL_PWD=$(env_value "$dir" MARIADB_PASSWORD) mariadb --no-defaults -h 127.0.0.1 -P "$port" \
      -u "$(env_value "$dir" MARIADB_USER)" -e 'SELECT 1' >/dev/null 2>&1; then
      rm -f "$dir/maria/init.sql"
      return 0
    fi
    sleep 0.1
  done
  cat "$dir/maria/server.log" >&2
  return 1
}

maria_stop_server() {
  local dir=$1 pid
  [ -f "$dir/maria/mysqld.pid" ] || return 0
  pid=$(cat "$dir/maria/mysqld.pid")
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  rm -f "$dir/maria/mysqld.pid"
}

maria_create() {
  local dir=$1 port=$2 user_pw quote_pw
  [ -x "$maria_bin" ] || die "mariadbd not found (package mariadb-server)"
  prepare_subdir "$dir/maria" mysql
  user_pw=$(password)
  # MariaDB Connector/ODBC trims braced values, so no space at the ends here.
  quote_pw=$(quote_password)
  quote_pw=${quote_pw% }
  local user_opt=()
  [ "$(id -u)" -eq 0 ] && user_opt=(--user=mysql)
  # A temporary folder of its own: bootstraps running side by side collide in /tmp.
  as_user mysql mkdir -m 0700 "$dir/maria/tmp"
  as_user mysql mariadb-install-db --no-defaults --datadir="$dir/maria/data" --tmpdir="$dir/maria/tmp" "${user_opt[@]}" \
    --auth-root-authentication-method=socket --skip-test-db >"$dir/maria/install.log" 2>&1 ||
    { cat "$dir/maria/install.log" >&2; die "mariadb-install-db failed"; }
  write_logins "$dir" MARIADB "$port" "$user_pw" "$quote_pw"
  # Run once at the first start, then removed: it holds the passwords.
  (umask 077; cat >"$dir/maria/init.sql" <<EOF
CREATE DATABASE nerlo_test CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER 'nerlo'@'%' IDENTIFIED BY '$user_pw';
CREATE USER 'nerlo_quote'@'%' IDENTIFIED BY '$quote_pw';
GRANT ALL ON nerlo_test.* TO 'nerlo'@'%';
GRANT ALL ON nerlo_test.* TO 'nerlo_quote'@'%';
EOF
  )
  [ "$(id -u)" -eq 0 ] && chown mysql: "$dir/maria/init.sql"
  maria_start_server "$dir" || die "MariaDB did not start"
}

# Kills the server whose first pid-file line is its main process, and the
# processes it started (listed first: once it is dead they belong to init).
kill_server() {
  local pidfile=$1 pid children child
  [ -f "$pidfile" ] || return 0
  pid=$(head -n 1 "$pidfile")
  children=$(ps -o pid= --ppid "$pid" || true)
  kill -KILL "$pid" 2>/dev/null || true
  for child in $children; do kill -KILL "$child" 2>/dev/null || true; done
  for child in "$pid" $children; do
    while kill -0 "$child" 2>/dev/null; do sleep 0.05; done
  done
}

# --- commands ----------------------------------------------------------------

stop_all() {
  local dir=$1
  [ -d "$dir" ] || return 0
  [ -d "$dir/pg" ] && pg_stop_server "$dir" immediate
  [ -d "$dir/maria" ] && maria_stop_server "$dir"
  if [ -f "$dir/watcher.pid" ]; then
    local watcher
    watcher=$(cat "$dir/watcher.pid")
    if [ "$watcher" != "$$" ]; then kill "$watcher" 2>/dev/null || true; fi
  fi
  rm -rf "$dir"
}

start_all() {
  local dir=$1; shift
  local owner="" only=""
  while [ $# -gt 0 ]; do
    case $1 in
      --owner) owner=$2; [ "$owner" = parent ] && owner=$PPID; shift 2 ;;
      --replace) stop_all "$dir"; shift ;;
      --only) only=$2; shift 2 ;;
      *) die "unknown option $1" ;;
    esac
  done
  [ -e "$dir" ] && die "$dir exists"
  mkdir -m 0711 "$dir"
  (umask 077; : >"$dir/servers.env")
  # Anything that fails from here on leaves nothing running.
  trap 'stop_all "$dir"' ERR
  if [ -n "$owner" ]; then
    # Detached: stops the servers once the owner has gone, however it ended.
    # shellcheck disable=SC2016  # the watcher's own shell expands its arguments
    setsid bash -c 'while kill -0 "$1" 2>/dev/null && [ -d "$2" ]; do sleep 0.5; done; "$3" stop "$2"' \
      watcher "$owner" "$dir" "$(realpath "$0")" </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/watcher.pid"
  fi
  local ports pids=()
  read -r -a ports <<<"$(free_ports)"
  [ "$only" != mariadb ] && { pg_create "$dir" "${ports[0]}" & pids+=($!); }
  [ "$only" != postgresql ] && { maria_create "$dir" "${ports[1]}" & pids+=($!); }
  local pid failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  [ "$failed" = 0 ] || { stop_all "$dir"; die "start failed"; }
  trap - ERR
  write_shell_logins "$dir"
  [ "$only" != mariadb ] && echo "db-servers: PostgreSQL on 127.0.0.1:$(env_value "$dir" PG_PORT)"
  [ "$only" != postgresql ] && echo "db-servers: MariaDB on 127.0.0.1:$(env_value "$dir" MARIADB_PORT)"
  echo "db-servers: logins in $dir/servers.env; for a shell: . $dir/servers.sh; stop: $0 stop $dir"
}

cmd=${1:-}
[ $# -ge 2 ] || die "usage: $0 start|stop|halt|kill|resume DIR ..."
dir=$2
shift 2
case $cmd in
  start) start_all "$dir" "$@" ;;
  stop) stop_all "$dir" ;;
  halt)
    case ${1:-} in
      postgresql) pg_stop_server "$dir" fast ;;
      mariadb) maria_stop_server "$dir" ;;
      *) die "halt: postgresql or mariadb" ;;
    esac ;;
  kill)
    case ${1:-} in
      postgresql) kill_server "$dir/pg/data/postmaster.pid" ;;
      mariadb) kill_server "$dir/maria/mysqld.pid"; rm -f "$dir/maria/mysqld.pid" ;;
      *) die "kill: postgresql or mariadb" ;;
    esac ;;
  resume)
    case ${1:-} in
      postgresql) pg_start_server "$dir" ;;
      mariadb) maria_start_server "$dir" ;;
      *) die "resume: postgresql or mariadb" ;;
    esac ;;
  *) die "unknown command $cmd" ;;
esac
