#!/usr/bin/env bash
# tools/split-run against the one run: the sample is run whole and in parts
# with blockmotion-report, the parts are merged, and the merged vectors must be
# those of the one run byte for byte, the merged summary its summary but for
# the search times (and the figures merge calls estimates, which must hold the
# one run's), and the parts' pictures its pictures under the same names.
# Then split must share out the frames the one run searches, and refuse runs
# whose parts could not run; and merge must refuse parts that are incomplete,
# do not belong together, or do not hold together.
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
    bom_destination | bom_from)
        # A UTF-8 byte-order mark before the first line, which the programs
        # pass over: here before the destination, or before a from line.
        local keyword=${variant#bom_} value=out/
        [ "$keyword" = from ] && value=3
        { printf '\xEF\xBB\xBF%s %s\n' "$keyword" "$value"; grep -v "^$keyword" "$tmp/sample/videorc.sample"; } \
            >"$dir/videorc.sample"
        ln -s "$tmp/sample/frames" "$dir/frames"
        mkdir "$dir/out"
        ;;
    zero_bytes)
        # A piece of a line ends at a zero byte: the output stem is "sample";
        # and the last line ends in one, with no line feed after it.
        { grep -v '^output' "$tmp/sample/videorc.sample"; printf 'output sample\0.old\n# end\0'; } >"$dir/videorc.sample"
        ln -s "$tmp/sample/frames" "$dir/frames"
        mkdir "$dir/out"
        ;;
    y4m_to_max)
        # A YUV4MPEG2 file searched to its end, one of whose frame markers
        # carries a tag, so that its frames are found marker by marker.
        { grep -v '^to' "$tmp/sample/videorc.sample"; printf 'input sample.y4m\nto 2147483647\n'; } >"$dir/videorc.sample"
        cp "$tmp/sample.y4m" "$dir/"
        mkdir "$dir/out"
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
    (cd "$1" && find . -type f ! -name 'videorc.*' ! -name '*.vectors.csv' ! -name summary.txt ! -name run.txt \
        ! -name 'sample.y4m' | sort)
}

# The sample's frames as one YUV4MPEG2 file, the marker of frame 4 with a tag.
{
    printf 'YUV4MPEG2 W352 H288 F25:1 Cmono\n'
    for i in 000 001 002 003 004 005 006 007 008 009; do
        if [ $i = 004 ]; then printf 'FRAME Ixyz\n'; else printf 'FRAME\n'; fi
        cat "$tmp/sample/frames/sample.$i"
    done
} >"$tmp/sample.y4m"

# name, parts, option of blockmotion-report, variant of the run-control file
cases=(
    "three_parts 3 - plain"
    "one_part 1 - plain"
    "more_parts_than_frames 12 - plain"
    "exhaustive 4 --exhaustive plain"
    "one_part_exhaustive 1 --exhaustive plain"
    "crlf_line_ends 3 - crlf"
    "current_folder_and_repeated_keywords 2 --exhaustive edited"
    "byte_order_mark_before_the_destination 3 - bom_destination"
    "byte_order_mark_before_from 2 - bom_from"
    "zero_bytes_in_lines 3 - zero_bytes"
    "input_file_to_its_end 4 - y4m_to_max"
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
        (cd "$dir/split" && BLOCKMOTION_REPORT=$report "$split_run" run "$part" "${options[@]}") ||
            fail "part $part failed"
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
    "dy_not_ref_row_minus_row|edit_row 2 'r[4]++'|3|line 2: dy 0 is not ref_row - row, 1"
    "rows_out_of_order|sed -i '2{h;d};3G' sample.part2/out/sample.vectors.csv|3|line 2: a row of the block at row 0, col 16 where that at row 0, col 0 belongs"
    "match_outside_the_window|edit_row 2 'r[4] += 8; r[6] += 8'|3|line 2: ref_row 8 outside the search window, rows 0 to 7"
    "ssd_below_sad|edit_row 2 'r[9] = r[8] - 1'|3|that no block of 256 pixels has"
    "rows_of_another_run_with_the_same_sums|edit_row 2 'r[4]++; r[6]++'|3|not the vectors of the run recorded in sample.part2/run.txt"
    "psnr_of_another_run|sed -i '/^frame 4:/s/PSNR [0-9.]*/PSNR 40.00/' sample.part2/summary.txt|3|do not give the PSNR of its summary line, 40.00 dB"
    "echo_of_another_file|sed -i 's/^search range: 7/search range: 6/' sample.part*/summary.txt|3|line 11 is \"search range: 6\", where \"search range: 7\" belongs"
    "summary_changed_after_the_run|sed -i '/^frame 4:/s/search [0-9.]* s/search 9.999 s/' sample.part2/summary.txt|3|sample.part2/summary.txt is not the summary that the run recorded"
    "run_without_a_record|rm sample.part2/run.txt|3|no record of a run of part 2"
    "run_with_other_options|BLOCKMOTION_REPORT=\$report \$split_run run sample.part2 --pictures none|3|part 2 ran with the options '--pictures none', part 1 with ''"
)
# Changes row $1 of the vectors of part 2 by the awk statements $2 on r[1..9].
edit_row() {
    local csv=sample.part2/out/sample.vectors.csv
    awk -F, -v row="$1" "FNR == row { split(\$0, r, \",\"); $2; \$0 = r[1]; for (i = 2; i <= 9; i++) \$0 = \$0 \",\" r[i] } { print }" \
        "$csv" >"$csv.new" && mv "$csv.new" "$csv"
}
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

