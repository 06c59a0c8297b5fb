#!/usr/bin/env bash
# Event-table rows beside Flight Recorder custom events, and class loading
# with and without the class-loading probe, side by side in one run.
#
# Rows: 8 threads x 500k events, 20 frames deep, in separate JVMs, rounds
# interleaved: "none" (the loop alone), "jfr" (jdk.jfr.Event with three
# fields, stack traces on, no agent), "zor" (rows in a table with a "frame"
# column: create, two string columns, close; recording and replay) and
# "zor-noframe" (the same table without "frame": no stack is taken). Each
# prints the writers' mean thread CPU time per event; the medians follow.
# The replay alone (event_rows_bench) is timed per row in one process.
#
# Classes: the 2040 classes of guava's jar loaded and initialized under the
# agent with the probe on (the default) and with noprobe=classloading.
#
# Usage: bench/event_rows.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-3}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"${ZOR_JOBS:-6}" --target zoragent zor_test_programs event_rows_bench >/dev/null
java_home=$(sed -n 's/^JAVA_HOME_DIR:PATH=//p' "$build/CMakeCache.txt")
java="$java_home/bin/java"
agent="$(pwd)/$build/libzoragent.so"
cp="$build/java/zor_test_programs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"

median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

rows() {
  local mode=$1 args=()
  case $mode in
    zor*) args=("-agentpath:$agent=_no_java_version_check,probetablelengthlimit=5000000,logdir=$work/log") ;;
  esac
  "$java" "${args[@]}" -Xmx1g -cp "$cp" com.zorvane.bench.EventRows "$mode" 500000 8 20 2>/dev/null |
    sed -n 's/.*thread_cpu_ns_per_event=\([0-9.]*\).*/\1/p'
}

echo "== event rows: thread CPU ns per event, 8 threads x 500k, 20 frames deep ($rounds rounds)"
for ((r = 0; r < rounds; r++)); do
  for mode in none jfr zor zor-noframe; do rows "$mode" >> "$work/$mode"; done
done
for mode in none jfr zor zor-noframe; do
  printf '%-12s %10.1f\n' "$mode" "$(median < "$work/$mode")"
done
awk -v jfr="$(median < "$work/jfr")" -v zor="$(median < "$work/zor")" \
  'BEGIN {printf "zor / jfr    %10.2f\n", zor / jfr}'

echo "== replay of rows alone (one thread, no contention)"
ZORVANE_HOME="$work" "$build/bench/event_rows_bench" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "median|Benchmark"

echo "== class loading: guava's 2040 classes, ms (5 rounds)"
for ((r = 0; r < 5; r++)); do
  for probe in on off; do
    options="_no_java_version_check,logdir=$work/log"
    [ "$probe" = off ] && options="$options,noprobe=classloading"
    "$java" "-agentpath:$agent=$options" -cp "$cp" com.zorvane.testprogs.LoadGuava /usr/share/java/guava.jar 2>/dev/null |
      sed -n 's/.* ms=\([0-9]*\).*/\1/p' >> "$work/classes-$probe"
  done
done
on=$(median < "$work/classes-on")
off=$(median < "$work/classes-off")
printf 'probe on     %10s\nprobe off    %10s\n' "$on" "$off"
awk -v on="$on" -v off="$off" 'BEGIN {printf "on / off     %10.3f\n", on / off}'
