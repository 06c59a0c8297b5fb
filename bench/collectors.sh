#!/usr/bin/env bash
# The monitor and exception collectors and the thread end, measured side by
# side in interleaved runs (medians):
#  - exceptions: one million calls 20 frames deep, every second one throwing
#    (bench workload com.zorvane.bench.Collectors): no agent, the agent with
#    exceptions=disable, with exception telemetry stopped, with it on, the
#    Flight Recorder with jdk.JavaExceptionThrow and stacks, and the agent
#    before this work (BASELINE);
#  - monitors: 8 threads on one lock: no agent, the agent idle, monitor
#    profiling, the Flight Recorder with jdk.JavaMonitorEnter (threshold 0);
#    with the JVM's count of safepoints and of GetObjectMonitorUsage
#    operations among them, and the contended enters the agent recorded;
#  - churn: 10,000 short threads that each throw once and block once
#    (com.zorvane.testprogs.ThreadChurn): wall time and peak resident memory
#    of the process, without agent, with BASELINE, with the agent, with
#    monitor profiling;
#  - live: the resident bytes that a live thread adds once it has thrown one
#    exception, without and with the agent.
# Usage: bench/collectors.sh [BUILD_DIR] [RUNS] [BASELINE_LIBRARY]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/interleaved.sh
build=${1:-build}
runs=${2:-5}
baseline=${3:-}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"${ZOR_JOBS:-6}" --target zoragent zor_test_programs >/dev/null
java_home=$(sed -n 's/^JAVA_HOME_DIR:PATH=//p' "$build/CMakeCache.txt")
java="$java_home/bin/java"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp="$build/java/zor_test_programs"
opens="--add-opens=java.base/sun.nio.ch=ALL-UNNAMED"
agentOf() { echo "-agentpath:$1=_no_java_version_check,logdir=$work,tmpdir=$work$2"; }
agent=$PWD/$build/libzoragent.so
cat >"$work/exceptions.jfc" <<'JFC'
<?xml version="1.0" encoding="UTF-8"?>
<configuration version="2.0">
  <event name="jdk.JavaExceptionThrow"><setting name="enabled">true</setting><setting name="stackTrace">true</setting></event>
</configuration>
JFC
cat >"$work/monitors.jfc" <<'JFC'
<?xml version="1.0" encoding="UTF-8"?>
<configuration version="2.0">
  <event name="jdk.JavaMonitorEnter"><setting name="enabled">true</setting><setting name="stackTrace">true</setting><setting name="threshold">0 ms</setting></event>
</configuration>
JFC
jfr() { echo "-XX:StartFlightRecording=settings=$work/$1.jfc,filename=$work/$1.jfr"; }

# case | JVM arguments ("" none) | program and arguments
cases=(
  "exceptions||com.zorvane.bench.Collectors exceptions"
  "exceptions agent exceptions=disable|$(agentOf "$agent" ,exceptions=disable)|com.zorvane.bench.Collectors exceptions"
  "exceptions agent telemetry stopped|$(agentOf "$agent" "")|com.zorvane.bench.Collectors exceptions stop"
  "exceptions agent telemetry on|$(agentOf "$agent" "")|com.zorvane.bench.Collectors exceptions"
  "exceptions JFR throw events+stacks|$(jfr exceptions)|com.zorvane.bench.Collectors exceptions"
  "monitors||com.zorvane.bench.Collectors monitors"
  "monitors agent idle|$(agentOf "$agent" "")|com.zorvane.bench.Collectors monitors"
  "monitors agent monitors|$(agentOf "$agent" ,monitors)|com.zorvane.bench.Collectors monitors"
  "monitors JFR enter events threshold 0|$(jfr monitors)|com.zorvane.bench.Collectors monitors"
  "churn||com.zorvane.testprogs.ThreadChurn 10000 16"
  "churn agent|$(agentOf "$agent" "")|com.zorvane.testprogs.ThreadChurn 10000 16"
  "churn agent monitors|$(agentOf "$agent" ,monitors)|com.zorvane.testprogs.ThreadChurn 10000 16"
  "live||com.zorvane.bench.Collectors live 2000"
  "live agent|$(agentOf "$agent" "")|com.zorvane.bench.Collectors live 2000"
)
if [ -n "$baseline" ]; then
  cases+=("exceptions baseline agent|$(agentOf "$baseline" "")|com.zorvane.bench.Collectors exceptions"
          "churn baseline agent|$(agentOf "$baseline" "")|com.zorvane.testprogs.ThreadChurn 10000 16")
fi

# One run: "ms rssKB [safepoints getObjectMonitorUsage enters]"; ms is the
# program's own figure where it prints one (ms=), else the process's.
one() {
  local jvmArgs=$1 program=$2
  local args=()
  [ -n "$jvmArgs" ] && args+=("$jvmArgs")
  local start end out
  start=$(date +%s%N)
  out=$(/usr/bin/time -f "rss=%M" "$java" "${args[@]}" $opens -Xlog:safepoint:file="$work/sp.txt" -cp "$cp" $program 2>&1)
  end=$(date +%s%N)
  local ms rss bytes sp usage
  ms=$(sed -n 's/^ms=\([0-9]*\)$/\1/p' <<<"$out" | tail -1)
  [ -z "$ms" ] && ms=$(( (end - start) / 1000000 ))
  rss=$(sed -n 's/^rss=\([0-9]*\)$/\1/p' <<<"$out" | tail -1)
  bytes=$(sed -n 's/^live.bytesPerThread=\([0-9-]*\)$/\1/p' <<<"$out")
  [ -z "$bytes" ] && bytes=$(sed -n 's/^monitors.recorded=\([0-9-]*\)$/\1/p' <<<"$out")
  sp=$(grep -c 'Safepoint "' "$work/sp.txt" || true)
  usage=$(grep -c 'Safepoint "GetObjectMonitorUsage"' "$work/sp.txt" || true)
  echo "$ms $rss ${bytes:-0} $sp $usage"
}

"$java" "$(agentOf "$agent" "")" -cp "$cp" com.zorvane.bench.Collectors live 1 >/dev/null 2>&1 || true
results="$work/results"
run_interleaved "$runs" "$results"

echo "runs: $runs (interleaved); medians"
awk -F'|' "$median_awk"'
  {
    split($2, v, " ")
    ms[$1] = ms[$1] " " v[1]; rss[$1] = rss[$1] " " v[2]; bytes[$1] = bytes[$1] " " v[3]
    sp[$1] = sp[$1] " " v[4]; usage[$1] = usage[$1] " " v[5]
    if (!($1 in seen)) { order[++n] = $1; seen[$1] = 1 }
  }
  END {
    for (i = 1; i <= n; i++) {
      name = order[i]; split(name, w, " "); base = w[1]
      m = median(ms[name]); r = median(rss[name]) / 1024
      if (name == base) { ref[base] = m; refRss[base] = r }
      line = sprintf("%-42s %8.0f ms  x%5.2f  peak %6.1f MB (%+6.1f)", name, m, m / ref[base], r, r - refRss[base])
      if (base == "monitors") line = line sprintf("  safepoints %d, GetObjectMonitorUsage %d, recorded enters %d", median(sp[name]), median(usage[name]), median(bytes[name]))
      if (base == "live") line = line sprintf("  %d bytes per live thread", median(bytes[name]))
      print line
    }
  }' "$results"
