#!/usr/bin/env bash
# nasfinder-announce end to end, inside a private network namespace (run through
# scripts/private-net), heard by nasfinder-cli's receivers: the device in both families'
# lists with its id, addresses and free lines (non-ASCII text read back exactly); an
# address added later; the interface going down, and up again after a start without it;
# SIGHUP with a good and a broken configuration; SIGTERM; a broken configuration at
# start (bytes that are no UTF-8 text, a file it may not read); the port kept across a
# restart; the host name followed each round while no id is set; the address families
# it opens sockets of.
set -euo pipefail
announce="$1"
cli="$2"
[[ "${PRIVATE_NET:-}" == 1 ]] || { echo "runs only inside scripts/private-net" >&2; exit 1; }
command -v jq >/dev/null || { echo "jq is missing (scripts/setup-deps installs it)" >&2; exit 1; }
command -v strace >/dev/null || { echo "strace is missing (scripts/setup-deps installs it)" >&2; exit 1; }
tmp="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$tmp"/*.out "$tmp"/*.err; do [[ -e $f ]] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }; done
  exit 1
}
# Polls until FILE (from line FROM on) has a line matching the extended regex; fails
# after DEADLINE seconds (default 20).
wait_for() {  # wait_for FILE REGEX [DEADLINE [FROM]]
  local end=$((SECONDS + ${3:-20}))
  until tail -n +"${4:-1}" "$1" 2>/dev/null | grep -Eq -- "$2"; do
    ((SECONDS < end)) || fail "no line matching '$2' in $1 within ${3:-20} s"
    sleep 0.1
  done
}
run() {  # run CONFIG [ARG...]: status and stderr of a run that must end by itself
  set +e
  timeout 10 "$announce" --config "$@" >"$tmp/run.out" 2>"$tmp/run.err"
  status=$?
  set -e
}

# Bad arguments: usage and status 2.
for args in "--config" "--verbose" "extra"; do
  set +e; "$announce" $args >/dev/null 2>"$tmp/usage.err"; status=$?; set -e
  [[ $status == 2 ]] || fail "'$args': status $status, not 2"
  grep -q '^usage: nasfinder-announce' "$tmp/usage.err" || fail "'$args': no usage line"
done

# A broken configuration: the file and line named, status 78, at start and in --check.
printf '[announce]\nid = NAS\n\n[lines]\nmodel = DS-1\nRecvTime = 1\n' >"$tmp/broken.ini"
for mode in "" --check; do
  run "$tmp/broken.ini" $mode
  [[ $status == 78 ]] || fail "broken configuration $mode: status $status, not 78"
  grep -q "^nasfinder-announce: $tmp/broken.ini:6: .*RecvTime" "$tmp/run.err" || fail "broken configuration $mode: line 6 not named"
done
# The file's bytes: UTF-8 and nothing else (no other encoding is guessed), no NUL; LF
# and CRLF end lines, mixed as they come. BYTES|LINE|WHAT, BYTES as printf reads them.
while IFS='|' read -r bytes line says; do
  printf "$bytes" >"$tmp/bytes.ini"
  run "$tmp/bytes.ini" --check
  [[ $status == 78 ]] || fail "'$bytes': status $status, not 78"
  grep -q "^nasfinder-announce: $tmp/bytes.ini:$line: $says" "$tmp/run.err" || fail "'$bytes': line $line not named"
done <<'CASES'
[announce]\nid = B\xfcro\n|2|byte 0xfc at column 7 is not UTF-8
[announce]\nid = NAS\n\0\n[lines]\n|3|a NUL byte
[announce]\r\nid = NAS\n\n[lines]\r\nmodel = a\tb\n|5|the free line 'model' holds a control character
CASES
# A file the service may not read: the system's reason.
if [[ $(id -u) == 0 ]]; then
  chmod 755 "$tmp"
  printf '[announce]\nid = NAS\n' >"$tmp/secret.ini"
  chmod 600 "$tmp/secret.ini"
  set +e
  timeout 10 setpriv --reuid=65534 --regid=65534 --clear-groups "$announce" --config "$tmp/secret.ini" --check \
    >/dev/null 2>"$tmp/secret.err"
  status=$?
  set -e
  [[ $status == 78 ]] || fail "an unreadable file: status $status, not 78"
  grep -q "secret.ini: Permission denied" "$tmp/secret.err" || fail "an unreadable file: the reason is not told"
fi
printf '[announce]\nport = 70000\n' >"$tmp/port.ini"
run "$tmp/port.ini"
[[ $status == 78 ]] && grep -q "port.ini:2: port must be" "$tmp/run.err" || fail "port 70000: status $status"
# A missing file means the defaults: the host name as id, every multicast interface.
run "$tmp/missing.ini" --check
[[ $status == 0 ]] || fail "missing configuration: status $status"
grep -q "does not exist: the defaults apply" "$tmp/run.err" || fail "missing configuration not told"
grep -Fxq -- "$(hostname)" "$tmp/run.out" || fail "--check: the host name is not the id"
grep -q '^interfaces: .*mc0' "$tmp/run.out" || fail "--check: mc0 is not announced on"

# The service on mc0 alone (its address 198.18.0.1), heard by watch and listen.
cat >"$tmp/announce.ini" <<'INI'
# the device
[announce]
id = 家庭存储 Ñ 😀
interfaces = mc0

[lines]
型号 = DS-1 «旗舰»
location=书房 东
INI
"$cli" watch --seconds 120 >"$tmp/watch.out" &
"$cli" listen --seconds 120 >"$tmp/listen.out" &
sleep 0.5
"$announce" --config "$tmp/announce.ini" 2>"$tmp/service.err" &
service=$!

k4='198\.18\.0\.1:30002'
k6='\[FE80::[0-9A-F:]+%[0-9]+\]:30002'
wait_for "$tmp/watch.out" "^\\+ $k4 家庭存储 Ñ 😀\$"
wait_for "$tmp/watch.out" "^\\+ $k6 家庭存储 Ñ 😀\$"
mc0_ll=$(ip -6 addr show dev mc0 scope link | sed -n 's/.*inet6 \([0-9a-f:]*\)\/.*/\1/p' | head -n1)
[[ -n $mc0_ll ]] || fail "mc0 has no link-local address"

