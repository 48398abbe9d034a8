#!/usr/bin/env bash
# Checks the desktop integration files in packaging/linux/:
#   - the .desktop file with desktop-file-validate (errors and warnings fail,
#     hints are shown only),
#   - the AppStream metainfo with appstreamcli validate --no-net (errors and
#     warnings fail, info and pedantic notes are shown only),
#   - that the desktop file, metainfo and icon agree on the application id,
#   - the udev rule: lower-case vendor and product IDs of the adapter
#     (0471:13aa), the uaccess tag, and a file name that sorts before
#     73-seat-late.rules, where udev turns that tag into the user's access.
#   - given a configured and built build folder, the Debian package: it is made
#     there (cpack -G DEB) and checked with lintian, whose errors and warnings
#     fail (info tags are shown only).
# Installs nothing: scripts/setup.sh installs desktop-file-utils, appstream,
# lintian, help2man (the manual pages) and what cpack needs for a .deb.
# Exits non-zero, naming every fault, if anything is wrong.
#   scripts/check-packaging.sh [BUILD_DIR]
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
linux="$top/packaging/linux"
app_id=org.servoprog.servoprog
desktop="$linux/$app_id.desktop"
metainfo="$linux/$app_id.metainfo.xml"

build=${1:-}

faults=0
fault() {
  echo "check-packaging: FAULT: $*" >&2
  faults=$((faults + 1))
}

for tool in desktop-file-validate appstreamcli ${build:+lintian cpack}; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    fault "$tool is not installed (scripts/setup.sh installs it)"
  fi
done
if [ "$faults" -gt 0 ]; then
  exit 1
fi

# --- desktop file ---
if [ ! -f "$desktop" ]; then
  fault "missing $desktop"
else
  out=$(desktop-file-validate "$desktop" 2>&1)
  status=$?
  [ -n "$out" ] && echo "$out"
  if [ "$status" -ne 0 ] || grep -Eq ': (error|warning): ' <<<"$out"; then
    fault "desktop-file-validate reports problems in ${desktop#"$top"/}"
  fi
  if ! grep -qx "Icon=$app_id" "$desktop"; then
    fault "${desktop#"$top"/} does not name the icon $app_id"
  fi
  if ! grep -qx "Exec=servoprog-gui" "$desktop"; then
    fault "${desktop#"$top"/} does not start servoprog-gui"
  fi
fi

# --- AppStream metainfo ---
if [ ! -f "$metainfo" ]; then
  fault "missing $metainfo"
else
  out=$(appstreamcli validate --no-net "$metainfo" 2>&1)
  status=$?
  echo "$out"
  if [ "$status" -ne 0 ] || grep -Eq '^[EW]: ' <<<"$out"; then
    fault "appstreamcli reports errors or warnings in ${metainfo#"$top"/}"
  fi
  if ! grep -q "<id>$app_id</id>" "$metainfo"; then
    fault "${metainfo#"$top"/} does not carry the id $app_id"
  fi
  if ! grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo"; then
    fault "${metainfo#"$top"/} does not launch $app_id.desktop"
  fi
fi

# --- the files together, laid out as installed (in a scratch folder) ---
if [ -f "$desktop" ] && [ -f "$metainfo" ]; then
  tree=$(mktemp -d)
  trap 'rm -rf "$tree"' EXIT
  mkdir -p "$tree/usr/share/applications" "$tree/usr/share/metainfo" \
           "$tree/usr/share/icons/hicolor/scalable/apps"
  cp "$desktop" "$tree/usr/share/applications/"
  cp "$metainfo" "$tree/usr/share/metainfo/"
  cp -L "$linux/$app_id.svg" "$tree/usr/share/icons/hicolor/scalable/apps/" 2>/dev/null
  out=$(appstreamcli validate-tree --no-net "$tree" 2>&1)
  status=$?
  if [ "$status" -ne 0 ] || grep -Eq '^ *[EW]: ' <<<"$out"; then
    echo "$out"
    fault "desktop file and metainfo do not fit together (appstreamcli validate-tree)"
  fi
