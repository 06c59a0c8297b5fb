// Memory profiling in a real JVM embedded in this binary: the agent itself
// is loaded (its Agent_OnLoad, reached through a trampoline agent), so the
// tests see its JVMTI environments, its ObjectFree handler and its database,
// and drive the object enumerator, the generations and the instance counts
// from C++ over objects that Java allocated. Run under G1 and Serial, with
// -Xcheck:jni.
#include <gtest/gtest.h>
#include <jni.h>
#include <jvmti.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EmbeddedAgentTests.h"
#include "EmbeddedJvm.h"
#include "JvmRunner.h"
#include "core/CallbackNatives.h"
#include "core/JvmtiAgent.h"
#include "database/DB.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/ZNodeTree.h"
#include "foundation/JavaGlobals.h"
#include "foundation/LogCapture.h"
#include "foundation/ScopedLock.h"
#include "foundation/UptimeClock.h"
#include "foundation/WinTime.h"
#include "instrumentation/JavaObjectMap.h"
#include "snapshots/InstanceCounting.h"
#include "snapshots/ObjectEnumerator.h"
#include "snapshots/ObjectGenerations.h"
#include "state/JavaGlobals.h"

namespace {

using Record = ObjectEnumerator::Record;

// The one JVM of this process and the JNIEnv of the thread that runs main; createEmbeddedJvm fills
// both. A thread started by a test must attach itself through vm and use its own JNIEnv, because a
// JNIEnv is valid only on its own thread.
JavaVM* vm = nullptr;
JNIEnv* env = nullptr;
// Must be set before createEmbeddedJvm, since onLoad passes its characters to Agent_OnLoad while
// the JVM starts.
std::string agentOptions;
// Uptime read in main right after the JVM was created: the upper bound for the time of generation
// 1, which VMInit recorded before that.
i64 uptimeAfterStartMs = 0;

jint onLoad(JavaVM* javaVm) { return Agent_OnLoad(javaVm, const_cast<char*>(agentOptions.c_str()), nullptr); }


std::string stringOf(i32 id) {
  const StringRecord* r = ourDb->stringTable->record(id, false);
  return r == nullptr || r->text == nullptr ? "<none>" : r->text;
}

i64 uptimeMs() { return agentUptimeClock.elapsedMs(); }

// The whole 64-bit tag: the generation in the high half, the record index in the low half, 0 for
// an untagged object. An object with record 17 stamped by generation 4 has (4 << 32) | 17.
// pureTagOf takes the low half, generationOfTag the high one.
jlong tagOf(jobject object) {
  jlong tag = 0;
  EXPECT_EQ(mainEnv->GetTag(object, &tag), JVMTI_ERROR_NONE);
  return tag;
}

// Takes the enumerator's lock because frees arrive on another thread and change the records
// meanwhile. An index without a record counts as not used.
bool isUsed(i32 pureTag) {
  ScopedLock lock(&objectEnumerator->lock, "test:used");
  const Record* r = objectEnumerator->records.find(pureTag);
  return r != nullptr && r->myUsed;
}

// The zeroed record matters: getRecord leaves the caller's used flag alone when there is no such
// record, so only a flag that starts false makes a missing record read as unused.
Record recordOf(i32 pureTag) {
  Record r{};
  objectEnumerator->getRecord(pureTag, &r);
  return r;
}

// Moves the ages that frees left in collectedAges to the database. ourLock comes first and the
// enumerator's lock second, the same order as when flushThreadAllocationData runs under ourLock;
// the opposite order could deadlock with it.
void flushAges() {
  ScopedLock lock(&ourLock, "test:flush");
  ScopedLock enumeratorLock(&objectEnumerator->lock, "test:flush");
  objectEnumerator->flushCollectedObjectAgesToDB(env);
}

// globalFrame is the positive number: what a record stores as frame -7 is looked up here as 7. The
// false asks only for an existing entry, so a negative index, and with it a null result, means
// that nothing was written for this thread and frame.
const AllocInfoRecord* allocInfoOf(ThreadInfo* owner, i32 globalFrame) {
  ScopedLock lock(&ourLock, "test:allocInfo");
  const i32 index = ourDb->tfi->getOrCreate(owner->threadIndex, globalFrame, false);
  return index < 0 ? nullptr : ourDb->allocInfoTable->record(index, false);
}

// Every test runs in a local frame of its own and leaves no exception behind.
class MemoryJvm : public ::testing::Test {
 protected:
  // The tests run on a native thread that does not return to Java between them, so local
  // references would pile up without a frame. A loop over more than a few hundred objects must
  // still delete its references itself.
  void SetUp() override { ASSERT_EQ(env->PushLocalFrame(256), 0); }
  void TearDown() override {
    // A non-fatal check, so that the cleanup below runs in any case. ExceptionDescribe prints the
    // pending exception and also clears it, which lets the next test start without one.
    EXPECT_FALSE(env->ExceptionCheck());
    env->ExceptionDescribe();
    env->PopLocalFrame(nullptr);
  }

  static jclass fixture() { return env->FindClass("zortest/MemoryFixture"); }

  template <class... A>
  static jobject callObject(const char* name, const char* signature, A... args) {
    jclass c = fixture();
    jobject result = env->CallStaticObjectMethod(c, env->GetStaticMethodID(c, name, signature), args...);
    EXPECT_FALSE(env->ExceptionCheck()) << name;
    env->DeleteLocalRef(c);
    return result;
  }
  template <class... A>
  static void callVoid(const char* name, const char* signature, A... args) {
    jclass c = fixture();
    env->CallStaticVoidMethod(c, env->GetStaticMethodID(c, name, signature), args...);
    EXPECT_FALSE(env->ExceptionCheck()) << name;
    env->DeleteLocalRef(c);
  }

  // The returned array keeps its elements alive, and so does each reference that element() hands
  // out. An object can be collected only after both the array's reference and its own are deleted.
  static jobjectArray objects(jint n) { return static_cast<jobjectArray>(callObject("objects", "(I)[Ljava/lang/Object;", n)); }
  static jobject element(jobjectArray a, jint i) { return env->GetObjectArrayElement(a, i); }
  static void gc() { callVoid("gc", "()V"); }

  static ThreadInfo* self() {
    ThreadInfo* t = threadInfoOf(env, nullptr);
    EXPECT_NE(t, nullptr);
    return t;
  }

