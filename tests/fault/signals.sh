#!/usr/bin/env bash
# Runs that stop early by a signal or a closed pipe: both programs stop after
# the frame in hand, say so on standard error and exit with the status of the
# cause, and blockmotion-report leaves its CSV file ending on the last frame
# written whole, with that frame's pictures and none after it. Along the way:
# standard output holds each frame's lines as soon as the frame has ended.
# A run of frames of many blocks stopped at random moments, or killed, has
# its CSV file ending on a whole frame at every moment.
#
#   signals.sh BLOCKMOTION BLOCKMOTION_REPORT
#
# A frame file that is a named pipe holds the program inside that frame, so
# that the signal comes while the frame is in hand: the script opens the pipe
# (which waits for the program to open it), sends the signal, then writes the
# frame. The closed pipe: standard output goes to `head -n 1`, which has ended
# before frame 2, also a named pipe, is written. Needs mkfifo and timeout;
# without them the script says so and exits with 77 (skipped, for CTest).
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 BLOCKMOTION BLOCKMOTION_REPORT" >&2
    exit 2
fi
bm=$1
report=$2
case $bm in /*) ;; *) bm=$PWD/$bm ;; esac
case $report in /*) ;; *) report=$PWD/$report ;; esac
for tool in mkfifo timeout; do
    if ! command -v $tool > /dev/null; then
        echo "skipped: no $tool here"
        exit 77
    fi
done
# Job control: a job started with & then gets SIGINT as a program run by hand
# does, not ignored.
set -m

tmp=$(mktemp -d "${TMPDIR:-/tmp}/blockmotion-signals.XXXXXX") || exit 2
trap 'rm -rf "$tmp"' EXIT
failed=0

# Says what went wrong in case NAME and marks the run failed.
fail() {
    echo "$1: $2"
    failed=1
}

# A fresh work folder: ten frames of 16 x 16 pixels, blocks of 8 (four rows a
# frame in the CSV file), the frames named in PIPES named pipes.
make_work() {
    local t
    rm -rf "$tmp/work" && mkdir -p "$tmp/work/frames" "$tmp/work/out"
    printf 'source frames/\ndestination out/\nsequence walk\noutput mv\nfrom 0\nto 9\ntype 1\nwidth 16\nheight 16\nblock 8\nrange 3\n' \
        > "$tmp/work/videorc.walk"
    for t in 0 1 2 3 4 5 6 7 8 9; do
        yes "frame $t of the walk" | head -c 256 > "$tmp/frame.$t"
        cp "$tmp/frame.$t" "$tmp/work/frames/walk.00$t"
    done
    for t in "$@"; do
        rm "$tmp/work/frames/walk.00$t" && mkfifo "$tmp/work/frames/walk.00$t"
    done
}

# Writes frame T into its named pipe once program PID has opened it, first
# running the command ACTION (a signal to send). A program that does not
# take the frame within a minute, or ends instead, is ended and said so.
feed() {
    local t=$1 action=$2 pid=$3
    if ! timeout 60 bash -c 'exec 3> "$1" && eval "$2" && cat "$3" >&3' feed \
        "$tmp/work/frames/walk.00$t" "$action" "$tmp/frame.$t" 2> /dev/null; then
        echo "frame $t: not read by the program"
        kill -KILL "$pid" 2> /dev/null
    fi
}

# Checks the files a stopped report left: the CSV file holds the header and
# the rows of frames 1 to LAST, four a frame, and the pictures are those of
# frames 1 to LAST, without a temporary file beside them.
check_report_files() {
    local name=$1 last=$2
    local csv=$tmp/work/out/mv.vectors.csv
    local rows
    rows=$(wc -l < "$csv")
    [ "$rows" -eq $((1 + 4 * last)) ] || fail "$name" "the CSV file holds $rows lines, not $((1 + 4 * last))"
    [ -z "$(tail -c 1 "$csv")" ] || fail "$name" "the CSV file ends inside a row"
    if [ "$last" -gt 0 ]; then
        [ "$(tail -n 4 "$csv" | cut -d, -f1 | sort -u)" = "$last" ] || fail "$name" "the last four rows are not frame $last's"
    fi
    local expected=mv.vectors.csv t
    for ((t = 1; t <= last; t++)); do
        expected+=" mv.00$t.comp.pgm mv.00$t.ppm"
    done
    local found
    found=$(cd "$tmp/work/out" && ls -A | sort | tr '\n' ' ')
    [ "$found" = "$(tr ' ' '\n' <<< "$expected" | sort | tr '\n' ' ')" ] ||
        fail "$name" "the destination holds: $found"
}

# A signal while frame T is in hand, or during start-up for T = 0:
#   signal_case PROGRAM SIGNAL T STATUS STDERR
signal_case() {
    local prog=$1 signal=$2 t=$3 want_status=$4 want_err=$5
    local name="${prog##*/} $signal in frame $t"
    make_work "$t"
    (cd "$tmp/work" && exec "$prog" walk) < /dev/null > "$tmp/stdout" 2> "$tmp/stderr" &
    local pid=$!
    # What standard output holds while frame T is in hand: the lines of the
    # frames before, flushed as each ended.
    feed "$t" "cp '$tmp/stdout' '$tmp/stdout.during' && kill -$signal $pid" "$pid"
    wait "$pid"
    local status=$?
    if [ "$t" -gt 1 ]; then
        local last_line="Processing video fname: out/mv.00$((t - 1)).ppm"
        [ "${prog##*/}" = "${report##*/}" ] && last_line="frame $((t - 1)):"
        [[ $(tail -n 1 "$tmp/stdout.during") == "$last_line"* ]] ||
            fail "$name" "while frame $t was read, standard output ended: $(tail -n 1 "$tmp/stdout.during")"
    fi
    [ "$status" -eq "$want_status" ] || fail "$name" "exit status $status, not $want_status"
    [ "$(cat "$tmp/stderr")" = "$want_err" ] || fail "$name" "standard error: $(cat "$tmp/stderr")"
    # Standard output ends on frame T's lines.
    if [ "$t" -gt 0 ]; then
        grep -q "^Processing video fname: out/mv.00$t.ppm$" "$tmp/stdout" || fail "$name" "no progress line of frame $t"
    fi
    ! grep -q "out/mv.00$((t + 1)).ppm" "$tmp/stdout" || fail "$name" "a progress line after frame $t"
    if [ "${prog##*/}" = "${report##*/}" ]; then
        if [ "$t" -gt 0 ]; then
            [ "$(tail -n 1 "$tmp/stdout" | cut -d: -f1)" = "frame $t" ] || fail "$name" "standard output ends: $(tail -n 1 "$tmp/stdout")"
        fi
        check_report_files "$name" "$t"
    fi
}

