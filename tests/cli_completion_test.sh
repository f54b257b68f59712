#!/usr/bin/env bash
# cli_completion_test.sh CLI COMPLETION: sources the bash completion of nasfinder-cli (after
# bash-completion's own library when it is installed) and asks it for completions as bash
# would on a TAB: every command that `CLI --help` lists and every option of each command's
# usage line must be offered, options already given must not be, and a path option must
# complete file names.
set -uo pipefail
cli=$1
completion=$2
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

[[ -f /usr/share/bash-completion/bash_completion ]] && source /usr/share/bash-completion/bash_completion
# shellcheck source=/dev/null
source "$completion" || { echo "FAIL: sourcing $completion" >&2; exit 1; }
registered=$(complete -p nasfinder-cli 2>/dev/null)
[[ $registered == *"-F _nasfinder_cli"* ]] || { echo "FAIL: no completion registered for nasfinder-cli: '$registered'" >&2; exit 1; }

# complete_line WORD...: the completions of the last word, one a line, sorted.
complete_line() {
  COMP_WORDS=(nasfinder-cli "$@")
  COMP_CWORD=$(($# ))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _nasfinder_cli nasfinder-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort
}
offers() {  # offers WANT WORD...: WANT is among the completions
  local want=$1; shift
  complete_line "$@" | grep -qxF -- "$want" || fail "'nasfinder-cli $*' does not offer $want (offers: $(complete_line "$@" | tr '\n' ' '))"
}
refuses() {  # refuses NOT WORD...: NOT is not among the completions
  local not=$1; shift
  ! complete_line "$@" | grep -qxF -- "$not" || fail "'nasfinder-cli $*' offers $not"
}

help=$("$cli" --help) || fail "'--help' exits with $?"
names=$(awk '/^commands:/ { inside = 1; next } inside && /^  [^ ]/ { print $1 } inside && /^$/ { exit }' <<<"$help")
[[ -n $names ]] || fail "no commands in '$cli --help'"
for name in $names; do
  offers "$name" ""
  offers "$name" "${name:0:1}"
  offers "$name" help ""
  usage=$("$cli" "$name" --help | sed -n '1s/^usage: //p')
  for option in $(grep -oE -- '--[a-z0-9][a-z0-9-]*' <<<"$usage" | sort -u); do
    offers "$option" "$name" --
    offers "$option" "$name" "${option:0:4}"
  done
done

# Nothing but the known commands, and only the matching ones.
[[ $(complete_line wa) == watch ]] || fail "'wa' completes to '$(complete_line wa)', not watch"
[[ $(complete_line --h) == --help ]] || fail "'--h' completes to '$(complete_line --h)', not --help"
[[ -z $(complete_line no-such-command --) ]] || fail "an unknown command gets options"

# Options already given are offered no more; a record is IPv4 or IPv6, not both.
refuses --json watch --json ""
refuses --json watch --json --
offers --show-offline watch --json --
refuses --v6 record --v4 --
refuses --v4 record --v6 --
offers --from record --v6 --
# Output is raw or escaped, not both.
refuses --escape listen --raw --
refuses --raw devices --escape --
offers --count listen --escape --

# --source takes the names of the sources.
offers dns-sd watch --source ""
offers announce,dns-sd devices --json --source a
offers ws-discovery watch --source ""
offers announce,dns-sd,ws-discovery devices --source announce,dns-sd,
offers dns-sd,ws-discovery watch --source dns-sd,w
refuses dns-sd,dns-sd watch --source dns-sd,
refuses --json watch --source ""

# Values of the user's own are not completed with options; what follows "--" belongs to
# the announcement.
[[ -z $(complete_line listen --seconds "") ]] || fail "'listen --seconds' offers: $(complete_line listen --seconds "")"
[[ -z $(complete_line announce -- --) ]] || fail "'announce --' offers options after --"

# A path option completes file names.
dir=$(mktemp -d "${TMPDIR:-/tmp}/nasfinder-completion.XXXXXX")
trap 'rm -rf "$dir"' EXIT
touch "$dir/devices.ini" "$dir/other.txt"
offers "$dir/devices.ini" ini --file "$dir/dev"
offers "$dir/devices.ini" ini --compact --save "$dir/d"
refuses "$dir/other.txt" ini --file "$dir/dev"
exit $status
