#!/usr/bin/env bash
# make fuzz: builds the fuzz targets with Clang and libFuzzer (ASan + UBSan) in build-fuzz/ and runs
# each for FUZZ_SECONDS (default 120) from its committed corpus. New inputs collect in
# build-fuzz/corpus/<target>/; at the end those that add coverage are merged into
# tests/fuzz/corpus/<target>/ (commit them). A finding stops its target and is written to
# build-fuzz/findings/<target>/; replay it with build/fuzz_<target> <file>, fix it, keep it in the corpus.
#   FUZZ_SECONDS=600 FUZZ_TARGETS="glob json_reader" FUZZ_PARALLEL=4 make fuzz
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath -m "${FUZZ_BUILD:-build-fuzz}")  # absolute: some targets work in a folder of their own
SECONDS_EACH=${FUZZ_SECONDS:-120}
PARALLEL=${FUZZ_PARALLEL:-1}
ALL_TARGETS=$(cd tests/fuzz && ls ./*_fuzz.cpp | sed 's|^\./||; s|_fuzz\.cpp$||')
TARGETS=${FUZZ_TARGETS:-$ALL_TARGETS}
# UBSan's "function" check is left out: with it, Clang 14 cannot emit coroutines ("Cannot represent a
# difference across sections").
FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DDROVALE_FUZZ=ON -DCMAKE_CXX_FLAGS="$FLAGS" >/dev/null
cmake --build "$BUILD" --target $(for t in $TARGETS; do printf 'fuzz_%s ' "$t"; done)

# Per target: the longest input tried, and how long one input may take before it counts as a hang.
options() {
  case "$1" in
    http_request) echo "-max_len=20000 -timeout=90" ;;   # past the header, trailer and chunk-line limits
    content_match) echo "-max_len=8192 -timeout=20" ;;   # catastrophic patterns show as hangs
    # Patterns that run into the (shortened) time limit leave ASan's heap large, not leaked.
    glob | tool_arguments) echo "-max_len=4096 -timeout=20 -rss_limit_mb=4096" ;;
    json_reader | service_reply) echo "-max_len=8192 -timeout=20" ;;
    *) echo "-max_len=4096 -timeout=20" ;;
  esac
}

run_one() {
  local t=$1 work="$BUILD/corpus/$1" findings="$BUILD/findings/$1" seeds="$PWD/tests/fuzz/corpus/$1"
  rm -rf "$findings"  # what an earlier run found is fixed and kept in the corpus by now
  mkdir -p "$work" "$findings"
  local dict=()
  [ -f "tests/fuzz/$t.dict" ] && dict=(-dict="$PWD/tests/fuzz/$t.dict")
  local started ended
  started=$(date +%s)
  # shellcheck disable=SC2046
  "$BUILD/fuzz_$t" "$work" "$seeds" $(options "$t") "${dict[@]}" -max_total_time="$SECONDS_EACH" \
    -print_final_stats=1 -artifact_prefix="$findings/" >"$BUILD/fuzz_$t.log" 2>&1 || true
  ended=$(date +%s)
  "$BUILD/fuzz_$t" -merge=1 $(options "$t") "$seeds" "$work" >"$BUILD/fuzz_$t.merge.log" 2>&1 || true
  # The fuzzer learns the fixtures' folder names from comparisons; inputs that hold a path of this
  # machine (a scratch folder, the checkout, the temporary folder) stay out of the committed corpus.
  grep -rlaF -e "drovale-fuzz-" -e "$PWD" -e "${TMPDIR:-/tmp}/" "$seeds" | xargs -r rm -f
  local runs cov found
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$BUILD/fuzz_$t.log" | grep -o '[0-9]*$' | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$BUILD/fuzz_$t.log" | tail -1)
  found=$(find "$findings" -type f | wc -l)
  printf '%-18s %6ss  executions %-10s %-10s corpus %5s  findings %s\n' "$t" "$((ended - started))" "${runs:-?}" "${cov:-}" \
    "$(find "$seeds" -type f | wc -l)" "$found"
}

export -f run_one options
export BUILD SECONDS_EACH
printf '%s\n' $TARGETS | xargs -P "$PARALLEL" -I{} bash -c 'run_one {}'
