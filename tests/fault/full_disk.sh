#!/usr/bin/env bash
# blockmotion-report writing into a full disk: the run stops with status 1,
# says which write failed and which frame was the last written whole, and
# leaves the CSV file ending on that frame and only whole pictures, without a
# temporary file.
#
#   full_disk.sh BLOCKMOTION_REPORT
#
# The destination is a small tmpfs mounted in a mount namespace of the run's
# own (unshare -m), which needs root; where the machine does not allow it the
# script says so and exits with 77, which CTest counts as skipped. What the
# run left is listed inside the namespace, which goes with it.
set -u

if [ $# -ne 1 ]; then
    echo "usage: $0 BLOCKMOTION_REPORT" >&2
    exit 2
fi
report=$1
case $report in /*) ;; *) report=$PWD/$report ;; esac

tmp=$(mktemp -d "${TMPDIR:-/tmp}/blockmotion-full.XXXXXX") || exit 2
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/probe"
if ! unshare -m sh -c "mount -t tmpfs -o size=4k probe '$tmp/probe'" 2> /dev/null; then
    echo "skipped: this machine does not let the test mount a small file system (unshare -m, tmpfs)"
    exit 77
fi
failed=0

fail() {
    echo "$1: $2"
    failed=1
}

# Frames 0 to LAST of SIZE x SIZE pixels, blocks of 8, in a fresh work folder.
make_work() {
    local size=$1 last=$2 t
    rm -rf "$tmp/work" && mkdir -p "$tmp/work/frames" "$tmp/work/out"
    printf 'source frames/\ndestination out/\nsequence walk\noutput mv\nfrom 0\nto %d\ntype 1\nwidth %d\nheight %d\nblock 8\nrange 3\n' \
        "$last" "$size" "$size" > "$tmp/work/videorc.walk"
    for ((t = 0; t <= last; t++)); do
        yes "frame $t of the walk, $((t * t)) $((t * 7))" | head -c $((size * size)) > "$tmp/work/frames/$(printf 'walk.%03d' "$t")"
    done
}

# Runs the report with ARGS on a destination of SIZE (a tmpfs size), keeping
# its status, its output and, from inside the namespace, the names in the
# destination and the CSV file.
run_full() {
    local size=$1
    shift
    (cd "$tmp/work" && unshare -m bash -c '
        mount -t tmpfs -o size="$1" blockmotion-test out || exit 99
        shift
        timeout 120 "$@" > stdout 2> stderr
        echo $? > status
        ls -A out > listing
        cp out/mv.vectors.csv csv' full "$size" "$report" "$@" < /dev/null)
}

# The CSV file holds the header and ROWS rows a frame of frames 1 to LAST,
# ending on a whole line.
check_csv() {
    local name=$1 last=$2 rows=$3 csv=$tmp/work/csv
    local lines
    lines=$(wc -l < "$csv")
    [ "$lines" -eq $((1 + rows * last)) ] || fail "$name" "the CSV file holds $lines lines, not $((1 + rows * last))"
    [ -z "$(tail -c 1 "$csv")" ] || fail "$name" "the CSV file ends inside a row"
    if [ "$last" -gt 0 ]; then
        [ "$(tail -n "$rows" "$csv" | cut -d, -f1 | sort -u)" = "$last" ] || fail "$name" "the last rows are not frame $last's"
    fi
}

# The destination holds the CSV file and the pictures of frames 1 to LAST
# with the endings given (and their flow files, with the ending FLO), nothing
# else.
check_listing() {
    local name=$1 last=$2 picture=$3 comp=$4 flo=${5:-} t
    local expected="mv.vectors.csv"
    for ((t = 1; t <= last; t++)); do
        expected+=$'\n'$(printf 'mv.%03d' "$t")$picture$'\n'$(printf 'mv.%03d' "$t")$comp
        [ -z "$flo" ] || expected+=$'\n'$(printf 'mv.%03d' "$t")$flo
    done
    [ "$(sort "$tmp/work/listing")" = "$(sort <<< "$expected")" ] ||
        fail "$name" "the destination holds: $(tr '\n' ' ' < "$tmp/work/listing")"
}

# The CSV file alone (no pictures) on one page of 4 KiB: it fills up some 45
# frames in, within a frame's rows, and is cut back to the last whole frame.
name="CSV file on a full disk"
make_work 16 149
run_full 4k --pictures none walk
status=$(cat "$tmp/work/status")
[ "$status" -eq 1 ] || fail "$name" "exit status $status, not 1"
last=$(sed -n 's/^run_report(): the last frame written whole is \([0-9]*\)$/\1/p' "$tmp/work/stderr")
if [ -z "$last" ] || [ "$(cat "$tmp/work/stderr")" != "run_report(): write error: out/mv.vectors.csv
run_report(): the last frame written whole is $last" ]; then
    fail "$name" "standard error: $(cat "$tmp/work/stderr")"
    last=0
fi
[ "$last" -gt 10 ] || fail "$name" "stopped after frame $last, before the disk could be full"
check_csv "$name" "$last" 4
check_listing "$name" 0 "" ""
# Standard output ends on frame LAST's summary and the progress line of the
# frame that failed.
[ "$(grep '^frame ' "$tmp/work/stdout" | tail -n 1 | cut -d: -f1)" = "frame $last" ] ||
    fail "$name" "the last summary line is not frame $last's"
[ "$(tail -n 1 "$tmp/work/stdout")" = "$(printf 'Processing video fname: out/mv.%03d.ppm' $((last + 1)))" ] ||
    fail "$name" "standard output ends: $(tail -n 1 "$tmp/work/stdout")"

# Standard error is the failure of FILE, at a write or, when the stream held
# the bytes until then, at the close, then the line LAST.
check_stderr() {
    local name=$1 operation=$2 file=$3 last=$4
    local first
    first=$(head -n 1 "$tmp/work/stderr")
    [[ $first == "$operation(): write error: $file" || $first == "$operation(): close error: $file" ]] &&
        [ "$(tail -n +2 "$tmp/work/stderr")" = "$last" ] || fail "$name" "standard error: $(cat "$tmp/work/stderr")"
}

# Pictures of 64 x 64 on 16 pages: frames 1 and 2 take 12 (a picture of 12,301
# bytes, a compensated frame of 4,109), the CSV file one, and frame 3's
# picture fails after three more.
name="picture on a full disk"
make_work 64 9
run_full 64k walk
status=$(cat "$tmp/work/status")
[ "$status" -eq 1 ] || fail "$name" "exit status $status, not 1"
check_stderr "$name" write_ppm_image out/mv.003.ppm "run_report(): the last frame written whole is 2"
check_csv "$name" 2 64
check_listing "$name" 2 .ppm .comp.pgm

# PNG pictures on one page, which the CSV file takes: the first fails.
name="PNG picture on a full disk"
make_work 64 2
run_full 4k --pictures png walk
status=$(cat "$tmp/work/status")
[ "$status" -eq 1 ] || fail "$name" "exit status $status, not 1"
check_stderr "$name" write_png_image out/mv.001.png "run_report(): no frame was written whole"
check_csv "$name" 0 64
check_listing "$name" 0 "" ""

# A frame whose files fill the disk before the last of them, or its rows, is
# written: it leaves none of them, and the frames before keep theirs. Frames
# of 64 x 64 pixels: a picture takes 4 pages, a compensated frame 2, a flow
# file 9, a PNG field 1 (frame 1) or 2, a compensated PNG file 1, and a
# frame's rows 1.6 KB. One case a line:
#   NAME | SIZE | OPTIONS | OPERATION | FILE THAT FAILS | LAST FRAME WHOLE | ENDINGS
while IFS='|' read -r name size options operation file last endings; do
    make_work 64 9
    # shellcheck disable=SC2086 # the options are words
    run_full "$size" $options walk
    status=$(cat "$tmp/work/status")
    [ "$status" -eq 1 ] || fail "$name" "exit status $status, not 1"
    check_stderr "$name" "$operation" "$file" "run_report(): the last frame written whole is $last"
    check_csv "$name" "$last" 64
    # shellcheck disable=SC2086
    check_listing "$name" "$last" $endings
done << 'EOF'
compensated frame on a full disk|68k||write_ppm_image|out/mv.003.comp.pgm|2|.ppm .comp.pgm
flow file on a full disk|100k|--flo|write_flo_file|out/mv.002.flo|1|.ppm .comp.pgm .flo
PNG compensated frame on a full disk|20k|--pictures png|write_png_image|out/mv.002.comp.png|1|.png .comp.png
CSV rows after the pictures on a full disk|76k||run_report|out/mv.vectors.csv|2|.ppm .comp.pgm
EOF

if [ $failed -ne 0 ]; then
    echo "full_disk: FAILED"
fi
exit $failed
