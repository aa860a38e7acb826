#!/usr/bin/env bash
# tools/split-run against the one run: the sample is run whole and in parts
# with blockmotion-report, the parts are merged, and the merged vectors must be
# those of the one run byte for byte, the merged summary its summary but for
# the search times (and the figures merge calls estimates, which must hold the
# one run's), and the parts' pictures its pictures under the same names.
# Then merge must refuse parts that are incomplete or do not belong together.
#
#   split_run.sh MAKE_SAMPLE BLOCKMOTION_REPORT SPLIT_RUN
set -u

if [ $# -ne 3 ]; then
    echo "usage: $0 MAKE_SAMPLE BLOCKMOTION_REPORT SPLIT_RUN" >&2
    exit 2
fi
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
# The programs run in other folders.
make_sample=$(absolute "$1") report=$(absolute "$2") split_run=$(absolute "$3")

tmp=$(mktemp -d "${TMPDIR:-/tmp}/blockmotion-split.XXXXXX") || exit 2
trap 'rm -rf "$tmp"' EXIT
"$make_sample" "$tmp/sample" >/dev/null || exit 2

failures=0
fail() {
    echo "$case_name: $1"
    failures=$((failures + 1))
}

# The sample's run-control file in folder $1, changed as variant $2 says, with
# what its run needs: the frames under the names it gives, the folder it
# writes into.
make_run() {
    local dir=$1 variant=$2 i
    mkdir -p "$dir"
    case $variant in
    plain)
        cp "$tmp/sample/videorc.sample" "$dir/"
        ln -s "$tmp/sample/frames" "$dir/frames"
        mkdir "$dir/out"
        ;;
    crlf)
        # Every text value then ends in a carriage return, which the names keep.
        sed 's/$/\r/' "$tmp/sample/videorc.sample" >"$dir/videorc.sample"
        mkdir "$dir/frames" "$dir/out"
        for i in 000 001 002 003 004 005 006 007 008 009; do
            ln -s "$tmp/sample/frames/sample.$i" "$dir/frames/"$'\r'"sample"$'\r'".$i"
        done
        ;;
    edited)
        # No destination: everything in the current folder. Lines of a
        # comment or beginning with a blank do not count; the programs read a
        # line in pieces of 199 bytes, so the end of the long comment is a from
        # line; any character separates a keyword from its value; the last
        # line has no line feed.
        grep -v '^destination' "$tmp/sample/videorc.sample" >"$dir/videorc.sample"
        { printf '# from 5\n to 3\n'; printf '#%.0s' {1..199}; printf 'from 2\nto=8'; } >>"$dir/videorc.sample"
        ln -s "$tmp/sample/frames" "$dir/frames"
        ;;
    esac
}

# The files a run wrote, other than its vectors, relative to folder $1.
pictures() {
    (cd "$1" && find . -type f ! -name 'videorc.*' ! -name '*.vectors.csv' ! -name summary.txt | sort)
}

