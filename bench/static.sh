#!/usr/bin/env bash
# The loop kept free while files go out: p99 of GET /api/update-status under wrk alone, then
# while 50 other connections download the largest static asset (goal: at most double).
# Usage: bench/static.sh BUILD_DIR. Needs wrk and the built front end (make build).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
BUILD=${1:-build}
SERVER="$BUILD/ai-drovale-server"
SRC="$(cd "$here/.." && pwd)"
SECONDS_EACH=${STATIC_BENCH_SECONDS:-10}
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

TMP=$(mktemp -d)
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cleanup() { [ -n "${PID:-}" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null; rm -rf "$TMP"; }
trap cleanup EXIT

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

status_url="http://127.0.0.1:$PORT/api/update-status"
alone=$(wrk -t1 -c4 -d${SECONDS_EACH}s --latency "$status_url" | p99_ms)

wrk -t1 -c50 -d$((SECONDS_EACH + 2))s "http://127.0.0.1:$PORT$asset_path" >"$TMP/downloads.txt" &
DOWNLOADS=$!
sleep 1
loaded=$(wrk -t1 -c4 -d${SECONDS_EACH}s --latency "$status_url" | p99_ms)
wait "$DOWNLOADS"
transfer=$(awk '/Transfer\/sec/ {print $2}' "$TMP/downloads.txt")

printf '%-46s %s\n' "measure" "value"
printf '%-46s %s\n' "asset downloaded" "$asset_path ($(stat -c %s "$largest") bytes)"
printf '%-46s %s\n' "update-status p99, alone" "${alone} ms"
printf '%-46s %s\n' "update-status p99, 50 downloads running" "${loaded} ms (downloads: ${transfer}/s)"
printf '%-46s %s\n' "ratio loaded / alone" "$(awk -v a="$alone" -v b="$loaded" 'BEGIN { printf "%.2f (goal <= 2)", b / a }')"
