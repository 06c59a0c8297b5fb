// A table's record stream through the real writers: big-endian into a
// snapshot file, little-endian over the user interface's socket.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "DbTestSupport.h"
#include "snapshots/FileBackedSocketWriter.h"
#include "snapshots/SnapshotWriter.h"
#include "state/Options.h"

namespace {

// Record 1 has its fields set and record 3 only its stamp, so the stream must show both a long and
// a short form of a record.
void fill(ThreadTable& t) {
  *t.record(1, true) = ThreadRecord{2, 3, 4, 5, 6, 0x1122334455667788LL, 1, 9, 10};
  t.record(3, true)->stamp = -2;
}

// After the leading 2 come record 1, as its number and nine values, and record 3, as just its
// number and the stamp -2. Both tests build on this one sequence; only order differs, 0 for the
// big-endian file and 1 for the socket.
Bytes expected(i32 order) {
  Bytes b(order);
  b.i32v(2).i32v(1).i32v(2).i32v(3).i32v(4).i32v(5).i32v(6).i64v(0x1122334455667788LL).i32v(1).i64v(9).i64v(10);
  b.i32v(3).i32v(-2);
  return b;
}

TEST(WriterStream, SnapshotFileIsBigEndian) {
  ThreadTable t("thread", 1, 1024);
  fill(t);
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    SnapshotWriter writer(fileno(file), true, 0);
    Progress progress{0, 0};
    t.write(&writer, 0, 0, 0, &progress);
    EXPECT_EQ(textOf(writer.getError()), "");
  }
  std::vector<u8> bytes;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<u8>(c));
  std::fclose(file);
  EXPECT_EQ(hexOf(bytes), hexOf(expected(0).bytes));
}

TEST(WriterStream, SocketIsLittleEndian) {
  ThreadTable t("thread", 1, 1024);
  fill(t);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Options options;
  {
    FileBackedSocketWriter writer(fds[0], options);
    Progress progress{0, 0};
    t.write(&writer, 0, 0, 0, &progress);
  }  // sent when the writer goes
  // Gives the reading end its end of file, without which the read loop would block once the data
  // is drained. Writing and reading share one thread, so the stream has to fit the socket's
  // buffer.
  shutdown(fds[0], SHUT_WR);
  std::vector<u8> bytes;
  u8 buffer[256];
  for (ssize_t n; (n = read(fds[1], buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(hexOf(bytes), hexOf(expected(1).bytes));
}

}  // namespace
