#!/usr/bin/env bash
# install_test.sh BUILD_DIR DESKTOP WINDOW: installs the build into a staging folder and
# checks that exactly the expected files arrive (DESKTOP=1: desktop entry, metainfo, icons
# and the window's manual page; WINDOW=1: the window program), that the desktop entry passes
# desktop-file-validate without a word, and that what it names (program, icon) is there.
set -uo pipefail
build=$1
desktop=$2
window=$3
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

stage=$(mktemp -d "${TMPDIR:-/tmp}/nasfinder-stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
# Staged with DESTDIR: the service's configuration goes to /etc whatever the prefix.
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null || { echo "FAIL: cmake --install" >&2; exit 1; }

expected=(usr/bin/nasfinder-cli usr/share/man/man1/nasfinder-cli.1.gz
          usr/share/bash-completion/completions/nasfinder-cli
          usr/share/doc/nasfinder/copyright usr/share/doc/nasfinder/changelog.gz
          usr/share/lintian/overrides/nasfinder
          usr/sbin/nasfinder-announce usr/lib/systemd/system/nasfinder-announce.service etc/nasfinder/announce.ini
          usr/share/man/man8/nasfinder-announce.8.gz usr/share/man/man5/nasfinder-announce.ini.5.gz
          usr/share/doc/nasfinder-announce/copyright usr/share/doc/nasfinder-announce/changelog.gz
          usr/share/lintian/overrides/nasfinder-announce)
if [[ $desktop == 1 ]]; then
  expected+=(usr/share/applications/nasfinder.desktop
             usr/share/metainfo/org.nasfinder.NasFinder.metainfo.xml
             usr/share/icons/hicolor/scalable/apps/nasfinder.svg
             usr/share/icons/hicolor/48x48/apps/nasfinder.png
             usr/share/man/man1/nasfinder.1.gz)
fi
[[ $window == 1 ]] && expected+=(usr/bin/nasfinder)

# Exactly these files: a package must not ship libraries, headers or test programs.
want=$(printf '%s\n' "${expected[@]}" | sort)
have=$(cd "$stage" && find . -type f -o -type l | sed 's|^\./||' | sort)
[[ $have == "$want" ]] || fail "installed files differ from the expected ones:
$(diff <(echo "$want") <(echo "$have"))"

for program in usr/bin/nasfinder-cli $([[ $window == 1 ]] && echo usr/bin/nasfinder); do
  [[ -x $stage/$program ]] || fail "$program is not executable"
done
"$stage/usr/bin/nasfinder-cli" --help >/dev/null || fail "the installed nasfinder-cli does not answer --help"

"$stage/usr/sbin/nasfinder-announce" --help >/dev/null || fail "the installed nasfinder-announce does not answer --help"
# The configuration as shipped is all comments: the defaults.
"$stage/usr/sbin/nasfinder-announce" --check --config "$stage/etc/nasfinder/announce.ini" >/dev/null 2>&1 ||
  fail "the shipped announce.ini does not read"

for page in "$stage"/usr/share/man/man*/*.gz "$stage"/usr/share/doc/*/changelog.gz; do
  gzip -t "$page" 2>/dev/null || fail "$page is not a gzip archive"
done

if [[ $desktop == 1 ]]; then
  entry=$stage/usr/share/applications/nasfinder.desktop
  report=$(desktop-file-validate "$entry" 2>&1)
  code=$?
  [[ $code -eq 0 && -z $report ]] || fail "desktop-file-validate ($code): $report"
  key() { sed -n "s/^$1=//p" "$entry"; }
  [[ $(key Exec) == nasfinder ]] || fail "Exec is '$(key Exec)', not the installed program nasfinder"
  [[ $(key Icon) == nasfinder ]] || fail "Icon is '$(key Icon)', not the installed icon nasfinder"
  [[ -n $(key 'Name\[zh_CN\]') && -n $(key 'Comment\[zh_CN\]') ]] || fail "the entry has no Chinese name or comment"

  # The PNG header holds the width and height as big-endian words at bytes 16 and 20.
  png=$stage/usr/share/icons/hicolor/48x48/apps/nasfinder.png
  size=$(od -An -tu1 -j16 -N8 "$png" | tr -s ' ' ' ')
  [[ $size == " 0 0 0 48 0 0 0 48" ]] || fail "the 48x48 icon has the size bytes$size"
  grep -q '<svg' "$stage/usr/share/icons/hicolor/scalable/apps/nasfinder.svg" || fail "the scalable icon is no SVG"
fi
exit $status
