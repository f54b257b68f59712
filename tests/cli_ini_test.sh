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

# A long name of multi-byte characters is saved over again and again, leaving nothing
# else beside it.
name="$tmp/long/a$(printf '\xe4\xb8\xad%.0s' $(seq 70)).ini"
mkdir "$tmp/long"
for round in 1 2 3; do
  "$cli" ini --file "$data/utf8_bom.ini" --save "$name" >/dev/null 2>"$tmp/err" || fail "long name, save $round: $(cat "$tmp/err")"
done
[[ $(ls -A "$tmp/long" | wc -l) -eq 1 ]] || fail "long name: files left beside it: $(ls -A "$tmp/long")"

# A path that is not UTF-8 is refused, for reading and for saving; no other file is used.
mkdir "$tmp/latin1"
printf '[A]\nk=v\n' >"$tmp/latin1/caf"$'\xef\xbf\xbd'".ini"
for option in --save --file; do
  "$cli" ini $option "$tmp/latin1/caf"$'\xe9'".ini" </dev/null >/dev/null 2>"$tmp/err"
  code=$?
  [[ $code -eq 1 ]] || fail "'ini $option' of a name that is not UTF-8: status $code, not 1"
  grep -q 'caf\\xE9.ini: file name is not UTF-8' "$tmp/err" || fail "'ini $option': no reason given: $(cat "$tmp/err")"
done
[[ $(ls -A "$tmp/latin1" | wc -l) -eq 1 ]] || fail "a name that is not UTF-8 made a file"

# A save through a link to a name that is not UTF-8 writes the file the link names and
# keeps the link.
mkdir "$tmp/lk"
target="$tmp/lk/caf"$'\xe9'".ini"
printf 'old=1\n' >"$target"
ln -s "caf"$'\xe9'".ini" "$tmp/lk/link.ini"
printf '[A]\nk=v\n' | "$cli" ini --save "$tmp/lk/link.ini" >/dev/null 2>"$tmp/err" ||
  fail "save through a link to a name that is not UTF-8: $(cat "$tmp/err")"
[[ -L $tmp/lk/link.ini ]] || fail "save through a link to a name that is not UTF-8 replaced the link"
[[ $(cat "$target") == $'[A]\nk=v' ]] || fail "save through a link to a name that is not UTF-8: target holds $(cat "$target")"
[[ $(ls -A "$tmp/lk" | wc -l) -eq 2 ]] || fail "save through a link to a name that is not UTF-8 left: $(ls -A "$tmp/lk")"

# A save stopped by the file-size limit fails and leaves the old file and nothing else.
mkdir "$tmp/limit"
for i in $(seq 400); do printf 'key%d=value %d\n' "$i" "$i"; done >"$tmp/big.ini"
printf 'old=1\n' >"$tmp/limit/target.ini"
(ulimit -f 1; "$cli" ini --file "$tmp/big.ini" --save "$tmp/limit/target.ini" >/dev/null 2>"$tmp/err")
code=$?
[[ $code -eq 1 ]] || fail "save past the file-size limit: status $code, not 1"
grep -q 'cannot write' "$tmp/err" || fail "save past the file-size limit: no message"
[[ $(cat "$tmp/limit/target.ini") == old=1 ]] || fail "save past the file-size limit changed the file"
[[ $(ls -A "$tmp/limit") == target.ini ]] || fail "save past the file-size limit left: $(ls -A "$tmp/limit")"

# A link that another user put in a sticky folder anyone may write is not followed.
if [[ $(id -u) -eq 0 ]] && id nobody >/dev/null 2>&1; then
  mkdir -m 1777 "$tmp/shared"
  printf 'secret\n' >"$tmp/keys"
  ln -s "$tmp/keys" "$tmp/shared/x.ini"
  chown -h nobody "$tmp/shared/x.ini"
  printf '[A]\nk=v\n' | "$cli" ini --save "$tmp/shared/x.ini" >/dev/null 2>"$tmp/err"
  code=$?
  [[ $code -eq 1 ]] || fail "save through another user's link: status $code, not 1"
  grep -q 'cannot write .*x.ini: Permission denied' "$tmp/err" || fail "link: no reason given: $(cat "$tmp/err")"
  [[ $(cat "$tmp/keys") == secret ]] || fail "save through another user's link changed its target"
else
  echo "not root: the case of another user's link is not run"
fi

for args in "--bad" "--file" "--save" "--compact extra" "--file ''"; do
  eval "\"\$cli\" ini $args" </dev/null >/dev/null 2>"$tmp/err"
  code=$?
  [[ $code -eq 2 ]] || fail "'ini $args': status $code, not 2"
  grep -q '^usage: nasfinder-cli ini' "$tmp/err" || fail "'ini $args': no usage line"
done
exit $status
