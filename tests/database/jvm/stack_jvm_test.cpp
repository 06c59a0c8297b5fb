// Stack conversion in the embedded JVM: the call tree of the calling thread
// and a JVMTI stack trace give the same global frames, with the call-site
// lines the JVM itself reports, hidden methods left out and lambda classes
// named as they are.
#include <gtest/gtest.h>
#include <jni.h>
#include <jvmti.h>

#include <string>
#include <vector>

#include "DbJvm.h"
#include "database/DB.h"
#include "database/StringPool.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/ZFrameStorage.h"
#include "database/ZFrameStorageJava.h"
#include "database/ZMethod.h"
#include "database/ZNodeTree.h"
#include "foundation/JavaGlobals.h"
#include "foundation/ScopedLock.h"

namespace {

using zortest::jvmEnv;

// A native method bound to a Java fixture class converts the stack it was called on twice, through
// the thread's call tree and from a JVMTI stack trace, and leaves the results in these variables.
// A StackConversion test first calls run, which enters Java and ends in capture, then walks
// lastFrame up to its root with pathOf and compares the steps with the lines the fixture returns.
// The variables keep only the latest capture, so they must be read after the test's own run.
i32 lastNode = -1;
i32 lastFrame = -1;
i32 lastPlainNode = -1;

jint JNICALL capture(JNIEnv* jni, jclass) {
  ThreadInfo* self = threadInfoOf(jni, nullptr);
  ZNodeTree& tree = self->getCallTree();
  lastNode = tree.stackNodeWithLine(jni);
  i32 line = -1;
  lastPlainNode = tree.stackNode(jni, &line);
  // At most 64 frames fit; a deeper stack would lose its outermost frames, and the path would no
  // longer start at the method under test.
  jvmtiFrameInfo frames[64];
  jvmtiStackInfo stack{};
  stack.frame_buffer = frames;
  mainEnv->GetStackTrace(nullptr, 0, 64, frames, &stack.frame_count);
  ScopedLock lock(&ourLock, "test");
  lastFrame = frameOfJvmtiStack(jni, stack);
  return lastNode;
}

// Callers hold ourLock. A missing record or null text gives an empty string, so a wrong id shows
// as a failed comparison, not a crash.
std::string text(i32 id) {
  const StringRecord* r = ourDb->stringTable->record(id, false);
  return r == nullptr || r->text == nullptr ? "" : r->text;
}

struct Step {
  std::string cls;
  std::string name;
  std::string parameters;
  i32 line;
  u32 flags;
};

// The frames from the root down to frame.
std::vector<Step> pathOf(i32 frame) {
  std::vector<Step> steps;
  ScopedLock lock(&ourLock, "test");
  // Ids below 1 end the walk, so the initial -1 of lastFrame gives an empty path.
  for (i32 f = frame; f >= 1; f = ourDb->frameTable->record(f, false)->parent) {
    const u32 key = ourDb->frameTable->record(f, false)->key;
    i32 line = 0;
    if ((key & 0xC0000000u) == 0xC0000000u) {
      line = static_cast<i32>((key >> 19) & 0x7FF);
    } else if ((key & 0x80000000u) != 0) {
      line = ourDb->codePointTable->record(static_cast<i32>(key & 0x7FFFFFFF), false)->line;
    }
    const MethodRecord* m = ourDb->methodTable->record(methodOfFrameKey(key), false);
    steps.insert(steps.begin(), Step{text(m->classId), text(m->nameId), text(m->parametersId), line, m->flags});
  }
  return steps;
}

class StackConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    env = jvmEnv;
    // Local references made by a test, the class among them, live until TearDown pops this frame,
    // so fixture is looked up anew for each test.
    ASSERT_EQ(env->PushLocalFrame(64), 0);
    fixture = env->FindClass("zortest/StackFixture");
    ASSERT_NE(fixture, nullptr);
    static bool registered = false;
    if (!registered) {
      JNINativeMethod native{const_cast<char*>("capture"), const_cast<char*>("()I"),
                             reinterpret_cast<void*>(&capture)};
      ASSERT_EQ(env->RegisterNatives(fixture, &native, 1), 0);
      registered = true;
    }
  }
  void TearDown() override {
    EXPECT_FALSE(env->ExceptionCheck());
    env->ExceptionClear();
    env->PopLocalFrame(nullptr);
  }
  // Calls the fixture's method; returns the JVM's lines ("class.method:line"), innermost first.
  std::vector<std::string> run(const char* method) {
    env->CallStaticIntMethod(fixture, env->GetStaticMethodID(fixture, method, "()I"));
    EXPECT_FALSE(env->ExceptionCheck());
    auto frames = static_cast<jobjectArray>(
        env->CallStaticObjectMethod(fixture, env->GetStaticMethodID(fixture, "seenFrames", "()[Ljava/lang/String;")));
    EXPECT_FALSE(env->ExceptionCheck());
    std::vector<std::string> out;
    for (jsize i = 0; i < env->GetArrayLength(frames); i++) {
      auto s = static_cast<jstring>(env->GetObjectArrayElement(frames, i));
      const char* c = env->GetStringUTFChars(s, nullptr);
      out.emplace_back(c);
      env->ReleaseStringUTFChars(s, c);
    }
    return out;
  }
  // Node ids belong to one thread's tree, so this must run on the thread that ran capture.
  i32 frameOfLastNode() {
    ScopedLock lock(&ourLock, "test");
    return globalFrameOfNode(threadInfoOf(env, nullptr), lastNode);
  }
  static i32 lineOf(const std::string& seen) { return std::stoi(seen.substr(seen.rfind(':') + 1)); }

  JNIEnv* env = nullptr;
  jclass fixture = nullptr;
};

