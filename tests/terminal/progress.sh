#!/usr/bin/env bash
# The progress line on a terminal: both programs, with standard error on a
# pseudo-terminal made by script (util-linux), write there "frame N of M,
# R frames/s, H:MM:SS left", rewritten in place with a carriage return and
# blanked at the end; their standard output stays what it is without a
# terminal, and lines written to the same terminal are never mixed with it.
# With standard error elsewhere, nothing of it is written.
#
#   progress.sh BLOCKMOTION BLOCKMOTION_REPORT MAKE_SAMPLE
#
# Where script or perl is missing, the script says so and exits with 77,
# which CTest counts as skipped.
set -u

if [ $# -ne 3 ]; then
    echo "usage: $0 BLOCKMOTION BLOCKMOTION_REPORT MAKE_SAMPLE" >&2
    exit 2
fi
for tool in script perl; do
    if ! command -v $tool > /dev/null; then
        echo "skipped: no $tool here (script is in util-linux)"
        exit 77
    fi
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/blockmotion-terminal.XXXXXX") || exit 2
trap 'rm -rf "$tmp"' EXIT
work=$tmp/work
mkdir -p "$work/out"
"$3" "$work" > /dev/null || exit 2
failed=0

fail() {
    echo "$1: $2"
    failed=1
}

# Runs COMMAND (a shell command line) in the work folder on a pseudo-terminal;
# what reached the terminal goes to the file TERMINAL.
on_terminal() {
    local command=$1 terminal=$2
    if ! (cd "$work" && script -qec "$command" /dev/null < /dev/null > "$terminal"); then
        fail "$command" "failed on a terminal"
    fi
}

# The search times of the report, read from the clock, left out.
untimed() {
    sed 's/, search [0-9.]* s/, search - s/' "$1"
}

for prog in "$1" "$2"; do
    case $prog in /*) ;; *) prog=$PWD/$prog ;; esac
    name=${prog##*/}
    (cd "$work" && "$prog" sample > "$tmp/plain.out" 2> "$tmp/plain.err") < /dev/null
    [ ! -s "$tmp/plain.err" ] || fail "$name" "writes on standard error without a terminal: $(cat "$tmp/plain.err")"

    # Standard error alone on the terminal: progress lines only, the first
    # and the last frame among them, then blanks over the last one.
    on_terminal "'$prog' sample > '$tmp/run.out'" "$tmp/terminal"
    perl -0777 -ne 'exit !/\A(frame [1-9][0-9]* of 9, [0-9]+\.[0-9] frames\/s, [0-9]+:[0-5][0-9]:[0-5][0-9] left *\r)+ +\r\z/' \
        "$tmp/terminal" || fail "$name" "the terminal shows: $(od -c "$tmp/terminal" | head -n 20)"
    grep -q 'frame 1 of 9, ' "$tmp/terminal" || fail "$name" "no progress after frame 1"
    grep -q 'frame 9 of 9, ' "$tmp/terminal" || fail "$name" "no progress after frame 9"
    cmp -s <(untimed "$tmp/run.out") <(untimed "$tmp/plain.out") ||
        fail "$name" "standard output differs from a run without a terminal"

    # Standard output on the same terminal: its lines and the progress line
    # take turns; the progress line is blanked before any line is written
    # (after a progress line comes another, blanks, or the end), and without
    # the progress lines the terminal shows standard output as it is.
    on_terminal "'$prog' sample" "$tmp/terminal"
    ! perl -0777 -ne 'exit !/left *\r(?!frame [0-9]+ of | +\r|\z)/' "$tmp/terminal" ||
        fail "$name" "a line is written over the progress line: $(od -c "$tmp/terminal" | head -n 40)"
    perl -0777 -pe 's/frame [0-9]+ of [0-9]+, [^\r\n]*\r//g; s/ +\r//g; s/\r\n/\n/g' "$tmp/terminal" > "$tmp/shown"
    cmp -s <(untimed "$tmp/shown") <(untimed "$tmp/plain.out") ||
        fail "$name" "the terminal shows other lines than standard output: $(diff <(untimed "$tmp/shown") <(untimed "$tmp/plain.out") | head)"

    # Standard error elsewhere: nothing of the progress line, anywhere.
    on_terminal "'$prog' sample 2> '$tmp/run.err'" "$tmp/terminal"
    [ ! -s "$tmp/run.err" ] || fail "$name" "writes on standard error off the terminal: $(od -c "$tmp/run.err" | head)"
    ! grep -q 'frames/s' "$tmp/terminal" || fail "$name" "a progress line on standard output"
done

# A stream read to its end ("to 2147483647"): from a regular file the line
# counts to the frames the file holds; from a pipe, whose length is unknown,
# it shows the frame and the rate alone.
cat "$work"/frames/sample.00[0-9] > "$work/sample.gray"
sed 's/^to .*/to 2147483647/' "$work/videorc.sample" > "$work/videorc.stream"
printf 'input sample.gray\nchroma gray\n' >> "$work/videorc.stream"
sed 's/^input .*/input -/' "$work/videorc.stream" > "$work/videorc.piped"
prog=$1
case $prog in /*) ;; *) prog=$PWD/$prog ;; esac
on_terminal "'$prog' stream > /dev/null" "$tmp/terminal"
grep -q 'frame 9 of 9, ' "$tmp/terminal" || fail "stream file" "the terminal shows: $(od -c "$tmp/terminal" | head -n 20)"
! grep -q 'of 2147483' "$tmp/terminal" || fail "stream file" "the total is the last frame asked for, not the file's"
on_terminal "cat sample.gray | '$prog' piped > /dev/null" "$tmp/terminal"
grep -q 'frame [1-9][0-9]*, [0-9]*\.[0-9] frames/s *'$'\r' "$tmp/terminal" && ! grep -q 'frame [0-9]* of ' "$tmp/terminal" ||
    fail "stream on a pipe" "the terminal shows: $(od -c "$tmp/terminal" | head -n 20)"

# A message in the middle of a run, frame 2's file missing: the progress line
# of frame 1 is blanked before it, as before a line of standard output.
rm "$work/frames/sample.002"
for prog in "$1" "$2"; do
    case $prog in /*) ;; *) prog=$PWD/$prog ;; esac
    on_terminal "'$prog' sample > /dev/null; true" "$tmp/terminal"
    grep -q 'read_frame(): cannot open file: frames/sample.002' "$tmp/terminal" ||
        fail "${prog##*/} missing frame" "no message: $(od -c "$tmp/terminal" | head -n 20)"
    ! perl -0777 -ne 'exit !/left *\r(?!frame [0-9]+ of | +\r|\z)/' "$tmp/terminal" ||
        fail "${prog##*/} missing frame" "a message is written over the progress line: $(od -c "$tmp/terminal" | head -n 20)"
done

if [ $failed -ne 0 ]; then
    echo "progress: FAILED"
fi
exit $failed
