package com.zorvane.toolharness;

import static com.zorvane.toolharness.NativesHarness.ASSERTION;

import com.zorvane.Natives;
import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;

/** The process, session and agent natives, against processes this harness starts. */
final class ProcessChecks {
  private final Check check;
  private final Path work;
  private final String agent;
  private final String java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
  private final String classPath = System.getProperty("java.class.path");

  ProcessChecks(Check check, Path work, String agent) {
    this.check = check;
    this.work = work;
    this.agent = agent;
  }

  void run() throws Exception {
    runningMutex();
    commandLines();
    ownProcess();
    optionsAndLog();
    agentsInMarkers();
  }

  /** A started process with its output read line by line. */
  private static final class Started {
    final Process process;
    final BufferedReader out;

    Started(ProcessBuilder builder) throws IOException {
      builder.redirectErrorStream(true);
      process = builder.start();
      out = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
    }

    /** The first line that starts with prefix (null at the end of the output). */
    String lineStarting(String prefix) throws IOException {
      for (String line = out.readLine(); line != null; line = out.readLine()) {
        if (line.startsWith(prefix)) return line;
      }
      return null;
    }
  }

  private static int exitOf(String... command) throws Exception {
    Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
    p.getInputStream().readAllBytes();
    return p.waitFor();
  }

  private int endedPid() throws Exception {
    Process p = new ProcessBuilder("true").start();
    p.waitFor();
    return (int) p.pid();
  }

  private int ownUid() throws IOException {
    Path probe = Files.createTempFile(work, "uid", ".txt");
    int uid = (Integer) Files.getAttribute(probe, "unix:uid");
    Files.delete(probe);
    return uid;
  }

  // The lock file is the machine's, shared with every other tool of this
  // user that runs meanwhile (another run of this harness, say): who holds it
  // is read from the kernel's list of locks, not from whether a lock can be
  // taken.
  private void runningMutex() throws Exception {
    check.group("createMutex");
    Path lock = Path.of("/tmp/.zorvane-mutexes-" + ownUid(), "Zorvane Java Profiler RUNNING.lock");
    Started holder = new Started(new ProcessBuilder(java, "-cp", classPath, MutexHolder.class.getName(), agent));
    check.equal("held true", holder.lineStarting("held"), "another JVM holds the mutex");
    long holderPid = holder.process.pid();
    check.that(holdsFlock(holderPid, lock), "the holder's lock is in the kernel's list");
    check.equal(1, exitOf("flock", "-x", "-n", lock.toString(), "true"), "an exclusive lock fails while it is held");
    holder.process.destroyForcibly();  // SIGKILL
    check.that(holder.process.waitFor(600, TimeUnit.SECONDS), "the holder ended");
    check.that(!holdsFlock(holderPid, lock), "the holder's death (kill -9) releases it");
    long self = ProcessHandle.current().pid();
    check.that(!holdsFlock(self, lock), "not held by this JVM yet");
    check.that(Natives.createMutex() != 0, "createMutex in this JVM");
    check.that(Natives.createMutex() != 0, "createMutex again");
    check.that(holdsFlock(self, lock), "held by this JVM");
    check.equal(1, exitOf("flock", "-x", "-n", lock.toString(), "true"), "an exclusive lock fails while this JVM holds it");
  }

  /** Whether the process holds an flock on the file, by /proc/locks ("1: FLOCK ADVISORY READ pid maj:min:inode 0 EOF"). */
  private static boolean holdsFlock(long pid, Path file) throws IOException {
    String inode = ":" + Files.getAttribute(file, "unix:ino");
    for (String line : Files.readAllLines(Path.of("/proc/locks"))) {
      String[] f = line.trim().split("\\s+");
      if (f.length >= 6 && f[1].equals("FLOCK") && f[4].equals(Long.toString(pid)) && f[5].endsWith(inode)) {
        return true;
      }
    }
    return false;
  }

