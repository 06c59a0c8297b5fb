#!/usr/bin/env bash
# What the agent's exception telemetry does to a CPU profile of real code:
# javac (in process, through com.zorvane.samples.Profile) compiling about 300
# files of the JDK's own sources (java/time and java/util without its
# concurrent, zip, jar and spi packages) under the agent's CPU sampling, in
# interleaved rounds: without the agent; sampling with the default options
# (exception telemetry on); with exceptions=disable; with
# disabletracing,disablealloc; with exceptions=off. Prints the median wall and
# CPU (user + sys) time of each and its ratio to the run without the agent.
# Then, from the call trees of the last round, the sampled self time of the
# default run against the run with exceptions=disable: the totals, and the
# methods whose self time the telemetry multiplied (javac's throw and catch
# sites) with the share of the default run's self time they hold. Last,
# the recording of every allocation through heap sampling and through the
# rewritten code, over objects that escape analysis can take away.
# Usage: bench/exception_profile.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/interleaved.sh
build=${1:-build}
rounds=${2:-3}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"${ZOR_JOBS:-6}" --target zoragent zor_test_programs >/dev/null
java_home=$(sed -n 's/^JAVA_HOME_DIR:PATH=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$java_home/lib/src.zip" 'java.base/java/time/*' 'java.base/java/util/*' \
  -x 'java.base/java/util/concurrent/*' 'java.base/java/util/zip/*' 'java.base/java/util/jar/*' \
  'java.base/java/util/spi/*' -d "$work/src"
(cd "$work/src" && find "$PWD" -name '*.java' >"$work/files")
echo "== javac over $(wc -l <"$work/files") files under CPU sampling, $rounds interleaved rounds"

agent="-agentpath:$PWD/$build/libzoragent.so=_no_java_version_check,quiet,sampling,logdir=$work/log"
# name | agent options added ("-" for no agent)
cases=(
  "no agent|-"
  "sampling (defaults)|"
  "sampling, exceptions=disable|,exceptions=disable"
  "sampling, disabletracing,disablealloc|,disabletracing,disablealloc"
  "sampling, exceptions=off|,exceptions=off"
)

# Prints "<wall ms> <user+sys ms>" of one javac run; the tables go to $2.
javac_run() {
  local jvm=()
  if [ "$1" != "-" ]; then
    jvm=("$agent$1" --add-opens=java.base/sun.nio.ch=ALL-UNNAMED "-Dzorvane.runtime.tablesOnExit=$2"
      -cp "$build/java/zor_test_programs" com.zorvane.samples.Profile)
  fi
  rm -rf "$work/out" && mkdir -p "$work/out"
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$java_home/bin/java" "${jvm[@]}" com.sun.tools.javac.Main \
    -implicit:none -nowarn -XDignore.symbol.file --patch-module "java.base=$work/src/java.base" -d "$work/out" \
    "@$work/files" >/dev/null 2>&1
  awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }' "$work/time"
}

declare -A walls cpus
for r in $(seq "$rounds"); do
  order=("${!cases[@]}")
  if [ $((r % 2)) -eq 0 ]; then order=($(printf '%s\n' "${order[@]}" | sort -rn)); fi
  for i in "${order[@]}"; do
    IFS='|' read -r name opts <<<"${cases[$i]}"
    read -r w c < <(javac_run "$opts" "$work/tables.$i.txt")
    walls[$i]="${walls[$i]:-} $w"
    cpus[$i]="${cpus[$i]:-} $c"
  done
done

print_wall_cpu_ratios 40

# Self time per method of every thread's call tree: a node's time less the
# time of its children that are calls ("<<own>>" children are its own lines).
# A line is "<2 blanks per depth><%10.3f> ms  <frame>[ :call line][  (N calls)]".
self_times() {
  awk '
    function flush(  d) { for (d in name) self[name[d]] += left[d]; split("", name); maxd = 0 }
    /^== call trees ==/ { on = 1; next }
    /^== tables ==/ { on = 0 }
    !on { next }
    /^thread "/ { flush(); next }
    {
      match($0, /^ */); lead = RLENGTH
      ms = $1 + 0
      depth = (lead + length($1) - 10) / 2
      frame = substr($0, index($0, " ms  ") + 5)
      sub(/  \([0-9]+ calls\)$/, "", frame)
      own = frame ~ /^<<own>>/
      sub(/ :[0-9]+$/, "", frame)
      # Lambda classes are named by their address in this run.
      gsub(/\$\$Lambda\$[0-9]+\.0x[0-9a-f]+/, "$$Lambda", frame)
      if (own) { next }
      # close the nodes at this depth and deeper
      for (d = maxd; d >= depth; d--) if (d in name) { self[name[d]] += left[d]; delete name[d] }
      if (depth - 1 in name) left[depth - 1] -= ms
      name[depth] = frame; left[depth] = ms; maxd = depth
    }
    END {
      flush()
      for (f in self) printf "%.3f\t%s\n", self[f], f
    }' "$1"
}
self_times "$work/tables.1.txt" >"$work/self.default"
self_times "$work/tables.2.txt" >"$work/self.disable"
echo "== sampled self time, last round: defaults against exceptions=disable"
# Methods whose self time with the defaults is at least 5 times (and 20 ms
# more than) their self time without the telemetry hold the time that the
# telemetry put on them.
awk -F'\t' '
  NR == FNR { off[$2] += $1; totalOff += $1; next }
  { on[$2] += $1; totalOn += $1 }
  END {
    printf "self time, defaults: %.0f ms; exceptions=disable: %.0f ms (%.1f %% of the defaults self time is the difference)\n", totalOn, totalOff, 100 * (totalOn - totalOff) / totalOn
    n = 0
    for (f in on) if (on[f] >= 5 * off[f] && on[f] - off[f] >= 20) { order[++n] = f; held += on[f] }
    printf "methods with 5 times their self time or more: %d, holding %.0f ms, %.1f %% of the defaults self time\n", n, held, 100 * held / totalOn
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (on[order[j]] > on[order[i]]) { t = order[i]; order[i] = order[j]; order[j] = t }
    for (i = 1; i <= n && i <= 12; i++) {
      f = order[i]
      printf "  %8.0f ms (%4.1f %%)  %s  [%.0f ms with exceptions=disable]\n", on[f], 100 * on[f] / totalOn, f, off[f]
    }
  }' "$work/self.disable" "$work/self.default"

# What heap sampling does not see: objects that escape analysis takes away
# are never made, so they are never recorded; the rewritten code hands each
# new object to the recording call, which keeps it from being taken away.
echo "== recording every allocation: 1,000,000 objects that never leave their method, beside 1,000,000 stored ones"
for opts in "" ",disable_heap_sampling"; do
  if [ -n "$opts" ]; then echo "-- rewritten code (disable_heap_sampling)"; else echo "-- heap sampling"; fi
  "$java_home/bin/java" --add-opens=java.base/sun.nio.ch=ALL-UNNAMED \
    "-agentpath:$PWD/$build/libzoragent.so=_no_java_version_check,quiet,logdir=$work/log$opts" \
    -cp "$build/java/zor_test_programs" com.zorvane.testprogs.EscapingAllocations 1000000 | grep -E '^(made|recorded)'
done
