package com.zorvane.toolharness;

import static com.zorvane.toolharness.NativesHarness.ASSERTION;

import com.zorvane.Natives;

/** Life cycle, fill natives and getters of the object storage. */
final class StorageChecks {
  private final Check check;

  StorageChecks(Check check) {
    this.check = check;
  }

  void run() {
    lifeCycle();
    references();
    referenceArgumentsAreChecked();
    values();
    valueArgumentsAreChecked();
  }

  private void lifeCycle() {
    check.group("life cycle");
    long storage = Natives.createStorage(null, 10);
    check.that(storage != 0, "createStorage gives a handle");
    // Unset values of every getter on a fresh storage.
    for (int o = 0; o <= 10; o++) {
      check.equal(-1, Natives.getArrayLengthImpl(storage, o), "array length of " + o);
      check.equal(-1, Natives.getDepthToGcRootImpl(storage, o), "depth of " + o);
      check.equal(-1, Natives.getAllocatorTrnImpl(storage, o), "trn of " + o);
      check.equal(0, Natives.getAllocatorFrameImpl(storage, o), "frame of " + o);
      check.equal(0, Natives.getAllocatorTimestampMs(storage, o), "time of " + o);
      check.equal(0, Natives.getPrimitiveDataPositionImpl(storage, o), "position of " + o);
      check.equal(0, Natives.getOIDImpl(storage, o), "oid of " + o);
      check.equal(0, Natives.getCRC32(storage, o), "crc of " + o);
      check.equal(0, Natives.getGenerationImpl(storage, o), "generation of " + o);
      check.equal(0, Natives.getDominatorImpl(storage, o), "dominator of " + o);
      check.equal(0, Natives.getRefCountImpl(storage, o), "ref count of " + o);
    }
    check.equal("AL: 11 0 (0%)\nGEN: null\nDEPTHS: 11 0 (0%)\n", Natives.getStorageStatisticsImpl(storage),
        "statistics of a fresh storage");
    Natives.deleteStorage(storage);
    check.noThrow(() -> Natives.deleteStorage(0), "deleteStorage(0)");

    check.throwsExactly(RuntimeException.class, "tmo::1073741823", () -> Natives.createStorage("x", 1073741823),
        "one object too many");
    check.throwsExactly(RuntimeException.class, "tmo::2147483647", () -> Natives.createStorage("x", 0x7fffffff),
        "largest count");
    check.throwsExactly(RuntimeException.class, ASSERTION, () -> Natives.createStorage("x", 0), "no objects");
    long single = Natives.createStorage("x", 1);
    check.that(single != 0, "a storage of one object");
    check.equal(-1, Natives.getArrayLengthImpl(single, 1), "its object");
    check.throwsStarting(IllegalArgumentException.class, "getArrayLengthImpl: object 2 outside 0..1",
        () -> Natives.getArrayLengthImpl(single, 2), "past its end");
    Natives.deleteStorage(single);
    check.throwsStarting(IllegalArgumentException.class, "getCRC32: no storage",
        () -> Natives.getCRC32(0, 1), "handle 0");
  }

  private void references() {
    check.group("references");
    long s = Natives.createStorage(null, 10);
    // (0,5,2) declares two references of 5; the fourth entry is a bad index.
    Natives.setRefs(s, new int[] {0, 5, 5, 5}, new int[] {5, 7, 9, 3}, new int[] {2, 0, 1, 2}, 4);
    check.equal(2, Natives.getRefCountImpl(s, 5), "declared count");
    check.equal(7, Natives.getRefImpl(s, 5, 0), "ref 0");
    check.equal(9, Natives.getRefImpl(s, 5, 1), "ref 1");
    Natives.setRefImpl(s, 5, 4, 1);
    check.equal(4, Natives.getRefImpl(s, 5, 1), "setRefImpl");
    Natives.setRefs(s, new int[] {0}, new int[] {6}, new int[] {3}, 1);
    check.equal(0, Natives.getRefImpl(s, 6, 2), "declared but unset reference");
    Natives.setNewRefCount(s, 5, 3);
    check.equal(3, Natives.getRefCountImpl(s, 5), "new count");
    check.equal(0, Natives.getRefImpl(s, 5, 0), "fresh list reads 0");
    Natives.setRefImpl(s, 5, 8, 2);
    check.equal(8, Natives.getRefImpl(s, 5, 2), "fresh list set");
    Natives.setNewRefCount(s, 5, 5);
    Natives.setRefImpl(s, 5, 10, 4);
    check.equal(10, Natives.getRefImpl(s, 5, 4), "second fresh list");
    check.equal(0, Natives.getRefImpl(s, 5, 2), "second fresh list forgets the first");
    check.equal(0, Natives.getRefImpl(s, 6, 0), "neighbour unchanged");
    // n = 0 changes nothing, even with arrays that hold entries.
    Natives.setRefs(s, new int[] {0}, new int[] {5}, new int[] {0}, 0);
    check.equal(5, Natives.getRefCountImpl(s, 5), "n = 0");
    Natives.deleteStorage(s);
  }

