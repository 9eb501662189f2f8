#!/usr/bin/env bash
# Runs every benchmark script beside this one; each prints its own table of figures and ratios.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
status=0
for script in "$here"/*.sh; do
  [ "$(basename "$script")" = run.sh ] && continue
  echo "=== $(basename "$script" .sh) ==="
  bash "$script" "$build" || { echo "(benchmark $(basename "$script") failed)"; status=1; }
  echo
done
exit $status