# name, parts, option of blockmotion-report, variant of the run-control file
cases=(
    "three_parts 3 - plain"
    "one_part 1 - plain"
    "more_parts_than_frames 12 - plain"
    "exhaustive 4 --exhaustive plain"
    "one_part_exhaustive 1 --exhaustive plain"
    "crlf_line_ends 3 - crlf"
    "current_folder_and_repeated_keywords 2 --exhaustive edited"
)
for entry in "${cases[@]}"; do
    read -r case_name parts option variant <<<"$entry"
    options=()
    [ "$option" != - ] && options=("$option")
    dir=$tmp/$case_name
    make_run "$dir/one" "$variant"
    make_run "$dir/split" "$variant"

    (cd "$dir/one" && "$report" "${options[@]}" sample >../one.txt) || { fail "the one run failed"; continue; }
    grep -q '^total: frames [1-9]' "$dir/one.txt" || fail "the one run searched no frame"
    # Its only CSV file: the destination differs from variant to variant.
    one_csv=$(cd "$dir/one" && find . -name '*.vectors.csv')

    (cd "$dir/split" && "$split_run" split sample "$parts" >../names.txt) || { fail "split failed"; continue; }
    [ "$(cat "$dir/names.txt")" = "$(for ((k = 1; k <= parts; k++)); do echo "sample.part$k"; done)" ] ||
        fail "split did not name the parts sample.part1 to sample.part$parts"
    while read -r part; do
        (cd "$dir/split" && "$report" "${options[@]}" "$part" >"$part/summary.txt") || fail "part $part failed"
    done <"$dir/names.txt"
    (cd "$dir/split" && "$split_run" merge sample "$parts" >../merged.txt 2>../notes.txt) ||
        { fail "merge failed: $(cat "$dir/notes.txt")"; continue; }

    cmp -s "$dir/one/$one_csv" "$dir/split/$one_csv" || fail "the merged vectors differ from those of the one run"
    # The search time of the totals: the sum of the parts', in microseconds.
    sum=$(cat "$dir"/split/sample.part*/summary.txt | sed -n 's/^total: .*, search \([0-9]*\)\.\([0-9]*\) s.*/\1\2/p' |
        awk '{ us += $1 } END { printf "%.6f", us / 1000000 }')
    grep -q "^total: .*, search $sum s" "$dir/merged.txt" || fail "the merged search time is not the sum of the parts', $sum s"

    # The summaries with the search times left out; a figure that merge calls
    # an estimate is left out too, once the one run's value is found within
    # the bounds merge gives.
    mask='s/, search [0-9.]* s/, search - s/'
    while IFS= read -r note; do
        figure=${note#split-run: note: the }
        figure=${figure%% of the totals is an estimate: *}
        bounds=${note##*: it lies from }
        low=${bounds% to *} high=${bounds#* to }
        value=$(sed -n "s/^total: .*, $figure \([0-9.]*\).*/\1/p" "$dir/one.txt")
        awk -v v="$value" -v l="$low" -v h="$high" 'BEGIN { exit !(l <= v && v <= h) }' ||
            fail "the one run's $figure $value is not within merge's bounds $low to $high"
        mask="$mask; /^total: /s/, $figure [0-9.]*/, $figure -/"
    done <"$dir/notes.txt"
    diff <(sed "$mask" "$dir/one.txt") <(sed "$mask" "$dir/merged.txt") >"$dir/summary.diff" ||
        fail "the merged summary differs from that of the one run:$(printf '\n')$(cat "$dir/summary.diff")"

    # Each picture of the one run in exactly one part folder, the same file.
    pictures "$dir/one" >"$dir/one.pictures"
    while read -r part; do pictures "$dir/split/$part"; done <"$dir/names.txt" | sort >"$dir/split.pictures"
    cmp -s "$dir/one.pictures" "$dir/split.pictures" || fail "the parts' pictures are not those of the one run"
    while read -r part; do
        while IFS= read -r file; do
            cmp -s "$dir/one/$file" "$dir/split/$part/$file" || fail "$part/$file differs from the one run's"
        done < <(pictures "$dir/split/$part")
    done <"$dir/names.txt"
done

# Parts that merge must refuse, each a change to the parts of the first case;
# the merged vectors must not then be written.
case_name=refused
# name | change | parts given to merge | what merge must say
refusals=(
    "no_totals|sed -i '\$d' sample.part2/summary.txt|3|part 2 did not run to its end"
    "no_summary|rm sample.part3/summary.txt|3|no summary of part 3"
    "rows_missing|sed -i '\$d' sample.part1/out/sample.vectors.csv|3|the rows of frame 3 end early"
    "rows_of_another_run|sed -i '2s/,[0-9]*,[0-9]*\$/,0,0/' sample.part2/out/sample.vectors.csv|3|do not give the mean abs diff"
    "settings_changed|sed -i 's/range 7/range 6/' videorc.sample|3|split again"
    "other_number_of_parts|true|2|split again"
)
for entry in "${refusals[@]}"; do
    IFS='|' read -r refusal change parts message <<<"$entry"
    dir=$tmp/refused/$refusal
    mkdir -p "$dir"
    cp -R "$tmp/three_parts/split/." "$dir/"
    rm "$dir/out/sample.vectors.csv"
    (cd "$dir" && eval "$change") || { fail "$refusal: could not change the parts"; continue; }
    (cd "$dir" && "$split_run" merge sample "$parts" >/dev/null 2>stderr.txt)
    status=$?
    [ "$status" -eq 1 ] || fail "$refusal: merge ended with status $status, not 1"
    grep -qF -- "$message" "$dir/stderr.txt" || fail "$refusal: merge did not say \"$message\": $(cat "$dir/stderr.txt")"
    [ ! -e "$dir/out/sample.vectors.csv" ] || fail "$refusal: merge wrote the vectors all the same"
done

case_name=usage
"$split_run" --help | grep -q "^Usage: split-run split NAME N" || fail "--help shows no usage"
for args in "" "split sample" "split sample 0" "split sample x" "join sample 3"; do
    # shellcheck disable=SC2086
    (cd "$tmp/sample" && "$split_run" $args >/dev/null 2>&1)
    status=$?
    [ "$status" -eq 2 ] || fail "split-run $args ended with status $status, not 2"
done
[ ! -e "$tmp/sample/videorc.sample.part1" ] || fail "a wrong command line wrote run-control files"

[ "$failures" -eq 0 ] || exit 1
