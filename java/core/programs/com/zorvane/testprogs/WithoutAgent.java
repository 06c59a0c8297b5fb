package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;
import java.io.InputStream;

/**
 * Loads the library as a plain JNI library, with no agent in the JVM, and
 * calls every Callback native once with the arguments the runtime would pass.
 * Prints one "name=result" line per call: "returned <value>" (values that
 * differ from run to run are printed as checks) or the exception's class and
 * message. The name goes to the standard error stream before each call, so
 * that a crash names the native that caused it.
 *   WithoutAgent LIBRARY SCRATCH_DIRECTORY
 */
public final class WithoutAgent {
    private WithoutAgent() {
    }

    interface Call {
        Object run() throws Exception;
    }

    static void attempt(String name, Call call) {
        System.err.println("calling " + name);
        System.err.flush();
        String result;
        try {
            Object value = call.run();
            result = "returned " + describe(value);
        } catch (Throwable e) {
            result = e.getClass().getName() + ": " + e.getMessage();
        }
        System.out.println(name + "=" + result);
        System.out.flush();
    }

    static String describe(Object value) {
        if (value instanceof int[]) return "int[" + ((int[]) value).length + "]";
        if (value instanceof byte[]) return "byte[" + (((byte[]) value).length > 0 ? "non-empty" : "0") + "]";
        if (value instanceof String[]) return "String[" + ((String[]) value).length + "]";
        return String.valueOf(value);
    }

    /** A field that setFieldObjectValue writes. */
    String text = "before";

    static byte[] classBytes(Class<?> c) throws Exception {
        try (InputStream in = c.getResourceAsStream(c.getSimpleName() + ".class")) {
            return in.readAllBytes();
        }
    }

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        final String scratch = args[1];
        final long pid = ProcessHandle.current().pid();
        final Object someObject = new Object();
        final WithoutAgent holder = new WithoutAgent();
        final Process shortChild = new ProcessBuilder("true").start();

