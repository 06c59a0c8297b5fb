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

// Declared by hand so that the test can call the export as a plain function. With C linkage the
// linker matches the name alone, so a change to the parameters of the native must be repeated
// here.
extern "C" JNIEXPORT jint JNICALL Java_com_zorvane_Natives_dc(JNIEnv* env, jclass, jstring input, jstring output,
                                                               jstring algorithm, jstring tempDir);

namespace {

// Both are set once by SetUpTestSuite and used by the helpers and tests below. A JNIEnv is valid
// only on its own thread, here the one that created the VM, so the natives must be called from
// that thread.
JavaVM* vm = nullptr;
JNIEnv* env = nullptr;

class DcNative : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A process can't hold a second VM, so a repeated run of the suite keeps the first one;
    // nothing in this fixture destroys it.
    if (vm != nullptr) return;
    JavaVMOption options[] = {{const_cast<char*>("-Xcheck:jni"), nullptr}};
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = 1;
    args.options = options;
    ASSERT_EQ(JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args), JNI_OK);
  }
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zor_dcjvm_XXXXXX";
    dir = mkdtemp(pattern);
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the files go first. A test that creates files
    // under other names has to unlink them itself.
    for (const char* name : {"in", "out"}) ::unlink((dir + "/" + name).c_str());
    ::rmdir(dir.c_str());
  }
  jint call(const char* input, const char* output, const char* algorithm, const char* tempDir) {
    jclass anyClass = env->FindClass("java/lang/Object");
    // A null C string becomes a Java null, which lets a test leave an argument out. NewStringUTF
    // expects modified UTF-8, which equals plain ASCII for the names passed here; other names go
    // through javaPath.
    auto str = [](const char* s) { return s == nullptr ? nullptr : env->NewStringUTF(s); };
    jint code = Java_com_zorvane_Natives_dc(env, anyClass, str(input), str(output), str(algorithm), str(tempDir));
    EXPECT_FALSE(env->ExceptionCheck());
    return code;
  }
  std::string dir;
};

TEST_F(DcNative, ComputesFromJavaStrings) {
  // Node 3 is reached from 1 directly and also through 2, so its immediate dominator is 1 and not
  // 2. With the root marked by 0, nodes 1 to 3 give {0, 1, 1} whichever algorithm runs.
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
  // Algorithm names are matched by case: "snca" is accepted above, while "Snca" gives 7.
  EXPECT_EQ(call(in.c_str(), out.c_str(), "Snca", ""), 7);
  EXPECT_EQ(call(nullptr, out.c_str(), "snca", ""), 2);
  // The output named as the input is refused before anything is written.
  std::vector<int32_t> before = domgraph::readIdomFile(in);
  EXPECT_EQ(call(in.c_str(), in.c_str(), "low_mem", dir.c_str()), 3);
  // readIdomFile serves here just to fetch the content of the input file, so that it can be
  // compared before and after the refused call.
  EXPECT_EQ(domgraph::readIdomFile(in), before);
}

}  // namespace

// createStorage returns a handle that the other natives take as storage. The tests fill it with
// setRefs, then compute, and pass it to deleteStorage last.
extern "C" JNIEXPORT jlong JNICALL Java_com_zorvane_Natives_createStorage(JNIEnv* env, jclass, jstring, jint count);
extern "C" JNIEXPORT void JNICALL Java_com_zorvane_Natives_deleteStorage(JNIEnv* env, jclass, jlong storage);
extern "C" JNIEXPORT void JNICALL Java_com_zorvane_Natives_setRefs(JNIEnv* env, jclass, jlong storage, jintArray src,
                                                                   jintArray dst, jintArray k, jint n);
extern "C" JNIEXPORT void JNICALL Java_com_zorvane_Natives_computeDominatorsImpl(JNIEnv* env, jclass, jstring input,
                                                                                 jstring output, jstring idom,
                                                                                 jobject computation, jlong storage,
                                                                                 jintArray roots,
                                                                                 jintArray selection);

