#!/usr/bin/env bash
# What the agent costs while it records nothing, measured side by side with
# the same programs without the agent, in interleaved runs: three kinds of
# CPU-bound work (bench workload com.zorvane.bench.IdleWorkloads: boxing in a
# long loop, arithmetic loops, collections with virtual calls and caught
# exceptions) and the whole run of a short program. Prints per case the median
# over the runs of the CPU time and of the wall time, each with its ratio to
# the run without the agent (for the short run: the extra milliseconds of the
# whole process). CPU time is the steadier figure on a busy machine.
# Usage: bench/idle_agent.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/interleaved.sh
build=${1:-build}
runs=${2:-7}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"${ZOR_JOBS:-6}" --target zoragent zor_test_programs >/dev/null
java_home=$(sed -n 's/^JAVA_HOME_DIR:PATH=//p' "$build/CMakeCache.txt")
java="$java_home/bin/java"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
agent="-agentpath:$PWD/$build/libzoragent.so=_no_java_version_check,logdir=$work,tmpdir=$work"
cp="$build/java/zor_test_programs"

# case name | workload | agent options ("-" for no agent)
cases=(
  "alloc|alloc|-"
  "alloc agent|alloc|"
  "alloc agent _with_local_vars|alloc|,_with_local_vars"
  "alloc agent disabletracing,disablealloc|alloc|,disabletracing,disablealloc"
  "arith|arith|-"
  "arith agent|arith|"
  "arith agent disabletracing,disablealloc|arith|,disabletracing,disablealloc"
  "collections|collections|-"
  "collections agent|collections|"
  "collections agent exceptions=off|collections|,exceptions=off"
  "collections agent exceptions=disable|collections|,exceptions=disable"
  "short|short|-"
  "short agent|short|"
  "short agent disabletracing,disablealloc|short|,disabletracing,disablealloc"
)

# One run: "<cpu ms> <wall ms> <gcs>". For the workloads: the CPU and wall
# time of the measured work on its thread; for "short": the CPU time (user +
# system, all threads) and the wall time of the whole process.
one() {
  local kind=$1 options=$2
  local args=()
  [ "$options" != "-" ] && args+=("$agent$options")
  if [ "$kind" = short ]; then
    local TIMEFORMAT='%R %U %S' times
    times=$({ time "$java" "${args[@]}" -cp "$cp" com.zorvane.bench.IdleWorkloads short >/dev/null 2>&1; } 2>&1)
    echo "$times" | awk '{printf "%.1f %.1f 0\n", ($2 + $3) * 1000, $1 * 1000}'
  else
    "$java" "${args[@]}" -cp "$cp" com.zorvane.bench.IdleWorkloads "$kind" 2>/dev/null |
      sed -n 's/.*cpuMs=\([0-9.]*\) wallMs=\([0-9.]*\) gcs=\([0-9]*\).*/\1 \2 \3/p'
  fi
}

# The first start extracts the runtime archive; it is not measured.
"$java" "$agent" -cp "$cp" com.zorvane.bench.IdleWorkloads short >/dev/null 2>&1

results="$work/results"
run_interleaved "$runs" "$results"

echo "runs: $runs (interleaved), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "medians; workloads: CPU and wall time of the measured work; short: CPU (all threads) and wall time of the process"
awk -F'|' "$median_awk"'
  {
    split($2, v, " ")
    cpu[$1] = cpu[$1] " " v[1]; wall[$1] = wall[$1] " " v[2]; g[$1] = v[3]
    if (!($1 in seen)) { order[++n] = $1; seen[$1] = 1 }
  }
  END {
    printf "%-38s %10s %8s %10s %8s %5s\n", "case", "cpu ms", "ratio", "wall ms", "ratio", "gcs"
    for (i = 1; i <= n; i++) {
      name = order[i]; split(name, w, " "); base = w[1]; c = median(cpu[name]); t = median(wall[name])
      if (name == base) { rc[base] = c; rt[base] = t }
      if (base == "short" && name != base) {
        printf "%-38s %10.1f %+7.1fms %10.1f %+7.1fms %5s\n", name, c, c - rc[base], t, t - rt[base], g[name]
      } else {
        printf "%-38s %10.1f %7.3fx %10.1f %7.3fx %5s\n", name, c, c / rc[base], t, t / rt[base], g[name]
      }
    }
  }' "$results"
