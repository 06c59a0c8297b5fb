// The JNI natives of com.zorvane.Natives over one loaded heap snapshot: the
// object storage's life cycle, its fill natives and getters, the dominator
// exchange and the reachability and depth walks.
//
// Every argument that comes from Java and that would decide where the
// native writes or reads (object indexes, reference indexes and counts,
// bit-set lengths, roots) is checked against the storage before anything is
// written: a bad one ends as IllegalArgumentException (ToolNativeBoundary.h)
// and leaves the storage and the caller's arrays as they were. The storage
// handle itself is trusted, as the tools pass only handles of live storages.

#include <jni.h>

#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/FileUtils.h"
#include "foundation/JniUtils.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"
#include "toolnatives/CriticalArray.h"
#include "toolnatives/NewDominatorSupport.h"
#include "toolnatives/ObjectStorage.h"
#include "toolnatives/ReachabilityWalks.h"
#include "toolnatives/ToolNativeBoundary.h"

namespace {

constexpr const char* kUnit = "ObjectStorageNatives.cpp";

// Places of the boundary catches and of the argument assertions.
constexpr i32 kLineCreateStorage = 61;
constexpr i32 kLineDeleteStorage = 84;
constexpr i32 kLineSetRefs = 131;
constexpr i32 kLineSetRefsArrays = 104;
constexpr i32 kLineSetRefImpl = 150;
constexpr i32 kLineSetNewRefCount = 160;
constexpr i32 kLineSetAllocator = 172;
constexpr i32 kLineBatchArrays = 190;
constexpr i32 kLineBatchCount = 191;
constexpr i32 kLineSetPrimitiveDataPositions = 214;
constexpr i32 kLineSetOids = 231;
constexpr i32 kLineSetArrayLengths = 249;
constexpr i32 kLineSetGenerations = 264;
constexpr i32 kLineSetCrc32 = 279;
constexpr i32 kLineGetter = 300;
constexpr i32 kLineStatistics = 341;
constexpr i32 kLineComputeDominators = 366;
constexpr i32 kLineComputation = 362;
constexpr i32 kLineReachability = 430;
constexpr i32 kLineReachabilityArrays = 431;
constexpr i32 kLineDepth = 512;

// The largest Java int. Pair arrays take two entries per object, so this limit allows only about
// half as many objects.
constexpr i64 kMaxArrayIndex = 0x7fffffff;

// Has to be called inside runAtToolBoundary, which turns the rejection into the Java exception.
// The reference is valid only until deleteStorage is called with the same handle.
ObjectStorage& storageOf(jlong handle, const char* native) {
  if (handle == 0) rejectArgument(ZString(native) + ": no storage (handle 0)");
  return *reinterpret_cast<ObjectStorage*>(handle);
}

// Object indexes name slots of the storage: 0..N-1.
void checkObject(const ObjectStorage& storage, const char* native, const char* what, i64 object) {
  // Index 0 passes although it is no object: references use it as null, and this check is only
  // about array bounds.
  if (object < 0 || object >= storage.N) rejectOutside(native, what, object, storage.N);
}

// A bit set that a native reads or writes for every object needs this many words.
void checkBitSet(const ObjectStorage& storage, const char* native, const char* name, i32 words) {
  // A longer set is accepted; only one too short to cover the storage is refused.
  i64 needed = bitSetWords(storage.N);
  if (words < needed) {
    ZString message(native);
    message.append(": ");
    message.append(name);
    message.append(" has ");
    message.append(static_cast<long long>(words));
    message.append(" words, the storage needs ");
    message.append(static_cast<long long>(needed));
    rejectArgument(message);
  }
}

// Callers run this over all entries before their first write, so that a bad last entry does not
// leave half the work done. A count of 0 or less checks nothing.
void checkEntries(const ObjectStorage& storage, const char* native, const char* what, const jint* values, i32 count) {
  for (i32 i = 0; i < count; i++) checkObject(storage, native, what, values[i]);
}

// 64-bit values kept as two entries, high half at 2i, low half at 2i + 1.
void setPair(BigIntArray64& array, i32 object, i64 value) {
  // The doubling is done in 64 bits because it would overflow an i32 from object 1073741824 on.
  // Object 5 uses entries 10 and 11; the value 0x100000002 puts 1 into entry 10 and 2 into entry
  // 11.
  i64 at = 2 * static_cast<i64>(object);
  // Testing the larger of the two indexes covers both, and it happens before the first half is
  // stored, so a value is not left half written.
  if (at + 1 > kMaxArrayIndex) assertionFailed("assertion failed", "BigIntArray64.cpp", 36);
  array.set(static_cast<i32>(at), static_cast<u32>(static_cast<u64>(value) >> 32));
  array.set(static_cast<i32>(at + 1), static_cast<u32>(value));
}

i64 getPair(BigIntArray64& array, i32 object) {
  // Has no limit check of its own: the index stays in range because createStorage bounds the
  // object count and callers check the object first.
  i64 at = 2 * static_cast<i64>(object);
  u64 high = array.get(static_cast<i32>(at));
  u64 low = array.get(static_cast<i32>(at + 1));
  // Both halves are u64 by now, so the shift by 32 is defined and the low half cannot spread its
  // sign bit over the high one.
  return static_cast<i64>((high << 32) | low);
}

// A byte array with overflow: b < 255 gives b - 1, 255 the map's value.
i32 readShiftedByte(const OverflowArray<u8>& array, i32 object) {
  // The inverse of the encoding in setArrayLengths: byte 0 reads as -1, byte 1 as 0 and byte 254
  // as 253.
  u8 b = array.values[object];
  if (b < 255) return static_cast<i32>(b) - 1;
  i32 slot = array.overflow.indexOf(object);
  // A byte of 255 without a map entry gives 0 instead of failing.
  return slot < 0 ? 0 : array.overflow.values[slot];
}

// The common frame of the batch setters: (objects, values, n), checked and
// pinned, each entry applied in order.
template <typename V, typename Apply>
void applyBatch(JNIEnv* env, jlong handle, const char* native, jintArray objects, jarray values, jint n,
                i32 catchLine, Apply apply) {
  // Lengths are taken before the first pin, since JNI forbids ordinary calls while an array is
  // held critically. The checks and the apply callbacks then run under the pins, so a callback
  // passed in here must not call into Java or block.
  runAtToolBoundary(env, kUnit, catchLine, [&] {
    ObjectStorage& storage = storageOf(handle, native);
    i32 objectsLength = criticalArrayLength(env, objects, kUnit, kLineBatchArrays);
    if (n > objectsLength) assertionFailed("assertion failed", kUnit, kLineBatchCount);
    i32 valuesLength = criticalArrayLength(env, values, kUnit, kLineBatchArrays);
    if (n > valuesLength) assertionFailed("assertion failed", kUnit, kLineBatchCount);
    ReadOnlyCriticalArray<jint> objectData(env, objects, kUnit, kLineBatchArrays);
    // Nothing has been written when a pin is refused, so returning is enough to leave the storage
    // as it was.
    if (objectData.failed()) return;
    ReadOnlyCriticalArray<V> valueData(env, values, kUnit, kLineBatchArrays);
    if (valueData.failed()) return;
    // Only the object numbers are checked; the values go to apply as they are, and each callback
    // has to cope with the full range of V.
    checkEntries(storage, native, "object", objectData.data, n);
    // Entries are applied in array order, so if an object occurs twice its later entry is applied
    // last.
    for (i32 i = 0; i < n; i++) apply(storage, objectData[i], valueData[i]);
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle

ZOR_TOOL_NATIVE(jlong) Java_com_zorvane_Natives_createStorage(JNIEnv* env, jclass, jstring, jint objectCount) {
  // The handle given to Java is the plain address of the storage, which Java then owns: nothing
  // here frees it until deleteStorage is called.
  return runAtToolBoundary(env, kUnit, kLineCreateStorage, static_cast<jlong>(0), [&]() -> jlong {
    logWithMemory(withNumber("createStorage: objectCount=", objectCount));
    // The storage has N = objectCount + 1 slots, and pairs need 2 * N entries, which is the sum
    // tested here. The largest count that passes is 1073741822, giving 2147483646 entries; one
    // more gives 2147483648 and is refused. Negative counts pass this test and meet the assertion
    // in the constructor.
    if (2 * static_cast<i64>(objectCount) + 2 >= kMaxArrayIndex) {
      ZString message = withNumber("tmo::", objectCount);
      logMessage(message);
      throwRuntimeException(env, message);
      return 0;
    }
    ObjectStorage* storage = new ObjectStorage(objectCount);
    jlong handle = reinterpret_cast<jlong>(storage);
    logWithMemory(withNumber("createStorage: result=", handle));
    return handle;
  });
}

// Handle 0 is ignored here, unlike in the natives that go through storageOf. Afterwards each copy
// of the handle is dangling, so no other native may still be using the storage and the handle may
// be deleted only once.
ZOR_TOOL_NATIVE(void) Java_com_zorvane_Natives_deleteStorage(JNIEnv* env, jclass, jlong handle) {
  runAtToolBoundary(env, kUnit, kLineDeleteStorage, [&] {
    logWithMemory(withNumber("deleteStorage: ", handle));
    if (handle != 0) delete reinterpret_cast<ObjectStorage*>(handle);
    logWithMemory(ZString("deleteStorage: exit"));
  });
}

// ---------------------------------------------------------------------------
// References

ZOR_TOOL_NATIVE(void)
Java_com_zorvane_Natives_setRefs(JNIEnv* env, jclass, jlong handle, jintArray src, jintArray dst, jintArray k, jint n) {
  // The three arrays carry two kinds of entries. With src 0 an entry declares that object dst has
  // k references; otherwise it makes dst the reference number k of src. The entries (0, 7, 2), (7,
  // 3, 0), (7, 9, 1) declare two references for object 7 and point them to objects 3 and 9.
  runAtToolBoundary(env, kUnit, kLineSetRefs, [&] {
    const char* native = "setRefs";
    ObjectStorage& storage = storageOf(handle, native);
    jintArray arrays[] = {src, dst, k};
    for (jintArray array : arrays) {
      i32 length = criticalArrayLength(env, array, kUnit, kLineSetRefsArrays);
      if (n > length) assertionFailed("assertion failed", kUnit, kLineBatchCount);
    }
    ReadOnlyCriticalArray<jint> srcData(env, src, kUnit, kLineSetRefsArrays);
    if (srcData.failed()) return;
    ReadOnlyCriticalArray<jint> dstData(env, dst, kUnit, kLineSetRefsArrays);
    if (dstData.failed()) return;
    ReadOnlyCriticalArray<jint> kData(env, k, kUnit, kLineSetRefsArrays);
    if (kData.failed()) return;
    // Declarations name an object and a count of 0 or more; references name
    // a source and a target inside the storage. The reference index is
    // checked per entry below, against the count declared by then.
    for (i32 i = 0; i < n; i++) {
      // The object whose references change stands in dst for a declaration and in src for a
      // reference, so the check picks the field by the kind of entry.
      checkObject(storage, native, srcData[i] == 0 ? "object" : "source", srcData[i] == 0 ? dstData[i] : srcData[i]);
      if (srcData[i] == 0) {
        if (kData[i] < 0) rejectArgument(withNumber("setRefs: negative reference count ", kData[i]));
      } else {
        // Target 0 passes: it stores a null reference, which createInput later leaves out.
        checkObject(storage, native, "target", dstData[i]);
      }
    }
    // Writing starts only after the whole batch has passed the first loop. Order matters here: a
    // declaration has to come before the references that rely on it, in this batch or an earlier
    // one.
    for (i32 i = 0; i < n; i++) {
      if (srcData[i] == 0) {
        storage.refs.setCount(dstData[i], kData[i]);
        continue;
      }
      // The count is read again for each reference, because a declaration earlier in the same
      // batch may just have changed it.
      i32 count = storage.refs.getCount(srcData[i]);
      // A bad index is logged and skipped while the rest of the batch is still applied; setRefImpl
      // rejects the same mistake with an exception. With a count of 2 only the indexes 0 and 1 are
      // stored.
      if (kData[i] < 0 || kData[i] >= count) {
        ZString line = withNumber("warning: bad ref index: src=", srcData[i]);
        line.append(" refIndex=");
        line.append(static_cast<long long>(kData[i]));
        line.append(" refCount=");
        line.append(static_cast<long long>(count));
        logMessage(line);
        continue;
      }
      storage.refs.setRef(srcData[i], dstData[i], kData[i]);
    }
  });
}

ZOR_TOOL_NATIVE(void)
Java_com_zorvane_Natives_setRefImpl(JNIEnv* env, jclass, jlong handle, jint object, jint value, jint k) {
  runAtToolBoundary(env, kUnit, kLineSetRefImpl, [&] {
    const char* native = "setRefImpl";
    ObjectStorage& storage = storageOf(handle, native);
    checkObject(storage, native, "object", object);
    checkObject(storage, native, "target", value);
    i32 count = storage.refs.getCount(object);
    // An object with count 0 accepts no index at all, so its count has to be set through setRefs
    // or setNewRefCount before this call.
    if (k < 0 || k >= count) rejectOutside(native, "reference index", k, count);
    storage.refs.setRef(object, value, k);
  });
}

ZOR_TOOL_NATIVE(void)
Java_com_zorvane_Natives_setNewRefCount(JNIEnv* env, jclass, jlong handle, jint object, jint count) {
  runAtToolBoundary(env, kUnit, kLineSetNewRefCount, [&] {
    const char* native = "setNewRefCount";
    ObjectStorage& storage = storageOf(handle, native);
    checkObject(storage, native, "object", object);
    // Zero is allowed and leaves the object without references; a negative count is stopped before
    // it reaches the table.
    if (count < 0) rejectArgument(withNumber("setNewRefCount: negative reference count ", count));
    storage.refs.setNewRefCount(object, count);
  });
}

ZOR_TOOL_NATIVE(jint) Java_com_zorvane_Natives_getRefImpl(JNIEnv* env, jclass, jlong handle, jint object, jint k) {
  // The result 0 is a null reference when the call succeeds; the 0 given to the boundary is merely
  // the return value for a call that fails.
  return runAtToolBoundary(env, kUnit, kLineGetter, 0, [&]() -> jint {
    const char* native = "getRefImpl";
    ObjectStorage& storage = storageOf(handle, native);
    checkObject(storage, native, "object", object);
    i32 count = storage.refs.getCount(object);
    // The table is read only after the index has been held against the object's own count, as k
    // comes straight from Java.
    if (k < 0 || k >= count) rejectOutside(native, "reference index", k, count);
    return storage.refs.getRef(object, k);
  });
}

ZOR_TOOL_NATIVE(jint) Java_com_zorvane_Natives_getRefCountImpl(JNIEnv* env, jclass, jlong handle, jint object) {
  return runAtToolBoundary(env, kUnit, kLineGetter, 0, [&]() -> jint {
    ObjectStorage& storage = storageOf(handle, "getRefCountImpl");
    checkObject(storage, "getRefCountImpl", "object", object);
    return storage.refs.getCount(object);
  });
}

// ---------------------------------------------------------------------------
// Per-object values

ZOR_TOOL_NATIVE(void)
Java_com_zorvane_Natives_setAllocatorImpl(JNIEnv* env, jclass, jlong handle, jint object, jint frame, jint trn,
                                          jlong timeMs) {
  runAtToolBoundary(env, kUnit, kLineSetAllocator, [&] {
    ObjectStorage& storage = storageOf(handle, "setAllocatorImpl");
    // One check is enough for all three arrays, since each is indexed by the object or by the pair
    // derived from it.
    checkObject(storage, "setAllocatorImpl", "object", object);
    storage.at.set(object, static_cast<u32>(trn));
    storage.af.set(object, static_cast<u32>(frame));
    // Timestamps need 64 bits and therefore take two entries; getAllocatorTimestampMs joins them
    // again.
    setPair(storage.ats, object, timeMs);
  });
}

ZOR_TOOL_NATIVE(void)
Java_com_zorvane_Natives_setPrimitiveDataPositions(JNIEnv* env, jclass, jlong handle, jintArray objects,
                                                   jlongArray positions, jint n) {
  // Positions can exceed 32 bits: 5000000000 is stored as high half 1 and low half 705032704, and
  // getPrimitiveDataPositionImpl joins the two.
  applyBatch<jlong>(env, handle, "setPrimitiveDataPositions", objects, positions, n, kLineSetPrimitiveDataPositions,
                    [](ObjectStorage& storage, i32 object, jlong position) { setPair(storage.po, object, position); });
}

ZOR_TOOL_NATIVE(void)
Java_com_zorvane_Natives_setOIDs(JNIEnv* env, jclass, jlong handle, jintArray objects, jlongArray ids, jint n) {
  applyBatch<jlong>(env, handle, "setOIDs", objects, ids, n, kLineSetOids,
                    [](ObjectStorage& storage, i32 object, jlong id) {
                      // Unlike the pairs of setPair, the halves go to two separate arrays, both
                      // indexed by the object itself. The id 0x100000005 puts 5 here and 1 into
                      // oidHigh.
                      storage.oidLow.set(object, static_cast<u32>(id));
                      u32 high = static_cast<u32>(static_cast<u64>(id) >> 32);
                      // Ids that fit in 32 bits never create chunks of "oid_h".
                      if (high != 0) storage.oidHigh.set(object, high);
                    });
}

ZOR_TOOL_NATIVE(void)
Java_com_zorvane_Natives_setArrayLengths(JNIEnv* env, jclass, jlong handle, jintArray objects, jintArray lengths,
                                         jint n) {
  applyBatch<jint>(env, handle, "setArrayLengths", objects, lengths, n, kLineSetArrayLengths,
                   [](ObjectStorage& storage, i32 object, jint length) {
                     // Lengths from -1 to 253 fit in the byte after adding 1: -1 is stored as 0, 0
                     // as 1 and 253 as 254. Byte 255 is reserved as the mark for the map, so 254
                     // is the first length that goes there, and so does anything below -1.
                     if (length >= -1 && length <= 253) {
                       // A map entry from an earlier, larger length may remain; it does no harm,
                       // because readers look into the map only when the byte is 255.
                       storage.al.values[object] = static_cast<u8>(length + 1);
                     } else {
                       storage.al.values[object] = 255;
                       storage.al.overflow.put(object, length);
                     }
                   });
}

ZOR_TOOL_NATIVE(void)
Java_com_zorvane_Natives_setGenerations(JNIEnv* env, jclass, jlong handle, jintArray objects, jintArray generations,
                                        jint n) {
  applyBatch<jint>(env, handle, "setGenerations", objects, generations, n, kLineSetGenerations,
                   [](ObjectStorage& storage, i32 object, jint generation) {
                     // Goes through the storage instead of writing the array directly, because the
                     // array does not exist before the first nonzero generation.
                     storage.setGeneration(object, generation);
                   });
}

ZOR_TOOL_NATIVE(void)
Java_com_zorvane_Natives_setCRC32(JNIEnv* env, jclass, jlong handle, jintArray objects, jintArray crcs, jint n) {
  // The checksum is kept as a bit pattern: a negative jint becomes a large u32 here and the same
  // jint again in getCRC32.
  applyBatch<jint>(env, handle, "setCRC32", objects, crcs, n, kLineSetCrc32,
                   [](ObjectStorage& storage, i32 object, jint crc) { storage.crc32.set(object, static_cast<u32>(crc)); });
}

// Getters: one value of one object.
namespace {
template <typename R, typename Read>
R getValue(JNIEnv* env, jlong handle, jint object, const char* native, Read read) {
  // The common frame of the single-value getters: read runs only with a live reference and an
  // object inside 0..N-1, so the callbacks index the arrays without checks of their own.
  return runAtToolBoundary(env, kUnit, kLineGetter, static_cast<R>(0), [&]() -> R {
    ObjectStorage& storage = storageOf(handle, native);
    checkObject(storage, native, "object", object);
    return read(storage, object);
  });
}
}  // namespace

ZOR_TOOL_NATIVE(jint) Java_com_zorvane_Natives_getAllocatorFrameImpl(JNIEnv* env, jclass, jlong handle, jint object) {
  return getValue<jint>(env, handle, object, "getAllocatorFrameImpl",
                        [](ObjectStorage& s, i32 o) { return static_cast<jint>(s.af.get(o)); });
}

ZOR_TOOL_NATIVE(jint) Java_com_zorvane_Natives_getAllocatorTrnImpl(JNIEnv* env, jclass, jlong handle, jint object) {
  // An object without an entry is meant to give -1, the default that the ObjectStorage constructor
  // sets for this array.
  return getValue<jint>(env, handle, object, "getAllocatorTrnImpl",
                        [](ObjectStorage& s, i32 o) { return static_cast<jint>(s.at.get(o)); });
}

ZOR_TOOL_NATIVE(jlong) Java_com_zorvane_Natives_getAllocatorTimestampMs(JNIEnv* env, jclass, jlong handle, jint object) {
  // Uses the pair layout that setAllocatorImpl writes: high half first, then low half.
  return getValue<jlong>(env, handle, object, "getAllocatorTimestampMs",
                         [](ObjectStorage& s, i32 o) { return static_cast<jlong>(getPair(s.ats, o)); });
}

ZOR_TOOL_NATIVE(jlong)
Java_com_zorvane_Natives_getPrimitiveDataPositionImpl(JNIEnv* env, jclass, jlong handle, jint object) {
  return getValue<jlong>(env, handle, object, "getPrimitiveDataPositionImpl",
                         [](ObjectStorage& s, i32 o) { return static_cast<jlong>(getPair(s.po, o)); });
}

ZOR_TOOL_NATIVE(jlong) Java_com_zorvane_Natives_getOIDImpl(JNIEnv* env, jclass, jlong handle, jint object) {
  return getValue<jlong>(env, handle, object, "getOIDImpl", [](ObjectStorage& s, i32 o) {
    // setOIDs stores no high half for an id below 2^32, so this join relies on a missing entry
    // reading as 0.
    u64 high = s.oidHigh.get(o);
    u64 low = s.oidLow.get(o);
    return static_cast<jlong>((high << 32) | low);
  });
}

ZOR_TOOL_NATIVE(jint) Java_com_zorvane_Natives_getArrayLengthImpl(JNIEnv* env, jclass, jlong handle, jint object) {
  // A result of -1 stands for byte 0, which is also what setArrayLengths stores for a length of
  // -1.
  return getValue<jint>(env, handle, object, "getArrayLengthImpl",
                        [](ObjectStorage& s, i32 o) { return readShiftedByte(s.al, o); });
}

ZOR_TOOL_NATIVE(jint) Java_com_zorvane_Natives_getGenerationImpl(JNIEnv* env, jclass, jlong handle, jint object) {
  // Gives 0 both for a stored generation of 0 and for a storage that has no generations array.
  return getValue<jint>(env, handle, object, "getGenerationImpl",
                        [](ObjectStorage& s, i32 o) { return s.getGeneration(o); });
}

ZOR_TOOL_NATIVE(jint) Java_com_zorvane_Natives_getCRC32(JNIEnv* env, jclass, jlong handle, jint object) {
  return getValue<jint>(env, handle, object, "getCRC32",
                        [](ObjectStorage& s, i32 o) { return static_cast<jint>(s.crc32.get(o)); });
}

ZOR_TOOL_NATIVE(jint) Java_com_zorvane_Natives_getDepthToGcRootImpl(JNIEnv* env, jclass, jlong handle, jint object) {
  // Depths use the same shifted byte as array lengths, so byte 0 comes out as -1. The value is
  // meaningful only after calculateDepthToGcRoot has run on this storage.
  return getValue<jint>(env, handle, object, "getDepthToGcRootImpl",
                        [](ObjectStorage& s, i32 o) { return readShiftedByte(s.depth, o); });
}

ZOR_TOOL_NATIVE(jint) Java_com_zorvane_Natives_getDominatorImpl(JNIEnv* env, jclass, jlong handle, jint object) {
  // Filled by computeDominatorsImpl, for selected objects only, so that call has to succeed before
  // the result means anything.
  return getValue<jint>(env, handle, object, "getDominatorImpl",
                        [](ObjectStorage& s, i32 o) { return static_cast<jint>(s.idom[o]); });
}

ZOR_TOOL_NATIVE(jstring) Java_com_zorvane_Natives_getStorageStatisticsImpl(JNIEnv* env, jclass, jlong handle) {
  return runAtToolBoundary(env, kUnit, kLineStatistics, static_cast<jstring>(nullptr), [&]() -> jstring {
    ObjectStorage& storage = storageOf(handle, "getStorageStatisticsImpl");
    return newStringUtf(env, storage.getStatistics());
  });
}

// ---------------------------------------------------------------------------
// Dominators: the storage writes the selected graph, the tool's Runnable
// turns it into an idom file, the storage reads the result back.

ZOR_TOOL_NATIVE(void)
Java_com_zorvane_Natives_computeDominatorsImpl(JNIEnv* env, jclass, jstring inputPath, jstring outputPath,
                                               jstring idomPath, jobject computation, jlong handle, jintArray roots,
                                               jintArray selection) {
  // Two paths lead to the result. If idomPath holds a readable file, its dominators are loaded and
  // the Runnable is not called. Otherwise the graph is written to inputPath, the Runnable has to
  // turn it into outputPath, and that file is loaded.
  runAtToolBoundary(env, kUnit, kLineComputeDominators, [&] {
    const char* native = "computeDominatorsImpl";
    logWithMemory(ZString("dc: 0"));
    // Refused at once, even when an existing idom file would make the Runnable unnecessary.
    if (computation == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineComputation);
    ObjectStorage& storage = storageOf(handle, native);
    ZVector<int> rootList;
    // Roots and selection are copied instead of pinned, because file work and a call into Java
    // follow, and neither may happen while an array is held critically.
    jintArrayToVector(env, &rootList, roots);
    if (env->ExceptionCheck()) return;  // the pin was refused
    ZVector<int> selectionWords;
    jintArrayToVector(env, &selectionWords, selection);
    if (env->ExceptionCheck()) return;
    // Both arguments are checked before any file is touched, so a bad one leaves no input file
    // behind.
    checkBitSet(storage, native, "selection", selectionWords.size);
    checkEntries(storage, native, "root", rootList.data, rootList.size);
    // The words are viewed as unsigned so that bit 31 is tested like the others; the view depends
    // on selectionWords staying alive and unchanged.
    const u32* selected = reinterpret_cast<const u32*>(selectionWords.data);
    i32 rootCount = rootList.size;
    ZString idom;
    ZString input;
    ZString output;
    // The || stops at the first path that fails, so no further string is converted while its
    // exception is pending.
    if (!jstringToPathOrThrow(env, idomPath, idom) || !jstringToPathOrThrow(env, inputPath, input) ||
        !jstringToPathOrThrow(env, outputPath, output)) {
      return;
    }

    i64 size = getFileSize(idom);
    // An empty file is treated like no result, and the computation starts from the graph.
    if (size > 0) {
      ZString line("dc: reading existing file: ");
      line.append(idom);
      line.append(" size=");
      line.append(static_cast<long long>(size));
      logWithMemory(line);
      // No createInput has run on this path, so -1 lets read count the selected objects itself.
      // The file has to belong to this graph and selection: read can tell whether the values are
      // in range, not whether they fit. If it fails midway, some dominators are already
      // overwritten, but a successful read further down stores one for each selected object again.
      if (NewDominatorSupport::read(idom, storage, selected, -1)) {
        logWithMemory(ZString("dc: reading done"));
        logWithMemory(ZString("dc: end"));
        return;
      }
      logWithMemory(ZString("dc: existing file cannot be read - let's create .idom anew"));
    }

    ZString start("dc: input creation: starting...\n  N=");
    start.append(static_cast<long long>(storage.N));
    start.append(" roots=");
    start.append(static_cast<long long>(rootCount));
    start.append("\n  ");
    start.append(input);
    start.append(" -> ");
    start.append(output);
    logWithMemory(start);
    // The returned nc is handed to the later read, so both sides use the same number of nodes.
    i32 nc = NewDominatorSupport::createInput(input, storage, selected, rootList.data, rootCount);
    logWithMemory(withNumber("dc: input creation: ended, NC=", nc));
    if (nc == -1) {
      throwRuntimeException(env, ZString("dc: input file creation failed"));
      return;
    }

    logWithMemory(ZString("dc: runnable..."));
    jclass type = env->GetObjectClass(computation);
    if (!env->ExceptionCheck()) {
      jmethodID run = env->GetMethodID(type, "run", "()V");
      // The outcome is kept in a flag so that the class reference can be released first;
      // DeleteLocalRef is one of the few JNI calls allowed with an exception pending.
      bool missing = env->ExceptionCheck() || run == nullptr;
      env->DeleteLocalRef(type);
      if (missing) {
        // The failed lookup leaves its own exception pending, which has to go before another one
        // can be raised.
        env->ExceptionClear();
        throwRuntimeException(env, ZString("dc: run() not found"));
        return;
      }
      // Runs on the calling thread and returns only when the Runnable is done, so the output file
      // has to be complete by then. The storage must not be deleted in the meantime, since it is
      // used again right after.
      env->CallVoidMethod(computation, run);
      if (!env->ExceptionCheck()) {
        logWithMemory(ZString("dc: reading..."));
        // Reads outputPath, not idomPath: nothing in this native writes idomPath, so a later call
        // finds a file there only if the Java side puts one in place.
        if (!NewDominatorSupport::read(output, storage, selected, nc)) {
          logWithMemory(ZString("dc: read error"));
          throwRuntimeException(env, ZString("dc: read error"));
          return;
        }
        logWithMemory(ZString("dc: reading done"));
        logWithMemory(ZString("dc: end"));
        return;
      }
    }

    // The Runnable (or the class lookup) failed: describe the throwable
    // with nothing pending, then raise the same object again.
    jthrowable failure = env->ExceptionOccurred();
    env->ExceptionClear();
    ZString description = describeThrowable(env, failure);
    // A second exception, raised while describing the first, is dropped so that it cannot take the
    // place of the real cause.
    if (env->ExceptionCheck()) env->ExceptionClear();
    logWithMemory(ZString("dc: runnable: failed: ") + description);
    // Throwing the same object keeps its type, message and stack trace for the Java caller.
    env->Throw(failure);
    env->DeleteLocalRef(failure);
  });
}

// ---------------------------------------------------------------------------
// Reachability

ZOR_TOOL_NATIVE(void) Java_com_zorvane_Natives_f(JNIEnv* env, jclass, jlong handle, jintArray starts, jintArray bits) {
  runAtToolBoundary(env, kUnit, kLineReachability, [&] {
    const char* native = "f";
    ObjectStorage& storage = storageOf(handle, native);
    i32 startCount = criticalArrayLength(env, starts, kUnit, kLineReachabilityArrays);
    // bits is input as well as output: an object whose bit is set on entry counts as visited, so a
    // caller can add to the result of an earlier call, and has to clear the array for a fresh
    // walk.
    checkBitSet(storage, native, "bits", criticalArrayLength(env, bits, kUnit, kLineReachabilityArrays));
    ReadOnlyCriticalArray<jint> startData(env, starts, kUnit, kLineReachabilityArrays);
    if (startData.failed()) return;
    WritableCriticalArray<u32> bitData(env, bits, kUnit, kLineReachabilityArrays);
    if (bitData.failed()) return;
    // Runs before the first bit is set, so a bad start leaves the caller's array unchanged.
    checkEntries(storage, native, "start", startData.data, startCount);
    for (i32 i = 0; i < startCount; i++) {
      i32 s = startData[i];
      // A start that an earlier walk has reached is skipped: if start 5 leads to object 8, start 8
      // costs just one bit test.
      if (!bitIsSet(bitData.data, s)) markReachable(storage, s, bitData.data);
    }
  });
}

ZOR_TOOL_NATIVE(void)
Java_com_zorvane_Natives_fStrong(JNIEnv* env, jclass, jlong handle, jintArray startBits, jintArray bits,
                                 jintArray weakPairs, jint excludedObject, jint excludedRefIndex) {
  runAtToolBoundary(env, kUnit, kLineReachability, [&] {
    const char* native = "fStrong";
    ObjectStorage& storage = storageOf(handle, native);
    // The starts come as a bit set here, not as a list, so only its length needs checking: the
    // loop below produces the object numbers itself and they cannot leave the storage.
    checkBitSet(storage, native, "startBits", criticalArrayLength(env, startBits, kUnit, kLineReachabilityArrays));
    checkBitSet(storage, native, "bits", criticalArrayLength(env, bits, kUnit, kLineReachabilityArrays));
    // This is the length of the array in ints, and it is passed on in that unit.
    i32 pairCount = criticalArrayLength(env, weakPairs, kUnit, kLineReachabilityArrays);
    ReadOnlyCriticalArray<u32> startData(env, startBits, kUnit, kLineReachabilityArrays);
    if (startData.failed()) return;
    WritableCriticalArray<u32> bitData(env, bits, kUnit, kLineReachabilityArrays);
    if (bitData.failed()) return;
    ReadOnlyCriticalArray<jint> pairData(env, weakPairs, kUnit, kLineReachabilityArrays);
    if (pairData.failed()) return;
    // Begins at 1 because bit 0 stands for no object. The bound is N and not the array length, so
    // surplus words of startBits are ignored.
    for (i32 i = 1; i < storage.N; i++) {
      // Objects already marked, on entry or by an earlier start, are not walked again.
      if (bitIsSet(startData.data, i) && !bitIsSet(bitData.data, i)) {
        markStronglyReachable(storage, i, bitData.data, pairData.data, pairCount, excludedObject, excludedRefIndex);
      }
    }
  });
}

namespace {

// The common part of f0m and f0o once the set is in result: walks from the
// starts (the set's objects count as visited), then result becomes its
// complement; finish adds the set back.
template <typename Finish>
void markRetained(ObjectStorage& storage, ReadOnlyCriticalArray<jint>& startData, i32 startCount,
                  WritableCriticalArray<u32>& result, i32 words, Finish finish) {
  // The set's bits act as a barrier: walks do not go on through them, so they reach just what is
  // reachable without the set. With references 1 to 2, 2 to 3 and 1 to 4, start 1 and set {2}, the
  // walk adds 1 and 4 to the marked 2. The complement then holds 3 but neither 1, 2 nor 4, and
  // finish brings 2 back, giving {2, 3} among these objects.
  for (i32 i = 0; i < startCount; i++) {
    i32 s = startData[i];
    if (!bitIsSet(result.data, s)) markReachable(storage, s, result.data);
  }
  // The starts are not read after the walks, so their array is let go before the passes over the
  // words.
  startData.releaseCriticalArrayAbort();
  // Whole words are flipped, so objects that no start reaches at all come out set, and so can bit
  // 0 and the spare bits from N on. Readers of the result should look only at bits 1 to N - 1.
  for (i32 w = 0; w < words; w++) result[w] = ~result[w];
  finish();
}

}  // namespace

ZOR_TOOL_NATIVE(void)
Java_com_zorvane_Natives_f0m(JNIEnv* env, jclass, jlong handle, jintArray setBits, jintArray starts,
                             jintArray result) {
  runAtToolBoundary(env, kUnit, kLineReachability, [&] {
    const char* native = "f0m";
    ObjectStorage& storage = storageOf(handle, native);
    i32 setWords = criticalArrayLength(env, setBits, kUnit, kLineReachabilityArrays);
    i32 startCount = criticalArrayLength(env, starts, kUnit, kLineReachabilityArrays);
    i32 words = criticalArrayLength(env, result, kUnit, kLineReachabilityArrays);
    checkBitSet(storage, native, "result", words);
    // Both loops over setBits run to the length of result, so setBits needs at least as many
    // words; surplus ones are ignored.
    if (setWords < words) {
      ZString message = withNumber("f0m: setBits has ", setWords);
      message.append(" words, result has ");
      message.append(static_cast<long long>(words));
      rejectArgument(message);
    }
    ReadOnlyCriticalArray<u32> setData(env, setBits, kUnit, kLineReachabilityArrays);
    if (setData.failed()) return;
    WritableCriticalArray<u32> resultData(env, result, kUnit, kLineReachabilityArrays);
    if (resultData.failed()) return;
    ReadOnlyCriticalArray<jint> startData(env, starts, kUnit, kLineReachabilityArrays);
    if (startData.failed()) return;
    checkEntries(storage, native, "start", startData.data, startCount);
    // The set is merged in, not assigned: bits the caller left in result also stop the walks, and
    // the complement then clears them unless they belong to the set. For a plain answer result has
    // to arrive zeroed.
    for (i32 w = 0; w < words; w++) resultData[w] |= setData[w];
    markRetained(storage, startData, startCount, resultData, words, [&] {
      // The complement has just cleared the set's own bits, so they are added a second time from
      // the array that is still pinned.
      for (i32 w = 0; w < words; w++) resultData[w] |= setData[w];
    });
  });
}

ZOR_TOOL_NATIVE(void)
Java_com_zorvane_Natives_f0o(JNIEnv* env, jclass, jlong handle, jintArray objects, jint from, jint to,
                             jintArray starts, jintArray result) {
  runAtToolBoundary(env, kUnit, kLineReachability, [&] {
    const char* native = "f0o";
    ObjectStorage& storage = storageOf(handle, native);
    i32 objectCount = criticalArrayLength(env, objects, kUnit, kLineReachabilityArrays);
    i32 startCount = criticalArrayLength(env, starts, kUnit, kLineReachabilityArrays);
    i32 words = criticalArrayLength(env, result, kUnit, kLineReachabilityArrays);
    checkBitSet(storage, native, "result", words);
    // The range is half open: 2..5 takes the entries 2, 3 and 4. An empty or reversed range is
    // accepted whatever its limits, since none of the loops over it runs.
    if (from < to && (from < 0 || to > objectCount)) {
      ZString message = withNumber("f0o: range ", from);
      message.append("..");
      message.append(static_cast<long long>(to));
      message.append(" outside the ");
      message.append(static_cast<long long>(objectCount));
      message.append(" entries of objects");
      rejectArgument(message);
    }
    ReadOnlyCriticalArray<jint> objectData(env, objects, kUnit, kLineReachabilityArrays);
    if (objectData.failed()) return;
    WritableCriticalArray<u32> resultData(env, result, kUnit, kLineReachabilityArrays);
    if (resultData.failed()) return;
    ReadOnlyCriticalArray<jint> startData(env, starts, kUnit, kLineReachabilityArrays);
    if (startData.failed()) return;
    // Only the entries inside the range have to be valid objects; the others are not read.
    for (i32 i = from; i < to; i++) checkObject(storage, native, "object", objectData[i]);
    checkEntries(storage, native, "start", startData.data, startCount);
    // Gives the set as a list where f0m takes a bit set. Listing an object twice changes nothing,
    // and bits already present in result stop the walks just as they do there.
    for (i32 i = from; i < to; i++) setBit(resultData.data, objectData[i]);
    markRetained(storage, startData, startCount, resultData, words, [&] {
      // The list is read again here, so objects has to stay pinned until the walks are over.
      for (i32 i = from; i < to; i++) setBit(resultData.data, objectData[i]);
    });
  });
}

// ---------------------------------------------------------------------------
// Depth to garbage-collection roots

ZOR_TOOL_NATIVE(void) Java_com_zorvane_Natives_calculateDepthToGcRoot(JNIEnv* env, jclass, jlong handle, jintArray roots) {
  runAtToolBoundary(env, kUnit, kLineDepth, [&] {
    const char* native = "calculateDepthToGcRoot";
    ObjectStorage& storage = storageOf(handle, native);
    ZVector<int> rootList;
    // The roots are copied, so the Java array is not held for the length of the walk over the
    // graph.
    jintArrayToVector(env, &rootList, roots);
    if (env->ExceptionCheck()) return;  // the pin was refused
    // Done before the walk starts, so a bad root leaves the depths of an earlier call in place.
    checkEntries(storage, native, "root", rootList.data, rootList.size);
    calculateDepthToGcRoots(storage, rootList);
  });
}
