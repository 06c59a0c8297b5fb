#include "snapshots/InstanceCounting.h"

#include <cstring>
#include <memory>
#include <new>

#include "database/DB.h"
#include "database/StringPool.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/ScopedLock.h"
#include "foundation/ZString.h"

namespace {
constexpr const char* kUnit = "InstanceCounting.cpp";
constexpr i32 kMapCapacity = 10000;
constexpr i64 kInstanceCountFlag = 0x40;

char* copyOf(const ZString& text) {
  char* copy = new char[static_cast<size_t>(text.length) + 1];
  std::memcpy(copy, text.text, static_cast<size_t>(text.length));
  copy[text.length] = 0;
  return copy;
}

// The class's record index in instanceCountingEnv, given now (with its name
// kept in names) when the class has none. Under ourLock, so that a class gets
// exactly one.
void tagClass(ScopedLock&, jclass klass, ZMap<int, char*>* names) {
  jlong tag = 0;
  checkJvmtiError(instanceCountingEnv->GetTag(klass, &tag), kUnit, 50);
  if (tag != 0) {
    return;
  }
  ZString name;
  getClassName(name, klass, nullptr);
  if (ourDb == nullptr) {
    assertionFailed("db is NULL", kUnit, 56);
  }
  const i32 index = ourDb->instanceCountTable->ids.allocate();
  char* copy = copyOf(name);
  try {
    names->put(index, copy);
  } catch (...) {
    delete[] copy;
    throw;
  }
  checkJvmtiError(instanceCountingEnv->SetTag(klass, index), kUnit, 62);
}

// The loaded classes, handed back to JVMTI with their local references on
// every way out.
struct LoadedClasses {
  JNIEnv* jni;
  jint count = 0;
  jclass* classes = nullptr;
  explicit LoadedClasses(JNIEnv* jni) : jni(jni) {
    checkJvmtiError(mainEnv->GetLoadedClasses(&count, &classes), kUnit, 44);
  }
  ~LoadedClasses() {
    for (jint i = 0; i < count; i++) {
      if (classes[i] != nullptr) jni->DeleteLocalRef(classes[i]);
    }
    mainEnv->Deallocate(reinterpret_cast<unsigned char*>(classes));
  }
  LoadedClasses(const LoadedClasses&) = delete;
  LoadedClasses& operator=(const LoadedClasses&) = delete;
};
}  // namespace

jvmtiIterationControl JNICALL countInstanceCallback(jlong classTag, jlong size, jlong*, void* userData) {
  if (classTag == 0) {
    return JVMTI_ITERATION_CONTINUE;
  }
  auto* state = static_cast<InstanceCountState*>(userData);
  InstanceCounting::Totals* totals;
  if (classTag > 0 && classTag < state->byTagSize) {
    totals = &state->byTag[classTag];
  } else {
    const i32 key = static_cast<i32>(classTag);
    i32 slot = state->counts->indexOf(key);
    if (slot < 0) {
      // Runs on the VM thread: nothing may be thrown into the JVM.
      try {
        state->counts->put(key, InstanceCounting::Totals{0, 0});
      } catch (...) {
        state->outOfMemory = true;
        return JVMTI_ITERATION_ABORT;
      }
      slot = state->counts->indexOf(key);
    }
    totals = &state->counts->values[slot];
  }
  totals->count++;
  if (size >= 1) {
    totals->totalSize += size;
  }
  return JVMTI_ITERATION_CONTINUE;
}

InstanceCounting::InstanceCounting(JNIEnv* jni, i64 flags) : counts(nullptr), newNames(nullptr) {
  if ((flags & kInstanceCountFlag) != 0) {
    count(jni);
  }
}

InstanceCounting::~InstanceCounting() {
  delete counts;
  if (newNames != nullptr) {
    for (i32 s = 0; s < newNames->capacity; s++) {
      if (newNames->states[s] == zslotFull) {
        delete[] newNames->values[s];
      }
    }
    delete newNames;
  }
}

void InstanceCounting::count(JNIEnv* jni) {
  if (instanceCountingEnv == nullptr) {
    return;
  }
  // The heap walk first makes the JVM reallocate the objects that compiled
  // code keeps in registers, with every other thread stopped at its next
  // entry into the VM, and the allocation events of that run on this thread
  // and take ourLock: taken here first, no stopped thread can hold it.
  ScopedLock lock(&ourLock, "InstanceCounting.cpp:130");
  if (counts == nullptr) {
    counts = new ZMap<int, Totals>(kMapCapacity);
  }
  if (newNames == nullptr) {
    newNames = new ZMap<int, char*>(kMapCapacity);
  }
  {
    LoadedClasses loaded(jni);
    for (jint i = 0; i < loaded.count; i++) {
      tagClass(lock, loaded.classes[i], newNames);
      jni->DeleteLocalRef(loaded.classes[i]);
      loaded.classes[i] = nullptr;
    }
  }
  const i32 tagged = ourDb == nullptr ? 0 : ourDb->instanceCountTable->ids.next;
  std::unique_ptr<Totals[]> byTag(new Totals[static_cast<size_t>(tagged > 0 ? tagged : 1)]());
  InstanceCountState state{counts, byTag.get(), tagged, false};
  iterateOverHeap(instanceCountingEnv, &countInstanceCallback, &state);
  if (state.outOfMemory) {
    throw std::bad_alloc();
  }
  for (i32 tag = 1; tag < tagged; tag++) {
    const Totals& t = byTag[tag];
    if (t.count == 0) {
      continue;
    }
    const i32 slot = counts->indexOf(tag);
    if (slot < 0) {
      counts->put(tag, t);
    } else {
      counts->values[slot].count += t.count;
      counts->values[slot].totalSize += t.totalSize;
    }
  }
}

void InstanceCounting::flushToDB(JNIEnv*) {
  if (counts == nullptr) {
    return;
  }
  if (ourDb == nullptr) {
    assertionFailed("db is NULL", kUnit, 120);
  }
  InstanceCountTable* table = ourDb->instanceCountTable;
  const i32 stamp = ourDb->generation;
  for (i32 s = 0; s < newNames->capacity; s++) {
    if (newNames->states[s] != zslotFull) {
      continue;
    }
    InstanceCountRecord* r = table->record(newNames->keys[s], true);
    r->classNameId = intern(newNames->values[s], false);
    r->stamp = stamp;
  }
  for (i32 index = 0; index < table->records.capacity; index++) {
    InstanceCountRecord* r = table->record(index, true);
    i64 size = 0;
    i32 n = 0;
    const i32 slot = index == 0 ? -1 : counts->indexOf(index);
    if (slot >= 0) {
      n = counts->values[slot].count;
      size = counts->values[slot].totalSize;
    }
    if (n != r->count || size != r->totalSize) {
      r->count = n;
      r->totalSize = size;
      r->stamp = stamp;
    }
  }
}
