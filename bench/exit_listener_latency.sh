#!/usr/bin/env bash
# Exit notification latency over 100 children: the agent's process-exit
# listener against the JDK's Process.onExit(), side by side for the same
# children in one JVM. Usage: bench/exit_listener_latency.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"${ZOR_JOBS:-6}" --target zoragent zor_test_programs >/dev/null
java_home=$(sed -n 's/^JAVA_HOME_DIR:PATH=//p' "$build/CMakeCache.txt")
work=$(mktemp -d "${TMPDIR:-/tmp}/zor-exit-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$java_home/bin/java" -agentpath:"$build/libzoragent.so=_no_java_version_check,logdir=$work,tmpdir=$work" \
  -cp "$build/java/zor_test_programs" com.zorvane.testprogs.ExitLatency "${ZOR_BENCH_CHILDREN:-100}"
