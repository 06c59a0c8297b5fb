#!/usr/bin/env bash
# Round trip of every class of the JDK's java.base module through the
# class-file model (tool classfile-roundtrip); the format check passes every
# class but the module-info, and every class the model writes.
# Usage: TOOL JAVA_HOME WORKDIR
set -euo pipefail
tool=$1 java_home=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
"$java_home/bin/jmod" extract --dir "$work/java.base" "$java_home/jmods/java.base.jmod"
set +e
"$tool" "$work/java.base/classes" >"$work/report.txt"
set -e
summary=$(tail -n 1 "$work/report.txt")
echo "$summary"
fail() { echo "FAILED: $*"; grep -v '^classes:' "$work/report.txt" | head -n 20; exit 1; }
# The first number after "NAME: " in the summary.
field() { echo "$summary" | grep -o "$1: [0-9]*" | head -n 1 | sed 's/.*: //'; }
classes=$(field classes); identical=$(field identical); appended=$(field 'appended pool entries only')
different=$(field different); invalid=$(field invalid); failed=$(field failed)
maps=$(field 'stack maps'); mapsEqual=$(field 're-encoded equal')
seconds=$(field 'second round trips'); secondsIdentical=$(echo "$summary" | sed -n 's/.*second round trips: [0-9]*, identical: \([0-9]*\).*/\1/p')
unparsed=$(field 'layouts not parsed')
refused=$(field 'format refused'); writtenRefused=$(field 'written refused')
[ "$unparsed" -eq 0 ] || fail "$unparsed classes the structural walk cannot read"
modules=$(find "$work/java.base/classes" -name module-info.class | wc -l)
[ "$classes" -gt 5000 ] || fail "only $classes classes"
[ "$failed" -eq 0 ] || fail "$failed classes failed"
[ "$different" -eq 0 ] || fail "$different classes differ by more than appended pool entries"
[ $((identical + appended + invalid)) -eq "$classes" ] || fail "counts do not add up"
[ "$maps" -gt 10000 ] && [ "$mapsEqual" -eq "$maps" ] || fail "$mapsEqual of $maps stack maps re-encoded equal"
[ "$invalid" -eq "$modules" ] || fail "$invalid invalid classes, $modules module-info classes"
[ "$refused" -eq "$modules" ] || fail "$refused classes refused by the format check, $modules module-info classes"
[ "$writtenRefused" -eq 0 ] || fail "$writtenRefused written classes refused by the format check"
refusedOthers=$(grep '^format refused: ' "$work/report.txt" | grep -v -c '^format refused: .*module-info.class: ' || true)
[ "$refusedOthers" -eq 0 ] || fail "format refusals of classes other than module-info"
bad=$(grep '^invalid: ' "$work/report.txt" | grep -v -c 'module-info.class: Unknown Constant Pool Info tag: 19$' || true)
[ "$bad" -eq 0 ] || fail "invalid classes other than module-info or with another reason"
[ "$seconds" -eq $((classes - invalid)) ] && [ "$secondsIdentical" -eq "$seconds" ] ||
  fail "$secondsIdentical of $seconds second round trips identical"
echo "OK"
