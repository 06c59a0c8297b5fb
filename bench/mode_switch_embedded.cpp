// The time of one profiling-mode switch (the Callback class redefined with the
// bodies of the new mode) while javac compiles in the same JVM. The agent runs
// in a JVM embedded in this program (entered through the database tests'
// trampoline agent); javac runs on a Java thread and the modes switch every
// 100 ms between idle, CPU tracing and call counting.
// Usage: mode_switch_embedded CLASSES TRAMPOLINE SOURCE_DIR FILE_LIST OUT_DIR
#include <jni.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "EmbeddedJvm.h"
#include "core/JvmtiAgent.h"
#include "foundation/CriticalSection.h"
#include "instrumentation/Instrumentation.h"
#include "state/JavaGlobals.h"

namespace {

// Runs javac through zorbench/JavacThread and, until its done() answers true, writes new mode bits
// into statusWord on the main thread and times the installCallbackClass call that follows. main
// must fill agentOptionText before it creates the JVM, since onLoad hands that text to
// Agent_OnLoad. The timings collect in one vector, whose size also picks the next mode; it is
// sorted for the median once javac has ended.
std::string agentOptionText;

// Agent_OnLoad takes a writable char*, so the text is copied with its closing zero; the copy lives
// only until this function returns.
jint onLoad(JavaVM* vm) {
    std::vector<char> options(agentOptionText.begin(), agentOptionText.end());
    options.push_back(0);
    return Agent_OnLoad(vm, options.data(), nullptr);
}

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s CLASSES TRAMPOLINE SOURCE_DIR FILE_LIST OUT_DIR\n", argv[0]);
        return 2;
    }
    agentOptionText = std::string("_no_java_version_check,quiet,logdir=") + argv[5] + "/log";
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    if (!zortest::createEmbeddedJvm(argv[1], argv[2], &onLoad, {"-Xrs"}, &vm, &env)) return 2;

    const std::vector<std::string> javacArgs = {"-implicit:none", "-nowarn", "-XDignore.symbol.file",
                                                "--patch-module", std::string("java.base=") + argv[3] + "/java.base",
                                                "-d", std::string(argv[5]) + "/classes", std::string("@") + argv[4]};
    jclass stringClass = env->FindClass("java/lang/String");
    jobjectArray array = env->NewObjectArray(static_cast<jsize>(javacArgs.size()), stringClass, nullptr);
    for (size_t i = 0; i < javacArgs.size(); i++) {
        env->SetObjectArrayElement(array, static_cast<jsize>(i), env->NewStringUTF(javacArgs[i].c_str()));
    }
    jclass runner = env->FindClass("zorbench/JavacThread");
    if (runner == nullptr) return 2;
    env->CallStaticVoidMethod(runner, env->GetStaticMethodID(runner, "start", "([Ljava/lang/String;)V"), array);
    jmethodID done = env->GetStaticMethodID(runner, "done", "()Z");

    // Clears bits 0 to 3 and 12 to 14 and keeps the rest. Each switch rebuilds the whole word from
    // this one reading, not from the current statusWord.
    const u64 base = statusWord & ~static_cast<u64>(0x700F);
    // Picked by the number of switches made so far: 0 gives 0xC, 1 gives 0, 2 gives 0x1004, 3
    // gives 0, and 4 starts again at 0xC. Every value lies within the bits cleared above.
    const u64 modes[] = {0xC, 0, 0x1004, 0};
    std::vector<double> switches;
    while (!env->CallStaticBooleanMethod(runner, done)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        {
            // Held only for the write to statusWord. It is released before the clock starts, so
            // the wait for the lock is not part of the measured time.
            ScopedLock lock(&ourLock, "bench:mode");
            statusWord = base | modes[switches.size() % 4];
        }
        const auto start = std::chrono::steady_clock::now();
        installCallbackClass(env);
        switches.push_back(ms(std::chrono::steady_clock::now() - start));
    }
    const jint result = env->CallStaticIntMethod(runner, env->GetStaticMethodID(runner, "result", "()I"));
    const jlong elapsed = env->CallStaticLongMethod(runner, env->GetStaticMethodID(runner, "elapsedNs", "()J"));
    // The median, minimum and maximum below are read by position, so the order matters; with 4
    // timings the median is element 2, the upper of the middle two.
    std::sort(switches.begin(), switches.end());
    // A javac that ends before the first done() check leaves no timing, and front() and back()
    // need at least one.
    if (result != 0 || switches.empty()) {
        std::fprintf(stderr, "javac failed (%d) or no switch made\n", static_cast<int>(result));
        std::_Exit(1);
    }
    std::printf("javac in the embedded JVM: %.2f s, exit %d\n", static_cast<double>(elapsed) / 1e9, static_cast<int>(result));
    std::printf("mode switches while javac ran: %zu; one switch: median %.2f ms, min %.2f ms, max %.2f ms\n",
                switches.size(), switches[switches.size() / 2], switches.front(), switches.back());
    std::fflush(stdout);
    std::_Exit(0);
}
