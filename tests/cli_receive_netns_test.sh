#!/usr/bin/env bash
# nasfinder-cli listen/devices/announce end to end, inside a private network namespace
# (run through scripts/private-net): two listeners on one machine both receive every
# announcement, with the exact record text; devices lists both families.
set -euo pipefail
cli="$1"
[[ "${PRIVATE_NET:-}" == 1 ]] || { echo "runs only inside scripts/private-net" >&2; exit 1; }
tmp="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Bad arguments: a usage line and status 2.
for args in "--count" "--count x" "--interval" "--raw extra" "--to 10.0.0.1"; do
  set +e; "$cli" announce $args >/dev/null 2>"$tmp/err"; status=$?; set -e
  [[ $status == 2 ]] || fail "announce $args: status $status"
  grep -q '^usage: nasfinder-cli announce' "$tmp/err" || fail "announce $args: no usage line"
done

"$cli" listen --count 2 --seconds 10 >"$tmp/a" &
a=$!
"$cli" listen --count 2 --seconds 10 >"$tmp/b" &
b=$!
sleep 0.5
"$cli" announce NAS-01 fe80::211:32ff:fe01:203 192.168.1.20 printer
printf 'NAS-06\n::1\n' | "$cli" announce --v6 --raw
wait $a || fail "first listener"
wait $b || fail "second listener"
for out in "$tmp/a" "$tmp/b"; do
  grep -q '^\[198\.18\.0\.[12]:[0-9]*\]$' "$out" || fail "IPv4 section name: $(cat "$out")"
  grep -q '^\[\[FE80::[0-9A-F:]*%[0-9]*\]:[0-9]*\]$' "$out" || fail "IPv6 section name"
  # The IPv4 record, key by key in order, LF line endings. Each family has its own
  # receiving thread, so either record may be printed first: take the lines after the
  # IPv4 section line up to the empty line that ends the record.
  awk '/^\[198\.18\.0\.[12]:[0-9]*\]$/ { on = 1; next } on && $0 == "" { exit } on' "$out" |
    sed 's/^RecvTime=[0-9]*$/RecvTime=T/' >"$tmp/v4"
  printf 'RecvSockType=Ipv4\nRecvTime=T\nid=NAS-01\nipv6[0]=fe80::211:32ff:fe01:203\nipv4[0]=192.168.1.20\nprinter\n' >"$tmp/want"
  cmp -s "$tmp/v4" "$tmp/want" || fail "record text: $(cat "$out")"
  grep -q '^RecvSockType=Ipv6$' "$out" || fail "IPv6 record"
  grep -q '^ipv6\[0\]=::1$' "$out" || fail "IPv6 address key"
done

"$cli" devices --seconds 2 >"$tmp/d" &
d=$!
sleep 0.5
"$cli" announce --count 3 --interval 200 NAS-01 198.18.0.1 model=DS-1
"$cli" announce --v6 NAS-06 fe80::1
wait $d || fail "devices"
sed -n '1,4p' "$tmp/d" >"$tmp/lists"
printf 'IPv4 devices:\nNAS-01\nIPv6 devices:\nNAS-06\n' >"$tmp/want"
cmp -s "$tmp/lists" "$tmp/want" || fail "device lists: $(cat "$tmp/d")"
grep -q '^smbv4\[0\]=\\\\198\.18\.0\.1\\data$' "$tmp/d" || fail "share path in details"
grep -q '^model=DS-1$' "$tmp/d" || fail "free line in details"
grep -q '^smbv6\[0\]=\\\\FE80--1\.ipv6-literal\.net\\data$' "$tmp/d" || fail "IPv6 share path"

# A peer's control sequences (retitle the window, erase and rewrite lines, CSI as C1,
# a line separator, DEL and a tab) never reach a terminal: on one
# (script gives the command a pseudo terminal) and with --escape they are escaped; into a
# pipe, and with --raw on a terminal, the record is written byte for byte as it came.
hostile='NAS-\x1b]0;owned\x07\x1b[2K\x1b[1A\xc2\x9b\xe2\x80\xa8\x7f\nmodel=a\tb\\c\n'
on_tty() { script -qec "$*" /dev/null </dev/null | tr -d '\r'; }
"$cli" listen --count 1 --seconds 10 >"$tmp/pipe" &
p1=$!
"$cli" listen --count 1 --seconds 10 --escape >"$tmp/pipe-escape" &
p2=$!
on_tty "$cli" listen --count 1 --seconds 10 >"$tmp/tty" &
p3=$!
# The pseudo terminal turns every LF into CR LF: keep the CR bytes to compare.
script -qec "$cli listen --count 1 --seconds 10 --raw" /dev/null </dev/null >"$tmp/tty-raw" &
p4=$!
sleep 1
printf "$hostile" | "$cli" announce --raw
wait $p1 || fail "listen into a pipe"
wait $p2 || fail "listen --escape"
wait $p3 || fail "listen on a terminal"
wait $p4 || fail "listen --raw on a terminal"
printf 'id=NAS-\x1b]0;owned\x07\x1b[2K\x1b[1A\xc2\x9b\xe2\x80\xa8\x7f\nmodel=a\tb\\c\n' >"$tmp/want-raw"
grep -a -A1 '^id=' "$tmp/pipe" >"$tmp/got" || true
cmp -s "$tmp/got" "$tmp/want-raw" || fail "listen into a pipe changed the record: $(od -c "$tmp/pipe")"
printf 'id=NAS-\\x1b]0;owned\\x07\\x1b[2K\\x1b[1A\\u009b\\u2028\\x7f\nmodel=a\\tb\\c\n' >"$tmp/want-escaped"
for out in "$tmp/pipe-escape" "$tmp/tty"; do
  grep -a -A1 '^id=' "$out" >"$tmp/got" || true
  cmp -s "$tmp/got" "$tmp/want-escaped" || fail "listen escapes: $(od -c "$out")"
  ! grep -aq $'\x1b' "$out" || fail "an escape byte reached $out"
