#!/usr/bin/env bash
# Prepares the Windows cross build and configures/builds it into the given
# directory. Safe to run again.
#   scripts/setup-windows.sh BUILD_DIR [extra cmake arguments...]
# Installs (only what is missing) the MinGW-w64 compiler with POSIX threads,
# Wine to run the tests, and the header-only libraries and GoogleTest source
# the build takes from Debian; fetches Debian's hidapi source package into
# BUILD_DIR/hidapi-src (its Windows backend is compiled there, never kept in
# the repository). The source lines this needs go into a file of their own
# that is removed again, so the machine's apt configuration ends as it was.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
mkdir -p "$build"
build=$(cd "$build" && pwd)

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

packages=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64 dpkg-dev cmake ninja-build
          libcli11-dev nlohmann-json3-dev googletest)
. "$top/scripts/install-packages.sh"
install_missing "${packages[@]}"

# hidapi's source, from the same archive and release the machine installs
# its binary packages from.
src=$build/hidapi-src
if [ ! -f "$src/windows/hid.c" ]; then
  list=/etc/apt/sources.list.d/servoprog-hidapi-src.sources
  restore() {
    "${sudo[@]}" rm -f "$list"
    "${sudo[@]}" apt-get update </dev/null >/dev/null || true
  }
  trap restore EXIT
  # The archive and suite of the machine's own hidapi, read from apt's own view.
  uri=$(apt-get indextargets --format '$(REPO_URI)' 'Created-By: Packages' 'Label: Debian' \
          'Codename: bookworm' 2>/dev/null | head -n1)
  uri=${uri:-http://deb.debian.org/debian/}
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uri" | "${sudo[@]}" tee "$list" >/dev/null
  "${sudo[@]}" apt-get update </dev/null >/dev/null
  fetch=$build/hidapi-fetch
  rm -rf "$fetch"
  mkdir -p "$fetch"
  (cd "$fetch" && apt-get source --download-only hidapi </dev/null >/dev/null &&
     dpkg-source --no-check -x ./*.dsc unpacked >/dev/null)
  rm -rf "$src"
  mv "$fetch/unpacked" "$src"
  rm -rf "$fetch"
  restore
  trap - EXIT
fi

# Wine's prefix for the tests, made once before the build runs anything in
# it (the test discovery does), without a display.
if [ ! -f "$build/wine-prefix/system.reg" ]; then
  WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY= \
    wine wineboot --init </dev/null >/dev/null 2>&1 || true
  WINEPREFIX="$build/wine-prefix" wineserver -w || true
fi
# One Wine server for the prefix, kept 30 s after its last program ends. A
# program started just as the server shuts down is refused ("recvmsg:
# Connection reset by peer"), and the build's test discovery and the tests
# start hundreds of programs one after another. Already running: kept.
WINEPREFIX="$build/wine-prefix" wineserver -p30 2>/dev/null || true

# The window, the benchmarks and the fuzz targets are not built for Windows
# here (no Qt, Google Benchmark or libFuzzer for MinGW in Debian).
# The test files this tree leaves out are named, never silently absent.
log=$build/configure.log
if ! cmake -S "$top" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$top/packaging/windows/toolchain.cmake" \
  -DSERVOPROG_HIDAPI_SOURCE="$src" -DSERVOPROG_GUI=OFF -DSERVOPROG_BENCH=OFF "$@" >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
grep -h "Not built here" "$log" || true
cmake --build "$build"
