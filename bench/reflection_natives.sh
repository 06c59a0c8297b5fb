#!/usr/bin/env bash
# The cost of one use of the runtime's reflection natives (field reads and a
# call with the ids they hand out, every use checked against the member
# before JNI sees it) beside java.lang.reflect in the same JVM, and, with
# ZOR_BASELINE_AGENT=<an earlier libzoragent.so>, the same run with that
# library. Usage: bench/reflection_natives.sh [BUILD_DIR] [CALLS_PER_ROUND]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
calls=${2:-2000000}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"${ZOR_JOBS:-5}" --target zoragent zor_test_programs >/dev/null
java_home=$(sed -n 's/^JAVA_HOME_DIR:PATH=//p' "$build/CMakeCache.txt")
work=$(mktemp -d "${TMPDIR:-/tmp}/zor-reflection-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
run() {
  "$java_home/bin/java" -agentpath:"$1=_no_java_version_check,logdir=$work,tmpdir=$work" \
    -cp "$build/java/zor_test_programs" com.zorvane.testprogs.ReflectionCost "$calls" 2>/dev/null
}
echo "this build ($build/libzoragent.so):"
run "$PWD/$build/libzoragent.so"
if [ -n "${ZOR_BASELINE_AGENT:-}" ]; then
  echo "baseline ($ZOR_BASELINE_AGENT):"
  run "$ZOR_BASELINE_AGENT"
fi
