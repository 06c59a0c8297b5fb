/*
 * Allocates the zeroed block between two log lines and frees it with the same byte count.
 */
#include "toolnatives/BigIntArray.h"

#include <new>

#include "foundation/AgentLog.h"
#include "toolnatives/ZeroedMemory.h"

BigIntArray::BigIntArray(const ZString& name, i32 n) : data(nullptr), size(n) {
  ZString line("BIA_P=");
  line.append(name);
  line.append(" size=");
  line.append(static_cast<long long>(n));
  line.append(" (");
  // Widened first, since n * 4 overflows 32 bits from 2^29 entries; 300000 entries show as 1 MB.
  line.append(static_cast<long long>((static_cast<i64>(n) * 4) >> 20));
  line.append(" MB)");
  logWithMemory(line);
  // Must precede the size_t cast, which would make a negative n enormous.
  if (n < 0) throw std::bad_alloc();
  data = static_cast<u32*>(allocateZeroed(static_cast<size_t>(n) * sizeof(u32), true));
  ZString done("BIA_P=");
  done.append(name);
  done.append(" done");
  logWithMemory(done);
}

BigIntArray::~BigIntArray() { freeZeroed(data, static_cast<size_t>(size) * sizeof(u32)); }
