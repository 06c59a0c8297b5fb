#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "toolnatives/BigIntArray.h"
#include "toolnatives/BigIntArray64.h"
#include "toolnatives/OverflowArray.h"
#include "toolnatives/RefTable.h"

// The native home of one loaded heap snapshot: its object graph (objects
// 1..N-1, 0 is never an object) and per-object attributes, each an array
// indexed by object number and chosen for its density.
class ObjectStorage {
 public:
  explicit ObjectStorage(i32 objectCount);
  ~ObjectStorage();
  ObjectStorage(const ObjectStorage&) = delete;
  ObjectStorage& operator=(const ObjectStorage&) = delete;

  void setGeneration(i32 object, i32 generation);
  i32 getGeneration(i32 object) const;
  ZString getStatistics() const;

  i32 N;
  RefTable refs;
  BigIntArray idom;
  OverflowArray<u16>* generations;
  OverflowArray<u8> depth;
  BigIntArray64 af;
  BigIntArray64 at;
  BigIntArray64 ats;
  OverflowArray<u8> al;
  BigIntArray64 po;
  BigIntArray64 crc32;
  BigIntArray64 oidLow;
  BigIntArray64 oidHigh;
};
