#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

class ClassFile;
class CodeAttribute;
class MethodInfo;
class ProbeDescriptor;

// The probe instrumenter: the callbacks of one probe descriptor injected
// into the chosen methods of a class (instrumentClassForProbe, declared with
// the transformer's other passes in InstrumentationPasses.h).

// Rewrites one method so that onEnter runs at entry, the return callback
// before every return and the exception callback in a catch-any handler
// over the body. The refs are constant-pool indexes (-1 when absent). False
// leaves the method as it was: a constructor without its own super()/this()
// call or with that call inside a try range, or code that would grow too
// long (a warning each).
bool instrumentMethod(ClassFile& classFile, MethodInfo* method, ProbeDescriptor& descriptor, i32 onEnterRef,
                      i32 onReturnRef, i32 onUncaughtExceptionRef, i32 instanceOfClassRef, i32 uptimeRef,
                      const ZString& onEnterReturnType);

// The offset after a constructor's own super()/this() invokespecial, or -1
// (also for a switch or a getCallSiteArray call before it); methodRefOut,
// when given, receives its Methodref.
i32 findConstructorSuperOrThisCall(ClassFile& classFile, CodeAttribute* code, i32* methodRefOut);
// The local slots the code writes (stores and iinc), each once.
void collectStoredLocals(CodeAttribute* code, ZVector<int>* out);
// Each parameter's entry slot; the exit callbacks read a parameter the body
// overwrites from a copy (exitParameterSlots -1: make one at entry).
void computeParameterSlots(ProbeDescriptor& descriptor, bool isStatic, ZVector<ZString>& paramTypes,
                           ZVector<int>& storedLocals, ZVector<int>* entrySlots, ZVector<int>* exitParameterSlots);
