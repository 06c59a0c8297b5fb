package com.zorvane.runtime;

/**
 * The agent's entry points into the native library. The natives are bound by
 * the library at VM start (RegisterNatives) and are also exported under their
 * JNI names. The four methods that instrumented code calls
 * ({@link #zorMethodEntry}, {@link #zorMethodExit}, {@link #zorMethodLine},
 * {@link #zorInit}) start with their inactive bodies; when a profiling mode
 * starts or stops, the library redefines this class and copies the body of
 * the matching implementation method below into them.
 */
public final class Callback {
    private Callback() {
    }

    /*
     * The memory access of the counting and line bodies. On Java 9 and newer
     * the library renames sun/misc/Unsafe to jdk/internal/misc/Unsafe in this
     * class (and only here) when it loads, so every reference to it stays in
     * this class; it is taken on first use, never while the class initialises.
     */
    private static volatile sun.misc.Unsafe unsafe;

    private static sun.misc.Unsafe unsafe() {
        sun.misc.Unsafe u = unsafe;
        if (u == null) {
            u = sun.misc.Unsafe.getUnsafe();
            unsafe = u;
        }
        return u;
    }

    /*
     * The native counter of the allocations that the object-counting bodies
     * see (one per thread stripe, like an allocation point's counter); set
     * by the library before it installs those bodies.
     */
    private static long allocationCounter;

    /** True when the bodies that write native memory can run. */
    static boolean ensureUnsafe() {
        try {
            return unsafe() != null;
        } catch (RuntimeException | LinkageError e) {
            return false;
        }
    }

    // ---- natives, in the order of the library's registration table ----

    public static native void addProbePath(String arg0);
    public static native void addSnapshotInfo(String arg0, long arg1);
    public static native void advanceGeneration(String arg0);
    public static native Object callObjectMethod0(Class arg0, Object arg1, long arg2);
    public static native Object callObjectMethod1(Class arg0, Object arg1, long arg2, Object arg3);
    public static native String captureSnapshot(String arg0, int arg1, long arg2);
    public static native void clearAllocationData();
    public static native void clearCpuData();
    public static native void clearEventTables(String arg0);
    public static native void clearExceptions();
    public static native void clearMonitorData();
    public static native void closeEventTableRow(int arg0, int arg1, boolean arg2, String arg3);
    public static native void correctUptimeMs(long arg0);
    public static native int createEventTable(String arg0, String arg1);
    public static native int createEventTableRow(int arg0);
    public static native void createMarker(int arg0, int arg1);
    public static native long createObjectMap();
    public static native void deleteEventTableRow(int arg0, int arg1);
    public static native void deleteObjectMap(long arg0);
    public static native long dispatchLong(String arg0);
    public static native Object dispatchNullable(String arg0, String[] arg1);
    public static native void excludeThreadFromAsyncSampling();
    public static native Class findLoadedClass(String arg0);
    public static native int findPropertyRecordIndex(int arg0);
    public static native boolean findSnapshot(String arg0);
    public static native boolean forceGarbageCollectionJvmti();
    public static native int getAllocationRecordingSettingsRecordEach();
    public static native int getAllocationRecordingSettingsSizeLimit();
    public static native long getCapabilities();
    public static native String getDatabaseStatistics();
    public static native String getEventTableDescription(int arg0);
    public static native int[] getExitedProcesses();
    public static native long getFieldId(Class arg0, String arg1, String arg2, boolean arg3);
    public static native int getFieldIntValue(Class arg0, Object arg1, long arg2);
    public static native long getFieldLongValue(Class arg0, Object arg1, long arg2);
    public static native Object getFieldObjectValue(Class arg0, Object arg1, long arg2);
    public static native int[] getFreePorts(int arg0, int arg1);
    public static native int[] getFrozenThreadsImpl(long arg0);
    public static native long getMethodID(Class arg0, String arg1, String arg2, boolean arg3);
    public static native long getNativeAllocationCounterResult();
    public static native int getPhase();
    public static native String[] getProbes(int arg0);
    public static native long getProcessCpuTimeNs(boolean arg0);
    public static native int getProcessID(long arg0);
    public static native long getProcessMemoryUsage();
    public static native long getProcessPhysicalMemoryUsage();
    public static native long getStatus();
    public static native int getStrID(String arg0);
    public static native int getTelemetryPeriodMs();
    public static native long getTimeNsForTracing();
    public static native String getTopEventTableNames();
    public static native long getTotalCreatedObjectSize();
    public static native long getUptimeMs();
    public static native boolean isLiveObjectID(long arg0);
    public static native boolean isProbeOn(String arg0);
    public static native void message(String arg0, String arg1);
    public static native void messageToLogFile(String arg0);
    public static native void messageToStderr(String arg0);
    public static native void messageToStdout(String arg0);
    public static native void messageToTable(String arg0, String arg1, String arg2);
    public static native long objectGetID(Object arg0);
    public static native int objectMapGet(long arg0, Object arg1);
    public static native int objectMapPut(long arg0, Object arg1, int arg2, boolean arg3, int arg4);
    public static native void onUncaughtException();
    public static native byte[] patchTemplateClass(String[] arg0);
    public static native String registerProbesByBytecode(byte[][] arg0, boolean arg1, boolean arg2);
    public static native String registerProbesByName(String[] arg0);
    public static native void registerProcessExitListener(long arg0, int arg1);
    public static native void retransformClassesLoadedBeforeAgentAttached();
    public static native void setEventTableInt32Column(int arg0, int arg1, int arg2, int arg3);
    public static native void setEventTableLongColumn(int arg0, int arg1, int arg2, long arg3);
    public static native void setEventTableStringColumn(int arg0, int arg1, int arg2, String arg3);
    public static native void setFieldObjectValue(Class arg0, Object arg1, long arg2, Object arg3);
    public static native void setMinimumRecordedLastingEventTime(int arg0, int arg1);
    public static native String setProbeActivityModes(String[] arg0, int[] arg1);
    public static native int setProperty(String arg0, String arg1);
    public static native void setPropertyByRecordIndex(int arg0, int arg1);
    public static native boolean shouldSkipThread();
    public static native String startAllocationRecording(int arg0, int arg1, long arg2, String arg3);
    public static native String startCpuProfiling(long arg0, String arg1);
    public static native void startExceptionProfiling();
    public static native String startMonitorProfiling();
    public static native void startStackTelemetry();
    public static native void stopAllocationRecording();
    public static native void stopCpuProfiling(boolean arg0);
    public static native void stopExceptionProfiling();
    public static native void stopMonitorProfiling();
    public static native void stopStackTelemetry();
    public static native void storeTelemetryRecord(int[] arg0, int[] arg1, int[] arg2, int[] arg3);
    public static native void throwException(Class arg0);
    public static native void unregisterProbes(String[] arg0);
    public static native String validateMethodPattern(String arg0);
    public static native void writeTables(int arg0, int arg1, int[] arg2);
    public static native int zorInit0(Object arg0, int arg1, int arg2, short arg3);
    public static native long zorMethodEntry0(int arg0);
    public static native void zorMethodExit0(int arg0, long arg1);
    public static native void zorMethodLine0(int arg0);

