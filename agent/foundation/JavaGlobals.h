#pragma once

#include <jni.h>
#include <jvmti.h>

#include "foundation/Types.h"
#include "foundation/ZString.h"

class StringSet;

// The JVMTI environments of the agent: the main one and the tag-only ones
// that give the subsystems that tag objects separate tag spaces. Null until
// the start-up creates them.
extern jvmtiEnv* mainEnv;
extern jvmtiEnv* preAttachClassesEnv;
extern jvmtiEnv* classMirrorEnv;
extern jvmtiEnv* instanceCountingEnv;
extern jvmtiEnv* monitorClassEnv;
extern jvmtiEnv* exceptionEnv;
extern jvmtiEnv* classLoadingEnv;
extern jvmtiEnv* objectMapEnv;
extern jvmtiEnv* allocationClassEnv;

// A heap walk in any environment makes the JVM collect the tags of the
// freed objects of every environment that has object-free events (mainEnv,
// classLoadingEnv, objectMapEnv) and hand them all to the object-free
// callback of the walking environment. The tags of classLoadingEnv and
// objectMapEnv therefore say whose they are in their top two bits; those of
// mainEnv keep 0 there (their generation half never reaches bit 62), so the
// three callbacks can hand every freed tag to its owner whichever of them
// receives it.
enum class FreedTagOwner : u64 { objectEnumerator = 0, classLoading = 1, objectMap = 2, other = 3 };
inline constexpr u64 kFreedTagValueMask = (u64{1} << 62) - 1;
inline jlong ownedTag(FreedTagOwner owner, u64 value) {
    return static_cast<jlong>((static_cast<u64>(owner) << 62) | (value & kFreedTagValueMask));
}
inline FreedTagOwner ownerOfTag(jlong tag) { return static_cast<FreedTagOwner>(static_cast<u64>(tag) >> 62); }
inline u64 valueOfOwnedTag(jlong tag) { return static_cast<u64>(tag) & kFreedTagValueMask; }

// Any JVMTI error is fatal: "ERROR: JVMTI error <code>:<name> at <file>:<line>".
void checkJvmtiError(i32 error, const char* file, i32 line);
// error + ":" + its JVMTI name, or error + ":<null>" when the JVM has none.
ZString describeJvmtiError(jvmtiEnv* env, i32 error);

void* jvmtiAllocate(i64 size);
void jvmtiDeallocate(void* pointer);

// IterateOverHeap over every object on the given environment (so that the
// callback sees that environment's tags); the result is not checked.
void iterateOverHeap(jvmtiEnv* env, jvmtiHeapObjectCallback callback, void* userData);
// Sets every tag of env to 0 (a walk over the objects env has tagged); a
// null env has none.
void resetAllTags(jvmtiEnv* env);

// The Java name of a class ("java.lang.String[]"); defaultText (when given)
// stands in when JVMTI cannot tell.
ZString& getClassName(ZString& out, jclass klass, const char* defaultText);

ZString toHexString(i64 value, i32 digits);
ZString toHex8(i32 value);
// The part of text before the first c; the whole text when c does not occur.
ZString substringBefore(const ZString& text, char c);
// Logs at most 20 distinct messages per set.
void logOnceLimited(StringSet& seen, const ZString& message);
