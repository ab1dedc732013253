#!/usr/bin/env bash
# Measures korvane-site on a generated archive of dated logs, in the page
# cache: its first build against `cp -r` of the archive, a second run with
# nothing changed and one after a log was appended to, its peak memory with
# -j 4 beside a single korvane run's (that of its largest process, and that
# of the run and its workers together, sampled in /proc), and, where the
# Debian package irclog2html is installed, logs2html on a smaller archive of
# the same kind. Each row ends with its verdict against the target.
#
# Knobs (environment): LOGS (default 2000), CHANNELS (default 20), SIZE_MIB
# (the whole archive, default 1024), PEER_LOGS and PEER_SIZE_MIB (the archive
# for logs2html, default 40 logs of 40 MiB in all, two channels), RUNS (runs
# of each measurement, default 5; the median is given, and for the first
# build against cp -r the median of the ratios of alternating pairs), SEED, BUILD_DIR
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

. "$root/bench/archive.sh" korvane-site-bench


ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3fx", a / b}'; }

# RUNS pairs of runs, "$a" then "$b" (each a command line, run after its
# prepare_a or prepare_b), alternating, so that a change in the machine's
# load reaches both alike. Prints the median of each's times and the median
# of the ratios b/a of the pairs, with their range.
paired() {
    local ta=() tb=() i t0 t1
    for ((i = 0; i < runs; i++)); do
        eval "$prepare_a"
        t0=$(now_us)
        eval "$a" >/dev/null
        t1=$(now_us)
        ta+=("$((t1 - t0))")
        eval "$prepare_b"
        t0=$(now_us)
        eval "$b" >/dev/null
        t1=$(now_us)
        tb+=("$((t1 - t0))")
    done
    paste <(printf '%s\n' "${ta[@]}") <(printf '%s\n' "${tb[@]}") | awk '
        {a[NR] = $1; b[NR] = $2; r[NR] = $2 / $1}
        function median(v, n,   i, j, t) {
            for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) {
                t = v[j]; v[j] = v[j - 1]; v[j - 1] = t
            }
            return v[int((n + 1) / 2)]
        }
        END {
            n = NR
            lo = hi = r[1]
            for (i = 1; i <= n; i++) { if (r[i] < lo) lo = r[i]; if (r[i] > hi) hi = r[i] }
            printf "%.3f %.3f %.3f %.3f %.3f\n", median(a, n) / 1e6, median(b, n) / 1e6, median(r, n), lo, hi
        }'
}

# "met" or "missed": whether $1 is at most $2.
verdict() { awk -v a="$1" -v b="$2" 'BEGIN {print (a <= b ? "met" : "missed")}'; }

# The memory of a run and of its workers together, while it runs: "$@" is
# started and its processes are looked at every millisecond in /proc (the
# run's own, and its children, found again every 16 looks). Prints three
# figures in KiB: the largest sum of their resident sizes (VmRSS) seen at one
# look; the sum of the peaks (VmHWM) of every process that took part, an
# upper bound of the first that no look can miss; the run's own peak. Then
# the number of processes.
peak_together() {
    "$@" >/dev/null &
    local pid=$!
    perl -e '
        my $root = shift;
        my (%children, %peak);
        my ($most, $looks) = (0, 0);
        sub field {
            my ($pid, $name) = @_;
            open(my $f, "<", "/proc/$pid/status") or return undef;
            while (<$f>) { return $1 if /^$name:\s+(\d+)/ }
            return undef;
        }
        for (;;) {
            if ($looks++ % 16 == 0 && opendir(my $d, "/proc")) {
                for my $p (grep { /^\d+$/ && !$children{$_} } readdir $d) {
                    open(my $f, "<", "/proc/$p/stat") or next;
                    my $stat = <$f> // next;
                    $children{$p} = 1 if $stat =~ /\)\s+\S+\s+(\d+)/ && $1 == $root;
                }
            }
            # A process that has ended has no VmRSS any more.
            my $sum = 0;
            for my $p ($root, keys %children) {
                my $rss = field($p, "VmRSS");
                if (!defined $rss) {
                    last if $p == $root;
                    delete $children{$p};
                    next;
                }
                $sum += $rss;
                # The kernel counts both in steps: the peak is never taken
                # as less than a size seen.
                for my $seen (field($p, "VmHWM") // 0, $rss) {
                    $peak{$p} = $seen if $seen > ($peak{$p} // 0);
                }
            }
            last unless defined field($root, "VmRSS");
            $most = $sum if $sum > $most;
            select(undef, undef, undef, 0.001);
        }
        my $bound = 0;
        $bound += $_ for values %peak;
        printf "%d %d %d %d\n", $most, $bound, $peak{$root} // 0, scalar(keys %peak);
    ' "$pid"
    wait "$pid"
}