  // Object frees arrive a few ms after the collection, from another thread:
  // collects and waits until all the records are free.
  static bool waitUntilFreed(const std::vector<i32>& pureTags) {
    // The deadline turns a free that never arrives into a false result instead of a hang. Each
    // pass collects again, and no lock is held during the sleep, so the thread that reports the
    // frees can update the records.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(zortest::kHungSeconds);
    while (std::chrono::steady_clock::now() < end) {
      gc();
      bool all = true;
      for (i32 p : pureTags) {
        if (isUsed(p)) {
          all = false;
          break;
        }
      }
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Starts the next generation under ourLock: the heap walk writes the new number into the high
  // half of every tag whose high half is still 0.
  static void advance(const char* description) {
    ScopedLock lock(&ourLock, "test:advance");
    advanceGeneration(env, ZString(description));
  }
};

// Whether the thread (an id of this process) waits in a futex on that word.
bool waitsInFutexAt(const std::string& tid, const void* word) {
  // The kernel shows a blocked thread's system call number followed by its arguments in hex; 202
  // is futex on x86-64 Linux and its first argument is the word waited on. A thread that waits at
  // 0x7f10 gives a line that starts with "202 0x7f10 ". The closing space keeps an address from
  // matching a longer one with the same start, and a running thread shows no call number, so the
  // result is false.
  const std::string call = zortest::readText("/proc/self/task/" + tid + "/syscall");
  char address[32];
  std::snprintf(address, sizeof address, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(word)));
  return call.rfind("202 " + std::string(address) + " ", 0) == 0;
}

// ---------------------------------------------------------------- generations

TEST_F(MemoryJvm, GenerationsFirstIsJvmInitialization) {
  // Has to run before any test that advances the generation: it expects number 1 here and no
  // record 2 at the end. A new test that calls advance() belongs below this one.
  ASSERT_EQ(currentGeneration(), 1) << "the agent's VMInit started generation 1";
  ScopedLock lock(&ourLock, "test:gen");
  const GenerationRecord* r = ourDb->generationTable->record(1, false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(stringOf(r->descriptionId), "JVM initialization");
  // Despite the field's name the value is in milliseconds, from the same clock as uptimeMs().
  EXPECT_GE(r->timeNs, 0);
  EXPECT_LE(r->timeNs, uptimeAfterStartMs) << "uptime in milliseconds, taken during the JVM's start";
  EXPECT_GT(r->stamp, 0);
  EXPECT_EQ(ourDb->generationTable->record(2, false), nullptr);
}

TEST_F(MemoryJvm, GenerationsStampEveryObjectOnce) {
  while (currentGeneration() < 3) advance("filler");
  // The literal 4 and 5 in the expected tags need generation 3 exactly as the start. The loop
  // reaches it from 1 or 2, and a process that is already further stops here instead of failing on
  // every tag below.
  ASSERT_EQ(currentGeneration(), 3);
  jobjectArray a = objects(3);
  jobject untagged = element(a, 0);
  jobject recorded = element(a, 1);
  jobject preset = element(a, 2);
  ThreadInfo* t = self();
  // The third argument says where the object was allocated: a negative value is a global frame
  // with its sign turned (-3 is frame 3), 0 or more is a node in the thread's own call tree, which
  // flushThreadAllocationData later turns into a global frame.
  objectEnumerator->createObjectAllocator(recorded, t, -3);
  const jlong recordIndex = tagOf(recorded);
  ASSERT_GT(recordIndex, 0);
  ASSERT_EQ(recordIndex >> 32, 0) << "allocation leaves the generation half 0";
  // Has a generation but no record, so it shows that the walk skips a tag because of its high half
  // and not because of its low one.
  ASSERT_EQ(mainEnv->SetTag(preset, jlong{2} << 32), JVMTI_ERROR_NONE);
  EXPECT_EQ(tagOf(untagged), 0);

  const i64 before = uptimeMs();
  advance("fourth");
  const i64 after = uptimeMs();
  EXPECT_EQ(currentGeneration(), 4);
  EXPECT_EQ(tagOf(untagged), jlong{4} << 32);
  EXPECT_EQ(tagOf(recorded), (jlong{4} << 32) | recordIndex) << "keeps its record index";
  EXPECT_EQ(tagOf(preset), jlong{2} << 32) << "a tag with a generation is not touched";
  // Allocated after generation 4 began, so its tag is 0 until the next advance stamps it with 5.
  jobject newer = element(objects(1), 0);

  advance("fifth");
  EXPECT_EQ(currentGeneration(), 5);
  EXPECT_EQ(tagOf(untagged), jlong{4} << 32);
  EXPECT_EQ(tagOf(recorded), (jlong{4} << 32) | recordIndex);
  EXPECT_EQ(tagOf(newer), jlong{5} << 32);
  EXPECT_EQ(recordOf(static_cast<i32>(recordIndex)).frame, -3);

  ScopedLock lock(&ourLock, "test:gen");
  const GenerationRecord* r = ourDb->generationTable->record(4, false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(stringOf(r->descriptionId), "fourth");
  EXPECT_GE(r->timeNs, before);
  EXPECT_LE(r->timeNs, after);
  // ourDb->generation is the change stamp of the tables and not the generation of the objects: the
  // fifth generation has begun since this record was written, yet the record's stamp still equals
  // the current value.
  EXPECT_EQ(r->stamp, ourDb->generation);
  EXPECT_EQ(stringOf(ourDb->generationTable->record(5, false)->descriptionId), "fifth");
}

// ----------------------------------------------------------------- enumerator

TEST_F(MemoryJvm, EnumeratorAgesOfFreedObjectsReachAllocInfo) {
  constexpr jint kCount = 10000;
  constexpr i32 kFrame = -7;
  ThreadInfo* t = self();
  LogCapture log;
  const i64 start = uptimeMs();
  jobjectArray a = objects(kCount);
  std::vector<i32> pureTags;
  // Every object gets a record and its index is kept for the wait below. The local reference goes
  // at once: 10000 of them would outgrow the test's frame, and each would keep its object alive.
  for (jint i = 0; i < kCount; i++) {
    jobject o = element(a, i);
    objectEnumerator->createObjectAllocator(o, t, kFrame);
    pureTags.push_back(pureTagOf(tagOf(o)));
    env->DeleteLocalRef(o);
  }
  // As a set, the indexes keep their number only if no two objects share one.
  EXPECT_EQ(std::set<i32>(pureTags.begin(), pureTags.end()).size(), static_cast<size_t>(kCount));
  for (i32 p : pureTags) ASSERT_TRUE(isUsed(p));
  // Generation stamps fill the high halves: the frees still find the records.
  advance("before the frees");
  // Fetched again only to see the stamp. The reference must go before the wait, or object 0 would
  // never be collected and waitUntilFreed would run into its deadline.
  jobject first = element(a, 0);
  EXPECT_EQ(generationOfTag(tagOf(first)), currentGeneration());
  env->DeleteLocalRef(first);
  const Record r = recordOf(pureTags[0]);
  EXPECT_EQ(r.thread, t->serial);
  EXPECT_EQ(r.frame, kFrame);
  EXPECT_GE(r.allocationTime, start);

  // The pause lies between the last allocation and the first possible free, because the array
  // still holds every object: it is the least age of each of them.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  env->DeleteLocalRef(a);
  ASSERT_TRUE(waitUntilFreed(pureTags));
  // Read after all records are free, so no single age can exceed freed - start.
  const i64 freed = uptimeMs();
  flushAges();

  const AllocInfoRecord* info = allocInfoOf(t, -kFrame);
  ASSERT_NE(info, nullptr);
  // ageSum adds the ages up, it is no average: 10000 objects of at least 49 ms give 490000 or
  // more.
  EXPECT_GE(info->ageSum, kCount * 49) << "every object lived at least 50 ms (49 in whole ms)";
  EXPECT_LE(info->ageSum, kCount * (freed - start));
  // createObjectAllocator was called directly here; neither it nor a free counts an allocation,
  // they only lead to ages.
  EXPECT_EQ(info->count, 0);
  EXPECT_EQ(objectEnumerator->collectedAges.size, 0);
  EXPECT_EQ(log.text().find("unknown pureTag"), std::string::npos) << log.text();
}

TEST_F(MemoryJvm, EnumeratorSumsFreesPerThreadAndFrame) {
  // No other test uses this frame on this thread. The exact comparison of ageSum at the end relies
  // on that, because any other age at the same thread and frame would be added to it.
  constexpr i32 kFrame = -9;
  ThreadInfo* t = self();
  jobjectArray a = objects(4);
  jobject p = element(a, 0);
  jobject q = element(a, 1);
  jobject r = element(a, 2);
  jobject s = element(a, 3);
  objectEnumerator->createObjectAllocator(p, t, kFrame);
  objectEnumerator->createObjectAllocator(q, t, kFrame);
  // Index and allocation time are read now, because both are out of reach once the objects are
  // untagged and their records freed.
  const i32 tagP = pureTagOf(tagOf(p));
  const i32 tagQ = pureTagOf(tagOf(q));
  const i64 allocP = recordOf(tagP).allocationTime;
  const i64 allocQ = recordOf(tagQ).allocationTime;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Frees by hand: the objects lose their tags first, so that the JVM
  // reports no free of its own for them.
  mainEnv->SetTag(p, 0);
  mainEnv->SetTag(q, 0);
  // The key of collectedAges: the thread's serial in the high half, the frame's 32 bits in the low
  // half. The cast to u32 keeps the sign of the frame out of the high half: serial 5 and frame -9
  // give 0x00000005FFFFFFF7, while a sign-extended -9 would overwrite the serial with ones.
  const long long key = (static_cast<long long>(t->serial) << 32) | static_cast<u32>(kFrame);
  i32 sizeBefore;
  {
    ScopedLock lock(&objectEnumerator->lock, "test");
    // Entries of other threads or frames may still be waiting for a flush, so the test compares
    // with this size and not with 0. A negative indexOf means the key is absent.
    sizeBefore = objectEnumerator->collectedAges.size;
    EXPECT_LT(objectEnumerator->collectedAges.indexOf(key), 0);
  }
  // t0 and t1 enclose the times that the two frees read for themselves, which gives the sum below
  // a lower and an upper bound.
  const i64 t0 = uptimeMs();
  objectEnumerator->onObjectFree(tagP);
  objectEnumerator->onObjectFree(tagQ);
  const i64 t1 = uptimeMs();
  long long sum;
  {
    ScopedLock lock(&objectEnumerator->lock, "test");
    EXPECT_EQ(objectEnumerator->collectedAges.size, sizeBefore + 1) << "one entry for both";
    const i32 slot = objectEnumerator->collectedAges.indexOf(key);
    ASSERT_GE(slot, 0);
    sum = objectEnumerator->collectedAges.values[slot];
  }
  // With allocation times 100 and 101, t0 = 121 and t1 = 122, the sum must lie between 21 + 20 =
  // 41 and 22 + 21 = 43.
  EXPECT_GE(sum, (t0 - allocP) + (t0 - allocQ));
  EXPECT_LE(sum, (t1 - allocP) + (t1 - allocQ));
  EXPECT_GE(sum, 38);
  EXPECT_FALSE(isUsed(tagP));
  EXPECT_FALSE(isUsed(tagQ));

  // A record without allocation time adds no age; its index is the next
  // one handed out.
  objectEnumerator->setObjectID(r, 31);
  const i32 tagR = pureTagOf(tagOf(r));
  ASSERT_TRUE(isUsed(tagR));
  // setObjectID makes a record without an allocation site, and time 0 marks that. A free that took
  // 0 for a real time would add the agent's whole uptime as an age.
  EXPECT_EQ(recordOf(tagR).allocationTime, 0);
  mainEnv->SetTag(r, 0);
  objectEnumerator->onObjectFree(tagR);
  EXPECT_FALSE(isUsed(tagR));
  EXPECT_EQ(objectEnumerator->collectedAges.size, sizeBefore + 1);
  objectEnumerator->createObjectAllocator(s, t, kFrame);
  // The indexes of p, q and r were released in this order and s gets that of r: the last one
  // released is the first one reused. The whole tag equals the index because no generation has
  // stamped s yet.
  EXPECT_EQ(tagOf(s), tagR) << "the released index comes back first";

  // Zero and negative low halves change nothing; an unknown one is logged.
  const i32 next = objectEnumerator->ids.next;
  const i32 released = objectEnumerator->ids.released.size;
  {
    LogCapture log;
    objectEnumerator->onObjectFree(0);
    objectEnumerator->onObjectFree(-3);
    EXPECT_TRUE(log.messages().empty());
    // tagP was freed above and not handed out again. A second free must not release its index once
    // more, or two later objects would share one record; the counts of ids compared below would
    // show that.
    objectEnumerator->onObjectFree(tagP);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"warning: ObjectEnumerator::onObjectFree: unknown pureTag " +
                                                       std::to_string(tagP)});
  }
  EXPECT_EQ(objectEnumerator->ids.next, next);
  EXPECT_EQ(objectEnumerator->ids.released.size, released);
  EXPECT_EQ(objectEnumerator->collectedAges.size, sizeBefore + 1);

  flushAges();
  const AllocInfoRecord* info = allocInfoOf(t, -kFrame);
  ASSERT_NE(info, nullptr);
  // Exact, because both frees were summed under one key and written by one flush.
  EXPECT_EQ(info->ageSum, sum);
  ScopedLock lock(&ourLock, "test");
  EXPECT_EQ(info->stamp, ourDb->generation);
}

TEST_F(MemoryJvm, EnumeratorTagsNoMoreThanTheBoundAndCountsTheRest) {
  ThreadInfo* t = self();
  jobjectArray a = objects(4);
  // The enumerator is shared by all tests of the process, so its bound is kept here and put back
  // below.
  const i64 bound = objectEnumerator->maxTagged;
  // The counter runs across tests; a drop left over from an earlier one would spoil the exact
  // counts below.
  ASSERT_EQ(objectEnumerator->droppedAllocations.load(), 0u);
  LogCapture log;
  // No room: nothing is tagged, every drop is counted, the first announced.
  objectEnumerator->maxTagged = 0;
  for (jint i = 0; i < 3; i++) {
    jobject o = element(a, i);
    EXPECT_FALSE(objectEnumerator->createObjectAllocator(o, t, -5));
    EXPECT_EQ(tagOf(o), 0);
  }
  // Three drops but a single warning: only the first is announced, the others show up in the
  // summary's number.
  EXPECT_EQ(objectEnumerator->droppedAllocations.load(), 3u);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"warning: allocation recording: 0 recorded objects are tagged, the most at once; "
                                     "until some of them are freed, further recorded objects are counted but get no "
                                     "allocation record (no allocation site in memory snapshots)"});
  // Writes the number of drops and sets it back to 0, which is why the second call has nothing to
  // say.
  objectEnumerator->logDropSummary();
  EXPECT_EQ(log.messages().back(),
            "Allocation recording: 3 recorded objects got no allocation record (at most 0 tagged at once)");
  EXPECT_EQ(objectEnumerator->droppedAllocations.load(), 0u);
  objectEnumerator->logDropSummary();
  EXPECT_EQ(log.messages().size(), 2u) << "no drop since the summary, no line";

