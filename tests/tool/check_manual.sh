#!/usr/bin/env bash
# The man page and the bash completion against the tool: every option that
# `filterhost COMMAND --help` lists is in both, the man page is clean roff,
# and completing offers what each option takes (format and kernel names,
# modules by name, files) rather than file names everywhere.
# Usage: check_manual.sh FILTERHOST MAN_PAGE COMPLETION
set -euo pipefail
tool=$(realpath "$1") page=$(realpath "$2") completion=$(realpath "$3")
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

commands=$("$tool" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z]*\) .*/\1/p')
[ -n "$commands" ] || fail "no commands in filterhost --help"
for command in $commands; do
    grep -q "^\.SS \"filterhost $command\"" "$page" || fail "man page: no section for $command"
    for option in $("$tool" "$command" --help | grep -o '^  \(-[a-z], \)\?--[a-z-]*' | grep -o -- '--[a-z-]*'); do
        roff=${option//-/\\-}
        grep -qF -- "\\fB$roff\\fR" "$page" || fail "man page: $command $option missing"
        # shellcheck disable=SC1090
        words=$(source "$completion"; COMP_WORDS=("$tool" "$command" --); COMP_CWORD=2
                _filterhost; echo " ${COMPREPLY[*]} ")
        [[ $words == *" $option "* ]] || fail "completion: $command $option missing"
    done
done

if command -v groff >/dev/null; then
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "groff: $warnings"
else
    echo "groff is not installed (scripts/install_deps.sh installs groff-base): roff not checked"
fi

# What completing offers after WORDS... (the last one is being completed).
complete_words() {
    # shellcheck disable=SC1090
    (source "$completion"; COMP_WORDS=("$tool" "$@"); COMP_CWORD=$#; _filterhost
     [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/in.png"
cd "$scratch"
expect() {
    local want=$1
    shift
    local got
    got=$(complete_words "$@")
    [ "$got" = "$want" ] || fail "completing '$*': got '$got', want '$want'"
}
# The formats the tool accepts, from its message for one it does not.
formats=$("$tool" apply --format none x.png -o - 2>&1 | sed -n "s/.*not one of \(.*\): 'none'.*/\1/p" |
          tr -d ',' | tr ' ' '\n' | sort | tr '\n' ' ' || true)
[ -n "$formats" ] || fail "no format names in the tool's message"
expect "$formats" apply --format ""
expect "webp " apply --format = w   # bash splits --format=w at the "="
expect "420 422 444 " apply --subsampling ""
expect "in.png " apply -o ""
expect "in.png " apply ""
expect "--quality --quiet " apply --qu
expect "" apply -b ""
expect "apply " ap
kernels=$(complete_words validate --kernel "")
[[ $kernels == *"portable reference "* ]] || fail "completing validate --kernel: got '$kernels'"
modules=$(complete_words info b)
[[ $modules == *"brightness_contrast "* ]] || fail "completing info by module name: got '$modules'"
exit $status
