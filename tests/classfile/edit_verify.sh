#!/usr/bin/env bash
# Checks the class-file model's code editing against the JVM's verifier.
#
#   edit_verify.sh walk MODULE TOOL CLASSES
#   edit_verify.sh verify MODULE TOOL CLASSES
#   edit_verify.sh negative MODULE TOOL CLASSES
#
# The classes of MODULE are extracted from the JDK's runtime image. walk:
# the instruction-length walk ends exactly at every method's code length.
# verify: every method is edited (prologue with a new local and a branch,
# catch-all handler), the classes are patched into the module and linked
# under -Xverify:all with no VerifyError, ClassFormatError or other failure.
# negative: the same prologue without its frame; every class that has a
# method left without a frame at the branch target must fail verification.
# TOOL is classfile-edit, CLASSES the folder of the LinkCheck class.
set -euo pipefail
mode=$1 module=$2 tool=$3 classes=$4
java_home=${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}

work=$(mktemp -d "${TMPDIR:-/tmp}/zor-edit-verify.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$java_home/bin/jimage" extract --include "regex:/$module/.*" --dir "$work/image" "$java_home/lib/modules"
in="$work/image/$module"
[ -d "$in" ] || { echo "module $module not found in the runtime image"; exit 1; }

if [ "$mode" = walk ]; then
  exec "$tool" walk "$in"
fi

out="$work/edited"
case "$mode" in
  verify) "$tool" edit "$in" "$out" ;;
  negative) "$tool" edit --no-frames "$in" "$out" ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac

total=$(grep -c . "$out/classes.txt")
"$java_home/bin/java" --patch-module "$module=$out" -Xverify:all -cp "$classes" \
  com.zorvane.tests.classfile.LinkCheck "$out/classes.txt" "$work/failed.txt" >"$work/check.log" 2>&1 || {
  echo "the JVM failed with the edited $module:"; head -50 "$work/check.log"; exit 1; }
summary=$(tail -1 "$work/check.log")
echo "$module ($mode): $summary of $total"

if [ "$mode" = verify ]; then
  if [ "$summary" != "linked $total classes: 0 VerifyError, 0 ClassFormatError, 0 other" ]; then
    grep -v '^\s' "$work/check.log" | head -40
    exit 1
  fi
  exit 0
fi

expected=$(grep -c . "$out/expected-failures.txt" || true)
if [ "$expected" -eq 0 ]; then
  echo "no class was left without a frame: the negative control tests nothing"
  exit 1
fi
missed=$(comm -23 <(sort "$out/expected-failures.txt") <(sort "$work/failed.txt"))
if [ -n "$missed" ]; then
  echo "classes without their frame that passed verification:"
  echo "$missed" | head -20
  exit 1
fi
echo "all $expected classes left without a frame failed verification"