TEST_F(StackConversion, CallSiteLinesWithoutHiddenMethods) {
  const std::vector<std::string> seen = run("outer");
  // inner, $$ZOR$$hidden, outer
  ASSERT_EQ(seen.size(), 3u);
  const std::vector<Step> path = pathOf(lastFrame);
  ASSERT_EQ(path.size(), 3u);
  EXPECT_EQ(path[0].cls, "zortest.StackFixture");
  EXPECT_EQ(path[0].name, "outer");
  // A step's line is the place in its caller where it was called, so the root has 0.
  EXPECT_EQ(path[0].line, 0);
  EXPECT_EQ(path[1].name, "inner");
  EXPECT_EQ(path[1].line, lineOf(seen[2])) << "the hidden caller keeps the line of its own caller";
  EXPECT_EQ(path[2].name, "capture");
  // capture is called from inner, the innermost entry of seen; the hidden method's own line,
  // seen[1], is expected in no step.
  EXPECT_EQ(path[2].line, lineOf(seen[0]));
  EXPECT_NE(path[2].flags & METHOD_NATIVE, 0u);
  EXPECT_EQ(frameOfLastNode(), lastFrame) << "the call tree and the JVMTI stack give the same frame";
  EXPECT_EQ(lastPlainNode, lastNode) << "a native leaf has no line of its own";

  ScopedLock lock(&ourLock, "test");
  const MethodRecord* m = ourDb->methodTable->record(methodOfFrame(ourDb->frameTable->record(lastFrame, false)->parent), false);
  EXPECT_EQ(text(m->returnTypeId), "int");
  EXPECT_EQ(text(m->sourceFileNameId), "StackFixture.java");
}

TEST_F(StackConversion, LambdaClassesKeepTheirHexSuffix) {
  const std::vector<std::string> seen = run("viaLambda");
  const std::vector<Step> path = pathOf(lastFrame);
  // viaLambda, getAsInt of the lambda class, the lambda's body, inner, capture.
  ASSERT_EQ(path.size(), 5u);
  EXPECT_EQ(path[0].name, "viaLambda");
  EXPECT_NE(path[1].cls.find("zortest.StackFixture$$Lambda$"), std::string::npos) << path[1].cls;
  EXPECT_NE(path[1].cls.find(".0x"), std::string::npos) << path[1].cls;
  EXPECT_EQ(path[1].name, "getAsInt");
  EXPECT_EQ(path[1].line, lineOf(seen.back()));
  EXPECT_EQ(path[2].name.rfind("lambda$viaLambda$", 0), 0u);
  EXPECT_EQ(path[3].name, "inner");
  EXPECT_EQ(frameOfLastNode(), lastFrame);
}

// Only a decimal suffix after the $$Lambda$ number is cut off; a hex suffix, an ordinary class
// name ending in digits and a lambda name without a suffix stay as they are.
TEST(LambdaNames, DecimalCounterDropped) {
  struct Row {
    const char* in;
    const char* out;
  };
  for (const Row& r : {Row{"a.B$$Lambda$14.123", "a.B$$Lambda$14"}, Row{"a.B$$Lambda$14.0x0000000800c03000", "a.B$$Lambda$14.0x0000000800c03000"},
                       Row{"a.B.123", "a.B.123"}, Row{"a.B$$Lambda$14", "a.B$$Lambda$14"}}) {
    ZString name(r.in);
    dropLambdaCounter(name);
    EXPECT_STREQ(name.text, r.out);
  }
}

}  // namespace
