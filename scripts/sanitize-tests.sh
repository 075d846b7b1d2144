#!/usr/bin/env bash
# Builds the test suite with AddressSanitizer and UndefinedBehaviorSanitizer in its own build
# folder and runs it with leak detection on; the first error ends the test process.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${SANITIZE_BUILD_DIR:-build-sanitize}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
flags="-O1 -g -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=0:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# Leaks inside outside libraries (fonts, Qt's platform plug-in, GDAL's drivers) are not ours.
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
# The start-up crash test crashes on purpose through a null write, which the sanitizer catches
# first; it runs in the plain pass only.
ctest --test-dir "$build" --output-on-failure -j "${SANITIZE_JOBS:-$(nproc)}" --timeout 900 \
  -E '^StartupProbeTest\.CrashIsLoggedAndEndsTheProcess$'
echo "sanitizer pass clean"
