// The statistics text of the database, line by line.
#include <cstring>
#include <sstream>

#include "DbTestSupport.h"

namespace {

std::vector<std::string> linesOf(const ZString& text) {
  std::vector<std::string> lines;
  std::stringstream in(textOf(text));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

char* heapText(const char* s) {
  char* t = new char[std::strlen(s) + 1];
  std::strcpy(t, s);
  return t;
}

std::string sizeText(long long bytes) {
  return std::to_string(bytes / 0x100000) + " MB (=" + std::to_string(bytes) + " bytes)";
}

TEST(Statistics, FormatSize) {
  EXPECT_EQ(textOf(formatSize(5242880)), "5 MB (=5242880 bytes)");
  EXPECT_EQ(textOf(formatSize(1048575)), "0 MB (=1048575 bytes)");
  EXPECT_EQ(textOf(formatSize(0)), "0 MB (=0 bytes)");
}

TEST(Statistics, WholeTextOfASmallDatabase) {
  DB db(4);
  for (i32 i = 1; i <= 3; i++) {
    StringRecord* r = db.stringTable->record(i, true);
    r->text = heapText(std::string(static_cast<size_t>(i), 'x').c_str());
    r->stamp = 1;
  }
  StringRecord* gone = db.stringTable->record(4, true);
  gone->stamp = -1;  // deleted: not live, no text
  for (i32 i = 0; i < 10; i++) {
    TelemetryRecord& r = db.newTelemetryRecord();
    (void)r;
  }

  const std::vector<std::string> lines = linesOf(db.getStatistics());
  // 20 table lines, 3 event lines, then the footer.
  ASSERT_EQ(lines.size(), 30u) << textOf(db.getStatistics());

  const long long stringBytes = 8 * 5 + 256 * static_cast<long long>(sizeof(StringRecord));
  EXPECT_EQ(lines[0], std::string("string") + std::string(14, ' ') + " records=" + std::string(7, ' ') + "3/" +
                          std::string(7, ' ') + "0 - " + std::string(4, ' ') + "1280 allocated=" + sizeText(stringBytes));
  EXPECT_EQ(lines[1], "thread               records=       0/       0 -     1280 allocated=" + sizeText(40));
  EXPECT_EQ(lines[2], "method               records=       0/       0 - 10486016 allocated=" + sizeText(8 * 40961));
  EXPECT_EQ(lines[10], "alloc_info           records=       0/       0 -     1280 allocated=" + sizeText(40));
  const long long teleBytes = 4 * static_cast<long long>(sizeof(TelemetryRecord)) + 24;
  EXPECT_EQ(lines[13], "tele                 records=       4/       6 -       10 allocated=" + sizeText(teleBytes));
  EXPECT_EQ(lines[15], "event                records=       0/       0 -     1280 allocated=" + sizeText(40));
  EXPECT_EQ(lines[16], "   counted records: total=0 with_excess=0");
  EXPECT_EQ(lines[17], "   myValues length: total=0 avg=0 max=0");
  EXPECT_EQ(lines[18], "   myValues bytes: total=0 MB (=0 bytes) avg=0 max=0");
  EXPECT_EQ(lines[19].rfind("code_point ", 0), 0u);
  EXPECT_EQ(lines[22].rfind("alloc_object_count   records=", 0), 0u);
  EXPECT_EQ(lines[23], "");
  EXPECT_EQ(lines[24], "telemetryLimit=4");
  EXPECT_EQ(lines[25], "");
  EXPECT_EQ(lines[26], "String bodies: " + sizeText(6));
  EXPECT_EQ(lines[27], "TFI: " + sizeText(88));
  EXPECT_EQ(lines[28], "");

  long long tables = 0;
  for (i32 i = 0; i < BUILTIN_TABLE_COUNT; i++) {
    i64 bytes = 0;
    db.table(i)->appendStatistics(&bytes);
    tables += bytes;
  }
  EXPECT_EQ(lines[29], "Total size: " + sizeText(tables + 6 + 88));
  EXPECT_EQ(lines.size(), 30u);
}

TEST(Statistics, EventValueArrays) {
  DB db(1);
  EventRecord* wide = db.eventTable->record(1, true);
  for (i32 i = 0; i < 12; i++) wide->myValues.add(i);  // heap array of 20
  wide->stamp = 2;
  EventRecord* narrow = db.eventTable->record(2, true);
  for (i32 i = 0; i < 3; i++) narrow->myValues.add(i);
  narrow->stamp = -2;  // deleted rows are counted too
  const std::vector<std::string> lines = linesOf(db.getStatistics());
  EXPECT_EQ(lines[15].substr(0, 37), "event                records=       1");
  EXPECT_EQ(lines[16], "   counted records: total=2 with_excess=1");
  EXPECT_EQ(lines[17], "   myValues length: total=15 avg=7 max=12");
  EXPECT_EQ(lines[18], "   myValues bytes: total=0 MB (=136 bytes) avg=68 max=88");
}

}  // namespace