  private void commandLines() throws Exception {
    check.group("command lines");
    // A process whose arguments are exactly a, b and c: cat blocked on two FIFOs.
    Path dir = Files.createTempDirectory(work, "fifos");
    check.equal(0, exitOf("mkfifo", dir.resolve("b").toString(), dir.resolve("c").toString()), "mkfifo");
    Process abc = new ProcessBuilder("bash", "-c", "exec -a a cat b c").directory(dir.toFile()).start();
    int pid = (int) abc.pid();
    byte[] expected = "a\0b\0c\0".getBytes(StandardCharsets.US_ASCII);
    long end = System.currentTimeMillis() + 600000;
    while (!Arrays.equals(expected, Files.readAllBytes(Path.of("/proc/" + pid + "/cmdline")))
        && System.currentTimeMillis() < end) {
      Thread.sleep(10);
    }
    check.equal("a\nb\nc", Natives.getCommandLineByPid(pid), "three arguments");
    check.equal("/usr/bin/cat", Natives.getProcessPathByPid(pid), "its executable");
    abc.destroyForcibly();
    abc.waitFor();
    int gone = endedPid();
    check.equal("", Natives.getCommandLineByPid(gone), "a process that is gone");
    check.equal("", Natives.getProcessPathByPid(gone), "the executable of a process that is gone");
    check.equal("", Natives.getCommandLineByPid(-5), "a negative pid");
  }

  private void ownProcess() throws Exception {
    check.group("own process");
    int own = (int) ProcessHandle.current().pid();
    check.equal(String.join("\n", commandLineOf(own)), Natives.getCommandLineByPid(own), "own command line");
    check.equal("NativesHarness", Natives.getSessionNameByCommandLine(own), "session name of the command line");
    check.equal(ProcessHandle.current().info().command().orElse("?"), Natives.getProcessPathByPid(own),
        "own executable");
    check.equal(System.getProperty("user.name"), Natives.getProcessOwner(own), "owner");
    int gone = endedPid();
    check.equal(null, Natives.getProcessOwner(gone), "owner of a process that is gone");
    check.equal(64, Natives.getProcessType(own), "process type of a 64-bit JVM");
    check.equal(-2, Natives.getProcessType(gone), "process type of a process that is gone");
    check.that(Natives.getOtherProcessCpuTimeNs(own) > 0, "CPU time of this process");
    check.equal(-1, Natives.getOtherProcessCpuTimeNs(gone), "CPU time of a process that is gone");
    long t = Natives.getTimeNsForTracing();
    check.that(t > 0 && Natives.getTimeNsForTracing() >= t, "tracing clock");
    check.equal("win64", Natives.getPlatform(), "platform");
    check.that(Natives.is64BitMachine(), "64-bit machine");
    String host = new String(Files.readAllBytes(Path.of("/proc/sys/kernel/hostname")), StandardCharsets.UTF_8).trim();
    check.equal(host, Natives.getHostName(), "host name");
    check.equal(ownUid() == 0, Natives.isAdministrator(), "administrator is root");
    check.throwsExactly(RuntimeException.class, "file is null",
        () -> Natives.runAsAdministratorImpl(null, "", false, false), "runAsAdministratorImpl without a file");
    check.throwsExactly(RuntimeException.class, "parameters are null",
        () -> Natives.runAsAdministratorImpl("/bin/true", null, true, false), "runAsAdministratorImpl without parameters");
    check.equal(null, Natives.runAsAdministratorImpl("/bin/true", "", false, true), "no elevated start here");
    check.equal(77, Natives.getProcessID(77L), "a process handle is its pid");
    check.throwsExactly(RuntimeException.class, ASSERTION, () -> Natives.getProcessID(0L), "getProcessID(0)");
    check.throwsExactly(RuntimeException.class, "must run with the profiler agent",
        () -> Natives.retransformClass("java.lang.Object", new byte[] {1}), "retransformClass without the agent");
  }

  private static List<String> commandLineOf(int pid) throws IOException {
    byte[] raw = Files.readAllBytes(Path.of("/proc/" + pid + "/cmdline"));
    List<String> args = new ArrayList<>();
    int start = 0;
    for (int i = 0; i < raw.length; i++) {
      if (raw[i] == 0) {
        args.add(new String(raw, start, i - start, StandardCharsets.UTF_8));
        start = i + 1;
      }
    }
    return args;
  }

