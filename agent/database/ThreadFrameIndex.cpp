/*
 * Gives each pair of thread index and global frame one record index, shared by the thread-frame,
 * CPU and allocation tables. A thread's map is made when its first frame is created and deleted
 * when flushToOldest folds the ended thread into oldestFinishedThreads. Nothing here takes a lock,
 * so calls must not overlap.
 */
#include "database/ThreadFrameIndex.h"

#include "database/DB.h"
#include "database/ThreadInfo.h"

ThreadFrameIndex::ThreadFrameIndex(DB* owner) : db(owner) {}

ThreadFrameIndex::~ThreadFrameIndex() {
  for (i32 t = 0; t < perThread.size; t++) {
    delete perThread[t];
  }
}

i32 ThreadFrameIndex::getOrCreate(i32 threadIndex, i32 frame, bool create) {
  if (threadIndex >= perThread.size) {
    if (!create) {
      return -1;
    }
    perThread.ensureIndex(threadIndex);
  }
  ZIntChunkMap<i32>* map = perThread[threadIndex];
  if (map == nullptr) {
    if (!create) {
      return -1;
    }
    map = new ZIntChunkMap<i32>(2000, -1);
    perThread.set(threadIndex, map);
  }
  i32 value = map->lookup(frame);
  if (value != -1) {
    return value;
  }
  if (!create) {
    return -1;
  }
  i32 i = db->threadFrameTable->ids.allocate();
  ThreadFrameRecord* r = db->threadFrameTable->record(i, true);
  r->threadIndex = threadIndex;
  r->frame = frame;
  r->stamp = db->generation;
  map->put(frame, i);
  return i;
}

// threadIndex must not be that of oldestFinishedThreads: target would equal i, and the sums would
// be zeroed along with their source.
void ThreadFrameIndex::flushToOldest(i32 threadIndex) {
  if (threadIndex >= perThread.size) {
    return;
  }
  ZIntChunkMap<i32>* map = perThread[threadIndex];
  if (map == nullptr) {
    return;
  }
  const i32 generation = db->generation;
  const i32 oldest = oldestFinishedThreads->threadIndex;
  ZIntChunkMap<i32>::Iterator it(*map);
  while (it.next()) {
    const i32 frame = static_cast<i32>(it.key);
    const i32 i = *it.value;
    ThreadFrameRecord* tf = db->threadFrameTable->record(i, true);
    tf->threadIndex = 0;
    tf->frame = 0;
    tf->stamp = -generation;
    // Set only when there is CPU or allocation data, so a frame without either adds no pair to the
    // oldest threads. With 300 ns here and 700 ns there, the target ends at 1000 ns.
    i32 target = -1;
    CpuProfilingRecord* cpu = db->cpuProfilingTable->record(i, false);
    if (cpu != nullptr) {
      target = getOrCreate(oldest, frame, true);
      CpuProfilingRecord* sum = db->cpuProfilingTable->record(target, true);
      sum->timeNs += cpu->timeNs;
      sum->count += cpu->count;
      sum->stamp = generation;
      cpu->timeNs = 0;
      cpu->count = 0;
      cpu->stamp = -generation;
    }
    AllocInfoRecord* alloc = db->allocInfoTable->record(i, false);
    if (alloc != nullptr) {
      if (target == -1) {
        target = getOrCreate(oldest, frame, true);
      }
      AllocInfoRecord* sum = db->allocInfoTable->record(target, true);
      sum->count += alloc->count;
      sum->size += alloc->size;
      sum->stamp = generation;
      alloc->count = 0;
      alloc->size = 0;
      alloc->ageSum = 0;
      alloc->stamp = -generation;
    }
    // Released last, so that i cannot be handed out as the target while its data is still being
    // read.
    db->threadFrameTable->ids.release(i);
  }
  delete map;
  perThread.set(threadIndex, nullptr);
}

// An estimate from pointer slots and chunks: capacity 10 and one map with 4 chunk slots, 2 of them
// allocated, give 88 + 32 + 2048 = 2168 bytes.
i64 ThreadFrameIndex::memorySize() {
  i64 bytes = 8 * static_cast<i64>(perThread.capacity) + 8;
  for (i32 t = 0; t < perThread.size; t++) {
    ZIntChunkMap<i32>* map = perThread[t];
    if (map == nullptr) {
      continue;
    }
    i64 allocated = 0;
    for (i32 c = 0; c < map->chunkCount; c++) {
      if (map->chunks[c] != nullptr) {
        allocated++;
      }
    }
    bytes += 8 * static_cast<i64>(map->chunkCount) + 1024 * allocated;
  }
  return bytes;
}
