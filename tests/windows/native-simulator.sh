#!/usr/bin/env bash
# servoprog.exe under Wine against the Linux servoprog simulate over tcp:, as
# a Windows user would reach an emulator: plug-in and info, read to a file,
# write a setting and read it back, a firmware update.
#   native-simulator.sh NATIVE_SERVOPROG WINE... SERVOPROG_EXE
# Exit 77 (skipped) when the native program is missing.
set -euo pipefail
native=$1
shift
exe=("$@")  # the emulator command and servoprog.exe
if [ ! -x "$native" ]; then
  echo "SKIP: no native servoprog at '$native' (configure with -DSERVOPROG_NATIVE_BIN=...)"
  exit 77
fi

work=$(mktemp -d)
sim=""
cleanup() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

fail() {
  echo "FAIL: $*"
  for f in sim.log out.txt err.txt; do
    [ -f "$f" ] && { echo "--- $f"; cat "$f"; }
  done
  exit 1
}

# A port picked at random, another one if it is taken.
port=""
for _ in $(seq 5); do
  try=$((20000 + RANDOM % 30000))
  "$native" simulate --listen "tcp:127.0.0.1:$try" >sim.log 2>&1 &
  sim=$!
  for _ in $(seq 100); do
    grep -q "listening on" sim.log && { port=$try; break; }
    kill -0 "$sim" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] && break
  wait "$sim" 2>/dev/null || true
  sim=""
done
[ -n "$port" ] || fail "the simulator did not start"
# Replies get a generous time-out: Wine on a loaded machine can be slow to
# take them, and these runs check what is exchanged, not how fast.
device=(--device "tcp:127.0.0.1:$port" --timeout-ms 5000)

run() {
  "${exe[@]}" "${device[@]}" "$@" >out.txt 2>err.txt </dev/null || fail "servoprog.exe $* exited with $?"
}

run info
grep -q "Adapter plug-in!" out.txt || fail "info: no adapter plug-in"
grep -q "kind = type3" out.txt || fail "info: the servo's kind is missing"

run read -o before.svo
[ -s before.svo ] || fail "read: no parameter file written"
# A name with accents arrives as typed (UTF-8 on both sides).
run read -o "réglages-Zoë.svo"
cmp -s before.svo "réglages-Zoë.svo" || fail "read: the file named with accents is missing or differs"

run write --set level1_pwm=40%
run read -o after.svo
cmp -s before.svo after.svo && fail "write: the servo's block did not change"
run read
grep -q "level1_pwm = 40" out.txt || fail "write: level1_pwm is not 40 % when read back"

# A package for this servo: its header, a start record, two records of data.
record() {  # ADDRESS BYTE0: sixteen counting bytes as an Intel HEX record
  local address=$1 first=$2 sum line
  sum=$((16 + (address >> 8) + (address & 255)))
  line=$(printf ':10%04X00' "$address")
  for i in $(seq 0 15); do
    line+=$(printf '%02X' $((first + i)))
    sum=$((sum + first + i))
  done
  printf '%s%02X\n' "$line" $(((256 - (sum & 255)) & 255))
}
{
  printf '@3010SV 3010\n$0001\n'
  record 0 0
  record 16 16
  printf ':00000001FF\n'
} >package.txt
"$native" package encrypt package.txt package.sfw >/dev/null || fail "could not seal the package"
run flash package.sfw
run info
grep -q "kind = type3" out.txt || fail "after the flash: the servo does not answer"

echo "PASS: info, read, write and flash over tcp:127.0.0.1:$port"
