#!/usr/bin/env bash
# Development entry with auto-reload: builds and runs ai-drovale-server (APP_ENV=development) and
# rebuilds and restarts it whenever a source file under backend/, config/ or CMake changes.
# Usage: scripts/dev.sh BUILD_DIR   (called by `make dev`)
set -uo pipefail
BUILD=${1:-build}
cd "$(dirname "$0")/.."
WATCH=(backend config cmake CMakeLists.txt)
export APP_ENV=development
PID=

stop_server() {
  if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then
    kill -TERM "$PID"
    wait "$PID" 2>/dev/null
  fi
  PID=
}
trap 'stop_server; exit 0' INT TERM

build_and_start() {
  [ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja >/dev/null
  if cmake --build "$BUILD" --target ai-drovale-server; then
    "./$BUILD/ai-drovale-server" &
    PID=$!
    echo "dev: server started (pid $PID); watching ${WATCH[*]}"
  else
    echo "dev: build failed; waiting for the next change"
  fi
}

# Blocks until something in the watched tree changes.
if command -v inotifywait >/dev/null; then
  wait_for_change() {
    inotifywait -qq -r -e modify,create,delete,move --exclude '(\.swp|~|\.#.*)$' "${WATCH[@]}"
  }
else
  snapshot() { find "${WATCH[@]}" -type f -printf '%p %T@\n' 2>/dev/null | sort | md5sum; }
  wait_for_change() {
    local before
    before=$(snapshot)
    while [ "$(snapshot)" = "$before" ]; do sleep 1; done
  }
fi

build_and_start
while true; do
  wait_for_change
  sleep 0.2  # let an editor finish writing a burst of files
  echo "dev: change detected, rebuilding"
  stop_server
  build_and_start
done
