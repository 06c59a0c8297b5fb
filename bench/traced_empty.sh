#!/usr/bin/env bash
# What CPU tracing charges an empty method per call, in CPU-time mode (the
# thread's CPU clock, a system call here) and in wall-clock mode, beside the
# call's untraced time (com.zorvane.bench.TracedEmpty): once without the
# agent, then with the agent (_instrument_all_methods, so that the empty
# method is rewritten), both modes in alternating rounds of one JVM. The
# agent takes the measured cost of a clock reading out of what it charges
# (its log line "tracing clock reading costs: ..."), so both modes should
# charge about the same.
# Usage: bench/traced_empty.sh [BUILD_DIR] [CALLS] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
calls=${2:-1000000}
rounds=${3:-5}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"${ZOR_JOBS:-5}" --target zoragent zor_test_programs >/dev/null
java_home=$(sed -n 's/^JAVA_HOME_DIR:PATH=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
classes="$build/java/zor_test_programs"

echo "== an empty method, ns per call ($calls calls, median of $rounds rounds)"
printf 'without the agent: '
"$java_home/bin/java" -cp "$classes" com.zorvane.bench.TracedEmpty plain "$calls" "$rounds"
printf 'with the agent:    '
"$java_home/bin/java" --add-opens=java.base/sun.nio.ch=ALL-UNNAMED \
  "-agentpath:$PWD/$build/libzoragent.so=_no_java_version_check,quiet,_instrument_all_methods,logdir=$work/log" \
  -cp "$classes" com.zorvane.bench.TracedEmpty traced "$calls" "$rounds"
grep -h -m1 'tracing clock reading costs' "$work"/log/* || true
