/*
 * Exercises CriticalSection and ScopedLock from inside and outside the holding thread. The owner
 * can enter again, so it cannot learn by trying whether the section is locked; heldElsewhere asks
 * from a second thread instead, and isHeldByCurrentThread gives the caller's own view. The checks
 * sit between scope ends because the guards' destructors do the release.
 */
#include <pthread.h>

#include <cerrno>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/CriticalSection.h"
#include "foundation/LogCapture.h"

namespace {

// True when another thread cannot take the section right now.
bool heldElsewhere(CriticalSection& cs) {
  bool busy = false;
  // The try must run on a new thread, as the holder itself would simply enter again. A lock gained
  // is given back by the same thread, and the join makes busy readable afterwards.
  std::thread other([&] {
    int r = pthread_mutex_trylock(&cs.section);
    if (r == 0) pthread_mutex_unlock(&cs.section);
    busy = r == EBUSY;
  });
  other.join();
  return busy;
}

TEST(CriticalSection, ReentrantGuardsAndNullGuard) {
  EXPECT_EQ(ourLock.name.equals("ourLock"), true);
  CriticalSection cs(ZString("JavaObjectMapLock"));
  EXPECT_FALSE(heldElsewhere(cs));
  {
    ScopedLock outer(&cs, "Test:1");
    {
      ScopedLock inner(&cs, "Test:2");  // the same thread does not block
      EXPECT_TRUE(heldElsewhere(cs));
      {
        // A null section makes the guard do nothing, in its destructor as well: cs is still held
        // afterwards.
        ScopedLock none(nullptr, "Test:3");
      }
      EXPECT_TRUE(heldElsewhere(cs));
    }
    EXPECT_TRUE(heldElsewhere(cs));  // free only after both guards are gone
  }
  EXPECT_FALSE(heldElsewhere(cs));

  ScopedLock global(&ourLock, "Test:4");
  ScopedLock again(&ourLock, "Test:5");
  EXPECT_TRUE(heldElsewhere(ourLock));
}

TEST(CriticalSection, FatalErrorReleasesTheLockWhileUnwinding) {
  LogCapture log;
  CriticalSection cs(ZString("ObjectEnumeratorLock"));
  bool freeAtBoundary = false;
  try {
    ScopedLock first(&ourLock, "Test:10");
    ScopedLock second(&cs, "Test:11");
    ScopedLock third(&cs, "Test:12");
    assertionFailed("assertion failed", "Test", 13);
  } catch (const ZORRuntimeException&) {
    // The guards are destroyed before this handler runs, newest first. cs was entered twice, so it
    // is free only if both third and second have left it.
    freeAtBoundary = !heldElsewhere(cs) && !heldElsewhere(ourLock);
  }
  EXPECT_TRUE(freeAtBoundary);
}

TEST(CriticalSection, ExcludesOtherThreads) {
  CriticalSection cs(ZString("ProcessListenerLock"));
  i64 counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        ScopedLock lock(&cs, "Test:20");
        ScopedLock again(&cs, "Test:21");
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

// The checks of the lock rules: whether the calling thread holds a section,
// and the fatal error of a retransformation (or the like) under ourLock.
TEST(CriticalSection, HeldByTheCallingThreadOnly) {
  CriticalSection cs(ZString("SynchronizedQueueLock"));
  EXPECT_FALSE(cs.isHeldByCurrentThread());
  {
    ScopedLock outer(&cs, "Test:30");
    {
      ScopedLock inner(&cs, "Test:31");
      EXPECT_TRUE(cs.isHeldByCurrentThread());
    }
    EXPECT_TRUE(cs.isHeldByCurrentThread()) << "still entered once";
    // Starts as true so that the check below passes only if the other thread really wrote false.
    bool elsewhere = true;
    std::thread other([&] { elsewhere = cs.isHeldByCurrentThread(); });
    other.join();
    EXPECT_FALSE(elsewhere);
  }
  EXPECT_FALSE(cs.isHeldByCurrentThread());

  LogCapture log;
  // With ourLock free this returns quietly; the same call made under a guard below raises the
  // error.
  requireOurLockFree("Instrumentation.cpp", 1150);
  EXPECT_EQ(fatalLineOf([] {
              ScopedLock lock(&ourLock, "Test:32");
              requireOurLockFree("Instrumentation.cpp", 1150);
            }),
            "error at Instrumentation.cpp:1150: assertion failed");
  EXPECT_FALSE(ourLock.isHeldByCurrentThread()) << "released while unwinding";
}

}  // namespace
