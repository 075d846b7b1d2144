#!/usr/bin/env bash
# Installs what is missing, builds the program tree and starts the main program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
build="${BUILD_DIR:-build}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"
if [ -x "$build/bin/velta" ]; then
  exec "$build/bin/velta" "$@"
fi
echo "The main program (velta) is not built yet; the engine library and the tests are in $build."