# Runs that split must share out as the one run searches them, or refuse
# with a message: each some lines added to the sample's run-control file, in
# a folder with its frames, sample.y4m, the same as raw frames with half a
# frame after them, and a YUV4MPEG2 file with no frame marker after its last
# frame.
head -c 50688 "$tmp/sample/frames/sample.000" | cat "$tmp"/sample/frames/sample.00? - >"$tmp/sample.gray"
{ cat "$tmp/sample.y4m"; printf 'XRAME\n'; } >"$tmp/bad.y4m"
# name | lines added | the frames of the three parts, or what split must say
splits=(
    "input_to_its_end|input sample.y4m\nto end|0 3 3 6 6 9"
    "input_to_beyond_its_end|input sample.y4m\nto 2147483647|0 3 3 6 6 9"
    "raw_input_to_its_end|input sample.gray\nchroma gray\nto end|0 3 3 6 6 9"
    "input_from_its_last_frame|input sample.y4m\nfrom 9\nto end|9 9 9 9 9 9"
    "input_from_beyond_its_end|input sample.y4m\nfrom 10\nto end|holds 10 frames: the first frame, from 10, lies beyond them"
    "standard_input|input -\nto end|reads standard input (input -)"
    "no_frame_marker_after_the_last_frame|input bad.y4m\nto end|no frame marker at byte 1013857, after its last whole frame, 9"
    "frame_files_to_end|to end|to end: the frame files have no end"
    "frame_files_beyond_the_last|to 2147483647|no frame file frames/sample.2147483647"
    "output_too_long|output $(printf 'o%.0s' {1..80})|the output value is longer than 79 characters"
    "block_not_a_power_of_two|block 12|block size 12"
)
for entry in "${splits[@]}"; do
    IFS='|' read -r split_case lines expected <<<"$entry"
    case_name="split $split_case"
    dir=$tmp/split/$split_case
    mkdir -p "$dir"
    cp "$tmp/sample/videorc.sample" "$dir/"
    ln -s "$tmp/sample/frames" "$tmp/sample.y4m" "$tmp/sample.gray" "$tmp/bad.y4m" "$dir/"
    printf '%b\n' "$lines" >>"$dir/videorc.sample"
    (cd "$dir" && "$split_run" split sample 3 >/dev/null 2>stderr.txt)
    status=$?
    if [[ $expected =~ ^[0-9\ ]+$ ]]; then
        [ "$status" -eq 0 ] || { fail "split failed: $(cat "$dir/stderr.txt")"; continue; }
        # The frames of a part: its last from and to lines, which split added.
        mapfile -t frames < <(for k in 1 2 3; do
            grep -a -E '^(from|to) ' "$dir/videorc.sample.part$k" | tail -n 2 | cut -d ' ' -f 2
        done)
        [ "${frames[*]}" = "$expected" ] || fail "the parts search ${frames[*]}, not $expected"
    else
        [ "$status" -eq 1 ] || fail "split ended with status $status, not 1"
        grep -qF -- "$expected" "$dir/stderr.txt" || fail "split did not say \"$expected\": $(cat "$dir/stderr.txt")"
        [ ! -e "$dir/videorc.sample.part1" ] || fail "split wrote parts all the same"
    fi
done

case_name=usage
"$split_run" --help | grep -q "^Usage: split-run split NAME N" || fail "--help shows no usage"
for args in "" "split sample" "split sample 0" "split sample x" "join sample 3" "run" \
    "run sample.part1 --method tss" "run sample.part1 --truth t" "run sample.part1 --pictures jpg" \
    "run sample.part1 --flo --flo"; do
    # shellcheck disable=SC2086
    (cd "$tmp/sample" && "$split_run" $args >/dev/null 2>&1)
    status=$?
    [ "$status" -eq 2 ] || fail "split-run $args ended with status $status, not 2"
done
[ ! -e "$tmp/sample/videorc.sample.part1" ] || fail "a wrong command line wrote run-control files"

[ "$failures" -eq 0 ] || exit 1
