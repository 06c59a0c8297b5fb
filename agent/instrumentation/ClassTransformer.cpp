// The class transformer: skip rules, parse, the passes, the too-large
// fallback, class dumps and statistics.
#include <jvmti.h>

#include <cstdio>
#include <memory>

#include "classfile/ClassFile.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"
#include "classfile/MethodInfo.h"
#include "database/DB.h"
#include "database/ZMethod.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/FileUtils.h"
#include "foundation/JavaGlobals.h"
#include "foundation/SignatureUtil.h"
#include "foundation/WinTime.h"
#include "instrumentation/Instrumentation.h"
#include "instrumentation/InstrumentationPasses.h"
#include "instrumentation/ProbeDescriptor.h"
#include "instrumentation/Probes.h"
#include "instrumentation/TransformerSwitches.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

// This object and the set below are created on the heap and not deleted, so no static destructor
// takes them away from a class load that arrives while the process exits.
ZString& nativeMethodPrefix = *new ZString("$$ZOR$$");
StringSet& wrappedClasses = *new StringSet();

i64 classesProcessed = 0;
i64 classesInstrumented = 0;
i64 instrumentationTimeNs = 0;

namespace {

const char* const kUnit = "Instrumentation.cpp";
constexpr i32 kLineNullDescriptor = 402;
constexpr i32 kLineSecondPass = 497;

// The class file stores the pool count in 16 bits, so 65535 is the largest count that can be
// written and a pool's size must stay below this bound.
constexpr i32 kMaxPoolCount = 65536;
constexpr i32 kInterfaceFlag = 0x200;

// Numbers the dumps, so that a class loaded by two loaders or redefined later gets a fresh file
// name.
i32 dumpCounter = 0;

TransformerSwitches& switchesStorage() {
    static TransformerSwitches& switches = *new TransformerSwitches();
    return switches;
}

bool switchesRead = false;

ZString dottedName(const ZString& internalName) {
    ZString name(internalName);
    for (i32 i = 0; i < name.length; i++) {
        if (name.text[i] == '/') name.text[i] = '.';
    }
    return name;
}

// Writes one dump file; a file that cannot be written only logs.
void writeDump(const ZString& path, const unsigned char* bytes, i32 length) {
    FILE* out = openStream(path, "wb");
    if (out == nullptr) {
        logMessage(ZString("warning: debug: cannot dump ") + path);
        return;
    }
    std::fwrite(bytes, 1, static_cast<size_t>(length), out);
    std::fclose(out);
}

// The dump base name of this class, when dumps are asked for: makes the
// directory and counts the class.
ZString dumpBase(const ZString& className) {
    // An empty directory means that dumps are off; the empty name returned here tells the callers
    // to write none.
    const ZString& dir = transformerSwitches().dumpClassesDirectory;
    if (dir.length == 0) return ZString();
    makeDirectories(dir);
    dumpCounter++;
    ZString base = dir + "/";
    // Slashes become underscores so that the package adds no directories: with directory d and the
    // counter at 7, a/B gives d/a_B_7, to which the callers append _before.class or .class.
    for (i32 i = 0; i < className.length; i++) base.append(className.text[i] == '/' ? '_' : className.text[i]);
    base.append('_');
    base.append(dumpCounter);
    return base;
}

// Serialises the class into JVMTI memory that the JVM takes over.
void writeClass(ClassFile& classFile, const ZString& base, jint* newLength, unsigned char** newBytes) {
    ZVector<unsigned char> buffer(4096);
    DataOutput out(&buffer);
    classFile.write(out);
    // The buffer is freed on return and the JVM can take over only memory from the JVMTI
    // allocator, hence the copy.
    auto* copy = static_cast<unsigned char*>(jvmtiAllocate(buffer.size));
    std::memcpy(copy, buffer.data, static_cast<size_t>(buffer.size));
    *newLength = buffer.size;
    *newBytes = copy;
    if (base.length != 0) writeDump(base + ".class", copy, buffer.size);
}

ProbeDescriptor* descriptorAt(i32 i) {
    ProbeDescriptor* d = probeDescriptors[i];
    if (d == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineNullDescriptor);
    return d;
}

// The descriptor of this very probe class when its probe is inactive.
ProbeDescriptor* findStubDescriptor(const ZString& className) {
    for (i32 i = 0; i < probeDescriptors.size; i++) {
        ProbeDescriptor* d = descriptorAt(i);
        if (d->className != className) continue;
        // The first descriptor with this class name settles the answer. Mode 0 counts as inactive,
        // mode 2 does so while CPU sampling and tracing are both off, and otherwise the null
        // result lets the class keep its real callbacks.
        const i32 mode = d->topProbe->mode;
        if (mode == 0 || (mode == 2 && !isCpuSamplingOrTracingActive())) return d;
        return nullptr;
    }
    return nullptr;
}

// Some other probe's class pattern may apply to the class.
bool someProbeMayApply(const ZString& className, const ZString& javaName) {
    // Tests names alone, so that instrumentClass can drop a class before parsing it. Annotations
    // need the parsed class and are left to applyProbes.
    for (i32 i = 0; i < probeDescriptors.size; i++) {
        ProbeDescriptor* d = descriptorAt(i);
        if (d->className == className) continue;
        for (i32 p = 0; p < d->classPatterns.size; p++) {
            if (!d->excludedPatterns[p] && isProbeCandidateClass(javaName, d->classPatterns[p])) return true;
        }
    }
    return false;
}

// Applies every descriptor whose patterns take the class; true when one
// changed it.
bool applyProbes(const ZString& className, const ZString& javaName, ClassFile& classFile) {
    bool applied = false;
    ZVector<int> inclusions;
    ZVector<int> exclusions;
    for (i32 i = 0; i < probeDescriptors.size; i++) {
        ProbeDescriptor* d = descriptorAt(i);
        if (d->className == className) continue;
        // Both vectors are reused, so they must be emptied or pattern indexes of the previous
        // descriptor would be applied to this one.
        inclusions.size = 0;
        exclusions.size = 0;
        for (i32 p = 0; p < d->classPatterns.size; p++) {
            // A descriptor for CPU tracing support takes its patterns without a name or annotation
            // test; for others the annotation is looked up only after the name matched. If
            // patterns 0 and 2 are taken and 2 is marked excluded, inclusions becomes {0} and
            // exclusions {2}.
            const bool taken = d->isCpuTracingSupport || (isProbeCandidateClass(javaName, d->classPatterns[p]) &&
                                                          classFile.hasAnnotation(d->classAnnotations[p]));
            if (!taken) continue;
            (d->excludedPatterns[p] ? exclusions : inclusions).add(p);
        }
        // Exclusions alone select nothing. The loop goes on after a success, so several probes can
        // change the same class.
        if (inclusions.size != 0 && instrumentClassForProbe(*d, inclusions, exclusions, classFile)) applied = true;
    }
    return applied;
}

// Too big after the passes: the methods lose the probe and traced flags the
// passes gave them.
void clearPassFlags(const ZString& javaName, ClassFile& classFile) {
    const ZString sourceFile = classFile.getSourceFile();
    ZVector<MethodInfo*>& methods = classFile.getMethods();
    for (i32 i = 0; i < methods.size; i++) {
        MethodInfo* m = methods[i];
        ZString parameters, returnType;
        descriptorToJavaParameters(parameters, m->getDescriptor());
        descriptorToJavaReturnType(returnType, m->getDescriptor());
        const i32 id = getMethodId(javaName, m->getName(), parameters, returnType, sourceFile, m->isNative());
        MethodRecord* r = ourDb->methodTable->record(id, true);
        // The other flag bits survive, and the stamp moves only when one of these two was really
        // set.
        const u32 flags = r->flags & ~(static_cast<u32>(PROBE_INSTRUMENTED) | static_cast<u32>(METHOD_TRACED));
        if (flags != r->flags) {
            r->flags = flags;
            r->stamp = ourDb->generation;
        }
    }
}

void logStatistics(const ZString& javaName, i64 elapsed, bool changed) {
    const TransformerSwitches& s = transformerSwitches();
    instrumentationTimeNs += elapsed;
    classesProcessed++;
    if (changed) classesInstrumented++;
    if (s.logSkips) {
        ZString line;
        phaseLogPrefix(line);
        line.append(javaName);
        // Times below one millisecond are left out and longer ones are cut to whole milliseconds:
        // 2700000 ns is shown as 2ms.
        if (elapsed >= 1000000) {
            line.append(' ');
            line.append(static_cast<long long>(elapsed / 1000000));
            line.append("ms");
        }
        if (!changed) line.append(" SAME");
        logMessage(line);
    }
    // The counter was raised above, so the number tested and printed includes this class.
    if (isClassStatisticsLogged(classesProcessed, s.bciTimes)) {
        ZString line("total classes: processed=");
        line.append(static_cast<long long>(classesProcessed));
        line.append(" instrumented=");
        line.append(static_cast<long long>(classesInstrumented));
        line.append(' ');
        line.append(static_cast<long long>(instrumentationTimeNs / 1000000));
        line.append("ms");
        logWithMemory(line);
    }
}

}  // namespace

