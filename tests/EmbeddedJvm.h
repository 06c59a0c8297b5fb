#pragma once

// A JVM embedded in a test or benchmark binary: the trampoline agent
// (tests/database/jvm/trampoline_agent.cpp) hands the JVM to onLoad from
// Agent_OnLoad on, so that the binary sees the start phase and can load the
// agent's own code into it.

#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zortest {

// Creates the JVM with the class path, the trampoline (calling onLoad) and
// the further options; false (with a line on stderr) when it fails.
inline bool createEmbeddedJvm(const std::string& classPath, const std::string& trampoline, jint (*onLoad)(JavaVM*),
                              const std::vector<std::string>& furtherOptions, JavaVM** vm, JNIEnv** env) {
  char address[32];
  std::snprintf(address, sizeof address, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(onLoad)));
  // The texts stay for the life of the process.
  static std::vector<std::string> texts;
  texts = {"-Djava.class.path=" + classPath, "-agentpath:" + trampoline + "=" + address};
  texts.insert(texts.end(), furtherOptions.begin(), furtherOptions.end());
  std::vector<JavaVMOption> options;
  for (std::string& t : texts) options.push_back(JavaVMOption{t.data(), nullptr});
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_8;
  args.nOptions = static_cast<jint>(options.size());
  args.options = options.data();
  if (JNI_CreateJavaVM(vm, reinterpret_cast<void**>(env), &args) != JNI_OK) {
    std::fprintf(stderr, "JNI_CreateJavaVM failed\n");
    return false;
  }
  return true;
}

}  // namespace zortest
