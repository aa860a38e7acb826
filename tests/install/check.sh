#!/usr/bin/env bash
# The programs installed like a tool: the manual pages list exactly the
# options of each program's --help and format without a warning, the bash
# completion completes options, their values and NAME, and cmake --install
# puts both where man and bash-completion look, and the decoder module where
# the installed program finds it.
#
#   check.sh BUILD_DIR SOURCE_DIR
#
# Prints what fails and exits 1; exits 0 when all holds.
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR SOURCE_DIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd) || exit 2
source_dir=$(cd "$2" && pwd) || exit 2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/blockmotion-install.XXXXXX") || exit 2
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}

# The options of a --help, one a line: "-i --input", "--block".
help_options() {
    "$1" --help | sed -n -E 's/^ +(-[a-zA-Z], )?(--[a-z][a-z0-9-]*).*/\1\2/p' | sed 's/, / /' | sort
}

# The options of a manual page's entries: the line after each .TP, its font
# escapes and macros taken out, its options kept in the same form.
man_options() {
    sed -n '/^\.TP/{n;p}' "$1" | sed -E 's/\\f[BIRP]//g; s/^\.[A-Z]+ //; s/\\-/-/g; s/"//g' |
        while IFS= read -r line; do
            entry=$(grep -oE '(^|[ ,])-[a-zA-Z]( |,|$)|--[a-z][a-z0-9-]*' <<< "$line" | tr -d ' ,' | head -2 |
                    paste -sd ' ')
            [ -n "$entry" ] && echo "$entry"
        done | sort
}

for program in blockmotion blockmotion-report; do
    page=$build/man/$program.1
    if [ ! -f "$page" ]; then
        fail "$page: no manual page in the build"
        continue
    fi
    help_options "$build/$program" > "$tmp/help"
    man_options "$page" > "$tmp/man"
    diff -u --label "$program --help" --label "$program.1" "$tmp/help" "$tmp/man" ||
        fail "$program.1 does not list the options of $program --help"
    if command -v groff > /dev/null; then
        warnings=$(groff -man -ww -z "$page" 2>&1)
        [ -z "$warnings" ] || fail "$program.1 formats with warnings: $warnings"
    fi
done

# Completion: program, the words before the cursor, the word at it, and the
# candidates expected (sorted, one line each), as a table.
completion=$source_dir/tools/completion/blockmotion.bash
mkdir "$tmp/work" "$tmp/work/clips" "$tmp/work/frames"
: > "$tmp/work/videorc.walk"
: > "$tmp/work/videorc.run2"
: > "$tmp/work/clips/walk.y4m"
check_completion() {
    local expected=$1 program=$2 cword=$3
    shift 3
    local got
    got=$(cd "$tmp/work" && bash -c '
        source "$1"
        COMP_CWORD=$2
        shift 2
        COMP_WORDS=("$@")
        _blockmotion
        printf "%s\n" "${COMPREPLY[@]}" | sed "/^$/d" | sort' completion "$completion" "$cword" "$program" "$@")
    [ "$got" = "$(printf -- "$expected")" ] ||
        fail "completion of '$*' by ${program##*/}: expected [$(printf -- "$expected" | paste -sd ' ')]," \
            "got [$(paste -sd ' ' <<< "$got")]"
}
bm=$build/blockmotion
report=$build/blockmotion-report
check_completion '--block\n' "$bm" 1 --bl
check_completion '--destination\n' "$bm" 1 --dest
check_completion '--exhaustive\n' "$report" 1 --exh
check_completion '' "$bm" 1 --exh
check_completion '420\n422\n' "$bm" 2 --chroma 42
check_completion 'end\n' "$bm" 2 --to e
check_completion '' "$bm" 2 --block ''
check_completion 'clips/walk.y4m\n' "$bm" 2 -i clips/w
check_completion 'clips/walk.y4m\n' "$report" 3 --input = clips/w
check_completion 'png\nppm\n' "$report" 2 --pictures p
check_completion 'clips\n' "$report" 2 -o cl
check_completion 'run2\nwalk\n' "$bm" 1 ''
check_completion 'walk\n' "$report" 3 --block 8 w

# Installed where man and bash-completion look.
if cmake --install "$build" --prefix "$tmp/prefix" > "$tmp/install.log" 2>&1; then
    for file in share/man/man1/blockmotion.1 share/man/man1/blockmotion-report.1 \
        share/bash-completion/completions/blockmotion share/bash-completion/completions/blockmotion-report; do
        [ -f "$tmp/prefix/$file" ] || fail "cmake --install puts no $file"
    done
    # The decoder module, in a build that has one, where the installed
    # program finds it: a file that begins as MP4 is given to the decoder,
    # which cannot read the rest.
    if [ -f "$build/blockmotion-decode.so" ]; then
        { printf '\x00\x00\x00\x20ftypisom'; head -c 3000 /dev/zero | tr '\0' 'U'; } > "$tmp/video.mp4"
        printf 'input video.mp4\noutput t\nwidth 16\nheight 16\nto 1\nblock 4\nrange 2\n' > "$tmp/videorc.t"
        (cd "$tmp" && prefix/bin/blockmotion t > /dev/null 2> decode.err)
        grep -qF "open_input(): cannot decode " "$tmp/decode.err" ||
            fail "the installed blockmotion finds no decoder module: $(cat "$tmp/decode.err")"
    fi
    if command -v man > /dev/null; then
        MANPATH=$tmp/prefix/share/man man -w blockmotion-report > /dev/null 2>&1 ||
            fail "man finds no blockmotion-report page under the installed prefix"
    fi
else
    fail "cmake --install: $(cat "$tmp/install.log")"
fi

exit $failed