  // Room again: tagged. Closed for the JVM's exit: never tagged.
  objectEnumerator->maxTagged = bound;
  jobject tagged = element(a, 0);
  EXPECT_TRUE(objectEnumerator->createObjectAllocator(tagged, t, -5));
  EXPECT_GT(pureTagOf(tagOf(tagged)), 0);
  objectEnumerator->closeForExit();
  jobject late = element(a, 3);
  EXPECT_FALSE(objectEnumerator->createObjectAllocator(late, t, -5));
  // Opened again by hand: the process goes on, and the later tests need their objects tagged.
  objectEnumerator->closed = false;
  EXPECT_EQ(tagOf(late), 0);
  EXPECT_EQ(objectEnumerator->droppedAllocations.load(), 0u) << "the exit drops nothing worth a count";
  EXPECT_EQ(log.messages().size(), 2u);
}

// A heap walk hands the freed tags of every environment with object-free
// events to the walker's callback: each callback gives a tag to the owner
// its top bits name.
TEST_F(MemoryJvm, EnumeratorAndObjectMapsGetTheirFreedTagsFromAnyCallback) {
  ThreadInfo* t = self();
  jobjectArray a = objects(2);
  jobject recorded = element(a, 0);
  jobject mapped = element(a, 1);
  ASSERT_TRUE(objectEnumerator->createObjectAllocator(recorded, t, -4));
  const i32 record = pureTagOf(tagOf(recorded));
  // Giving the object an id tags it in objectMapEnv. JVMTI keeps tags per environment, so this tag
  // and a record tag in mainEnv do not disturb each other.
  const i64 id = objectIdOf(mapped);
  ASSERT_GT(id, 0);
  jlong mapTag = 0;
  ASSERT_EQ(objectMapEnv->GetTag(mapped, &mapTag), JVMTI_ERROR_NONE);
  EXPECT_EQ(mapTag, ownedTag(FreedTagOwner::objectMap, static_cast<u64>(id)));
  // A plain record tag, with nothing added to it, must name the enumerator as its owner; otherwise
  // the frees of recorded objects would go elsewhere.
  EXPECT_EQ(ownerOfTag(tagOf(recorded)), FreedTagOwner::objectEnumerator);
  // Freed by hand (untagged first, so that the JVM reports no free itself).
  mainEnv->SetTag(recorded, 0);
  objectMapEnv->SetTag(mapped, 0);

  LogCapture log;
  // The object map's tag through the main environment's callback: the id
  // is gone from the live ids, no record of the enumerator is touched.
  objectFree(mainEnv, mapTag);
  // The live ids have lost the object although its tag came through another environment's
  // callback.
  EXPECT_FALSE(Java_com_zorvane_runtime_Callback_isLiveObjectID(env, nullptr, id));
  EXPECT_TRUE(isUsed(record));
  // A record's tag through the object maps' callback frees the record.
  objectMapObjectFree(objectMapEnv, static_cast<jlong>(record));
  EXPECT_FALSE(isUsed(record));
  // A tag no callback owns changes nothing (a record of that index stays).
  ASSERT_TRUE(objectEnumerator->createObjectAllocator(recorded, t, -4));
  const i32 again = pureTagOf(tagOf(recorded));
  mainEnv->SetTag(recorded, 0);
  // The low bits equal a record index in use, so a callback that looked at them before the owner
  // bits would free that record.
  objectFree(mainEnv, ownedTag(FreedTagOwner::other, static_cast<u64>(again)));
  classLoadingObjectFree(classLoadingEnv, ownedTag(FreedTagOwner::other, static_cast<u64>(again)));
  EXPECT_TRUE(isUsed(again));
  // The object was untagged by hand, so the JVM will report no free for it; this call gives the
  // record back.
  objectEnumerator->onObjectFree(again);
  EXPECT_TRUE(log.messages().empty()) << log.text();
}

