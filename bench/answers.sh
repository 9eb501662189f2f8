#!/usr/bin/env bash
# The model-free local engine ("a search that reads the code"): over the table of questions of
# its test (tests/support/answer_cases.hpp: the machine's Python standard library and this
# program's backend/), how often the answering file is among the first three sources, how often
# the cited lines hold the answering line, and the time per question; then the time to answer on
# a synthetic tree of 100,000 files with rg present, beside its peer: one `rg -c -i` of a term of
# the question over the same tree, measured in the same run.
# Usage: bench/answers.sh BUILD_DIR. The 100,000-file tree is made once under
# BUILD_DIR/bench-tools/corpus (shared with bench/tools.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
src="$(cd "$here/.." && pwd)"
answers="$build/drovale-answers"
corpus="$build/bench-tools/corpus"
runs="${ANSWERS_BENCH_RUNS:-5}"

[ -x "$answers" ] || { echo "missing $answers (build the drovale-answers target)"; exit 1; }
command -v rg >/dev/null || { echo "missing rg"; exit 1; }

"$answers" "$src/backend"
echo

if [ ! -f "$corpus/.done" ]; then
  rm -rf "$corpus"
  mkdir -p "$(dirname "$corpus")"
  python3 "$here/tools/make_corpus.py" "$corpus" 100000 5000
  touch "$corpus/.done"
fi

# median_seconds COMMAND...: the median wall time of the command over the runs.
median_seconds() {
  python3 - "$runs" "$@" <<'PY'
import statistics, subprocess, sys, time
runs, cmd = int(sys.argv[1]), sys.argv[2:]
subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)  # warm the page cache
times = []
for _ in range(runs):
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times.append(time.perf_counter() - t)
print(f"{statistics.median(times):.3f}")
PY
}

files=$(find "$corpus" -type f ! -name .done | wc -l)
echo "tree of $files files (synthetic, every word in most files: the worst case for a text search)"
printf '%8s %10s %7s  %s\n' answer "peer (rg)" ratio question
while IFS='|' read -r question term; do
  ours=$(median_seconds "$answers" --ask "$corpus" "$question")
  peer=$(median_seconds rg -c -i -- "$term" "$corpus")
  ratio=$(python3 -c "print(f'{$ours / $peer:.1f}')")
  printf '%7ss %9ss %6sx  %s\n' "$ours" "$peer" "$ratio" "$question"
done <<'Q'
Where is `alpha_beta` defined?|alpha_beta
Where is the socket handler parsed?|socket
Где читается конфигурация?|config
Q
echo "(goal: an answer within a second; the peer is one search of one term over the whole tree)"
