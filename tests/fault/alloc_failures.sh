#!/usr/bin/env bash
# Makes each heap allocation of one run fail in turn, and checks that the
# program either stops with status 1 and one designed message or, where the C
# library absorbs the failure, ends exactly as a run without it.
#
#   alloc_failures.sh SHIM PROGRAM [FRAMES [stream|truth|png]]
#
# SHIM is the fail_malloc library (see fail_malloc.cpp); PROGRAM is
# blockmotion or blockmotion-report, told apart by its name. The run is on a
# sequence of FRAMES (default 3) frames of 40 x 24 pixels, made here, with a
# run-control name and a CSV name long enough to be put together on the heap.
# With "stream" the frames are one YUV4MPEG2 file in 4:2:0, read by "input",
# instead of one file each. With "truth" (blockmotion-report only) the run
# also reads the true vectors of every block from a file, --truth truth.txt,
# which holds a blank line long enough to make the line buffer grow. With
# "png" (blockmotion-report only) the pictures are PNG files, made by libpng.
#
# First a run with FAIL_MALLOC_COUNT=1 counts the allocations made after main
# starts and keeps the standard output and files of a good run; then for
# each N from 1 to that count a run with FAIL_MALLOC_AT=N must end in one of:
#   - status 1 and, on standard error, exactly one line of the table below
#     (blockmotion-report, once the CSV file exists, then says in a second
#     line which frame was the last written whole);
#   - status 0, nothing on standard error, and the same standard output (but
#     for the search times) and files as the good run: the allocation was a
#     stream buffer, and the stream works unbuffered without it.
# Anything else, a signal above all, fails the test, showing the allocation
# with FAIL_MALLOC_TRACE=1.
set -u

if [ $# -lt 2 ] || [ $# -gt 4 ] || { [ $# -eq 4 ] && [ "$4" != stream ] && [ "$4" != truth ] && [ "$4" != png ]; }; then
    echo "usage: $0 SHIM PROGRAM [FRAMES [stream|truth|png]]" >&2
    exit 2
fi
shim=$1
prog=$2
frames=${3:-3}
stream=
truth=
png=
case ${4:-} in
    stream) stream=1 ;;
    truth) truth=1 ;;
    png) png=1 ;;
esac
case $shim in /*) ;; *) shim=$PWD/$shim ;; esac
case $prog in /*) ;; *) prog=$PWD/$prog ;; esac

# The messages of a run stopped by an allocation that failed. An fopen whose
# FILE cannot be allocated fails as a missing file would, with ENOMEM: the
# open messages are the designed report of it.
common=(
    '^create_image\(\): memory allocation error!$'
    '^create_int_image\(\): memory allocation error!$'
    '^initialize\(\): malloc error\.$'
    '^read_videorc\(\): cannot open file: videorc\.faultrun$'
    '^read_frame\(\): cannot open file: frames/walk\.[0-9]{3}$'
    '^open_input\(\): cannot open file: frames/walk\.y4m$'
    '^start_pool\(\): cannot start thread [0-9]+ of [0-9]+: .+$'
    '^start_run\(\): cannot start the thread that reads ahead: .+$'
)
# The line blockmotion-report adds when a run stops once the CSV file exists.
last_whole='^run_report\(\): (the last frame written whole is -?[0-9]+|no frame was written whole)$'
case ${prog##*/} in
    blockmotion-report*)
        accepted=("${common[@]}"
            '^run_report\(\): memory allocation error!$'
            '^run_report\(\): cannot open file: out/motionvectors\.vectors\.csv$'
            '^read_truth\(\): cannot open file: truth\.txt$'
            '^read_truth\(\): truth\.txt: memory allocation error$'
            '^write_png_image\(\): cannot open file: out/motionvectors\.[0-9]{3}(\.comp)?\.png$'
            '^write_png_image\(\): memory allocation error: out/motionvectors\.[0-9]{3}(\.comp)?\.png$'
            '^run_report\(\): cannot start thread [0-9]+ of [0-9]+ for the pictures: .+$'
            '^write_ppm_image\(\): cannot open file: out/motionvectors\.[0-9]{3}(\.comp\.pgm|\.ppm)$')
        ;;
    *)
        accepted=("${common[@]}" '^run_blockmotion\(\): memory allocation error!$')
        ;;
esac

tmp=$(mktemp -d "${TMPDIR:-/tmp}/blockmotion-fault.XXXXXX") || exit 2
trap 'rm -rf "$tmp"' EXIT
work=$tmp/work
mkdir -p "$work/frames"
last=$((frames - 1))
printf 'source frames/\ndestination out/\nsequence walk\noutput motionvectors\nfrom 0\nto %d\ntype 1\nwidth 40\nheight 24\nblock 8\nrange 3\n' \
    "$last" > "$work/videorc.faultrun"
