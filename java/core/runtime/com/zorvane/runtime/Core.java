package com.zorvane.runtime;

import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.text.SimpleDateFormat;
import java.util.Date;

/**
 * The agent's Java runtime entry: the library loads this class at VM
 * initialisation, hands it the start-up settings through {@link #init} and
 * calls back into it at VM death.
 *
 * Two system properties serve the agent's own tests: "zorvane.runtime.trace"
 * names a file to which every call from the library is appended as a line,
 * and "zorvane.runtime.refuseInit=true" makes {@link #init} refuse to start.
 * "zorvane.runtime.tablesOnExit" names a file that receives the decoded
 * tables (call trees included) when the JVM exits.
 */
public final class Core {
    private Core() {
    }

    private static volatile Settings settings;

    /** Method ids below this bound can be excluded by adaptive tracing. */
    private static final int ADAPTIVE_ID_LIMIT = 8000000;
    private static volatile int[] adaptiveExclusions;

    /** The settings handed over by the library. */
    static final class Settings {
        final int portFrom;
        final int portTo;
        final String listen;
        final String sessionName;
        final String snapshotNameFormat;
        final String snapshotDir;
        final String profilerDir;
        final int idePort;
        final long sessionId;
        final int delayMs;
        final int telemetryLimit;
        final boolean oomeDumper;
        final String triggers;

        Settings(int portFrom, int portTo, String listen, String sessionName, String snapshotNameFormat,
                 String snapshotDir, String profilerDir, int idePort, long sessionId, int delayMs,
                 int telemetryLimit, boolean oomeDumper, String triggers) {
            this.portFrom = portFrom;
            this.portTo = portTo;
            this.listen = listen;
            this.sessionName = sessionName;
            this.snapshotNameFormat = snapshotNameFormat;
            this.snapshotDir = snapshotDir;
            this.profilerDir = profilerDir;
            this.idePort = idePort;
            this.sessionId = sessionId;
            this.delayMs = delayMs;
            this.telemetryLimit = telemetryLimit;
            this.oomeDumper = oomeDumper;
            this.triggers = triggers;
        }
    }

    /**
     * Accepts the start-up settings. Starts no thread of its own and returns
     * at once; false means the runtime refuses to run.
     */
    public static boolean init(int portFrom, int portTo, String listen, String sessionName,
                               String snapshotNameFormat, String snapshotDir, String profilerDir,
                               int idePort, long sessionId, int delayMs, int telemetryLimit,
                               boolean oomeDumper, String triggers) {
        trace("init " + portFrom + " " + portTo + " " + listen + " " + sessionName + " " + snapshotNameFormat
                + " [" + snapshotDir + "] [" + profilerDir + "] " + idePort + " " + sessionId + " " + delayMs
                + " " + telemetryLimit + " " + oomeDumper + " [" + triggers.replace('\n', '|') + "]");
        if ("true".equals(System.getProperty("zorvane.runtime.refuseInit"))) {
            return false;
        }
        settings = new Settings(portFrom, portTo, listen, sessionName, snapshotNameFormat, snapshotDir,
                profilerDir, idePort, sessionId, delayMs, telemetryLimit, oomeDumper, triggers);
        announce(portFrom, portTo);
        String tablesOnExit = System.getProperty("zorvane.runtime.tablesOnExit");
        if (tablesOnExit != null && !tablesOnExit.isEmpty()) {
            Runtime.getRuntime().addShutdownHook(new Thread(() -> TablesOnExit.write(tablesOnExit),
                    "ZORAgent-TablesOnExit"));
        }
        return true;
    }

    /** The kind of agent this runtime announces in its marker: a profiled JVM. */
    static final int MARKER_TYPE_PROFILED_JVM = 1;

    /**
     * Announces this JVM to the profiler's tools on the machine: its marker
     * names the first free port of the configured range (0 without a range),
     * which no other agent then picks.
     */
    private static void announce(int portFrom, int portTo) {
        try {
            int port = 0;
            if (portFrom > 0) {
                int[] free = Callback.getFreePorts(portFrom, portTo);
                if (free != null && free.length > 0) {
                    port = free[0];
                }
            }
            Callback.createMarker(port, MARKER_TYPE_PROFILED_JVM);
        } catch (RuntimeException e) {
            // The library has logged why; the runtime runs unannounced.
        }
    }

