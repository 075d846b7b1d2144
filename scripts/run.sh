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
# The data folder lives under XDG_DATA_HOME, which a fresh account may not have yet.
mkdir -p "${XDG_DATA_HOME:-$HOME/.local/share}"
exec "$build/bin/velta" "$@"
