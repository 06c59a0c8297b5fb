#!/usr/bin/env bash
# Builds the class-file fuzz target with clang and the sanitizers and runs it
# for a bounded time (seconds, default 60) from a seed corpus of real
# classes. Usage: tools/classfile-fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DZOR_SANITIZE=ON -DZOR_BENCH=OFF >/dev/null
cmake --build "$build" -j"${ZOR_JOBS:-6}" --target classfile_fuzz

seeds="$build/classfile-fuzz/seeds"
corpus="$build/classfile-fuzz/corpus"
if [ ! -d "$seeds" ]; then
  java_home=$(sed -n 's/^JAVA_HOME_DIR:PATH=//p' "$build/CMakeCache.txt")
  rm -rf "$build/classfile-fuzz/java.base"
  mkdir -p "$build/classfile-fuzz" "$seeds.tmp"
  "$java_home/bin/jmod" extract --dir "$build/classfile-fuzz/java.base" "$java_home/jmods/java.base.jmod"
  # Small real classes of several kinds (and the module-info), as seeds.
  find "$build/classfile-fuzz/java.base/classes" -name '*.class' -size -3k | sort | awk 'NR % 97 == 0' | head -n 60 |
    while read -r f; do cp "$f" "$seeds.tmp/$(echo "$f" | md5sum | cut -c1-16).class"; done
  cp "$build/classfile-fuzz/java.base/classes/module-info.class" "$seeds.tmp/"
  rm -rf "$build/classfile-fuzz/java.base"
  mv "$seeds.tmp" "$seeds"
fi
mkdir -p "$corpus"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/tools/classfile-fuzz/classfile_fuzz" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 "$corpus" "$seeds"
