#!/usr/bin/env bash
# Sets everything up and starts the window on the built-in virtual adapter, so
# a servo appears, reads and writes with no hardware. Without a display it
# says so and shows the command line on the same virtual adapter instead.
# Extra arguments are passed to servoprog (the command line) instead.
# It installs and builds only the two programs, in build-run/ (the tests,
# benchmarks and fuzzers are the test command's, in build/ and beside it).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-run"
"$top/scripts/setup.sh" --programs "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DSERVOPROG_BENCH=OFF
bin="$build/servoprog"

if [ "$#" -gt 0 ]; then
  exec "$bin" "$@"
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Starting the window on the built-in virtual adapter (servoprog-gui --demo)."
  echo "For a real adapter start it without --demo: $build/servoprog-gui"
  exec "$build/servoprog-gui" --demo
fi

echo "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set): the window needs one."
echo "Showing the command line on the built-in virtual adapter instead."
echo
echo "\$ servoprog --device sim read"
"$bin" --device sim read