  private void optionsAndLog() throws IOException {
    check.group("options and log");
    check.equal("", Natives.validateStartupOptions("sampling,port=10001,disableall"), "valid options");
    String refusal = Natives.validateStartupOptions("tracing,sampling");
    check.that(refusal.contains("'tracing' cannot be used in combination with 'sampling'"), "refusal: " + refusal);
    check.throwsExactly(RuntimeException.class, "parameter is null", () -> Natives.validateStartupOptions(null),
        "validateStartupOptions(null)");
    check.equal(null, Natives.validateMethodPattern("java.lang.String:substring(int, int)"), "a valid method pattern");
    check.equal(null, Natives.validateMethodPattern("@javax.ws.rs.Path *:@javax.ws.rs.GET *(*)"),
        "a valid pattern with annotations");
    check.equal("methodPattern is null", Natives.validateMethodPattern(null), "a null method pattern");
    for (String bad : new String[] {"java.lang.String", "a:b(", "a:1b()", ""}) {
      String error = Natives.validateMethodPattern(bad);
      check.that(error != null && !error.isEmpty(), "an invalid method pattern <" + bad + ">: " + error);
    }
    Natives.messageToLogFile("harness message \u00fc");
    String log = Natives.getLogFilePath();
    check.that(log != null && Files.readString(Path.of(log)).contains("harness message \u00fc"),
        "getLogFilePath names the file with the message: " + log);
  }

  private void agentsInMarkers() throws Exception {
    check.group("agents in markers");
    Path logs = Files.createTempDirectory(work, "agentlogs");
    File stop = work.resolve("agents.stop").toFile();
    String options = "_no_java_version_check,logdir=" + logs + ",tmpdir=" + logs;
    List<Started> agents = new ArrayList<>();
    List<Integer> pids = new ArrayList<>();
    // The first one also hands classes to retransformClass, under -Xverify:all.
    agents.add(new Started(new ProcessBuilder(java, "-Xverify:all", "-agentpath:" + agent + "=" + options, "-cp",
        classPath, AgentSide.class.getName(), stop.toString(), "/usr/share/java/commons-lang3.jar",
        logs.toString())));
    agents.add(new Started(new ProcessBuilder(java, "-agentpath:" + agent + "=" + options, "-cp", classPath,
        AgentSide.class.getName(), stop.toString())));
    for (Started a : agents) {
      check.equal("options ok", a.lineStarting("options"), "validateStartupOptions leaves the running agent alone");
      if (a == agents.get(0)) {
        String[] r = String.valueOf(a.lineStarting("retransform ")).split(" ", 6);
        check.that(r.length == 6 && Integer.parseInt(r[1]) > 300 && Integer.parseInt(r[2]) >= 1
            && r[4].equals("0"), "retransformClass with the agent: bytes that pass -Xverify:all: " + String.join(" ", r));
        check.equal("broken threw Native exception happened - see the log", a.lineStarting("broken "),
            "retransformClass of a class cut short");
      }
      String ready = a.lineStarting("ready ");
      pids.add(ready == null ? -1 : Integer.parseInt(ready.substring(6)));
    }
    int[] marked = Natives.fillMarked(1);
    int seen = 0;
    for (int i = 0; marked != null && i + 2 < marked.length; i += 3) {
      if (pids.contains(marked[i]) && (marked[i + 2] & 1) != 0) seen++;
    }
    check.equal(2, seen, "fillMarked sees both agent JVMs");
    check.that(marked != null && marked.length % 3 == 0, "triples");
    int[] none = Natives.fillMarked(0);
    check.that(none != null && none.length == 0, "an empty mask selects nothing");
    check.equal("AgentSide", Natives.getSessionNameFromMarker(pids.get(0)), "session name from the marker");
    check.equal("", Natives.getSessionNameFromMarker(endedPid()), "no marker");
    int[] special = Natives.getSpecialJavaPids();
    boolean both = true;
    for (int pid : pids) {
      boolean found = false;
      for (int s : special) found |= s == pid;
      both &= found;
    }
    check.that(both, "getSpecialJavaPids lists the agent JVMs");
    for (int s : special) check.that(s != ProcessHandle.current().pid(), "not the own process");
    Files.createFile(stop.toPath());
    for (Started a : agents) check.equal(0, a.process.waitFor(), "agent JVM ends");
    StringBuilder agentLogs = new StringBuilder();
    try (java.util.stream.Stream<Path> files = Files.list(logs)) {
      for (Path f : (Iterable<Path>) files::iterator) {
        if (f.toString().endsWith(".log")) agentLogs.append(Files.readString(f));
      }
    }
    check.that(agentLogs.indexOf("error: exception caught at ProcessUtilityNatives.cpp:44\n") >= 0
        && agentLogs.indexOf("warning: the previous exception happened while processing zor/Broken\n") >= 0,
        "the failed transformation is logged");
  }
}