TEST_F(MemoryJvm, EnumeratorObjectIdsAndRecords) {
  ThreadInfo* t = self();
  jobjectArray a = objects(4);
  jobject s = element(a, 0);
  jobject u = element(a, 1);
  jobject v = element(a, 2);

  // An object tagged by a generation alone gets a record; the generation stays.
  ASSERT_EQ(mainEnv->SetTag(s, jlong{3} << 32), JVMTI_ERROR_NONE);
  // peek() names the index that the next record gets without taking it. It is right only as long
  // as nothing else makes or frees a record before the next call.
  const i32 expected = objectEnumerator->ids.peek();
  objectEnumerator->setObjectID(s, 77);
  EXPECT_EQ(tagOf(s), (jlong{3} << 32) | expected);
  Record r = recordOf(expected);
  EXPECT_TRUE(r.myUsed);
  EXPECT_EQ(r.objectId, 77u);
  EXPECT_EQ(r.allocationTime, 0);
  EXPECT_EQ(r.thread, 0);
  EXPECT_EQ(r.frame, 0);
  objectEnumerator->setObjectID(s, 78);
  EXPECT_EQ(tagOf(s), (jlong{3} << 32) | expected) << "a used record only takes the id";
  EXPECT_EQ(recordOf(expected).objectId, 78u);

  // A record index that is not in use: warned, and a new record made.
  ASSERT_EQ(mainEnv->SetTag(u, (jlong{5} << 32) | 1000000), JVMTI_ERROR_NONE);
  {
    LogCapture log;
    const i32 fresh = objectEnumerator->ids.peek();
    objectEnumerator->setObjectID(u, 9);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"warning: ObjectEnumerator::setObjectID: !myUsed for pureTag 1000000"});
    // Only the low half is replaced: (5 << 32) | 1000000 becomes (5 << 32) | fresh, so the object
    // keeps its generation.
    EXPECT_EQ(tagOf(u), (jlong{5} << 32) | fresh);
    EXPECT_EQ(recordOf(fresh).objectId, 9u);
  }
  {
    LogCapture log;
    objectEnumerator->setObjectID(nullptr, 1);
    const i32 leaked = objectEnumerator->ids.peek();
    objectEnumerator->createObjectAllocator(nullptr, t, -1);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "warning: ObjectEnumerator::setObjectID: GetTag returned 20:JVMTI_ERROR_INVALID_OBJECT",
                  "warning: ObjectEnumerator::createObjectAllocator: SetTag returned 20:JVMTI_ERROR_INVALID_OBJECT"}));
    EXPECT_TRUE(isUsed(leaked)) << "the record stays allocated";
  }

  // Snapshot indexes, record copies and clearing.
  objectEnumerator->createObjectAllocator(v, t, -21);
  const i32 tagV = pureTagOf(tagOf(v));
  objectEnumerator->setObjectID(v, 55);
  objectEnumerator->setSnapshotIndex(tagV, 42);
  r = recordOf(tagV);
  EXPECT_EQ(r.snapshotIndex, 42);
  EXPECT_EQ(r.objectId, 55u);
  EXPECT_EQ(r.thread, t->serial);
  EXPECT_EQ(r.frame, -21);
  EXPECT_GT(r.allocationTime, 0);
  // Filled with values other than 0 so that the fields that getRecord clears can be told from
  // those it leaves. For index 0 it clears the time and the id but not the used flag, and recordOf
  // depends on that.
  Record out{123, 4, 5, 6, 7, true};
  objectEnumerator->getRecord(0, &out);
  EXPECT_EQ(out.allocationTime, 0);
  EXPECT_EQ(out.objectId, 0u);
  EXPECT_TRUE(out.myUsed) << "the caller's used flag stays";
  out.myUsed = false;
  objectEnumerator->getRecord(1000000, &out);
  EXPECT_FALSE(out.myUsed);
  // The expected texts contain line numbers of ObjectEnumerator.cpp: an edit there that moves
  // these checks has to change the numbers here.
  EXPECT_EQ(fatalLineOf([] { objectEnumerator->getRecord(1, nullptr); }),
            "error at ObjectEnumerator.cpp:140: assertion failed: value is NULL");
  EXPECT_EQ(fatalLineOf([] { objectEnumerator->setSnapshotIndex(0, 1); }),
            "error at ObjectEnumerator.cpp:160: assertion failed");
  EXPECT_EQ(fatalLineOf([] { objectEnumerator->setSnapshotIndex(1000000, 1); }),
            "error at ObjectEnumerator.cpp:163: assertion failed");

  // Forgets where and when the objects were allocated but keeps the records, their object ids and
  // their snapshot indexes. With the time at 0, a later free of such an object adds no age.
  objectEnumerator->clearAllocationInfo();
  r = recordOf(tagV);
  EXPECT_TRUE(r.myUsed);
  EXPECT_EQ(r.allocationTime, 0);
  EXPECT_EQ(r.thread, 0);
  EXPECT_EQ(r.frame, 0);
  EXPECT_EQ(r.snapshotIndex, 42);
  EXPECT_EQ(r.objectId, 55u);
}

