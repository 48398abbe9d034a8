#!/usr/bin/env bash
# Installs what the build needs from Debian's packages (only what is missing),
# then configures and builds into the given directory. Safe to run again.
#   scripts/setup.sh BUILD_DIR [extra cmake arguments...]
set -euo pipefail

# clang-14, its libFuzzer and sanitizer runtimes (libclang-rt-14-dev) and the
# symbolizer of its stack traces (llvm-14) serve the fuzz build only.
# desktop-file-utils and appstream validate the desktop integration files.
# xvfb, openbox, xdotool and x11-utils (xprop) run the window's drag test
# under a real window manager.
packages=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-svg-dev libhidapi-dev libgtest-dev
          libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev libssl-dev fonts-liberation2
          desktop-file-utils appstream clang-14 libclang-rt-14-dev llvm-14
          xvfb openbox xdotool x11-utils)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update </dev/null
  "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
fi

top=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
cmake -S "$top" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build"
