#!/usr/bin/env bash
# Real classes written as version 49 class files (by ASM, a test-only
# dependency) come back from the class-file model byte for byte. The format
# check refuses exactly those that keep what version 49 cannot hold, which
# ASM leaves in place: constants of version 51 (method handles and dynamic
# calls) and static calls of interface methods (version 52).
# Usage: TOOL JAVA_HOME CLASSPATH WORKDIR
set -euo pipefail
tool=$1 java_home=$2 classpath=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
sources=(/usr/share/java/commons-lang3.jar)
for c in java/lang/String java/util/HashMap java/util/concurrent/ConcurrentHashMap java/lang/invoke/MethodHandles \
         java/util/stream/Collectors java/lang/Thread java/io/ObjectInputStream java/math/BigDecimal; do
  sources+=("jrt:/java.base/$c.class")
done
"$java_home/bin/java" -cp "$classpath" com.zorvane.tools.classfile.DowngradeClasses "$work/classes" "${sources[@]}"
set +e
"$tool" "$work/classes" >"$work/report.txt"
set -e
summary=$(tail -n 1 "$work/report.txt")
echo "$summary"
classes=$(echo "$summary" | sed -n 's/^classes: \([0-9]*\),.*/\1/p')
refused=$(echo "$summary" | sed -n 's/.*format refused: \([0-9]*\),.*/\1/p')
expected="classes: $classes, identical: $classes, appended pool entries only: 0, different: 0, invalid: 0, failed: 0; stack maps: 0, re-encoded equal: 0; second round trips: $classes, identical: $classes; format refused: $refused, written refused: 0; layouts not parsed: 0"
if [ "$classes" -lt 100 ] || [ "$summary" != "$expected" ]; then
  echo "FAILED: expected every class back byte for byte"
  grep -v '^classes:' "$work/report.txt" | head -n 20
  exit 1
fi
newer=': entry [0-9]* needs version 51 or later$|: invoke: constant-pool index [0-9]* is InterfaceMethodref, not Methodref$'
others=$(grep '^format refused: ' "$work/report.txt" | grep -E -v -c "$newer" || true)
if [ "$others" -ne 0 ]; then
  echo "FAILED: format refusals for another reason"
  grep '^format refused: ' "$work/report.txt" | grep -E -v "$newer" | head -n 20
  exit 1
fi
echo "OK"
