#!/usr/bin/env bash
# Benchmarks of the local code tools against the usual command-line tools, through the
# one-shot runner ai-drovale-tool. Prints a table of mean times and ratios.
#
# usage: bench/tools.sh BUILD_DIR
# Corpora are generated once under BUILD_DIR/bench-tools/ (never committed): a synthetic tree
# of about 100,000 files in 5,000 folders, and a 1 GiB text file; /usr/include is the real tree.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
tool="$build/ai-drovale-tool"
work="$build/bench-tools"
corpus="$work/corpus"
big="$work/big.txt"
real_tree=/usr/include
runs="${BENCH_RUNS:-5}"

for cmd in hyperfine fdfind rg tree python3 taskset; do
  command -v "$cmd" >/dev/null || { echo "missing command: $cmd" >&2; exit 1; }
done
[ -x "$tool" ] || { echo "missing $tool (build the ai-drovale-tool target)" >&2; exit 1; }

mkdir -p "$work"
if [ ! -f "$corpus/.done" ]; then
  rm -rf "$corpus"
  python3 "$here/tools/make_corpus.py" "$corpus" 100000 5000
  touch "$corpus/.done"
fi
if [ ! -f "$big" ] || [ "$(stat -c %s "$big")" -ne 1073741824 ]; then
  # `yes` ends on SIGPIPE when head has enough; under pipefail that must not stop the script.
  { yes "    value = compute_something(alpha, beta, gamma);  // a typical line of code" || true; } |
    head -c 1073741824 >"$big"
fi
lines=$(( $(wc -l <"$big") + 1 ))  # the last line has no line end
end_offset=$(( lines - 99 ))

results="$work/results.tsv"
: >"$results"

# mean NAME COMMAND...: the mean seconds of a command over the runs, recorded under NAME.
mean() {
  local name="$1" cmd="$2" json="$work/h.json"
  # -i: grep and rg exit 1 when the pattern is absent, which is the point of some cases.
  hyperfine -N -i --warmup 1 --runs "$runs" --export-json "$json" "$cmd" >/dev/null 2>&1
  python3 -c 'import json,sys; print(sys.argv[2] + "\t" + str(json.load(open(sys.argv[1]))["results"][0]["mean"]))' \
    "$json" "$name" >>"$results"
}

# peak_rss NAME COMMAND...: the peak resident set size (KiB) of one run of the command's own
# process. (The rusage figure of `time` also takes in children such as rg, whose mapping of a
# 1 GiB file would count as 1 GiB; the kernel's high-water mark VmHWM of our process does not.)
peak_rss() {
  local name="$1"; shift
  local kib
  kib=$(python3 - "$@" <<'PY'
import subprocess, sys, time
p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
peak = 0
while p.poll() is None:
    try:
        for line in open(f"/proc/{p.pid}/status"):
            if line.startswith("VmHWM:"):
                peak = max(peak, int(line.split()[1]))
    except (FileNotFoundError, ProcessLookupError, ValueError):
        pass
    time.sleep(0.005)
print(peak)
PY
)
  printf '%s\t%s\n' "$name" "$kib" >>"$results"
}

q() { printf "'%s'" "$1"; }

# SearchFiles
for tree_name in corpus real; do
  dir="$corpus"; [ "$tree_name" = real ] && dir="$real_tree"
  mean "files_ours_$tree_name" "$tool SearchFiles $(q '{"pattern": "**/*.h"}') $dir"
  mean "files_fd_$tree_name" "fdfind -u -g '*.h' $dir"
  mean "files_glob_$tree_name" "python3 -c \"import glob; glob.glob('$dir/**/*.h', recursive=True)\""
done

# SearchContent: the built-in search (no rg on PATH) against rg and grep, on the trees on the
# machine's cores, on two and on one (taskset), and on the 1 GiB file (where the pattern is
# absent, so every line is tested)
pattern='todo: .*stream'
builtin="env PATH=/nonexistent $tool SearchContent $(q "{\"pattern\": \"$pattern\"}")"
for tree_name in corpus real; do
  dir="$corpus"; [ "$tree_name" = real ] && dir="$real_tree"
  mean "content_builtin_$tree_name" "$builtin $dir"
  mean "content_rg_$tree_name" "rg -l -i -- '$pattern' $dir"
  mean "content_grep_$tree_name" "grep -rli -E -- '$pattern' $dir"
  mean "content_builtin2_$tree_name" "taskset -c 0,1 $builtin $dir"
  mean "content_rg2_$tree_name" "taskset -c 0,1 rg -l -i -- '$pattern' $dir"
  mean "content_builtin1_$tree_name" "taskset -c 0 $builtin $dir"
  mean "content_grep1_$tree_name" "taskset -c 0 grep -rli -E -- '$pattern' $dir"
