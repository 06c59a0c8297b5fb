#!/usr/bin/env bash
# Builds the option-parser fuzz target with clang and the sanitizers and runs
# it for a bounded time (seconds, default 30) from a few seed option strings.
# Usage: tests/core/fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../../.."
seconds=${1:-30}
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DZOR_SANITIZE=ON -DZOR_BENCH=OFF >/dev/null
cmake --build "$build" -j"${ZOR_JOBS:-6}" --target option_parser_fuzzer

seeds="$build/option-parser-fuzz/seeds"
corpus="$build/option-parser-fuzz/corpus"
mkdir -p "$seeds" "$corpus"
i=0
for s in 'tracing,port=10001-10010,listen=localhost' 'sampling,alloceach=5,allocsizelimit=0,telemetrylimit=2' \
  'dir=ZORQUOTED433a5c612c62,sessionname={default}-x,_page_size=4' 'builtinprobes=none,probe=classloading,help' \
  'probeclasspath=a.jar;b,usedmem=50,periodicmem=60,delay=-1,debug=all' 'disableall,exceptions=on,deadlocks=off'; do
  printf '%s' "$s" >"$seeds/seed$i"
  i=$((i + 1))
done
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/tests/core/option_parser_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 "$corpus" "$seeds"
