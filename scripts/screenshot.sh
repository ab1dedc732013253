#!/usr/bin/env bash
# Renders pages korvane makes to PNGs, in headless Chromium, for the README.
#
#   scripts/screenshot.sh [<page.html> [<picture.png>]]
#   scripts/screenshot.sh --colours
#   scripts/screenshot.sh --reader
#
# Without arguments the page is examples/chat.html, made afresh with
# build/korvane (or $KORVANE) when it is missing or older than the log or the
# program, and the picture docs/example.png. With --colours, the one
# coloured line of docs/colours.log is converted without options and with
# --codes=mirc, into docs/colours-before.png and docs/colours-after.png.
# With --reader, docs/reader.log becomes a reader page with a title and
# navigation, pictured in docs/reader.png.
# Chromium is $KORVANE_CHROMIUM, or chromium from PATH.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
korvane=${KORVANE:-$root/build/korvane}
need_korvane() {
  if [ ! -x "$korvane" ]; then
    echo "screenshot.sh: no $korvane; build it first (see README.md)" >&2
    exit 1
  fi
}
window=800,384

if [ "${1:-}" = --colours ]; then
  need_korvane
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  "$korvane" "$root/docs/colours.log" "$work/before.html" >/dev/null
  "$korvane" --codes=mirc "$root/docs/colours.log" "$work/after.html" >/dev/null
  KORVANE_WINDOW=1000,60 "$0" "$work/before.html" "$root/docs/colours-before.png"
  KORVANE_WINDOW=1000,60 "$0" "$work/after.html" "$root/docs/colours-after.png"
  exit 0
fi

if [ "${1:-}" = --reader ]; then
  need_korvane
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  "$korvane" -q --page=reader --title="#korvane, 22 December 2026" --prev=2026-12-21.html \
    --next=2026-12-23.html --index=./ "$root/docs/reader.log" "$work/reader.html"
  KORVANE_WINDOW=820,440 "$0" "$work/reader.html" "$root/docs/reader.png"
  exit 0
fi

if [ $# -ge 1 ]; then
  page=$1
else
  page=$root/examples/chat.html
  log=$root/examples/chat.log
  if [ ! -e "$page" ] || [ "$log" -nt "$page" ] || [ "$korvane" -nt "$page" ]; then
    need_korvane
    "$korvane" "$log" "$page" >/dev/null
  fi
fi
picture=${2:-$root/docs/example.png}
window=${KORVANE_WINDOW:-$window}

chromium=${KORVANE_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
if [ -z "$chromium" ]; then
  echo "screenshot.sh: no Chromium; install chromium, or set KORVANE_CHROMIUM" >&2
  exit 1
fi

profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
args=(--headless --disable-gpu --no-first-run --disable-background-networking
  --disable-component-update --disable-sync --disable-quic --user-data-dir="$profile"
  --hide-scrollbars --force-device-scale-factor=1 --window-size="$window"
  --screenshot="$(realpath -m "$picture")")
# Chromium refuses to run as root with its sandbox on.
if [ "$(id -u)" -eq 0 ]; then
  args+=(--no-sandbox)
fi
mkdir -p "$(dirname "$picture")"
"$chromium" "${args[@]}" "file://$(realpath "$page")" 2>"$profile/stderr" || {
  cat "$profile/stderr" >&2
  exit 1
}
echo "$picture"
