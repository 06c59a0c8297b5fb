#pragma once

#include <jni.h>
#include <jvmti.h>

#include "foundation/Types.h"
#include "foundation/ZMap.h"
#include "foundation/ZVector.h"

// A local variable of a method: its slot and the string id of its name.
class StackLocal {
 public:
  i32 slot;
  i32 nameId;

  StackLocal(i32 slot, const char* name);  // interns the name
};

// Stack conversion on the JVMTI side: method handles become method ids,
// locations become lines, stack traces become frames of the global frame
// tree. Callers hold ourLock.

// The line of a location in a method (0 = none); cached per (method, location).
i32 lineNumberOf(jmethodID method, i32 methodId, jlocation location);
// The method id of a JVMTI method handle, registered when new; never 0.
i32 methodIdOf(JNIEnv* jni, jmethodID method);
// What the previous conversion of one thread's stack met, outermost frame
// first: the JVMTI frame and the frame and line after it.
struct StackConversionCache {
  ZVector<jmethodID, 64> methods;
  ZVector<jlocation, 64> locations;
  ZVector<i32, 64> frames;
  ZVector<i32, 64> lines;
  // The last frame charged by a sample, the event generation it was charged
  // in, and whether a frame on its path is timed in wall clock.
  i32 chargedFrame = -1;
  i32 chargedGeneration = 0;
  bool chargedPathWallTime = false;
};

// The frame of a stack trace (hidden methods left out), with a line frame of
// the innermost method's running line below it.
i32 frameOfJvmtiStack(JNIEnv* jni, const jvmtiStackInfo& stack);
// The same, reusing (and then updating) what the cache knows of the same
// thread's previous stack: the frames of an unchanged outer part are not
// looked up again.
i32 frameOfJvmtiStack(JNIEnv* jni, const jvmtiStackInfo& stack, StackConversionCache* cache);
// The same without leaving anything out and without the line frame; the
// local variables of every method on the stack are added to methodLocals.
i32 frameOfStackWithLocals(JNIEnv* jni, const jvmtiStackInfo& stack,
                           ZMap<jmethodID, ZVector<StackLocal*>*>* methodLocals);

// "Foo$$Lambda$14.123" -> "Foo$$Lambda$14": lambda classes keep one name
// across runs. A hexadecimal suffix written with 0x stays.
void dropLambdaCounter(ZString& className);

// (location << 32 | method id) -> line; -1 = the location has no line.
extern ZMap<long long, i32>& lineCache;

// A line cache keyed as lineCache is: the key of (method id, location), the
// cached line (0 for a location without one) when the cache knows it, and
// the entry for a line just looked up.
inline long long lineCacheKey(i32 methodId, jlocation location) {
  return static_cast<long long>((static_cast<u64>(location) << 32) | static_cast<u32>(methodId));
}
inline bool cachedLine(const ZMap<long long, i32>& cache, long long key, i32* line) {
  const i32 slot = cache.indexOf(key);
  if (slot == -1) {
    return false;
  }
  *line = cache.values[slot] < 0 ? 0 : cache.values[slot];
  return true;
}
inline void cacheLine(ZMap<long long, i32>& cache, long long key, i32 line) { cache.put(key, line == 0 ? -1 : line); }
