#!/usr/bin/env bash
# Builds the archive-reader fuzz target with clang and the sanitizers and runs
# it for a bounded time (seconds, default 30) from real jars as seeds: small
# jars of Debian's Java libraries and the agent's own runtime archive.
# Usage: tests/instrumentation/fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../../.."
. tools/fuzz-lib.sh
seconds=${1:-30}
fuzz_build_target zip_reader_fuzzer

work="$fuzz_build/zip-reader-fuzz"
seeds="$work/seeds"
mkdir -p "$seeds"
find /usr/share/java -maxdepth 1 -type f -name '*.jar' -size -24k | sort | head -n 12 |
  while read -r f; do cp "$f" "$seeds/$(basename "$f")"; done
cmake --build "$fuzz_build" --target zor_runtime_jar >/dev/null
cp "$fuzz_build/java/zor-runtime.jar" "$seeds/"
fuzz_run "$fuzz_build/tests/instrumentation/zip_reader_fuzzer" "$seconds" 65536 "$work/corpus" "$seeds"
