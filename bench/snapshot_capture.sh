#!/usr/bin/env bash
# The agent's memory snapshot beside the JVM's own heap dump (jmap
# -dump:format=b) of the same heap of small objects (bench/jvm/java
# HeapFixture, about MILLIONS million objects), each in a JVM of its own:
# the time, the file size and the JVM's peak resident size. Then, in one
# embedded JVM, the capture's passes against the bare JVMTI walks they run,
# and the capture's own memory (snapshot_capture_jvm).
# Usage: bench/snapshot_capture.sh [BUILD_DIR] [MILLIONS=30] [WORK_DIR=/tmp]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
millions=${2:-30}
base=${3:-/tmp}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"${ZOR_JOBS:-6}" --target zoragent memory_bench_classes snapshot_capture_jvm \
  zor_db_test_trampoline >/dev/null
java_home=$(sed -n 's/^JAVA_HOME_DIR:PATH=//p' "$build/CMakeCache.txt")
java="$java_home/bin/java"
work=$(mktemp -d "$base/zorsnap.XXXXXX")
trap 'rm -rf "$work"' EXIT
classes="$PWD/$build/java/memory_bench_classes"
heap="-Xmx$(( millions * 80 / 1024 + 2 ))g"
fact() { sed -n "s/^$1=//p" "$2" | tail -1; }
mb() { echo $(( $(stat -c %s "$1") / 1048576 )); }

# jmap from outside.
"$java" "$heap" -XX:+UseG1GC -cp "$classes" zorbench.SnapshotHeap jmap "$millions" "$work/done" > "$work/jmap.out" &
pid=$!
until grep -q '^ready ' "$work/jmap.out" 2>/dev/null; do sleep 0.2; done
start=$(date +%s.%N)
"$java_home/bin/jmap" -dump:format=b,file="$work/heap.hprof" "$pid" > /dev/null
end=$(date +%s.%N)
touch "$work/done"
wait "$pid"
jmap_s=$(echo "$end - $start" | bc)
jmap_mb=$(mb "$work/heap.hprof")
rm -f "$work/heap.hprof"

# The agent's capture from inside.
"$java" "$heap" -XX:+UseG1GC \
  "-agentpath:$PWD/$build/libzoragent.so=_no_java_version_check,logdir=$work,tmpdir=$work" \
  -cp "$classes" zorbench.SnapshotHeap capture "$millions" "$work/ours.snap" > "$work/ours.out"
ours_mb=$(mb "$work/ours.snap")
rm -f "$work/ours.snap"

objects=$(fact objects "$work/ours.out")
printf 'heap of %s objects (%s), side by side in JVMs of their own:\n' "$objects" "$heap"
printf '  %-28s %9s %9s %12s %12s\n' "" "time" "file" "peak RSS" "RSS before"
printf '  %-28s %8.2fs %6s MB %9s MB %9s MB\n' "jmap -dump:format=b" "$jmap_s" "$jmap_mb" \
  $(( $(fact hwm.kb "$work/jmap.out") / 1024 )) $(( $(fact hwm.before.kb "$work/jmap.out") / 1024 ))
printf '  %-28s %8.2fs %6s MB %9s MB %9s MB   (result %s)\n' "Callback.captureSnapshot" \
  "$(fact capture.s "$work/ours.out")" "$ours_mb" $(( $(fact hwm.kb "$work/ours.out") / 1024 )) \
  $(( $(fact hwm.before.kb "$work/ours.out") / 1024 )) "$(fact result "$work/ours.out")"
echo
"$build/bench/snapshot_capture_jvm" "$classes" "$build/tests/database/libzor_db_test_trampoline.so" "$millions" "$work"
