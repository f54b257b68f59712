#!/usr/bin/env bash
# nasfinder-cli watch and devices --json end to end, inside a private network namespace
# (run through scripts/private-net): every event kind on both families, as text and as
# JSON Lines, live through a pipe; ids built to break lines stay one escaped line each.
set -euo pipefail
cli="$1"
[[ "${PRIVATE_NET:-}" == 1 ]] || { echo "runs only inside scripts/private-net" >&2; exit 1; }
command -v jq >/dev/null || { echo "jq is missing (scripts/setup-deps installs it)" >&2; exit 1; }
tmp="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; for f in "$tmp"/*.out; do echo "--- $f" >&2; cat -A "$f" >&2; done; exit 1; }
# Times in the JSON are local: a fixed zone (UTC+8, no tz database needed) gives a known offset.
export TZ=XST-8

# The lines of FILE from line $from on (1: all) hold a match for an extended regular
# expression.
from=1
has_line() { tail -n +"$from" "$1" | grep -Eq -- "$2"; }
# Polls until FILE has a matching line; fails once DEADLINE seconds have passed.
wait_for() {  # wait_for FILE REGEX
  local end=$((SECONDS + 20))
  until has_line "$1" "$2"; do
    ((SECONDS < end)) || fail "no line matching '$2' in $1"
    sleep 0.1
  done
}
# Runs COMMAND every 200 ms until FILE has a matching line; repeating also covers a
# watcher whose receivers are still starting.
repeat_until() {  # repeat_until FILE REGEX COMMAND...
  local file="$1" regex="$2" end=$((SECONDS + 20))
  shift 2
  until has_line "$file" "$regex"; do
    ((SECONDS < end)) || fail "no line matching '$regex' in $file"
    "$@"
    sleep 0.2
  done
}
announce() { "$cli" announce "$@"; }
send_datagram() { "$cli" announce --raw --port "$1" <"$tmp/datagram"; }  # send_datagram PORT
re() { sed 's/[][\.*^$+?(){}|]/\\&/g' <<<"$1"; }  # a literal for grep -E

# Bad arguments: a usage line and status 2.
for args in "--seconds" "--seconds x" "--seconds -1" "--verbose" "extra"; do
  set +e; "$cli" watch $args >/dev/null 2>"$tmp/err"; status=$?; set -e
  [[ $status == 2 ]] || fail "watch $args: status $status"
  grep -q '^usage: nasfinder-cli watch' "$tmp/err" || fail "watch $args: no usage line"
done
for args in "--json" "--seconds 0 --json" "--json --seconds"; do
  set +e; "$cli" devices $args >/dev/null 2>&1; status=$?; set -e
  [[ $status == 2 ]] || fail "devices $args: status $status"
done
# With nothing announced, a timed watch prints nothing and ends with status 0.
"$cli" watch --seconds 1 >"$tmp/quiet.out" || fail "watch --seconds 1: status $?"
[[ ! -s "$tmp/quiet.out" ]] || fail "watch printed lines with no device around"

"$cli" watch --seconds 120 >"$tmp/text.out" &
"$cli" watch --seconds 120 --json --show-offline >"$tmp/json.out" &
# A pipe into jq sees each line while the watch runs (it flushes every line).
"$cli" watch --seconds 60 --json | jq --unbuffered -c '[.event, .family, .id]' >"$tmp/pipe.out" &
piped=$!

