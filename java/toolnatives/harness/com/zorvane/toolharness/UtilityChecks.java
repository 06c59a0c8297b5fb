package com.zorvane.toolharness;

import com.zorvane.Natives;
import java.io.IOException;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

/** The utility natives of the heap-analysis group. */
final class UtilityChecks {
  private final Check check;
  private final Path work;

  UtilityChecks(Check check, Path work) {
    this.check = check;
    this.work = work;
  }

  void run() throws IOException {
    longArrays();
    processesAndMachine();
    freePorts();
    wildcards();
    databaseHandles();
  }

  private void databaseHandles() {
    check.group("database handles");
    long handle = Natives.createDatabaseImpl("harness");
    check.that(handle != 0, "createDatabaseImpl gives a handle");
    check.noThrow(() -> Natives.deleteDatabaseImpl(handle), "deleteDatabaseImpl");
    check.noThrow(() -> Natives.deleteDatabaseImpl(0), "deleteDatabaseImpl(0) is ignored");
  }

  private Path longFile(String name, long... values) throws IOException {
    ByteBuffer buffer = ByteBuffer.allocate(values.length * 8).order(ByteOrder.LITTLE_ENDIAN);
    for (long v : values) buffer.putLong(v);
    Path path = work.resolve(name);
    Files.write(path, buffer.array());
    return path;
  }

  private void longArrays() throws IOException {
    check.group("readLongArrayFromFile");
    Path exact = longFile("exact.bin", 1, -2, Long.MAX_VALUE);
    long[] values = new long[3];
    Natives.readLongArrayFromFile(exact.toString(), values);
    check.that(values[0] == 1 && values[1] == -2 && values[2] == Long.MAX_VALUE, "exact file");
    long[] prefix = new long[2];
    Natives.readLongArrayFromFile(exact.toString(), prefix);
    check.that(prefix[0] == 1 && prefix[1] == -2, "a longer file is read as far as the array goes");
    long[] longer = {9, 9, 9, 9, 9};
    check.throwsExactly(RuntimeException.class, "Read error: " + exact,
        () -> Natives.readLongArrayFromFile(exact.toString(), longer), "a shorter file");
    check.that(longer[0] == 1 && longer[2] == Long.MAX_VALUE && longer[3] == 0 && longer[4] == 0,
        "a shorter file fills what it holds and zeroes the rest");
    check.noThrow(() -> Natives.readLongArrayFromFile(exact.toString(), new long[0]), "an empty array");
    Path bytes = work.resolve("le.bin");
    Files.write(bytes, new byte[] {1, 0, 0, 0, 0, 0, 0, (byte) 0x80});
    long[] one = new long[1];
    Natives.readLongArrayFromFile(bytes.toString(), one);
    check.equal(-9223372036854775807L, one[0], "little-endian");
    Path missing = work.resolve("missing.bin");
    check.throwsExactly(RuntimeException.class, "Failed to open file: " + missing,
        () -> Natives.readLongArrayFromFile(missing.toString(), new long[1]), "a missing file");
    check.throwsExactly(RuntimeException.class, NativesHarness.ASSERTION,
        () -> Natives.readLongArrayFromFile(exact.toString(), null), "a null array");

    // Arrays of many blocks: filled in order, a short file zeroes the rest.
    long[] many = new long[50001];
    for (int i = 0; i < many.length; i++) many[i] = i * 0x100000001L - 7;
    Path big = longFile("big.bin", many);
    long[] back = new long[many.length];
    Natives.readLongArrayFromFile(big.toString(), back);
    check.that(java.util.Arrays.equals(many, back), "an array of several blocks");
    long[] twice = new long[2 * many.length];
    java.util.Arrays.fill(twice, 5);
    check.throwsExactly(RuntimeException.class, "Read error: " + big,
        () -> Natives.readLongArrayFromFile(big.toString(), twice), "a file half as long as the array");
    boolean filled = java.util.Arrays.equals(many, java.util.Arrays.copyOf(twice, many.length));
    for (int i = many.length; i < twice.length; i++) filled &= twice[i] == 0;
    check.that(filled, "the file's values, then zeros");
    slowFile();
  }