namespace {

// The result is a local reference that nobody deletes singly; the tests that use this helper open
// a local frame first and drop it as a whole.
jintArray intArray(const std::vector<jint>& values) {
  jintArray array = env->NewIntArray(static_cast<jsize>(values.size()));
  env->SetIntArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
  return array;
}

// A computation object whose class has no run()V (the Java declaration
// takes a Runnable; a caller over JNI can pass anything).
TEST_F(DcNative, ComputationWithoutRunIsReported) {
  // Makes room for at least 64 local references; PopLocalFrame at the end releases those created
  // in between.
  ASSERT_EQ(env->PushLocalFrame(64), 0);
  jclass anyClass = env->FindClass("java/lang/Object");
  jlong storage = Java_com_zorvane_Natives_createStorage(env, anyClass, nullptr, 2);
  ASSERT_NE(storage, 0);
  // 1 -> 2, root 1, both selected.
  Java_com_zorvane_Natives_setRefs(env, anyClass, storage, intArray({0, 1}), intArray({1, 2}), intArray({1, 0}), 2);
  // Checked at once, because AllocObject and most other JNI functions must not be called while an
  // exception is pending.
  ASSERT_FALSE(env->ExceptionCheck());
  // AllocObject creates the instance without running a constructor. java.lang.Object declares no
  // run(), so the lookup of the method has to fail.
  jobject notRunnable = env->AllocObject(anyClass);
  std::string in = dir + "/in";
  std::string out = dir + "/out";
  // The selection is a bitmap in which object o is bit o: 0b110 has bits 1 and 2 set.
  Java_com_zorvane_Natives_computeDominatorsImpl(env, anyClass, env->NewStringUTF(in.c_str()),
                                                 env->NewStringUTF(out.c_str()), env->NewStringUTF(""), notRunnable,
                                                 storage, intArray({1}), intArray({0b110}));
  jthrowable thrown = env->ExceptionOccurred();
  ASSERT_NE(thrown, nullptr);
  // Cleared before the class and method lookups below, which aren't allowed with an exception
  // pending. The local reference in thrown stays usable.
  env->ExceptionClear();
  jclass runtimeException = env->FindClass("java/lang/RuntimeException");
  jclass throwableClass = env->FindClass("java/lang/Throwable");
  EXPECT_TRUE(env->IsInstanceOf(thrown, runtimeException));
  jclass thrownClass = env->GetObjectClass(thrown);
  // IsInstanceOf would also accept a subclass, so the exact class name is compared too. getName is
  // looked up on java.lang.Class because thrownClass is itself the object it is called on.
  jmethodID getName = env->GetMethodID(env->FindClass("java/lang/Class"), "getName", "()Ljava/lang/String;");
  jstring name = static_cast<jstring>(env->CallObjectMethod(thrownClass, getName));
  ASSERT_FALSE(env->ExceptionCheck());
  const char* nameText = env->GetStringUTFChars(name, nullptr);
  EXPECT_STREQ(nameText, "java.lang.RuntimeException") << "not the lookup's own error";
  env->ReleaseStringUTFChars(name, nameText);
  jmethodID getMessage = env->GetMethodID(throwableClass, "getMessage", "()Ljava/lang/String;");
  jstring message = static_cast<jstring>(env->CallObjectMethod(thrown, getMessage));
  ASSERT_FALSE(env->ExceptionCheck());
  ASSERT_NE(message, nullptr);
  const char* text = env->GetStringUTFChars(message, nullptr);
  EXPECT_STREQ(text, "dc: run() not found");
  env->ReleaseStringUTFChars(message, text);
  Java_com_zorvane_Natives_deleteStorage(env, anyClass, storage);
  EXPECT_FALSE(env->ExceptionCheck());
  env->PopLocalFrame(nullptr);
}

}  // namespace

extern "C" JNIEXPORT void JNICALL Java_com_zorvane_Natives_readLongArrayFromFile(JNIEnv* env, jclass, jstring path,
                                                                                 jlongArray values);