TEST_F(MemoryJvm, EnumeratorTagsSurviveMovingCollections) {
  constexpr jint kCount = 3000;
  ThreadInfo* t = self();
  auto a = static_cast<jobjectArray>(callObject("interleaved", "(I)[Ljava/lang/Object;", kCount));
  std::vector<jlong> tags;
  std::vector<Record> records;
  for (jint i = 0; i < kCount; i++) {
    jobject o = element(a, i);
    // The frames run through -11, -12 and -13, so that a tag that ended up on a neighbouring
    // object would show a different frame.
    objectEnumerator->createObjectAllocator(o, t, -11 - i % 3);
    tags.push_back(tagOf(o));
    records.push_back(recordOf(pureTagOf(tags.back())));
    env->DeleteLocalRef(o);
  }
  jclass c = fixture();
  jmethodID references = env->GetStaticMethodID(c, "references", "([Ljava/lang/Object;)[J");
  auto before = static_cast<jlongArray>(env->CallStaticObjectMethod(c, references, a));
  ASSERT_FALSE(env->ExceptionCheck());
  gc();
  gc();
  auto after = static_cast<jlongArray>(env->CallStaticObjectMethod(c, references, a));
  ASSERT_FALSE(env->ExceptionCheck());
  std::vector<jlong> b(kCount), f(kCount);
  env->GetLongArrayRegion(before, 0, kCount, b.data());
  env->GetLongArrayRegion(after, 0, kCount, f.data());
  jint moved = 0;
  // Compares each object's reference value before and after the collections.
  for (jint i = 0; i < kCount; i++) moved += b[i] != f[i] ? 1 : 0;
  // Without this check the test could pass under a collector that left everything in place: more
  // than 1500 of the 3000 objects must have moved.
  EXPECT_GT(moved, kCount / 2) << "the full collections moved the objects";
  for (jint i = 0; i < kCount; i++) {
    jobject o = element(a, i);
    // The full tag is compared, high half included; no generation is started in this test, so it
    // must not change at all.
    ASSERT_EQ(tagOf(o), tags[i]) << i;
    const Record r = recordOf(pureTagOf(tags[i]));
    ASSERT_TRUE(r.myUsed);
    ASSERT_EQ(r.allocationTime, records[i].allocationTime);
    ASSERT_EQ(r.thread, records[i].thread);
    ASSERT_EQ(r.frame, records[i].frame);
    env->DeleteLocalRef(o);
  }
}

TEST_F(MemoryJvm, EnumeratorThreadFlushAndFinishedThreads) {
  jthread worker = callObject("startParked", "(Ljava/lang/String;)Ljava/lang/Thread;",
                              env->NewStringUTF("flush-worker"));
  ThreadInfo* w = threadInfoOf(env, worker);
  ASSERT_NE(w, nullptr);
  // Copied because the worker's ThreadInfo must not be used after the thread has ended, while its
  // serial is still needed for the checks at the end.
  const i32 serial = w->serial;
  // Allocation sites in the worker's own call tree (the worker is parked:
  // nothing else touches its tree).
  const i32 outer = w->getCallTree().childOf(0, 4001);
  // childOf(0, ...) hangs a node below the root, and this one goes below that. The tree belongs to
  // the worker and is changed from here without a lock, which works only while the worker is
  // parked.
  const i32 inner = w->getCallTree().childOf(outer, 4002);
  ASSERT_GT(inner, outer);
  jobjectArray a = objects(4);
  jobject negative = element(a, 0);
  jobject root = element(a, 1);
  jobject atNode = element(a, 2);
  jobject freedEarly = element(a, 3);
  // The four kinds of site: a global frame (-13), the root (0), an inner node, and an outer node
  // whose object is freed while the worker still lives.
  objectEnumerator->createObjectAllocator(negative, w, -13);
  objectEnumerator->createObjectAllocator(root, w, 0);
  objectEnumerator->createObjectAllocator(atNode, w, inner);
  objectEnumerator->createObjectAllocator(freedEarly, w, outer);
  const std::vector<i32> tags = {pureTagOf(tagOf(negative)), pureTagOf(tagOf(root)), pureTagOf(tagOf(atNode))};
  i32 outerFrame;
  i32 innerFrame;
  {
    ScopedLock lock(&ourLock, "test");
    outerFrame = globalFrameOfNode(w, outer);
    innerFrame = globalFrameOfNode(w, inner);
  }
  ASSERT_GT(outerFrame, 0);
  ASSERT_GT(innerFrame, outerFrame);

  // An age at a node of a live thread goes to that node's global frame.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const i32 early = pureTagOf(tagOf(freedEarly));
  mainEnv->SetTag(freedEarly, 0);
  objectEnumerator->onObjectFree(early);
  flushAges();
  const AllocInfoRecord* atOuter = allocInfoOf(w, outerFrame);
  ASSERT_NE(atOuter, nullptr);
  EXPECT_GE(atOuter->ageSum, 19);

  // The flush waits for the enumerator's lock: the line reports the time,
  // at least the 40 ms that the lock is held after the flush is seen waiting
  // for it (in the futex of the lock's word).
  auto flushWhileLockIsHeld = [&] {
    // The kernel's id of the thread that will flush. It is taken here because inside the holder
    // the same call would give the holder's own id.
    const std::string waiter = std::to_string(syscall(SYS_gettid));
    std::atomic<bool> held{false};
    std::atomic<bool> flushed{false};
    std::thread holder([&] {
      ScopedLock lock(&objectEnumerator->lock, "test:holder");
      held = true;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(zortest::kHungSeconds);
      // Waits until the flush is seen asleep on the lock's word, so that the 40 ms start only
      // then, however late the machine runs the flush. A flush that finished without waiting, or
      // the deadline, ends the loop as well.
      while (!flushed && !waitsInFutexAt(waiter, &objectEnumerator->lock.section.__data.__lock) &&
             std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!flushed) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    });
    while (!held) std::this_thread::yield();
    {
      ScopedLock lock(&ourLock, "test:flush");
      objectEnumerator->flushThreadAllocationData(env, w);
    }
    flushed = true;
    holder.join();
  };
  // A global of the agent that other tests see too, so its value is put back after the two
  // flushes.
  const bool everStarted = allocationRecordingEverStarted;
  allocationRecordingEverStarted = false;
  {
    LogCapture log;
    flushWhileLockIsHeld();
    EXPECT_EQ(log.text().find("f_t_a_d"), std::string::npos) << "allocation recording never ran";
    // With recording never started the flush leaves the records alone: the frame is still the node
    // of the worker's tree.
    EXPECT_EQ(recordOf(tags[2]).frame, inner);
  }
  allocationRecordingEverStarted = true;
  i32 used = 0;
  {
    LogCapture log;
    flushWhileLockIsHeld();
    const std::vector<std::string> lines = log.messages();
    ASSERT_EQ(lines.size(), 1u) << log.text();
    std::smatch m;
    // conv=1/N: of N records only the one at the inner node was converted. Frame -13 is global
    // already, frame 0 is the root, and the object at the outer node was freed before.
    ASSERT_TRUE(std::regex_match(lines[0], m, std::regex("f_t_a_d: #1 trn=" + std::to_string(serial) +
                                                             " conv=1/([0-9]+) ms=([0-9]+)")))
        << lines[0];
    used = std::stoi(m[1]);
    EXPECT_GE(used, 3);
    EXPECT_GE(std::stoi(m[2]), 40);
  }
  EXPECT_EQ(recordOf(tags[0]).frame, -13);
  EXPECT_EQ(recordOf(tags[1]).frame, 0);
  // If the node's global frame is 9, the record now holds -9, the same form as a site recorded
  // with a global frame. It no longer depends on the worker's tree, so its age can still be placed
  // after the thread has ended.
  EXPECT_EQ(recordOf(tags[2]).frame, -innerFrame) << "the node became its global frame";
  {
    // Quick and with nothing to convert: no line.
    LogCapture log;
    ScopedLock lock(&ourLock, "test:flush");
    objectEnumerator->flushThreadAllocationData(env, w);
    const std::vector<std::string> lines = log.messages();
    // Nothing is left to convert, so a line is allowed only if the flush happened to take a
    // millisecond or more; it would then be the second one logged.
    EXPECT_TRUE(lines.empty() || std::regex_match(lines[0], std::regex("f_t_a_d: #2 trn=[0-9]+ conv=0/[0-9]+ ms=[1-9][0-9]*")))
        << log.text();
  }
  allocationRecordingEverStarted = everStarted;
  EXPECT_EQ(fatalLineOf([] {
              ScopedLock lock(&ourLock, "test");
              objectEnumerator->flushThreadAllocationData(env, nullptr);
            }),
            "error at ObjectEnumerator.cpp:208: assertion failed: value is NULL");

  // Once the thread is gone, ages at global frames go to the oldest finished
  // threads; an age at a node of its call tree has nowhere to go.
  callVoid("finish", "(Ljava/lang/Thread;)V", worker);
  {
    ScopedLock lock(&ourLock, "test");
    ASSERT_LT(threadsBySerial.indexOf(serial), 0) << "the thread's record went at its end";
  }
  // Each of these references, like the array's, would keep an object alive and make the wait below
  // fail.
  env->DeleteLocalRef(negative);
  env->DeleteLocalRef(root);
  env->DeleteLocalRef(atNode);
  env->DeleteLocalRef(a);
  ASSERT_TRUE(waitUntilFreed(tags));
  LogCapture log;
  flushAges();
  // This is the object recorded at the root: its frame stayed 0, a node of a tree that no longer
  // exists.
  EXPECT_NE(log.text().find("warning: flushCollectedObjectAgesToDB: trn=" + std::to_string(serial) + " node=0\n"),
            std::string::npos)
      << log.text();
  // Frame 13 was recorded as a global frame and innerFrame came from the conversion. Both objects
  // outlived the 20 ms pause above, so each age is at least 19.
  for (i32 frame : {13, innerFrame}) {
    const AllocInfoRecord* info = allocInfoOf(oldestFinishedThreads, frame);
    ASSERT_NE(info, nullptr) << frame;
    EXPECT_GE(info->ageSum, 19) << frame;
  }
}

