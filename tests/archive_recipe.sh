#!/bin/sh
# archive_recipe.sh KORVANE README WORKDIR: runs the README's recipe for a
# folder of logs, exactly as it is written there, on a few generated logs, and
# checks that every log got its own page, the same bytes as a run on that log
# alone gives. The logs' names are the ones that go wrong when pages are not
# named: dated logs that share the part before the first '.', a space, a
# leading '-', a sub-folder.
set -eu
korvane=$1
readme=$2
work=$3

# The recipe: the first indented block of the README's "Converting an
# archive" section that runs xargs.
recipe=$(awk '
    function done() {
        if (block ~ /xargs/) { printf "%s", block; found = 1; exit }
        block = ""
    }
    /^## / { if (inside) done(); inside = ($0 == "## Converting an archive"); next }
    inside && /^    / { block = block substr($0, 5) "\n"; next }
    inside { done() }
    END { if (!found && inside) done() }
' "$readme")
if [ -z "$recipe" ]; then
    echo "no xargs recipe under \"## Converting an archive\" in $readme" >&2
    exit 1
fi

rm -rf "$work"
mkdir -p "$work/bin" "$work/logs/2026/dec" "$work/logs/with space" "$work/alone"
ln -s "$korvane" "$work/bin/korvane"

set -- '#chan.2026-12-21.log' '#chan.2026-12-22.log' '2026/dec/#chan.2026-12-23.log' \
    'with space/a day.log' '-dashed.log' 'plain.log'
n=0
for log in "$@"; do
    n=$((n + 1))
    # Each log unlike the others, so that a page written from the wrong log
    # shows; and long enough for progress marks.
    i=0
    while [ $i -lt 150 ]; do
        printf '[09:%02d] <mira> \002log %d\002 line %d <%s>\r\n' $((i % 60)) $n $i "$log"
        i=$((i + 1))
    done >"$work/logs/$log"
    "$korvane" "$work/logs/$log" "$work/alone/$n.html" >/dev/null
done
# Not a log: the recipe must leave it alone.
echo 'notes' >"$work/logs/notes.txt"

echo "running in $work/logs:"
echo "$recipe"
(cd "$work/logs" && PATH="$work/bin:$PATH" && export PATH && sh -c "$recipe")

n=0
status=0
for log in "$@"; do
    n=$((n + 1))
    page="$work/logs/${log%.log}.html"
    if ! cmp "$work/alone/$n.html" "$page"; then
        echo "$page is not the page that $log gives alone" >&2
        status=1
    fi
done
pages=$(find "$work/logs" -name '*.html' | wc -l)
if [ "$pages" -ne "$n" ]; then
    echo "$pages pages for $n logs:" >&2
    find "$work/logs" -name '*.html' >&2
    status=1
fi
[ $status -ne 0 ] || rm -rf "$work"
exit $status
