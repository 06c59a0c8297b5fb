#pragma once

#include "foundation/Types.h"
#include "foundation/ZIntChunkMap.h"
#include "foundation/ZVector.h"

class DB;

// Maps a (thread index, global frame) pair to the index shared by its
// "thread_frame", "cpu_profiling" and "alloc_info" records.
class ThreadFrameIndex {
 public:
  ZVector<ZIntChunkMap<i32>*> perThread;  // by thread index; null = no map yet
  DB* db;

  explicit ThreadFrameIndex(DB* db);
  ~ThreadFrameIndex();
  ThreadFrameIndex(const ThreadFrameIndex&) = delete;
  ThreadFrameIndex& operator=(const ThreadFrameIndex&) = delete;

  // The record index of (thread, frame); -1 when absent and create is false.
  i32 getOrCreate(i32 threadIndex, i32 frame, bool create);
  // Folds an ended thread's records into the oldest finished threads.
  void flushToOldest(i32 threadIndex);
  i64 memorySize();
};
