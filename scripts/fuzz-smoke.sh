#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan, UBSan, libFuzzer) and runs each for a short time
# (FUZZ_SECONDS, 20 by default), FUZZ_JOBS targets at a time (half the cores by default). A
# failing target ends the run once the running ones are done, with the tail of its log.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${FUZZ_BUILD_DIR:-build-fuzz}"
secs="${FUZZ_SECONDS:-20}"
jobs="${FUZZ_JOBS:-$(( ($(nproc) + 1) / 2 ))}"
[ "$jobs" -ge 1 ] 2>/dev/null || jobs=1
ls fuzz/*.cpp >/dev/null 2>&1 || { echo "no fuzz targets"; exit 0; }
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON >/dev/null
cmake --build "$build" --target fuzz_all
# Only the targets whose source exists: a build folder can hold binaries of removed targets.
names=()
for src in fuzz/fuzz_*.cpp; do
  name=$(basename "$src" .cpp)
  t="$build/fuzz/$name"
  [ -f "$t" ] && [ -x "$t" ] || { echo "fuzz target $name was not built" >&2; exit 1; }
  names+=("$name")
done

# One target; its exit code goes to NAME.rc beside its log.
run_target() {
  local name="$1" rc=0
  local corpus="fuzz/corpus/${name#fuzz_}"
  mkdir -p "$build/corpus-$name"
  local args=("$build/corpus-$name")
  [ -d "$corpus" ] && args+=("$corpus")
  # fuzz/<target>.options: extra libFuzzer flags of that target (one a line).
  if [ -f "fuzz/$name.options" ]; then
    local flag
    while read -r flag; do [ -n "$flag" ] && args=("$flag" "${args[@]}"); done < "fuzz/$name.options"
  fi
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0" \
    QT_QPA_PLATFORM=offscreen "$build/fuzz/$name" -max_total_time="$secs" -rss_limit_mb=4096 "${args[@]}" \
    > "$build/$name.log" 2>&1 || rc=$?
  echo "$rc" > "$build/$name.rc"
}

# The targets that finished with an error so far.
failed_targets() {
  local name
  for name in "${names[@]}"; do
    [ -f "$build/$name.rc" ] && [ "$(cat "$build/$name.rc")" != 0 ] && echo "$name"
  done
  return 0
}

for name in "${names[@]}"; do rm -f "$build/$name.rc"; done
echo "fuzzing ${#names[@]} targets for ${secs}s each, $jobs at a time"
running=0
for name in "${names[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  [ -z "$(failed_targets)" ] || break
  echo "fuzzing $name"
  run_target "$name" &
  running=$((running + 1))
done
wait
failed=$(failed_targets)
if [ -n "$failed" ]; then
  for name in $failed; do
    echo "fuzz target $name failed (exit code $(cat "$build/$name.rc")):"
    tail -50 "$build/$name.log"
  done
  exit 1
fi
echo "fuzz targets ran clean"