# IPv4: appear, change the id (the label follows one announcement later), go silent.
# Until each of the three watches has seen it, so that all of them see the change.
repeat_until "$tmp/text.out" '^\+ 198\.18\.0\.1:40004 NAS-A$' announce --port 40004 NAS-A 192.168.1.20 fe80::1
repeat_until "$tmp/json.out" '"event":"appeared",.*"id":"NAS-A"' announce --port 40004 NAS-A 192.168.1.20 fe80::1
repeat_until "$tmp/pipe.out" '^\["appeared","ipv4","NAS-A"\]$' announce --port 40004 NAS-A 192.168.1.20 fe80::1
k4='198\.18\.0\.1:40004'
repeat_until "$tmp/text.out" "^~ $k4 NAS-B\$" announce --port 40004 NAS-B 192.168.1.21
wait_for "$tmp/text.out" "^- $k4 NAS-B\$"
# With --show-offline the same silence marks the device instead, and its next
# announcements take the marker away again.
wait_for "$tmp/json.out" "^\\{\"event\":\"offline\",\"family\":\"ipv4\",\"key\":\"$k4\",\"id\":\"NAS-B\",.*\"offline\":true\\}\$"
from=$(($(wc -l <"$tmp/json.out") + 1))
repeat_until "$tmp/json.out" "\"event\":\"changed\",.*\"key\":\"$k4\",\"id\":\"NAS-B\",.*\"offline\":false\\}\$" \
  announce --port 40004 NAS-B 192.168.1.21
from=1
# To the text watch it had left, so it appears anew.
wait_for "$tmp/text.out" "^\\+ $k4 NAS-B\$"
wait_for "$tmp/pipe.out" '^\["changed","ipv4","NAS-B"\]$'
kill -0 "$piped" 2>/dev/null || fail "the piped watch had ended before its lines arrived"

# IPv6, the same steps; the key is the sender's link-local address in brackets.
k6='\[FE80::[0-9A-F:]+%[0-9]+\]:40006'
repeat_until "$tmp/text.out" "^\\+ $k6 NAS-6\$" announce --v6 --port 40006 NAS-6 fe80::6 10.0.0.6
repeat_until "$tmp/text.out" "^~ $k6 NAS-7\$" announce --v6 --port 40006 NAS-7 fe80::6
wait_for "$tmp/text.out" "^- $k6 NAS-7\$"
wait_for "$tmp/json.out" "^\\{\"event\":\"offline\",\"family\":\"ipv6\",\"key\":\"$k6\",\"id\":\"NAS-7\",.*\"offline\":true\\}\$"

# Hostile ids, each a datagram of its own from a port of its own: a CR and a forged
# event after it, a tab, an escape sequence, quotes, a backslash, DEL, NEL, U+2028, a
# UTF-16 surrogate in UTF-8 (no valid Unicode), an overlong LF that must not split the
# line, and bytes the decoder stops at.
hostile=(
  'H1\r+ 198.18.0.1:1 FORGED\t\033[31m"q"\\\177\302\205\342\200\250\355\240\200Z'
  'H2\300\212+ 198.18.0.1:2 FORGED\n- 198.18.0.1:3 FORGED'
  'H3"},{"event":"left","key":"x\377tail'
)
# The same ids as text lines print them, and as JSON decodes them.
want_text=(
  'H1\r+ 198.18.0.1:1 FORGED\t\x1b[31m"q"\\\x7f\u0085\u2028'$'\xef\xbf\xbd''Z'
  'H2'
  'H3"},{"event":"left","key":"x'
)
want_json=(
  $'H1\r+ 198.18.0.1:1 FORGED\t\033[31m"q"\\\177\302\205\342\200\250\357\277\275Z'
  'H2'
  'H3"},{"event":"left","key":"x'
)
for i in "${!hostile[@]}"; do
  port=$((40100 + i))
  key="198.18.0.1:$port"
  printf "${hostile[$i]}" >"$tmp/datagram"
  repeat_until "$tmp/text.out" "^\\+ $(re "$key") " send_datagram "$port"
  grep -Fxq -- "+ $key ${want_text[$i]}" "$tmp/text.out" || fail "text line of hostile id $i"
  wait_for "$tmp/text.out" "^- $(re "$key") "
  grep -Fxq -- "- $key ${want_text[$i]}" "$tmp/text.out" || fail "leaving line of hostile id $i"
  wait_for "$tmp/json.out" "\"event\":\"offline\",\"family\":\"ipv4\",\"key\":\"$(re "$key")\""
  got=$(jq -r --arg k "$key" 'select(.key == $k and .event == "appeared") | .id' "$tmp/json.out")
  [[ $got == "${want_json[$i]}" ]] || fail "JSON id of hostile id $i: $(od -c <<<"$got")"
