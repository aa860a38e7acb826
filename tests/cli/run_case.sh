#!/usr/bin/env bash
# Runs one black-box case of blockmotion or blockmotion-report.
#
#   run_case.sh [--update] BLOCKMOTION BLOCKMOTION_REPORT CASE_DIR
#
# With --update the case's stdout, stderr and status are rewritten from the
# run instead of compared with it (tests/cli/update does it for many cases):
# the work folder and the program's path go back to their placeholders, and a
# stream that is empty, or a status of 0, leaves no file. check.sh is still
# run and still fails the case.
#
# A case folder may hold (tests/cli/README.md tells more):
#   program   the program to run: blockmotion or blockmotion-report;
#             absent: blockmotion
#   args      the arguments, one per line (an empty line is an empty
#             argument); absent: no argument
#   setup.sh  run with bash -e in the work folder before the program, to make
#             frame files, folders and awkward run-control files
#   stdout    expected standard output, byte for byte; absent: must be empty
#   stderr    expected standard error, byte for byte; absent: must be empty
#   status    expected exit status; absent: 0
#   check.sh  run with bash -e in the work folder after the program, to check
#             the files the run left behind; the case fails when it fails
#   stdin     the program's standard input, through a pipe; committed or
#             written by setup.sh; absent: /dev/null
# Every other file (run-control files, frames) is copied into a fresh work
# folder by prepare_case.sh, which then runs setup.sh there; the program runs
# in that folder. In stdout and stderr, @PROGRAM@ stands for the program as
# run (its argv[0]) and @WORKDIR@ for the work folder.
set -u

update=0
if [ "${1:-}" = --update ]; then
    update=1
    shift
fi
if [ $# -ne 3 ]; then
    echo "usage: $0 [--update] BLOCKMOTION BLOCKMOTION_REPORT CASE_DIR" >&2
    exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
case_dir=$(cd "$3" && pwd) || exit 2
name=${case_dir%/*}
name=${name##*/}/${case_dir##*/}

prog=$1
if [ -f "$case_dir/program" ]; then
    program=$(tr -d ' \t\r\n' < "$case_dir/program")
    case $program in
        blockmotion) ;;
        blockmotion-report) prog=$2 ;;
        *)
            echo "$name: program must be blockmotion or blockmotion-report, not '$program'"
            exit 2
            ;;
    esac
fi
case $prog in /*) ;; *) prog=$PWD/$prog ;; esac   # the program runs elsewhere

tmp=$(mktemp -d "${TMPDIR:-/tmp}/blockmotion-cli.XXXXXX") || exit 2
trap 'rm -rf "$tmp"' EXIT
work=$tmp/work
mkdir "$work"

bash "$here/prepare_case.sh" "$case_dir" "$work" || exit 1

args=()
if [ -f "$case_dir/args" ]; then
    mapfile -t args < "$case_dir/args"
fi

# A guard against a program that never ends, not a measure of speed.
guard=()
if command -v timeout > /dev/null; then
    guard=(timeout 120)
fi
if [ -f "$work/stdin" ]; then
    # A pipe, not a file: the program cannot seek in it or learn its size.
    cat "$work/stdin" | (cd "$work" && exec "${guard[@]}" "$prog" "${args[@]}") \
        > "$tmp/stdout" 2> "$tmp/stderr"
    status=$?
else
    (cd "$work" && exec "${guard[@]}" "$prog" "${args[@]}") \
        < /dev/null > "$tmp/stdout" 2> "$tmp/stderr"
    status=$?
fi

# Prints an expected file with its placeholders filled in.
expected() {
    local text=
    if [ -f "$1" ]; then
        text=$(cat "$1"; printf x)   # the x keeps trailing line feeds
        text=${text%x}
    fi
    text=${text//@PROGRAM@/"$prog"}
    text=${text//@WORKDIR@/"$work"}
    printf '%s' "$text"
}

# Writes the actual output $2 as the case's file $1: its placeholders put back,
# and no file for an empty one (an empty file that is there stays). Says so
# when the file changes.
keep_actual() {
    local file=$case_dir/$1 text=$2
    if [ ! -s "$text" ]; then
        if [ -s "$file" ]; then
            rm "$file"
            echo "$name: removed $1"
        fi
        return
    fi
    if [ "$1" != status ]; then
        # Byte for byte: perl, since the streams may hold bytes a shell
        # variable cannot.
        WORK=$work PROG=$prog perl -0777 -pe \
            's/\Q$ENV{WORK}\E/\@WORKDIR\@/g; s/\Q$ENV{PROG}\E/\@PROGRAM\@/g' \
            "$text" > "$tmp/placeholders" || exit 2
        text=$tmp/placeholders
    fi
    if ! cmp -s "$text" "$file"; then
        cp "$text" "$file" || exit 2
        echo "$name: wrote $1"
    fi
}

failed=0
if [ $update -eq 1 ]; then
    keep_actual stdout "$tmp/stdout"
    keep_actual stderr "$tmp/stderr"
    # A status file that says the same number in other blanks stays as it is.
    old=0
    if [ -f "$case_dir/status" ]; then
        old=$(tr -d ' \t\r\n' < "$case_dir/status")
    fi
    if [ "$old" != "$status" ]; then
        if [ "$status" = 0 ]; then
            : > "$tmp/status"
        else
            echo "$status" > "$tmp/status"
        fi
        keep_actual status "$tmp/status"
    fi
fi
for stream in stdout stderr; do
    expected "$case_dir/$stream" > "$tmp/expected.$stream"
    if ! cmp -s "$tmp/expected.$stream" "$tmp/$stream"; then
        diff -u -a --label "expected $stream" --label "actual $stream" \
            "$tmp/expected.$stream" "$tmp/$stream"
        failed=1
    fi
done

want=0
if [ -f "$case_dir/status" ]; then
    want=$(tr -d ' \t\r\n' < "$case_dir/status")
fi
if [ "$status" != "$want" ]; then
    echo "exit status: expected $want, actual $status"
    failed=1
fi

if [ -f "$case_dir/check.sh" ]; then
    # The trap names the line that failed.
    report='echo "check.sh: line $LINENO failed: $BASH_COMMAND"'
    if ! (cd "$work" && bash -e -c "trap '$report' ERR; . \"\$1\"" check.sh "$case_dir/check.sh"); then
        failed=1
    fi
fi

if [ $failed -ne 0 ]; then
    echo "$name: FAILED"
fi
exit $failed
