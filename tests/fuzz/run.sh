#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a set time, in parallel.
#   tests/fuzz/run.sh [build-dir] [seconds] [target...]
# Defaults: build-fuzz, 600 s, every fuzz_* in the build. New inputs go into
# <build-dir>/fuzz-corpus/<name>/ (the seeds in tests/fuzz/<name>/ stay as
# they are); crashes land in <build-dir>/fuzz-findings/<name>/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-fuzz}
seconds=${2:-600}
shift $(( $# > 2 ? 2 : $# ))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$build"/tests/fuzz/fuzz_*; do targets+=("$(basename "$exe" | sed 's/^fuzz_//')"); done
fi
pids=()
for name in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$name"
  findings="$build/fuzz-findings/$name"
  mkdir -p "$corpus" "$findings"
  dict=()
  [ -f "$here/$name.dict" ] && dict=(-dict="$here/$name.dict")
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/tests/fuzz/fuzz_$name" "${dict[@]}" -max_total_time="$seconds" -max_len=65536 \
    -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$findings/" -print_final_stats=1 \
    "$corpus" "$here/$name" >"$build/fuzz-$name.log" 2>&1 &
  pids+=($!)
  echo "fuzz_$name: pid $!, log $build/fuzz-$name.log"
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
