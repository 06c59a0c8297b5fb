#!/usr/bin/env bash
# Builds the agent library and shows what it contains.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)" --target zoragent
lib=build/libzoragent.so
echo "Built $lib ($(stat -c %s "$lib") bytes)"
echo "Exported entry points and natives:"
nm -D --defined-only "$lib" | awk '$2 == "T" {print "  " $3}' | grep -E '^  (Agent_|JVM_|Java_|get|set|create|is)' || echo "  (none yet)"
