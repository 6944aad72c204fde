#!/usr/bin/env bash
# Builds cinerra with its tests and runs the whole suite.
#   scripts/test.sh             the normal build (build/)
#   scripts/test.sh --sanitize  also the ASan + UBSan build (build-asan/)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_INSTALL_PREFIX="$PWD/$dir/stage" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # Programs under test run as the unprivileged user: it must read the build.
  bash scripts/grant-test-user.sh "$dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite build -DCINERRA_SANITIZE=OFF
for arg in "$@"; do
  if [ "$arg" = "--sanitize" ]; then
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    run_suite build-asan -DCINERRA_SANITIZE=ON
  fi
done
