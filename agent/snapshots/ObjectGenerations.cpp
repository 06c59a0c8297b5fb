/*
 * Starts a numbered generation in the database and marks with it the tags of objects that carry
 * none yet. advanceGeneration takes a number, fills the table record, then runs a heap pass whose
 * callback reads the shared generationNumber and rewrites each tag through stamped. On IBM JVMs a
 * second pass over the loaded classes does the same by explicit tag calls.
 */
#include "snapshots/ObjectGenerations.h"

#include "database/DB.h"
#include "database/StringPool.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/UptimeClock.h"
#include "state/JavaGlobals.h"

namespace {
constexpr const char* kUnit = "ObjectGenerations.cpp";

i32 generationNumber = 0;

// The tag with the generation in its high half, unless it has one already.
jlong stamped(jlong tag, i32 generation) {
  // Generation 3 on tag 5 gives 0x0000000300000005; the low half is kept bit for bit, so a
  // negative snapshot index survives.
  const u64 bits = static_cast<u64>(tag);
  if ((bits >> 32) != 0) {
    return tag;
  }
  return static_cast<jlong>((static_cast<u64>(static_cast<u32>(generation)) << 32) | (bits & 0xFFFFFFFFULL));
}

// IBM's JVMs do not report class mirrors to the heap iteration.
void stampLoadedClasses(JNIEnv* jni) {
  jint count = 0;
  jclass* classes = nullptr;
  checkJvmtiError(mainEnv->GetLoadedClasses(&count, &classes), kUnit, 61);
  for (jint i = 0; i < count; i++) {
    jlong tag = 0;
    checkJvmtiError(mainEnv->GetTag(classes[i], &tag), kUnit, 64);
    if ((static_cast<u64>(tag) >> 32) == 0) {
      checkJvmtiError(mainEnv->SetTag(classes[i], stamped(tag, generationNumber)), kUnit, 66);
    }
    jni->DeleteLocalRef(classes[i]);
  }
  jvmtiDeallocate(classes);
}
}  // namespace

jvmtiIterationControl JNICALL stampGenerationCallback(jlong, jlong, jlong* tag, void*) {
  *tag = stamped(*tag, generationNumber);
  return JVMTI_ITERATION_CONTINUE;
}

void advanceGeneration(JNIEnv* jni, const ZString& description) {
  if (ourDb == nullptr) {
    assertionFailed("db is NULL", kUnit, 30);
  }
  GenerationTable* table = ourDb->generationTable;
  const i32 number = table->ids.allocate();
  if (number < 0) {
    assertionFailed("assertion failed", kUnit, 34);
  }
  // Set before the heap pass, since the callback gets no user data and takes the number from here.
  generationNumber = number;
  GenerationRecord* r = table->record(number, true);
  r->descriptionId = intern(description.text, false);
  r->timeNs = agentUptimeClock.elapsedMs();
  r->stamp = ourDb->generation;
  iterateOverHeap(mainEnv, &stampGenerationCallback, nullptr);
  if (ourIsIbm) {
    stampLoadedClasses(jni);
  }
}

i32 currentGeneration() { return generationNumber; }
