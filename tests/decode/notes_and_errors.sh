#!/usr/bin/env bash
# What a run of compressed video says on standard error, made with ffmpeg
# here: a 10-bit video and one with a rotation in its metadata are read with
# one note each, exactly once, and status 0; a stream damaged in frame 12
# ends the run with status 1 and a message naming that frame, the CSV ending
# on frame 11 and the pictures of frame 11 whole; a file that the libraries
# cannot read is refused with their reason.
#
#   notes_and_errors.sh BLOCKMOTION_REPORT DECODING_BUILT
#
# Exits 77 (skipped, for CTest), saying why, when the build does not decode
# or ffmpeg is missing.
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 BLOCKMOTION_REPORT DECODING_BUILT" >&2
    exit 2
fi
report=$1
case $report in /*) ;; *) report=$PWD/$report ;; esac
if [ "$2" != ON ]; then
    echo "skipped: this build does not decode compressed video (FFmpeg's libraries not found)"
    exit 77
fi
if ! command -v ffmpeg > /dev/null; then
    echo "skipped: no ffmpeg here (Debian package ffmpeg)"
    exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/blockmotion-decode.XXXXXX") || exit 2
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 2
failed=0

fail() {
    echo "$1"
    echo "status $status; standard error:"
    cat stderr
    failed=1
}

source=(-f lavfi -i testsrc2=size=160x96:rate=25:duration=1)
ffmpeg -nostdin -v error "${source[@]}" -c:v ffv1 -pix_fmt yuv420p10le deep.mkv &&
    ffmpeg -nostdin -v error "${source[@]}" -c:v libx264 -pix_fmt yuv420p plain.mp4 &&
    ffmpeg -nostdin -v error -i plain.mp4 -c copy -metadata:s:v:0 rotate=90 rotated.mp4 &&
    ffmpeg -nostdin -v error "${source[@]}" -c:v libx264 -g 1 -pix_fmt yuv420p intra.264 || {
    echo "ffmpeg cannot make the videos"
    exit 1
}

for case in "deep.mkv|open_input(): deep.mkv has 10-bit samples (yuv420p10le): the 8 high bits of each are read" \
    "rotated.mp4|open_input(): rotated.mp4 is to be shown rotated by 90 degrees: its frames are read as stored, 160 x 96"; do
    video=${case%%|*}
    note=${case#*|}
    "$report" -i "$video" -o out > stdout 2> stderr
    status=$?
    [ $status -eq 0 ] && [ "$(cat stderr)" = "$note" ] && [ "$(grep -c '^Processing' stdout)" -eq 24 ] ||
        fail "$video: expected status 0, 24 frames searched and the one note: $note"
done

# Frame 12's slice (every frame is one IDR slice, start code 00 00 01 65):
# text in place of its bytes after the first few.
offset=$(grep -obUaP '\x00\x00\x01\x65' intra.264 | sed -n '13s/:.*//p')
cp intra.264 damaged.264
yes 'frame 12 damaged' | head -c 300 | dd of=damaged.264 bs=1 seek=$((offset + 16)) conv=notrunc status=none
"$report" -i damaged.264 -o out > stdout 2> stderr
status=$?
[ $status -eq 1 ] && grep -q '^read_input_frame(): decoding error in frame 12 of damaged.264: .' stderr &&
    [ "$(tail -n 1 out/damaged.vectors.csv | cut -d, -f1)" = 11 ] && [ -s out/damaged.11.ppm ] &&
    [ ! -e out/damaged.12.ppm ] || fail "damaged.264: expected status 1, the error of frame 12 and frame 11 written last"

printf '\x1a\x45\xdf\xa3broken' > broken.mkv
"$report" -i broken.mkv -o out > stdout 2> stderr
status=$?
[ $status -eq 1 ] && [ "$(wc -l < stderr)" -eq 1 ] &&
    grep -q '^open_input(): cannot decode broken.mkv: Invalid data found when processing input' stderr ||
    fail "broken.mkv: expected status 1 and the libraries' reason"

exit $failed
