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

# Milliseconds from the start of the process to its first answer on "/", polled every 0.5 ms
# from one Python process (a shell loop costs more per try than the server needs to start).
first_answer_ms() {
  python3 - "$SERVER" "$PORT" <<'PY'
import os, socket, subprocess, sys, time
server, port = sys.argv[1], int(sys.argv[2])
t0 = time.perf_counter()
p = subprocess.Popen([server], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
deadline = t0 + 10
while time.perf_counter() < deadline:
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            if s.recv(64).startswith(b"HTTP/1.1 "):
                break
    except OSError:
        time.sleep(0.0005)
print(round((time.perf_counter() - t0) * 1000))
p.terminate()
p.wait()
PY
}

export APP_ENV=development AI_DROVALE_DATA_DIR="$TMP/data" AI_DROVALE_LOG_DIR="$TMP/logs" AI_DROVALE_PORT=$PORT \
  AI_DROVALE_HOST=127.0.0.1 BROWSER=true
cold_ms=$(first_answer_ms)  # creates the database
warm_ms=$(first_answer_ms)  # the usual start: the database exists

"$SERVER" >"$TMP/out.txt" 2>&1 &
PID=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break; sleep 0.1; done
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
