#!/usr/bin/env bash
# Runs measure_read (see measure_read.cpp) under Wine against the virtual
# adapter and against the build machine's servoprog simulate over tcp:.
#   tests/windows/measure-read.sh BUILD_WIN NATIVE_SERVOPROG [RUNS]
set -euo pipefail
build=$(cd "$1" && pwd)
native=$2
runs=${3:-10}
export WINEPREFIX=$build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY=
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
log=$(mktemp)
port=$((20000 + RANDOM % 30000))
"$native" simulate --listen "tcp:127.0.0.1:$port" >"$log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq 100); do grep -q "listening on" "$log" && break; sleep 0.1; done
"$wine" "$build/tests/measure_read.exe" "tcp:127.0.0.1:$port" "$runs"
