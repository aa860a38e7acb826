# Bash completion of blockmotion and blockmotion-report: their options, read
# from the program's own --help so that they are always those of the program
# at hand; the values of the options that take files, folders or one of a few
# words; and NAME, the run-control files videorc.NAME of the current folder.
# Installed as share/bash-completion/completions/blockmotion and
# .../blockmotion-report; it may also be sourced from a shell's start-up file.

# Fills the arrays named by $2 (long option -> its value's name, empty for
# none) and $3 (short letter -> long option) from the help of program $1.
_blockmotion_read_options()
{
    local program=$1 line
    local -n option_values=$2 option_shorts=$3
    local pattern='^ +(-([a-zA-Z]), )?--([a-z][a-z0-9-]*)( ([^ ]+))?( |$)'
    while IFS= read -r line; do
        if [[ $line =~ $pattern ]]; then
            option_values[--${BASH_REMATCH[3]}]=${BASH_REMATCH[5]}
            [[ -n ${BASH_REMATCH[2]} ]] && option_shorts[-${BASH_REMATCH[2]}]=--${BASH_REMATCH[3]}
        fi
    done < <("$program" --help 2> /dev/null)
}

# Sets COMPREPLY to the values that start with $2 of an option whose value
# the help names $1: files for FILE, folders for DIR, the words of a list
# such as gray|420|422|444 (and - in FILE|-), nothing for numbers.
_blockmotion_values()
{
    local name=$1 cur=$2 word words=()
    local IFS=$'\n'
    case $name in
    *FILE*)
        compopt -o filenames 2> /dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        ;;
    *DIR*)
        compopt -o filenames 2> /dev/null
        COMPREPLY=($(compgen -d -- "$cur"))
        ;;
    esac
    if [[ $name == *'|'* ]]; then
        IFS='|' read -r -a words <<< "$name"
        for word in "${words[@]}"; do
            # Upper-case words name a kind of value, lower-case ones are values.
            [[ $word =~ [A-Z] ]] || [[ $word != "$cur"* ]] || COMPREPLY+=("$word")
        done
    fi
}

_blockmotion()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev= option=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local program=${COMP_WORDS[0]}
    program=${program/#\~/$HOME}
    local -A values=() shorts=()
    _blockmotion_read_options "$program" values shorts
    COMPREPLY=()

    # --block=16 comes as "--block" "=" "16" where "=" breaks words.
    if [[ $cur == = ]]; then
        option=$prev cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*} cur=${cur#*=}
    elif [[ -n $prev ]]; then
        option=$prev
        [[ -n ${shorts[$option]+set} ]] && option=${shorts[$option]}
        # Only an option that takes a value wants one after it.
        [[ -n ${values[$option]} ]] || option=
    fi
    if [[ -n $option ]]; then
        [[ -n ${shorts[$option]+set} ]] && option=${shorts[$option]}
        [[ -n ${values[$option]+set} ]] && _blockmotion_values "${values[$option]}" "$cur"
        return 0
    fi

    if [[ $cur == -* ]]; then
        local IFS=$'\n'
        COMPREPLY=($(compgen -W "${!values[*]}"$'\n'"${!shorts[*]}" -- "$cur"))
        return 0
    fi

    # NAME: the run-control files of the current folder, without "videorc.".
    local file names=()
    for file in videorc."$cur"*; do
        [[ -f $file ]] && names+=("${file#videorc.}")
    done
    COMPREPLY=("${names[@]}")
    return 0
}

complete -F _blockmotion blockmotion blockmotion-report
