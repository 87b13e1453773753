#!/usr/bin/env bash
# Renders a page in headless Chromium (Debian's chromium): a PNG of its top
# WIDTH x HEIGHT pixels and, when DOM is given, the page as the browser holds
# it once loaded.  Without a page, makes the demo's report (the demo job run
# in a folder of the build) and its picture for the README, docs/report.png.
# The report's browser test renders through this script too.
#
# Usage: scripts/report-screenshot.sh [-w WIDTH] [-h HEIGHT] PAGE PNG [DOM]
#        scripts/report-screenshot.sh [-w WIDTH] [-h HEIGHT]
#   -w WIDTH    window width in pixels (default 1100)
#   -h HEIGHT   window height in pixels (default 1900)
# Exit status 0 done, 77 no Chromium on this machine (scripts/install-deps.sh
# installs it, as root), 1 anything else.  The browser is found as
# $CHROMIUM, chromium or chromium-browser.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  awk '/^# Usage/ { p = 1 } p && !/^#/ { exit } p { print }' "$0" >&2
  exit 1
}

width=1100
height=1900
while getopts "w:h:" opt; do
  case $opt in
    w) width=$OPTARG ;;
    h) height=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[[ $width =~ ^[1-9][0-9]*$ && $height =~ ^[1-9][0-9]*$ ]] || usage
[ $# -eq 0 ] || [ $# -eq 2 ] || [ $# -eq 3 ] || usage

find_chromium() {
  local c
  for c in "${CHROMIUM:-}" chromium chromium-browser; do
    [ -n "$c" ] || continue
    if command -v "$c" >/dev/null 2>&1; then
      command -v "$c"
      return 0
    fi
  done
  return 1
}

# The demo's report, made in build/report-demo: no page given.
if [ $# -eq 0 ]; then
  if ! find_chromium >/dev/null; then
    "$root/scripts/install-deps.sh"
  fi
  build=$root/build/release
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target scindor hartool make_demo >/dev/null
  work=$root/build/report-demo
  rm -rf "$work"
  mkdir -p "$work"
  cp "$root/demo/demo.txt" "$root/demo/agr_shares.csv" "$work/"
  (
    cd "$work"
    "$build/tools/make_demo" . >/dev/null
    "$build/app/scindor" demo.txt >scindor.log
    "$build/hartool/hartool" report demo.txt -o report.html
  )
  mkdir -p "$root/docs"
  exec "$0" -w "$width" -h "$height" "$work/report.html" "$root/docs/report.png"
fi

page=$1
png=$2
dom=${3:-}
if ! browser=$(find_chromium); then
  echo "report-screenshot: no Chromium here (scripts/install-deps.sh installs Debian's chromium as root)" >&2
  exit 77
fi
[ -f "$page" ] || { echo "report-screenshot: no page $page" >&2; exit 1; }
page_url="file://$(cd "$(dirname "$page")" && pwd)/$(basename "$page")"
case $png in /*) ;; *) png=$(pwd)/$png ;; esac

# A fresh profile each time: nothing of an earlier run, nothing kept.
profile=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$profile" "$log"' EXIT
flags=(--headless --no-sandbox --disable-gpu --disable-quic --no-first-run
       --disable-background-networking --disable-component-update
       --disable-sync --hide-scrollbars --virtual-time-budget=5000
       --user-data-dir="$profile")

rm -f "$png"
if ! timeout 120 "$browser" "${flags[@]}" --window-size="$width,$height" \
    --screenshot="$png" "$page_url" >"$log" 2>&1 || [ ! -s "$png" ]; then
  echo "report-screenshot: $browser made no picture of $page:" >&2
  tail -n 20 "$log" >&2
  exit 1
fi
if [ -n "$dom" ]; then
  if ! timeout 120 "$browser" "${flags[@]}" --dump-dom "$page_url" >"$dom" 2>"$log" ||
      [ ! -s "$dom" ]; then
    echo "report-screenshot: $browser gave no DOM of $page:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
fi
echo "$png"