    // ---- called by instrumented code; bodies swapped by the library ----

    public static long zorMethodEntry(int methodId, long handle) {
        return 0;
    }

    public static void zorMethodExit(int methodId, long handle) {
    }

    public static void zorMethodLine(int line, long handle) {
    }

    public static int zorInit(Object object, int nodeHint, int allocationMethodId, short line, long address) {
        return 0;
    }

    // ---- implementation bodies copied into the methods above ----

    public static long methodEntry_NA(int methodId, long handle) {
        return zorMethodEntry0(methodId);
    }

    public static long methodEntry_A(int methodId, long handle) {
        if (Core.isExcludedByAdaptiveTracing(methodId)) {
            return 1;
        }
        return zorMethodEntry0(methodId);
    }

    public static long methodEntry_CF4(int methodId, long address) {
        long at = address + ((Thread.currentThread().getId() & 3) << 15);
        unsafe().getAndAddLong(null, at, 1);
        return 0;
    }

    public static long methodEntry_CF8(int methodId, long address) {
        long at = address + ((Thread.currentThread().getId() & 7) << 15);
        unsafe().getAndAddLong(null, at, 1);
        return 0;
    }

    public static void methodExit_NA(int methodId, long handle) {
        zorMethodExit0(methodId, handle);
    }

    public static void methodExit_A(int methodId, long handle) {
        if (handle != 1) {
            zorMethodExit0(methodId, handle);
        }
    }

    /* Lines above 32767 arrive as negative shorts: the record takes them unsigned. */
    public static void methodLine(int line, long handle) {
        if (handle == 0) {
            zorMethodLine0(line);
        } else if (handle != 1) {
            unsafe().putInt(handle, line & 0xFFFF);
        }
    }

    public static int init_A(Object object, int nodeHint, int allocationMethodId, short line, long address) {
        return zorInit0(object, nodeHint, allocationMethodId, line);
    }

    /*
     * The object-counting bodies count each allocation at its allocation
     * point and for the thread, in the thread's stripe of both counters.
     */
    public static int init_CF4(Object object, int nodeHint, int allocationMethodId, short line, long address) {
        long stripe = (Thread.currentThread().getId() & 3) << 15;
        sun.misc.Unsafe u = unsafe();
        u.getAndAddLong(null, address + stripe, 1);
        u.getAndAddLong(null, allocationCounter + stripe, 1);
        return 0;
    }

    public static int init_CF8(Object object, int nodeHint, int allocationMethodId, short line, long address) {
        long stripe = (Thread.currentThread().getId() & 7) << 15;
        sun.misc.Unsafe u = unsafe();
        u.getAndAddLong(null, address + stripe, 1);
        u.getAndAddLong(null, allocationCounter + stripe, 1);
        return 0;
    }
}
