#!/usr/bin/env bash
# Formats our C and C++ sources with clang-format and the style in .clang-format.
#   scripts/format.sh [files...]          format in place (default: every tracked source)
#   scripts/format.sh --check [files...]  change nothing; list what would change, fail if any
#   scripts/format.sh --changed [commit]  format only the lines changed since commit (HEAD),
#                                         staged or not
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "format: clang-format missing (scripts/install-deps.sh)" >&2; exit 2; }

if [ "${1:-}" = "--changed" ]; then
  exec git clang-format --style=file --force "${2:-HEAD}" -- '*.cc' '*.h' '*.c'
fi
check=0
if [ "${1:-}" = "--check" ]; then check=1; shift; fi
if [ "$#" -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- 'src/*.cc' 'src/*.h' 'platform/*.cc' 'platform/*.h' \
    'plugins/*.cc' 'plugins/*.h' 'tests/*.cc' 'tests/*.h' 'tests/*.c' 'bench/*.cc' 'bench/*.h' \
    'tools/*.cc' 'data/*.cc')
fi
[ "${#files[@]}" -gt 0 ] || exit 0

if [ "$check" -eq 0 ]; then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi
bad=0
for f in "${files[@]}"; do
  if ! clang-format --style=file "$f" | cmp -s - "$f"; then
    echo "$f: not formatted (scripts/format.sh $f)"
    bad=1
  fi
done
exit "$bad"
