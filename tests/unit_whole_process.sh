#!/usr/bin/env bash
# Runs one unit-test executable whole, all its tests in one process in a
# shuffled order, as a developer runs it outside ctest: HOME is an empty
# directory, ZORVANE_HOME is not set, the working directory is empty. The run
# must pass and leave HOME, the working directory and the temporary directory
# as it found them: each test puts back what it changes in the process and
# writes only below its own temporary directory.
#
# Where a mount namespace can be had (root), the run gets a /tmp of its own
# and everything left in it counts; otherwise TMPDIR points at an empty
# directory, which must stay empty.
#
# usage: unit_whole_process.sh EXECUTABLE [gtest arguments...]
set -u
exe=$(readlink -f "$1")
shift

check() {
  # $1: a directory that must be empty at the end, apart from the names
  # that follow it (directories that other runs on the machine share).
  local dir=$1
  shift
  local left
  left=$(cd "$dir" && find . -mindepth 1 | sort)
  for keep in "$@"; do
    left=$(printf '%s\n' "$left" | grep -v -x -F -e "./$keep" || true)
  done
  if [ -n "$left" ]; then
    echo "FAIL: the run left in $dir:"
    printf '%s\n' "$left" | sed 's/^/  /'
    return 1
  fi
}

run() {
  # $1: the scratch root; HOME, the working directory (and TMPDIR) below it.
  local root=$1
  mkdir -p "$root/home" "$root/cwd"
  (cd "$root/cwd" && env -u ZORVANE_HOME HOME="$root/home" "$exe" --gtest_shuffle "$@")
}

if [ "${ZOR_WHOLE_PROCESS_INNER:-}" = 1 ]; then
  # Inside the namespace: a private /tmp.
  mount -t tmpfs -o mode=1777 zor-whole /tmp || exit 97
  unset TMPDIR
  run /tmp/.zor-whole "$@"
  rc=$?
  status=0
  check /tmp/.zor-whole/home || status=1
  check /tmp/.zor-whole/cwd || status=1
  rm -rf /tmp/.zor-whole
  # The machine-wide lock directories of the agent's named mutexes and the
  # lock files of its own fixed names are shared with every agent on the
  # machine: they stay, as after any run of the agent.
  uid=$(id -u)
  mutexes=(.zorvane-mutexes ".zorvane-mutexes-$uid")
  for f in /tmp/.zorvane-mutexes/ZORVANE* "/tmp/.zorvane-mutexes-$uid"/ZORVANE* "/tmp/.zorvane-mutexes-$uid"/Zorvane*; do
    [ -e "$f" ] && mutexes+=("${f#/tmp/}")
  done
  check /tmp "${mutexes[@]}" || status=1
  [ "$rc" -ne 0 ] && echo "FAIL: $exe exited with $rc"
  [ "$rc" -ne 0 ] && exit 1
  exit $status
fi

if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null &&
   unshare -m --propagation private true 2>/dev/null; then
  ZOR_WHOLE_PROCESS_INNER=1 unshare -m --propagation private bash "$0" "$exe" "$@"
  rc=$?
  [ "$rc" -ne 97 ] && exit $rc
  echo "no private /tmp to be had: TMPDIR instead"
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/zor-whole-XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/tmp"
TMPDIR="$root/tmp" run "$root" "$@"
rc=$?
status=0
check "$root/home" || status=1
check "$root/cwd" || status=1
check "$root/tmp" || status=1
[ "$rc" -ne 0 ] && echo "FAIL: $exe exited with $rc" && exit 1
exit $status