  private void referenceArgumentsAreChecked() {
    check.group("reference arguments");
    long s = Natives.createStorage(null, 10);
    Natives.setRefs(s, new int[] {0, 3}, new int[] {3, 4}, new int[] {1, 0}, 2);
    // Every bad batch is refused before its first entry is applied.
    check.throwsExactly(IllegalArgumentException.class, "setRefs: target 11 outside 0..10",
        () -> Natives.setRefs(s, new int[] {3, 3}, new int[] {5, 11}, new int[] {0, 0}, 2), "target past the end");
    check.throwsExactly(IllegalArgumentException.class, "setRefs: target -1 outside 0..10",
        () -> Natives.setRefs(s, new int[] {3}, new int[] {-1}, new int[] {0}, 1), "negative target");
    check.throwsExactly(IllegalArgumentException.class, "setRefs: source 11 outside 0..10",
        () -> Natives.setRefs(s, new int[] {11}, new int[] {1}, new int[] {0}, 1), "source past the end");
    check.throwsExactly(IllegalArgumentException.class, "setRefs: object 12 outside 0..10",
        () -> Natives.setRefs(s, new int[] {0}, new int[] {12}, new int[] {1}, 1), "declaration past the end");
    check.throwsExactly(IllegalArgumentException.class, "setRefs: negative reference count -4",
        () -> Natives.setRefs(s, new int[] {3, 0}, new int[] {6, 2}, new int[] {0, -4}, 2), "negative count");
    check.equal(4, Natives.getRefImpl(s, 3, 0), "refused batches wrote nothing");
    check.equal(0, Natives.getRefCountImpl(s, 2), "refused declaration wrote nothing");
    check.throwsExactly(RuntimeException.class, ASSERTION,
        () -> Natives.setRefs(s, new int[] {3, 3}, new int[] {5}, new int[] {0, 0}, 2), "n past an array");
    check.throwsExactly(RuntimeException.class, ASSERTION,
        () -> Natives.setRefs(s, new int[] {3}, null, new int[] {0}, 1), "null array");
    check.equal(4, Natives.getRefImpl(s, 3, 0), "still unchanged");

    check.throwsExactly(IllegalArgumentException.class, "setRefImpl: reference index 1 outside 0..0",
        () -> Natives.setRefImpl(s, 3, 5, 1), "k = count");
    check.throwsExactly(IllegalArgumentException.class, "setRefImpl: reference index -1 outside 0..0",
        () -> Natives.setRefImpl(s, 3, 5, -1), "negative k");
    check.throwsExactly(IllegalArgumentException.class, "setRefImpl: target 11 outside 0..10",
        () -> Natives.setRefImpl(s, 3, 11, 0), "target past the end");
    check.throwsExactly(IllegalArgumentException.class, "setRefImpl: object -3 outside 0..10",
        () -> Natives.setRefImpl(s, -3, 1, 0), "negative object");
    check.throwsExactly(IllegalArgumentException.class, "getRefImpl: reference index 1 outside 0..0",
        () -> Natives.getRefImpl(s, 3, 1), "read past the list");
    check.throwsExactly(IllegalArgumentException.class, "getRefCountImpl: object 11 outside 0..10",
        () -> Natives.getRefCountImpl(s, 11), "count past the end");
    check.throwsExactly(IllegalArgumentException.class, "setNewRefCount: negative reference count -1",
        () -> Natives.setNewRefCount(s, 3, -1), "negative new count");
    check.throwsExactly(IllegalArgumentException.class, "setNewRefCount: object 11 outside 0..10",
        () -> Natives.setNewRefCount(s, 11, 1), "new count past the end");
    check.equal(4, Natives.getRefImpl(s, 3, 0), "refused single calls wrote nothing");
    Natives.deleteStorage(s);
  }

