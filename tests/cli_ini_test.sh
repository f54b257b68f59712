#!/usr/bin/env bash
# cli_ini_test.sh CLI DATA: `CLI ini` writes the full and compact forms byte for byte,
# loads and saves files in their own encoding, and answers bad arguments with status 2.
set -uo pipefail
cli=$1
data=$2
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# input | expected full form | expected compact form (printf escapes)
while IFS='|' read -r input full compact; do
  got=$(printf "$input" | "$cli" ini | od -An -c)
  want=$(printf "$full" | od -An -c)
  [[ $got == "$want" ]] || fail "full form of '$input': got [$got] want [$want]"
  got=$(printf "$input" | "$cli" ini --compact | od -An -c)
  want=$(printf "$compact" | od -An -c)
  [[ $got == "$want" ]] || fail "compact form of '$input': got [$got] want [$want]"
done <<'CASES'
[A]\r\nk = v\r\n|[A]\r\nk = v\r\n|[A]\r\nk = v
;top\n[A]\nk=v\n\n\n[B]\nx=1|;top\n\n[A]\nk=v\n\n\n[B]\nx=1|[A]\nk=v\n\n[B]\nx=1
 [A]\rname=\xe5\x8a\x9e| [A]\rname=\xe5\x8a\x9e|
||
CASES

# A file is loaded in its encoding and saved back identical.
for file in utf8_bom.ini utf16le.ini gb18030.ini; do
  "$cli" ini --file "$data/$file" --save "$tmp/$file" >"$tmp/$file.out" || fail "$file: status $?"
  cmp -s "$data/$file" "$tmp/$file" || fail "$file: saved file differs"
  cmp -s <(tail -c +4 "$data/utf8_bom.ini") "$tmp/$file.out" || fail "$file: printed text differs"
done
"$cli" ini --file "$tmp/missing.ini" >/dev/null 2>&1
[[ $? -eq 1 ]] || fail "missing file: status is not 1"

for args in "--bad" "--file" "--save" "--compact extra" "--file ''"; do
  eval "\"\$cli\" ini $args" </dev/null >/dev/null 2>"$tmp/err"
  code=$?
  [[ $code -eq 2 ]] || fail "'ini $args': status $code, not 2"
  grep -q '^usage: nasfinder-cli ini' "$tmp/err" || fail "'ini $args': no usage line"
done
exit $status
