#!/usr/bin/env bash
# Builds the class-file fuzz target with clang and the sanitizers and runs it
# for a bounded time (seconds, default 60) from a seed corpus of real
# classes. Usage: tools/classfile-fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
. tools/fuzz-lib.sh
seconds=${1:-60}
fuzz_build_target classfile_fuzz

work="$fuzz_build/classfile-fuzz"
seeds="$work/seeds"
if [ ! -d "$seeds" ]; then
  java_home=$(sed -n 's/^JAVA_HOME_DIR:PATH=//p' "$fuzz_build/CMakeCache.txt")
  rm -rf "$work/java.base"
  mkdir -p "$work" "$seeds.tmp"
  "$java_home/bin/jmod" extract --dir "$work/java.base" "$java_home/jmods/java.base.jmod"
  # Small real classes of several kinds (and the module-info), as seeds.
  find "$work/java.base/classes" -name '*.class' -size -3k | sort | awk 'NR % 97 == 0' | head -n 60 |
    while read -r f; do cp "$f" "$seeds.tmp/$(echo "$f" | md5sum | cut -c1-16).class"; done
  cp "$work/java.base/classes/module-info.class" "$seeds.tmp/"
  rm -rf "$work/java.base"
  mv "$seeds.tmp" "$seeds"
fi
fuzz_run "$fuzz_build/tools/classfile-fuzz/classfile_fuzz" "$seconds" 16384 "$work/corpus" "$seeds"