fi

# --- icon ---
icon="$linux/$app_id.svg"
if [ ! -s "$icon" ]; then
  fault "${icon#"$top"/} is missing or does not lead to a picture"
elif ! grep -q '<svg' "$icon"; then
  fault "${icon#"$top"/} is not an SVG picture"
fi

# --- udev rule ---
shopt -s nullglob
rules=("$linux"/*.rules)
shopt -u nullglob
if [ "${#rules[@]}" -ne 1 ]; then
  fault "expected exactly one udev rule file in packaging/linux, found ${#rules[@]}"
fi
for rule in "${rules[@]}"; do
  name=$(basename "$rule")
  # udev orders rule files by name; with two leading digits, a number below 73
  # sorts before 73-seat-late.rules, where the uaccess tag takes effect.
  if ! [[ "$name" =~ ^[0-9]{2}-[a-z0-9-]+\.rules$ ]]; then
    fault "udev rule name $name should be NN-name.rules"
  elif [ $((10#${name%%-*})) -ge 73 ]; then
    fault "udev rule name $name does not sort before 73-seat-late.rules, so uaccess would not apply"
  fi
  lines=$(grep -Ev '^[[:space:]]*(#|$)' "$rule")
  if [ -z "$lines" ]; then
    fault "$name holds no rule"
    continue
  fi
  while IFS= read -r line; do
    vendor=$(sed -n 's/.*ATTRS{idVendor}=="\([^"]*\)".*/\1/p' <<<"$line")
    product=$(sed -n 's/.*ATTRS{idProduct}=="\([^"]*\)".*/\1/p' <<<"$line")
    if [ "$vendor" != "0471" ]; then
      fault "$name: vendor ID '$vendor' should be 0471 (four lower-case hex digits)"
    fi
    if [ "$product" != "13aa" ]; then
      fault "$name: product ID '$product' should be 13aa (four lower-case hex digits, udev compares them as text)"
    fi
    if ! grep -q 'SUBSYSTEM=="hidraw"' <<<"$line"; then
      fault "$name: the rule should match SUBSYSTEM==\"hidraw\""
    fi
    if ! grep -q 'TAG+="uaccess"' <<<"$line"; then
      fault "$name: the rule should add TAG+=\"uaccess\""
    fi
  done <<<"$lines"
  if ! grep -q "$name" "$top/packaging/CMakeLists.txt" 2>/dev/null; then
    fault "packaging/CMakeLists.txt does not install $name"
  fi
done

# --- the Debian package ---
checked="desktop file, metainfo, icon and udev rule"
if [ -n "$build" ]; then
  checked="$checked, and the .deb (lintian)"
  if [ ! -f "$build/CPackConfig.cmake" ]; then
    fault "$build is not a configured build folder"
  else
    for page in servoprog servoprog-gui; do
      if [ ! -f "$build/packaging/man/$page.1.gz" ]; then
        fault "no manual page $page.1.gz was built (is help2man installed? configure again after installing it)"
      fi
    done
    rm -f "$build"/servoprog_*.deb
    if ! (cd "$build" && cpack -G DEB >cpack.log 2>&1); then
      fault "cpack -G DEB failed, see $build/cpack.log"
    fi
    debs=("$build"/servoprog_*.deb)
    if [ ! -f "${debs[0]}" ]; then
      fault "cpack made no servoprog_*.deb in $build"
    else
      # Every tag is shown; only errors and warnings fail.
      report=$(lintian --display-info --fail-on error,warning "${debs[0]}" 2>&1)
      status=$?
      grep -v '^running with root privileges is not recommended!$' <<<"$report" || true
      if [ "$status" -ne 0 ]; then
        fault "lintian found errors or warnings in ${debs[0]##*/} (above), or failed (status $status)"
      fi
    fi
  fi
fi

if [ "$faults" -gt 0 ]; then
  echo "check-packaging: $faults fault(s)" >&2
  exit 1
fi
echo "check-packaging: $checked are fine"
