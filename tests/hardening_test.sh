#!/usr/bin/env bash
# hardening_test.sh PATH...: checks every ELF file at the given paths (files, or folders
# searched whole, such as an unpacked package) for what Debian's hardening=+all builds
# in: PIE, the strong stack protector, fortified libc calls, full RELRO with bind-now
# (hardening-check, devscripts). Control-flow protection is left out: Debian 12's
# dpkg-buildflags does not ask for it. A program that calls no libc function that has a
# fortified form passes the fortify check as "unknown" (nothing to fortify); one that
# calls only the plain forms fails it. Fails when no ELF file is found.
set -uo pipefail
(($#)) || { echo "usage: hardening_test.sh PATH..." >&2; exit 2; }
command -v hardening-check >/dev/null || { echo "FAIL: hardening-check (devscripts) is missing" >&2; exit 1; }
status=0
checked=0
while IFS= read -r -d '' file; do
  cmp -s -n 4 "$file" <(printf '\177ELF') || continue
  checked=$((checked + 1))
  if report=$(hardening-check --nocfprotection "$file" 2>&1); then
    echo "$report"
  else
    echo "FAIL: $report" >&2
    status=1
  fi
done < <(find "$@" -type f -print0)
((checked)) || { echo "FAIL: no ELF file in $*" >&2; exit 1; }
exit $status
