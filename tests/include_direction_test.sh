#!/usr/bin/env bash
# include_direction_test.sh BUILD_DIR PROBE...: builds each probe target of the build tree
# (tests/CMakeLists.txt: one include compiled with the include root of a layer) and checks
# the verdict its name gives: probe_ok_* compiles, probe_fail_* fails because the header it
# includes is not found, and for no other reason. So a wrong include from the window, the
# command-line program or the application fails the build, and an allowed one does not.
set -uo pipefail
build=$1
shift
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
for probe in "$@"; do
  output=$(cmake --build "$build" --target "$probe" 2>&1)
  code=$?
  case $probe in
    probe_ok_*) ((code == 0)) || fail "$probe does not compile:
$output" ;;
    probe_fail_*)
      if ((code == 0)); then
        fail "$probe compiles: its include goes against the direction of the layers"
      elif ! grep -q 'No such file or directory' <<<"$output"; then
        fail "$probe fails for another reason than a header not found:
$output"
      fi
      ;;
    *) fail "$probe: a probe is named probe_ok_* or probe_fail_*" ;;
  esac
done
exit $status
