// The conversion of JVMTI methods and stacks. The method texts come from the
// instrumentation's descriptor converters and method handle cache, so this
// file includes from that subsystem.
#include "database/ZFrameStorageJava.h"

#include "database/DB.h"
#include "database/MethodIdCache.h"
#include "database/StringPool.h"
#include "database/ZFrameStorage.h"
#include "database/ZMethod.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/SignatureUtil.h"

namespace {

constexpr const char* kUnit = "ZFrameStorageJava";

void notNull(const void* value, i32 line) {
  if (value == nullptr) {
    assertionFailed("assertion failed: value is NULL", kUnit, line);
  }
}

bool isHidden(i32 methodId) {
  return (ourDb->methodTable->record(methodId, true)->flags & METHOD_HIDDEN) != 0;
}

}  // namespace

void dropLambdaCounter(ZString& name) {
  if (ZString::indexOf(name.text, name.length, "$$Lambda$", 9) < 0) {
    return;
  }
  i32 i = name.length;
  while (i > 0 && name.text[i - 1] >= '0' && name.text[i - 1] <= '9') {
    i--;
  }
  // The digits go only together with a dot before them. For "Foo$$Lambda$14.123" i stops at 15 and
  // the first 14 characters are kept; in "Foo$$Lambda$14" the digits follow a '$', so the name
  // stays whole.
  if (i < name.length && i > 0 && name.text[i - 1] == '.') {
    name = name.substring(0, i - 1);
  }
}

ZMap<long long, i32>& lineCache = *new ZMap<long long, i32>(1000);

StackLocal::StackLocal(i32 slotNumber, const char* name) : slot(slotNumber), nameId(intern(name, false)) {}

i32 lineNumberOf(jmethodID method, i32 methodId, jlocation location) {
  if (location < 0) {
    return 0;
  }
  const long long key = lineCacheKey(methodId, location);
  i32 line = 0;
  if (cachedLine(lineCache, key, &line)) {
    return line;
  }
  jint count = 0;
  jvmtiLineNumberEntry* table = nullptr;
  if (mainEnv->GetLineNumberTable(method, &count, &table) == JVMTI_ERROR_NONE) {
    for (jint i = 0; i < count; i++) {
      if (table[i].start_location <= location) {
        line = table[i].line_number;
      }
    }
    if (table != nullptr) {
      jvmtiDeallocate(table);
    }
  }
  if (line < 0) {
    assertionFailed("assertion failed", kUnit, 64);
  }
  // A failed query is cached too, as a location without a line, so JVMTI is not asked again for
  // it.
  cacheLine(lineCache, key, line);
  return line;
}

i32 methodIdOf(JNIEnv* jni, jmethodID method) {
  notNull(method, 70);
  const i32 slot = methodIdCache.indexOf(method);
  if (slot != -1) {
    return methodIdCache.values[slot];
  }
  // These texts stay when a JVMTI query below fails, so an unreadable method is still registered
  // and gets an id. Handles that end up with the same texts share one id.
  ZString name("<unknown>");
  ZString parameters("()");
  ZString returnType;
  char* methodName = nullptr;
  char* signature = nullptr;
  if (mainEnv->GetMethodName(method, &methodName, &signature, nullptr) == JVMTI_ERROR_NONE) {
    notNull(methodName, 85);
    notNull(signature, 86);
    name = ZString(methodName);
    const ZString descriptor(signature);
    descriptorToJavaParameters(parameters, descriptor);
    descriptorToJavaReturnType(returnType, descriptor);
    jvmtiDeallocate(methodName);
    jvmtiDeallocate(signature);
  }
  ZString className("<unknown>");
  ZString sourceFile;
  jclass klass = nullptr;
  if (mainEnv->GetMethodDeclaringClass(method, &klass) == JVMTI_ERROR_NONE) {
    if (klass == nullptr) {
      assertionFailed("assertion failed", kUnit, 110);
    }
    getClassName(className, klass, "<unknown>");
    // This has to come before getMethodId, which tells methods apart by their texts: with the
    // counter left in, the same lambda method would get a new id for each counter value.
    dropLambdaCounter(className);
    char* source = nullptr;
    if (mainEnv->GetSourceFileName(klass, &source) == JVMTI_ERROR_NONE) {
      notNull(source, 143);
      sourceFile = ZString(source);
      jvmtiDeallocate(source);
    }
    // The class is a JNI local reference. Converting a deep stack calls this function once per
    // frame, and unreleased references would pile up until the native call returns.
    jni->DeleteLocalRef(klass);
  }
  jboolean isNative = JNI_FALSE;
  if (mainEnv->IsMethodNative(method, &isNative) != JVMTI_ERROR_NONE) {
    isNative = JNI_FALSE;
  }
  const i32 id = getMethodId(className, name, parameters, returnType, sourceFile, isNative == JNI_TRUE);
  if (id == 0) {
    assertionFailed("assertion failed", kUnit, 160);
  }
  methodIdCache.put(method, id);
  return id;
}

