package com.zorvane;

/**
 * The JNI natives of the profiler's tools, served by the zoragent library
 * loaded into the tools' own JVM (the caller loads the library first).
 *
 * <p>Heap analysis: a loaded heap snapshot lives in a native object storage
 * reached through a {@code long} handle. Objects are numbered 1..objectCount;
 * 0 is never an object (a null reference). Bit sets are {@code int[]} words:
 * object i is bit {@code 1 << (i & 31)} of word {@code i >> 5}. Arguments
 * that do not fit the storage raise {@link IllegalArgumentException}; native
 * failures raise {@link RuntimeException} ("db::oome", or "assertion failed
 * in native code; see agent log for detail").
 *
 * <p>Processes are named by their ids; a "process handle" is a process id
 * on this platform. The registry is a file-backed store of the library's own
 * (one file per root key below the settings folder); its functions report
 * the Windows result codes.
 */
public final class Natives {
  private Natives() {}

  // ---- database handles

  /** A handle to a new empty text object of the native side. */
  public static native long createDatabaseImpl(String name);

  public static native void deleteDatabaseImpl(long handle);

  // ---- object storage: life cycle, fill, getters

  /** A new storage for objects 1..objectCount; 0 when it cannot be made. */
  public static native long createStorage(String name, int objectCount);

  public static native void deleteStorage(long storage);

  /**
   * Entry i with src[i] == 0 declares k[i] references of object dst[i];
   * any other entry makes reference k[i] of object src[i] point to dst[i].
   */
  public static native void setRefs(long storage, int[] src, int[] dst, int[] k, int n);

  public static native void setRefImpl(long storage, int object, int value, int k);

  public static native void setNewRefCount(long storage, int object, int count);

  public static native int getRefImpl(long storage, int object, int k);

  public static native int getRefCountImpl(long storage, int object);

  public static native void setAllocatorImpl(long storage, int object, int frame, int trn, long timeMs);

  public static native int getAllocatorFrameImpl(long storage, int object);

  public static native int getAllocatorTrnImpl(long storage, int object);

  public static native long getAllocatorTimestampMs(long storage, int object);

  public static native void setPrimitiveDataPositions(long storage, int[] objects, long[] positions, int n);

  public static native long getPrimitiveDataPositionImpl(long storage, int object);

  public static native void setOIDs(long storage, int[] objects, long[] ids, int n);

  public static native long getOIDImpl(long storage, int object);

  public static native void setArrayLengths(long storage, int[] objects, int[] lengths, int n);

  public static native int getArrayLengthImpl(long storage, int object);

  public static native void setGenerations(long storage, int[] objects, int[] generations, int n);

  public static native int getGenerationImpl(long storage, int object);

  public static native void setCRC32(long storage, int[] objects, int[] crcs, int n);

  public static native int getCRC32(long storage, int object);

  public static native int getDepthToGcRootImpl(long storage, int object);

  public static native int getDominatorImpl(long storage, int object);

  public static native String getStorageStatisticsImpl(long storage);

  // ---- dominators

  /**
   * Fills the storage's immediate dominators of the selected objects: writes
   * the dominator input to inputPath, runs computation (which must leave the
   * result at outputPath) and reads it back; a readable result at idomPath
   * is reused instead.
   */
  public static native void computeDominatorsImpl(String inputPath, String outputPath, String idomPath,
      Runnable computation, long storage, int[] roots, int[] selection);

  /** Dominators of a dominator input file into a result file; 0 on success. */
  public static native int dc(String input, String output, String algorithm, String tempDir);

  // ---- reachability and depths

  public static native void f(long storage, int[] starts, int[] bits);

  public static native void fStrong(long storage, int[] startBits, int[] bits, int[] weakPairs,
      int excludedObject, int excludedRefIndex);

  public static native void f0m(long storage, int[] setBits, int[] starts, int[] result);

  public static native void f0o(long storage, int[] objects, int from, int to, int[] starts, int[] result);

  public static native void calculateDepthToGcRoot(long storage, int[] roots);

  // ---- utilities

  public static native void readLongArrayFromFile(String path, long[] values);

  public static native boolean isLivePid(int pid);

  public static native int getPid();

  public static native int getFreePort(int from, int to);

  public static native String getDefaultTaDir();

  public static native boolean matches(String pattern, String text);

  public static native long getSystemPhysicalMemorySize();

  // ---- processes, sessions and the agent

  /** The class bytes as the agent would transform them; only in a JVM that runs the agent. */
  public static native byte[] retransformClass(String className, byte[] classBytes);

  public static native String getHostName();

  /** Holds the mutex "Zorvane Java Profiler RUNNING" for the life of this JVM; 0 on failure. */
  public static native long createMutex();

  /** The process's arguments joined by "\n"; "" when they cannot be read. */
  public static native String getCommandLineByPid(int pid);

  public static native String getSessionNameByCommandLine(int pid);

  public static native int[] getSpecialJavaPids();

  public static native boolean is64BitMachine();

  /** The agent option parser's error text, "" when the options are valid. */
  public static native String validateStartupOptions(String options);

  /** 32 or 64; -2 when the process cannot be looked at, -3 when its executable cannot be read. */
  public static native int getProcessType(int pid);

  /** The owner's account name, or null. */
  public static native String getProcessOwner(int pid);

  /** The method pattern's error text, or null when it is valid. */
  public static native String validateMethodPattern(String pattern);

  public static native void messageToLogFile(String message);

  public static native boolean isAdministrator();

  /** Elevated start: not available on this platform (null). */
  public static native int[] runAsAdministratorImpl(String file, String parameters, boolean wait, boolean hidden);

  public static native String getLogFilePath();

  public static native long getOtherProcessCpuTimeNs(int pid);

  public static native long getTimeNsForTracing();

  public static native String getPlatform();

  public static native String getProcessPathByPid(int pid);

  /** (pid, port, type) of every live agent marker whose type has a bit of the mask. */
  public static native int[] fillMarked(int typeMask);

  public static native String getSessionNameFromMarker(int pid);

  public static native int getProcessID(long processHandle);

  // ---- registry (root 1 classes root, 2 current user, 3 local machine)

  public static native String getWinRegStringValue(int root, String subkey, String name, boolean view64);

  public static native int getWinRegIntValue(String subkey, String name, boolean view64);

  /** 0 when the key was created or is there; else the Windows error code. */
  public static native int createWinRegKey(String subkey, boolean view64);

  public static native void deleteWinRegValue(String subkey, String name, boolean view64);

  public static native void setWinRegStringValue(String subkey, String name, String value, boolean view64);

  public static native void setWinRegIntValue(String subkey, String name, int value, boolean view64);
}