signal_case "$bm" INT 5 130 "run_blockmotion(): interrupted by SIGINT after frame 5"
signal_case "$bm" TERM 3 143 "run_blockmotion(): interrupted by SIGTERM after frame 3"
signal_case "$report" INT 5 130 "run_report(): interrupted by SIGINT
run_report(): the last frame written whole is 5"
signal_case "$report" TERM 4 143 "run_report(): interrupted by SIGTERM
run_report(): the last frame written whole is 4"
signal_case "$report" INT 0 130 "run_report(): interrupted by SIGINT
run_report(): no frame was written whole"

# A signal while the run waits for the next frame of a stream on standard
# input, after which the stream ends (the program writing it was interrupted
# too): the run still says it was interrupted. One thread, so that the frame
# loop itself waits in the read. The script writes frames 0 to 5 into a
# named pipe, waits for frame 5's lines and for the program to sleep in its
# read of frame 6, sends the signal, then closes the pipe.
#   stream_signal_case PROGRAM SIGNAL STATUS STDERR
stream_signal_case() {
    local prog=$1 signal=$2 want_status=$3 want_err=$4
    local name="${prog##*/} $signal waiting on a pipe"
    rm -rf "$tmp/work" && mkdir -p "$tmp/work/out"
    printf 'input -\nchroma gray\ndestination out/\noutput mv\nfrom 0\nto 2147483647\nwidth 16\nheight 16\nblock 8\nrange 3\nthreads 1\n' \
        > "$tmp/work/videorc.walk"
    mkfifo "$tmp/work/stream"
    (cd "$tmp/work" && exec "$prog" walk) < "$tmp/work/stream" > "$tmp/stdout" 2> "$tmp/stderr" &
    local pid=$!
    exec 3> "$tmp/work/stream"
    local t
    for t in 0 1 2 3 4 5; do
        yes "frame $t of the walk" | head -c 256 >&3
    done
    local last_line="Processing video fname: out/mv.5.ppm"
    [ "${prog##*/}" = "${report##*/}" ] && last_line="frame 5:"
    local tries=0 state=
    while [ $tries -lt 600 ]; do
        if [[ $(tail -n 1 "$tmp/stdout") == "$last_line"* ]]; then
            # S: asleep, in the read of frame 6 (the frames cost no time).
            state=$(sed 's/.*) //' "/proc/$pid/stat" 2> /dev/null | cut -d' ' -f1)
            [ -z "$state" ] && sleep 0.5
            [ "$state" != R ] && break
        fi
        sleep 0.1
        tries=$((tries + 1))
    done
    kill -"$signal" "$pid"
    exec 3>&-
    wait "$pid"
    local status=$?
    [ "$status" -eq "$want_status" ] || fail "$name" "exit status $status, not $want_status"
    [ "$(cat "$tmp/stderr")" = "$want_err" ] || fail "$name" "standard error: $(cat "$tmp/stderr")"
    ! grep -q "^total" "$tmp/stdout" || fail "$name" "standard output has the totals"
}

