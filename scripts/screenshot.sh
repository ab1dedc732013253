#!/usr/bin/env bash
# Renders the page korvane makes of examples/chat.log to docs/example.png, in
# headless Chromium, for the README.
#
#   scripts/screenshot.sh [<page.html> [<picture.png>]]
#
# Without arguments the page is examples/chat.html, made afresh with
# build/korvane (or $KORVANE) when it is missing or older than the log or the
# program. Chromium is $KORVANE_CHROMIUM, or chromium from PATH.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ $# -ge 1 ]; then
  page=$1
else
  page=$root/examples/chat.html
  log=$root/examples/chat.log
  korvane=${KORVANE:-$root/build/korvane}
  if [ ! -e "$page" ] || [ "$log" -nt "$page" ] || [ "$korvane" -nt "$page" ]; then
    if [ ! -x "$korvane" ]; then
      echo "screenshot.sh: no $korvane; build it first (see README.md)" >&2
      exit 1
    fi
    "$korvane" "$log" "$page" >/dev/null
  fi
fi
picture=${2:-$root/docs/example.png}

chromium=${KORVANE_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
if [ -z "$chromium" ]; then
  echo "screenshot.sh: no Chromium; install chromium, or set KORVANE_CHROMIUM" >&2
  exit 1
fi

profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
args=(--headless --disable-gpu --no-first-run --disable-background-networking
  --disable-component-update --disable-sync --disable-quic --user-data-dir="$profile"
  --hide-scrollbars --force-device-scale-factor=1 --window-size=800,384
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