i32 frameOfJvmtiStack(JNIEnv* jni, const jvmtiStackInfo& stack) { return frameOfJvmtiStack(jni, stack, nullptr); }

i32 frameOfJvmtiStack(JNIEnv* jni, const jvmtiStackInfo& stack, StackConversionCache* cache) {
  const i32 count = stack.frame_count;
  // The outermost frames that are as they were at the previous conversion
  // keep their frames; the conversion goes on after them.
  i32 same = 0;
  if (cache != nullptr) {
    // JVMTI puts the innermost frame at index 0 while the cache starts with the outermost, so
    // cache entry same is compared with buffer entry count - 1 - same. With 5 frames of which 3
    // match, the conversion resumes at buffer index 1.
    const i32 known = cache->methods.size < count ? cache->methods.size : count;
    while (same < known) {
      const jvmtiFrameInfo& f = stack.frame_buffer[count - 1 - same];
      if (cache->methods.data[same] != f.method || cache->locations.data[same] != f.location) {
        break;
      }
      same++;
    }
    // All four lists are cut to the same length, because one index must describe the same stack
    // frame in each. What lies beyond the common part belongs to calls that have since changed.
    cache->methods.size = same;
    cache->locations.size = same;
    cache->frames.size = same;
    cache->lines.size = same;
  }
  // Both values are restored as they were after the last reused frame; line is needed because it
  // becomes part of the next frame's key.
  i32 frame = same > 0 ? cache->frames.data[same - 1] : 0;
  i32 line = same > 0 ? cache->lines.data[same - 1] : 0;
  for (i32 i = count - 1 - same; i >= 0; i--) {
    const jvmtiFrameInfo& f = stack.frame_buffer[i];
    const i32 m = methodIdOf(jni, f.method);
    if (m == 0) {
      assertionFailed("assertion failed", kUnit, 176);
    }
    if (!isHidden(m)) {
      frame = ZFrameStorage::frameOf(frame, m, line);
      line = lineNumberOf(f.method, m, f.location);
    }
    // Hidden methods are entered as well, with the unchanged frame and line; otherwise cache
    // positions would no longer match stack positions.
    if (cache != nullptr) {
      cache->methods.add(f.method);
      cache->locations.add(f.location);
      cache->frames.add(frame);
      cache->lines.add(line);
    }
  }
  if (frame >= 1 && line >= 1) {
    return ZFrameStorage::frameOf(frame, lineMethodId, line);
  }
  return frame;
}

i32 frameOfStackWithLocals(JNIEnv* jni, const jvmtiStackInfo& stack,
                           ZMap<jmethodID, ZVector<StackLocal*>*>* methodLocals) {
  notNull(methodLocals, 222);
  i32 frame = 0;
  i32 line = 0;
  for (jint i = stack.frame_count - 1; i >= 0; i--) {
    const jvmtiFrameInfo& f = stack.frame_buffer[i];
    const i32 m = methodIdOf(jni, f.method);
    if (m == 0) {
      assertionFailed("assertion failed", kUnit, 229);
    }
    frame = ZFrameStorage::frameOf(frame, m, line);
    line = lineNumberOf(f.method, m, f.location);
    jint count = 0;
    jvmtiLocalVariableEntry* table = nullptr;
    // The query fails for native methods, for example. The frame and line are already up to date
    // here, so the walk simply goes on with the next method.
    if (mainEnv->GetLocalVariableTable(f.method, &count, &table) != JVMTI_ERROR_NONE) {
      continue;
    }
    if (count >= 1) {
      auto* locals = new ZVector<StackLocal*>(count);
      for (jint k = 0; k < count; k++) {
        if (table[k].name != nullptr) {
          locals->add(new StackLocal(table[k].slot, table[k].name));
        }
      }
      // A method met before, through recursion or an earlier call with the same map, has its list
      // replaced. The old list and its entries are deleted here, so pointers taken from the map
      // must not be kept across calls.
      const i32 slot = methodLocals->indexOf(f.method);
      if (slot != -1 && methodLocals->values[slot] != nullptr) {
        ZVector<StackLocal*>* old = methodLocals->values[slot];
        for (i32 k = 0; k < old->size; k++) {
          delete old->get(k);
        }
        delete old;
      }
      methodLocals->put(f.method, locals);
    }
    // The strings of each entry are JVMTI allocations of their own, so they are released one by
    // one before the table that points to them.
    for (jint k = 0; k < count; k++) {
      if (table[k].name != nullptr) jvmtiDeallocate(table[k].name);
      if (table[k].signature != nullptr) jvmtiDeallocate(table[k].signature);
      if (table[k].generic_signature != nullptr) jvmtiDeallocate(table[k].generic_signature);
    }
    if (table != nullptr) {
      jvmtiDeallocate(table);
    }
  }
  return frame;
}
