#!/usr/bin/env bash
# The recording storm as a long check: RUNS runs of com.zorvane.testprogs.
# RecordingStorm, each SECONDS long with WORKERS worker threads that end and
# are replaced, class churn through throwaway loaders and hidden classes,
# and SWITCHERS threads switching every recording mode at random every few
# milliseconds, with table streams and performance and memory snapshots in
# between. A run passes when the JVM ends by itself with exit code 0, the
# program found no fault (its streams' integrity checks included) and the
# agent logged no error. A run that does not end within its limit is frozen:
# its threads are dumped into its log (jcmd Thread.print, then the
# serviceability agent's mixed stacks, then gdb, each with a time limit of
# its own), it is killed and the check goes on.
#
# Prints one line per run and the figures: runs, normal exits, frozen runs,
# faulty runs, the wall time per run (min / median / max) and in all. The
# directories of the runs that did not pass (out, err, agent log, thread
# dumps) are kept and named at the end.
#
# Usage: bench/storm.sh [BUILD_DIR] [RUNS] [SECONDS] [WORKERS] [SWITCHERS] [LIMIT_SECONDS] [AGENT]
# (AGENT: another build of the library to check, such as one from before a
# change, with the programs of BUILD_DIR.)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-30}
seconds=${3:-20}
workers=${4:-45}
switchers=${5:-5}
limit=${6:-$((seconds * 3 + 60))}
cmake -S . -B "$build" -G Ninja >/dev/null || exit 2
cmake --build "$build" -j"${ZOR_JOBS:-5}" --target zoragent zor_test_programs >/dev/null || exit 2
java_home=$(sed -n 's/^JAVA_HOME_DIR:PATH=//p' "$build/CMakeCache.txt")
java="$java_home/bin/java"
agent=${7:-$PWD/$build/libzoragent.so}
cp="$PWD/$build/java/zor_test_programs"
work=$(mktemp -d "${TMPDIR:-/tmp}/zor-storm.XXXXXX")

# Thread dumps of a frozen JVM into dump.txt: each tool gets a time limit of
# its own, since a JVM stuck at a safepoint may answer none of them.
dump() {
  local pid=$1 out=$2
  {
    echo "=== jcmd $pid Thread.print"
    timeout -k 5 30 "$java_home/bin/jcmd" "$pid" Thread.print 2>&1
    echo "=== jhsdb jstack --mixed --pid $pid"
    timeout -k 5 180 "$java_home/bin/jhsdb" jstack --mixed --pid "$pid" 2>&1
    if command -v gdb >/dev/null; then
      echo "=== gdb thread apply all bt"
      timeout -k 5 120 gdb -batch -p "$pid" -ex "thread apply all bt" 2>&1
    fi
  } >"$out"
}

passed=0
exits=0
frozen=0
faulty=0
kept=()
times=()
begin=$(date +%s%N)
for run in $(seq 1 "$runs"); do
  dir="$work/run$run"
  mkdir -p "$dir/snapshots"
  seed=$((run * 7919 + $(date +%s) % 1000))
  start=$(date +%s%N)
  "$java" -Xmx1g --add-opens=java.base/sun.nio.ch=ALL-UNNAMED -XX:CompileCommand=quiet \
    -XX:CompileCommand=dontinline,com/zorvane/testprogs/RecordingStorm.pause \
    "-agentpath:$agent=_no_java_version_check,logdir=$dir,tmpdir=$dir" -cp "$cp" \
    com.zorvane.testprogs.RecordingStorm "$seconds" "$workers" "$switchers" "$dir/snapshots" "$seed" \
    >"$dir/out.txt" 2>"$dir/err.txt" &
  pid=$!
  state=ended
  while kill -0 "$pid" 2>/dev/null; do
    if [ $(( ($(date +%s%N) - start) / 1000000000 )) -ge "$limit" ]; then
      state=frozen
      dump "$pid" "$dir/dump.txt"
      kill -9 "$pid" 2>/dev/null
      break
    fi
    sleep 0.2
  done
  wait "$pid" 2>/dev/null
  rc=$?
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  times+=("$ms")
  log=$(cat "$dir"/*.log 2>/dev/null)
  faults=$(sed -n 's/^storm\.faults=//p' "$dir/out.txt")
  integrity=$(sed -n 's/^storm\.integrity=//p' "$dir/out.txt")
  verdict=pass
  if [ "$state" = frozen ]; then
    frozen=$((frozen + 1))
    verdict="FROZEN after ${limit} s (threads in $dir/dump.txt)"
  else
    [ "$rc" -eq 0 ] && exits=$((exits + 1))
    if [ "$rc" -ne 0 ] || ! grep -qx done "$dir/out.txt" || [ "${faults:-x}" != 0 ] || [ "${integrity:-x}" != 0 ] ||
       grep -q -e "error at " -e "exception caught" <<<"$log"; then
      faulty=$((faulty + 1))
      verdict="FAULTY (exit $rc, faults ${faults:-?}, integrity ${integrity:-?})"
    fi
  fi
  actions=$(sed -n 's/^storm\.actions=//p' "$dir/out.txt")
  tables=$(sed -n 's/^storm\.tables=//p' "$dir/out.txt")
  memory=$(sed -n 's/^storm\.snapshots\.memory=//p' "$dir/out.txt")
  cpu=$(sed -n 's/^storm\.snapshots\.performance=//p' "$dir/out.txt")
  started=$(sed -n 's/^storm\.workers=//p' "$dir/out.txt")
  if [ "$verdict" = pass ]; then
    passed=$((passed + 1))
    rm -rf "$dir"
  else
    kept+=("$dir")
  fi
  printf 'run %2d: %s, %d ms, seed %s, actions %s, table reads %s, snapshots %s+%s memory, workers %s\n' \
    "$run" "$verdict" "$ms" "$seed" "${actions:-0}" "${tables:-0}" "${cpu:-0}" "${memory:-0}" "${started:-?}"
done
total=$(( ($(date +%s%N) - begin) / 1000000000 ))
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
n=${#sorted[@]}
echo "storm: $runs runs of $seconds s, $workers workers, $switchers switchers, agent $agent"
echo "passed: $passed of $runs; normal exits: $exits; frozen: $frozen; faulty: $faulty"
echo "wall time per run: min ${sorted[0]} ms, median ${sorted[$((n / 2))]} ms, max ${sorted[$((n - 1))]} ms; all runs: $total s"
if [ ${#kept[@]} -gt 0 ]; then
  echo "kept: ${kept[*]}"
else
  rm -rf "$work"
fi
[ "$passed" -eq "$runs" ]
