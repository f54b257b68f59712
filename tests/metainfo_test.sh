#!/usr/bin/env bash
# metainfo_test.sh BUILD_DIR VERSION: installs the build into a staging folder and checks
# the AppStream metainfo as a software centre reads it: `appstreamcli validate --no-net`
# reports no error and no warning (info and pedantic notes allowed), the launchable is the
# installed desktop entry, every binary it provides is installed, the newest release is
# VERSION, and it carries a summary, a description and an OARS content rating.
set -uo pipefail
build=$1
version=$2
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

stage=$(mktemp -d "${TMPDIR:-/tmp}/nasfinder-metainfo.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/usr" >/dev/null || { echo "FAIL: cmake --install" >&2; exit 1; }

shopt -s nullglob
files=("$stage"/usr/share/metainfo/*.metainfo.xml)
((${#files[@]} == 1)) || { echo "FAIL: ${#files[@]} metainfo files installed, not 1" >&2; exit 1; }
file=${files[0]}

report=$(appstreamcli validate --no-net --no-color "$file" 2>&1)
code=$?
# Errors and warnings fail; info (I:) and pedantic (P:) notes do not.
if ((code != 0)) || grep -qE '^[EW]: ' <<<"$report"; then
  fail "appstreamcli validate ($code): $report"
fi

# query XPATH: the text of every match, one a line.
query() { python3 - "$file" "$1" <<'PY'
import sys, xml.etree.ElementTree as ET
for e in ET.parse(sys.argv[1]).getroot().findall(sys.argv[2]):
    print((e.text or "").strip())
PY
}
id=$(query id)
[[ $(basename "$file") == "$id.metainfo.xml" ]] || fail "file $(basename "$file") is not named after the id '$id'"
[[ $id =~ ^[a-z]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_.-]+$ ]] || fail "id '$id' is not reverse-DNS"

launchable=$(query "launchable[@type='desktop-id']")
[[ $launchable == nasfinder.desktop ]] || fail "launchable is '$launchable', not nasfinder.desktop"
[[ -f $stage/usr/share/applications/$launchable ]] || fail "the launchable $launchable is not installed"

binaries=$(query provides/binary)
[[ -n $binaries ]] || fail "provides names no binary"
for b in $binaries; do
  [[ -x $stage/usr/bin/$b ]] || fail "provides binary $b, which is not installed"
done
for b in "$stage"/usr/bin/*; do
  grep -qxF "$(basename "$b")" <<<"$binaries" || fail "$(basename "$b") is installed but not provided"
done

newest=$(python3 - "$file" <<'PY'
import sys, xml.etree.ElementTree as ET
releases = ET.parse(sys.argv[1]).getroot().findall("releases/release")
print(releases[0].get("version") if releases else "")
PY
)
[[ $newest == "$version" ]] || fail "the newest release is '$newest', not the project's version $version"
[[ -n $(query summary) ]] || fail "no summary"
[[ -n $(query description/p) ]] || fail "no description"
python3 - "$file" <<'PY' || fail "no OARS content rating"
import sys, xml.etree.ElementTree as ET
r = ET.parse(sys.argv[1]).getroot().find("content_rating")
sys.exit(0 if r is not None and r.get("type", "").startswith("oars-") else 1)
PY
exit $status
