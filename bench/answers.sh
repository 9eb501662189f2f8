#!/usr/bin/env bash
# The model-free local engine ("a search that reads the code"): over the table of questions of
# its test (tests/support/answer_cases.hpp: the machine's Python standard library and this
# program's backend/), how often the answering file is among the first three sources, how often
# the cited lines hold the answering line, and the time per question; then the time to answer on
# trees of 100,000 files with rg present (a synthetic one and one of real code), beside its peer:
# one `rg -c -i` of a term of the question over the same tree, measured in the same run.
# Usage: bench/answers.sh BUILD_DIR. The trees are made once under BUILD_DIR/bench-tools/ (the
# synthetic one is shared with bench/tools.sh).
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

# table TREE DESCRIPTION: each question of standard input ("question|term") answered on TREE,
# beside one `rg -c -i` of its term over the same tree.
table() {
  local tree="$1" files
  files=$(find "$tree" -type f ! -name .done | wc -l)
  echo "tree of $files files ($2)"
  printf '%8s %10s %7s  %s\n' answer "peer (rg)" ratio question
  while IFS='|' read -r question term; do
    ours=$(median_seconds "$answers" --ask "$tree" "$question")
    peer=$(median_seconds rg -c -i -- "$term" "$tree")
    ratio=$(python3 -c "print(f'{$ours / $peer:.1f}')")
    printf '%7ss %9ss %6sx  %s\n' "$ours" "$peer" "$ratio" "$question"
  done
  echo
}

table "$corpus" "synthetic, every word in most files: the worst case for a text search" <<'Q'
Where is `alpha_beta` defined?|alpha_beta
Where is the socket handler parsed?|socket
Где читается конфигурация?|config
Q

# Real code of about 100,000 files: four copies of /usr/include and nine of the Python standard
# library, as hard links (no room taken; skipped where links cannot be made).
real="$build/bench-tools/real"
python_lib=$(ls -d /usr/lib/python3.* 2>/dev/null | sort -V | tail -1)
if [ ! -f "$real/.done" ] && [ -d /usr/include ] && [ -n "$python_lib" ]; then
  rm -rf "$real"
  mkdir -p "$real"
  ok=1
  for i in 1 2 3 4; do cp -al /usr/include "$real/include$i" 2>/dev/null || ok=0; done
  for i in 1 2 3 4 5 6 7 8 9; do cp -al "$python_lib" "$real/python$i" 2>/dev/null || ok=0; done
  if [ "$ok" = 1 ]; then touch "$real/.done"; else rm -rf "$real"; fi
fi
if [ -f "$real/.done" ]; then
  table "$real" "real code: copies of /usr/include and of the Python standard library" <<'Q'
Where is `sqlite3_open_v2` defined?|sqlite3_open_v2
Where is the socket address parsed?|socket
How does boost asio read from a socket?|socket
Где определена функция `urlopen`?|urlopen
Q
else
  echo "(no tree of real code: hard links into $build/bench-tools cannot be made here)"
fi
echo "(goal: an answer within a second; the peer is one search of one term over the whole tree)"
