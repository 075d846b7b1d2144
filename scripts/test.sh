#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; prints how long each stage
# took, also when one fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${BUILD_DIR:-build}"

stage_times=()
# stage NAME COMMAND...: runs the command and records its time; a failure ends the script.
stage() {
  local name="$1" start=$SECONDS rc=0
  shift
  echo "== $name"
  "$@" || rc=$?
  local took=$((SECONDS - start))
  local line
  line=$(printf '%-16s %3dm%02ds%s' "$name" $((took / 60)) $((took % 60)) "$([ "$rc" = 0 ] || echo "  (failed, exit code $rc)")")
  stage_times+=("$line")
  echo "== $line"
  if [ "$rc" != 0 ]; then
    summary
    exit "$rc"
  fi
}
summary() {
  echo "== stage times"
  printf '   %s\n' "${stage_times[@]}"
  printf '   %-16s %3dm%02ds\n' total $((SECONDS / 60)) $((SECONDS % 60))
}

# Stage functions run where errexit does not hold: every step checks its own result.
configure_and_build() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || return
  cmake --build "$build"
}
run_tests() {
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600
}

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
stage dependencies bash scripts/install-deps.sh
stage build configure_and_build
stage tests run_tests
if [ "${CI:-}" = "true" ] || [ "${SANITIZE:-}" = "1" ]; then
  stage sanitizer bash scripts/sanitize-tests.sh
fi
if [ "${CI:-}" = "true" ] || [ "${FUZZ_SMOKE:-}" = "1" ]; then
  stage "fuzz smoke" bash scripts/fuzz-smoke.sh
fi
summary