const TransformerSwitches& transformerSwitches() {
    if (!switchesRead) refreshTransformerSwitches();
    return switchesStorage();
}

void refreshTransformerSwitches() {
    TransformerSwitches& s = switchesStorage();
    s.hookDebug = ourOptions.isDebugEnabled("bci");
    s.bciTimes = ourOptions.isDebugEnabled("bci_times");
    s.logSkips = s.bciTimes || s.hookDebug;
    s.forceSunMiscUnsafe = ourOptions.hasInternalOption("_force_sun_misc_Unsafe");
    s.dumpClassesDirectory = ourOptions.getInternalString("_dump_classes");
    switchesRead = true;
}

// The summary thins out as the count grows: 49000 is logged but 49500 is not, 55000 is logged but
// 56000 is not, and from 500000 on only multiples of 100000 are, unless bciTimes is set.
bool isClassStatisticsLogged(i64 processed, bool bciTimes) {
    return bciTimes || (processed < 50000 && processed % 1000 == 0) ||
           (processed < 500000 && processed % 5000 == 0) || processed % 100000 == 0;
}

void phaseLogPrefix(ZString& out) {
    if (mainEnv == nullptr) {
        out.append("[-1] ");
        return;
    }
    // The live phase is preset, so a failed GetPhase adds no prefix. In the start phase, whose
    // JVMTI value is 6, the line begins with [6].
    jvmtiPhase phase = JVMTI_PHASE_LIVE;
    mainEnv->GetPhase(&phase);
    if (phase == JVMTI_PHASE_LIVE) return;
    out.append('[');
    out.append(static_cast<int>(phase));
    out.append("] ");
}

