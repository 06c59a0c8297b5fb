// The dc native called from a JVM embedded in this test (-Xcheck:jni): Java
// strings in, a return code out, never a pending Java exception.

#include <gtest/gtest.h>
#include <jni.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/AgentLog.h"
#include "toolnatives/DominatorGraphs.h"

extern "C" JNIEXPORT jint JNICALL Java_com_zorvane_Natives_dc(JNIEnv* env, jclass, jstring input, jstring output,
                                                               jstring algorithm, jstring tempDir);

namespace {

JavaVM* vm = nullptr;
JNIEnv* env = nullptr;

class DcNative : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (vm != nullptr) return;
    JavaVMOption options[] = {{const_cast<char*>("-Xcheck:jni"), nullptr}};
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = 1;
    args.options = options;
    ASSERT_EQ(JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args), JNI_OK);
  }
  void SetUp() override {
    char pattern[] = "/tmp/zor_dcjvm_XXXXXX";
    dir = mkdtemp(pattern);
  }
  void TearDown() override {
    for (const char* name : {"in", "out"}) ::unlink((dir + "/" + name).c_str());
    ::rmdir(dir.c_str());
  }
  jint call(const char* input, const char* output, const char* algorithm, const char* tempDir) {
    jclass anyClass = env->FindClass("java/lang/Object");
    auto str = [](const char* s) { return s == nullptr ? nullptr : env->NewStringUTF(s); };
    jint code = Java_com_zorvane_Natives_dc(env, anyClass, str(input), str(output), str(algorithm), str(tempDir));
    EXPECT_FALSE(env->ExceptionCheck());
    return code;
  }
  std::string dir;
};

TEST_F(DcNative, ComputesFromJavaStrings) {
  domgraph::Graph g = domgraph::fromEdges(4, {{1, 2}, {2, 3}, {1, 3}}, {1});
  std::string in = dir + "/in";
  std::string out = dir + "/out";
  ASSERT_TRUE(domgraph::writeInputFile(g, in));
  EXPECT_EQ(call(in.c_str(), out.c_str(), "snca", ""), 0);
  EXPECT_EQ(domgraph::readIdomFile(out), (std::vector<int32_t>{0, 1, 1}));
  EXPECT_EQ(call(in.c_str(), out.c_str(), "low_mem", dir.c_str()), 0);
  EXPECT_EQ(domgraph::readIdomFile(out), (std::vector<int32_t>{0, 1, 1}));
  // A null temporary directory is the system's one.
  EXPECT_EQ(call(in.c_str(), out.c_str(), "low_mem", nullptr), 0);
  EXPECT_EQ(call(in.c_str(), out.c_str(), "Snca", ""), 7);
  EXPECT_EQ(call(nullptr, out.c_str(), "snca", ""), 2);
}

}  // namespace
