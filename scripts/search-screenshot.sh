#!/bin/sh
# Renders a search of a small made-up archive to docs/search.png, as the
# README shows it: korvane-site from the build folder (BUILD, default build),
# Chromium from KORVANE_CHROMIUM or PATH.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
chromium=${KORVANE_CHROMIUM:-chromium}
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-search-shot.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/logs"
cat >"$work/logs/#korvane.2026-12-21.log" <<'LOG'
[09:00] <mira> good morning, everyone
[09:01] <tomas> morning! the nightly build failed again
[09:02] <mira> which step? the deploy or the tests?
[09:03] <tomas> the deploy: "permission denied" on the upload
LOG
cat >"$work/logs/#korvane.2026-12-22.log" <<'LOG'
[10:15] <mira> I fixed the deploy key, the build is green
[10:16] <tomas> Über-nice, thanks
[10:20] * mira deploys the docs too
LOG
cat >"$work/logs/#help.2026-12-22.log" <<'LOG'
[11:00] <kai> how do I deploy a site to a static host?
[11:02] <mira> copy the folder: korvane-site needs no server, search included
LOG
"$build/korvane-site" -q "$work/logs" "$work/site"
set -- --headless --disable-gpu --no-first-run --hide-scrollbars \
    --user-data-dir="$work/profile" --window-size=900,560 --virtual-time-budget=10000 \
    --screenshot="$root/docs/search.png"
if [ "$(id -u)" = 0 ]; then set -- --no-sandbox "$@"; fi
"$chromium" "$@" "file://$work/site/search.html?q=deploy*" 2>/dev/null
echo "wrote docs/search.png"
