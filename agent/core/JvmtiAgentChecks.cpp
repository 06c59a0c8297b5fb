// JVM identification, the version checks and the capability request of the
// main initialisation.

#include <cstdio>
#include <cstring>

#include "core/JvmtiAgent.h"
#include "core/TelemetryControl.h"
#include "foundation/AgentLog.h"
#include "foundation/JavaGlobals.h"
#include "foundation/WinSystem.h"
#include "foundation/ZVector.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

// JVMTI packs major, minor and micro into the low seven hex digits: 0x30010155 is 1.1 with micro
// 0x55, and 0x30090000 below is major version 9.
constexpr jint kJvmtiMinimumVersion = 0x30010155;
constexpr jint kJvmtiJava9 = 0x30090000;

bool contains(const ZString& text, const char* part) {
    return ZString::indexOf(text.text, text.length, part, static_cast<i32>(std::strlen(part))) >= 0;
}

// The decimal value of a text (junk reads as 0).
i64 decimal(const ZString& text) { return ZString::parseLong(text.text); }

void dumpProperties() {
    const char* rule39 = "---------------------------------------";
    logMessage(rule39);
    logMessage("Dumping all system properties via JVMTI");
    logMessage(rule39);
    jint count = 0;
    char** names = nullptr;
    // The result is not checked: if the call fails, count stays 0 and names stays null, so the
    // loop and the final release are skipped.
    mainEnv->GetSystemProperties(&count, &names);
    ZVector<ZString> lines;
    for (jint i = 0; i < count; ++i) {
        lines.add(ZString("  ") + names[i] + "=" + getSystemProperty(names[i]));
        // JVMTI allocates each name separately from the array, so both the strings and the array
        // must be released.
        mainEnv->Deallocate(reinterpret_cast<unsigned char*>(names[i]));
    }
    if (names != nullptr) mainEnv->Deallocate(reinterpret_cast<unsigned char*>(names));
    lines.sort();
    for (i32 i = 0; i < lines.size; ++i) logMessage(lines.get(i));
    logMessage("----------------------------------");
}

void logMissing(const char* name, bool required) {
    if (required) {
        logMessage(ZString("error: ") + name + ": required capability is not available");
    } else {
        logMessage(ZString(name) + ": optional capability is not available");
    }
}

}  // namespace

void reportJavaTooOld() {
    logMessage(
        "Cannot start: Java 7 or newer is required. To profile on this old Java version, use corresponding old "
        "version of Zorvane Java Profiler",
        stderr);
}

void reportUnsupportedJavaVersion(const ZString& version) {
    logMessage(ZString("Cannot start: Java version ") + version + " is not supported. " +
                   "Please check whether a newer version of Zorvane Java Profiler that supports it exists. You may "
                   "also disable the version check by specifying the startup option '_no_java_version_check' at "
                   "your own risk because we do not guarantee it would run trouble free.",
               stderr);
}

ZString getSystemProperty(const char* name) {
    char* value = nullptr;
    mainEnv->GetSystemProperty(name, &value);
    // A property that does not exist leaves value null and reads as an empty text, so callers
    // cannot tell missing from empty.
    if (value == nullptr) return ZString();
    ZString result(value);
    mainEnv->Deallocate(reinterpret_cast<unsigned char*>(value));
    return result;
}

bool isJvmTooOld(const ZString& vendor, const ZString& version, const ZString& classVersion, bool ibm,
                 bool java9OrNewer) {
    if ((vendor.startsWith("Oracle") && contains(version, "R2")) || vendor.startsWith("BEA")) return true;
    // Looks for a two-digit number before a dot. "20.1-b02" gives 20 and is too old, "25.181-b13"
    // gives 25 and passes, and "1.8" has no dot in third place, so the rule does not apply.
    if (!java9OrNewer && version.length > 3 && version.text[2] == '.') {
        i64 major = decimal(version.substring(0, 2));
        if (major >= 1 && major <= 20) return true;
    }
    // Class version 50.0 is that of Java 6, one below the required Java 7.
    if (ibm && (version.equals("2.4") || classVersion.equals("50.0"))) return true;
    return false;
}

