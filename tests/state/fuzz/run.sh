#!/usr/bin/env bash
# Builds the option-parser fuzz target with clang and the sanitizers and runs
# it for a bounded time (seconds, default 30) from a few seed option strings.
# Usage: tests/state/fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../../.."
. tools/fuzz-lib.sh
seconds=${1:-30}
fuzz_build_target option_parser_fuzzer

seeds="$fuzz_build/option-parser-fuzz/seeds"
mkdir -p "$seeds"
i=0
for s in 'tracing,port=10001-10010,listen=localhost' 'sampling,alloceach=5,allocsizelimit=0,telemetrylimit=2' \
  'dir=ZORQUOTED433a5c612c62,sessionname={default}-x,_page_size=4' 'builtinprobes=none,probe=classloading,help' \
  'probeclasspath=a.jar;b,usedmem=50,periodicmem=60,delay=-1,debug=all' 'disableall,exceptions=on,deadlocks=off'; do
  printf '%s' "$s" >"$seeds/seed$i"
  i=$((i + 1))
done
fuzz_run "$fuzz_build/tests/state/option_parser_fuzzer" "$seconds" 4096 "$fuzz_build/option-parser-fuzz/corpus" "$seeds"
