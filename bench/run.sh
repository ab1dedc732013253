#!/usr/bin/env bash
# Measures korvane against the floor of moving the bytes once (dd) and against
# other converters, on synthetic logs held in the page cache, and prints one
# small table. Builds in release mode in its own build folder; the logs and
# pages live in a temporary folder that is removed at the end.
#
# Knobs (environment): PAIRS (alternating runs against dd, default 9),
# PEER_PAIRS (against each other converter, default 3), SIZE_MIB (the big
# log, default 256), SEED (default 1), BUILD_DIR (default build-bench),
# TMPDIR (where the temporary folder goes), STAGES=0 to skip the in-memory
# stage benchmarks at the end, BEFORE (a korvane binary of older code, to
# compare on one CPU, on tmpfs and with the reader pages), SHM (a tmpfs
# folder for that row, default /dev/shm), TTY_ROUNDS (rounds of the
# console's rows, default 11).
set -euo pipefail
shopt -s inherit_errexit
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
pairs=${PAIRS:-9}
peer_pairs=${PEER_PAIRS:-3}
size_mib=${SIZE_MIB:-256}
seed=${SEED:-1}
stages=${STAGES:-1}

echo "Building (release) in $build ..."
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVANE_BENCH=ON \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
korvane=$build/korvane
loggen=$build/korvane_loggen

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-bench.XXXXXX")
shm=${SHM:-/dev/shm}
shm_work=
if [ "$(stat -f -c %T "$shm" 2>/dev/null)" = tmpfs ]; then
    shm_work=$(mktemp -d "$shm/korvane-bench.XXXXXX")
fi
trap 'rm -rf "$work" ${shm_work:+"$shm_work"}' EXIT
tty_rounds=${TTY_ROUNDS:-11}

small=$work/small.log     # 1 MiB of chat
big=$work/big.log         # SIZE_MIB of chat, lines of about 60 bytes
part=$work/part.log       # an eighth of that, for the size row
mid=$work/mid.log         # a quarter of it, for the other converters
long=$work/long.log       # SIZE_MIB of the same chat in 1 MiB lines
oneline=$work/oneline.log # 64 MiB in one line, and 4 MiB, for the memory rows
ends=$work/ends.log       # 64 MiB of line ends alone, and 4 MiB, likewise
"$loggen" "$seed" 1M "$small" 2>/dev/null
big_info=$("$loggen" "$seed" "${size_mib}M" "$big" 2>&1)
"$loggen" "$seed" "$((size_mib * 128))K" "$part" 2>/dev/null
"$loggen" "$seed" "$((size_mib * 256))K" "$mid" 2>/dev/null
"$loggen" --line-bytes=1M "$seed" "${size_mib}M" "$long" 2>/dev/null
for size in 4M 64M; do
    { printf '\037'; head -c "$size" <(yes 'word <x>' | tr '\n' '\t'); } >"$oneline.$size"
    head -c "$size" /dev/zero | tr '\0' '\n' >"$ends.$size"
done
big_bytes=$(stat -c %s "$big")
part_bytes=$(stat -c %s "$part")

# Into the page cache, and the binaries too.
cat "$small" "$big" "$part" "$mid" "$long" >/dev/null

now_us() { echo "${EPOCHREALTIME/[.,]/}"; }

