#!/usr/bin/env bash
# Every allocation recorded, side by side with no recording, in one run:
# four threads allocate small arrays as fast as they can for SECONDS seconds
# (com.zorvane.testprogs.HeavyRecording), then main ends. Cases: no agent;
# the agent loaded, recording nothing; every allocation with sampled stacks
# and with exact stacks (the agent tags at most 1,048,576 recorded objects
# at once); sampled stacks with no bound on the tags; and sampled stacks
# with 800,000 kept objects let go just before the end of main (the JVM then
# hands back their tags while it exits). Prints per case the median
# allocations per second and their ratio to the run without the agent, the
# share of the threads' allocations that got no allocation record, the
# allocation records freed per second of the run (the object-free path the
# agent sustains; the last case's frees come at its end) and how long after
# the end of main the JVM was gone.
# Usage: bench/heavy_recording.sh [BUILD_DIR] [ROUNDS] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-3}
seconds=${3:-10}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"${ZOR_JOBS:-5}" --target zoragent zor_test_programs >/dev/null
java_home=$(sed -n 's/^JAVA_HOME_DIR:PATH=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
agent="$PWD/$build/libzoragent.so"
source bench/interleaved.sh

options="_no_java_version_check,quiet"
# name | program mode and kept objects | agent options (none: no agent)
cases=(
  "no agent|none 0|none"
  "agent, recording nothing|none 0|$options"
  "every allocation, sampled stacks|0x2002 0|$options"
  "every allocation, exact stacks|2 0|$options"
  "sampled stacks, tags unbounded|0x2002 0|$options,_max_tagged_objects=2147483647"
  "sampled stacks, 800,000 freed at exit|0x2002 800000|$options"
)

# Prints "<allocations/s> <allocations> <dropped> <freed> <exit ms>" of one run.
one() {
  local mode=${1% *} kept=${1#* } agent_options=$2 log="$work/log" args=() main_end="" line
  rm -rf "$log" && mkdir -p "$log"
  [ "$agent_options" != none ] && args+=("-agentpath:$agent=$agent_options,logdir=$log")
  exec 3>"$work/out"
  while IFS= read -r line; do
    [[ $line == main.end.ns=* ]] && main_end=$(date +%s%N)
    echo "$line" >&3
  done < <("$java_home/bin/java" -Xmx2g "${args[@]}" -cp "$build/java/zor_test_programs" \
    com.zorvane.testprogs.HeavyRecording "$mode" 4 $((seconds * 1000)) "$kept" 2>&1)
  wait $!
  local gone
  gone=$(date +%s%N)
  exec 3>&-
  local rate total dropped freed
  rate=$(sed -n 's/^allocations.per.second=//p' "$work/out")
  total=$(sed -n 's/^allocations=//p' "$work/out")
  dropped=$(cat "$log"/*.log 2>/dev/null | sed -n 's/.*Allocation recording: \([0-9]*\) recorded objects got no.*/\1/p' | tail -1)
  freed=$(cat "$log"/*.log 2>/dev/null | sed -n 's/.*for the JVM.s exit after [0-9]* ms (\([0-9]*\) allocation records freed).*/\1/p' | tail -1)
  echo "${rate:-0} ${total:-0} ${dropped:-0} ${freed:-0} $(((gone - ${main_end:-$gone}) / 1000000))"
}

results="$work/results"
echo "== $rounds interleaved rounds of $seconds s, 4 allocating threads"
run_interleaved "$rounds" "$results"

awk -F'|' -v seconds="$seconds" "$median_awk"'
  { split($2, v, " "); n = $1; if (!(n in seen)) { seen[n] = 1; order[++count] = n }
    rate[n] = rate[n] " " v[1]; drop[n] = drop[n] " " (v[2] > 0 ? v[3] / v[2] : 0)
    free[n] = free[n] " " v[4] / seconds; gone[n] = gone[n] " " v[5] }
  END {
    base = median(rate[order[1]])
    printf "%-36s %14s %6s %9s %14s %9s\n", "case", "allocations/s", "ratio", "untagged", "frees/s", "exit ms"
    for (i = 1; i <= count; i++) {
      n = order[i]
      printf "%-36s %14d %6.3f %8.1f%% %14d %9d\n", n, median(rate[n]), median(rate[n]) / base,
        100 * median(drop[n]), median(free[n]), median(gone[n])
    }
  }' "$results"
