#!/usr/bin/env bash
# The heap that the runtime's tablesOnExit needs to turn the tables of javac
# under CPU tracing into text, now (streamed: passes over a copy of the
# stream, call trees in mapped files) beside the form before (memory: every
# record decoded into the heap and the text built in a string).
# One run of javac (the JDK's java.util sources, compiled as a patch of
# java.base) under the agent with "tracing" saves the response of one request
# of all tables (com.zorvane.bench.TablesOnExitForms capture); then each form
# makes the text of that same response, without the agent, in JVMs of a
# growing -Xmx until it completes (a binary search over a ladder up to 4 GB).
# Prints the frames and bytes of the stream, per form the smallest -Xmx that
# completes, its time there and at 4 GB, and the ratio of the heaps.
# Usage: bench/tables_on_exit.sh [BUILD_DIR] [PACKAGE_GLOB]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
glob=${2:-java.base/java/util/*.java}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"${ZOR_JOBS:-5}" --target zoragent zor_test_programs zor_runtime_jar >/dev/null
java_home=$(sed -n 's/^JAVA_HOME_DIR:PATH=//p' "$build/CMakeCache.txt")
java="$java_home/bin/java"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
classes="$build/java/zor_test_programs:$build/java/zor-runtime.jar"

mkdir -p "$work/src" "$work/out" "$work/log"
unzip -q "$java_home/lib/src.zip" "$glob" -d "$work/src"
module=${glob%%/*}
# shellcheck disable=SC2086
ls $work/src/$glob >"$work/args.txt"
echo "== capture: javac on $(wc -l <"$work/args.txt") sources of $glob under CPU tracing"
start=$(date +%s)
"$java" -Xmx3g --add-opens=java.base/sun.nio.ch=ALL-UNNAMED \
  "-agentpath:$PWD/$build/libzoragent.so=tracing,_no_java_version_check,quiet,logdir=$work/log" \
  -cp "$classes" com.zorvane.bench.TablesOnExitForms capture "$work/stream" \
  com.sun.tools.javac.Main -nowarn -XDignore.symbol.file --patch-module "$module=$work/src/$module" \
  -d "$work/out" "@$work/args.txt" | grep -E '^(frames|bytes|capture)' | sed 's/^/  /'
echo "  javac under tracing: $(( $(date +%s) - start )) s"
rm -rf "$work/out"

ladder=(8 12 16 24 32 48 64 96 128 192 256 384 512 768 1024 1536 2048 3072 4096)
# Decodes the saved stream in FORM with -Xmx MB; true when the text was written.
decode() {
  local form=$1 mb=$2
  rm -f "$work/text"
  timeout 900 "$java" "-Xmx${mb}m" -cp "$classes" com.zorvane.bench.TablesOnExitForms decode "$form" \
    "$work/stream" "$work/text" >"$work/decode.out" 2>&1 || true
  grep -q '^decoded.ok=true' "$work/decode.out"
}
msOf() { sed -n 's/^decoded.ms=//p' "$work/decode.out"; }
declare -A smallest
for form in streamed memory; do
  lo=0
  hi=$(( ${#ladder[@]} - 1 ))
  if decode "$form" "${ladder[$hi]}"; then
    top_ms=$(msOf)
    text_mb=$(( $(stat -c %s "$work/text") >> 20 ))
    low_ms=$top_ms
    while (( lo < hi )); do
      mid=$(( (lo + hi) / 2 ))
      if decode "$form" "${ladder[$mid]}"; then hi=$mid; low_ms=$(msOf); else lo=$(( mid + 1 )); fi
    done
    smallest[$form]=${ladder[$lo]}
    echo "== $form: smallest -Xmx ${ladder[$lo]} MB ($low_ms ms there, $top_ms ms at 4096 MB; text $text_mb MB)"
  else
    smallest[$form]=""
    echo "== $form: does not complete in 4096 MB: $(grep -m1 -E 'decoded.error|Error' "$work/decode.out" || true)"
  fi
done
if [[ -n "${smallest[streamed]}" && -n "${smallest[memory]}" ]]; then
  echo "== heap needed, memory / streamed: $(( smallest[memory] / smallest[streamed] ))x"
fi
