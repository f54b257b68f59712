#!/usr/bin/env bash
# announce_unit_test.sh UNIT PROGRAM DOCS: the service's systemd unit passes
# `systemd-analyze verify` without a word, with its commands pointed at the built program
# and its Documentation at the built manual pages; it keeps the sandbox it promises; and
# its reload, run as systemd runs it, fails on a broken file without telling the service.
set -euo pipefail
unit=$1
program=$2
docs=$3
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is missing (scripts/setup-deps installs systemd)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$tmp/units" "$tmp/man/man5" "$tmp/man/man8"
sed -E "s|^(Exec[A-Za-z]*=)/usr/sbin/nasfinder-announce|\1$program|" "$unit" >"$tmp/units/nasfinder-announce.service"
grep -q "^ExecStart=$program\$" "$tmp/units/nasfinder-announce.service" || fail "ExecStart is not /usr/sbin/nasfinder-announce"
cp "$docs/nasfinder-announce.8" "$tmp/man/man8/"
cp "$docs/nasfinder-announce.ini.5" "$tmp/man/man5/"
set +e
report=$(cd "$tmp/units" && MANPATH="$tmp/man" systemd-analyze verify --man=yes ./nasfinder-announce.service 2>&1)
status=$?
set -e
[[ $status == 0 && -z $report ]] || fail "systemd-analyze verify ($status): $report"

# The sandbox: no user of its own, no capabilities, only the address families it uses.
for line in "DynamicUser=yes" "CapabilityBoundingSet=" "NoNewPrivileges=yes" "ProtectSystem=strict" \
            "PrivateTmp=yes" "RestrictAddressFamilies=AF_INET AF_INET6 AF_NETLINK" "RestartPreventExitStatus=78"; do
  grep -Fxq -- "$line" "$unit" || fail "the unit lacks '$line'"
done

# systemctl reload: the ExecReload= commands in order, the first failure ends the
# reload (and systemctl reports it). The program reads the file ExecStart gives it,
# here --config; a sleep stands in for the service (SIGHUP ends it).
mapfile -t reload < <(sed -n "s|^ExecReload=||p" "$tmp/units/nasfinder-announce.service")
((${#reload[@]})) || fail "the unit has no ExecReload="
reload_with() {  # reload_with CONFIG: the reload's status; the service's pid in $main
  sleep 60 &
  main=$!
  local command
  for command in "${reload[@]}"; do
    command=${command//\$MAINPID/$main}
    command=${command/#$program/$(printf %q "$program") --config $(printf %q "$1")}
    local status=0
    eval "$command" >"$tmp/reload.out" 2>"$tmp/reload.err" || status=$?
    ((status == 0)) || return $status
  done
}
printf '[announce]\nid = NAS\n\n[lines]\nmodel = DS-1\nRecvTime = 1\n' >"$tmp/broken.ini"
status=0
reload_with "$tmp/broken.ini" || status=$?
[[ $status == 78 ]] || fail "reload of a broken file: status $status, not 78"
grep -q "^nasfinder-announce: $tmp/broken.ini:6: .*RecvTime" "$tmp/reload.err" || fail "reload of a broken file: its line is not named"
kill -0 "$main" 2>/dev/null || fail "a reload of a broken file signalled the service"
kill "$main"; wait "$main" 2>/dev/null || true
printf '[announce]\nid = NAS\n' >"$tmp/good.ini"
reload_with "$tmp/good.ini" || fail "reload of a good file: status $?"
status=0
wait "$main" || status=$?
[[ $status == $((128 + 1)) ]] || fail "a reload of a good file did not send SIGHUP (status $status)"
echo "unit: ok"
