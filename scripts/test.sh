#!/usr/bin/env bash
# Builds cinerra with its tests and runs the whole suite twice: in the normal
# build (build/) and in the ASan + UBSan build (build-asan/).
#   scripts/test.sh          both
#   scripts/test.sh --quick  the normal build only
# Warnings fail the build here (CINERRA_WERROR=OFF in the environment keeps
# them warnings).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Sources keep the project's one style (scripts/format.sh formats them).
bash scripts/format.sh --check

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_INSTALL_PREFIX="$PWD/$dir/stage" \
    -DCINERRA_WERROR="${CINERRA_WERROR:-ON}" "$@" >/dev/null
  # No include from a lower layer into a higher one (the link checks in the
  # build cover calls).
  bash scripts/check-layers.sh "$dir"
  cmake --build "$dir" -j "$jobs"
  # Programs under test run as the unprivileged user: it must read the build.
  bash scripts/grant-test-user.sh "$dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

quick=0
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    --sanitize) ;;  # the default; kept for older habits
    *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
  esac
done

run_suite build -DCINERRA_SANITIZE=OFF
if [ "$quick" -eq 0 ]; then
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_suite build-asan -DCINERRA_SANITIZE=ON
fi
