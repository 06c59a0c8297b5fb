// A library that the tests preload into a JVM (LD_PRELOAD) to make the
// allocations of one thread fail when the program asks: it stands in for the
// global operator new, and the Java class
// com.zorvane.testprogs.AllocationFailures arms it for the calling thread.
// Armed with n, the n-th operator new of that thread from then on throws
// std::bad_alloc (kind 0) or another exception (kind 1); armed with 0 it
// only counts. Every other allocation is the usual one, on every thread.
#include <jni.h>

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace {

thread_local bool armed = false;
thread_local long countdown = 0;  // the allocation that fails; 0: none
thread_local int failKind = 0;
thread_local long counted = 0;    // allocations since the arming
thread_local bool fired = false;

void* allocate(std::size_t n) {
  if (armed) {
    counted++;
    if (countdown > 0 && --countdown == 0) {
      armed = false;
      fired = true;
      if (failKind == 0) throw std::bad_alloc();
      throw std::runtime_error("failure injected by the test");
    }
  }
  if (n == 0) n = 1;
  for (;;) {
    if (void* p = std::malloc(n)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

extern "C" {

JNIEXPORT void JNICALL Java_com_zorvane_testprogs_AllocationFailures_failAt(JNIEnv*, jclass, jlong n, jint kind) {
  countdown = n;
  failKind = kind;
  counted = 0;
  fired = false;
  armed = true;
}

// The allocations counted since the arming; -1 when the failure fired.
JNIEXPORT jlong JNICALL Java_com_zorvane_testprogs_AllocationFailures_disarm(JNIEnv*, jclass) {
  armed = false;
  return fired ? -1 : counted;
}

}  // extern "C"