  // A file that delivers its bytes slowly (a pipe) keeps the reading thread
  // waiting, but never the garbage collector: another thread that allocates
  // (and so needs collections) goes on before the data arrives.
  private void slowFile() {
    Path fifo = work.resolve("slow.fifo");
    try {
      Process mkfifo = new ProcessBuilder("mkfifo", fifo.toString()).inheritIO().start();
      check.equal(0, mkfifo.waitFor(), "mkfifo");
      long[] values = new long[2];
      Throwable[] failure = new Throwable[1];
      Thread reader = new Thread(() -> {
        try {
          Natives.readLongArrayFromFile(fifo.toString(), values);
        } catch (Throwable t) {
          failure[0] = t;
        }
      });
      reader.start();
      // Allocating far more than the heap holds needs collections.
      java.util.concurrent.atomic.AtomicLong allocated = new java.util.concurrent.atomic.AtomicLong();
      Thread collector = new Thread(() -> {
        for (int i = 0; i < 2048; i++) allocated.addAndGet(new byte[1 << 20].length);
      });
      try (java.io.OutputStream out = Files.newOutputStream(fifo)) {
        // The reader has the pipe open: it waits for the bytes in the native.
        while (reader.isAlive() && !inNative(reader, "readLongArrayFromFile")) Thread.sleep(1);
        collector.start();
        // However slowly the machine runs it, the allocation goes on to its
        // end; a collection held up by the read would stop it for good (a
        // minute without any progress counts as that).
        long progress = System.nanoTime();
        for (long seen = -1; collector.isAlive() && System.nanoTime() - progress < 60_000_000_000L; ) {
          collector.join(100);
          if (allocated.get() != seen) {
            seen = allocated.get();
            progress = System.nanoTime();
          }
        }
        check.that(!collector.isAlive(), "allocation goes on while a slow file is read");
        ByteBuffer data = ByteBuffer.allocate(16).order(ByteOrder.LITTLE_ENDIAN).putLong(11).putLong(-12);
        out.write(data.array());
      }
      collector.join();
      reader.join();
      check.equal(2048L << 20, allocated.get(), "bytes allocated meanwhile");
      check.that(failure[0] == null, "reading the slow file: " + failure[0]);
      check.that(values[0] == 11 && values[1] == -12, "the slow file's values");
    } catch (IOException | InterruptedException e) {
      check.that(false, "slow file: " + e);
    }
  }

  /** Whether the thread runs the named native method now (its top frame). */
  private static boolean inNative(Thread thread, String method) {
    StackTraceElement[] stack = thread.getStackTrace();
    return stack.length > 0 && stack[0].isNativeMethod() && stack[0].getMethodName().equals(method);
  }

  private void processesAndMachine() throws IOException {
    check.group("processes and machine");
    int pid = Natives.getPid();
    check.equal(ProcessHandle.current().pid(), pid, "getPid");
    check.that(Natives.isLivePid(pid), "the own process is alive");
    check.that(!Natives.isLivePid(0x7ffffff0), "a pid no process has");
    String temp = Natives.getDefaultTaDir();
    check.that(temp != null && Files.isDirectory(Path.of(temp)), "temporary directory " + temp);
    long expected = -1;
    for (String line : Files.readAllLines(Path.of("/proc/meminfo"))) {
      if (line.startsWith("MemTotal:")) expected = Long.parseLong(line.replaceAll("[^0-9]", "")) * 1024;
    }
    check.equal(expected, Natives.getSystemPhysicalMemorySize(), "physical memory");
  }

  private void freePorts() throws IOException {
    check.group("getFreePort");
    check.equal(-1, Natives.getFreePort(10, 9), "from > to");
    try (ServerSocket taken = new ServerSocket(0, 1, InetAddress.getLoopbackAddress())) {
      int port = taken.getLocalPort();
      check.equal(-1, Natives.getFreePort(port, port), "a port someone listens on (127.0.0.1:" + port + ")");
      int next = Natives.getFreePort(port, Math.min(port + 20, 65535));
      check.that(next > port && next <= port + 20, "the listened port is skipped: " + next);
    }
    int free;
    try (ServerSocket probe = new ServerSocket(0, 1, InetAddress.getLoopbackAddress())) {
      free = probe.getLocalPort();
    }
    check.equal(free, Natives.getFreePort(free, free), "a port nobody uses");
  }

  private void wildcards() {
    check.group("matches");
    Object[][] cases = {
      {"a*c", "abbc", true}, {"a*c", "abcd", false}, {"*", "", true}, {"", "", true}, {"", "a", false},
      {null, "", true}, {null, "a", false}, {"a", null, false}, {"*", null, true}, {"A*", "abc", false},
      {"**b", "ab", true}, {"a?c", "abc", false}, {"a*", "a", true},
    };
    for (Object[] c : cases) {
      check.equal(c[2], Natives.matches((String) c[0], (String) c[1]), "matches(" + c[0] + ", " + c[1] + ")");
    }
  }
}