std::unique_ptr<ClassFile> readClassOrSkip(const ZString& javaName, i32 length, const unsigned char* bytes) {
    // A negative length is read as no bytes. Both input and in end with this function, so the
    // returned ClassFile must not refer to them.
    const ZVector<unsigned char> input(bytes, length > 0 ? length : 0);
    DataInput in(&input);
    auto classFile = std::make_unique<ClassFile>(in);
    if (!classFile->isInvalid()) return classFile;
    logClassSkip(javaName, "invalid class");
    return nullptr;
}

// Logs without asking logSkips; callers test that switch first where the message is wanted only
// for debugging.
void logClassSkip(const ZString& javaName, const char* reason) {
    ZString line;
    phaseLogPrefix(line);
    line.append(reason);
    line.append(": ");
    line.append(javaName);
    logMessage(line);
}

// Tests on the name and the capability bits run before the class is parsed; the passes then change
// the parsed model in place, and it is serialised last. The outputs are set only in writeClass, so
// each early return before it leaves the class as it was. If the result is too big, the method may
// call itself once more without tracing and allocation.
void instrumentClass(const ZString& className, i32 length, const unsigned char* bytes, jint* newLength,
                     unsigned char** newBytes, bool shouldWrap, bool skipTracingAndAllocation) {
    if (vmDead || length == 0) return;
    const i64 start = getTimeNs();
    const ZString javaName = dottedName(className);

    // The length test must come first: it also catches negative lengths and keeps the reads of the
    // four magic bytes inside the data.
    if (length <= 3 || bytes[0] != 0xCA || bytes[1] != 0xFE || bytes[2] != 0xBA || bytes[3] != 0xBE) {
        logClassSkip(javaName, "skipping non-CAFEBABE");
        return;
    }

    // Dumped before the skip rules, so a class skipped below leaves a _before file without a
    // .class partner.
    const ZString base = dumpBase(className);
    if (base.length != 0) writeDump(base + "_before.class", bytes, length);

    const TransformerSwitches& s = transformerSwitches();
    // The prefix match also takes nested classes. The internal option turns the rule off, and the
    // class then goes on to the remaining tests.
    if (javaName.startsWith("sun.misc.Unsafe") || javaName.startsWith("jdk.internal.misc.Unsafe")) {
        if (!ourOptions.hasInternalOption("_no_FIX_20160425_1")) {
            if (s.logSkips) logClassSkip(javaName, "skipping (FIX_20160425_1)");
            return;
        }
    }
    if (ourIsJava12orNewer &&
        (javaName.startsWith("java.lang.Module$ReflectionData") || javaName.startsWith("java.lang.WeakPairMap"))) {
        if (!ourOptions.hasInternalOption("_no_FIX_20190122")) {
            if (s.logSkips) logClassSkip(javaName, "skipping (FIX_20190122)");
            return;
        }
    }

    ProbeDescriptor* stubDescriptor = findStubDescriptor(className);
    // 0x140 joins the bits 0x100 and 0x40, which patchClassForTracing receives separately below;
    // either one is enough to go on.
    const bool instrumenting = (capabilityWord & 0x140) != 0;
    if (!instrumenting && stubDescriptor == nullptr && !shouldWrap && !someProbeMayApply(className, javaName)) {
        return;
    }

    // This case must stand before the com.zorvane.runtime rule below, which would return first.
    // The two lists pair up by index: the internal Unsafe names its long compare-and-set
    // compareAndSetLong, so the method name has to change together with the class name.
    if (ourIsJava9orNewer && !s.forceSunMiscUnsafe && javaName.equals("com.zorvane.runtime.Callback")) {
        std::unique_ptr<ClassFile> classFile = readClassOrSkip(javaName, length, bytes);
        if (classFile == nullptr) return;
        ZVector<ZString> from;
        ZVector<ZString> to;
        from.add(ZString("sun/misc/Unsafe"));
        to.add(ZString("jdk/internal/misc/Unsafe"));
        from.add(ZString("compareAndSwapLong"));
        to.add(ZString("compareAndSetLong"));
        classFile->replaceInUtf8Constants(from, to);
        writeClass(*classFile, base, newLength, newBytes);
        return;
    }

    // Of the classes matched here, only a probe class whose probe is inactive goes on, to have its
    // callbacks stubbed.
    if (javaName.startsWith("com.zorvane.runtime.") ||
        (javaName.startsWith("com.zorvane.probes.") && stubDescriptor == nullptr) ||
        javaName.startsWith("com.zorvane.Natives") || javaName.startsWith("com.zorvane.Constants")) {
        return;
    }
    if ((capabilityWord & 0x400) != 0 && !agentInitialized) {
        logClassSkip(javaName, "no init yet");
        return;
    }

    std::unique_ptr<ClassFile> parsed = readClassOrSkip(javaName, length, bytes);
    if (parsed == nullptr) return;
    ClassFile& classFile = *parsed;
    // Major version 52 is Java 8, the first in which interfaces can have default and static
    // methods; an older interface has no code beyond a static initialiser.
    if (classFile.getMajorVersion() < 52 && (classFile.getAccessFlags() & kInterfaceFlag) != 0) return;

    bool changed = false;
    bool probesApplied = false;
    bool tooLong = false;
    bool poolFitAfterProbes = false;
    // A pass whose constants do not fit the pool ends where they ran out:
    // the class is too big, as when the pool's size is checked below.
    bool poolFull = false;
    try {
        if (shouldWrap) {
            changed = wrapNativeMethods(classFile);
            // Same condition as in shouldWrapClass, which consults the set only then. A name stays
            // in the set even if the class is given up below; shouldWrapRedefined therefore also
            // looks at the methods the JVM holds.
            if (changed && ((capabilityWord & 0x400) != 0 || ourIsJava9orNewer)) {
                if (s.logSkips) logMessage(ZString("h_w_m: remember wrapped: ") + className);
                wrappedClasses.add(className);
            }
        }

        // The class of an inactive probe gets stub callbacks and nothing else: other probes are
        // not applied to it, and tracing is passed over below.
        if (stubDescriptor != nullptr) {
            stubProbeCallbacks(*stubDescriptor, classFile);
            changed = true;
        } else if (probeDescriptors.size != 0) {
            probesApplied = applyProbes(className, javaName, classFile);
            if (probesApplied) changed = true;
        }

        if (stubDescriptor == nullptr && !skipTracingAndAllocation && instrumenting) {
            // Measured before tracing adds its constants, to learn whether the class with probes
            // alone could be written. It stays false when no probe changed the class, and then no
            // second run follows.
            if (probesApplied) poolFitAfterProbes = classFile.getConstantPool().size < kMaxPoolCount;
            if (patchClassForTracing(classFile, &tooLong, (capabilityWord & 0x100) != 0,
                                     (capabilityWord & 0x40) != 0)) {
                changed = true;
            }
        }
    } catch (const ConstantPoolFull&) {
        poolFull = true;
        // Clearing tooLong makes the log name the full pool, which is what ended the pass.
        tooLong = false;
    }

    const char* tooBigReason = nullptr;
    if (tooLong) {
        tooBigReason = "warning: bytecode too long after T&A";
    } else if (poolFull || (changed && classFile.getConstantPool().size >= kMaxPoolCount)) {
        tooBigReason = "warning: resulting constant pool is too big";
    }
    if (tooBigReason != nullptr) {
        logClassSkip(javaName, tooBigReason);
        // This must precede the second run, which can give the flags to the methods again;
        // afterwards it would wipe valid ones.
        clearPassFlags(javaName, classFile);
        if (poolFitAfterProbes) {
            logClassSkip(javaName, "warning: trying to proceed with skipping BCI for tracing and allocations");
            // A second run skips the block that sets poolFitAfterProbes and so cannot get here;
            // the assertion keeps the recursion to one level.
            if (skipTracingAndAllocation) assertionFailed("assertion failed", kUnit, kLineSecondPass);
            // Starts again from the delivered bytes, not from the partly changed model. The nested
            // run does its own statistics and writing, so the return below keeps the class from
            // being counted twice.
            instrumentClass(className, length, bytes, newLength, newBytes, shouldWrap, true);
        }
        return;
    }

    // The measured time ends before serialisation. Classes given up as too big have returned above
    // and are missing from the counts.
    logStatistics(javaName, getTimeNs() - start, changed);
    if (changed) writeClass(classFile, base, newLength, newBytes);
}
