# Sourced by the benchmarks that compare cases in interleaved runs.

# run_interleaved RUNS RESULTS: runs every entry "name|a|b" of the array
# `cases` through the script's function `one a b`, RUNS rounds of all cases
# one after another (so that a busy moment of the machine hits every case
# alike), and writes a line "name|<what one printed>" per run to RESULTS.
run_interleaved() {
  local runs=$1 results=$2 r c name a b
  : >"$results"
  for ((r = 1; r <= runs; r++)); do
    for c in "${cases[@]}"; do
      IFS='|' read -r name a b <<<"$c"
      echo "$name|$(one "$a" "$b")" >>"$results"
    done
  done
}

# An awk function: the median of a list of numbers separated by blanks.
# shellcheck disable=SC2034
median_awk='
  function median(list,   a, k, i, j, x) {
    k = split(list, a, " ")
    for (i = 2; i <= k; i++) { x = a[i] + 0; for (j = i - 1; j >= 1 && a[j] + 0 > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
    return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }'

# print_wall_cpu_ratios WIDTH: one line per entry "name|..." of the array
# `cases`: the medians of its blank-separated times in walls[i] and cpus[i]
# (ms), each beside its ratio to those of the first case.
print_wall_cpu_ratios() {
  local width=$1 i name w c base_wall base_cpu
  _median_ms() { printf '%s\n' $1 | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
  base_wall=$(_median_ms "${walls[0]}")
  base_cpu=$(_median_ms "${cpus[0]}")
  printf "%-${width}s %10s %7s %10s %7s\n" case "wall ms" ratio "cpu ms" ratio
  for i in "${!cases[@]}"; do
    IFS='|' read -r name _ <<<"${cases[$i]}"
    w=$(_median_ms "${walls[$i]}")
    c=$(_median_ms "${cpus[$i]}")
    awk -v n="$name" -v w="$w" -v c="$c" -v bw="$base_wall" -v bc="$base_cpu" -v width="$width" \
      'BEGIN { printf "%-" width "s %10d %7.2f %10d %7.2f\n", n, w, w / bw, c, c / bc }'
  done
}
