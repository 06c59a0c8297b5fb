#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "LogCapture.h"
#include "PlatformTestSupport.h"
#include "foundation/SocketUtils.h"
#include "foundation/UptimeClock.h"
#include "foundation/WinTime.h"

namespace {

TEST(UptimeClockTest, CountsFromItsStart) {
  UptimeClock clock;
  sleepMs(20);
  EXPECT_GE(clock.elapsedMs(), 20);
  EXPECT_GE(clock.elapsedNs(), 20000000);
  clock.start();
  EXPECT_LT(clock.elapsedMs(), 20);
  EXPECT_GE(agentUptimeClock.elapsedNs(), 0);
  EXPECT_LE(agentUptimeClock.startNs(), getTimeNs());
}

// Corrects a fresh clock towards an etalon `offsetMs` away from its own time
// and returns the second log line; retried when a millisecond boundary passes
// between the reading and the correction.
std::vector<std::string> correctBy(UptimeClock& clock, i64 offsetMs, i64& etalon) {
  std::vector<std::string> lines;
  for (int attempt = 0; attempt < 20; attempt++) {
    clock.start();
    sleepMs(300);
    LogCapture log;
    etalon = clock.elapsedMs() + offsetMs;
    clock.correctUptime(etalon);
    lines = log.messages();
    if (lines.size() == 2 && lines[1].find(" diff=" + std::to_string(offsetMs) + "ms") != std::string::npos) {
      break;
    }
  }
  return lines;
}

TEST(UptimeClockTest, CorrectionMovesForwardButNeverBack) {
  UptimeClock clock;
  i64 etalon = 0;
  std::vector<std::string> lines = correctBy(clock, 1500, etalon);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Uptime correction will be performed (it's the last log entry with non-corrected timestamp)...");
  EXPECT_EQ(lines[1], "Uptime corrected: etalon=" + std::to_string(etalon) + "ms diff=1500ms");
  i64 after = clock.elapsedMs();
  EXPECT_GE(after, etalon);
  EXPECT_LT(after, etalon + 100);

  lines = correctBy(clock, -200, etalon);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Uptime corrected: etalon=" + std::to_string(etalon) + "ms diff=-200ms");
  after = clock.elapsedMs();
  EXPECT_GE(after, etalon + 200) << "the clock did not go back";
  EXPECT_LT(after, etalon + 300);
}

// Etalons anywhere in the 64-bit range: the clock moves forward by the
// difference, saturates where its nanoseconds would run out of room, or
// stays; it never goes back and never turns negative, now or later.
TEST(UptimeClockTest, CorrectionSaturatesForEveryEtalon) {
  enum Effect { Forward, Saturated, Unchanged };
  constexpr i64 kMaxMs = UptimeClock::kMaxCorrectedUptimeNs / 1000000;
  struct Row {
    const char* name;
    i64 etalonMs;
    bool relative;  // etalonMs is added to the clock's own time
    Effect effect;
  };
  const Row rows[] = {
      {"1500 ahead", 1500, true, Forward},
      {"just below the limit", kMaxMs - 1000, false, Forward},
      {"at the limit", kMaxMs + 1, false, Saturated},
      {"first value whose nanoseconds overflow", INT64_MAX / 1000000 + 1, false, Saturated},
      {"Long.MAX_VALUE - 1", INT64_MAX - 1, false, Saturated},
      {"Long.MAX_VALUE", INT64_MAX, false, Saturated},
      {"200 behind", -200, true, Unchanged},
      {"0", 0, false, Unchanged},
      {"-1", -1, false, Unchanged},
      {"Long.MIN_VALUE + 1", INT64_MIN + 1, false, Unchanged},
      {"Long.MIN_VALUE", INT64_MIN, false, Unchanged},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    UptimeClock clock;
    sleepMs(5);
    const i64 startBefore = clock.startNs();
    const i64 msBefore = clock.elapsedMs();
    const i64 etalon = r.relative ? msBefore + r.etalonMs : r.etalonMs;
    LogCapture log;
    clock.correctUptime(etalon);
    const i64 msAfterUncorrected = (getTimeNs() - startBefore) / 1000000;
    const i64 shiftMs = (startBefore - clock.startNs()) / 1000000;
    const i64 ns = clock.elapsedNs();
    const std::string text = log.text();
    EXPECT_GE(shiftMs, 0) << "the clock went back";
    EXPECT_GT(ns, 0);
    EXPECT_GE(clock.elapsedMs(), msBefore);
    switch (r.effect) {
      case Forward:
        // The difference to the clock as read inside the correction.
        EXPECT_GE(shiftMs, etalon - msAfterUncorrected);
        EXPECT_LE(shiftMs, etalon - msBefore);
        EXPECT_EQ(text.find("warning"), std::string::npos) << text;
        break;
      case Saturated:
        EXPECT_GE(ns, UptimeClock::kMaxCorrectedUptimeNs - 1000000);
        EXPECT_LE(clock.elapsedMs(), kMaxMs + (getTimeNs() - startBefore) / 1000000 + 1);
        EXPECT_NE(text.find("warning: uptime correction limited to "), std::string::npos) << text;
        break;
      case Unchanged:
        EXPECT_EQ(clock.startNs(), startBefore);
        break;
    }
    EXPECT_NE(text.find("Uptime corrected: etalon=" + std::to_string(etalon) + "ms diff="), std::string::npos)
        << text;
    // Later readings go on from there, forward.
    sleepMs(2);
    EXPECT_GT(clock.elapsedNs(), ns);
    // A second correction towards the far end keeps the clock readable.
    const i64 before = clock.elapsedNs();
    clock.correctUptime(INT64_MAX);
    EXPECT_GE(clock.elapsedNs(), before);
    EXPECT_GE(clock.elapsedNs(), UptimeClock::kMaxCorrectedUptimeNs - 1000000);
    EXPECT_LT(clock.elapsedNs(), INT64_MAX / 2 + INT64_MAX / 4);
  }
}

// A connected TCP pair on the loopback interface.
struct LoopbackPair {
  LoopbackPair() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      close(listener);
      return;
    }
    sender = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      receiver = accept(listener, nullptr, nullptr);
    }
    close(listener);
  }
  ~LoopbackPair() {
    if (sender >= 0) close(sender);
    if (receiver >= 0) close(receiver);
  }
  int sender = -1;
  int receiver = -1;
};

