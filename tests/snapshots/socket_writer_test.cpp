/*
 * Runs FileBackedSocketWriter against a real socket pair and compares the bytes that arrive with
 * the bytes written. The internal option _request_buf_size sets the writer's capacity, and the
 * tests write less or more than that to steer a response through memory or through a file in a
 * PrivateDir. In the sending tests the writer lives in an inner scope, so its destructor has run
 * before Peer::finish() closes the near end and returns what was received.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

#include "foundation/LogCapture.h"
#include "foundation/WinProcess.h"
#include "snapshots/FileBackedSocketWriter.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

// A socket pair whose far end is drained by a thread until it closes.
class Peer {
 public:
  Peer() {
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds_);
    // Draining in parallel keeps a writer from blocking once the socket's own buffer is full.
    reader_ = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fds_[1], buf, sizeof(buf))) > 0) received_.insert(received_.end(), buf, buf + n);
    });
  }
  ~Peer() {
    // After finish() the descriptor is -1 and the thread is already joined. Without this call a
    // test that never finished would destroy a joinable std::thread, which terminates the process.
    if (fds_[0] >= 0) finish();
  }
  int socket() const { return fds_[0]; }
  // Closes our end and returns everything the far end received.
  const std::vector<unsigned char>& finish() {
    ::close(fds_[0]);
    fds_[0] = -1;
    // Closing our end lets read() return 0 and the thread leave its loop. received_ has no lock,
    // so it may be read only after this join.
    reader_.join();
    ::close(fds_[1]);
    return received_;
  }

 private:
  int fds_[2] = {-1, -1};
  std::thread reader_;
  std::vector<unsigned char> received_;
};

class PrivateDir {
 public:
  PrivateDir() {
    // mkdtemp() replaces the X characters in place, so this has to be a writable array.
    char pattern[] = "/tmp/zor_sockw_XXXXXX";
    path = mkdtemp(pattern);
  }
  ~PrivateDir() {
    // rmdir() removes only an empty directory. A link is unlinked itself, not its target.
    for (const std::string& n : names()) ::unlink((path + "/" + n).c_str());
    ::rmdir(path.c_str());
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
      }
      closedir(d);
    }
    return out;
  }
  std::string path;
};

std::vector<unsigned char> littleEndianInts(int count) {
  std::vector<unsigned char> out;
  for (int i = 0; i < count; i++) {
    // Lowest byte first: 258 becomes 2, 1, 0, 0.
    for (int b = 0; b < 4; b++) out.push_back(static_cast<unsigned char>(i >> (8 * b)));
  }
  return out;
}

bool logged(const LogCapture& log, const std::string& message) {
  for (const std::string& m : log.messages()) {
    if (m == message) return true;
  }
  return false;
}

TEST(FileBackedSocketWriter, CapacityFromTheInternalOption) {
  struct Case {
    const char* option;
    i32 capacity;
  };
  // No option, zero and a negative number lead to the same default capacity.
  const Case cases[] = {{nullptr, 0x400000}, {"_request_buf_size=0", 0x400000}, {"_request_buf_size=-5", 0x400000},
                        {"_request_buf_size=64", 64}};
  for (const Case& c : cases) {
    Options options;
    if (c.option != nullptr) options.internalOptions.add(ZString(c.option));
    Peer peer;
    FileBackedSocketWriter w(peer.socket(), options);
    EXPECT_EQ(w.getCapacity(), c.capacity) << (c.option ? c.option : "none");
    EXPECT_TRUE(w.isLittleEndian());
  }
  // The agent's own options serve when none are given.
  ourOptions.internalOptions.add(ZString("_request_buf_size=96"));
  {
    Peer peer;
    FileBackedSocketWriter w(peer.socket());
    EXPECT_EQ(w.getCapacity(), 96);
  }
  // Takes off just the last entry, the one added above, so later tests find the global options as
  // before.
  ourOptions.internalOptions.removeRange(ourOptions.internalOptions.size - 1, ourOptions.internalOptions.size);
}

TEST(FileBackedSocketWriter, ResponseThatFitsIsSentFromMemory) {
  LogCapture log;
  PrivateDir dir;
  Options options;
  options.internalOptions.add(ZString("_request_buf_size=64"));
  options.tmpDir = ZString(dir.path.c_str());
  Peer peer;
  {
    FileBackedSocketWriter w(peer.socket(), options);
    // 10 integers make 40 bytes, below the capacity of 64, so no temporary path is set.
    for (int i = 0; i < 10; i++) w.writeInt(static_cast<u32>(i));
    EXPECT_EQ(w.getTempPath().length, 0);
  }
  EXPECT_EQ(peer.finish(), littleEndianInts(10));
  EXPECT_TRUE(dir.names().empty());
  for (const std::string& m : log.messages()) EXPECT_EQ(m.find("FileBackedSocketWriter"), std::string::npos) << m;
}

TEST(FileBackedSocketWriter, LongerResponseGoesThroughATemporaryFile) {
  LogCapture log;
  PrivateDir dir;
  Options options;
  options.internalOptions.add(ZString("_request_buf_size=64"));
  options.tmpDir = ZString(dir.path.c_str());
  // Somebody's link at the writer's file name is neither followed nor removed.
  std::string name = "zortmp" + std::to_string(getProcessId()) + "_request_buf";
  std::string victim = dir.path + "/victim";
  FILE* f = std::fopen(victim.c_str(), "w");
  std::fputs("keep", f);
  std::fclose(f);
  ASSERT_EQ(::symlink(victim.c_str(), (dir.path + "/" + name).c_str()), 0);
  Peer peer;
  std::string used;
  {
    FileBackedSocketWriter w(peer.socket(), options);
    // 4000 bytes against a capacity of 64. The link occupies the plain name, so the writer moves
    // on to the suffix _1.
    for (int i = 0; i < 1000; i++) w.writeInt(static_cast<u32>(i));
    used = std::string(w.getTempPath().text);
    EXPECT_EQ(used, dir.path + "/" + name + "_1");
    struct stat st;
    EXPECT_EQ(::stat(used.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(peer.finish(), littleEndianInts(1000));
  EXPECT_TRUE(logged(log, "FileBackedSocketWriter: 4000")) << log.text();
  struct stat st;
  EXPECT_NE(::stat(used.c_str(), &st), 0);  // deleted afterwards
  f = std::fopen(victim.c_str(), "r");
  char text[8] = {};
  ASSERT_NE(std::fgets(text, sizeof(text), f), nullptr);
  std::fclose(f);
  EXPECT_STREQ(text, "keep");
}

TEST(FileBackedSocketWriter, NoTemporaryFileMeansNothingIsSent) {
  LogCapture log;
  PrivateDir dir;
  Options options;
  options.internalOptions.add(ZString("_request_buf_size=16"));
  // This directory is never created, so the 40 bytes that outgrow the capacity of 16 have nowhere
  // to go.
  options.tmpDir = ZString((dir.path + "/missing").c_str());
  Peer peer;
  {
    FileBackedSocketWriter w(peer.socket(), options);
    for (int i = 0; i < 10; i++) w.writeInt(static_cast<u32>(i));
    EXPECT_EQ(std::string(w.getError().text), "Failed to create temp file");
  }
  EXPECT_TRUE(peer.finish().empty());
  EXPECT_TRUE(logged(log, "FileBackedSocketWriter: error: Failed to create temp file")) << log.text();
}

}  // namespace
