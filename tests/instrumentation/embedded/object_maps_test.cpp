// Object maps in a JVM embedded in this binary, with the real agent inside
// (-Xcheck:jni): entries of objects the collector frees leave the maps once
// the JVM reports them (late on JDK 17, so the test polls), while their row
// ids stay live; keys are whole 64-bit ids; eight threads race on maps
// across collections.
#include <gtest/gtest.h>
#include <jni.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "EmbeddedJvm.h"
#include "core/JvmtiAgent.h"
#include "instrumentation/JavaObjectMap.h"

namespace {

// Starts one JVM with the agent loaded into the same process, then checks the object maps from
// both sides: Java calls go through JNI, while counts such as objectMapSize and liveRowIdCount are
// read directly in C++. main fills the option text, creates the JVM and sets vm and env before any
// test runs, and the tests share that JVM and its counters. They therefore compare counts with a
// baseline taken at their start, and delete the maps they create.
JavaVM* vm = nullptr;
// A JNIEnv belongs to one thread, so the helpers below may be called only on the thread that runs
// main and the tests.
JNIEnv* env = nullptr;
// Must be set before the JVM is created, because onLoad reads it during startup.
std::string agentOptionText;

// Agent_OnLoad takes a mutable char*, so it gets a NUL-terminated copy, which lives only until
// this function returns.
jint onLoad(JavaVM* javaVm) {
    std::vector<char> options(agentOptionText.begin(), agentOptionText.end());
    options.push_back(0);
    return Agent_OnLoad(javaVm, options.data(), nullptr);
}

// A failed lookup is recorded as a test failure and its exception cleared, so the caller goes on
// with a null class.
jclass found(const char* name) {
    jclass c = env->FindClass(name);
    EXPECT_FALSE(env->ExceptionCheck()) << name;
    env->ExceptionClear();
    return c;
}
jclass callback() { return found("com/zorvane/runtime/Callback"); }
jclass workload() { return found("zortest/MapWorkload"); }

// The pending exception a call left, cleared; false when there was one.
bool noException() {
    const bool thrown = env->ExceptionCheck();
    if (thrown) {
        env->ExceptionDescribe();
        env->ExceptionClear();
    }
    return !thrown;
}

jlong objectId(jobject o) {
    jclass c = callback();
    const jlong id = env->CallStaticLongMethod(c, env->GetStaticMethodID(c, "objectGetID", "(Ljava/lang/Object;)J"), o);
    EXPECT_TRUE(noException());
    return id;
}

void deleteMap(jlong map) {
    jclass c = callback();
    env->CallStaticVoidMethod(c, env->GetStaticMethodID(c, "deleteObjectMap", "(J)V"), map);
    EXPECT_TRUE(noException());
}

jlong createMap() {
    jclass c = callback();
    const jlong map = env->CallStaticLongMethod(c, env->GetStaticMethodID(c, "createObjectMap", "()J"));
    EXPECT_TRUE(noException());
    return map;
}

// Returns the value the key had before; the tests expect 0 for a key that is new to the map.
jint put(jlong map, jobject o, jint value) {
    jclass c = callback();
    const jint old = env->CallStaticIntMethod(c, env->GetStaticMethodID(c, "objectMapPut", "(JLjava/lang/Object;IZI)I"),
                                              map, o, value, JNI_FALSE, 0);
    EXPECT_TRUE(noException());
    return old;
}

jint get(jlong map, jobject o) {
    jclass c = callback();
    const jint value = env->CallStaticIntMethod(c, env->GetStaticMethodID(c, "objectMapGet", "(JLjava/lang/Object;)I"), map, o);
    EXPECT_TRUE(noException());
    return value;
}

// Only the exact signature "(JII)V" passes the three arguments on; any other is called without
// arguments, so it has to be "()V". A failed ASSERT leaves this helper alone, and the calling test
// carries on.
void callStatic(const char* name, const char* signature, jlong map = 0, jint a = 0, jint b = 0) {
    jclass w = workload();
    ASSERT_NE(w, nullptr);
    jmethodID m = env->GetStaticMethodID(w, name, signature);
    ASSERT_NE(m, nullptr);
    if (std::string(signature) == "(JII)V") {
        env->CallStaticVoidMethod(w, m, map, a, b);
    } else {
        env->CallStaticVoidMethod(w, m);
    }
    ASSERT_TRUE(noException());
}

TEST(ObjectMapsEmbedded, FreedObjectsLeaveTheMapsWhileTheirRowIdsStayLive) {
    const jlong map = createMap();
    ASSERT_NE(map, 0);
    const i32 liveBefore = liveRowIdCount();
    callStatic("fillAndKeep", "(JII)V", map, 10000, 500000);
    EXPECT_EQ(objectMapSize(map), 10000);
    EXPECT_EQ(liveRowIdCount(), liveBefore + 10000);
    callStatic("drop", "()V");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The size is checked before the clock, so the loop ends as soon as the map is empty and a
    // slow JVM costs at most about a minute.
    while (objectMapSize(map) != 0 && std::chrono::steady_clock::now() < deadline) {
        callStatic("gc", "()V");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(objectMapSize(map), 0) << "the JVM reported every freed object";
    EXPECT_EQ(liveRowIdCount(), liveBefore + 10000) << "row ids are released by their rows, not by the objects";
    deleteMap(map);
}

TEST(ObjectMapsEmbedded, KeysAreWholeSixtyFourBitIds) {
    const jlong map = createMap();
    jclass objectClass = found("java/lang/Object");
    jobject low = env->AllocObject(objectClass);
    ASSERT_TRUE(noException());
    ASSERT_EQ(put(map, low, 5), 0);
    const jlong lowId = objectId(low);
    ASSERT_GT(lowId, 0);
    // The next object's id equals the first one's in its low 32 bits.
    setLastObjectId(lowId + (static_cast<i64>(1) << 32) - 1);
    jobject high = env->AllocObject(objectClass);
    ASSERT_TRUE(noException());
    ASSERT_EQ(put(map, high, 6), 0);
    // With a lowId of 7 the counter was set to 4294967302, so this id is 4294967303, whose low 32
    // bits are again 7. A map keyed on those bits alone would have returned 5 from the second put.
    EXPECT_EQ(objectId(high), lowId + (static_cast<i64>(1) << 32));
    EXPECT_EQ(get(map, low), 5);
    EXPECT_EQ(get(map, high), 6);
    EXPECT_EQ(objectMapSize(map), 2);
    deleteMap(map);
    env->DeleteLocalRef(low);
    env->DeleteLocalRef(high);
}

TEST(ObjectMapsEmbedded, EightThreadsPutGetAndDeleteAcrossCollections) {
    const i32 mapsBefore = objectMapCount();
    jclass w = workload();
    jstring answer = static_cast<jstring>(
        env->CallStaticObjectMethod(w, env->GetStaticMethodID(w, "race", "(II)Ljava/lang/String;"), 8, 400));
    // Checked before the string is read, since a call that threw leaves no usable answer.
    ASSERT_TRUE(noException());
    const char* text = env->GetStringUTFChars(answer, nullptr);
    EXPECT_STREQ(text, "ok");
    env->ReleaseStringUTFChars(answer, text);
    EXPECT_EQ(objectMapCount(), mapsBefore) << "every thread deleted its map";
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string classes, trampoline, workDir;
    if (!zortest::embeddedTestSetup("zormaps", &classes, &trampoline, &workDir)) return 2;
    agentOptionText = "_no_java_version_check,quiet,logdir=" + workDir;
    setenv("ZORVANE_HOME", workDir.c_str(), 1);
    if (!zortest::createEmbeddedJvm(classes, trampoline, &onLoad, {"-Xcheck:jni", "-Xrs", "-Xmx256m"}, &vm, &env)) {
        return 2;
    }
    const int result = RUN_ALL_TESTS();
    // _Exit flushes no stdio buffers and runs no destructors or exit handlers, so the test output
    // has to be flushed here.
    std::fflush(stdout);
    // A failed run keeps its work directory, with the agent's logs in it.
    if (result == 0) std::system(("rm -rf '" + workDir + "'").c_str());
    std::_Exit(result);
}
