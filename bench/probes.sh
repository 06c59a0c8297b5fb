#!/usr/bin/env bash
# Probes side by side with a java agent that injects the same calls with
# ASM's AdviceAdapter (bench/probes/java/zorbench/asmagent), in interleaved
# rounds:
#  1. injection: every class of guava linked (LinkAll, -Xverify:all) with a
#     catch-all probe (This, Params, ReturnValue, ThrownException,
#     MethodTimeMs on every method of com.google.*) against the ASM agent
#     injecting those calls; the time each spends rewriting classes (ours
#     from the hook's statistics, the agent's around its transform), and the
#     wall time of the runs.
#  2. a hot loop (zorbench.HotLoop: a small instance method, 20 million
#     calls a round, the best round's ns per call): without agent, with the
#     agent and no probe, the probe active and inactive, and the ASM agent's
#     calls; both with a parameter array (the catch-all's values) and without
#     one (HotProbeLight: This, one int parameter, the int return value).
# The agent runs with nothing else that rewrites classes, so its figures are
# the probe's. Prints medians over the rounds and the ratios.
# Usage: bench/probes.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-5}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"${ZOR_JOBS:-6}" --target zoragent zor_test_programs zor_probe_bench_classes \
  zor_asm_advice_agent >/dev/null
java_home=$(sed -n 's/^JAVA_HOME_DIR:PATH=//p' "$build/CMakeCache.txt")
java="$java_home/bin/java"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
asm=/usr/share/java/asm.jar:/usr/share/java/asm-commons.jar:/usr/share/java/asm-tree.jar
probes="$PWD/$build/java/zor_probe_bench_classes"
programs="$PWD/$build/java/zor_test_programs"
asm_agent="-javaagent:$PWD/$build/java/zor-asm-advice-agent.jar"
# Nothing else rewrites classes: built-in probes off, tracing, allocation and
# native wrapping disabled (with tracing allowed, the default, the tracing
# rewrite adds its own calls around the probe's).
agent="-agentpath:$PWD/$build/libzoragent.so=_no_java_version_check,quiet,tmpdir=$work,probe_disable=com.zorvane.probes.builtin.*,disabletracing,disablealloc,disablenatives"
guava=/usr/share/java/guava.jar

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
ms() { awk '{ printf "%d", $1 * 1000 }' "$1"; }

