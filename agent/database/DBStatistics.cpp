// The plain-text size report of the database (getDatabaseStatistics).
#include <cstring>

#include "database/DB.h"

// Measures the value vectors of the event records. Three records with lengths 4, 5 and 11 give
// total=20, avg=6 (whole division), max=11 and with_excess=1. The results are only printed here
// and are not added to the total of getStatistics.
static void appendEventValueLines(ZString& text, EventRecordTable* events) {
  i64 count = 0;
  i64 withExcess = 0;
  i64 lengthTotal = 0;
  i64 lengthMax = 0;
  i64 bytesTotal = 0;
  i64 bytesMax = 0;
  events->forEachRecord([&](i32, EventRecord& r) {
    const i64 length = r.myValues.size;
    // Memory follows the capacity, not the length, at 4 bytes an element plus 8: capacity 16 gives
    // 72.
    const i64 bytes = 4 * static_cast<i64>(r.myValues.capacity) + 8;
    count++;
    lengthTotal += length;
    if (length > lengthMax) {
      lengthMax = length;
    }
    if (length > 10) {
      withExcess++;
    }
    bytesTotal += bytes;
    if (bytes > bytesMax) {
      bytesMax = bytes;
    }
  });
  text.append("   counted records: total=");
  text.append(static_cast<long long>(count));
  text.append(" with_excess=");
  text.append(static_cast<long long>(withExcess));
  text.append("\n");
  text.append("   myValues length: total=");
  text.append(static_cast<long long>(lengthTotal));
  text.append(" avg=");
  // Without records the average is 0 instead of a division by zero.
  text.append(static_cast<long long>(count == 0 ? 0 : lengthTotal / count));
  text.append(" max=");
  text.append(static_cast<long long>(lengthMax));
  text.append("\n");
  text.append("   myValues bytes: total=");
  text.append(formatSize(bytesTotal));
  text.append(" avg=");
  text.append(static_cast<long long>(count == 0 ? 0 : bytesTotal / count));
  text.append(" max=");
  text.append(static_cast<long long>(bytesMax));
  text.append("\n");
}

// The final total has three parts: what the tables add through the pointer given to
// appendStatistics, the string bodies, and the memory of tfi. The last two are added by hand after
// their own lines.
ZString DB::getStatistics() {
  ZString text;
  text.ensureCapacity(4096);
  i64 total = 0;
  for (i32 i = 0; i < BUILTIN_TABLE_COUNT; i++) {
    DBTableBase* t = tables[i];
    if (t == nullptr) {
      continue;
    }
    text.append(t->appendStatistics(&total));
    text.append("\n");
    if (i == TABLE_EVENT) {
      appendEventValueLines(text, eventTable);
    }
  }
  text.append("\ntelemetryLimit=");
  text.append(static_cast<long long>(telemetryLimit));
  text.append("\n");

  i64 bodies = 0;
  stringTable->forEachRecord([&](i32, StringRecord& r) {
    // strlen needs a non-null pointer, and a record without text has no body. The terminating zero
    // is not counted: "abc" adds 3.
    if (r.text != nullptr) {
      bodies += static_cast<i64>(std::strlen(r.text));
    }
  });
  text.append("\nString bodies: ");
  text.append(formatSize(bodies));
  text.append("\n");
  total += bodies;

  const i64 tfiBytes = tfi->memorySize();
  text.append("TFI: ");
  text.append(formatSize(tfiBytes));
  text.append("\n");
  total += tfiBytes;

  text.append("\nTotal size: ");
  text.append(formatSize(total));
  text.append("\n");
  return text;
}
