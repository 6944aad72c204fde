#!/bin/bash
# Runs every fuzz target of a fuzz build for a set time, in parallel, each on
# a working copy of its seed corpus; findings land in <build>/fuzz-out/<name>/.
#   tests/fuzz/run.sh <build-dir> <seconds> [name...]
set -euo pipefail
build=${1:?build directory}
seconds=${2:?seconds}
shift 2
here=$(cd "$(dirname "$0")" && pwd)
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for exe in "$build"/tests/fuzz/fuzz_*; do names+=("$(basename "$exe" | sed 's/^fuzz_//')"); done
fi
pids=()
for name in "${names[@]}"; do
  out="$build/fuzz-out/$name"
  mkdir -p "$out/corpus" "$out/crashes"
  cp -n "$here/$name"/* "$out/corpus/" 2>/dev/null || true
  dict=()
  [ -f "$here/$name.dict" ] && dict=(-dict="$here/$name.dict")
  "$build/tests/fuzz/fuzz_$name" "$out/corpus" "${dict[@]}" -max_total_time="$seconds" \
    -artifact_prefix="$out/crashes/" -print_final_stats=1 >"$out/log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for name in "${names[@]}"; do
  echo "== $name: $(grep -c . "$build/fuzz-out/$name/log" >/dev/null; tail -n 3 "$build/fuzz-out/$name/log" | tr '\n' ' ')"
done
exit $status
