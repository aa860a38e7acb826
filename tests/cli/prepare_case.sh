#!/usr/bin/env bash
# Fills a work folder with what the program of a black-box case runs on.
#
#   prepare_case.sh CASE_DIR WORK_DIR
#
# Copies every file of the case folder but the runner's own (program, args,
# setup.sh, stdout, stderr, status, check.sh) into WORK_DIR, which must exist,
# then runs the case's setup.sh there with bash -e. Fails, naming the case,
# when a copy or setup.sh fails. Used by run_case.sh and by tests/fuzz/run,
# which takes the run-control files of the cases as fuzz seeds.
set -u
shopt -s nullglob dotglob

if [ $# -ne 2 ]; then
    echo "usage: $0 CASE_DIR WORK_DIR" >&2
    exit 2
fi
case_dir=$(cd "$1" && pwd) || exit 2
work=$2
name=${case_dir%/*}
name=${name##*/}/${case_dir##*/}

for f in "$case_dir"/*; do
    case ${f##*/} in
        program | args | setup.sh | stdout | stderr | status | check.sh) ;;
        *) cp -R "$f" "$work"/ || { echo "$name: cannot copy ${f##*/}"; exit 1; } ;;
    esac
done

if [ -f "$case_dir/setup.sh" ]; then
    if ! (cd "$work" && bash -e "$case_dir/setup.sh"); then
        echo "$name: setup.sh failed"
        exit 1
    fi
fi
