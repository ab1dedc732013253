#!/usr/bin/env bash
# Measures korvane-site's search on a generated archive (bench/archive.sh,
# as bench/site.sh makes it), in the page cache: the first build against
# one with --no-search, the index's size and the site's files, what a run
# with nothing changed and one after a day appended to a channel rewrite,
# and, in headless Chromium from a local web server, the time to the first
# results and the bytes a query downloads, and the peak memory of a build
# (GNU time's, of the run's own process). Each row ends with its verdict
# against the target.
#
# Knobs (environment): LOGS (default 2000), CHANNELS (default 20), SIZE_MIB
# (default 1024), RUNS (builds of each kind, default 3; the median is
# given), SEED, BUILD_DIR (default build-bench), TMPDIR, KORVANE_CHROMIUM
# (default chromium on PATH; without one the query rows are left out).
set -euo pipefail
shopt -s inherit_errexit
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
logs=${LOGS:-2000}
channels=${CHANNELS:-20}
size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-3}
seed=${SEED:-1}
chromium=${KORVANE_CHROMIUM:-$(command -v chromium || true)}

. "$root/bench/archive.sh" korvane-search-bench
verdict() { awk -v v="$1" -v t="$2" 'BEGIN {print (v <= t ? "ok" : "MISSED")}'; }


# Every file of the search with its inode: a file written again has a new one.
search_files() {
    find "$work/site/search" "$work/site/search.html" -type f -printf '%i %s %P\n' | sort
}

echo "Generating $logs logs in $channels channels, $size_mib MiB in all ..."
make_archive "$work/logs" "$logs" "$channels" "$size_mib"
# A rare word, in 50 lines of 50 logs across the archive.
i=0
while read -r f; do
    printf '[23:59:59] <bench> the zyzzyva came back %d\n' "$((i++))" >>"$f"
done < <(find "$work/logs" -type f | sort | awk -v n="$logs" 'NR % int((n + 49) / 50) == 1' | head -50)
log_bytes=$(du -sb "$work/logs" | cut -f1)

# First builds, each into a new SITEDIR.
prepare='rm -rf "$work/site"'
plain=$(median "$site" -q --no-search "$work/logs" "$work/site")
with=$(median "$site" -q "$work/logs" "$work/site")
ratio=$(awk -v a="$with" -v b="$plain" 'BEGIN {printf "%.2f", a / b}')
index_bytes=$(($(du -sb "$work/site/search" | cut -f1) + $(stat -c %s "$work/site/search.html")))
share=$(awk -v a="$index_bytes" -v b="$log_bytes" 'BEGIN {printf "%.1f", 100 * a / b}')
files=$(find "$work/site" -type f | wc -l)
page_bytes=$(stat -c %s "$work/site/search.html")
rm -rf "$work/site"
peak=$( { /usr/bin/time -f %M "$site" -q "$work/logs" "$work/site" >/dev/null; } 2>&1 | tail -1)
rm -rf "$work/site"
peak4=$( { /usr/bin/time -f %M "$site" -q -j 4 "$work/logs" "$work/site" >/dev/null; } 2>&1 | tail -1)

# One more run on the site, its wall time in seconds.
again() {
    local t0 t1
    t0=$(now_us)
    "$site" -q "$work/logs" "$work/site"
    t1=$(now_us)
    awk -v t="$((t1 - t0))" 'BEGIN {printf "%.3f", t / 1e6}'
}

before=$(search_files)
nochange=$(again)
same=$(comm -3 <(echo "$before") <(search_files) | wc -l)

last=$(find "$work/logs" -name '#chan0.*' | sort | tail -1)
day=${last##*#chan0.}
day=${day%.log}
next=$(date -u -d "$day + 1 day" +%F)
"$loggen" "$((seed + logs))" "$((size_mib * 1024 * 1024 / logs))" "$work/logs/#chan0.$next.log" 2>/dev/null
before=$(search_files)
append_s=$(again)
after=$(search_files)
rewritten=$(comm -13 <(echo "$before") <(echo "$after") | awk '{s += $2} END {print s + 0}')
total=$(echo "$after" | awk '{s += $2} END {print s}')
appended=$(awk -v a="$rewritten" -v b="$total" 'BEGIN {printf "%.2f", 100 * a / b}')

printf '\n%-46s %12s %12s  %s\n' "measure" "value" "target" "verdict"
row() { printf '%-46s %12s %12s  %s\n' "$@"; }
row "first build, --no-search (s)" "$plain" "" ""
row "first build with search (s)" "$with" "" ""
row "with search / --no-search" "${ratio}x" "3x" "$(verdict "$ratio" 3)"
row "index and search.html / logs (%)" "$share" "50" "$(verdict "$share" 50)"
row "files in the site" "$files" "10000" "$(verdict "$files" 10000)"
row "search.html with its script (bytes)" "$page_bytes" "50000" "$(verdict "$page_bytes" 50000)"
row "first build with search: peak memory (KiB)" "$peak" "" ""
row "  the same with -j 4 (KiB)" "$peak4" "" ""
row "no change: search files written again" "$same" "0" "$(verdict "$same" 0)"
row "no change: the run (s)" "$nochange" "" ""
row "a day appended: index bytes rewritten (%)" "$appended" "1" "$(verdict "$appended" 1)"
row "a day appended: the run (s)" "$append_s" "" ""

if [[ -z $chromium ]]; then
    echo "(no Chromium: the queries are not measured)"
    exit 0
fi
echo
printf '%-28s %8s %8s %16s %12s  %s\n' "query (local web server)" "first ms" "done ms" "count" "bytes" "verdict"
python3 "$root/bench/search_query.py" "$chromium" "$work/site" \
    zyzzyva the "the&page=2" "kernel build" '"build error"' "upd*" "nick:kazu" |
    while IFS=$'\t' read -r q first done count bytes; do
        case $q in
            zyzzyva) target_ms=300 target_bytes=200000 ;;
            the | the\&page=2) target_ms=1000 target_bytes=500000 ;;
            *) target_ms="" target_bytes="" ;;
        esac
        v=""
        if [[ -n $target_ms ]]; then
            v="$(verdict "$first" "$target_ms") (<= $target_ms ms), $(verdict "$bytes" "$target_bytes") (<= $target_bytes B)"
        fi
        printf '%-28s %8s %8s %16s %12s  %s\n' "$q" "$first" "$done" "$count" "$bytes" "$v"
    done