# Every command writes into the temporary folder, on the same file system,
# so that korvane and dd pay the same for writing. The previous output is
# removed outside the timing. korvane's progress marks go to /dev/null.
log=$big
run_korvane() { "$korvane" "$log" "$work/out.html" >/dev/null; }
# The console on a pseudo-terminal, as a user watching the marks has it,
# against the same run under the same wrapper with the console thrown away:
# the wrapper's own start costs both the same.
run_korvane_tty() { script -qfec "$korvane $log $work/out.html" /dev/null >/dev/null; }
run_korvane_tty_null() { script -qfec "$korvane $log $work/out.html >/dev/null" /dev/null >/dev/null; }
# Writing the same console bytes to the same kind of terminal, and the
# wrapper alone: the floor of what showing the marks costs.
run_console_floor() { script -qfec "cat $work/console" /dev/null >/dev/null; }
run_console_none() { script -qfec "cat /dev/null" /dev/null >/dev/null; }
# On tmpfs, against BEFORE, the page beside it.
run_korvane_shm() { "$korvane" "$log" "$shm_work/out.html" >/dev/null; }
run_before_shm() { "$BEFORE" "$log" "$shm_work/out.html" >/dev/null; }
# On one processor: the page is then written without a thread of its own.
run_korvane_cpu0() { taskset -c 0 "$korvane" "$log" "$work/out.html" >/dev/null; }
# The code before the fast block translation, when BEFORE names its binary.
run_before_cpu0() { taskset -c 0 "$BEFORE" "$log" "$work/out.html" >/dev/null; }
run_before_reader() { "$BEFORE" --page=reader "$log" "$work/out.html" >/dev/null; }
# With the options: the UTF-8 repair, the mIRC codes, both.
run_korvane_utf8() { "$korvane" --charset=utf-8 "$log" "$work/out.html" >/dev/null; }
run_korvane_mirc() { "$korvane" --codes=mirc "$log" "$work/out.html" >/dev/null; }
run_korvane_both() { "$korvane" --codes=mirc --charset=utf-8 "$log" "$work/out.html" >/dev/null; }
run_korvane_reader() { "$korvane" --page=reader "$log" "$work/out.html" >/dev/null; }
# Writing the reader page's bytes alone, whatever makes them: a copy of one.
run_dd_reader() { dd if="$work/reader.page" of="$work/out.copy" bs=64k status=none; }
# The plain run with the kernel pinned (KORVANE_KERNEL), against the best.
run_korvane_kernel() { KORVANE_KERNEL=$kernel "$korvane" "$log" "$work/out.html" >/dev/null; }
run_dd() { dd if="$log" of="$work/out.copy" bs=64k status=none; }
# The copy that is as safe as korvane's replacing run: a new file renamed
# over the old one, in the same folder.
run_dd_mv() { dd if="$log" of="$work/out.tmp" bs=64k status=none && mv "$work/out.tmp" "$work/out.copy"; }
# On two CPUs.
run_korvane_cpu01() { taskset -c 0,1 "$korvane" "$log" "$work/out.html" >/dev/null; }
run_ansi2html() { ansi2html <"$log" >"$work/out.peer"; }
run_aha() { aha <"$log" >"$work/out.peer"; }

# Microseconds of wall time for one run of the named command. Each output
# is removed first, outside the timing, unless KEEP is set: then every run
# replaces the file that the one before it wrote, as a user's second run does.
timed() {
    [ -n "${KEEP:-}" ] || rm -f "$work"/out.* ${shm_work:+"$shm_work"/out.*}
    local t0 t1
    t0=$(now_us)
    "$1"
    t1=$(now_us)
    check_blocks
    echo $((t1 - t0))
}

