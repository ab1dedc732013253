#!/usr/bin/env bash
# Measures korvane-site on a generated archive of dated logs, in the page
# cache: its first build against `cp -r` of the archive, a second run with
# nothing changed and one after a log was appended to, its peak memory with
# -j 4 beside a single korvane run's, and, where the Debian package irclog2html
# is installed, logs2html on a smaller archive of the same kind.
#
# Knobs (environment): LOGS (default 2000), CHANNELS (default 20), SIZE_MIB
# (the whole archive, default 1024), PEER_LOGS and PEER_SIZE_MIB (the archive
# for logs2html, default 40 logs of 40 MiB in all, two channels), RUNS (runs
# of each measurement, default 5; the median is given), SEED, BUILD_DIR
# (default build-bench), TMPDIR (where the temporary folder goes).
set -euo pipefail
shopt -s inherit_errexit
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
logs=${LOGS:-2000}
channels=${CHANNELS:-20}
size_mib=${SIZE_MIB:-1024}
peer_logs=${PEER_LOGS:-40}
peer_size_mib=${PEER_SIZE_MIB:-40}
runs=${RUNS:-5}
seed=${SEED:-1}

echo "Building (release) in $build ..."
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVANE_BENCH=ON \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
site=$build/korvane-site
korvane=$build/korvane
loggen=$build/korvane_loggen

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-site-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# An archive of N logs in C channels, S MiB in all: one log a channel a day,
# "#chanK.YYYY-MM-DD.log", consecutive days from 2020-01-01.
make_archive() {
    local dir=$1 n=$2 c=$3 mib=$4
    local each=$((mib * 1024 * 1024 / n))
    mkdir -p "$dir"
    local i day
    for ((i = 0; i < n; i++)); do
        day=$(date -u -d "2020-01-01 + $((i / c)) days" +%F)
        "$loggen" "$((seed + i))" "$each" "$dir/#chan$((i % c)).$day.log" 2>/dev/null
    done
}

now_us() { echo "${EPOCHREALTIME/[.,]/}"; }

# The median wall time in seconds of RUNS runs of "$@", each after `prepare`.
prepare=:
median() {
    local times=() i t0 t1
    for ((i = 0; i < runs; i++)); do
        eval "$prepare"
        t0=$(now_us)
        "$@" >/dev/null
        t1=$(now_us)
        times+=("$((t1 - t0))")
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.3f", a[int((NR+1)/2)]/1e6}'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3fx", a / b}'; }

echo "Generating $logs logs in $channels channels, $size_mib MiB ..."
archive=$work/logs
make_archive "$archive" "$logs" "$channels" "$size_mib"
cat "$archive"/* >/dev/null
jobs=$(nproc)

prepare='rm -rf "$work/copy"'
t_cp=$(median cp -r "$archive" "$work/copy")
prepare='rm -rf "$work/site"'
t_first=$(median "$site" -q "$archive" "$work/site")
prepare=:
t_none=$(median "$site" -q "$archive" "$work/site")
files=("$archive"/*)
one=${files[0]##*/}
prepare='echo "<n> one more line" >>"$archive/$one"'
t_append=$(median "$site" -q "$archive" "$work/site")
prepare=:

# Peak memory: that of the largest process, as /usr/bin/time reports it.
rss_site=$(/usr/bin/time -f %M "$site" -q -j 4 --force "$archive" "$work/site" 2>&1 >/dev/null | tail -1)
rss_one=$(/usr/bin/time -f %M "$korvane" -q --page=reader "$archive/$one" "$work/one.html" 2>&1 >/dev/null | tail -1)

echo
echo "archive: $logs logs, $channels channels, $(du -sh --apparent-size "$archive" | cut -f1); $jobs processors; median of $runs runs"
echo
echo "| | korvane-site | other | ratio | target |"
echo "|---|---|---|---|---|"
echo "| first build vs \`cp -r\` | $t_first s | $t_cp s | $(ratio "$t_first" "$t_cp") | 1.5x |"
echo "| nothing changed vs first build | $t_none s | $t_first s | $(ratio "$t_none" "$t_first") | 0.05x |"
echo "| one log appended vs first build | $t_append s | $t_first s | $(ratio "$t_append" "$t_first") | 0.1x |"
echo "| peak RSS, -j 4, largest process vs one korvane run | $rss_site KiB | $rss_one KiB | | 4x + 8 MiB |"

if command -v logs2html >/dev/null; then
    peer=$work/peer
    make_archive "$peer" "$peer_logs" 2 "$peer_size_mib"
    cat "$peer"/* >/dev/null
    prepare='rm -rf "$work/peer-site"'
    t_ks=$(median "$site" -q "$peer" "$work/peer-site")
    prepare='rm -rf "$work/peer-out"'
    peer_runs=$runs
    runs=${PEER_RUNS:-1}
    t_l2h=$(median logs2html --force -o "$work/peer-out" "$peer")
    runs=$peer_runs
    echo "| first build vs \`logs2html --force\` ($peer_logs logs, 2 channels, $peer_size_mib MiB) | $t_ks s | $t_l2h s | $(ratio "$t_ks" "$t_l2h") | 0.01x |"
else
    echo "(logs2html not installed: Debian package irclog2html)"
fi
