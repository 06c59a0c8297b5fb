#!/usr/bin/env bash
# What the agent costs while it records nothing, measured side by side with
# the same programs without the agent, in interleaved runs: three kinds of
# CPU-bound work (bench workload com.zorvane.bench.IdleWorkloads: boxing in a
# long loop, arithmetic loops, collections with virtual calls and caught
# exceptions) and the whole run of a short program. Prints per case the median
# over the runs and its ratio to the run without the agent (for the short run:
# the extra milliseconds of the whole process).
# Usage: bench/idle_agent.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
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
  "arith|arith|-"
  "arith agent|arith|"
  "collections|collections|-"
  "collections agent|collections|"
  "collections agent exceptions=off|collections|,exceptions=off"
  "collections agent exceptions=disable|collections|,exceptions=disable"
  "short|short|-"
  "short agent|short|"
)

# One run: the workload's own median in ms, or for "short" the wall time of
# the whole process in ms.
one() {
  local kind=$1 options=$2
  local args=()
  [ "$options" != "-" ] && args+=("$agent$options")
  if [ "$kind" = short ]; then
    local start end
    start=$(date +%s%N)
    "$java" "${args[@]}" -cp "$cp" com.zorvane.bench.IdleWorkloads short >/dev/null 2>&1
    end=$(date +%s%N)
    echo "$(( (end - start) / 1000 ))" | awk '{printf "%.1f gcs=0\n", $1 / 1000}'
  else
    "$java" "${args[@]}" -cp "$cp" com.zorvane.bench.IdleWorkloads "$kind" 2>/dev/null |
      sed -n 's/.*medianMs=\([0-9.]*\) gcs=\([0-9]*\).*/\1 gcs=\2/p'
  fi
}

# The first start extracts the runtime archive; it is not measured.
"$java" "$agent" -cp "$cp" com.zorvane.bench.IdleWorkloads short >/dev/null 2>&1

results="$work/results"
: >"$results"
for ((r = 1; r <= runs; r++)); do
  for c in "${cases[@]}"; do
    IFS='|' read -r name kind options <<<"$c"
    echo "$name|$(one "$kind" "$options")" >>"$results"
  done
done

echo "runs: $runs (interleaved); medians in ms"
awk -F'|' '
  { split($2, v, " gcs="); t[$1] = t[$1] " " v[1]; g[$1] = v[2]; if (!($1 in seen)) { order[++n] = $1; seen[$1] = 1 } }
  function median(list,   a, k, i, j, x) {
    k = split(list, a, " ")
    for (i = 2; i <= k; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
    return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  END {
    for (i = 1; i <= n; i++) {
      name = order[i]; split(name, w, " "); base = w[1]; m = median(t[name])
      if (name == base) { ref[base] = m; printf "%-40s %9.1f ms  gcs=%s\n", name, m, g[name]; continue }
      if (base == "short") printf "%-40s %9.1f ms  +%.1f ms\n", name, m, m - ref[base]
      else printf "%-40s %9.1f ms  %.3fx  gcs=%s\n", name, m, m / ref[base], g[name]
    }
  }' "$results"
