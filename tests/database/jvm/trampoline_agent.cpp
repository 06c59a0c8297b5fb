// A minimal JVMTI agent for the embedded-JVM tests: the option string is the
// address of a function of the test binary that does the agent's work, so
// that the test sees the JVM from Agent_OnLoad on (the start phase too).
#include <jni.h>

#include <cstdint>
#include <cstdlib>

extern "C" JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM* vm, char* options, void*) {
  if (options == nullptr) return 1;
  auto address = static_cast<std::uintptr_t>(std::strtoull(options, nullptr, 16));
  auto onLoad = reinterpret_cast<jint (*)(JavaVM*)>(address);
  return onLoad == nullptr ? 1 : onLoad(vm);
}
