#!/usr/bin/env bash
# Sets everything up and shows the program working. Extra arguments are passed
# to servoprog instead of the demonstration.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
bin="$top/build/servoprog"

if [ "$#" -gt 0 ]; then
  exec "$bin" "$@"
fi

"$bin" --help
demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
printf 'Hello, servo.\nA sample text for the encrypted container.\n' > "$demo/sample.txt"
echo
echo "\$ servoprog package encrypt sample.txt sample.sfw"
"$bin" package encrypt "$demo/sample.txt" "$demo/sample.sfw"
echo "\$ servoprog package decrypt sample.sfw sample.out"
"$bin" package decrypt "$demo/sample.sfw" "$demo/sample.out"
if cmp -s "$demo/sample.txt" "$demo/sample.out"; then
  echo "Round trip: $(stat -c %s "$demo/sample.txt") bytes -> $(stat -c %s "$demo/sample.sfw")-byte container -> identical $(stat -c %s "$demo/sample.out") bytes"
else
  echo "Round trip FAILED: the decrypted file differs" >&2
  exit 1
fi

echo
echo "\$ servoprog --device sim read      # the built-in virtual adapter with a servo"
"$bin" --device sim read