// The enumerator's JVMTI calls, watched through a copy of the environment's
// function table: none may run while the calling thread holds the lock.
std::atomic<i32> tagCalls{0};
std::atomic<i32> tagCallsUnderLock{0};
// The original functions. They must be set before the watched table is installed, because the
// wrappers call through them at once.
jvmtiError(JNICALL* realGetTag)(jvmtiEnv*, jobject, jlong*) = nullptr;
jvmtiError(JNICALL* realSetTag)(jvmtiEnv*, jobject, jlong) = nullptr;

// glibc keeps the kernel id of the holding thread in the mutex's __owner field, so only a call
// made by the holder itself counts as under the lock; another thread that holds it at that moment
// does not.
void noteTagCall() {
  tagCalls++;
  if (objectEnumerator->lock.section.__data.__owner == static_cast<int>(syscall(SYS_gettid))) tagCallsUnderLock++;
}
jvmtiError JNICALL watchedGetTag(jvmtiEnv* e, jobject o, jlong* tag) {
  noteTagCall();
  return realGetTag(e, o, tag);
}
jvmtiError JNICALL watchedSetTag(jvmtiEnv* e, jobject o, jlong tag) {
  noteTagCall();
  return realSetTag(e, o, tag);
}

TEST_F(MemoryJvm, EnumeratorCallsNoJvmtiFunctionUnderItsLock) {
  ThreadInfo* t = self();
  jobjectArray a = objects(3);
  jobject o = element(a, 0);
  jobject p = element(a, 1);
  jobject q = element(a, 2);
  // Static, so that the table stays valid beyond the test for a thread that might still read it.
  static jvmtiInterface_1_ watched;
  const jvmtiInterface_1_* real = mainEnv->functions;
  // A full copy, so that everything but the two replaced entries works as before. Calls through
  // mainEnv look their function up in this table, which is how the agent's own calls get here.
  watched = *real;
  realGetTag = real->GetTag;
  realSetTag = real->SetTag;
  watched.GetTag = &watchedGetTag;
  watched.SetTag = &watchedSetTag;
  mainEnv->functions = &watched;
  objectEnumerator->createObjectAllocator(o, t, -17);
  objectEnumerator->setObjectID(o, 1);
  objectEnumerator->setObjectID(p, 2);
  // Goes past the wrapper, so that the test's own call is not counted. The index has no record, so
  // the setObjectID below has to make a new one.
  realSetTag(mainEnv, q, 999999);
  objectEnumerator->setObjectID(q, 3);
  mainEnv->functions = real;
  // One SetTag for the new record of o, one GetTag for its id, then a GetTag and a SetTag each for
  // p and q: 1 + 1 + 2 + 2 = 6. The number also proves that the wrappers were really in use.
  EXPECT_EQ(tagCalls.load(), 6);
  EXPECT_EQ(tagCallsUnderLock.load(), 0);
}

// A capture suspends the recording threads and then walks the heap, whose
// callbacks read the records under the enumerator's lock. A suspended
// thread runs on in native code until it next enters the JVM, so it must
// never hold that lock inside a JVMTI call: the walk would wait forever.
TEST_F(MemoryJvm, EnumeratorHeapPassWhileRecorderIsSuspended) {
  std::atomic<bool> stop{false};
  std::atomic<jthread> recorderThread{nullptr};
  std::atomic<i64> recorded{0};
  // A global reference, because local references are valid only on the thread that got them and
  // the recorder uses this object too.
  jobject shared = env->NewGlobalRef(element(objects(1), 0));
  std::thread recorder([&] {
    JNIEnv* e = nullptr;
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&e), nullptr) != JNI_OK) return;
    jthread self = nullptr;
    mainEnv->GetCurrentThread(&self);
    // Made global for the same reason: the main thread suspends and resumes the recorder through
    // it.
    recorderThread = static_cast<jthread>(e->NewGlobalRef(self));
    e->DeleteLocalRef(self);
    ThreadInfo* t = threadInfoOf(e, nullptr);
    while (!stop) {
      // Each turn records the object, untags it and frees the record by hand. The index is thus
      // reused at once and the records do not grow, however long the loop runs.
      objectEnumerator->createObjectAllocator(shared, t, -19);
      jlong tag = 0;
      mainEnv->GetTag(shared, &tag);
      mainEnv->SetTag(shared, 0);
      objectEnumerator->onObjectFree(pureTagOf(tag));
      recorded++;
    }
    vm->DetachCurrentThread();
  });
  // A round that makes no progress for a minute, however slowly the machine
  // runs, is a deadlock.
  std::atomic<bool> done{false};
  std::atomic<i32> rounds{0};
  std::thread watchdog([&] {
    // Starts at -1 so that the first look at round 0 already counts as progress and sets the time.
    i32 seenRounds = -1;
    auto progress = std::chrono::steady_clock::now();
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (rounds != seenRounds) {
        seenRounds = rounds;
        progress = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - progress > std::chrono::seconds(60)) {
        std::fprintf(stderr, "heap pass deadlocked behind a suspended recorder\n");
        // Ends the process at once: with the threads stuck, the joins below would never return.
        std::_Exit(3);
      }
    }
  });
  while (recorderThread.load() == nullptr || recorded < 100) std::this_thread::yield();
  i64 seen = 0;
  for (int round = 0; round < 40; round++) {
    // The suspension can hit the recorder at any point of its loop, also between taking and
    // releasing the enumerator's lock.
    ASSERT_EQ(mainEnv->SuspendThread(recorderThread), JVMTI_ERROR_NONE);
    mainEnv->IterateOverHeap(
        JVMTI_HEAP_OBJECT_TAGGED,
        [](jlong, jlong, jlong* tag, void* data) -> jvmtiIterationControl {
          Record r{};
          // getRecord needs the enumerator's lock. If the suspended recorder held it inside a
          // JVMTI call, this would wait for a thread that cannot go on before ResumeThread.
          objectEnumerator->getRecord(pureTagOf(*tag), &r);
          ++*static_cast<i64*>(data);
          return JVMTI_ITERATION_CONTINUE;
        },
        &seen);
    ASSERT_EQ(mainEnv->ResumeThread(recorderThread), JVMTI_ERROR_NONE);
    // Lets the recorder finish 50 more turns, so that the next suspension meets it at work again
    // and not still waking up.
    const i64 mark = recorded;
    while (recorded < mark + 50) std::this_thread::yield();
    rounds++;
  }
  done = true;
  stop = true;
  recorder.join();
  watchdog.join();
  EXPECT_GT(seen, 0);
  // Only after the join, since the recorder uses the shared object up to its last turn.
  env->DeleteGlobalRef(recorderThread.load());
  env->DeleteGlobalRef(shared);
}

