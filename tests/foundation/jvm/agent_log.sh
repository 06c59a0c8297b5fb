#!/usr/bin/env bash
# The agent log of a real JVM: java -agentpath:<agent>=... writes
# "<session>-<pid>.log" in logdir with the header and line prefix, prints the
# banner, and honours quiet, sessionname and the JVM's stdErrOnly switch.
set -u
java="$JAVA_HOME/bin/java"
agent="$ZOR_AGENT"
work=$(mktemp -d /tmp/zor-log-jvm-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
prefix='31\.4-277 [0-9]+\.[0-9]{3}: '

# 1. A log file named after the session, owner-only, with its header.
ZOR_SUFFIX=-x "$java" "-agentpath:$agent=_no_java_version_check,logdir=$work/a,sessionname=jvmlog{ZOR_SUFFIX}" \
  -version 2>"$work/err1" >/dev/null || fail "java -version under the agent exited with $?"
log=$(ls "$work"/a/jvmlog-x-*.log 2>/dev/null | head -1)
if [ -z "$log" ]; then
  fail "no log file jvmlog-x-<pid>.log in $work/a: $(ls "$work/a" 2>&1)"
else
  grep -qx "\[Zorvane Java Profiler 2031.4-b277\] Log file: $log" "$work/err1" || fail "banner missing: $(head -3 "$work/err1")"
  [ "$(stat -c %a "$log")" = 600 ] || fail "log file mode $(stat -c %a "$log")"
  expect_line() { grep -Eq "^$prefix$1\$" "$log" || fail "no line '$1' in $log"; }
  head -1 "$log" | grep -Eqx "${prefix}Log file: $log" || fail "first line: $(head -1 "$log")"
  expect_line "Command line:"
  grep -qx "  $java" "$log" || fail "command line lacks the executable"
  grep -qx "  -agentpath:$agent=_no_java_version_check,logdir=$work/a,sessionname=jvmlog{ZOR_SUFFIX}" "$log" ||
    fail "command line lacks -agentpath"
  grep -qx "  -version" "$log" || fail "command line lacks -version"
  expect_line "Executable: $(readlink -f "$java")"
  expect_line ".+; version .+; win64; 64-bit process"
  expect_line "Today is [0-9]{8}"
  expect_line "full_build_stamp: 2031\.4\.277 203104091517"
  expect_line "Agent library path: $(readlink -f "$agent")"
  expect_line 'getTimeNsInfo: ".+"'
  expect_line "Agent_OnLoad: orig_options=_no_java_version_check,logdir=$work/a,sessionname=jvmlog\{ZOR_SUFFIX\}"
  # Every line is prefixed, or continues a multi-line message with blanks.
  bad=$(grep -Ev "^$prefix|^  " "$log" | head -3)
  [ -z "$bad" ] || fail "unprefixed lines: $bad"
fi

# 2. The default session name of "java -version" is "java"; quiet prints no banner.
"$java" "-agentpath:$agent=_no_java_version_check,logdir=$work/b,quiet" -version 2>"$work/err2" >/dev/null ||
  fail "quiet run exited with $?"
ls "$work"/b/java-*.log >/dev/null 2>&1 || fail "no java-<pid>.log: $(ls "$work/b" 2>&1)"
grep -q "Zorvane Java Profiler" "$work/err2" && fail "banner printed although quiet"

# 3. -Dzv.logger.stdErrOnly=true: no file, every line on standard error.
"$java" -Dzv.logger.stdErrOnly=true "-agentpath:$agent=_no_java_version_check,logdir=$work/c" -version \
  2>"$work/err3" >/dev/null || fail "stdErrOnly run exited with $?"
[ -e "$work/c" ] && fail "a log directory was made under stdErrOnly: $(ls -R "$work/c")"
grep -Eq "^${prefix}Agent_OnLoad: orig_options=" "$work/err3" || fail "stdErrOnly: no log lines on stderr"
grep -q "Log file: " "$work/err3" && fail "stdErrOnly: banner or header written"

# 4. The session name from ZOR_STARTUP_OPTIONS_PRE.
ZOR_STARTUP_OPTIONS_PRE=sessionname=pre "$java" "-agentpath:$agent=_no_java_version_check,logdir=$work/d" -version \
  2>/dev/null >/dev/null || fail "run with ZOR_STARTUP_OPTIONS_PRE exited with $?"
ls "$work"/d/pre-*.log >/dev/null 2>&1 || fail "no pre-<pid>.log: $(ls "$work/d" 2>&1)"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "agent log in a JVM: OK"
