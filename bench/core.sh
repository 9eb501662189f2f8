#!/usr/bin/env bash
# Start-up and storage benchmark: ai-drovale-server from start to its first answer (fresh and
# existing database), idle resident memory, and wrk at 50 connections for 5 s on
# GET /api/settings (a database read per request) and GET /api/update-status.
# Usage: bench/core.sh BUILD_DIR
set -euo pipefail
BUILD=${1:-build}
SERVER="$BUILD/ai-drovale-server"
[ -x "$SERVER" ] || { echo "missing $SERVER (build first)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

. "$(dirname "$0")/lib/server.sh"

# Starts the server; FIRST_MS = milliseconds until GET /api/settings first answers 200.
start_server() {
  local start_ns status
  start_ns=$(date +%s%N)
  AI_DROVALE_DATA_DIR="$TMP/data" AI_DROVALE_LOG_DIR="$TMP/logs" AI_DROVALE_PORT=$PORT \
    AI_DROVALE_HOST=127.0.0.1 BROWSER=true "$SERVER" >"$TMP/out.txt" 2>&1 &
  PID=$!
  for _ in $(seq 10000); do
    status=$(probe /api/settings)
    [[ $status == "HTTP/1.1 200"* ]] && break
    pause_1ms
  done
  FIRST_MS=$(( ($(date +%s%N) - start_ns) / 1000000 ))
}
stop_server() { kill "$PID"; wait "$PID" || true; PID=; }

# "<requests/s> <p99>" of wrk on a path.
load() {
  local out
  out=$(wrk -t2 -c50 -d5s --latency "http://127.0.0.1:$PORT$1")
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  echo "$rps $p99"
}

start_server; fresh_ms=$FIRST_MS; stop_server  # creates the database
runs=()
for _ in 1 2 3 4 5; do start_server; runs+=("$FIRST_MS"); stop_server; done
start_ms=$(printf '%s\n' "${runs[@]}" | sort -n | sed -n 3p)  # median of five
start_server
sleep 1
rss_kib=$(awk '/VmRSS/ {print $2}' /proc/$PID/status)

read -r settings_rps settings_p99 <<<"$(load /api/settings)"
if [[ $(probe /api/update-status) == "HTTP/1.1 200"* ]]; then
  read -r update_rps update_p99 <<<"$(load /api/update-status)"
  update_note=""
else
  update_rps="-"; update_p99="-"; update_note="(route not there yet: skipped)"
fi

verdict() { awk -v v="$1" -v g="$2" -v dir="$3" 'BEGIN { if (v == "-") print "skipped"; else if ((dir == "<" && v + 0 < g + 0) || (dir == ">" && v + 0 > g + 0)) print "met"; else print "MISSED" }'; }
rss_mib=$(awk -v k="$rss_kib" 'BEGIN { printf "%.1f", k / 1024 }')

printf '%-44s %14s %14s %8s\n' "figure" "measured" "goal" "verdict"
printf '%-44s %14s %14s %8s\n' "first answer after start, fresh database" "${fresh_ms} ms" "-" "-"
printf '%-44s %14s %14s %8s\n' "first answer after start (median of 5)" "${start_ms} ms" "< 100 ms" "$(verdict "$start_ms" 100 '<')"
printf '%-44s %14s %14s %8s\n' "idle resident memory" "${rss_mib} MiB" "< 15 MiB" "$(verdict "$rss_mib" 15 '<')"
printf '%-44s %14s %14s %8s\n' "GET /api/settings, 50 connections" "${settings_rps} req/s" "-" "-"
printf '%-44s %14s %14s %8s\n' "GET /api/settings p99 latency" "${settings_p99}" "-" "-"
printf '%-44s %14s %14s %8s\n' "GET /api/update-status, 50 connections" "${update_rps} req/s" "> 20000 req/s" "$(verdict "$update_rps" 20000 '>')"
printf '%-44s %14s %14s %8s\n' "GET /api/update-status p99 latency" "${update_p99}" "-" "-"
[ -n "$update_note" ] && echo "$update_note"
exit 0
