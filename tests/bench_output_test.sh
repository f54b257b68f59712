#!/usr/bin/env bash
# bench_output_test.sh BENCH...: every benchmark program honours Google Benchmark's own
# output flags, as the usual tools that collect figures call it: --benchmark_format=json
# writes one JSON document to stdout, --benchmark_out writes its file in the format asked
# for, and the console table carries no colour codes into a pipe (even on a terminal type
# that has colour). Each program runs only its first benchmark, briefly: the figures do not
# matter here. Some benchmarks send multicast, so this runs in a private network namespace.
set -uo pipefail
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/nasfinder-bench-output.XXXXXX")
trap 'rm -rf "$work"' EXIT

for program in "$@"; do
  name=$(basename "$program")
  first=$("$program" --benchmark_list_tests | head -n 1)
  [[ -n $first ]] || { fail "$name lists no benchmark"; continue; }
  # The name as an anchored pattern: its own characters taken literally.
  filter="^$(sed 's/[][\.*^$+?(){}|]/\\&/g' <<<"$first")\$"
  run=("$program" --benchmark_filter="$filter" --benchmark_min_time=0.01)

  "${run[@]}" --benchmark_format=json >"$work/$name.json" 2>"$work/$name.err" ||
    fail "$name --benchmark_format=json exits with $?: $(cat "$work/$name.err")"
  # Exactly one document (-s: an empty output is no document), naming the benchmark run.
  jq -es --arg first "$first" 'length == 1 and .[0].context != null and ([.[0].benchmarks[].name] | index($first) != null)' \
    "$work/$name.json" >/dev/null ||
    fail "$name --benchmark_format=json does not write JSON naming $first: $(head -c 300 "$work/$name.json")"

  TERM=xterm-256color "${run[@]}" --benchmark_out="$work/$name.out.json" --benchmark_out_format=json \
    >"$work/$name.txt" 2>&1 || fail "$name --benchmark_out exits with $?"
  jq -es 'length == 1 and (.[0].benchmarks | length == 1)' "$work/$name.out.json" >/dev/null ||
    fail "$name --benchmark_out did not write one benchmark as JSON"
  grep -qF "$first" "$work/$name.txt" || fail "$name's console table does not name $first"
  ! grep -q $'\e' "$work/$name.txt" || fail "$name writes colour codes into a pipe"
done
exit $status