# Both lists, with id and addresses; the free lines among the details.
"$cli" devices --seconds 2 --json >"$tmp/devices.out"
for family in ipv4 ipv6; do
  jq -e -s --arg f "$family" --arg ll "$mc0_ll" 'any(.[]; .family == $f and .id == "家庭存储 Ñ 😀"
      and any(.addresses[]; . == "198.18.0.1") and any(.addresses[]; ascii_downcase == $ll))' \
    "$tmp/devices.out" >/dev/null || fail "$family list: no device with its id and addresses"
done
"$cli" devices --seconds 2 >"$tmp/details.out"
[[ $(grep -Fxc -- "型号=DS-1 «旗舰»" "$tmp/details.out") == 2 ]] || fail "the free line is not in both devices' details"
[[ $(grep -Fxc -- "location=书房 东" "$tmp/details.out") == 2 ]] || fail "the second free line is not in both details"

# What the receive path built from one datagram: exactly the configured id and lines, in
# order, after the addresses.
awk 'BEGIN{RS=""} /^\[198\.18\.0\.1:30002\]/ {print; exit}' "$tmp/listen.out" >"$tmp/record.out"
grep -v '^RecvTime=' "$tmp/record.out" | grep -v '^ipv6' >"$tmp/record-stable.out" || true
printf '%s\n' "[198.18.0.1:30002]" "RecvSockType=Ipv4" "id=家庭存储 Ñ 😀" "ipv4[0]=198.18.0.1" \
  "型号=DS-1 «旗舰»" "location=书房 东" >"$tmp/record-want.out"
diff "$tmp/record-want.out" "$tmp/record-stable.out" >&2 || fail "the record of a datagram differs from the configuration"
grep -Eq "^ipv6\\[0\\]=$(tr a-f A-F <<<"$mc0_ll")\$" "$tmp/record.out" || fail "the link-local address is not announced without scope"

# An address added later is announced from the next round on (1 s); 2 s is generous.
from=$(($(wc -l <"$tmp/listen.out") + 1))
ip addr add 10.9.8.7/24 dev mc0
wait_for "$tmp/listen.out" '^ipv4\[1\]=10\.9\.8\.7$' 2 "$from"

# SIGHUP: the new id goes out under the same key (the source port is kept).
sed -i 's/^id = .*/id = 新名字/' "$tmp/announce.ini"
kill -HUP "$service"
wait_for "$tmp/watch.out" "^~ $k4 新名字\$"
wait_for "$tmp/watch.out" "^~ $k6 新名字\$"
grep -q "configuration reloaded" "$tmp/service.err" || fail "the reload is not logged"
# SIGHUP with a broken file: the line named, the previous configuration stays.
printf '[announce]\nid = 坏的\nbogus = 1\n' >"$tmp/announce.ini"
kill -HUP "$service"
wait_for "$tmp/service.err" "announce.ini:3: unknown setting 'bogus'"
wait_for "$tmp/service.err" "reload failed: the previous configuration stays"
from=$(($(wc -l <"$tmp/listen.out") + 1))
wait_for "$tmp/listen.out" '^id=新名字$' 5 "$from"
kill -0 "$service" 2>/dev/null || fail "a broken reload ended the service"

