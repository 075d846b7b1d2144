#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan, UBSan, libFuzzer) and runs each for a short time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${FUZZ_BUILD_DIR:-build-fuzz}"
secs="${FUZZ_SECONDS:-20}"
ls fuzz/*.cpp >/dev/null 2>&1 || { echo "no fuzz targets"; exit 0; }
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON >/dev/null
cmake --build "$build" --target fuzz_all
# Only the targets whose source exists: a build folder can hold binaries of removed targets.
for src in fuzz/fuzz_*.cpp; do
  name=$(basename "$src" .cpp)
  t="$build/fuzz/$name"
  [ -f "$t" ] && [ -x "$t" ] || { echo "fuzz target $name was not built" >&2; exit 1; }
  corpus="fuzz/corpus/${name#fuzz_}"
  mkdir -p "$build/corpus-$name"
  args=("$build/corpus-$name")
  [ -d "$corpus" ] && args+=("$corpus")
  # fuzz/<target>.options: extra libFuzzer flags of that target (one a line).
  [ -f "fuzz/$name.options" ] && while read -r flag; do [ -n "$flag" ] && args=("$flag" "${args[@]}"); done < "fuzz/$name.options"

  echo "fuzzing $name for ${secs}s"
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0" QT_QPA_PLATFORM=offscreen "$t" -max_total_time="$secs" -rss_limit_mb=4096 "${args[@]}" > "$build/$name.log" 2>&1 || { tail -50 "$build/$name.log"; exit 1; }
done
echo "fuzz targets ran clean"