# ---- 1. injection into guava ----
ours_ms=() ours_wall=() asm_ms=() asm_wall=() plain_wall=() ours_classes="" asm_classes=""
run_plain() {
  /usr/bin/time -f '%e' -o "$work/t" "$java" -Xshare:off -Xverify:all -cp "$programs" \
    com.zorvane.testprogs.LinkAll "$guava" >"$work/plain.out"
  plain_wall+=("$(ms "$work/t")")
}
run_ours() {
  rm -rf "$work/log" && mkdir -p "$work/log"
  /usr/bin/time -f '%e' -o "$work/t" "$java" -Xshare:off -Xverify:all \
    "$agent,logdir=$work/log,debug=bci_times,probeclasspath=$probes,probe_on=zorbench.probes.GuavaCatchAll" \
    -cp "$programs" com.zorvane.testprogs.LinkAll "$guava" >"$work/ours.out"
  cmp -s "$work/ours.out" "$work/plain.out" || { echo "output differs with the probe" >&2; exit 1; }
  local line
  line=$(grep -h "total classes" "$work"/log/*.log | tail -1)
  ours_ms+=("$(echo "$line" | sed -n 's/.* \([0-9]*\)ms$/\1/p')")
  ours_classes=$(echo "$line" | sed -n 's/.*instrumented=\([0-9]*\).*/\1/p')
  ours_wall+=("$(ms "$work/t")")
}
run_asm() {
  /usr/bin/time -f '%e' -o "$work/t" "$java" -Xshare:off -Xverify:all "$asm_agent=com/google/" \
    -cp "$programs:$asm" com.zorvane.testprogs.LinkAll "$guava" >"$work/asm.out" 2>"$work/asm.err"
  cmp -s "$work/asm.out" "$work/plain.out" || { echo "output differs with the ASM agent" >&2; exit 1; }
  asm_ms+=("$(sed -n 's/.*transformMs=\([0-9]*\).*/\1/p' "$work/asm.err")")
  asm_classes=$(sed -n 's/.*classes=\([0-9]*\).*/\1/p' "$work/asm.err")
  asm_wall+=("$(ms "$work/t")")
}
run_plain
for i in $(seq "$rounds"); do
  if [ $((i % 2)) -eq 1 ]; then run_ours; run_asm; run_plain; else run_asm; run_plain; run_ours; fi
done
om=$(median "${ours_ms[@]}") am=$(median "${asm_ms[@]}")
echo "== injection of the catch-all probe into guava (LinkAll, -Xverify:all), $rounds rounds"
echo "probe engine: ${ours_ms[*]} ms rewriting ($ours_classes classes changed; median $om)"
echo "ASM agent:    ${asm_ms[*]} ms transforming ($asm_classes classes; median $am)"
awk -v a="$am" -v o="$om" 'BEGIN { printf "ratio ASM agent / probe engine: %.2f\n", a / o }'
echo "wall ms: without agent $(median "${plain_wall[@]}"), probe engine $(median "${ours_wall[@]}"), ASM agent $(median "${asm_wall[@]}")"

# ---- 2. hot loop ----
calls=20000000
declare -A results
cases=(none agent on off asm light_on light_off)
hot() {
  local kind=$1 args=()
  case $kind in
    none) ;;
    agent) args=("$agent,logdir=$work/log") ;;
    on) args=("$agent,logdir=$work/log,probeclasspath=$probes,probe_on=zorbench.probes.HotProbe") ;;
    off) args=("$agent,logdir=$work/log,probeclasspath=$probes,probe_off=zorbench.probes.HotProbe") ;;
    light_on) args=("$agent,logdir=$work/log,probeclasspath=$probes,probe_on=zorbench.probes.HotProbeLight") ;;
    light_off) args=("$agent,logdir=$work/log,probeclasspath=$probes,probe_off=zorbench.probes.HotProbeLight") ;;
    asm) args=("$asm_agent=zorbench/HotLoop,notime") ;;
  esac
  "$java" "${args[@]}" -cp "$probes:$asm" zorbench.HotLoop "$calls" 2>/dev/null | sed -n 's/.*nsPerCall=\([0-9.]*\).*/\1/p'
}
for i in $(seq "$rounds"); do
  order=("${cases[@]}")
  [ $((i % 2)) -eq 0 ] && order=(light_off light_on asm off on agent none)
  for c in "${order[@]}"; do results[$c]="${results[$c]:-} $(hot "$c")"; done
done
echo "== hot loop: ns per call (best round of 7 per run, median of $rounds runs)"
declare -A med
for c in "${cases[@]}"; do
  # shellcheck disable=SC2086
  med[$c]=$(median ${results[$c]})
  printf '%-10s %s  (median %s)\n' "$c" "${results[$c]}" "${med[$c]}"
done
ratio() { awk -v a="$2" -v b="$3" -v t="$1" 'BEGIN { printf "%s: %.3f\n", t, a / b }'; }
ratio "active probe / ASM agent's calls (parameter array)" "${med[on]}" "${med[asm]}"
ratio "inactive probe / agent without probe (parameter array)" "${med[off]}" "${med[agent]}"
ratio "inactive probe / agent without probe (no array)" "${med[light_off]}" "${med[agent]}"
ratio "inactive probe / no agent (no array)" "${med[light_off]}" "${med[none]}"
ratio "active probe / agent without probe (no array)" "${med[light_on]}" "${med[agent]}"