done

# Every text line is one event of a device that really announced; every JSON line parses
# alone; nothing forged a line.
bad=$(grep -Evc '^[-+~!] (198\.18\.0\.1:(40004|4010[0-9])|\[FE80::[0-9A-F:]+%[0-9]+\]:40006) ' "$tmp/text.out" || true)
[[ $bad == 0 ]] || fail "$bad text lines are no event of a sender"
! LC_ALL=C grep -qP '[\x00-\x09\x0b-\x1f\x7f]' "$tmp/text.out" || fail "a control character in a text line"
while IFS= read -r line; do
  jq -e 'type == "object" and (.event | IN("appeared", "changed", "offline", "left"))' <<<"$line" >/dev/null ||
    fail "JSON line does not parse alone: $line"
done <"$tmp/json.out"
! grep -q FORGED <(jq -r .key "$tmp/json.out") || fail "a forged key in JSON"
[[ $(grep -c FORGED "$tmp/text.out") == 2 ]] || fail "the forged text appears outside its ids"

# Every event kind was seen on both families, in both forms.
for family in ipv4 ipv6; do
  for event in appeared changed offline; do
    jq -se --arg f "$family" --arg e "$event" 'any(.[]; .family == $f and .event == $e)' "$tmp/json.out" >/dev/null ||
      fail "no $event event for $family in JSON"
  done
done
[[ $(grep -c '^+ ' "$tmp/text.out") -ge 6 && $(grep -c '^- ' "$tmp/text.out") -ge 5 ]] || fail "appear/leave lines"
# JSON fields of one event, the time local with milliseconds and offset.
jq -se --arg k "198.18.0.1:40004" 'map(select(.key == $k and .event == "appeared")) | .[0]
    | .family == "ipv4" and .id == "NAS-A" and .addresses == ["192.168.1.20", "fe80::1"] and .offline == false
      and (.time | test("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\+08:00$"))' \
    "$tmp/json.out" >/dev/null || fail "fields of the IPv4 appearance"
jq -se 'map(select(.family == "ipv6" and .event == "appeared")) | .[0].addresses == ["fe80::6", "10.0.0.6"]' \
    "$tmp/json.out" >/dev/null || fail "fields of the IPv6 appearance"
[[ $(jq -r 'select(.key == "198.18.0.1:40004" and .event == "appeared") | .time[0:10]' "$tmp/json.out" | head -n 1) == \
   "$(date +%F)" ]] || [[ $(date +%H) == 00 ]] || fail "the time is not today's in the local zone"

# devices --json: the final lists, one device a line, IPv4 first.
"$cli" devices --seconds 3 --json >"$tmp/devices.out" &
devices=$!
for _ in 1 2 3 4 5 6 7 8 9 10 11 12; do
  "$cli" announce --port 40200 NAS-D 192.168.1.30 model=DS-1
  "$cli" announce --v6 --port 40201 NAS-E fe80::e
  sleep 0.2
done
wait "$devices" || fail "devices --json: status $?"
[[ $(wc -l <"$tmp/devices.out") == 2 ]] || fail "devices --json: not two lines"
jq -se '.[0].family == "ipv4" and .[0].key == "198.18.0.1:40200" and .[0].id == "NAS-D"
        and .[0].addresses == ["192.168.1.30"] and .[0].offline == false and (.[0] | has("event") | not)
        and .[1].family == "ipv6" and .[1].id == "NAS-E" and (.[1].key | test("^\\[FE80::.*\\]:40201$"))
        and (.[1].time | test("\\+08:00$"))' "$tmp/devices.out" >/dev/null || fail "devices --json lines"
echo "cli watch: ok"
