#!/usr/bin/env bash
# The loop kept free while files go out: p99 of GET /api/update-status under wrk alone, then
# while 50 other connections download the largest static asset (goal: at most double).
# Usage: bench/static.sh BUILD_DIR. Needs wrk and the built front end (make build).
# On a shared machine one p99 swings with whatever else runs; the script measures several rounds
# (each: alone, then loaded) and reports the medians. STATIC_BENCH_ROUNDS, STATIC_BENCH_SECONDS.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
BUILD=${1:-build}
SERVER="$BUILD/ai-drovale-server"
SRC="$(cd "$here/.." && pwd)"
SECONDS_EACH=${STATIC_BENCH_SECONDS:-5}
ROUNDS=${STATIC_BENCH_ROUNDS:-5}
[ -x "$SERVER" ] || { echo "missing $SERVER (build first)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

# The largest file the server hands out: a front-end bundle or a documentation asset.
largest=$(ls -S "$SRC"/frontend/dist/assets/* "$SRC"/frontend/node_modules/redoc/bundles/redoc.standalone.js \
  "$SRC"/frontend/node_modules/swagger-ui-dist/swagger-ui-bundle.js 2>/dev/null | grep -v '\.gz$' | head -1)
[ -n "$largest" ] || { echo "no static asset found (run make build)" >&2; exit 1; }
case "$largest" in
  */frontend/dist/assets/*) asset_path="/assets/$(basename "$largest")" ;;
  */redoc/bundles/*) asset_path="/api/docs-assets/redoc/$(basename "$largest")" ;;
  *) asset_path="/api/docs-assets/swagger-ui/$(basename "$largest")" ;;
esac

source "$here/lib/server.sh"

# Production mode serves the front end; the update check is kept on loopback.
mkdir -p "$TMP/data"
AI_DROVALE_BASE_DIR="$SRC" AI_DROVALE_DATA_DIR="$TMP/data" AI_DROVALE_LOG_DIR="$TMP/logs" AI_DROVALE_PORT=$PORT \
  AI_DROVALE_HOST=127.0.0.1 BROWSER=true "$SERVER" >"$TMP/out.txt" 2>&1 &
PID=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$PORT/api/update-status" && break; sleep 0.1; done
curl -s -o /dev/null "http://127.0.0.1:$PORT$asset_path"  # read once: from memory afterwards

# wrk's p99 in milliseconds.
p99_ms() { awk '$1=="99%" { v=$2; u=v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
  if (u=="us") v/=1000; else if (u=="s") v*=1000; printf "%.2f", v }'; }

# The middle value of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

status_url="http://127.0.0.1:$PORT/api/update-status"
alone=() loaded=() transfers=()
for round in $(seq "$ROUNDS"); do
  alone+=("$(wrk -t1 -c4 -d${SECONDS_EACH}s --latency "$status_url" | p99_ms)")
  wrk -t1 -c50 -d$((SECONDS_EACH + 2))s "http://127.0.0.1:$PORT$asset_path" >"$TMP/downloads.txt" &
  DOWNLOADS=$!
  sleep 1
  loaded+=("$(wrk -t1 -c4 -d${SECONDS_EACH}s --latency "$status_url" | p99_ms)")
  wait "$DOWNLOADS"
  transfers+=("$(awk '/Transfer\/sec/ { v=$2; u=v; sub(/[0-9.]+/, "", u); sub(/[A-Z]+$/, "", v);
    if (u=="GB") v*=1024; else if (u=="KB") v/=1024; printf "%.0f", v }' "$TMP/downloads.txt")")
  echo "round $round: alone ${alone[-1]} ms, loaded ${loaded[-1]} ms" >&2
done
alone_ms=$(median "${alone[@]}")
loaded_ms=$(median "${loaded[@]}")

printf '%-46s %s\n' "measure" "value"
printf '%-46s %s\n' "asset downloaded" "$asset_path ($(stat -c %s "$largest") bytes)"
printf '%-46s %s\n' "update-status p99, alone (median of $ROUNDS)" "${alone_ms} ms"
printf '%-46s %s\n' "update-status p99, 50 downloads (median)" "${loaded_ms} ms (downloads: $(median "${transfers[@]}") MB/s)"
printf '%-46s %s\n' "ratio loaded / alone" "$(awk -v a="$alone_ms" -v b="$loaded_ms" 'BEGIN { printf "%.2f (goal <= 2)", b / a }')"
