#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
build="${BUILD_DIR:-build}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600
if [ "${CI:-}" = "true" ] || [ "${SANITIZE:-}" = "1" ]; then
  bash scripts/sanitize-tests.sh
fi
if [ "${CI:-}" = "true" ] || [ "${FUZZ_SMOKE:-}" = "1" ]; then
  bash scripts/fuzz-smoke.sh
fi
