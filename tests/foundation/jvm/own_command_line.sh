#!/usr/bin/env bash
# Runs a JVM with known arguments and checks that the platform layer, loaded
# as a JNI library into it, reads the command line exactly as the launcher
# passed it and finds its own library path.
set -euo pipefail
lib=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$JAVA_HOME/bin/javac" -d "$work" "$ZOR_SOURCE_DIR/tests/foundation/jvm/CmdLineProbe.java"
java="$JAVA_HOME/bin/java"
args=("$java" "-Dzor.marker=a b" -Xss2m -cp "$work" CmdLineProbe "$lib" "x y" "" "-Dnot.an.option=\"q\"")
out=$(env -u JAVA_TOOL_OPTIONS -u _JAVA_OPTIONS -u JDK_JAVA_OPTIONS "${args[@]}" 2>"$work/stderr")
expected=$(printf '%s\n' "${args[@]}"; printf -- '--\n%s' "$(realpath "$lib")")
if [ "$out" != "$expected" ]; then
  echo "command line read in the JVM differs"
  echo "--- expected"; printf '%s\n' "$expected"
  echo "--- got"; printf '%s\n' "$out"
  cat "$work/stderr"
  exit 1
fi
echo "own command line and library path as expected"
