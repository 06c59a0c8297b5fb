#!/usr/bin/env bash
# Builds everything and runs every test: the normal build (unit tests and the
# tests that start a real JVM), then the unit tests again under ASan + UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build -j"$jobs" --output-on-failure --timeout 900

cmake -S . -B build-asan -G Ninja -DZOR_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -LE jvm -j"$jobs" --output-on-failure --timeout 900

# A bounded run of the class-file fuzz target (clang, sanitizers).
ZOR_JOBS="$jobs" tools/classfile-fuzz/run.sh 60

# A bounded run of the option-parser fuzz target (clang, sanitizers).
ZOR_JOBS="$jobs" tests/state/fuzz/run.sh 30

# A bounded run of the archive-reader fuzz target (clang, sanitizers).
ZOR_JOBS="$jobs" tests/instrumentation/fuzz/run.sh 30
