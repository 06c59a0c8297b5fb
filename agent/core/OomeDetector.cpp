/*
 * Compares the sizes of two candidate dump files with those taken at the start and passes the path
 * of the first one that changes to telemetry. The candidates come from the JVM arguments, or from
 * the current directory when no path is given.
 */
#include "core/OomeDetector.h"

#include "database/TelemetryHelper.h"
#include "foundation/FileUtils.h"
#include "foundation/WinEnv.h"
#include "foundation/WinProcess.h"
#include "state/AgentThreads.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

ZString Options::getHeapDumpPath() const {
    const char* prefix = "-XX:HeapDumpPath=";
    for (i32 i = 1; i < jvmArgs.size; ++i) {
        const ZString& argument = jvmArgs.get(i);
        if (argument.startsWith(prefix)) return argument.substring(static_cast<i32>(std::strlen(prefix)));
    }
    return getCurrentDirectory();
}

ZString oomeDumpFileInDirectory(const ZString& heapDumpPath, i32 pid) {
    ZString path = heapDumpPath + "/java_pid";
    path.append(static_cast<int>(pid));
    path.append(".hprof");
    return path;
}

ZString watchOomeHeapDumpEvery(i32 pollMs) {
    ZString p1 = ourOptions.getHeapDumpPath();
    if (p1.length == 0) return ZString();
    ZString p2 = oomeDumpFileInDirectory(p1, getProcessId());
    // The baseline keeps a dump left by an earlier run from being reported until its size changes:
    // -1 then 4096 counts, 4096 then 4096 does not.
    const i64 s1 = getFileSize(p1);
    const i64 s2 = getFileSize(p2);
    for (;;) {
        const i64 t1 = getFileSize(p1);
        const i64 t2 = getFileSize(p2);
        const bool c1 = t1 != -1 && t1 != s1;
        const bool c2 = t2 != -1 && t2 != s2;
        // Tested first, so the pid-named file wins when both sizes changed between two looks.
        if (c2) return p2;
        if (c1) return p1;
        if (!agentThreadWait(pollMs)) return ZString();
    }
}

void watchOomeHeapDump() {
    ZString path = watchOomeHeapDumpEvery(kOomePollMs);
    if (path.length > 0) addTelemetryValue(path, kOomeSnapshotValue);
}
