#!/usr/bin/env bash
# The class-file load hook's cost on a real program: javac compiling about 300
# files of the JDK's own sources (java/time and java/util without its
# concurrent, zip, jar and spi packages), with the agent (hook on, no pass
# changing classes) and without it, in alternating runs; a third run of each
# round has the agent with exceptions=off (exception telemetry, on by
# default, is a cost of its own), and the hook's own time comes from its
# statistics line. Then the time of one profiling-mode switch while javac runs
# in an embedded JVM.
# Usage: bench/load_hook.sh [BUILD_DIR] [PAIRS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
pairs=${2:-7}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"${ZOR_JOBS:-6}" --target zoragent mode_switch_embedded zor_bench_classes \
  zor_db_test_trampoline >/dev/null
java_home=$(sed -n 's/^JAVA_HOME_DIR:PATH=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$java_home/lib/src.zip" 'java.base/java/time/*' 'java.base/java/util/*' \
  -x 'java.base/java/util/concurrent/*' 'java.base/java/util/zip/*' 'java.base/java/util/jar/*' \
  'java.base/java/util/spi/*' -d "$work/src"
(cd "$work/src" && find "$PWD" -name '*.java' >"$work/files")
echo "== javac over $(wc -l <"$work/files") files, $pairs alternating pairs"
# Prints "<wall ms> <user+sys ms>" of one javac run.
javac_run() {
  rm -rf "$work/out" && mkdir -p "$work/out"
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$java_home/bin/javac" "$@" -implicit:none -nowarn \
    -XDignore.symbol.file --patch-module "java.base=$work/src/java.base" -d "$work/out" "@$work/files"
  awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }' "$work/time"
}
agent="-J-agentpath:$PWD/$build/libzoragent.so=_no_java_version_check,quiet,logdir=$work/log"
plain_wall=() plain_cpu=() agent_wall=() agent_cpu=() exoff_wall=() exoff_cpu=()
run_plain() { read -r w c < <(javac_run); plain_wall+=("$w"); plain_cpu+=("$c"); }
run_agent() { read -r w c < <(javac_run "$agent"); agent_wall+=("$w"); agent_cpu+=("$c"); }
run_exoff() { read -r w c < <(javac_run "$agent,exceptions=off"); exoff_wall+=("$w"); exoff_cpu+=("$c"); }
for i in $(seq "$pairs"); do
  if [ $((i % 2)) -eq 1 ]; then run_plain; run_agent; run_exoff; else run_exoff; run_agent; run_plain; fi
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
report() {
  local p a
  p=$(median "${@:3:$1}")
  a=$(median "${@:$((3 + $1))}")
  echo "$2 without agent: ${*:3:$1} ms (median $p)"
  echo "$2 hook on:       ${*:$((3 + $1))} ms (median $a)"
  awk -v a="$a" -v p="$p" -v k="$2" 'BEGIN { printf "%s ratio hook on / without agent: %.3f\n", k, a / p }'
}
report "$pairs" wall "${plain_wall[@]}" "${agent_wall[@]}"
report "$pairs" cpu "${plain_cpu[@]}" "${agent_cpu[@]}"
echo "-- the agent with exceptions=off against no agent"
report "$pairs" wall "${plain_wall[@]}" "${exoff_wall[@]}"
report "$pairs" cpu "${plain_cpu[@]}" "${exoff_cpu[@]}"
# The hook's own time, from its statistics line of the last run.
grep -h "total classes" "$work"/log/*.log | tail -1 | sed 's/.*total classes/hook statistics (one run): total classes/' || true

echo "== mode switch while javac runs (embedded JVM)"
mkdir -p "$work/embedded/classes"
"$build/bench/mode_switch_embedded" "$build/java/zor_bench_classes" \
  "$(find "$build/tests/database" -name 'libzor_db_test_trampoline.so' | head -1)" "$work/src" "$work/files" \
  "$work/embedded"