// ------------------------------------------------------------ instance counts

struct Totals {
  i64 count = 0;
  i64 bytes = 0;
};

// The histogram's class names in the agent's form: "[B" is "byte[]",
// "[Ljava.lang.Object;" is "java.lang.Object[]", a hidden class's "/0x" is ".0x".
std::string javaName(const std::string& name) {
  size_t dims = 0;
  while (dims < name.size() && name[dims] == '[') dims++;
  // Works on the element type, without the brackets: "[[I" leaves "I" with two dimensions and ends
  // as "int[][]".
  std::string base = name.substr(dims);
  if (dims > 0) {
    static const std::map<char, std::string> primitives = {{'B', "byte"},   {'C', "char"}, {'D', "double"},
                                                           {'F', "float"},  {'I', "int"},  {'J', "long"},
                                                           {'S', "short"}, {'Z', "boolean"}};
    // Only array names get here, so an ordinary class that is called "B" is not taken for byte. A
    // longer element name loses its leading L and its semicolon: "LFoo;" becomes "Foo".
    if (base.size() == 1) {
      base = primitives.at(base[0]);
    } else {
      base = base.substr(1, base.size() - 2);
    }
  }
  const size_t hidden = base.find("/0x");
  if (hidden != std::string::npos) base[hidden] = '.';
  for (size_t i = 0; i < dims; i++) base += "[]";
  return base;
}

std::map<std::string, Totals> histogram() {
  // Runs jcmd against this very process. The command collects garbage first and lists live objects
  // only, so the callers collect before their own count as well.
  zortest::Child command(zortest::jcmd(std::to_string(getpid()), {"GC.class_histogram"}), {});
  const zortest::RunResult r = command.wait(zortest::kHungSeconds);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  std::map<std::string, Totals> out;
  // Matches lines such as "   1:   1500   24000   zortest.Foo": the groups are count, bytes and
  // name. The heading, the ruler and the total have no number with a colon in front and fall
  // through.
  const std::regex line(R"(^\s*\d+:\s+(\d+)\s+(\d+)\s+(\S+).*$)");
  std::istringstream in(r.out);
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    if (std::regex_match(l, m, line)) {
      Totals& t = out[javaName(m[3])];
      // Added and not assigned, because classes of different loaders can share one name and get a
      // line each.
      t.count += std::stoll(m[1]);
      t.bytes += std::stoll(m[2]);
    }
  }
  // Guards against output that no longer fits the pattern, with which the comparisons would have
  // nothing to compare.
  EXPECT_GT(out.size(), 100u) << r.out;
  return out;
}

// Counts now and writes the counts into the table.
void countInstances() {
  // The constructor does the counting, before this function takes ourLock; the lock here covers
  // the writing of the table.
  InstanceCounting counting(env, 0x40);
  ASSERT_NE(counting.counts, nullptr);
  ScopedLock lock(&ourLock, "test:counts");
  counting.flushToDB(env);
}

// The table's live records by class name (a name may have several classes).
std::map<std::string, Totals> instanceCounts() {
  std::map<std::string, Totals> out;
  ScopedLock lock(&ourLock, "test:counts");
  ourDb->instanceCountTable->forEachRecord([&](i32, InstanceCountRecord& r) {
    // Leaves out records that were never stamped and classes whose instances are all gone, since
    // the histogram does not list those either.
    if (r.stamp > 0 && r.count > 0) {
      Totals& t = out[stringOf(r.classNameId)];
      t.count += r.count;
      t.bytes += r.totalSize;
    }
  });
  return out;
}

// Record index and record of the class of that name (the first one).
std::pair<i32, InstanceCountRecord> instanceCountOf(const std::string& name) {
  std::pair<i32, InstanceCountRecord> found{-1, {}};
  ScopedLock lock(&ourLock, "test:counts");
  ourDb->instanceCountTable->forEachRecord([&](i32 index, InstanceCountRecord& r) {
    // Index -1 stays when no class has that name; with several, the first one met wins.
    if (found.first < 0 && r.stamp > 0 && stringOf(r.classNameId) == name) found = {index, r};
  });
  return found;
}

