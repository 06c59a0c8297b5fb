/*
 * Drives the buffered writer through two small subclasses and compares the bytes and drain points
 * it produces with expected ones. The base class puts values into its buffer and calls the virtual
 * flush when room runs short; RecordingWriter then copies the used part away, notes its size and
 * empties the buffer. Reading the result goes through all(), which flushes too, so it must come
 * after the writes and adds an entry to the recorded flushes. StuckWriter leaves its buffer full
 * to reach the check that follows a flush. Misuse is compared by the exact fatal line, including
 * the source line in it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "foundation/AbstractWriter.h"
#include "foundation/Fatal.h"
#include "foundation/LogCapture.h"

namespace {

// Collects everything put into it; capacity chosen by the test.
class RecordingWriter : public AbstractWriter {
 public:
  RecordingWriter(i32 capacity, bool ids32, i32 order) : AbstractWriter(capacity, ids32, order) {}
  ~RecordingWriter() override = default;
  // Setting used back to 0 is the subclass's duty: the base writer checks for room again after the
  // call and fails if nothing was drained.
  void flush() override {
    flushes.push_back(used);
    bytes.insert(bytes.end(), buffer, buffer + used);
    used = 0;
  }
  std::vector<u8> all() {
    flush();
    return bytes;
  }
  std::vector<u8> bytes;
  std::vector<i32> flushes;
};

// A writer whose flush keeps bytes back: every put after it must fail.
class StuckWriter : public AbstractWriter {
 public:
  // Eight bytes of buffer, so eight single-byte puts fill it and the ninth needs the flush that
  // does nothing.
  StuckWriter() : AbstractWriter(8, true, 1) {}
  void flush() override {}
};

// Copies by length, so an empty result compares equal to "".
std::string text(const ZString& s) { return std::string(s.text, static_cast<size_t>(s.length)); }

}  // namespace

TEST(AbstractWriter, ByteOrdersOfEveryWidth) {
  struct Case {
    i32 order;
    std::vector<u8> expected;
  };
  // Order 1 puts the low byte first, while 0 and 2 both put the high byte first: 258 is 0x0102 and
  // becomes 02 01 under order 1, 01 02 under the others.
  const Case cases[] = {
      {1, {0x7F, 0x02, 0x01, 0x01, 0, 0, 0, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {0, {0x7F, 0x01, 0x02, 0, 0, 0, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
      {2, {0x7F, 0x01, 0x02, 0, 0, 0, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
  };
  for (const Case& c : cases) {
    RecordingWriter w(64, true, c.order);
    w.writeByte(0x7F);
    w.writeShort(258);
    w.writeInt(1);
    w.writeLong(0x0102030405060708ULL);
    EXPECT_EQ(w.all(), c.expected) << "byte order " << c.order;
  }
}

TEST(AbstractWriter, IdsStringsAndPrimitives) {
  RecordingWriter w(64, true, 0);
  // With 32-bit ids the upper half is dropped, leaving 0x55667788. A null C string is then told
  // from an empty one by its length: -1 (four 0xFF bytes) against 0.
  w.writeId(0x1122334455667788ULL);
  w.writeCString(nullptr);
  w.writeCString("");
  w.writeCString("ab");
  w.writeString(ZString("xyz"));
  EXPECT_EQ(w.all(), (std::vector<u8>{0x55, 0x66, 0x77, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 2, 'a',
                                      'b', 0, 0, 0, 3, 'x', 'y', 'z'}));

  RecordingWriter wide(64, false, 1);
  wide.writeId(0x1122334455667788ULL);
  EXPECT_EQ(wide.all(), (std::vector<u8>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));

  RecordingWriter p(256, true, 0);
  const u8 bytes[] = {1, 2};
  const u16 shorts[] = {0x0102, 0x0304};
  const u32 ints[] = {0x01020304};
  const u64 longs[] = {0x0102030405060708ULL};
  const float floats[] = {1.0f};
  p.writePrimitiveArray(bytes, 'B', 2);
  p.writePrimitiveArray(shorts, 'C', 2);
  p.writePrimitiveArray(ints, 'I', 1);
  p.writePrimitiveArray(longs, 'J', 1);
  // Floats go out as their raw bits in the writer's byte order: 1.0f is 0x3F800000, hence 3F 80 00
  // 00.
  p.writePrimitiveArray(floats, 'F', 1);
  p.writePrimitiveArray(bytes, 'Z', 0);
  p.writePrimitiveArray(bytes, 'Q', -1);  // nothing to put: no check either
  // The value is passed as raw bits and the signature picks the width: one byte for Z, two for S,
  // eight for D.
  p.writePrimitive(1, 'Z');
  p.writePrimitive(0x0506, 'S');
  p.writePrimitive(0x3FF0000000000000ULL, 'D');
  EXPECT_EQ(p.all(), (std::vector<u8>{1, 2, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 0x3F, 0x80, 0, 0,
                                      1, 5, 6, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
}

TEST(AbstractWriter, DrainsWhenExactlyTheWidthIsLeft) {
  RecordingWriter w(16, true, 1);
  for (int i = 0; i < 12; i++) w.writeByte(1);
  w.writeInt(2);  // 12 + 4 >= 16: drains first
  EXPECT_EQ(w.flushes, std::vector<i32>{12});
  RecordingWriter b(16, true, 1);
  for (int i = 0; i < 16; i++) b.writeByte(1);
  EXPECT_TRUE(b.flushes.empty());
  b.writeByte(1);  // only a full buffer drains for a byte
  EXPECT_EQ(b.flushes, std::vector<i32>{16});
  RecordingWriter l(16, true, 1);
  for (int i = 0; i < 7; i++) l.writeByte(1);
  l.writeLong(1);  // 7 + 8 < 16
  EXPECT_TRUE(l.flushes.empty());
  l.writeShort(1);  // 15 + 2 >= 16
  EXPECT_EQ(l.flushes, std::vector<i32>{15});
}

TEST(AbstractWriter, TextsLongerThanTheBufferDrainOnlyWhenItIsFull) {
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCD";  // 40 bytes
  std::vector<u8> expected = {40, 0, 0, 0};
  expected.insert(expected.end(), text.begin(), text.end());
  RecordingWriter c(16, true, 1);
  c.writeCString(text.c_str());
  // The length takes 4 bytes and the text 40, 44 in total. The first drain holds the length and 12
  // characters, the second 16 more, and the last 12 stay buffered until all() is called.
  EXPECT_EQ(c.flushes, (std::vector<i32>{16, 16}));
  EXPECT_EQ(c.all(), expected);
  RecordingWriter z(16, true, 1);
  z.writeString(ZString(text.c_str()));
  EXPECT_EQ(z.all(), expected);
  // Checked after all(), so its final flush of 12 bytes is listed as well.
  EXPECT_EQ(z.flushes, (std::vector<i32>{16, 16, 12}));
}

TEST(AbstractWriter, TinyCapacityStillHoldsTheWidestPut) {
  // The requested capacity of 1 is less than one long, so this passes only if the base class
  // provides a larger buffer.
  RecordingWriter w(1, true, 1);
  w.writeLong(0x0102030405060708ULL);
  w.writeLong(0x0102030405060708ULL);
  EXPECT_EQ(w.all().size(), 16u);
}

TEST(AbstractWriter, FatalMisuse) {
  RecordingWriter w(64, true, 1);
  // The message gives the signature as a character code: L is 76, and V below is 86.
  EXPECT_EQ(fatalLineOf([&] { w.writePrimitive(1, 'L'); }),
            "error at AbstractWriter.cpp:97: unexpected signature: 76");
  const u8 data[] = {1};
  EXPECT_EQ(fatalLineOf([&] { w.writePrimitiveArray(data, 'V', 1); }),
            "error at AbstractWriter.cpp:97: unexpected signature: 86");
  StuckWriter stuck;
  for (int i = 0; i < 8; i++) stuck.writeByte(1);
  EXPECT_EQ(fatalLineOf([&] { stuck.writeByte(1); }), "error at AbstractWriter.cpp:38: assertion failed");
}

TEST(AbstractWriter, ErrnoTexts) {
  EXPECT_EQ(text(errnoText(ENOSPC)), "No space left on device");
  EXPECT_EQ(text(errnoText(EFBIG)), "File too large");
  EXPECT_EQ(text(errnoText(EACCES)), "Permission denied");
  EXPECT_EQ(text(errnoText(ENOTEMPTY)), "Directory not empty");
  // This wording differs from glibc's strerror, so the text can't simply be taken from there.
  EXPECT_EQ(text(errnoText(EDEADLK)), "Resource deadlock would occur");
  // Zero, a negative number and codes without a text give an empty string instead of failing.
  EXPECT_EQ(text(errnoText(0)), "");
  EXPECT_EQ(text(errnoText(ENOTBLK)), "");
  EXPECT_EQ(text(errnoText(-3)), "");
  EXPECT_EQ(text(errnoText(200)), "");
}

