#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests (tests/support/postgresserver.h)
# and the Wine checks (scripts/wine-e2e.sh), from Debian's postgresql package:
# its own cluster in a folder, run as an unprivileged user (the package's
# "postgres", else "nobody", when run as root; the caller otherwise), on
# 127.0.0.1 and a Unix socket in that folder, with password (SCRAM)
# authentication for the role "quorvell".
#
#   pg-test-server.sh start DIR   creates the cluster in DIR the first time
#                                 (DIR/password holds the role's password),
#                                 starts it, prints its TCP port
#   pg-test-server.sh stop DIR    stops it; the cluster stays for a start
#   pg-test-server.sh remove DIR  stops it and removes DIR
#
# The server skips its writes to the disk (fsync) for the tests' speed;
# QUORVELL_PG_DURABLE=1 starts it with every commit on the disk, as a line's
# server runs, for the benchmarks.
#
# Exits with 77 when no PostgreSQL server programs are installed.
set -euo pipefail
command=${1:?usage: pg-test-server.sh start|stop|remove DIR}
dir=$(realpath -m "${2:?usage: pg-test-server.sh start|stop|remove DIR}")

bindir=
for candidate in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
  if [ -x "$candidate/initdb" ] && [ -x "$candidate/pg_ctl" ]; then
    bindir=$candidate
    break
  fi
done
if [ -z "$bindir" ]; then
  echo "no PostgreSQL server programs (Debian's postgresql package) are installed" >&2
  exit 77
fi

runas=()
if [ "$(id -u)" -eq 0 ]; then
  user=postgres
  id "$user" > /dev/null 2>&1 || user=nobody
  runas=(runuser -u "$user" --)
fi

pg_ctl() { "${runas[@]}" "$bindir/pg_ctl" -D "$dir/data" "$@"; }

stop_server() {
  if [ -f "$dir/data/postmaster.pid" ]; then
    pg_ctl stop -m fast -w > /dev/null 2>&1 || true
  fi
}

case $command in
start)
  mkdir -p "$dir"
  chmod 700 "$dir"
  [ ${#runas[@]} -eq 0 ] || chown "$user" "$dir"
  if [ ! -f "$dir/data/PG_VERSION" ]; then
    head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$dir/password"
    [ ${#runas[@]} -eq 0 ] || chown "$user" "$dir/password"
    chmod 600 "$dir/password"
    "${runas[@]}" "$bindir/initdb" -D "$dir/data" -U quorvell -A scram-sha-256 --pwfile="$dir/password" \
      --no-sync -E UTF8 --locale=C > "$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
  fi
  # The port of an earlier start, else a free one: a port that another
  # program holds makes the start fail, and the next is tried.
  durability="-c fsync=off -c full_page_writes=off"
  [ "${QUORVELL_PG_DURABLE:-}" != 1 ] || durability=""
  for _ in $(seq 20); do
    port=$(cat "$dir/port" 2>/dev/null || echo $((20000 + RANDOM % 40000)))
    if pg_ctl start -w -t 30 -l "$dir/server.log" \
      -o "-p $port -k $dir -c listen_addresses=127.0.0.1 $durability" > /dev/null 2>&1; then
      echo "$port" > "$dir/port"
      echo "$port"
      exit 0
    fi
    if [ -f "$dir/port" ] && ! grep -q "could not bind\|already in use" "$dir/server.log"; then
      break
    fi
    rm -f "$dir/port"
  done
  echo "the PostgreSQL server in $dir did not start:" >&2
  tail -20 "$dir/server.log" >&2 || true
  exit 1
  ;;
stop) stop_server ;;
remove)
  stop_server
  rm -rf "$dir"
  ;;
*)
  echo "usage: pg-test-server.sh start|stop|remove DIR" >&2
  exit 2
  ;;
esac
