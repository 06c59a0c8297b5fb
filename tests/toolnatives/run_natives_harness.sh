#!/usr/bin/env bash
# Runs the Java harness of the tools' natives in a real JVM with -Xcheck:jni.
# Fails when the harness fails, when the JVM prints any JNI warning, or when
# a log line that the natives must write is missing.
# usage: run_natives_harness.sh JAVA CLASSPATH AGENT DOMINATORS_TOOL
set -uo pipefail
java=$1 classpath=$2 agent=$3 tool=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/zor-natives-harness.XXXXXX")
trap '[ -n "${ZOR_KEEP_HARNESS_DIR:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/scratch"
out="$work/output.txt"

# The agent log goes below the home folder (or to the standard error).
HOME="$work/home" ZORVANE_HOME="$work/home" \
  "$java" -Xcheck:jni -Xmx512m -cp "$classpath" \
  -Dzor.agent="$agent" -Dzor.work="$work/scratch" -Dzor.dominators="$tool" \
  com.zorvane.toolharness.NativesHarness >"$out" 2>&1
status=$?
log="$work/log.txt"
cat "$out" >"$log"
find "$work/home" -maxdepth 3 -path '*/.zor/log/*' -type f -name '*.log' -exec cat {} + >>"$log" 2>/dev/null
grep -E '^FAILED|passed, [0-9]+ failed' "$out"

if [ $status -ne 0 ]; then
  echo "harness failed with status $status; its output:"
  tail -n 60 "$out"
  exit 1
fi
if grep -nE 'WARNING|Warning' "$out"; then
  echo "the JVM reported JNI warnings"
  exit 1
fi
missing=0
for line in \
  'warning: bad ref index: src=5 refIndex=2 refCount=2' \
  'tmo::1073741823' \
  'deleteStorage: 0' \
  'deleteStorage: exit' \
  'depth_to_gc_roots: maxFrontSize: ' \
  'dc: reading existing file: ' \
  'dc: existing file cannot be read - let'"'"'s create .idom anew' \
  'dc: runnable: failed: java.lang.IllegalStateException: boom' \
  'dc: read error' \
  'error: exception caught at ObjectStorageNatives.cpp:' \
  'error: setRefs: target 11 outside 0..10' \
  'error: exception caught at ProcessUtilityNatives.cpp:140' \
  'harness message ü' \
  '[getRegistryStringValue] Invalid hKey: 4' \
  '[getRegistryStringValue] RegOpenKeyExW returned 2 key=SOFTWARE\Missing' \
  '[getRegistryStringValue] RegQueryValueExW returned 2 key=SOFTWARE\Zorvane\Harness name=missing' \
  '[getRegistryStringValue] RegQueryValueExW returned 2 key= name=' \
  '[getRegistryStringValue] RegQueryValueExW returned 234 key=SOFTWARE\Zorvane\Harness name=long' \
  '[getRegistryIntValue] RegOpenKeyExW returned 2 key=SOFTWARE\Missing' \
  '[setRegistryStringValue] RegOpenKeyExW returned 2 key=SOFTWARE\Missing'; do
  if ! grep -qF -- "$line" "$log"; then
    echo "missing log line: $line"
    missing=1
  fi
done
exit $missing
