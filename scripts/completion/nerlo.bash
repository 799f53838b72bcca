# bash completion for nerlo-host, nerlo-logcat and nerlo-shell, installed under
# each program's name. The options come from the program's own --help (a line
# "  --name VALUE  text" is an option that takes a value), so that an option
# added to a program completes without an edit here.

# The option lines of a --help text: "NAME" or "NAME VALUE", one per option name.
_nerlo_help_options() {
    "$@" --help 2>/dev/null | sed -nE 's/^ +((-[A-Za-z]|--[a-z][-a-z]*)(, --[a-z][-a-z]*)?)( ([A-Z][A-Za-z0-9_]*))?( .*)?$/\1 \5/p' |
        sed -E 's/^(-[A-Za-z]), (--[-a-z]+) (.*)$/\1 \3\n\2 \3/'
}

# Completes the current word for a program whose option lines are in $1 and whose
# other words are given by the function named $2; 0 when a value was completed.
_nerlo_complete() {
    local options=$1 words=$2 cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local value
    value=$(awk -v o="$prev" '$1 == o { print $2 }' <<<"$options")
    if [[ -n $value ]]; then
        case $prev in
        --plugin-dir | --log-dir) mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
        --log-level | --level) mapfile -t COMPREPLY < <(compgen -W "DEBUG INFO WARN ERROR FATAL" -- "$cur") ;;
        --db) mapfile -t COMPREPLY < <(compgen -W "mysql oracle db2 tibero sqlserver postgresql mariadb access" -- "$cur") ;;
        --db-password-env) mapfile -t COMPREPLY < <(compgen -v -- "$cur") ;;
        --screenshot) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
        *) COMPREPLY=() ;;  # a number, an address, a name: nothing to offer
        esac
        return
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(awk '{ print $1 }' <<<"$options")" -- "$cur")
    else
        "$words" "$cur"
    fi
}

_nerlo_files() { mapfile -t COMPREPLY < <(compgen -f -- "$1"); }
_nerlo_no_words() { COMPREPLY=(); }
_nerlo_host_commands() { mapfile -t COMPREPLY < <(compgen -W "demo echo sql" -- "$1"); }

_nerlo_shell_pages() {
    mapfile -t COMPREPLY < <(compgen -W "chat sql" -- "$1"; compgen -d -- "$1"; compgen -f -X '!*.html' -- "$1")
}

_nerlo_host() {
    local program=${COMP_WORDS[0]} command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        --plugin-dir) ((i++)) ;;
        -*) ;;
        *) command=${COMP_WORDS[i]} && break ;;
        esac
    done
    if [[ -z $command ]]; then
        _nerlo_complete "$(_nerlo_help_options "$program")" _nerlo_host_commands
    else
        _nerlo_complete "$(_nerlo_help_options "$program" "$command")" _nerlo_no_words
    fi
}

_nerlo_logcat() { _nerlo_complete "$(_nerlo_help_options "${COMP_WORDS[0]}")" _nerlo_files; }
_nerlo_shell() { _nerlo_complete "$(_nerlo_help_options "${COMP_WORDS[0]}")" _nerlo_shell_pages; }

complete -F _nerlo_host nerlo-host
complete -F _nerlo_logcat nerlo-logcat
complete -F _nerlo_shell nerlo-shell