if [ -n "$stream" ]; then
    echo 'input frames/walk.y4m' >> "$work/videorc.faultrun"
    printf 'YUV4MPEG2 W40 H24 C420jpeg\n' > "$work/frames/walk.y4m"
fi
for ((t = 0; t < frames; t++)); do
    name=$(printf 'frames/walk.%03d' "$t")
    if [ -n "$stream" ]; then
        { echo FRAME; yes "$name" | head -c 960; head -c 480 /dev/zero; } >> "$work/frames/walk.y4m"
    else
        yes "$name" | head -c 960 > "$work/$name"
    fi
done

options=()
if [ -n "$truth" ]; then
    # Blocks of 8 in frames of 40 x 24: 3 rows of 5.
    {
        echo 'frame row col dy dx'
        printf '%300s\n' ''
        for ((t = 1; t < frames; t++)); do
            for row in 0 8 16; do
                for col in 0 8 16 24 32; do
                    echo "$t $row $col 0 1"
                done
            done
        done
    } > "$work/truth.txt"
    options=(--truth truth.txt)
fi
if [ -n "$png" ]; then
    options=(--pictures png)
fi

# Runs the program in the work folder with a fresh out/, the shim preloaded
# into the program alone, and the given variables.
run() {
    rm -rf "$work/out" && mkdir "$work/out"
    (cd "$work" && exec timeout 60 env LD_PRELOAD="$shim" "$@" "$prog" "${options[@]}" faultrun) \
        < /dev/null > "$tmp/stdout" 2> "$tmp/stderr"
}

# The summary lines of blockmotion-report less their search times, which are
# read from the clock.
untimed() {
    sed 's/, search [0-9.]* s/, search - s/'
}

run FAIL_MALLOC_COUNT=1
status=$?
count=$(sed -n 's/^fail_malloc: \([0-9]*\) allocations$/\1/p' "$tmp/stderr")
if [ "$status" -ne 0 ] || [ -z "$count" ] || [ "$(grep -vc '^fail_malloc: ' "$tmp/stderr")" -ne 0 ]; then
    echo "the counting run failed (status $status), or the shim is not loaded:"
    cat "$tmp/stderr"
    exit 1
fi
untimed < "$tmp/stdout" > "$tmp/good.stdout"
mv "$work/out" "$tmp/good.out"

failed=0
declare -A outcomes
for ((n = 1; n <= count; n++)); do
    run FAIL_MALLOC_AT=$n
    status=$?
    verdict=
    lines=$(wc -l < "$tmp/stderr")
    if [ "$lines" -eq 2 ] && [[ ${prog##*/} == blockmotion-report* ]] && [[ $(tail -n 1 "$tmp/stderr") =~ $last_whole ]]; then
        lines=1
    fi
    if [ "$status" -eq 1 ] && [ "$lines" -eq 1 ]; then
        line=$(head -n 1 "$tmp/stderr")
        for pattern in "${accepted[@]}"; do
            if [[ $line =~ $pattern ]]; then
                verdict="status 1, ${line%%: cannot open file: *}"
                [ "$verdict" = "status 1, $line" ] || verdict="$verdict: cannot open file: NAME"
                # A thread of the pool takes allocations of its own: one row for all of them.
                [[ $line == start_pool* ]] && verdict="status 1, start_pool(): cannot start thread N of M"
                [[ $line == "write_png_image(): memory allocation error: "* ]] &&
                    verdict="status 1, write_png_image(): memory allocation error: NAME"
                break
            fi
        done
    elif [ "$status" -eq 0 ] && [ ! -s "$tmp/stderr" ] && cmp -s <(untimed < "$tmp/stdout") "$tmp/good.stdout" &&
         diff -r "$tmp/good.out" "$work/out" > /dev/null; then
        verdict="status 0, output as without the failure"
    fi
    if [ -z "$verdict" ]; then
        failed=1
        echo "allocation $n of $count: status $status, standard error:"
        sed 's/^/    /' "$tmp/stderr"
        run FAIL_MALLOC_AT=$n FAIL_MALLOC_TRACE=1
        grep -m1 "^fail_malloc: #$n " "$tmp/stderr" | sed 's/^/    /'
    else
        outcomes[$verdict]=$(( ${outcomes[$verdict]:-0} + 1 ))
    fi
done

echo "${prog##*/}: $count allocations after main, each made to fail once:"
for verdict in "${!outcomes[@]}"; do
    printf '  %4d  %s\n' "${outcomes[$verdict]}" "$verdict"
done | sort -k2
if [ $failed -ne 0 ]; then
    echo "${prog##*/}: FAILED"
fi
exit $failed
