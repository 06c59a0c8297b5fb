#!/usr/bin/env bash
# CPU sampling beside its peers, in one run: CpuBurn with 4 burners (each
# making the same number of calls of outer()) under no profiler, the JDK's
# Flight Recorder (jdk.ExecutionSample every 20 ms), a bare sampler agent
# (JVMTI GetAllStackTraces every 20 ms, stacks thrown away) and the agent's
# sampling (20 ms); medians of 5 interleaved runs, once alone and once beside
# 200 threads parked 100 frames deep. Reports the time each profiler adds and
# hotA's share of hotA + hotB as the agent and JFR saw it; then one sampling
# pass over 200 parked threads (bare and the agent's) and the frame tree
# under a 5000-callee fan-out. Usage: bench/cpu_sampling.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"${ZOR_JOBS:-6}" --target zoragent zor_test_programs sampling_pass_bench zor_bare_sampler >/dev/null
java_home=$(sed -n 's/^JAVA_HOME_DIR:PATH=//p' "$build/CMakeCache.txt")
java="$java_home/bin/java"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/samples.jfc" <<'JFC'
<?xml version="1.0" encoding="UTF-8"?>
<configuration version="2.0" label="execution samples">
  <event name="jdk.ExecutionSample">
    <setting name="enabled">true</setting>
    <setting name="period">20 ms</setting>
  </event>
</configuration>
JFC
programs="$build/java/zor_test_programs"
calls=${ZOR_BENCH_CALLS:-20000}

args_of() {
  case $1 in
    none) ;;
    jfr) echo "-XX:StartFlightRecording=filename=$work/$2.jfr,settings=$work/samples.jfc" ;;
    bare) echo "-agentpath:$build/bench/libzor_bare_sampler.so=20" ;;
    agent) echo "--add-opens=java.base/sun.nio.ch=ALL-UNNAMED -agentpath:$build/libzoragent.so=sampling,_no_java_version_check,logdir=$work/log" ;;
  esac
}

median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# hotA's share of the samples whose top frame is hotA or hotB.
jfr_share() {
  "$java_home/bin/jfr" print --events jdk.ExecutionSample "$1" |
    awk '/stackTrace = \[/ {top = 1; next} top == 1 {if ($0 ~ /CpuBurn.hotA/) a++; else if ($0 ~ /CpuBurn.hotB/) b++; top = 0}
         END {if (a + b > 0) printf "%.3f\n", a / (a + b); else print "n/a"}'
}

scenario() {
  local name=$1 parked=$2 depth=$3
  echo "== $name: 4 burners x $calls calls of outer(), $parked threads parked $depth deep, $runs interleaved runs"
  for v in none jfr bare agent; do : > "$work/$name.$v"; : > "$work/$name.$v.share"; done
  for r in $(seq 1 "$runs"); do
    for v in none jfr bare agent; do
      # shellcheck disable=SC2046
      out=$("$java" $(args_of $v "$name.$r") -cp "$programs" com.zorvane.samples.CpuBurn work "$calls" 4 "$parked" "$depth" 2>/dev/null)
      echo "$out" | sed -n 's/^elapsed.ms=//p' >> "$work/$name.$v"
      if [ $v = agent ]; then echo "$out" | sed -n 's/^share.hotA=//p' >> "$work/$name.$v.share"; fi
      if [ $v = jfr ]; then jfr_share "$work/$name.$r.jfr" >> "$work/$name.$v.share"; fi
    done
  done
  local base
  base=$(median < "$work/$name.none")
  for v in none jfr bare agent; do
    local m
    m=$(median < "$work/$name.$v")
    printf "  %-6s median %8.1f ms  %+6.1f %%" "$v" "$m" "$(awk -v m="$m" -v b="$base" 'BEGIN {print (m / b - 1) * 100}')"
    if [ -s "$work/$name.$v.share" ]; then printf "   hotA share %s" "$(median < "$work/$name.$v.share")"; fi
    echo
  done
}

scenario alone 0 0
scenario parked 200 100
echo "== one sampling pass over 200 threads parked 100 deep; childOf under a 5000-callee fan-out"
"$build/bench/sampling_pass_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
  grep -E "median|^Benchmark|^---"
