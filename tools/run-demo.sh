#!/usr/bin/env bash
# Builds the agent library and runs a small sample Java program under it,
# then shows where the agent's log is and its last lines.
# (ZOR_DEMO_NO_BUILD=1 with ZOR_DEMO_BUILD_DIR runs an existing build: the
# test of this script does so.)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${ZOR_DEMO_BUILD_DIR:-$PWD/build}"
if [ "${ZOR_DEMO_NO_BUILD:-0}" != 1 ]; then
  tools/install-deps.sh
  cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" -j"$(nproc)" --target zoragent zor_test_programs
fi
lib="$build/libzoragent.so"
java_home=$(sed -n 's/^JAVA_HOME_DIR:PATH=//p' "$build/CMakeCache.txt")
demo="$build/demo"
logdir="$demo/log"
mkdir -p "$logdir" "$demo/tmp"
rm -f "$logdir"/*.log
echo "Built $lib ($(stat -c %s "$lib") bytes)"
# Java 17 is newer than the agent's version check accepts: switched off.
options="_no_java_version_check,logdir=$logdir,tmpdir=$demo/tmp"
programs="$build/java/zor_test_programs"
echo "Running: java -agentpath:$lib=$options -cp $programs com.zorvane.samples.Primes"
"$java_home/bin/java" "-agentpath:$lib=$options" -cp "$programs" com.zorvane.samples.Primes
log=$(ls -t "$logdir"/*.log | head -1)
echo
echo "Agent log: $log"
echo "Last lines:"
tail -n 15 "$log" | sed 's/^/  /'
