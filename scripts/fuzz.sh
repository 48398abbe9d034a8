#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs every target that
# tests/fuzz/CMakeLists.txt lists for a bounded time, as many at once as there
# are processors. Any crash, leak, hang, sanitizer report or failed check fails.
#   scripts/fuzz.sh [SECONDS per target, default 30]
# The seeds in tests/fuzz/corpus/ are only read. What the fuzzers find goes to
# build-fuzz/fuzz-corpus/ (kept for the next run), logs to build-fuzz/fuzz-logs/,
# and the input of a failure to build-fuzz/fuzz-failures/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-fuzz
seconds=${1:-30}
jobs=$(nproc)

"$top/scripts/setup.sh" "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSERVOPROG_FUZZ=ON -DBUILD_TESTING=OFF -DSERVOPROG_BENCH=OFF

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi

names=()
programs=()
flags=()
while IFS=$'\t' read -r name program extra; do
  [ -n "$name" ] || continue
  names+=("$name")
  programs+=("$program")
  flags+=("$extra")
done <"$build/fuzz/targets.tsv"
if [ "${#names[@]}" -eq 0 ]; then
  echo "fuzz: no targets listed in $build/fuzz/targets.tsv" >&2
  exit 1
fi

# Files the targets write while they run; memory-backed where possible.
scratch_base=/dev/shm
[ -d "$scratch_base" ] || scratch_base=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$scratch_base/servoprog-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export SERVOPROG_FUZZ_TMP=$scratch

mkdir -p "$build/fuzz-corpus" "$build/fuzz-logs" "$build/fuzz-failures"
rm -f "$build"/fuzz-logs/*.status
echo "Fuzzing ${#names[@]} targets for ${seconds} s each, $jobs at a time"

run() {
  local name=$1 program=$2 extra=$3
  local corpus=$build/fuzz-corpus/$name
  local seeds=()
  mkdir -p "$corpus"
  [ -d "$top/tests/fuzz/corpus/$name" ] && seeds+=("$top/tests/fuzz/corpus/$name")
  [ -d "$build/fuzz/seeds/$name" ] && seeds+=("$build/fuzz/seeds/$name")
  # The first folder takes what the fuzzer finds; the others are only read.
  # shellcheck disable=SC2086
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-failures/$name-" $extra "$corpus" "${seeds[@]}" \
    >"$build/fuzz-logs/$name.log" 2>&1 </dev/null
}

for i in "${!names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  (
    status=0
    run "${names[$i]}" "${programs[$i]}" "${flags[$i]}" || status=$?
    echo "$status" >"$build/fuzz-logs/${names[$i]}.status"
  ) &
done
wait

passed=0
failed=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  log=$build/fuzz-logs/$name.log
  status=$(cat "$build/fuzz-logs/$name.status" 2>/dev/null || echo "no status")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  if [ -z "$runs" ]; then
    runs=$(grep -o '^#[0-9]*' "$log" | tail -n 1 | tr -d '#' || true)
  fi
  if [ "$status" = 0 ]; then
    echo "$name: ${runs:-0} executions in ${seconds} s (${rate:-?}/s): passed"
    passed=$((passed + 1))
    continue
  fi
  failed=$((failed + 1))
  what="crash"
  if grep -q 'ERROR: libFuzzer: timeout' "$log"; then what="hang"
  elif grep -q 'ERROR: LeakSanitizer' "$log"; then what="leak"
  elif grep -q 'ERROR: libFuzzer: out-of-memory' "$log"; then what="out of memory"
  elif grep -q ': check failed: ' "$log"; then what="failed check"
  elif grep -q 'runtime error:' "$log"; then what="undefined behaviour"
  elif grep -q 'ERROR: AddressSanitizer' "$log"; then what="memory error"
  fi
  echo "$name: FAILED after ${runs:-0} executions: $what (exit status $status)"
  sed -n 's/.*Test unit written to /  input: /p' "$log"
  echo "  log: $log"
  # The report, from its first line on.
  start=$(grep -n -m 1 -E 'check failed: |runtime error:|==[0-9]+==(ERROR|WARNING)|ERROR: libFuzzer' \
    "$log" | cut -d: -f1 || true)
  sed -n "${start:-1},\$p" "$log" | head -n 80 | sed 's/^/  | /'
done

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
