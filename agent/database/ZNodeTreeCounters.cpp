/*
 * Finds the counter for objects of one class allocated at one site and keeps its address in the
 * tree, so that later calls need no lock; a null address in the cache counts as a miss.
 */
#include "database/CountingSupport.h"
#include "database/ZNodeTree.h"
#include "foundation/CriticalSection.h"
#include "foundation/ScopedLock.h"

long long* ZNodeTree::allocationCounterAddress(i32 site, i32 classNameId) {
  const long long key =
      static_cast<long long>((static_cast<u64>(static_cast<u32>(site)) << 32) | static_cast<u32>(classNameId));
  const i32 slot = counterAddresses.indexOf(key);
  if (slot != -1 && counterAddresses.values[slot] != nullptr) {
    return counterAddresses.values[slot];
  }
  long long* address;
  {
    ScopedLock lock(&ourLock, "ZNodeTree:323");
    address = counterAddress(allocPointIndex(site, classNameId), allocObjectCounters);
  }
  counterAddresses.put(key, address);
  return address;
}
