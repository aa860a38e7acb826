#!/usr/bin/env bash
# An input file too short for one frame of the size it claims is refused for
# what it is before the frame buffers are made: with every allocation of
# more than 64 MB made to fail (the fail_malloc shim), both programs still
# say that the stream ends before its first frame, where a buffer of the
# claimed size would have ended them with a memory allocation error.
#
#   short_input.sh SHIM BLOCKMOTION BLOCKMOTION_REPORT
set -u

if [ $# -ne 3 ]; then
    echo "usage: $0 SHIM BLOCKMOTION BLOCKMOTION_REPORT" >&2
    exit 2
fi
shim=$1
case $shim in /*) ;; *) shim=$PWD/$shim ;; esac

tmp=$(mktemp -d "${TMPDIR:-/tmp}/blockmotion-short.XXXXXX") || exit 2
trap 'rm -rf "$tmp"' EXIT
failed=0

# Frames of 23170 x 23170 pixels, 512 MB of grey levels each.
printf 'YUV4MPEG2 W23170 H23170\nFRAME\nabc' > "$tmp/header.y4m"
printf 'abc' > "$tmp/three.gray"
printf 'input header.y4m\ndestination out/\noutput s\nto 9\nblock 16\nrange 7\n' > "$tmp/videorc.y4m"
printf 'input three.gray\nchroma gray\nwidth 23170\nheight 23170\ndestination out/\noutput s\nto 9\nblock 16\nrange 7\n' \
    > "$tmp/videorc.raw"

# What each case must say: the frame its file cuts short, then the end.
declare -A expected=(
    [y4m]="read_input_frame(): partial frame 0 at the end of header.y4m: 3 of its 805273350 bytes, not searched
read_input_frame(): header.y4m ends before the first frame (from 0): it holds 0 whole frames"
    [raw]="read_input_frame(): partial frame 0 at the end of three.gray: 3 of its 536848900 bytes, not searched
read_input_frame(): three.gray ends before the first frame (from 0): it holds 0 whole frames"
)

for prog in "$2" "$3"; do
    case $prog in /*) ;; *) prog=$PWD/$prog ;; esac
    for name in y4m raw; do
        rm -rf "$tmp/out" && mkdir "$tmp/out"
        (cd "$tmp" && exec timeout 60 env LD_PRELOAD="$shim" FAIL_MALLOC_ABOVE=67108864 "$prog" "$name") \
            < /dev/null > /dev/null 2> "$tmp/stderr"
        status=$?
        if [ "$status" -ne 1 ] || [ "$(cat "$tmp/stderr")" != "${expected[$name]}" ]; then
            echo "${prog##*/} $name: status $status, standard error:"
            sed 's/^/    /' "$tmp/stderr"
            failed=1
        fi
    done
done

if [ $failed -ne 0 ]; then
    echo "short_input: FAILED"
fi
exit $failed
