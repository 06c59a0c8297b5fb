#!/usr/bin/env bash
# The dominators tool given careless input: it says in plain words what is
# wrong, keeps the driver's codes and log lines, never overwrites its input
# and never allocates for nodes the file cannot hold.
# usage: dominators_tool.sh DOMINATORS_TOOL
set -uo pipefail
tool=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/zor-dominators-tool.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
# int32 little-endian values into a file
ints() { local f=$1; shift; : >"$f"; for v in "$@"; do printf "%08x" $((v & 0xffffffff)) | sed 's/\(..\)\(..\)\(..\)\(..\)/\\x\4\\x\3\\x\2\\x\1/' | xargs -0 printf >>"$f"; done; }
# run NAME EXPECTED_CODE INPUT OUTPUT ALGORITHM TEXT...: every TEXT must be in the tool's output
run() {
  local name=$1 want=$2 in=$3 out=$4 algorithm=$5; shift 5
  local log="$work/log.txt"
  "$tool" "$in" "$out" "$algorithm" "$work/tmp" >"$log" 2>&1
  local code=$?
  if [ "$code" -ne "$want" ]; then echo "FAILED $name: code $code, expected $want"; cat "$log"; failed=1; fi
  for text in "$@"; do
    if ! grep -qF -- "$text" "$log"; then echo "FAILED $name: no line '$text'"; cat "$log"; failed=1; fi
  done
  if [ -n "$(ls -A "$work/tmp")" ]; then echo "FAILED $name: files left in the temporary directory"; failed=1; fi
}
# Like run, and nothing of the size of the declared node count was allocated.
run_unallocated() {
  run "$@"
  if grep -q "BIA_P=r-sc" "$work/log.txt"; then echo "FAILED $1: the reference table was allocated"; failed=1; fi
}
mkdir -p "$work/tmp" "$work/dir"

ints "$work/ok.in" 3 1 2 0 1 1
run "valid" 0 "$work/ok.in" "$work/ok.out" snca "return code 0"
cmp -s "$work/ok.out" <(printf '\0\0\0\0\1\0\0\0') || { echo "FAILED valid: wrong result"; failed=1; }

for algorithm in snca low_mem; do
  cp "$work/ok.in" "$work/same.in"
  run "output is the input ($algorithm)" 3 "$work/same.in" "$work/same.in" $algorithm \
    "dominators: error: the output file $work/same.in is the input file" \
    "error: the output file is the input file: $work/same.in" "Failed to open output file: $work/same.in"
  cmp -s "$work/same.in" "$work/ok.in" || { echo "FAILED output is the input: the input changed"; failed=1; }
  ln -f "$work/same.in" "$work/link.in"
  run "output is a hard link to the input ($algorithm)" 3 "$work/same.in" "$work/link.in" $algorithm \
    "Failed to open output file: $work/link.in"
  cmp -s "$work/same.in" "$work/ok.in" || { echo "FAILED hard link: the input changed"; failed=1; }
done

: >"$work/empty.in"
run "empty" 101 "$work/empty.in" "$work/o" snca "dominators: error: the input file $work/empty.in is empty" \
  "error: exception caught at Dominators.cpp:174"
run "directory" 101 "$work/dir" "$work/o" snca "dominators: error: the input $work/dir is a directory" \
  "Natives_dc: return code 101"
run "/dev/zero" 101 /dev/zero "$work/o" low_mem "dominators: error: the input /dev/zero is a device" \
  "Natives_dc: return code 101"
run "missing" 2 "$work/missing.in" "$work/o" snca "dominators: error: cannot read the input file $work/missing.in" \
  "Failed to open input file: $work/missing.in"
ints "$work/short.in" 1073741822 0 0 0 0
for algorithm in snca low_mem; do
  run_unallocated "N beyond the file ($algorithm)" 101 "$work/short.in" "$work/o" $algorithm \
    "dominators: error: the input file $work/short.in holds 20 bytes, too few for the 1073741822 nodes" \
    "the input file holds 20 bytes, too few for N = 1073741822 nodes" \
    "error: exception caught at Dominators.cpp:174"
done
ints "$work/cut.in" 1073741822 2 1
run_unallocated "N beyond the file, cut in a list" 5 "$work/cut.in" "$work/o" snca "bad target: 0"
ints "$work/one.in" 1 0 0 0
run "no node" 101 "$work/one.in" "$work/o" snca "declares 1 nodes: it needs at least one node besides the virtual root"

[ $failed -eq 0 ] && echo "OK"
exit $failed
