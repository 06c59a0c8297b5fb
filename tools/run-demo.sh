#!/usr/bin/env bash
# Builds the agent library and runs a small sample Java program under it with
# CPU sampling, then prints the hottest call paths with their CPU times, as
# the agent's runtime decoded them from the agent's tables at the JVM's exit,
# and where the tables and the agent's log are.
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
options="sampling,_no_java_version_check,logdir=$logdir,tmpdir=$demo/tmp"
programs="$build/java/zor_test_programs"
tables="$demo/tables.txt"
rm -f "$tables"
# The runtime reads the tables over a socket whose descriptor it takes from
# the JDK's socket channel: hence the --add-opens.
jvm_args=(--add-opens=java.base/sun.nio.ch=ALL-UNNAMED "-Dzorvane.runtime.tablesOnExit=$tables")
echo "Running: java -agentpath:$lib=$options ${jvm_args[*]} -cp $programs com.zorvane.samples.Primes"
"$java_home/bin/java" "-agentpath:$lib=$options" "${jvm_args[@]}" -cp "$programs" com.zorvane.samples.Primes
log=$(ls -t "$logdir"/*.log | head -1)
echo
echo "Hottest call paths (CPU time, per thread):"
sed -n '/^== hottest call paths ==$/,/^== call trees ==$/p' "$tables" | sed '1d;$d' | sed 's/^/  /'
echo
echo "All tables and call trees: $tables"
echo "Agent log: $log"
