#!/usr/bin/env bash
# Compressed video is never searched as pixels, in any build: a file (or
# standard input) that starts as MP4, Matroska, AVI, MPEG-TS or an H.264 or
# H.265 stream starts, followed by bytes that no demuxer reads, given with a
# frame size that raw frames would be read with. A build that decodes says
# why the libraries cannot read it; a build without them says that it does
# not decode such input and how to pipe it in through ffmpeg, as does a
# build that decodes whose decoder module is missing. Either way the
# run ends with status 1 before any frame. Raw frames that start with none
# of those signatures are still read.
#
#   refusal.sh BLOCKMOTION DECODING_BUILT
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 BLOCKMOTION DECODING_BUILT" >&2
    exit 2
fi
bm=$1
case $bm in /*) ;; *) bm=$PWD/$bm ;; esac
built=$2

tmp=$(mktemp -d "${TMPDIR:-/tmp}/blockmotion-refusal.XXXXXX") || exit 2
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 2
failed=0

# Bytes of no container: a flat 0x55.
filler() { head -c 3000 /dev/zero | tr '\0' 'U'; }

# MPEG-TS: packets of 188 bytes, each a sync byte, a header with a payload,
# and filler.
ts() {
    local i
    for i in 0 1 2 3 4 5; do
        printf '\x47\x40\x00'
        printf "\\x1$i"
        head -c 184 /dev/zero | tr '\0' 'U'
    done
}

# run_case NAME FORMAT INPUT: runs blockmotion on input INPUT (a file, or -
# for video.bin on standard input) and checks the refusal of FORMAT.
run_case() {
    local name=$1 format=$2 input=$3
    printf 'input %s\noutput t\nwidth 16\nheight 16\nto 1\nblock 4\nrange 2\n' "$input" > videorc.t
    if [ "$input" = - ]; then
        "$bm" t < video.bin > stdout 2> stderr
    else
        "$bm" t > stdout 2> stderr
    fi
    local status=$?
    local expected
    if [ "$built" = ON ]; then
        expected="open_input(): cannot decode "
    else
        expected="is compressed video ($format), which this build does not decode"
    fi
    if [ $status -ne 1 ] || grep -q Processing stdout || ! grep -qF "$expected" stderr ||
        { [ "$built" != ON ] && ! grep -qF "ffmpeg -i " stderr; }; then
        echo "$name: expected status 1, no frame searched and a message with: $expected"
        echo "status $status; standard error:"
        cat stderr
        failed=1
    fi
}

for input in video.bin -; do
    { printf '\x00\x00\x00\x20ftypisom'; filler; } > video.bin
    run_case "MP4 ($input)" MP4/MOV $input
    { printf '\x1a\x45\xdf\xa3'; filler; } > video.bin
    run_case "Matroska ($input)" Matroska/WebM $input
    { printf 'RIFF\x10\x00\x00\x00AVI LIST'; filler; } > video.bin
    run_case "AVI ($input)" AVI $input
    ts > video.bin
    run_case "MPEG-TS ($input)" MPEG-TS $input
    { printf '\x00\x00\x00\x01\x67\x64\x00\x28'; filler; } > video.bin
    run_case "H.264 ($input)" H.264 $input
    { printf '\x00\x00\x00\x01\x40\x01\x0c\x01'; filler; } > video.bin
    run_case "H.265 ($input)" H.265 $input
done

# A build that decodes, its decoder module missing (the program alone in a
# folder): refused as a build without the libraries refuses, with the
# loader's reason.
if [ "$built" = ON ]; then
    mkdir alone && cp "$bm" alone/blockmotion
    { printf '\x00\x00\x00\x20ftypisom'; filler; } > video.bin
    printf 'input video.bin\noutput t\nwidth 16\nheight 16\nto 1\nblock 4\nrange 2\n' > videorc.t
    alone/blockmotion t > stdout 2> stderr
    status=$?
    if [ $status -ne 1 ] || grep -q Processing stdout ||
        ! grep -qF "is compressed video (MP4/MOV), which this build does not decode" stderr ||
        ! grep -qF "ffmpeg -i video.bin " stderr ||
        ! grep -qF "the decoder module did not load: " stderr || ! grep -qF blockmotion-decode.so stderr; then
        echo "MP4, no decoder module: expected status 1, the refusal, the pipe and the loader's reason"
        echo "status $status; standard error:"
        cat stderr
        failed=1
    fi
fi

# Raw frames of text, and a flat frame of grey level 0x47, the MPEG-TS sync
# byte: read and searched.
for frame in text flat; do
    if [ $frame = text ]; then yes 'frame 1' | head -c 1024 > video.bin; else head -c 1024 /dev/zero | tr '\0' 'G' > video.bin; fi
    printf 'input video.bin\noutput t\nwidth 16\nheight 16\nchroma gray\nto 1\nblock 4\nrange 2\n' > videorc.t
    if ! "$bm" t > stdout 2> stderr || ! grep -q Processing stdout; then
        echo "raw frames of $frame: not searched"
        cat stderr
        failed=1
    fi
done

exit $failed