# After every run, a page takes no more blocks than its size needs and one
# more: none of those allocated ahead is left past its end. Each page seen
# leaves a line in $work/blocks: its blocks past those its size fills, and
# its name.
check_blocks() {
    local page size blocks block need
    for page in "$work/out.html" ${shm_work:+"$shm_work/out.html"}; do
        [ -f "$page" ] || continue
        read -r size blocks < <(stat -c '%s %b' "$page")
        block=$(stat -f -c %S "$page")
        need=$(((size + block - 1) / block * block))
        echo "$(((blocks * 512 - need) / block)) $page" >>"$work/blocks"
    done
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs A and B alternately N times (after one untimed run of each); sets
# med_a and med_b, median microseconds. Optional 4th and 5th arguments: the
# logs A and B read (default: both the big log).
alternate() {
    local n=$1 a=$2 b=$3 log_a=${4:-$big} log_b=${5:-$big} i
    local -a ta=() tb=()
    log=$log_a; "$a"
    log=$log_b; "$b"
    for ((i = 0; i < n; i++)); do
        log=$log_a; ta+=("$(timed "$a")")
        log=$log_b; tb+=("$(timed "$b")")
    done
    log=$big
    med_a=$(median "${ta[@]}")
    med_b=$(median "${tb[@]}")
}

# MB (10^6 bytes) per second of log, from bytes and microseconds.
rate() { awk -v b="$1" -v us="$2" 'BEGIN { printf "%.0f", b / us }'; }
secs() { awk -v us="$1" 'BEGIN { printf "%.3f s", us / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
row() { printf '%-28s %10s %10s %10s %9s %9s\n' "$@"; }
# met (and the aim) when the ratio is at most the target (the aim).
verdict() { awk -v r="${1%x}" -v t="$2" -v a="$3" 'BEGIN {
    print r <= a ? "met, and the aim" : r <= t ? "met" : "missed" }'; }

commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git -C "$root" status --porcelain -- src 2>/dev/null)" ]; then
    commit="$commit (src/ modified)"
fi
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
echo
echo "korvane benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit"
echo "machine: $(nproc) cores${cpu:+, $cpu}, $(uname -sr)," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg) (others' work makes the figures noisy)"
echo "log: $big_info" | sed "s|$work/||"
echo "times: median of alternating runs (korvane, other, korvane, other, ...);"
echo "ratio: korvane's time over the other's; MB/s: 10^6 bytes of log a second"
echo
row "" "korvane" "other" "ratio" "korvane" "other"
row "" "" "" "" "MB/s" "MB/s"

alternate "$pairs" run_korvane run_dd
ratio_dd=$(ratio "$med_a" "$med_b")
row "vs dd bs=64k, $pairs pairs" "$(secs "$med_a")" "$(secs "$med_b")" "$ratio_dd" \
    "$(rate "$big_bytes" "$med_a")" "$(rate "$big_bytes" "$med_b")"
KEEP=1 alternate "$pairs" run_korvane run_dd_mv
ratio_dd_mv=$(ratio "$med_a" "$med_b")
row "  replacing, vs dd && mv" "$(secs "$med_a")" "$(secs "$med_b")" "$ratio_dd_mv" \
    "$(rate "$big_bytes" "$med_a")" "$(rate "$big_bytes" "$med_b")"
KEEP=1 alternate "$pairs" run_korvane run_dd
ratio_dd_kept=$(ratio "$med_a" "$med_b")
row "  replacing, vs dd in place" "$(secs "$med_a")" "$(secs "$med_b")" "$ratio_dd_kept" \
    "$(rate "$big_bytes" "$med_a")" "$(rate "$big_bytes" "$med_b")"
alternate "$pairs" run_korvane_both run_dd
ratio_dd_both=$(ratio "$med_a" "$med_b")
row "  mirc+utf-8, vs dd" "$(secs "$med_a")" "$(secs "$med_b")" "$ratio_dd_both" \
    "$(rate "$big_bytes" "$med_a")" "$(rate "$big_bytes" "$med_b")"

mid_mib=$(awk -v m="$size_mib" 'BEGIN { printf "%g", m / 4 }')
mid_bytes=$(stat -c %s "$mid")
for peer in ansi2html aha; do
    if command -v "$peer" >/dev/null; then
        alternate "$peer_pairs" run_korvane "run_$peer" "$mid" "$mid"
        if [ "$peer" = ansi2html ]; then
            ratio_ansi2html=$(ratio "$med_a" "$med_b")
        fi
        row "vs $peer, $mid_mib MiB log" "$(secs "$med_a")" "$(secs "$med_b")" \
            "$(ratio "$med_a" "$med_b")" "$(rate "$mid_bytes" "$med_a")" \
            "$(rate "$mid_bytes" "$med_b")"
    else
        row "vs $peer" "skipped: $peer is not installed (Debian: colorized-logs, aha)"
    fi
done

echo
echo "korvane alone (ratio: first time over second, scaled to equal sizes)"
if command -v script >/dev/null; then
    # What the console costs on a terminal, the run with it less the run with
    # it thrown away, against its floor, the same bytes written by cat less
    # the wrapper alone; each the median of the rounds' differences, the
    # four runs of a round taking turns.
    "$korvane" "$big" "$work/out.html" >"$work/console"
    run_korvane_tty; run_korvane_tty_null; run_console_floor; run_console_none
    tty_on=() tty_off=() costs=() floors=()
    for ((i = 0; i < tty_rounds; i++)); do
        a=$(timed run_korvane_tty) b=$(timed run_korvane_tty_null)
        c=$(timed run_console_floor) d=$(timed run_console_none)
        tty_on+=("$a") tty_off+=("$b") costs+=($((a - b))) floors+=($((c - d)))
    done
    med_a=$(median "${tty_on[@]}")
    med_b=$(median "${tty_off[@]}")
    row "console on a terminal" "$(secs "$med_a")" "$(secs "$med_b")" "$(ratio "$med_a" "$med_b")" \
        "$(rate "$big_bytes" "$med_a")" "$(rate "$big_bytes" "$med_b")"
    med_a=$(median "${costs[@]}")
    med_b=$(median "${floors[@]}")
    ratio_tty=$(ratio "$med_a" "$med_b")
    row "  its cost vs the floor" "$(secs "$med_a")" "$(secs "$med_b")" "$ratio_tty" "" ""
else
    row "console on a terminal" "skipped: script is not installed"
fi
if command -v taskset >/dev/null; then
    alternate "$pairs" run_korvane_cpu0 run_korvane
    row "one CPU vs all" "$(secs "$med_a")" "$(secs "$med_b")" "$(ratio "$med_a" "$med_b")" \
        "$(rate "$big_bytes" "$med_a")" "$(rate "$big_bytes" "$med_b")"
    alternate "$pairs" run_korvane_cpu01 run_korvane_cpu0
    ratio_cpu01=$(ratio "$med_a" "$med_b")
    row "two CPUs vs one" "$(secs "$med_a")" "$(secs "$med_b")" "$ratio_cpu01" \
        "$(rate "$big_bytes" "$med_a")" "$(rate "$big_bytes" "$med_b")"
    # User and system time of a whole run, against the same binary on one
    # CPU: what the threads and their hand-overs cost.
    # Bash's own timing, to the millisecond.
    cpu_us() {
        [ -n "${KEEP:-}" ] || rm -f "$work"/out.*
        local TIMEFORMAT='%3U %3S' t
        t=$({ time "$@" >/dev/null 2>&1; } 2>&1)
        awk -v t="$t" 'BEGIN { split(t, f, " "); printf "%d\n", (f[1] + f[2]) * 1e6 }'
    }
    {
        cpu_a=() cpu_b=()
        for ((i = 0; i < pairs; i++)); do
            cpu_a+=("$(cpu_us "$korvane" "$big" "$work/out.html")")
            cpu_b+=("$(cpu_us taskset -c 0 "$korvane" "$big" "$work/out.html")")
        done
        med_a=$(median "${cpu_a[@]}")
        med_b=$(median "${cpu_b[@]}")
        ratio_cpu_time=$(ratio "$med_a" "$med_b")
        row "CPU time, all vs one CPU" "$(secs "$med_a")" "$(secs "$med_b")" "$ratio_cpu_time" "" ""
    }
    if [ -n "${BEFORE:-}" ]; then
        alternate "$pairs" run_korvane_cpu0 run_before_cpu0
        ratio_cpu0=$(ratio "$med_a" "$med_b")
        row "one CPU vs BEFORE, one CPU" "$(secs "$med_a")" "$(secs "$med_b")" "$ratio_cpu0" \
            "$(rate "$big_bytes" "$med_a")" "$(rate "$big_bytes" "$med_b")"
    fi
else
    row "one CPU" "skipped: taskset is not installed"
fi
if [ -n "${BEFORE:-}" ] && [ -n "$shm_work" ]; then
    alternate "$pairs" run_korvane_shm run_before_shm
    ratio_shm=$(ratio "$med_a" "$med_b")
    row "on tmpfs vs BEFORE" "$(secs "$med_a")" "$(secs "$med_b")" "$ratio_shm" \
        "$(rate "$big_bytes" "$med_a")" "$(rate "$big_bytes" "$med_b")"
elif [ -n "${BEFORE:-}" ]; then
    row "on tmpfs vs BEFORE" "skipped: $shm is no tmpfs (SHM names one)"
fi
# Times the command $2 against $3 on the big log and prints the row $1;
# the ratio is left in $last_ratio.
compared_row() {
    alternate "$pairs" "$2" "$3"
    last_ratio=$(ratio "$med_a" "$med_b")
    row "$1" "$(secs "$med_a")" "$(secs "$med_b")" "$last_ratio" \
        "$(rate "$big_bytes" "$med_a")" "$(rate "$big_bytes" "$med_b")"
}
compared_row "--charset=utf-8 vs plain" run_korvane_utf8 run_korvane
ratio_utf8=$last_ratio
compared_row "--codes=mirc vs plain" run_korvane_mirc run_korvane
ratio_mirc=$last_ratio
compared_row "both options vs plain" run_korvane_both run_korvane
ratio_both=$last_ratio
"$korvane" --page=reader "$big" "$work/reader.page" >/dev/null
compared_row "--page=reader vs plain" run_korvane_reader run_korvane
ratio_reader=$last_ratio
compared_row "  dd of that page vs plain" run_dd_reader run_korvane
ratio_reader_copy=$last_ratio
compared_row "  reader vs dd of its page" run_korvane_reader run_dd_reader
ratio_reader_dd=$last_ratio
if [ -n "${BEFORE:-}" ]; then
    compared_row "--page=reader vs BEFORE's" run_korvane_reader run_before_reader
    ratio_reader_before=$last_ratio
fi
rm -f "$work/reader.page"
for kernel in portable sse2; do
    alternate "$pairs" run_korvane_kernel run_korvane
    row "plain, $kernel vs the best" "$(secs "$med_a")" "$(secs "$med_b")" \
        "$(ratio "$med_a" "$med_b")" "$(rate "$big_bytes" "$med_a")" "$(rate "$big_bytes" "$med_b")"
done
alternate "$pairs" run_korvane run_korvane "$big" "$long"
ratio_lines=$(ratio "$med_a" "$med_b")
row "60-byte vs 1 MiB lines" "$(secs "$med_a")" "$(secs "$med_b")" \
    "$ratio_lines" "$(rate "$big_bytes" "$med_a")" \
    "$(rate "$big_bytes" "$med_b")"
alternate "$pairs" run_korvane run_korvane "$big" "$part"
row "$size_mib MiB vs $(awk -v m="$size_mib" 'BEGIN { printf "%g", m / 8 }') MiB log" "$(secs "$med_a")" "$(secs "$med_b")" \
    "$(ratio "$med_a" "$(awk -v t="$med_b" -v a="$big_bytes" -v b="$part_bytes" \
        'BEGIN { print t * a / b }')")" \
    "$(rate "$big_bytes" "$med_a")" "$(rate "$part_bytes" "$med_b")"

echo
# Peak resident memory, the largest of three runs, korvane and dd bs=64k
# taking turns on the same log, so that both meet the same machine. The
# memory is measured against dd's and against itself on the small log: the
# figure alone moves with the libraries and the kernel.
peak_kib() {
    /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null
    tail -n 1 "$work/rss"
}
# Sets rss_a (korvane, as $peak_prefix runs it) and rss_b (dd) for the log $1.
peak_prefix=()
peak_options=()
peaks() {
    local i m
    rss_a=0 rss_b=0
    for i in 1 2 3; do
        rm -f "$work"/out.*
        m=$(peak_kib "${peak_prefix[@]}" "$korvane" "${peak_options[@]}" "$1" "$work/out.html")
        ((m > rss_a)) && rss_a=$m
        rm -f "$work"/out.*
        m=$(peak_kib dd if="$1" of="$work/out.copy" bs=64k status=none)
        ((m > rss_b)) && rss_b=$m
    done
    return 0
}
# Translating on several threads may take up to 1.5x; the run on one
# processor, which has none, 1.25x.
rss_target=1.5
rss_target_one=1.25
rss_growth=128
memory_row() {
    printf '%-28s %7d KiB %7d KiB %8s   %s\n' "$1" "$rss_a" "$rss_b" "$(ratio "$rss_a" "$rss_b")" \
        "$(verdict "$(ratio "$rss_a" "$rss_b")" "$rss_target" 0)"
}
if [ -x /usr/bin/time ]; then
    echo "peak RSS (/usr/bin/time -f %M, largest of 3 runs each, taking turns with dd);"
    echo "target: at most ${rss_target}x dd's on the same log"
    printf '%-28s %11s %11s %8s   %s\n' "" "korvane" "dd bs=64k" "ratio" "target"
    peaks "$small"
    rss_small=$rss_a
    memory_row "1 MiB log"
    peaks "$big"
    rss_big=$rss_a
    rss_b_big=$rss_b
    memory_row "$size_mib MiB log"
    peaks "$long"
    memory_row "$size_mib MiB in 1 MiB lines"
    # However long the line and however many the line ends, the memory
    # stays what it is for a few MiB of the same.
    odd_row() {
        printf '%-28s %7d KiB %7d KiB %8s\n' "$1" "$rss_a" "$rss_b" "$(ratio "$rss_a" "$rss_b")"
    }
    peaks "$oneline.4M"
    rss_oneline_small=$rss_a
    odd_row "4 MiB in one line"
    peaks "$oneline.64M"
    rss_oneline=$rss_a
    odd_row "64 MiB in one line"
    peaks "$ends.4M"
    rss_ends_small=$rss_a
    odd_row "4 MiB of line ends"
    peaks "$ends.64M"
    rss_ends=$rss_a
    odd_row "64 MiB of line ends"
    if command -v taskset >/dev/null; then
        peak_prefix=(taskset -c 0)
        saved_target=$rss_target
        rss_target=$rss_target_one
        peaks "$big"
        rss_one=$rss_a
        rss_b_one=$rss_b
        memory_row "$size_mib MiB log, one CPU (${rss_target}x)"
        rss_target=$saved_target
        peak_prefix=()
    fi
    # The reader page's memory is held to being flat, not to dd's.
    peak_options=(--page=reader)
    peaks "$small"
    rss_reader_small=$rss_a
    printf '%-28s %7d KiB %7d KiB %8s\n' "1 MiB log, reader page" "$rss_a" "$rss_b" "$(ratio "$rss_a" "$rss_b")"
    peaks "$big"
    rss_reader_big=$rss_a
    printf '%-28s %7d KiB %7d KiB %8s\n' "$size_mib MiB log, reader page" "$rss_a" "$rss_b" "$(ratio "$rss_a" "$rss_b")"
    peak_options=()
else
    echo "peak RSS: NOT MEASURED, /usr/bin/time is missing (Debian package: time)"
fi

echo "target: a fresh page, each output removed before its run, at most 1.0x dd (aim 0.9x):" \
    "$(verdict "$ratio_dd" 1.0 0.9) ($ratio_dd)"
echo "target: replacing the page, at most 1.1x dd && mv (aim 1.0x):" \
    "$(verdict "$ratio_dd_mv" 1.1 1.0) ($ratio_dd_mv; in place: $ratio_dd_kept)"
echo "target: a fresh page with --codes=mirc --charset=utf-8, at most 1.3x dd:" \
    "$(verdict "$ratio_dd_both" 1.3 1.3) ($ratio_dd_both)"
if [ -n "${ratio_cpu_time:-}" ]; then
    echo "target: CPU time at most 2.5x the same binary's on one CPU:" \
        "$(verdict "$ratio_cpu_time" 2.5 2.5) ($ratio_cpu_time)"
fi
if [ -n "${ratio_cpu01:-}" ]; then
    echo "target: on two CPUs faster than on one, a ratio under 1.00x:" \
        "$(verdict "$ratio_cpu01" 0.999 0.999) ($ratio_cpu01)"
fi
if [ -n "${ratio_tty:-}" ]; then
    echo "target: the console's cost on a terminal at most 1.75x its floor, median of $tty_rounds rounds (aim: none):" \
        "$(verdict "$ratio_tty" 1.75 0) ($ratio_tty)"
fi
echo "target: 60-byte lines at most 2.0x the time of 1 MiB lines:" \
    "$(verdict "$ratio_lines" 2.0 2.0) ($ratio_lines)"
echo "target: --charset=utf-8 at most 1.15x the plain run: $(verdict "$ratio_utf8" 1.15 1.15) ($ratio_utf8)"
echo "target: --codes=mirc at most 1.3x the plain run: $(verdict "$ratio_mirc" 1.3 1.3) ($ratio_mirc)"
echo "target: both options at most 1.4x the plain run: $(verdict "$ratio_both" 1.4 1.4) ($ratio_both)"
echo "target: --page=reader at most 1.5x the plain run: $(verdict "$ratio_reader" 1.5 1.5)" \
    "($ratio_reader; copying a file of its page's size alone: $ratio_reader_copy)"
echo "target: --page=reader at most 1.1x dd of a file of its page's size:" \
    "$(verdict "$ratio_reader_dd" 1.1 1.1) ($ratio_reader_dd)"
if [ -n "${ratio_ansi2html:-}" ]; then
    echo "target: on the $mid_mib MiB log at least 10x faster than ansi2html, a ratio of at most 0.10x:" \
        "$(verdict "$ratio_ansi2html" 0.10 0.10) ($ratio_ansi2html)"
fi
if [ -n "${ratio_cpu0:-}" ]; then
    echo "target: on one CPU no slower than BEFORE: $(verdict "$ratio_cpu0" 1.0 1.0) ($ratio_cpu0)"
fi
if [ -n "${ratio_reader_before:-}" ]; then
    echo "target: the reader page at most 3% slower than BEFORE's:" \
        "$(verdict "$ratio_reader_before" 1.03 1.03) ($ratio_reader_before)"
fi
if [ -n "${ratio_shm:-}" ]; then
    echo "target: on tmpfs no slower than BEFORE, within 3%: $(verdict "$ratio_shm" 1.03 1.0) ($ratio_shm)"
fi
if [ -s "$work/blocks" ]; then
    read -r past _ < <(sort -n "$work/blocks" | tail -n 1)
    echo "target: after every run the page takes at most the blocks of its size, plus one:" \
        "$( ((past <= 1)) && echo met || echo missed)" \
        "($(wc -l <"$work/blocks") pages seen, at most $past past those of their size)"
fi
if [ -n "${rss_big:-}" ]; then
    rss_more=$((rss_big - rss_small))
    echo "target: peak RSS at most ${rss_target}x dd's on the $size_mib MiB log:" \
        "$(verdict "$(ratio "$rss_big" "$rss_b_big")" "$rss_target" 0)" \
        "($rss_big KiB, dd $rss_b_big KiB, $(ratio "$rss_big" "$rss_b_big"))"
    if [ -n "${rss_one:-}" ]; then
        echo "target: peak RSS on one CPU at most ${rss_target_one}x dd's:" \
            "$(verdict "$(ratio "$rss_one" "$rss_b_one")" "$rss_target_one" 0)" \
            "($rss_one KiB, dd $rss_b_one KiB, $(ratio "$rss_one" "$rss_b_one"))"
    fi
    echo "target: peak RSS flat, at most $rss_growth KiB more for $size_mib MiB than for 1 MiB:" \
        "$( ((rss_more <= rss_growth)) && echo met || echo missed) ($(printf '%+d' "$rss_more") KiB)"
    for odd in "one line:$rss_oneline_small:$rss_oneline" "line ends alone:$rss_ends_small:$rss_ends"; do
        IFS=: read -r what few many <<<"$odd"
        rss_more=$((many - few))
        echo "target: peak RSS flat on $what, at most $rss_growth KiB more for 64 MiB than for 4 MiB:" \
            "$( ((rss_more <= rss_growth)) && echo met || echo missed) ($(printf '%+d' "$rss_more") KiB)"
    done
    rss_more=$((rss_reader_big - rss_reader_small))
    echo "target: the reader page's peak RSS flat, at most $rss_growth KiB more for $size_mib MiB:" \
        "$( ((rss_more <= rss_growth)) && echo met || echo missed) ($(printf '%+d' "$rss_more") KiB)"
fi

if [ "$stages" != 0 ]; then
    echo
    echo "Stages in memory (Google Benchmark, 16 MiB logs, bytes of log a second):"
    "$build/korvane_translate_bench" 2>/dev/null
fi
