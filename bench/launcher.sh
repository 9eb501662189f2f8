#!/usr/bin/env bash
# Launcher benchmark: the first start (port question, database, demonstration import) and a later
# start, each until GET /api/settings first answers 200, medians of five; a second start while
# one runs (probe, browser, exit); the importer alone on the shipped demonstrations. Peer: the
# development entry ai-drovale-server on an existing database, measured the same way.
# Usage: bench/launcher.sh BUILD_DIR
set -euo pipefail
BUILD=${1:-build}
LAUNCHER="$BUILD/ai-drovale"
SERVER="$BUILD/ai-drovale-server"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
[ -x "$LAUNCHER" ] && [ -x "$SERVER" ] || { echo "missing $LAUNCHER or $SERVER (build first)" >&2; exit 1; }

. "$ROOT/bench/lib/server.sh"
wait_ready() {
  for _ in $(seq 20000); do
    [[ $(probe /api/settings) == "HTTP/1.1 200"* ]] && return 0
    pause_1ms
  done
  return 1
}
# Runs "$@" in the background with HOME=$TMP/home; MS = milliseconds until it answers.
start() {
  local start_ns
  start_ns=$(date +%s%N)
  HOME="$TMP/home" BROWSER=true AI_DROVALE_BASE_DIR="$ROOT" "$@" >"$TMP/out.txt" 2>&1 <<<"$PORT" &
  PID=$!
  wait_ready
  MS=$(( ($(date +%s%N) - start_ns) / 1000000 ))
}
stop() { kill "$PID"; wait "$PID" || true; PID=; }
median() { printf '%s\n' "$@" | sort -n | sed -n 3p; }

first=(); later=(); peer=(); again=()
for _ in 1 2 3 4 5; do
  rm -rf "$TMP/home"
  start "$LAUNCHER"; first+=("$MS"); stop
  grep -q "Демо-данные импортированы" "$TMP/out.txt" || { echo "demonstrations not imported" >&2; exit 1; }
  start "$LAUNCHER"; later+=("$MS")
  t0=$(date +%s%N)
  HOME="$TMP/home" BROWSER=true AI_DROVALE_BASE_DIR="$ROOT" "$LAUNCHER" >/dev/null 2>&1 </dev/null
  again+=($(( ($(date +%s%N) - t0) / 1000000 )))
  stop
  start env AI_DROVALE_DATA_DIR="$TMP/home/.local/share/ai-drovale" AI_DROVALE_LOG_DIR="$TMP/logs" \
    AI_DROVALE_PORT="$PORT" AI_DROVALE_HOST=127.0.0.1 "$SERVER"
  peer+=("$MS"); stop
done
t0=$(date +%s%N)
"$BUILD/ai-drovale-seed" "$TMP/home/.local/share/ai-drovale/app.db" "$ROOT/seeds/investigations" >/dev/null
import_ms=$(( ($(date +%s%N) - t0) / 1000000 ))  # a second run: reads every file, adds nothing

f=$(median "${first[@]}"); l=$(median "${later[@]}"); p=$(median "${peer[@]}"); a=$(median "${again[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
printf '%-44s %8s %8s\n' "measure" "ms" "x peer"
printf '%-44s %8s %8s\n' "peer: ai-drovale-server, existing database" "$p" "1.00"
printf '%-44s %8s %8s\n' "launcher, first start (with import)" "$f" "$(ratio "$f" "$p")"
printf '%-44s %8s %8s\n' "launcher, later start" "$l" "$(ratio "$l" "$p")"
printf '%-44s %8s %8s\n' "launcher, second start while one runs" "$a" "$(ratio "$a" "$p")"
printf '%-44s %8s %8s\n' "importer, second run (nothing added)" "$import_ms" "$(ratio "$import_ms" "$p")"
