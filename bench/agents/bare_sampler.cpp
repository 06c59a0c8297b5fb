// A bare sampler for the benchmarks: a JVMTI agent whose own thread takes
// GetAllStackTraces of all threads every period (option: the period in ms,
// default 20) and throws the stacks away, the least any stack sampler must
// do. At VM death it prints its number of passes and their mean time.
#include <jni.h>
#include <jvmti.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

jvmtiEnv* jvmti = nullptr;
jrawMonitorID monitor = nullptr;
long periodMs = 20;
std::atomic<bool> stopping{false};
long long passes = 0;
long long passNs = 0;

long long nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

void JNICALL sampler(jvmtiEnv*, JNIEnv* jni, void*) {
  while (!stopping.load()) {
    jvmti->RawMonitorEnter(monitor);
    jvmti->RawMonitorWait(monitor, periodMs);
    jvmti->RawMonitorExit(monitor);
    if (stopping.load()) break;
    const long long start = nowNs();
    jvmtiStackInfo* stacks = nullptr;
    jint count = 0;
    if (jvmti->GetAllStackTraces(10000, &stacks, &count) != JVMTI_ERROR_NONE) break;
    jni->EnsureLocalCapacity(count + 16);
    for (jint i = 0; i < count; i++) jni->DeleteLocalRef(stacks[i].thread);
    jvmti->Deallocate(reinterpret_cast<unsigned char*>(stacks));
    passNs += nowNs() - start;
    passes++;
  }
}

void JNICALL vmInit(jvmtiEnv*, JNIEnv* jni, jthread) {
  jclass threadClass = jni->FindClass("java/lang/Thread");
  jmethodID init = jni->GetMethodID(threadClass, "<init>", "(Ljava/lang/String;)V");
  jobject thread = jni->NewObject(threadClass, init, jni->NewStringUTF("BareSampler"));
  jvmti->RunAgentThread(thread, &sampler, nullptr, JVMTI_THREAD_MAX_PRIORITY);
}

void JNICALL vmDeath(jvmtiEnv*, JNIEnv*) {
  stopping.store(true);
  jvmti->RawMonitorEnter(monitor);
  jvmti->RawMonitorNotifyAll(monitor);
  jvmti->RawMonitorExit(monitor);
  std::printf("bare.passes=%lld\nbare.passMs=%.3f\n", passes, passes == 0 ? 0.0 : passNs / 1e6 / passes);
  std::fflush(stdout);
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM* vm, char* options, void*) {
  if (options != nullptr && options[0] != 0) periodMs = std::strtol(options, nullptr, 10);
  if (vm->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_1_1) != JNI_OK) return 1;
  jvmti->CreateRawMonitor("bare sampler", &monitor);
  jvmtiEventCallbacks callbacks{};
  callbacks.VMInit = vmInit;
  callbacks.VMDeath = vmDeath;
  jvmti->SetEventCallbacks(&callbacks, sizeof callbacks);
  jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_INIT, nullptr);
  jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_DEATH, nullptr);
  return 0;
}
