# Sourced by the site's benchmarks; needs $loggen and $seed.
#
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