  private void values() {
    check.group("values");
    long s = Natives.createStorage(null, 300);
    Natives.setAllocatorImpl(s, 7, 1234, 56, 0x123456789abcL);
    check.equal(1234, Natives.getAllocatorFrameImpl(s, 7), "frame");
    check.equal(56, Natives.getAllocatorTrnImpl(s, 7), "trn");
    check.equal(0x123456789abcL, Natives.getAllocatorTimestampMs(s, 7), "time");
    check.equal(-1, Natives.getAllocatorTrnImpl(s, 8), "trn of a neighbour");
    Natives.setAllocatorImpl(s, 8, -1, -2, -3L);
    check.equal(-3L, Natives.getAllocatorTimestampMs(s, 8), "negative time");

    Natives.setPrimitiveDataPositions(s, new int[] {1, 2, 300}, new long[] {Long.MIN_VALUE, 0xffffffffL, 42}, 3);
    check.equal(Long.MIN_VALUE, Natives.getPrimitiveDataPositionImpl(s, 1), "position 1");
    check.equal(0xffffffffL, Natives.getPrimitiveDataPositionImpl(s, 2), "position 2");
    check.equal(42, Natives.getPrimitiveDataPositionImpl(s, 300), "position of the last object");

    Natives.setOIDs(s, new int[] {4, 5}, new long[] {(1L << 32) | 5, -1L}, 2);
    check.equal((1L << 32) | 5, Natives.getOIDImpl(s, 4), "oid with a high half");
    check.equal(-1L, Natives.getOIDImpl(s, 5), "oid all ones");
    Natives.setOIDs(s, new int[] {4}, new long[] {7}, 1);
    check.equal((1L << 32) | 7, Natives.getOIDImpl(s, 4), "a zero high half is not written");

    int[] lengths = {0, 253, 254, -1, -2, 1000000, 252};
    int[] objects = {10, 11, 12, 13, 14, 15, 16};
    Natives.setArrayLengths(s, objects, lengths, lengths.length);
    for (int i = 0; i < lengths.length; i++) {
      check.equal(lengths[i], Natives.getArrayLengthImpl(s, objects[i]), "array length " + lengths[i]);
    }

    int[] generations = {0, 1, 65534, 65535, 65536, -1};
    int[] genObjects = {20, 21, 22, 23, 24, 25};
    Natives.setGenerations(s, new int[] {20}, new int[] {0}, 1);
    check.that(Natives.getStorageStatisticsImpl(s).contains("GEN: null"), "generation 0 creates nothing");
    Natives.setGenerations(s, genObjects, generations, generations.length);
    for (int i = 0; i < generations.length; i++) {
      check.equal(generations[i], Natives.getGenerationImpl(s, genObjects[i]), "generation " + generations[i]);
    }

    Natives.setCRC32(s, new int[] {30, 31}, new int[] {0xcafebabe, 1}, 2);
    check.equal(0xcafebabe, Natives.getCRC32(s, 30), "crc 30");
    check.equal(1, Natives.getCRC32(s, 31), "crc 31");
    // Three array lengths and three generations overflow their small values.
    check.equal("AL: 301 3 (0%)\nGEN: 301 3 (0%)\nDEPTHS: 301 0 (0%)\n", Natives.getStorageStatisticsImpl(s),
        "statistics with overflow entries");
    Natives.deleteStorage(s);
  }

  private void valueArgumentsAreChecked() {
    check.group("value arguments");
    long s = Natives.createStorage(null, 10);
    Natives.setCRC32(s, new int[] {1}, new int[] {11}, 1);
    Natives.setArrayLengths(s, new int[] {1}, new int[] {5}, 1);
    check.throwsExactly(IllegalArgumentException.class, "setCRC32: object 11 outside 0..10",
        () -> Natives.setCRC32(s, new int[] {2, 11}, new int[] {7, 7}, 2), "crc past the end");
    check.throwsExactly(IllegalArgumentException.class, "setCRC32: object -1 outside 0..10",
        () -> Natives.setCRC32(s, new int[] {-1}, new int[] {7}, 1), "negative crc object");
    check.throwsExactly(IllegalArgumentException.class, "setArrayLengths: object 1000 outside 0..10",
        () -> Natives.setArrayLengths(s, new int[] {1, 1000}, new int[] {9, 9}, 2), "length past the end");
    check.throwsExactly(IllegalArgumentException.class, "setOIDs: object 11 outside 0..10",
        () -> Natives.setOIDs(s, new int[] {11}, new long[] {1}, 1), "oid past the end");
    check.throwsExactly(IllegalArgumentException.class, "setGenerations: object 11 outside 0..10",
        () -> Natives.setGenerations(s, new int[] {11}, new int[] {1}, 1), "generation past the end");
    check.throwsExactly(IllegalArgumentException.class, "setPrimitiveDataPositions: object 11 outside 0..10",
        () -> Natives.setPrimitiveDataPositions(s, new int[] {11}, new long[] {1}, 1), "position past the end");
    check.throwsExactly(IllegalArgumentException.class, "setAllocatorImpl: object 11 outside 0..10",
        () -> Natives.setAllocatorImpl(s, 11, 1, 1, 1), "allocator past the end");
    check.throwsExactly(RuntimeException.class, ASSERTION,
        () -> Natives.setCRC32(s, new int[] {1, 2}, new int[] {3}, 2), "n past the values");
    check.throwsExactly(RuntimeException.class, ASSERTION,
        () -> Natives.setCRC32(s, null, new int[] {3}, 1), "null objects");
    check.equal(11, Natives.getCRC32(s, 1), "crc unchanged");
    check.equal(0, Natives.getCRC32(s, 2), "earlier entry of a refused batch not written");
    check.equal(5, Natives.getArrayLengthImpl(s, 1), "length unchanged");
    check.throwsExactly(IllegalArgumentException.class, "getDominatorImpl: object -1 outside 0..10",
        () -> Natives.getDominatorImpl(s, -1), "getter below 0");
    check.throwsExactly(IllegalArgumentException.class, "getOIDImpl: object 11 outside 0..10",
        () -> Natives.getOIDImpl(s, 11), "getter past the end");
    Natives.deleteStorage(s);
  }
}