i64 javaMajorVersion(const ZString& vmVersion, const ZString& specVersion) {
    // Cuts at '-', then '+', then '.': "11.0.2+9-ea" becomes "11.0.2+9", "11.0.2" and finally
    // "11".
    ZString major = substringBefore(substringBefore(substringBefore(vmVersion, '-'), '+'), '.');
    i64 value = decimal(major);
    // A version text that starts with a word reads as 0, and the specification version, such as
    // "11", then supplies the number.
    if (value == 0) value = decimal(specVersion);
    return value;
}

i32 identifyJvm(JvmIdentity& jvm) {
    jint version = 0;
    checkJvmtiError(mainEnv->GetVersionNumber(&version), kJvmtiAgentSource, 1190);
    jvm.jvmtiVersion = version;
    logMessage(ZString("jvmtiVersion: ") + toHex8(version));
    // Returns before any property is read, so JvmIdentity then holds nothing but the JVMTI
    // version.
    if (version < kJvmtiMinimumVersion) {
        reportJavaTooOld();
        return STARTUP_JVMTI_TOO_OLD;
    }

    jvmtiPhase phase = JVMTI_PHASE_ONLOAD;
    mainEnv->GetPhase(&phase);
    ZString phaseLine("phase: ");
    phaseLine.append(static_cast<int>(phase));
    logMessage(phaseLine);
    jvm.vendor = getSystemProperty("java.vm.vendor");
    jvm.version = getSystemProperty("java.vm.version");
    jvm.specVersion = getSystemProperty("java.vm.specification.version");
    jvm.info = getSystemProperty("java.vm.info");
    logMessage(ZString("vendor: ") + jvm.vendor);
    logMessage(ZString("version: ") + jvm.version);
    logMessage(ZString("specVersion: ") + jvm.specVersion);
    logMessage(ZString("info: ") + jvm.info);
    ourIsOpenJ9 = contains(jvm.vendor, "OpenJ9");
    // An OpenJ9 JVM counts as IBM too, whatever its vendor text starts with, so the IBM defaults
    // in requestCapabilities apply to it as well.
    ourIsIbm = ourIsOpenJ9 || jvm.vendor.startsWith("IBM");

    ourIsJava9orNewer = version >= kJvmtiJava9;
    // Only recorded here. The refusal waits for checkJavaVersion, after the options are parsed, so
    // that "_dump_properties" can still print the properties of a JVM about to be refused.
    jvm.tooOld = isJvmTooOld(jvm.vendor, jvm.version, getSystemProperty("java.class.version"), ourIsIbm,
                             ourIsJava9orNewer);

    jvmtiCapabilities potential;
    // Zeroed first, so a failed query reads as "nothing available". requestCapabilities relies on
    // the same.
    std::memset(&potential, 0, sizeof(potential));
    mainEnv->GetPotentialCapabilities(&potential);
    if (potential.can_generate_sampled_object_alloc_events) {
        capabilityWord |= 0x40000;
        logMessage("heap_sampling: capability is available");
    } else {
        logMessage("heap_sampling: capability is not available");
    }
    logMessage(ZString("asynchronous sampling: unsupported on ") + getPlatformName());
    return 0;
}