TEST(SendAll, DeliversEverythingInOrderToASlowPeer) {
  LoopbackPair pair;
  ASSERT_GE(pair.receiver, 0);
  // A small send buffer, a slow reader and a send time-out make the kernel
  // hand back short sends: a send that times out after some bytes went out
  // returns their count.
  int small = 16384;
  setsockopt(pair.sender, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  timeval timeout{0, 100000};
  setsockopt(pair.sender, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

  std::vector<u8> data(1 << 20);
  for (size_t i = 0; i < data.size(); i++) {
    data[i] = static_cast<u8>(i * 31 + (i >> 8));
  }
  std::vector<u8> received;
  std::thread reader([&] {
    u8 piece[100];
    size_t sinceNap = 0;
    while (received.size() < data.size()) {
      ssize_t n = recv(pair.receiver, piece, sizeof piece, 0);
      if (n <= 0) {
        break;
      }
      received.insert(received.end(), piece, piece + n);
      sinceNap += static_cast<size_t>(n);
      if (sinceNap > 64 * 1024) {
        sinceNap = 0;
        usleep(20000);
      }
    }
  });
  LogCapture log;
  bool sent = sendAll(pair.sender, data.data(), static_cast<i32>(data.size()));
  shutdown(pair.sender, SHUT_WR);
  reader.join();
  EXPECT_TRUE(sent);
  EXPECT_TRUE(received == data) << "received " << received.size() << " bytes";
  EXPECT_TRUE(log.messages().empty());
}

TEST(SendAll, FailuresAreLoggedAndReturnedWithoutSigpipe) {
  EXPECT_TRUE(sendAll(-1, nullptr, 0));
  {
    LogCapture log;
    char byte = 1;
    EXPECT_FALSE(sendAll(-1, &byte, 1));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"error: send failed: Bad file descriptor; error code: 9"}));
  }
  LoopbackPair pair;
  ASSERT_GE(pair.receiver, 0);
  close(pair.receiver);
  pair.receiver = -1;
  std::vector<u8> data(4 << 20, 7);
  LogCapture log;
  // With the default SIGPIPE disposition a send without MSG_NOSIGNAL would
  // end this process here.
  EXPECT_FALSE(sendAll(pair.sender, data.data(), static_cast<i32>(data.size())));
  std::vector<std::string> lines = log.messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("error: send failed: ", 0), 0u) << lines[0];
  bool pipeOrReset = lines[0].find("; error code: 32") != std::string::npos ||
                     lines[0].find("; error code: 104") != std::string::npos;
  EXPECT_TRUE(pipeOrReset) << lines[0];
}

TEST(FormatWindowsError, TextAndCode) {
  EXPECT_EQ(str(formatWindowsError(104)), "Connection reset by peer; error code: 104");
  std::string unknown = str(formatWindowsError(10054));
  const std::string tail = "; error code: 10054";
  ASSERT_GT(unknown.size(), tail.size());
  EXPECT_EQ(unknown.substr(unknown.size() - tail.size()), tail);
}

}  // namespace
