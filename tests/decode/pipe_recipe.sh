#!/usr/bin/env bash
# Compressed video read directly against the same video piped in through
# ffmpeg, as the README has it (ffmpeg -i video -f yuv4mpegpipe -vf
# extractplanes=y - | blockmotion-report walk): every output of the report is
# the same, byte for byte (the CSV, the pictures, the compensated frames,
# standard error, and standard output but for the input's name and the
# search times), on the shared H.264 streams, a few frames each; blockmotion
# over the whole of one, to its end; and runs from a first frame reached by
# seeking in an MP4 and a Matroska file made from a shared stream, with key
# frames every 10 frames, from frames before, at and after a key frame.
#
#   pipe_recipe.sh BLOCKMOTION BLOCKMOTION_REPORT DATA_DIR DECODING_BUILT
#
# Exits 77 (skipped, for CTest), saying why, when the build does not decode
# (DECODING_BUILT is not ON), ffmpeg is missing or the footage is absent.
set -u

if [ $# -ne 4 ]; then
    echo "usage: $0 BLOCKMOTION BLOCKMOTION_REPORT DATA_DIR DECODING_BUILT" >&2
    exit 2
fi
bm=$1
report=$2
streams=$3/streams
case $bm in /*) ;; *) bm=$PWD/$bm ;; esac
case $report in /*) ;; *) report=$PWD/$report ;; esac
if [ "$4" != ON ]; then
    echo "skipped: this build does not decode compressed video (FFmpeg's libraries not found)"
    exit 77
fi
if ! command -v ffmpeg > /dev/null; then
    echo "skipped: no ffmpeg here (Debian package ffmpeg)"
    exit 77
fi
if ! ls "$streams"/*.264 > /dev/null 2>&1; then
    echo "skipped: no footage in $streams"
    exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/blockmotion-decode.XXXXXX") || exit 2
trap 'rm -rf "$tmp"' EXIT
failed=0

# compare NAME PROGRAM VIDEO FROM TO: runs PROGRAM on VIDEO from FROM to TO
# (a number, or 2147483647 for the end) read directly, and on the frames of
# ffmpeg's pipe, each in a folder of its own, and compares what they give.
compare() {
    local name=$1 program=$2 video=$3 from=$4 to=$5 side
    for side in direct piped; do
        mkdir -p "$tmp/$name/$side/out"
        {
            if [ $side = direct ]; then echo "input $video"; else echo "input -"; fi
            echo "destination out/"
            echo "output walk"
            echo "from $from"
            echo "to $to"
            echo "type 1"
            echo "block 16"
            echo "range 7"
        } > "$tmp/$name/$side/videorc.walk"
    done
    (cd "$tmp/$name/direct" && "$program" walk > stdout 2> stderr; echo $? > status)
    # ffmpeg stops after the last frame the run reads, so that it does not
    # write into a closed pipe.
    local frames=()
    [ "$to" = 2147483647 ] || frames=(-frames:v $((to + 1)))
    (cd "$tmp/$name/piped" &&
        ffmpeg -nostdin -v error -i "$video" "${frames[@]}" -f yuv4mpegpipe -vf extractplanes=y - |
        "$program" walk > stdout 2> stderr
        echo $? > status)
    local dir=$tmp/$name
    # The input's name and the times of the search differ.
    for side in direct piped; do
        sed -e "s|$video|INPUT|g" -e 's|standard input|INPUT|g' -e 's|^video input: -$|video input: INPUT|' \
            -e 's|search [0-9.]* s|search T s|' "$dir/$side/stdout" > "$dir/$side/stdout.cmp"
        sed -e "s|$video|INPUT|g" -e 's|standard input|INPUT|g' "$dir/$side/stderr" > "$dir/$side/stderr.cmp"
    done
    local what
    for what in status stdout.cmp stderr.cmp; do
        if ! cmp -s "$dir/direct/$what" "$dir/piped/$what"; then
            echo "$name: $what differs (direct, then piped):"
            diff "$dir/direct/$what" "$dir/piped/$what" | head -n 20
            failed=1
        fi
    done
    if ! diff -r "$dir/direct/out" "$dir/piped/out" > /dev/null; then
        echo "$name: the outputs differ:"
        diff -rq "$dir/direct/out" "$dir/piped/out" | head -n 10
        failed=1
    fi
    if [ "$(cat "$dir/direct/status")" != 0 ]; then
        echo "$name: status $(cat "$dir/direct/status")"
        cat "$dir/direct/stderr"
        failed=1
    fi
    if [ "$program" = "$report" ] && [ ! -s "$dir/direct/out/walk.vectors.csv" ]; then
        echo "$name: no CSV written"
        failed=1
    fi
}

for video in "$streams"/*.264; do
    base=${video##*/}
    compare "report-${base%.264}" "$report" "$video" 0 3
done

# blockmotion to the end of the stream of fewest frames (the count ends its
# name): the note of its end.
shortest=$(ls "$streams"/*.264 | sed 's/.*_\([0-9]*\)[.]264$/\1 &/' | sort -n | sed -n '1s/^[0-9]* //p')
compare "blockmotion-whole" "$bm" "$shortest" 0 2147483647

# From a first frame: sought in the containers that allow it.
source_video=$streams/foreman_352x288_300.264
[ -f "$source_video" ] || source_video=$shortest
for container in mp4 mkv; do
    made=$tmp/keyed.$container
    if ! ffmpeg -nostdin -v error -i "$source_video" -frames:v 40 -c:v libx264 -g 10 -keyint_min 10 \
        -sc_threshold 0 -bf 3 -pix_fmt yuv420p "$made"; then
        echo "ffmpeg cannot make $made"
        failed=1
        continue
    fi
    for from in 9 10 11 29; do
        compare "report-$container-from-$from" "$report" "$made" $from $((from + 2))
    done
done

exit $failed