namespace {

// A Java string of the UTF-16 units of dir (ASCII) + "/" + name.
jstring javaPath(const std::string& dir, const std::u16string& name) {
  // Widens each byte to one UTF-16 unit, which is right only for ASCII. The directory made in
  // SetUp meets this.
  std::u16string units(dir.begin(), dir.end());
  units += u'/';
  units += name;
  // NewString takes a length, so a NUL inside the name reaches the native; NewStringUTF would end
  // the string there.
  return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
}

// The message of the pending exception when it is an IllegalArgumentException
// ("<not thrown>" or "<other>" else); the exception is cleared.
std::string illegalArgument() {
  jthrowable thrown = env->ExceptionOccurred();
  if (thrown == nullptr) return "<not thrown>";
  // Must precede FindClass and the call of getMessage, which may not run with an exception
  // pending.
  env->ExceptionClear();
  if (!env->IsInstanceOf(thrown, env->FindClass("java/lang/IllegalArgumentException"))) return "<other>";
  auto* message = static_cast<jstring>(env->CallObjectMethod(
      thrown, env->GetMethodID(env->FindClass("java/lang/Throwable"), "getMessage", "()Ljava/lang/String;")));
  if (env->ExceptionCheck() || message == nullptr) return "<no message>";
  const char* chars = env->GetStringUTFChars(message, nullptr);
  std::string text = chars;
  env->ReleaseStringUTFChars(message, chars);
  return text;
}

// The file names that the tools hand in are UTF-16 converted to UTF-8; a NUL
// is refused (dc: with the code of the file it names; the others: with
// IllegalArgumentException).
TEST_F(DcNative, FileNamesFromJavaStrings) {
  ASSERT_EQ(env->PushLocalFrame(64), 0);
  jclass anyClass = env->FindClass("java/lang/Object");
  // These four bytes are the UTF-8 form of U+1F600. Java holds it as two surrogates, and modified
  // UTF-8 would write three bytes for each, six in all, which names a different file.
  const std::string in = dir + "/in-\xF0\x9F\x98\x80";
  const std::string out = dir + "/out-\xF0\x9F\x98\x80";
  ASSERT_TRUE(domgraph::writeInputFile(domgraph::fromEdges(4, {{1, 2}, {2, 3}, {1, 3}}, {1}), in));
  // Unlike call(), this takes finished Java strings, so names with surrogates or a NUL can be
  // passed.
  auto dc = [&](jstring input, jstring output, const char* algorithm, jstring tempDir) {
    jint code = Java_com_zorvane_Natives_dc(env, anyClass, input, output, env->NewStringUTF(algorithm), tempDir);
    EXPECT_FALSE(env->ExceptionCheck());
    return code;
  };
  jstring input = javaPath(dir, u"in-\U0001F600");
  jstring output = javaPath(dir, u"out-\U0001F600");
  // The explicit length 3 keeps the NUL and the y; without it the string would end after x.
  jstring withNul = javaPath(dir, std::u16string(u"x\0y", 3));
  // The empty name leaves the test directory with a trailing slash as the temporary directory.
  EXPECT_EQ(dc(input, output, "low_mem", javaPath(dir, u"")), 0);
  EXPECT_EQ(domgraph::readIdomFile(out), (std::vector<int32_t>{0, 1, 1})) << "UTF-8 names, not modified UTF-8";
  // The code tells which name was refused: 2 for the input, 3 for the output and 101 for the
  // temporary directory.
  EXPECT_EQ(dc(withNul, output, "snca", nullptr), 2);
  EXPECT_EQ(dc(input, withNul, "snca", nullptr), 3);
  EXPECT_EQ(dc(input, output, "low_mem", withNul), 101);

  const std::string longs = dir + "/longs-\xF0\x9F\x98\x80";
  {
    FILE* f = std::fopen(longs.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Lowest byte first: read as little-endian these give 0x0102030405060708, while the opposite
    // order would give 0x0807060504030201.
    const unsigned char bytes[8] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    std::fwrite(bytes, 1, 8, f);
    std::fclose(f);
  }
  jlongArray values = env->NewLongArray(1);
  Java_com_zorvane_Natives_readLongArrayFromFile(env, anyClass, javaPath(dir, u"longs-\U0001F600"), values);
  ASSERT_FALSE(env->ExceptionCheck());
  jlong value = 0;
  env->GetLongArrayRegion(values, 0, 1, &value);
  EXPECT_EQ(value, 0x0102030405060708LL);
  // The path is dir, a slash, x and then the NUL. The slash sits at index dir.size() and x one
  // further, so a directory name of 21 characters puts the NUL at 23.
  const std::string refusal = "Invalid path: the path holds a NUL character at index " + std::to_string(dir.size() + 2);
  Java_com_zorvane_Natives_readLongArrayFromFile(env, anyClass, withNul, values);
  EXPECT_EQ(illegalArgument(), refusal);

  jlong storage = Java_com_zorvane_Natives_createStorage(env, anyClass, nullptr, 2);
  Java_com_zorvane_Natives_setRefs(env, anyClass, storage, intArray({0, 1}), intArray({1, 2}), intArray({1, 0}), 2);
  ASSERT_FALSE(env->ExceptionCheck());
  // Thread has a run() method, so the refusal expected below can't come from the failed lookup
  // that the earlier test provokes.
  jobject runnable = env->AllocObject(env->FindClass("java/lang/Thread"));
  Java_com_zorvane_Natives_computeDominatorsImpl(env, anyClass, input, output, withNul, runnable, storage,
                                                 intArray({1}), intArray({0b110}));
  EXPECT_EQ(illegalArgument(), refusal);
  Java_com_zorvane_Natives_deleteStorage(env, anyClass, storage);
  // TearDown knows only the plain names "in" and "out"; left in place, these files would keep its
  // rmdir from removing the directory.
  for (const std::string& name : {in, out, longs}) ::unlink(name.c_str());
  env->PopLocalFrame(nullptr);
}

}  // namespace
