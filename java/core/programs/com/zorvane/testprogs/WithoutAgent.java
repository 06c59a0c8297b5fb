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

    interface VoidCall {
        void run() throws Exception;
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

    /** A call that returns nothing: "returned null" when it returns. */
    static void call(String name, VoidCall call) {
        attempt(name, () -> {
            call.run();
            return null;
        });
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

        call("addProbePath", () -> Callback.addProbePath(scratch + "/probes.jar"));
        call("addSnapshotInfo", () -> Callback.addSnapshotInfo("key", 1));
        call("advanceGeneration", () -> Callback.advanceGeneration("second"));
        attempt("callObjectMethod0", () -> Callback.callObjectMethod0(Integer.class, Integer.valueOf(7),
                Callback.getMethodID(Object.class, "toString", "()Ljava/lang/String;", false)));
        attempt("callObjectMethod1", () -> Callback.callObjectMethod1(String.class, "ab",
                Callback.getMethodID(String.class, "concat", "(Ljava/lang/String;)Ljava/lang/String;", false), "cd"));
        attempt("captureSnapshot", () -> Callback.captureSnapshot(scratch + "/a.snapshot", 0, 0));
        call("clearAllocationData", Callback::clearAllocationData);
        call("clearCpuData", Callback::clearCpuData);
        call("clearEventTables", () -> Callback.clearEventTables("Message"));
        call("clearExceptions", Callback::clearExceptions);
        call("clearMonitorData", Callback::clearMonitorData);
        call("closeEventTableRow", () -> Callback.closeEventTableRow(32, 1, false, "end"));
        attempt("correctUptimeMs", () -> {
            long before = Callback.getUptimeMs();
            Callback.correctUptimeMs(before + 100000);
            return Callback.getUptimeMs() >= before + 100000;
        });
        attempt("createEventTable", () -> Callback.createEventTable("probe", "T|1|I:a"));
        attempt("createEventTableRow", () -> Callback.createEventTableRow(32));
        call("createMarker", () -> Callback.createMarker(10001, 1));
        long[] map = new long[1];
        attempt("createObjectMap", () -> {
            map[0] = Callback.createObjectMap();
            return map[0] != 0;
        });
        call("deleteEventTableRow", () -> Callback.deleteEventTableRow(32, 1));
        attempt("objectMapGet", () -> Callback.objectMapGet(map[0], someObject));
        attempt("objectMapPut", () -> Callback.objectMapPut(map[0], someObject, 5, false, 0));
        call("deleteObjectMap", () -> Callback.deleteObjectMap(map[0]));
        attempt("dispatchLong", () -> Callback.dispatchLong("d_getPid") == pid);
        attempt("dispatchNullable", () -> Callback.dispatchNullable("d_get_platform", null));
        attempt("dispatchNullable.d_clear_charts", () -> Callback.dispatchNullable("d_clear_charts", null));
        attempt("dispatchNullable.d_command_line",
                () -> ((String[]) Callback.dispatchNullable("d_command_line", null)).length > 1);
        call("excludeThreadFromAsyncSampling", Callback::excludeThreadFromAsyncSampling);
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
        call("message", () -> Callback.message("a message", "its detail"));
        call("messageToLogFile", () -> Callback.messageToLogFile("to the log"));
        call("messageToStderr", () -> Callback.messageToStderr("to stderr\n"));
        call("messageToStdout", () -> Callback.messageToStdout("to stdout\n"));
        call("messageToTable", () -> Callback.messageToTable("Category", "message", "detail"));
        attempt("objectGetID", () -> Callback.objectGetID(someObject));
        call("onUncaughtException", Callback::onUncaughtException);
        attempt("patchTemplateClass", () -> Callback.patchTemplateClass(new String[] {"%NAME%", "x"}));
        attempt("registerProbesByBytecode",
                () -> Callback.registerProbesByBytecode(new byte[][] {classBytes(WithoutAgent.class)}, false, false));
        attempt("registerProbesByName",
                () -> Callback.registerProbesByName(new String[] {"com.zorvane.testprogs.WithoutAgent"}));
        call("registerProcessExitListener", () -> Callback.registerProcessExitListener(shortChild.pid(), 41));
        call("retransformClassesLoadedBeforeAgentAttached", Callback::retransformClassesLoadedBeforeAgentAttached);
        call("setEventTableInt32Column", () -> Callback.setEventTableInt32Column(32, 1, 0, 5));
        call("setEventTableLongColumn", () -> Callback.setEventTableLongColumn(32, 1, 0, 5));
        call("setEventTableStringColumn", () -> Callback.setEventTableStringColumn(32, 1, 0, "five"));
        attempt("setFieldObjectValue", () -> {
            Callback.setFieldObjectValue(WithoutAgent.class, holder,
                    Callback.getFieldId(WithoutAgent.class, "text", "Ljava/lang/String;", false), "after");
            return holder.text;
        });
        call("setMinimumRecordedLastingEventTime", () -> Callback.setMinimumRecordedLastingEventTime(32, 10));
        attempt("setProbeActivityModes", () -> Callback.setProbeActivityModes(
                new String[] {"com.zorvane.probes.builtin.Files"}, new int[] {0}));
        attempt("setProperty", () -> Callback.setProperty("a", "b"));
        call("setPropertyByRecordIndex", () -> Callback.setPropertyByRecordIndex(1, 1));
        attempt("shouldSkipThread", () -> Callback.shouldSkipThread());
        attempt("startAllocationRecording", () -> Callback.startAllocationRecording(1, 4096, 2, null));
        attempt("startCpuProfiling", () -> Callback.startCpuProfiling(4, null));
        attempt("startCpuProfiling.tracing", () -> Callback.startCpuProfiling(12, null));
        call("startExceptionProfiling", Callback::startExceptionProfiling);
        attempt("startMonitorProfiling", () -> Callback.startMonitorProfiling());
        call("startStackTelemetry", Callback::startStackTelemetry);
        call("stopAllocationRecording", Callback::stopAllocationRecording);
        call("stopCpuProfiling", () -> Callback.stopCpuProfiling(true));
        call("stopExceptionProfiling", Callback::stopExceptionProfiling);
        call("stopMonitorProfiling", Callback::stopMonitorProfiling);
        call("stopStackTelemetry", Callback::stopStackTelemetry);
        call("storeTelemetryRecord",
                () -> Callback.storeTelemetryRecord(new int[1], new int[12], new int[0], new int[0]));
        call("throwException", () -> Callback.throwException(IllegalStateException.class));
        call("unregisterProbes", () -> Callback.unregisterProbes(new String[] {"com.zorvane.probes.builtin.Files"}));
        attempt("validateMethodPattern", () -> Callback.validateMethodPattern("java.io.File:exists()"));
        call("writeTables", () -> Callback.writeTables(-1, 0xFFFFF, null));
        attempt("zorInit0", () -> Callback.zorInit0(someObject, 1, 1, (short) 0));
        attempt("zorMethodEntry0", () -> Callback.zorMethodEntry0(1));
        call("zorMethodExit0", () -> Callback.zorMethodExit0(1, 0));
        call("zorMethodLine0", () -> Callback.zorMethodLine0(1));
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
