#!/bin/sh
# Runs one test program of a sanitizer build so that a report from any process it starts (the
# server, the tool runner, the scripted service) fails the test, even when nobody reads that
# process's exit status or output: reports go to files of this run's own, which are shown and
# counted at the end. Standard error stays as the programs write it (some tests read it).
reports=$(mktemp -d "${TMPDIR:-/tmp}/drovale-sanitizer.XXXXXX") || exit 1
for name in ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
  eval "value=\${$name:-}"
  export "$name=${value:+$value:}log_path=$reports/report"
done
"$@"
status=$?
found=0
for report in "$reports"/report.*; do
  [ -e "$report" ] || continue
  found=1
  echo "==== sanitizer report: $(basename "$report")"
  cat "$report"
done
rm -rf "$reports"
if [ "$found" = 1 ]; then
  echo "==== a sanitizer reported (see above): failed"
  exit 1
fi
exit "$status"
