#!/usr/bin/env bash
# cli_help_test.sh CLI MANPAGE: every command that `CLI --help` lists answers --help, -h
# and `help COMMAND` with its usage and status 0 (without running), lists the options of
# its usage line and no others, and the manual page
# names it in its synopsis and gives it an entry under COMMANDS that mentions every option
# of its usage line. The page itself must format without groff warnings.
set -uo pipefail
cli=$1
page=$2
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

warnings=$(LC_ALL=C groff -man -ww -z "$page" 2>&1)
[[ -z $warnings ]] || fail "groff warns about $page: $warnings"

# Plain text, no emphasis, lines long enough that no synopsis line wraps.
text=$(LC_ALL=C groff -man -Tascii -P -cbou -rLL=250n "$page" 2>/dev/null)
section() { awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name); next } inside' <<<"$text"; }
synopsis=$(section SYNOPSIS)
commands=$(section COMMANDS)
[[ -n $synopsis && -n $commands ]] || fail "$page lacks a SYNOPSIS or COMMANDS section"

list=$("$cli" --help) || fail "'--help' exits with $?"
names=$(awk '/^commands:/ { inside = 1; next } inside && /^  [^ ]/ { print $1 } inside && /^$/ { exit }' <<<"$list")

"$cli" >/dev/null 2>&1
[[ $? -eq 2 ]] || fail "no command: status is not 2"
"$cli" no-such-command >/dev/null 2>&1
[[ $? -eq 2 ]] || fail "unknown command: status is not 2"

for name in $names; do
  help=$("$cli" "$name" --help </dev/null)
  code=$?
  [[ $code -eq 0 ]] || fail "'$name --help' exits with $code"
  usage=$(head -n 1 <<<"$help")
  [[ $usage == "usage: nasfinder-cli $name" || $usage == "usage: nasfinder-cli $name "* ]] ||
    fail "'$name --help' does not start with its usage line: $usage"
  [[ -n $(sed -n 2p <<<"$help") ]] || fail "'$name --help' prints no summary"
  [[ $("$cli" "$name" -h </dev/null) == "$help" ]] || fail "'$name -h' differs from '$name --help'"
  [[ $("$cli" help "$name" </dev/null) == "$help" ]] || fail "'help $name' differs from '$name --help'"
  # The option list, printed from the command's table, names exactly the usage line's options.
  listed=$(grep -Eo -- '^  --[a-z0-9][a-z0-9-]*' <<<"$help" | sed 's/^ *//' | sort -u)
  in_usage=$(grep -Eo -- '--[a-z0-9][a-z0-9-]*' <<<"${usage#usage: }" | sort -u)
  [[ $listed == "$in_usage" ]] || fail "'$name --help' lists options '${listed//$'\n'/ }', its usage line '${in_usage//$'\n'/ }'"

  grep -Eq "^ +nasfinder-cli $name( |$)" <<<"$synopsis" || fail "$page: '$name' is missing from SYNOPSIS"
  # An entry is its tag line (7 spaces in) and the indented lines under it.
  entry=$(awk -v name="$name" '
    /^       [^ ]/ { split($0, w, " "); inside = (w[1] == name) }
    inside' <<<"$commands")
  if [[ -z $entry ]]; then
    fail "$page: '$name' has no entry under COMMANDS"
    continue
  fi
  for option in $(grep -Eo -- '--[a-z0-9][a-z0-9-]*' <<<"${usage#usage: }"); do
    grep -Fq -- "$option" <<<"$entry" || fail "$page: the entry for '$name' does not mention $option"
  done
done
exit $status