i32 checkJavaVersion(const JvmIdentity& jvm) {
    if (ourOptions.hasInternalOption("_dump_properties")) dumpProperties();
    if (jvm.tooOld) {
        reportJavaTooOld();
        return STARTUP_JAVA_TOO_OLD;
    }
    // Before Java 9 the major version stays 0, which passes the upper limit and leaves
    // ourIsJava12orNewer false. On newer JVMs 12 is accepted and 13 is refused, unless
    // "_no_java_version_check" is given; 13 then counts as Java 12 or newer.
    i64 major = ourIsJava9orNewer ? javaMajorVersion(jvm.version, jvm.specVersion) : 0;
    if (!ourOptions.hasInternalOption("_no_java_version_check") && major > 12) {
        reportUnsupportedJavaVersion(jvm.version);
        return STARTUP_JAVA_TOO_NEW;
    }
    ourIsJava12orNewer = major >= 12;
    if (ourOptions.hasInternalOption("_print_java_detail")) {
        std::printf("ourIsJava9orNewer=%d\n", ourIsJava9orNewer ? 1 : 0);
        std::printf("ourIsJava12orNewer=%d\n", ourIsJava12orNewer ? 1 : 0);
        std::printf("ourIsIbm=%d\n", ourIsIbm ? 1 : 0);
        std::fflush(stdout);
    }
    return 0;
}