echo "Generating $logs logs in $channels channels, $size_mib MiB ..."
archive=$work/logs
make_archive "$archive" "$logs" "$channels" "$size_mib"
cat "$archive"/* >/dev/null
jobs=$(nproc)

# The first build against cp -r: alternating pairs, whose ratios are what
# counts on a machine that others use too.
prepare_a='rm -rf "$work/copy"'
a='cp -r "$archive" "$work/copy"'
prepare_b='rm -rf "$work/copy" "$work/site"'
b='"$site" -q "$archive" "$work/site"'
read -r t_cp t_first r_first r_first_lo r_first_hi < <(paired)
rm -rf "$work/copy"
prepare=:
t_none=$(median "$site" -q "$archive" "$work/site")
files=("$archive"/*)
one=${files[0]##*/}
prepare='echo "<n> one more line" >>"$archive/$one"'
t_append=$(median "$site" -q "$archive" "$work/site")
prepare=:

# Peak memory: that of the largest process, as /usr/bin/time reports it;
# and that of the run's processes together.
rss_site=$(/usr/bin/time -f %M "$site" -q -j 4 --force "$archive" "$work/site" 2>&1 >/dev/null | tail -1)
rss_one=$(/usr/bin/time -f %M "$korvane" -q --page=reader "$archive/$one" "$work/one.html" 2>&1 >/dev/null | tail -1)
read -r rss_sum rss_bound rss_run rss_procs < <(peak_together "$site" -q -j 4 --force "$archive" "$work/site")
rss_target=$((4 * rss_one + 8192))

echo
echo "archive: $logs logs, $channels channels, $(du -sh --apparent-size "$archive" | cut -f1); $jobs processors; median of $runs runs"
echo
echo "| | korvane-site | other | ratio | target |"
echo "|---|---|---|---|---|"
r_first=${r_first}x
r_none=$(ratio "$t_none" "$t_first")
r_append=$(ratio "$t_append" "$t_first")
echo "| first build vs \`cp -r\` (median of the pairs' ratios; range $r_first_lo to $r_first_hi) | $t_first s | $t_cp s | $r_first | 1.5x: $(verdict "${r_first%x}" 1.5) |"
echo "| nothing changed vs first build | $t_none s | $t_first s | $r_none | 0.05x: $(verdict "${r_none%x}" 0.05) |"
echo "| one log appended vs first build | $t_append s | $t_first s | $r_append | 0.1x: $(verdict "${r_append%x}" 0.1) |"
echo "| peak RSS, -j 4, largest process vs one korvane run | $rss_site KiB | $rss_one KiB | | |"
echo "| peak RSS, -j 4, the run and its workers together (sampled sum; sum of each one's peak) vs one korvane run | $rss_sum KiB; $rss_bound KiB | $rss_one KiB | | 4x + 8 MiB = $rss_target KiB: $(verdict "$rss_sum" "$rss_target"), bound $(verdict "$rss_bound" "$rss_target") |"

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
    r_l2h=$(ratio "$t_ks" "$t_l2h")
    echo "| first build vs \`logs2html --force\` ($peer_logs logs, 2 channels, $peer_size_mib MiB) | $t_ks s | $t_l2h s | $r_l2h | 0.01x: $(verdict "${r_l2h%x}" 0.01) |"
else
    echo "(logs2html not installed: Debian package irclog2html)"
fi
echo
echo "Memory together: $rss_procs processes (the run and its workers), the run's own peak $rss_run KiB."
