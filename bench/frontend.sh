#!/usr/bin/env bash
# Front end benchmark: main bundle size, navigation to a 1,000-chat list, and frame gaps while
# 500 steps stream, in headless chromium against the real server. Usage: bench/frontend.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
BUILD="$(cd "${1:-build}" && pwd)"
[ -x "$BUILD/ai-drovale-server" ] && [ -x "$BUILD/drovale-fake-service" ] || { echo "build first" >&2; exit 1; }
[ -x /usr/bin/chromium ] || { echo "chromium is not installed (make deps)" >&2; exit 1; }
cd "$here/../frontend"
# Plain text (no colours), with the measurements the bench test prints.
NO_COLOR=1 DROVALE_BUILD_DIR="$BUILD" "$here/../tests/support/isolated.sh" npx vitest run --config vitest.bench.config.ts 2>&1 |
  sed -n '/^measure/,/^$/p'