TEST_F(MemoryJvm, InstanceCountsEqualTheClassHistogram) {
  callVoid("makeHistogramObjects", "()V");
  gc();
  countInstances();
  const std::map<std::string, Totals> ours = instanceCounts();
  const std::map<std::string, Totals> theirs = histogram();

  i32 own = 0;
  i32 jdk = 0;
  for (const auto& [name, t] : theirs) {
    // The fixture's classes must agree exactly, because nothing makes or drops their objects
    // between the two counts. The JDK's classes get one percent, since the JVM and jcmd's request
    // allocate in between.
    if (name.rfind("zortest.", 0) == 0) {
      own++;
      ASSERT_TRUE(ours.count(name)) << name;
      EXPECT_EQ(ours.at(name).count, t.count) << name;
      EXPECT_EQ(ours.at(name).bytes, t.bytes) << name;
    } else if (t.count >= 1000) {
      jdk++;
      ASSERT_TRUE(ours.count(name)) << name;
      const Totals& o = ours.at(name);
      EXPECT_NEAR(static_cast<double>(o.count), static_cast<double>(t.count), t.count * 0.01) << name;
      EXPECT_NEAR(static_cast<double>(o.bytes), static_cast<double>(t.bytes), t.bytes * 0.01) << name;
    }
  }
  // The other direction: a class that the agent counts but the histogram does not know.
  for (const auto& [name, t] : ours) {
    if (name.rfind("zortest.", 0) == 0) {
      EXPECT_TRUE(theirs.count(name)) << name;
    }
  }
  // Makes sure that the loops above really compared something of both kinds.
  EXPECT_GE(own, 6);
  EXPECT_GE(jdk, 3);
  EXPECT_EQ(ours.at("zortest.MemoryFixture$HistSmall").count, 1500);
  EXPECT_EQ(ours.at("zortest.MemoryFixture$HistFields").count, 1234);
  EXPECT_EQ(ours.at("zortest.MemoryFixture$HistFields[]").count, 51);
  EXPECT_EQ(ours.at("zortest.MemoryFixture$HistGone").count, 300);

  // Collected instances count 0 and size 0 next time, stamped anew; the
  // class keeps its record.
  const i32 goneIndex = instanceCountOf("zortest.MemoryFixture$HistGone").first;
  const auto [smallIndex, small] = instanceCountOf("zortest.MemoryFixture$HistSmall");
  ASSERT_GT(goneIndex, 0);
  callVoid("dropGone", "()V");
  gc();
  i32 generation;
  {
    ScopedLock lock(&ourLock, "test");
    // Raised by hand so that a record written by the next count can be told by its stamp from one
    // left unchanged.
    generation = ++ourDb->generation;
  }
  countInstances();
  const auto [goneIndexAfter, goneAfter] = instanceCountOf("zortest.MemoryFixture$HistGone");
  EXPECT_EQ(goneIndexAfter, goneIndex);
  EXPECT_EQ(goneAfter.count, 0);
  EXPECT_EQ(goneAfter.totalSize, 0);
  EXPECT_EQ(goneAfter.stamp, generation);
  const auto [smallIndexAfter, smallAfter] = instanceCountOf("zortest.MemoryFixture$HistSmall");
  EXPECT_EQ(smallIndexAfter, smallIndex);
  EXPECT_EQ(smallAfter.stamp, small.stamp) << "unchanged counts are not stamped again";

  // Without 0x40 nothing is counted and nothing written.
  {
    // 0xFFFFFFBF is every bit except 0x40, so no other bit can turn the counting on.
    InstanceCounting none(env, 0xFFFFFFBF);
    EXPECT_EQ(none.counts, nullptr);
    ScopedLock lock(&ourLock, "test");
    // A new stamp value again: had flushToDB written a record, that record would carry it and fail
    // the comparison below.
    ++ourDb->generation;
    none.flushToDB(env);
    ourDb->instanceCountTable->forEachRecord([&](i32, InstanceCountRecord& r) { EXPECT_LT(r.stamp, ourDb->generation); });
  }

  // A class loaded since gets a new record and its name.
  i32 highest = 0;
  {
    ScopedLock lock(&ourLock, "test");
    // The highest index before the new class is loaded; a larger one afterwards proves a new
    // record and not a reused one.
    ourDb->instanceCountTable->forEachRecord([&](i32 index, InstanceCountRecord&) { highest = std::max(highest, index); });
  }
  callVoid("join", "(Ljava/lang/Thread;)V", callObject("startLoading", "(I)Ljava/lang/Thread;", 1));
  countInstances();
  EXPECT_GT(instanceCountOf("zortest.Loaded").first, highest);
  EXPECT_EQ(instanceCountOf("zortest.MemoryFixture$HistSmall").first, smallIndex);
}

// Counts on eight threads at once while classes load: every class ends with
// exactly one record.
TEST_F(MemoryJvm, InstanceCountsGiveEachClassOneRecordUnderConcurrentCounts) {
  constexpr jint kClasses = 1500;
  std::atomic<bool> loading{true};
  std::atomic<i32> counts{0};
  std::vector<std::thread> counters;
  for (int i = 0; i < 8; i++) {
    counters.emplace_back([&] {
      JNIEnv* e = nullptr;
      if (vm->AttachCurrentThread(reinterpret_cast<void**>(&e), nullptr) != JNI_OK) return;
      // An exception that left the thread's function would end the whole process, so it is
      // reported here instead.
      try {
        while (loading) {
          // The counting runs outside ourLock, so several threads can meet the same new class at
          // once; only the writing takes turns.
          InstanceCounting counting(e, 0x40);
          ScopedLock lock(&ourLock, "test:counter");
          counting.flushToDB(e);
          counts++;
        }
      } catch (...) {
        std::fprintf(stderr, "counting failed\n");
      }
      vm->DetachCurrentThread();
    });
  }
  // The counters count before the classes load and go on while they load,
  // however late a loaded machine starts them.
  while (counts.load() < 8) std::this_thread::yield();
  jobject loader = env->NewGlobalRef(callObject("startLoading", "(I)Ljava/lang/Thread;", kClasses));
  callVoid("join", "(Ljava/lang/Thread;)V", loader);
  // Set only after the loading thread has ended, so the counters overlap with the whole loading.
  loading = false;
  for (std::thread& t : counters) t.join();
  env->DeleteGlobalRef(loader);
  // One more count after everything is loaded, for classes that came after the last count of the
  // eight threads.
  countInstances();
  EXPECT_GE(counts.load(), 8);

  std::set<jlong> tags;
  jint n = 0;
  jclass* classes = nullptr;
  ASSERT_EQ(mainEnv->GetLoadedClasses(&n, &classes), JVMTI_ERROR_NONE);
  jint copies = 0;
  for (jint i = 0; i < n; i++) {
    char* signature = nullptr;
    mainEnv->GetClassSignature(classes[i], &signature, nullptr);
    // The classes share one name, so only the class objects themselves and their tags tell them
    // apart.
    if (signature != nullptr && std::string(signature) == "Lzortest/Loaded;") {
      copies++;
      jlong tag = 0;
      // In this environment the tag of a class is the index of its record in the instance count
      // table, which the comparison at the end relies on.
      instanceCountingEnv->GetTag(classes[i], &tag);
      EXPECT_GT(tag, 0);
      tags.insert(tag);
    }
    mainEnv->Deallocate(reinterpret_cast<unsigned char*>(signature));
    // There can be thousands of loaded classes, far more than the test's local frame was made for.
    env->DeleteLocalRef(classes[i]);
  }
  mainEnv->Deallocate(reinterpret_cast<unsigned char*>(classes));
  // At least, not exactly: the test before this one loads a class of the same name, which may
  // still be there.
  EXPECT_GE(copies, kClasses);
  EXPECT_EQ(tags.size(), static_cast<size_t>(copies)) << "each class has a tag of its own";
  std::set<jlong> named;
  {
    ScopedLock lock(&ourLock, "test");
    ourDb->instanceCountTable->forEachRecord([&](i32 index, InstanceCountRecord& r) {
      if (stringOf(r.classNameId) == "zortest.Loaded") named.insert(index);
    });
  }
  // Equal sets exclude both errors: a class whose record is missing, and a second record that a
  // lost race left without a class.
  EXPECT_EQ(named, tags) << "one record per class, none without its class";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The caller chooses the fixture's classes, the trampoline agent and the collector, so one
  // binary serves the runs under each collector. A missing setting or a JVM that does not start
  // gives exit code 2.
  const char* classes = std::getenv("ZOR_MEMORY_TEST_CLASSES");
  const char* trampoline = std::getenv("ZOR_MEMORY_TEST_TRAMPOLINE");
  const char* gcOption = std::getenv("ZOR_MEMORY_TEST_GC");
  if (classes == nullptr || trampoline == nullptr || gcOption == nullptr) {
    std::fprintf(stderr, "ZOR_MEMORY_TEST_CLASSES, ZOR_MEMORY_TEST_TRAMPOLINE and ZOR_MEMORY_TEST_GC must be set\n");
    return 2;
  }
  zortest::TempDir dir;
  agentOptions = "_no_java_version_check,logdir=" + dir.path + ",tmpdir=" + dir.path;
  // -Xrs takes the signal away through which a JVM starts its attach listener on demand, so the
  // listener has to be started with the JVM for the jcmd call in histogram() to get an answer.
  if (!zortest::createEmbeddedJvm(classes, trampoline, &onLoad,
                                  {gcOption, "-Xmx256m", "-XX:+StartAttachListener", "-Xcheck:jni", "-Xrs"}, &vm,
                                  &env)) {
    return 2;
  }
  // Read before any test runs, so that it bounds only the JVM's start.
  uptimeAfterStartMs = agentUptimeClock.elapsedMs();
  zortest::runTestsInEmbeddedAgent(env, dir.path);
}
