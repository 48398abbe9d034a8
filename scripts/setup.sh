#!/usr/bin/env bash
# Installs what the build needs from Debian's packages (only what is missing),
# then configures and builds into the given directory. Safe to run again.
#   scripts/setup.sh [--programs] BUILD_DIR [extra cmake arguments...]
# With --programs it installs only what building and running the two programs
# needs (the caller configures without the tests and benchmarks); without it,
# everything the test command uses as well.
set -euo pipefail

what=all
if [ "${1:-}" = --programs ]; then
  what=programs
  shift
fi

# Building and running servoprog and servoprog-gui (fonts-liberation2: the
# window's "Arial" is the metric-compatible Liberation Sans).
packages=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-svg-dev libhidapi-dev libcli11-dev
          nlohmann-json3-dev fonts-liberation2)
if [ "$what" = all ]; then
  # The tests and benchmarks (OpenSSL is their independent reference).
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev libssl-dev)
  # The packaging check: the desktop file and metainfo validators, the .deb
  # (cpack needs dpkg-shlibdeps from dpkg-dev, and file), its manual pages
  # (help2man) and lintian.
  packages+=(desktop-file-utils appstream dpkg-dev file help2man lintian)
  # The fuzz build: clang-14, its libFuzzer and sanitizer runtimes and the
  # symbolizer of its stack traces.
  packages+=(clang-14 libclang-rt-14-dev llvm-14)
  # The window's drag test under a real window manager: an X server, openbox,
  # xdotool and xprop (x11-utils).
  packages+=(xvfb openbox xdotool x11-utils)
fi

. "$(dirname "$0")/install-packages.sh"
install_missing "${packages[@]}"

top=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
cmake -S "$top" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build"