for signal in INT TERM; do
    status=$((128 + $(kill -l "$signal")))
    stream_signal_case "$bm" "$signal" "$status" "read_input_frame(): standard input ends after frame 5, before the last frame (to 2147483647)
run_blockmotion(): interrupted by SIG$signal after frame 5"
    stream_signal_case "$report" "$signal" "$status" "read_input_frame(): standard input ends after frame 5, before the last frame (to 2147483647)
run_report(): interrupted by SIG$signal
run_report(): the last frame written whole is 5"
done

# A closed pipe on standard output: head has read frame 1's lines and ended
# before frame 2 is written, so the run stops after frame 2.
pipe_case() {
    local prog=$1 want_err=$2
    local name="${prog##*/} | head -n 1"
    make_work 1 2
    mkfifo "$tmp/work/pipe"
    timeout 60 head -n 1 < "$tmp/work/pipe" > "$tmp/head" &
    local head_pid=$!
    (cd "$tmp/work" && exec "$prog" walk) < /dev/null > "$tmp/work/pipe" 2> "$tmp/stderr" &
    local pid=$!
    feed 1 true "$pid"
    wait "$head_pid"
    feed 2 true "$pid"
    wait "$pid"
    local status=$?
    rm "$tmp/work/pipe"
    [ "$status" -eq 1 ] || fail "$name" "exit status $status, not 1"
    [ "$(cat "$tmp/stderr")" = "$want_err" ] || fail "$name" "standard error: $(cat "$tmp/stderr")"
    [ "$(cat "$tmp/head")" = "video source: frames/" ] || fail "$name" "head read: $(cat "$tmp/head")"
    if [ "${prog##*/}" = "${report##*/}" ]; then
        check_report_files "$name" 2
    fi
}

pipe_case "$bm" "run_blockmotion(): cannot write standard output"
pipe_case "$report" "run_report(): cannot write standard output
run_report(): the last frame written whole is 2"

# Frames of many blocks, 512 x 256 pixels in blocks of 1 (131,072 rows, some
# 3.8 MB a frame in the CSV file), stopped at random moments: SIGSTOP holds
# the run between two system calls, where a SIGKILL would also take it, and
# the CSV file must then end on a whole frame, its last row that of a
# frame's last block. Each run is stopped a few times and let go on, then
# killed while stopped. Without job control, so that waiting for the run
# waits for its end, not for its stop.
kill_case() {
    local name="blockmotion-report stopped and killed in frames of many blocks"
    local csv=$tmp/work/out/mv.vectors.csv t run k
    rm -rf "$tmp/work" && mkdir -p "$tmp/work/frames" "$tmp/work/out"
    printf 'source frames/\ndestination out/\nsequence walk\noutput mv\nfrom 0\nto 5\ntype 1\nwidth 512\nheight 256\nblock 1\nrange 2\n' \
        > "$tmp/work/videorc.walk"
    for t in 0 1 2 3 4 5; do
        yes "frame $t of the walk, $((t * t)) $((t * 7))" | head -c $((512 * 256)) > "$tmp/work/frames/walk.00$t"
    done
    # True when the CSV file, if made, ends on a whole frame.
    ends_on_a_frame() {
        [ -e "$csv" ] || return 0
        [ -z "$(tail -c 1 "$csv")" ] || return 1
        local frame row col rest
        IFS=, read -r frame row col rest < <(tail -n 1 "$csv")
        [ "$frame" = frame ] || [ "$row,$col" = 255,511 ]
    }
    # True while process PID (its main thread, which writes the files) runs:
    # not stopped, not ended, as Linux shows its state.
    running() {
        local fields
        read -r -a fields < "/proc/$1/stat" 2> /dev/null || return 1
        case ${fields[2]} in T | t | Z | X) return 1 ;; esac
    }
    for run in 1 2 3 4; do
        rm -f "$tmp/work/out/"*
        (cd "$tmp/work" && exec "$report" --pictures none walk) < /dev/null > /dev/null &
        local pid=$!
        for k in 1 2 3 4 5 6; do
            sleep "0.0$((RANDOM % 3))$((RANDOM % 10))"
            kill -STOP "$pid" 2> /dev/null || break
            # The stop takes hold when the run's main thread next returns from
            # the kernel: until then a write may be under way.
            while running "$pid"; do :; done
            ends_on_a_frame || fail "$name" "run $run, stop $k: the CSV file ends: $(tail -n 1 "$csv")"
            [ "$k" -lt 6 ] && kill -CONT "$pid"
        done
        kill -KILL "$pid" 2> /dev/null
        wait "$pid" 2> /dev/null
        local status=$?
        [ "$status" -eq 137 ] || [ "$status" -eq 0 ] || fail "$name" "run $run: exit status $status"
        ends_on_a_frame || fail "$name" "run $run, killed: the CSV file ends: $(tail -n 1 "$csv")"
    done
}

set +m
kill_case

if [ $failed -ne 0 ]; then
    echo "signals: FAILED"
fi
exit $failed
