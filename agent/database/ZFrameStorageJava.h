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
// The frame of a stack trace (hidden methods left out), with a line frame of
// the innermost method's running line below it.
i32 frameOfJvmtiStack(JNIEnv* jni, const jvmtiStackInfo& stack);
// The same without leaving anything out and without the line frame; the
// local variables of every method on the stack are added to methodLocals.
i32 frameOfStackWithLocals(JNIEnv* jni, const jvmtiStackInfo& stack,
                           ZMap<jmethodID, ZVector<StackLocal*>*>* methodLocals);

// "Foo$$Lambda$14.123" -> "Foo$$Lambda$14": lambda classes keep one name
// across runs. A hexadecimal suffix written with 0x stays.
void dropLambdaCounter(ZString& className);

// (location << 32 | method id) -> line; -1 = the location has no line.
extern ZMap<long long, i32>& lineCache;