done
mean content_ours_rg "$tool SearchContent $(q "{\"pattern\": \"$pattern\"}") $corpus"
peak_rss rss_builtin_tree env PATH=/nonexistent "$tool" SearchContent "{\"pattern\": \"$pattern\"}" "$corpus"
in_big="{\"pattern\": \"$pattern\", \"path\": \"$big\"}"
mean big_builtin "env PATH=/nonexistent $tool SearchContent $(q "$in_big") $work"
mean big_rg "rg -l -i -- '$pattern' $big"
mean big_grep "grep -li -E -- '$pattern' $big"
peak_rss rss_builtin_big env PATH=/nonexistent "$tool" SearchContent "$in_big" "$work"
# Through rg, a pattern on every line of the 1 GiB file: all of rg's output passes through.
every="{\"pattern\": \"value\", \"output_mode\": \"content\", \"path\": \"$big\"}"
mean every_ours_rg "$tool SearchContent $(q "$every") $work"
mean every_rg "rg --no-heading -n -i -- value $big"
peak_rss rss_every_rg "$tool" SearchContent "$every" "$work"

# Read on a 1 GiB file
mean read_start "$tool Read $(q "{\"file_path\": \"$big\"}") $work"
mean read_end "$tool Read $(q "{\"file_path\": \"$big\", \"offset\": $end_offset}") $work"
mean read_wc "wc -l $big"
mean read_sed_start "sed -n '1,100p;100q' $big"
mean read_sed_end "sed -n '$end_offset,${lines}p' $big"
peak_rss rss_start "$tool" Read "{\"file_path\": \"$big\"}" "$work"
peak_rss rss_end "$tool" Read "{\"file_path\": \"$big\", \"offset\": $end_offset}" "$work"

# Tree
for tree_name in corpus real; do
  dir="$corpus"; [ "$tree_name" = real ] && dir="$real_tree"
  mean "tree_ours_$tree_name" "$tool Tree $(q '{"depth": 3}') $dir"
  mean "tree_ref_$tree_name" "tree -L 3 $dir"
done

python3 - "$results" <<'EOF'
import os, sys
r = {}
for line in open(sys.argv[1]):
    k, v = line.rstrip("\n").split("\t")
    r[k] = float(v)
ms = lambda k: f"{r[k] * 1000:9.1f} ms"
rows = []
def ratio(label, ours, ref, goal, higher_is_better=False):
    x = r[ref] / r[ours] if higher_is_better else r[ours] / r[ref]
    name = "faster by" if higher_is_better else "ours / ref"
    rows.append(f"{label:<64} {ms(ours)} {ms(ref)}   {name} {x:6.2f}   goal {goal}")
print(f"{'case':<64} {'ours':>12} {'reference':>12}")
print(f"load average at the end: {open('/proc/loadavg').read().split()[0]} on {os.cpu_count()} cores")
for t, label in (("corpus", "synthetic 100k files"), ("real", "/usr/include")):
    ratio(f"SearchFiles **/*.h vs fdfind -g ({label})", f"files_ours_{t}", f"files_fd_{t}", "<= 1.2")
    ratio(f"SearchFiles **/*.h vs glob.glob ({label})", f"files_ours_{t}", f"files_glob_{t}", ">= 5", True)
for t, label in (("corpus", "synthetic 100k files"), ("real", "/usr/include")):
    ratio(f"SearchContent built-in vs rg -l -i ({label})", f"content_builtin_{t}", f"content_rg_{t}", "<= 1.2")
    ratio(f"SearchContent built-in vs grep -rli ({label})", f"content_builtin_{t}", f"content_grep_{t}", "<= 1.0")
    ratio(f"SearchContent built-in vs rg -l -i, 2 cores ({label})", f"content_builtin2_{t}", f"content_rg2_{t}", "<= 1.2")
    ratio(f"SearchContent built-in vs grep -rli, 1 core ({label})", f"content_builtin1_{t}", f"content_grep1_{t}", "<= 1.0")
ratio("SearchContent built-in vs rg -l -i (1 GiB file)", "big_builtin", "big_rg", "<= 3")
ratio("SearchContent built-in vs grep -li (1 GiB file)", "big_builtin", "big_grep", "<= 1.5")
ratio("SearchContent through rg vs rg alone", "content_ours_rg", "content_rg_corpus", "-")
ratio("SearchContent through rg, every line of 1 GiB, vs rg", "every_ours_rg", "every_rg", "-")
ratio("Read 1 GiB, lines 1-100 vs sed -n", "read_start", "read_sed_start", "-")
ratio("Read 1 GiB, last 100 lines vs wc -l", "read_end", "read_wc", "<= 1.5")
ratio("Read 1 GiB, last 100 lines vs sed -n", "read_end", "read_sed_end", "-")
for t, label in (("corpus", "synthetic"), ("real", "/usr/include")):
    ratio(f"Tree depth 3 vs tree -L 3 ({label})", f"tree_ours_{t}", f"tree_ref_{t}", "<= 2")
print("\n".join(rows))
print(f"Read 1 GiB peak RSS: lines 1-100 {r['rss_start'] / 1024:.1f} MiB, "
      f"last 100 lines {r['rss_end'] / 1024:.1f} MiB (goal < 64 MiB)")
print(f"SearchContent peak RSS: built-in on 100k files {r['rss_builtin_tree'] / 1024:.1f} MiB, "
      f"built-in on 1 GiB {r['rss_builtin_big'] / 1024:.1f} MiB, "
      f"through rg with every line of 1 GiB {r['rss_every_rg'] / 1024:.1f} MiB (goal < 64 MiB)")
EOF
