#pragma once

// A JVM embedded in a test or benchmark binary: the trampoline agent
// (tests/database/jvm/trampoline_agent.cpp) hands the JVM to onLoad from
// Agent_OnLoad on, so that the binary sees the start phase and can load the
// agent's own code into it.

#include <jni.h>

#include <stdlib.h>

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

// What the embedded-JVM test binaries take from their environment
// (ZOR_EMBEDDED_TEST_CLASSES, ZOR_DB_TEST_TRAMPOLINE) and a fresh work
// directory below TMPDIR named after tag; false (with a line on stderr) when
// something is missing.
inline bool embeddedTestSetup(const char* tag, std::string* classes, std::string* trampoline, std::string* workDir) {
  const char* c = std::getenv("ZOR_EMBEDDED_TEST_CLASSES");
  const char* t = std::getenv("ZOR_DB_TEST_TRAMPOLINE");
  if (c == nullptr || t == nullptr) {
    std::fprintf(stderr, "ZOR_EMBEDDED_TEST_CLASSES and ZOR_DB_TEST_TRAMPOLINE must be set\n");
    return false;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/" + tag + "XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (mkdtemp(buf.data()) == nullptr) return false;
  *classes = c;
  *trampoline = t;
  *workDir = buf.data();
  return true;
}

}  // namespace zortest
