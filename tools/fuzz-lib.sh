# Sourced by the fuzz scripts, from the repository root: the clang +
# sanitizer build of a fuzz target and its bounded libFuzzer run.
fuzz_build=build-fuzz

# fuzz_build_target TARGET
fuzz_build_target() {
  CC=clang CXX=clang++ cmake -S . -B "$fuzz_build" -G Ninja -DZOR_SANITIZE=ON -DZOR_BENCH=OFF >/dev/null
  cmake --build "$fuzz_build" -j"${ZOR_JOBS:-6}" --target "$1"
}

# fuzz_run BINARY SECONDS MAX_LEN CORPUS SEEDS
fuzz_run() {
  mkdir -p "$4"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$1" -max_total_time="$2" -max_len="$3" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$4" "$5"
}
