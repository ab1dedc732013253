# Sourced by the site's benchmarks, once they have set $root, $build and
# $seed: builds the programs in release mode in $build, makes the work
# folder $work (removed at the end; its name from $1), and gives the
# archive they measure and a clock.

echo "Building (release) in $build ..."
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVANE_BENCH=ON \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
site=$build/korvane-site
korvane=$build/korvane
loggen=$build/korvane_loggen

work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
trap 'rm -rf "$work"' EXIT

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
