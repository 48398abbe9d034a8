#!/usr/bin/env bash
# Builds and runs every test twice: once normally, once under AddressSanitizer
# and UndefinedBehaviorSanitizer (any sanitizer report fails the run); then
# checks the desktop integration files and the .deb made from build/ with
# lintian (scripts/check-packaging.sh), and
# runs each fuzz target for 30 seconds under both sanitizers (scripts/fuzz.sh);
# last, cross-builds the command line and core for Windows into build-win/
# (scripts/setup-windows.sh), runs its tests under Wine (among them
# servoprog.exe against this build's simulator) and makes the Windows zip.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$top/scripts/setup.sh" "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  -DSERVOPROG_BENCH=ON
ctest --test-dir "$top/build" --output-on-failure -j "$jobs"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
"$top/scripts/setup.sh" "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DSERVOPROG_SANITIZE=ON \
  -DSERVOPROG_BENCH=OFF
ctest --test-dir "$top/build-asan" --output-on-failure -j "$jobs"

"$top/scripts/check-packaging.sh" "$top/build"
"$top/scripts/fuzz.sh" 30

"$top/scripts/setup-windows.sh" "$top/build-win" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTING=ON -DSERVOPROG_NATIVE_BIN="$top/build/servoprog"
# The prefix's Wine server outlives each test by 30 s (see setup-windows.sh).
# A test that fails is run once more and reported as failing only if it
# fails again: on a loaded machine Wine now and then fails to start a program
# or takes its time-outs; the log keeps each first failure, with its output.
WINEPREFIX="$top/build-win/wine-prefix" wineserver -p30 2>/dev/null || true
ctest --test-dir "$top/build-win" --output-on-failure -j "$jobs" --repeat until-pass:2
(cd "$top/build-win" && cpack -G ZIP)
