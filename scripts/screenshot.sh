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
# navigation, pictured in docs/reader.png. With --mirc, docs/mirc.log, a log
# as a mIRC of today writes it, its theme in codes, becomes a reader page,
# pictured in docs/mirc-light.png and docs/mirc-dark.png; with --site, a
# site that build/korvane-site (or $KORVANE_SITE) makes of a few such logs
# has its top index and a channel's index pictured in docs/site-index.png,
# docs/site-index-dark.png and docs/site-top.png. KORVANE_DARK=1 asks for
# the dark scheme. Chromium is $KORVANE_CHROMIUM, or chromium from PATH.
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

# docs/$1.log as a reader page with a title and navigation, in $work/$1.html.
reader_page() {
  need_korvane
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  "$korvane" -q --page=reader --title="#korvane, 22 December 2026" --prev=2026-12-21.html \
    --next=2026-12-23.html --index=./ "$root/docs/$1.log" "$work/$1.html"
}

if [ "${1:-}" = --reader ]; then
  reader_page reader
  KORVANE_WINDOW=820,440 "$0" "$work/reader.html" "$root/docs/reader.png"
  exit 0
fi

if [ "${1:-}" = --mirc ]; then
  reader_page mirc
  KORVANE_WINDOW=820,400 "$0" "$work/mirc.html" "$root/docs/mirc-light.png"
  KORVANE_DARK=1 KORVANE_WINDOW=820,400 "$0" "$work/mirc.html" "$root/docs/mirc-dark.png"
  exit 0
fi

if [ "${1:-}" = --site ]; then
  site_program=${KORVANE_SITE:-$root/build/korvane-site}
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/logs"
  for day in 2026-12-01 2026-12-04 2026-12-05 2026-12-02 2026-12-07 2026-12-08 2026-12-21 \
    2026-12-22 2026-12-23; do
    cp "$root/docs/mirc.log" "$work/logs/#korvane.$day.log"
  done
  for day in 2026-12-02 2026-12-22; do
    cp "$root/docs/reader.log" "$work/logs/#korvane-dev.$day.log"
  done
  "$site_program" -q --title="korvane's channels" "$work/logs" "$work/site"
  KORVANE_WINDOW=820,560 "$0" "$work/site/#korvane.index.html" "$root/docs/site-index.png"
  KORVANE_DARK=1 KORVANE_WINDOW=820,560 "$0" "$work/site/#korvane.index.html" \
    "$root/docs/site-index-dark.png"
  KORVANE_WINDOW=820,200 "$0" "$work/site/index.html" "$root/docs/site-top.png"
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
# Blink's colour scheme 0 is the dark one.
if [ "${KORVANE_DARK:-}" = 1 ]; then
  args+=(--blink-settings=preferredColorScheme=0)
fi
# Chromium refuses to run as root with its sandbox on.
if [ "$(id -u)" -eq 0 ]; then
  args+=(--no-sandbox)
fi
mkdir -p "$(dirname "$picture")"
# A '#' or a '%' in the name would end the path or start an escape.
url=$(realpath "$page")
url=${url//%/%25}
url=${url//#/%23}
url=${url// /%20}
"$chromium" "${args[@]}" "file://$url" 2>"$profile/stderr" || {
  cat "$profile/stderr" >&2
  exit 1
}
echo "$picture"