        attempt("addProbePath", () -> {
            Callback.addProbePath(scratch + "/probes.jar");
            return null;
        });
        attempt("addSnapshotInfo", () -> {
            Callback.addSnapshotInfo("key", 1);
            return null;
        });
        attempt("advanceGeneration", () -> {
            Callback.advanceGeneration("second");
            return null;
        });
        attempt("callObjectMethod0", () -> Callback.callObjectMethod0(Integer.class, Integer.valueOf(7),
                Callback.getMethodID(Object.class, "toString", "()Ljava/lang/String;", false)));
        attempt("callObjectMethod1", () -> Callback.callObjectMethod1(String.class, "ab",
                Callback.getMethodID(String.class, "concat", "(Ljava/lang/String;)Ljava/lang/String;", false), "cd"));
        attempt("captureSnapshot", () -> Callback.captureSnapshot(scratch + "/a.snapshot", 0, 0));
        attempt("clearAllocationData", () -> {
            Callback.clearAllocationData();
            return null;
        });
        attempt("clearCpuData", () -> {
            Callback.clearCpuData();
            return null;
        });
        attempt("clearEventTables", () -> {
            Callback.clearEventTables("Message");
            return null;
        });
        attempt("clearExceptions", () -> {
            Callback.clearExceptions();
            return null;
        });
        attempt("clearMonitorData", () -> {
            Callback.clearMonitorData();
            return null;
        });
        attempt("closeEventTableRow", () -> {
            Callback.closeEventTableRow(32, 1, false, "end");
            return null;
        });
        attempt("correctUptimeMs", () -> {
            long before = Callback.getUptimeMs();
            Callback.correctUptimeMs(before + 100000);
            return Callback.getUptimeMs() >= before + 100000;
        });
        attempt("createEventTable", () -> Callback.createEventTable("probe", "T|1|I:a"));
        attempt("createEventTableRow", () -> Callback.createEventTableRow(32));
        attempt("createMarker", () -> {
            Callback.createMarker(10001, 1);
            return null;
        });
        long[] map = new long[1];
        attempt("createObjectMap", () -> {
            map[0] = Callback.createObjectMap();
            return map[0] != 0;
        });
        attempt("deleteEventTableRow", () -> {
            Callback.deleteEventTableRow(32, 1);
            return null;
        });
        attempt("objectMapGet", () -> Callback.objectMapGet(map[0], someObject));
        attempt("objectMapPut", () -> Callback.objectMapPut(map[0], someObject, 5, false, 0));
        attempt("deleteObjectMap", () -> {
            Callback.deleteObjectMap(map[0]);
            return null;
        });
        attempt("dispatchLong", () -> Callback.dispatchLong("d_getPid") == pid);
        attempt("dispatchNullable", () -> Callback.dispatchNullable("d_get_platform", null));
        attempt("dispatchNullable.d_clear_charts", () -> Callback.dispatchNullable("d_clear_charts", null));
        attempt("dispatchNullable.d_command_line",
                () -> ((String[]) Callback.dispatchNullable("d_command_line", null)).length > 1);
        attempt("excludeThreadFromAsyncSampling", () -> {
            Callback.excludeThreadFromAsyncSampling();
            return null;
        });
        attempt("findLoadedClass", () -> Callback.findLoadedClass("java.lang.String"));
        attempt("findPropertyRecordIndex", () -> Callback.findPropertyRecordIndex(1));
        attempt("findSnapshot", () -> Callback.findSnapshot(scratch + "/a.snapshot"));
        attempt("forceGarbageCollectionJvmti", () -> Callback.forceGarbageCollectionJvmti());
        attempt("getAllocationRecordingSettingsRecordEach", () -> Callback.getAllocationRecordingSettingsRecordEach());
        attempt("getAllocationRecordingSettingsSizeLimit", () -> Callback.getAllocationRecordingSettingsSizeLimit());
        attempt("getCapabilities", () -> "0x" + Long.toHexString(Callback.getCapabilities()));
        attempt("getDatabaseStatistics", () -> Callback.getDatabaseStatistics());
        attempt("getEventTableDescription", () -> Callback.getEventTableDescription(32));
        attempt("getFieldId", () -> Callback.getFieldId(Integer.class, "value", "I", false) != 0);
        attempt("getFieldIntValue", () -> Callback.getFieldIntValue(Integer.class, Integer.valueOf(7),
                Callback.getFieldId(Integer.class, "value", "I", false)));
        attempt("getFieldLongValue", () -> Callback.getFieldLongValue(Long.class, Long.valueOf(8),
                Callback.getFieldId(Long.class, "value", "J", false)));
        attempt("getFieldObjectValue", () -> Callback.getFieldObjectValue(Boolean.class, null,
                Callback.getFieldId(Boolean.class, "TRUE", "Ljava/lang/Boolean;", true)));
        attempt("getFreePorts", () -> Callback.getFreePorts(0, 0));
        attempt("getFrozenThreadsImpl", () -> Callback.getFrozenThreadsImpl(1000));
        attempt("getMethodID", () -> Callback.getMethodID(Object.class, "hashCode", "()I", false) != 0);
        attempt("getNativeAllocationCounterResult", () -> Callback.getNativeAllocationCounterResult());
        attempt("getPhase", () -> Callback.getPhase());
        attempt("getProbes", () -> Callback.getProbes(1));
        attempt("getProcessCpuTimeNs", () -> Callback.getProcessCpuTimeNs(false) > 0);
        attempt("getProcessID", () -> Callback.getProcessID(pid) == pid);
        attempt("getProcessMemoryUsage", () -> Callback.getProcessMemoryUsage() > 0);
        attempt("getProcessPhysicalMemoryUsage", () -> Callback.getProcessPhysicalMemoryUsage() > 0);
        attempt("getStatus", () -> "0x" + Long.toHexString(Callback.getStatus()));
        attempt("getStrID", () -> Callback.getStrID("text"));
        attempt("getTelemetryPeriodMs", () -> Callback.getTelemetryPeriodMs());
        attempt("getTimeNsForTracing", () -> Callback.getTimeNsForTracing() > 0);
        attempt("getTopEventTableNames", () -> Callback.getTopEventTableNames());
        attempt("getTotalCreatedObjectSize", () -> Callback.getTotalCreatedObjectSize());
        attempt("getUptimeMs", () -> Callback.getUptimeMs() >= 0);
        attempt("isLiveObjectID", () -> Callback.isLiveObjectID(1));
        attempt("isProbeOn", () -> Callback.isProbeOn("com.zorvane.probes.builtin.Files"));
        attempt("message", () -> {
            Callback.message("a message", "its detail");
            return null;
        });
        attempt("messageToLogFile", () -> {
            Callback.messageToLogFile("to the log");
            return null;
        });
        attempt("messageToStderr", () -> {
            Callback.messageToStderr("to stderr\n");
            return null;
        });
        attempt("messageToStdout", () -> {
            Callback.messageToStdout("to stdout\n");
            return null;
        });
        attempt("messageToTable", () -> {
            Callback.messageToTable("Category", "message", "detail");
            return null;
        });
        attempt("objectGetID", () -> Callback.objectGetID(someObject));
        attempt("onUncaughtException", () -> {
            Callback.onUncaughtException();
            return null;
        });
        attempt("patchTemplateClass", () -> Callback.patchTemplateClass(new String[] {"%NAME%", "x"}));
        attempt("registerProbesByBytecode",
                () -> Callback.registerProbesByBytecode(new byte[][] {classBytes(WithoutAgent.class)}, false, false));
        attempt("registerProbesByName",
                () -> Callback.registerProbesByName(new String[] {"com.zorvane.testprogs.WithoutAgent"}));
        attempt("registerProcessExitListener", () -> {
            Callback.registerProcessExitListener(shortChild.pid(), 41);
            return null;
        });
        attempt("retransformClassesLoadedBeforeAgentAttached", () -> {
            Callback.retransformClassesLoadedBeforeAgentAttached();
            return null;
        });
        attempt("setEventTableInt32Column", () -> {
            Callback.setEventTableInt32Column(32, 1, 0, 5);
            return null;
        });
        attempt("setEventTableLongColumn", () -> {
            Callback.setEventTableLongColumn(32, 1, 0, 5);
            return null;
        });
        attempt("setEventTableStringColumn", () -> {
            Callback.setEventTableStringColumn(32, 1, 0, "five");
            return null;
        });
        attempt("setFieldObjectValue", () -> {
            Callback.setFieldObjectValue(WithoutAgent.class, holder,
                    Callback.getFieldId(WithoutAgent.class, "text", "Ljava/lang/String;", false), "after");
            return holder.text;
        });
        attempt("setMinimumRecordedLastingEventTime", () -> {
            Callback.setMinimumRecordedLastingEventTime(32, 10);
            return null;
        });
        attempt("setProbeActivityModes", () -> Callback.setProbeActivityModes(
                new String[] {"com.zorvane.probes.builtin.Files"}, new int[] {0}));
        attempt("setProperty", () -> Callback.setProperty("a", "b"));
        attempt("setPropertyByRecordIndex", () -> {
            Callback.setPropertyByRecordIndex(1, 1);
            return null;
        });
        attempt("shouldSkipThread", () -> Callback.shouldSkipThread());
        attempt("startAllocationRecording", () -> Callback.startAllocationRecording(1, 4096, 2, null));
        attempt("startCpuProfiling", () -> Callback.startCpuProfiling(4, null));
        attempt("startCpuProfiling.tracing", () -> Callback.startCpuProfiling(12, null));
        attempt("startExceptionProfiling", () -> {
            Callback.startExceptionProfiling();
            return null;
        });
        attempt("startMonitorProfiling", () -> Callback.startMonitorProfiling());
        attempt("startStackTelemetry", () -> {
            Callback.startStackTelemetry();
            return null;
        });
        attempt("stopAllocationRecording", () -> {
            Callback.stopAllocationRecording();
            return null;
        });
        attempt("stopCpuProfiling", () -> {
            Callback.stopCpuProfiling(true);
            return null;
        });
        attempt("stopExceptionProfiling", () -> {
            Callback.stopExceptionProfiling();
            return null;
        });
        attempt("stopMonitorProfiling", () -> {
            Callback.stopMonitorProfiling();
            return null;
        });
        attempt("stopStackTelemetry", () -> {
            Callback.stopStackTelemetry();
            return null;
        });
        attempt("storeTelemetryRecord", () -> {
            Callback.storeTelemetryRecord(new int[1], new int[12], new int[0], new int[0]);
            return null;
        });
        attempt("throwException", () -> {
            Callback.throwException(IllegalStateException.class);
            return null;
        });
        attempt("unregisterProbes", () -> {
            Callback.unregisterProbes(new String[] {"com.zorvane.probes.builtin.Files"});
            return null;
        });
        attempt("validateMethodPattern", () -> Callback.validateMethodPattern("java.io.File:exists()"));
        attempt("writeTables", () -> {
            Callback.writeTables(-1, 0xFFFFF, null);
            return null;
        });
        attempt("zorInit0", () -> Callback.zorInit0(someObject, 1, 1, (short) 0));
        attempt("zorMethodEntry0", () -> Callback.zorMethodEntry0(1));
        attempt("zorMethodExit0", () -> {
            Callback.zorMethodExit0(1, 0);
            return null;
        });
        attempt("zorMethodLine0", () -> {
            Callback.zorMethodLine0(1);
            return null;
        });
        // The listener registered above answers once its process has ended.
        shortChild.waitFor();
        attempt("getExitedProcesses", () -> {
            for (int i = 0; i < 500; i++) {
                int[] pairs = Callback.getExitedProcesses();
                if (pairs != null) return pairs.length == 2 && pairs[0] == 41;
                Thread.sleep(20);
            }
            return "nothing after 10 s";
        });
        System.out.println("end");
    }
}