# No id set: the host name is the id, read anew each round (no reload needed), cleaned
# of what finders would misread, and the cleaning logged. The service has a host name
# namespace of its own.
printf '[announce]\ninterfaces = mc0\nport = 30003\nfamilies = ipv4\n' >"$tmp/hostname.ini"
unshare --uts -- bash -c 'hostname first-name && exec "$0" --config "$1"' "$announce" "$tmp/hostname.ini" \
  2>"$tmp/hostname.err" &
named=$!
k3='198\.18\.0\.1:30003'
wait_for "$tmp/watch.out" "^\\+ $k3 first-name\$"
nsenter --target "$named" --uts hostname second-name
wait_for "$tmp/watch.out" "^~ $k3 second-name\$"
# Bytes that the hostname command refuses, written as the kernel takes them.
nsenter --target "$named" --uts bash -c 'printf "[Sec]x,y B\xfcro" >/proc/sys/kernel/hostname'
wait_for "$tmp/watch.out" "^~ $k3 Sec\\]x,y Büro\$"
grep -Fq 'host name "[Sec]x,y B\xfcro" announced as "Sec]x,y Büro": read as Latin-1' "$tmp/hostname.err" ||
  fail "the cleaned host name is not logged"
kill -TERM "$named"
wait "$named"

# A second service cannot take the port: status 1, told why.
printf '[announce]\nid = second\n' >"$tmp/second.ini"
run "$tmp/second.ini"
[[ $status == 1 ]] || fail "second service on the same port: status $status, not 1"
grep -q "port 30002: Address already in use" "$tmp/run.err" || fail "the port in use is not told"

# SIGTERM: ends at once with status 0.
printf '[announce]\nid = 新名字\ninterfaces = mc0\n' >"$tmp/announce.ini"
kill -TERM "$service"
end=$((SECONDS + 5))
while kill -0 "$service" 2>/dev/null; do ((SECONDS < end)) || fail "SIGTERM did not end the service"; sleep 0.05; done
set +e; wait "$service"; status=$?; set -e
[[ $status == 0 ]] || fail "SIGTERM: status $status, not 0"

# Restarted, it keeps its port: the finders see the same device, no new one.
"$announce" --config "$tmp/announce.ini" 2>"$tmp/restart.err" &
service=$!
from=$(($(wc -l <"$tmp/listen.out") + 1))
wait_for "$tmp/listen.out" '^id=新名字$' 5 "$from"
tail -n +"$from" "$tmp/listen.out" | grep -E '^\[' | grep -Ev "^\\[($k4|$k6)\\]\$" && fail "a restart sent from another port"

# The interface going down: the device leaves both lists.
ip link set mc0 down
wait_for "$tmp/watch.out" "^- $k4 新名字\$"
wait_for "$tmp/watch.out" "^- $k6 新名字\$"
kill -0 "$service" 2>/dev/null || fail "the service ended when its interface went down"
grep -q "no interface to announce on yet" "$tmp/restart.err" || fail "the lost interface is not logged"

# Started while its interface is down (a machine without network at boot): it waits
# instead of failing, and announces once the interface comes up.
kill -TERM "$service"
wait "$service"
"$announce" --config "$tmp/announce.ini" 2>"$tmp/boot.err" &
service=$!
wait_for "$tmp/boot.err" "no interface to announce on yet"
from=$(($(wc -l <"$tmp/watch.out") + 1))
ip link set mc0 up
wait_for "$tmp/watch.out" "^\\+ $k4 新名字\$" 20 "$from"
wait_for "$tmp/watch.out" "^\\+ $k6 新名字\$" 20 "$from"
kill -0 "$service" 2>/dev/null || fail "the service ended while it waited for its interface"
kill -TERM "$service"
wait "$service"

# The sockets it opens are of the families its unit allows (RestrictAddressFamilies):
# IPv4, IPv6 and rtnetlink, never AF_UNIX.
strace -f -qq -e trace=socket -o "$tmp/socket.trace" \
  timeout -s TERM 3 "$announce" --config "$tmp/announce.ini" 2>"$tmp/traced.err" || true
grep -q "announcing" "$tmp/traced.err" || fail "the traced service did not announce"
for family in AF_INET AF_INET6 AF_NETLINK; do
  grep -q "socket($family," "$tmp/socket.trace" || fail "no $family socket in the trace"
done
if grep -Ev "socket\((AF_INET|AF_INET6|AF_NETLINK)," "$tmp/socket.trace" | grep -q "socket("; then
  fail "a socket of another family: $(grep -Ev 'socket\((AF_INET|AF_INET6|AF_NETLINK),' "$tmp/socket.trace" | grep 'socket(')"
fi
echo "announce end to end: ok"
