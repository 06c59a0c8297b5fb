#pragma once

#include "foundation/Types.h"
#include "foundation/ZMap.h"
#include "foundation/ZString.h"

// Bits of MethodRecord.flags.
enum MethodFlags : u32 {
  METHOD_HIDDEN = 0x1,            // left out of converted stacks
  METHOD_WALL_TIME = 0x4,         // timed in wall clock
  PROBE_INSTRUMENTED = 0x10,      // the probe engine instrumented the method
  METHOD_PROBE_CALLBACK = 0x40,   // a probe callback frame
  METHOD_TRACED = 0x80,           // the code reports entry and exit to tracing
  METHOD_ALL_WALL_TIME = 0x100,   // set while every method is timed in wall clock
  METHOD_ADAPTIVE_EXCLUDED = 0x200,
  METHOD_CALLER_EXCLUDED = 0x400,  // always together with 0x200
  METHOD_NATIVE = 0x800,
  METHOD_NEVER_EXCLUDED = 0x1000   // "invoke" and "dispatch"
};

// Five string ids: name, parameters, class, return type, source file.
struct MethodKey {
  u32 name;
  u32 parameters;
  u32 className;
  u32 returnType;
  u32 sourceFile;

  i32 hashCode() const {
    return static_cast<i32>((name + parameters + className + returnType + sourceFile) & 0x7FFFFFFF);
  }
  bool operator==(const MethodKey& o) const {
    return name == o.name && parameters == o.parameters && className == o.className &&
           returnType == o.returnType && sourceFile == o.sourceFile;
  }
};

// The method id of a Java method (the index of its MethodRecord), the same
// for the same five texts; callers hold ourLock.
i32 getMethodId(const ZString& className, const ZString& name, const ZString& parameters,
                const ZString& returnType, const ZString& sourceFile, bool native);
i32 getMethodId(const ZString& className, const ZString& name, const ZString& parameters,
                const ZString& returnType);

extern ZMap<MethodKey, i32>& methodRegistry;
