#!/usr/bin/env bash
# Web layer benchmark: first answer after start, idle memory, and wrk at 50 connections on a
# trivial GET (the development root "/"). Usage: bench/web.sh BUILD_DIR
set -euo pipefail
BUILD=${1:-build}
SERVER="$BUILD/ai-drovale-server"
[ -x "$SERVER" ] || { echo "missing $SERVER (build first)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

TMP=$(mktemp -d)
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cleanup() { [ -n "${PID:-}" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null; rm -rf "$TMP"; }
trap cleanup EXIT

exec 4<> <(:)
# Starts the server and prints the milliseconds until its first answer.
start_server() {
  local start_ns=$(date +%s%N)
  APP_ENV=development AI_DROVALE_DATA_DIR="$TMP/data" AI_DROVALE_LOG_DIR="$TMP/logs" AI_DROVALE_PORT=$PORT \
    AI_DROVALE_HOST=127.0.0.1 BROWSER=true "$SERVER" >"$TMP/out.txt" 2>&1 &
  PID=$!
  # Polls from this shell (no process per try, which would cost more than the start itself),
  # every millisecond, for at most 10 s.
  for _ in $(seq 10000); do
    if exec 3<>"/dev/tcp/127.0.0.1/$PORT" 2>/dev/null; then
      printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
      if read -r -t 10 status <&3 && [[ $status == HTTP/1.1* ]]; then exec 3<&-; break; fi
      exec 3<&-
    fi
    read -r -t 0.001 -u 4 _ || true  # a builtin pause: fd 4 never has data
  done
  FIRST_MS=$(( ($(date +%s%N) - start_ns) / 1000000 ))
}
stop_server() { kill "$PID"; wait "$PID" || true; PID=; }

start_server; cold_ms=$FIRST_MS; stop_server   # creates the database
start_server; warm_ms=$FIRST_MS                # the usual start: the database exists
sleep 1
rss_kib=$(awk '/VmRSS/ {print $2}' /proc/$PID/status)

WRK_OUT=$(wrk -t2 -c50 -d${WRK_SECONDS:-10}s --latency "http://127.0.0.1:$PORT/")
rps=$(awk '/Requests\/sec/ {print $2}' <<<"$WRK_OUT")
p99=$(awk '$1=="99%" {print $2}' <<<"$WRK_OUT")
errors=$(awk '/Non-2xx|Socket errors/ {print}' <<<"$WRK_OUT")

printf '%-34s %s\n' "measure" "value"
printf '%-34s %s\n' "first answer, first start (new db)" "${cold_ms} ms"
printf '%-34s %s\n' "first answer after start" "${warm_ms} ms (target < 100 ms)"
printf '%-34s %s\n' "idle RSS" "$((rss_kib / 1024)) MiB (${rss_kib} KiB; target < 15 MiB)"
printf '%-34s %s\n' "GET / at 50 connections" "${rps} req/s (target > 20000)"
printf '%-34s %s\n' "p99 latency" "$p99"
[ -z "$errors" ] || printf '%-34s %s\n' "errors" "$errors"
