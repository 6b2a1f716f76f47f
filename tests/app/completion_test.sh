#!/usr/bin/env bash
# The bash completion offers the profiles of the settings file the command
# line reads: the data folder's, or the one --settings names.
set -u
source /usr/share/bash-completion/bash_completion
source "$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '[f_main]\n[profile.boardA]\nby_id=x\n[profile.boardA.f_settings]\nbaudrate=1\n' >"$dir/settings.ini"
printf '[ profile.board-B ]\n[profile.bad name]\n[profile.../x]\n' >>"$dir/settings.ini"
printf '[profile.service1]\n' >"$dir/service.ini"
fail=0
complete_for() { # expected, then the words; the last word is completed
    local want=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _quillon quillon "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s ' "${COMPREPLY[@]}")
    if [[ $got != "$want" ]]; then
        echo "completing '$*': got '$got', want '$want'"
        fail=1
    fi
}
complete_for 'board-B boardA ' quillon --data-dir "$dir" --profile ''
complete_for 'boardA ' quillon --data-dir "$dir" --profile boardA
complete_for 'service1 ' quillon --headless --settings "$dir/service.ini" --profile ''
complete_for ' ' quillon --data-dir "$dir/none" --profile ''
complete_for '--profile ' quillon --data-dir "$dir" --prof
exit $fail