done
grep -a -A1 '^id=' "$tmp/tty-raw" >"$tmp/got" || true
printf 'id=NAS-\x1b]0;owned\x07\x1b[2K\x1b[1A\xc2\x9b\xe2\x80\xa8\x7f\r\nmodel=a\tb\\c\r\n' >"$tmp/want"
cmp -s "$tmp/got" "$tmp/want" || fail "listen --raw on a terminal: $(od -c "$tmp/tty-raw")"

# devices: the label and the details, escaped on a terminal, as they came into a pipe.
"$cli" devices --seconds 2 >"$tmp/dpipe" &
d1=$!
on_tty "$cli" devices --seconds 2 >"$tmp/dtty" &
d2=$!
sleep 1
printf "$hostile" | "$cli" announce --raw
wait $d1 || fail "devices into a pipe"
wait $d2 || fail "devices on a terminal"
printf 'IPv4 devices:\nNAS-\x1b]0;owned\x07\x1b[2K\x1b[1A\xc2\x9b\xe2\x80\xa8\x7f\nIPv6 devices:\n' >"$tmp/want"
head -n 3 "$tmp/dpipe" >"$tmp/got"
cmp -s "$tmp/got" "$tmp/want" || fail "devices into a pipe changed the label: $(od -c "$tmp/dpipe")"
grep -aq $'^model=a\tb\\\\c$' "$tmp/dpipe" || fail "devices into a pipe changed the details: $(cat "$tmp/dpipe")"
printf 'IPv4 devices:\nNAS-\\x1b]0;owned\\x07\\x1b[2K\\x1b[1A\\u009b\\u2028\\x7f\nIPv6 devices:\n' >"$tmp/want"
head -n 3 "$tmp/dtty" >"$tmp/got"
cmp -s "$tmp/got" "$tmp/want" || fail "devices on a terminal: $(od -c "$tmp/dtty")"
grep -aq '^id=NAS-\\x1b]0;owned\\x07\\x1b\[2K\\x1b\[1A\\u009b\\u2028\\x7f$' "$tmp/dtty" ||
  fail "details on a terminal: $(cat "$tmp/dtty")"
grep -aq '^model=a\\tb\\c$' "$tmp/dtty" || fail "details on a terminal: $(cat "$tmp/dtty")"
! grep -aq $'\x1b' "$tmp/dtty" || fail "an escape byte reached the terminal"

# --raw and --escape are the only new arguments.
for args in "--raw --bogus" "--escaped"; do
  set +e; "$cli" listen $args >/dev/null 2>"$tmp/err"; status=$?; set -e
  [[ $status == 2 ]] || fail "listen $args: status $status"
done

# Few descriptors (a low `ulimit -n`): each fresh listener either says it cannot receive
# and exits 1, or hears both families. It never goes on hearing less without a word.
# A sanitizer's checks need descriptors of their own, so its builds skip this.
limits=$(seq 5 14)
if ldd "$cli" 2>/dev/null | grep -qE 'lib(a|t|ub)san'; then
  echo "sanitizer build: the cases of few descriptors are not run"
  limits=""
fi
for limit in $limits; do
  ( ulimit -n "$limit"; exec "$cli" listen --count 2 --seconds 3 ) >"$tmp/l" 2>"$tmp/err" &
  l=$!
  sleep 0.5
  "$cli" announce NAS-01 192.168.1.20 >/dev/null
  "$cli" announce --v6 NAS-06 ::1 >/dev/null
  set +e; wait $l; status=$?; set -e
  heard=$(grep -c '^RecvSockType=' "$tmp/l" || true)
  if [[ $status == 1 ]]; then
    grep -q '^listen: cannot receive: ' "$tmp/err" || fail "ulimit -n $limit: no reason: $(cat "$tmp/err")"
  elif [[ $status != 0 || $heard != 2 ]]; then
    fail "ulimit -n $limit: status $status, heard $heard of 2 announcements: $(cat "$tmp/err")"
  fi
done
echo "cli receive: ok"
