#!/usr/bin/env bash
# The round-trip tool on a class that the model reads and writes back byte
# for byte but that the tool's own structural walk cannot read (the last
# Code attribute declares two bytes more than its contents): the walk's
# failure is reported as such, the bytes still count as identical and no
# stack map is called different; the format check refuses the class for
# the length that lies. Usage: TOOL JAVA_HOME WORKDIR
set -euo pipefail
tool=$1 java_home=$2 work=$3
rm -rf "$work"
mkdir -p "$work/src" "$work/plain" "$work/patched"
cat >"$work/src/C.java" <<'JAVA'
class C {
  int a(int x) { return x > 0 ? 1 : 2; }
  static void z() {}
}
JAVA
"$java_home/bin/javac" -g:none -d "$work/plain" "$work/src/C.java"
class="$work/plain/C.class"
size=$(stat -c %s "$class")
# The class ends with z's Code attribute (length 13: stack, locals, code
# length 1, return, no handlers, no attributes) and no class attributes.
tail=$(tail -c 19 "$class" | od -An -tx1 | tr -d ' \n')
if [ "$tail" != "0000000d0000000000000001b1000000000000" ]; then
  echo "FAILED: unexpected class layout: $tail"; exit 1
fi
cp "$class" "$work/patched/C.class"
printf '\x0f' | dd of="$work/patched/C.class" bs=1 seek=$((size - 16)) conv=notrunc status=none

fail() { echo "FAILED: $*"; cat "$work/report.txt"; exit 1; }
"$tool" "$work/plain" >"$work/report.txt" || fail "the plain class"
grep -q "stack maps: 1, re-encoded equal: 1; .*format refused: 0, written refused: 0; layouts not parsed: 0$" \
  "$work/report.txt" || fail "the plain class"
set +e
"$tool" "$work/patched" >"$work/report.txt"
status=$?
set -e
[ $status -eq 0 ] || fail "exit status $status for a byte-identical class"
grep -qx "layout not parsed: C.class (input and output)" "$work/report.txt" || fail "no layout line"
! grep -q "stack map differs" "$work/report.txt" || fail "a stack map called different"
grep -qx "format refused: C.class: Code: its length says 2 bytes more than its content" "$work/report.txt" ||
  fail "no format refusal"
grep -q "^classes: 1, identical: 1, .*second round trips: 1, identical: 1; format refused: 1, written refused: 0; layouts not parsed: 1$" \
  "$work/report.txt" || fail "summary"
echo "OK"
