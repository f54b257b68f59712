#!/usr/bin/env bash
# announce_unit_test.sh UNIT PROGRAM DOCS: the service's systemd unit passes
# `systemd-analyze verify` without a word, with its ExecStart pointed at the built program
# and its Documentation at the built manual pages; and it keeps the sandbox it promises.
set -euo pipefail
unit=$1
program=$2
docs=$3
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is missing (scripts/setup-deps installs systemd)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$tmp/units" "$tmp/man/man5" "$tmp/man/man8"
sed "s|^ExecStart=/usr/sbin/nasfinder-announce|ExecStart=$program|" "$unit" >"$tmp/units/nasfinder-announce.service"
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
            "PrivateTmp=yes" "RestrictAddressFamilies=AF_INET AF_INET6 AF_NETLINK AF_UNIX" \
            "ExecReload=/bin/kill -HUP \$MAINPID" "RestartPreventExitStatus=78"; do
  grep -Fxq -- "$line" "$unit" || fail "the unit lacks '$line'"
done
echo "unit: ok"