    public static boolean isInitialized() {
        return settings != null;
    }

    /** Runs the triggers registered for JVM exit. */
    public static void runOnJvmExitTriggers() {
        trace("runOnJvmExitTriggers");
    }

    /** Tells a connected profiler front end that the JVM exits. */
    public static void notifyBcOnJvmExit() {
        trace("notifyBcOnJvmExit");
    }

    /** Captures the snapshot on exit: a memory snapshot when memory is 1. */
    public static void captureSnapshotOnExit(long memory) {
        trace("captureSnapshotOnExit " + memory);
        Settings s = settings;
        if (s == null || s.snapshotDir == null || s.snapshotDir.isEmpty()) {
            // Without a snapshot directory (option "dir") nothing is written.
            return;
        }
        File file = snapshotFile(s, memory == 1);
        String error;
        try {
            error = Callback.captureSnapshot(file.getPath(), 0, memory == 1 ? 1 : 0);
        } catch (RuntimeException e) {
            error = String.valueOf(e.getMessage());
        } finally {
            reservationOf(file).delete();
        }
        Callback.messageToLogFile(error == null ? "Snapshot on exit written: " + file.getPath()
                : "Snapshot on exit not written: " + error);
    }

    /**
     * The file of a snapshot in the snapshot directory: the name format with
     * "{sessionname}" and "{date}" filled in, "-memory" for a memory snapshot,
     * "-2", "-3"... when the name is taken. A name is taken by creating its
     * reservation ("<name>.lock") exclusively, and stays reserved until the
     * caller deletes the reservation: JVMs that exit at the same moment into
     * one directory get different names, while the capture gives the
     * snapshot its name only when it is complete. A name whose snapshot
     * already exists is passed over.
     */
    static File snapshotFile(Settings s, boolean memory) {
        String date = new SimpleDateFormat("yyyy-MM-dd-HHmmss").format(new Date());
        String base = s.snapshotNameFormat.replace("{sessionname}", s.sessionName).replace("{date}", date)
                .replace('/', '_').replace('\\', '_');
        if (memory) {
            base = base + "-memory";
        }
        for (int n = 1; ; n++) {
            File file = new File(s.snapshotDir, base + (n == 1 ? "" : "-" + n) + ".snapshot");
            try {
                if (!reservationOf(file).createNewFile()) {
                    continue;
                }
            } catch (IOException e) {
                // The directory takes no file: the capture says why.
                return file;
            }
            if (!Files.exists(file.toPath(), LinkOption.NOFOLLOW_LINKS)) {
                return file;
            }
            reservationOf(file).delete();
        }
    }

    static File reservationOf(File snapshot) {
        return new File(snapshot.getPath() + ".lock");
    }

    /**
     * Prepares a run of CPU tracing: the adaptive exclusion bitmap starts
     * empty, as the library's exclusion flags do.
     */
    public static boolean setupTracing() {
        adaptiveExclusions = new int[ADAPTIVE_ID_LIMIT / 32];
        trace("setupTracing");
        return true;
    }

    /** Excludes a method from CPU tracing for the rest of the run. */
    public static void excludeByAdaptiveTracing(int methodId) {
        int[] bits = adaptiveExclusions;
        if (bits == null || methodId < 0 || methodId >= ADAPTIVE_ID_LIMIT) {
            return;
        }
        synchronized (Core.class) {
            bits[methodId >>> 5] |= 1 << (methodId & 31);
        }
    }

    static boolean isExcludedByAdaptiveTracing(int methodId) {
        int[] bits = adaptiveExclusions;
        return bits != null && methodId >= 0 && methodId < ADAPTIVE_ID_LIMIT
                && (bits[methodId >>> 5] & (1 << (methodId & 31))) != 0;
    }

    /** Makes sure the unsafe memory access of the counting bodies is available. */
    public static boolean ensureUnsafeCreated() {
        return Callback.ensureUnsafe();
    }

    private static void trace(String line) {
        String path = System.getProperty("zorvane.runtime.trace");
        if (path == null || path.isEmpty()) {
            return;
        }
        synchronized (Core.class) {
            try (FileOutputStream out = new FileOutputStream(path, true)) {
                out.write((line + "\n").getBytes(StandardCharsets.UTF_8));
            } catch (IOException e) {
                // the trace is a test aid only
            }
        }
    }
}
