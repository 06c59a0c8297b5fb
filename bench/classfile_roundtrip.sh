#!/usr/bin/env bash
# Round trip of every class of the JDK's java.base module, read and written
# back in one process on one thread: the agent's class-file model
# (classfile_roundtrip_bench) and, side by side in the same run, ASM 9
# rewriting every class with a fresh constant pool (new ClassWriter(0),
# accept(cw, 0)), warm. Usage: bench/classfile_roundtrip.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"${ZOR_JOBS:-6}" --target classfile_roundtrip_bench classfile_tools >/dev/null
java_home=$(sed -n 's/^JAVA_HOME_DIR:PATH=//p' "$build/CMakeCache.txt")
data="$build/bench-data/java.base"
if [ ! -d "$data/classes" ]; then
  rm -rf "$data"
  "$java_home/bin/jmod" extract --dir "$data" "$java_home/jmods/java.base.jmod"
fi
classes="$data/classes"
echo "== class-file model"
ZOR_BENCH_CLASSES="$classes" "$build/bench/classfile_roundtrip_bench" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true
echo "== ASM 9"
"$java_home/bin/java" -cp "$build/java/classfile_tools:/usr/share/java/asm.jar" \
  com.zorvane.tools.classfile.AsmRoundTrip "$classes" 20
