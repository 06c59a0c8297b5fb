#!/usr/bin/env bash
# What tracing, call counting and allocation recording by instrumentation
# cost, side by side in one run:
# 1. One traced call (entry and exit, not excluded) beside two JNI calls that
#    each read the thread's CPU clock (com.zorvane.bench.TracedCall).
# 2. javac over the JDK's java/time sources in interleaved rounds: without the
#    agent, with the agent idle, under adaptive tracing, under call counting,
#    under an ASM Java agent that bumps an AtomicLongArray slot at the entry of
#    every method it thinks worth it (bench/asmagent), under exact allocation
#    recording of every tenth allocation (alloceach=10, by instrumentation and
#    through heap sampling), under object counting (by instrumentation), and
#    under JFR with settings=profile. Prints the median wall and CPU (user +
#    sys) time of each and its ratio to the run without the agent.
# Usage: bench/recording.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/interleaved.sh
build=${1:-build}
rounds=${2:-3}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"${ZOR_JOBS:-6}" --target zoragent zor_test_programs zor_jni_test >/dev/null
java_home=$(sed -n 's/^JAVA_HOME_DIR:PATH=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
agent="$PWD/$build/libzoragent.so"
jnilib=$(find "$build/tests/instrumentation" -name 'libzor_jni_test.so' | head -1)

echo "== one traced call (ns per call; best of 5 rounds of 2,000,000 calls)"
"$java_home/bin/java" -Dzorvane.jnitest.lib="$PWD/$jnilib" \
  "-agentpath:$agent=_no_java_version_check,quiet,logdir=$work/log" -cp "$build/java/zor_test_programs" \
  com.zorvane.bench.TracedCall 2000000 5

# The ASM peer, with ASM from the system's jars on its class path.
mkdir -p "$work/asm/classes"
"$java_home/bin/javac" -nowarn -d "$work/asm/classes" -cp /usr/share/java/asm.jar:/usr/share/java/asm-tree.jar \
  $(find bench/asmagent -name '*.java')
printf 'Premain-Class: zorbench.asm.CountingAgent\nClass-Path: file:///usr/share/java/asm.jar file:///usr/share/java/asm-tree.jar\n' \
  >"$work/asm/manifest"
mkdir -p "$work/asm/boot/zorbench/asm"
mv "$work/asm/classes/zorbench/asm/Counts.class" "$work/asm/boot/zorbench/asm/"
"$java_home/bin/jar" --create --file "$work/asm/counting.jar" --manifest "$work/asm/manifest" -C "$work/asm/classes" .
"$java_home/bin/jar" --create --file "$work/asm/counts.jar" -C "$work/asm/boot" .

unzip -q "$java_home/lib/src.zip" 'java.base/java/time/*' -d "$work/src"
(cd "$work/src" && find "$PWD" -name '*.java' >"$work/files")
echo "== javac over $(wc -l <"$work/files") files, $rounds interleaved rounds"

options="_no_java_version_check,quiet,logdir=$work/log"
# name | javac -J options
# The agent's exception telemetry, on by default, costs javac a great deal of
# its own (its JVM events make every throw deoptimise): the cases with
# exceptions=disable show what the rewrite and the recording cost.
cases=(
  "no agent|"
  "agent idle|-J-agentpath:$agent=$options"
  "agent idle, exceptions=disable|-J-agentpath:$agent=$options,exceptions=disable"
  "adaptive tracing|-J-agentpath:$agent=$options,tracing"
  "call counting|-J-agentpath:$agent=$options,call_counting"
  "call counting, exc=disable|-J-agentpath:$agent=$options,call_counting,exceptions=disable"
  "ASM counting agent|-J-javaagent:$work/asm/counting.jar=$work/asm/counts.jar"
  "alloceach=10 (instrumented)|-J-agentpath:$agent=$options,alloceach=10,disable_heap_sampling"
  "alloceach=10 (heap sampling)|-J-agentpath:$agent=$options,alloceach=10"
  "alloceach=10 (instr.), exc=disable|-J-agentpath:$agent=$options,alloceach=10,disable_heap_sampling,exceptions=disable"
  "object counting (instrumented)|-J-agentpath:$agent=$options,alloc_object_counting,disable_heap_sampling"
  "object counting, exc=disable|-J-agentpath:$agent=$options,alloc_object_counting,disable_heap_sampling,exceptions=disable"
  "JFR settings=profile|-J-XX:StartFlightRecording=settings=profile,filename=$work/rec.jfr"
)

# Prints "<wall ms> <user+sys ms>" of one javac run.
javac_run() {
  rm -rf "$work/out" && mkdir -p "$work/out"
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$java_home/bin/javac" "$@" -implicit:none -nowarn \
    -XDignore.symbol.file --patch-module "java.base=$work/src/java.base" -d "$work/out" "@$work/files" \
    >/dev/null 2>&1
  awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }' "$work/time"
}

declare -A walls cpus
for r in $(seq "$rounds"); do
  order=("${!cases[@]}")
  # Every other round the other way round.
  if [ $((r % 2)) -eq 0 ]; then order=($(printf '%s\n' "${order[@]}" | sort -rn)); fi
  for i in "${order[@]}"; do
    IFS='|' read -r name opts <<<"${cases[$i]}"
    args=()
    [ -n "$opts" ] && args+=("$opts")
    read -r w c < <(javac_run "${args[@]}")
    walls[$i]="${walls[$i]:-} $w"
    cpus[$i]="${cpus[$i]:-} $c"
  done
done

print_wall_cpu_ratios 36