// Builds one capability set and requests it in a single call. On the way it records in
// capabilityWord what the agent has to do without, which later steps such as exceptionEventsNeeded
// read.
i32 requestCapabilities() {
    jvmtiCapabilities potential;
    std::memset(&potential, 0, sizeof(potential));
    mainEnv->GetPotentialCapabilities(&potential);
    jvmtiCapabilities desired;
    std::memset(&desired, 0, sizeof(desired));

    // Returns 1 even when the capability is missing: the log names it, and AddCapabilities then
    // fails and brings up the refusal text.
    auto required = [&](unsigned int have, const char* name) -> unsigned int {
        if (!have) logMissing(name, true);
        return 1;
    };
    // Returns 0 when the capability is missing, so its absence costs a log line and not the start.
    auto optional = [&](unsigned int have, const char* name) -> unsigned int {
        if (!have) logMissing(name, false);
        return have ? 1 : 0;
    };

    desired.can_tag_objects = required(potential.can_tag_objects, "can_tag_objects");
    desired.can_generate_object_free_events =
        required(potential.can_generate_object_free_events, "can_generate_object_free_events");
    desired.can_generate_all_class_hook_events =
        optional(potential.can_generate_all_class_hook_events, "can_generate_all_class_hook_events");
    if (ourOptions.isDebugEnabled("bci")) {
        desired.can_generate_early_class_hook_events =
            optional(potential.can_generate_early_class_hook_events, "can_generate_early_class_hook_events");
    }
    desired.can_redefine_classes = required(potential.can_redefine_classes, "can_redefine_classes");

    // The order of the cases matters: a JVM without the capability is handled first, so no option
    // can request it there. Each refusal sets 0x4000, the bit exceptionEventsNeeded tests; 0x14000
    // adds 0x10000 for the IBM default and 0x24000 adds 0x20000 for the explicit option.
    if (!potential.can_generate_exception_events) {
        capabilityWord |= 0x4000;
        logMessage("can_generate_exception_events: optional capability is not available");
    } else if (ourIsIbm && ourOptions.exceptionsMode == 0) {
        capabilityWord |= 0x14000;
        logMessage(
            "can_generate_exception_events: disabled by default on IBM - specify startup option \"exceptions=on\" "
            "or \"exceptions=off\" to override");
    } else if (ourOptions.exceptionsMode == 2) {
        capabilityWord |= 0x24000;
        logMessage("can_generate_exception_events: explicitly disabled with a startup option");
    } else {
        desired.can_generate_exception_events = 1;
    }
    // Has to follow the exception decision, which may have just set 0x4000, and precede
    // loadStartupProbes, which loads the modes gathered here.
    if ((capabilityWord & 0x40) != 0 && (capabilityWord & 0x4000) != 0) {
        startupProbeModes.set("com.zorvane.probes.builtin.CpuTracingSupport", PROBE_ON);
    }

    desired.can_generate_vm_object_alloc_events =
        required(potential.can_generate_vm_object_alloc_events, "can_generate_vm_object_alloc_events");

    // Access to local variables keeps every local alive in compiled code,
    // which defeats escape analysis: allocation-heavy code runs about 1.3x
    // slower. Only the names of stack-local roots in memory snapshots need it
    // (they fall back to slot numbers), so it is taken only on request.
    if (!ourOptions.hasInternalOption("_with_local_vars")) {
        logMessage(ourIsIbm ? "can_access_local_variables: disabled by default on IBM - specify startup option "
                              "\"_with_local_vars\" to override"
                            : "can_access_local_variables: disabled by default - specify startup option "
                              "\"_with_local_vars\" to override");
    } else {
        desired.can_access_local_variables =
            optional(potential.can_access_local_variables, "can_access_local_variables");
    }

    jvmtiJlocationFormat format = JVMTI_JLOCATION_JVMBCI;
    jvmtiError formatError = mainEnv->GetJLocationFormat(&format);
    // Line number tables map bytecode indexes to lines, so line numbers are requested only when
    // locations are bytecode indexes. The error is tested first because format starts out as
    // JVMBCI and would look right after a failed call.
    if (formatError != JVMTI_ERROR_NONE) {
        ZString line("warning: GetJLocationFormat failed: ");
        line.append(static_cast<int>(formatError));
        logMessage(line);
    } else if (format != JVMTI_JLOCATION_JVMBCI) {
        ZString line("warning: GetJLocationFormat returned ");
        line.append(static_cast<int>(format));
        logMessage(line);
    } else {
        desired.can_get_line_numbers = optional(potential.can_get_line_numbers, "can_get_line_numbers");
    }
    desired.can_get_source_file_name = optional(potential.can_get_source_file_name, "can_get_source_file_name");

    // Suspension is also given up when a debugger is in use, even if the JVM offers it. The log
    // line's is_debugger value tells the two causes apart, and 0x8000 records the result.
    if (!potential.can_suspend || ourOptions.withDebugger) {
        capabilityWord |= 0x8000;
        logMessage(ZString("can_suspend: optional capability is not available; is_debugger=") +
                   (ourOptions.withDebugger ? "1" : "0"));
    } else {
        desired.can_suspend = 1;
    }
    if ((capabilityWord & 0x80000) != 0) desired.can_generate_compiled_method_load_events = 1;
    // identifyJvm sets this bit when the JVM offers sampled allocation events, so availability is
    // not tested again.
    if ((capabilityWord & 0x40000) != 0) {
        desired.can_generate_sampled_object_alloc_events = 1;
        logMessage("heap_sampling: will be used instead of BCI");
    }
    desired.can_generate_monitor_events =
        required(potential.can_generate_monitor_events, "can_generate_monitor_events");
    desired.can_get_monitor_info = required(potential.can_get_monitor_info, "can_get_monitor_info");
    desired.can_set_native_method_prefix =
        required(potential.can_set_native_method_prefix, "can_set_native_method_prefix");
    desired.can_retransform_classes = required(potential.can_retransform_classes, "can_retransform_classes");
    // Depends on the attach bit, which Agent_OnAttach sets before agentMain runs.
    if ((capabilityWord & 0x400) != 0) {
        desired.can_get_thread_cpu_time = required(potential.can_get_thread_cpu_time, "can_get_thread_cpu_time");
    }

    // The request succeeds or fails as a whole: one unavailable capability is enough for an error.
    // That is why missing optional ones are left at 0 above.
    jvmtiError error = mainEnv->AddCapabilities(&desired);
    if (error != JVMTI_ERROR_NONE) {
        ZString text("Cannot start: the JVM does not provide required profiling capabilities (error code=");
        text.append(static_cast<int>(error));
        text.append(
            ").\n\nMost likely, you have configured JVM to use a garbage collector that does not support heap "
            "profiling.\nPlease examine specified JVM options. Using default garbage collector will solve the "
            "problem.\n");
        logMessage(text, stderr);
        return STARTUP_CAPABILITIES_REFUSED;
    }
    // Comes after AddCapabilities because JVMTI accepts a heap sampling interval only from an
    // environment that already holds the capability.
    if ((capabilityWord & 0x40000) != 0) giveHeapSamplingInterval();
    return 0;
}
