#!/usr/bin/env bash
# The commands of the README's first screen, taken from the README itself and
# run on the generated sample, written as a YUV4MPEG2 file video.y4m:
#   command  the first sh block: the run writes the CSV file and the PNG
#            pictures it names, and the CSV file is that of the sample's
#            own run-control file;
#   ffmpeg   the second sh block, ffmpeg's pipe from video.mp4 (the sample's
#            video.y4m under that name, which ffmpeg recognises by its bytes):
#            the same CSV file as the first;
#   numpy    the python block on the first block's CSV file: the vectors of
#            frame 1, as the CSV file has them.
#
#   first_screen.sh command|ffmpeg|numpy README BLOCKMOTION_REPORT MAKE_SAMPLE
#
# Where ffmpeg, or a python3 with numpy, is missing, the script says so and
# exits with 77, which CTest counts as skipped.
set -u

if [ $# -ne 4 ]; then
    echo "usage: $0 command|ffmpeg|numpy README BLOCKMOTION_REPORT MAKE_SAMPLE" >&2
    exit 2
fi
part=$1
readme=$(realpath "$2") report=$(realpath "$3") make_sample=$(realpath "$4") || exit 2
# The first of $PYTHON, python3 on the PATH and Debian's own that has numpy.
python=
for candidate in ${PYTHON:-} python3 /usr/bin/python3; do
    if "$candidate" -c 'import numpy' 2> /dev/null; then
        python=$candidate
        break
    fi
done
case $part in
    ffmpeg)
        command -v ffmpeg > /dev/null || { echo "skipped: no ffmpeg here"; exit 77; } ;;
    numpy)
        [ -n "$python" ] || { echo "skipped: no python3 with numpy here"; exit 77; } ;;
    command) ;;
    *) echo "$0: unknown part: $part" >&2; exit 2 ;;
esac

# The N-th fenced block of language LANG in the README.
fenced_block() {
    awk -v lang="$1" -v n="$2" '
        /^```/ { if (inside) { inside = 0; next } if ($0 == "```" lang) { count++; inside = (count == n) } next }
        inside' "$readme"
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/blockmotion-readme.XXXXXX") || exit 2
trap 'rm -rf "$tmp"' EXIT
"$make_sample" "$tmp" > /dev/null || exit 2
cd "$tmp" || exit 2
{
    printf 'YUV4MPEG2 W352 H288 F25:1 Cmono\n'
    for frame in frames/sample.00[0-9]; do
        printf 'FRAME\n'
        cat "$frame"
    done
} > video.y4m
# The sample's own run, for the vectors the commands must give.
mkdir -p out && "$report" --pictures none sample > /dev/null || exit 2
expected=$tmp/out/sample.vectors.csv
bin=$tmp/bin
mkdir -p "$bin" && ln -s "$report" "$bin/blockmotion-report"

run_block() {
    local script
    script=$(fenced_block "$1" "$2")
    if [ -z "$script" ]; then
        echo "FAIL: the README has no $1 block number $2"
        exit 1
    fi
    echo "$script"
    mkdir -p "$3" && (cd "$3" && PATH=$bin:$PATH bash -o pipefail -c "$script") > "$3.stdout" 2> "$3.stderr"
}

failed=0
check() {
    if ! eval "$1"; then
        echo "FAIL: $2"
        failed=1
    fi
}

case $part in
    command)
        mkdir first && cp video.y4m first/
        run_block sh 1 first
        check '[ $? -eq 0 ]' "the command fails: $(cat first.stderr)"
        check 'cmp -s first/out/video.vectors.csv "$expected"' "its CSV file is not the sample run's"
        for n in 1 9; do
            for name in video.$n.png video.$n.comp.png; do
                check '[ "$(head -c 8 first/out/$name | od -An -tx1 | tr -d " ")" = 89504e470d0a1a0a ]' \
                    "no PNG file out/$name"
            done
        done
        check 'grep -q "^total: frames 9, blocks 3564" first.stdout' "no totals line of 9 frames"
        ;;
    ffmpeg)
        mkdir pipe && cp video.y4m pipe/video.mp4
        run_block sh 2 pipe
        check '[ $? -eq 0 ]' "the pipe fails: $(cat pipe.stderr)"
        check 'cmp -s pipe/out/video.vectors.csv "$expected"' "its CSV file is not the sample run's"
        ;;
    numpy)
        mkdir -p numpy/out && cp "$expected" numpy/out/video.vectors.csv
        script=$(fenced_block python 1)
        check '[ -n "$script" ]' "the README has no python block"
        (cd numpy && "$python" -c "$script") > numpy.stdout 2> numpy.stderr
        check '[ $? -eq 0 ]' "the python lines fail: $(cat numpy.stderr)"
        # The rows of frame 1, as the CSV file has them: (row, col, dy, dx).
        want=$(awk -F, '$1 == 1 { print $2, $3, $6, $7 }' "$expected")
        got=$(tr -d '[]\n' < numpy.stdout | grep -o '([^)]*)' | tr -d '(),' | awk '{ print $1, $2, $3, $4 }')
        check '[ "$got" = "$want" ]' "the python lines do not print the (row, col, dy, dx) of frame 1: $(echo "$got" | head -2)"
        ;;
esac
exit $failed
