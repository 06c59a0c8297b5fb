// A JVM started with the agent announces itself in the machine's marker
// areas (its runtime takes the first free port of its range), another
// process sees the marker while the JVM runs, and the marker is gone once
// the JVM has ended.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "JvmRunner.h"
#include "core/CoreTestSupport.h"
#include "core/MarkersOnSharedMemory.h"

using namespace zortest;

namespace {

struct Seen {
    bool found = false;
    int port = 0;
    int type = 0;
};

Seen markerOf(int pid) {
    ZVector<int> out;
    collectMarkers(0xFFFFFFFFu, out);
    Seen seen;
    for (i32 i = 0; i + 2 < out.size; i += 3) {
        if (out.get(i) == pid) seen = {true, out.get(i + 1), out.get(i + 2)};
    }
    return seen;
}

// A free port of a range a dozen ports wide, on which the test listens
// at the first one, so that the agent must pass it by.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        for (int attempt = 0; attempt < 50 && port == 0; attempt++) {
            fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof(a);
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(fd, 1) == 0 &&
                getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && ntohs(a.sin_port) < 65500) {
                port = ntohs(a.sin_port);
            } else {
                close(fd);
                fd = -1;
            }
        }
    }
    ~Listener() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

TEST(MarkersJvm, AgentAnnouncesItsPidAndPortWhileItRunsAndNotAfterExit) {
    TempDir dir;
    Listener listener;
    ASSERT_GT(listener.port, 0);
    std::string range = std::to_string(listener.port) + "-" + std::to_string(listener.port + 10);
    std::string stop = dir / "stop";
    Child child({javaExe(),
                 agentArg("_no_java_version_check,logdir=" + dir.path + ",tmpdir=" + dir.path + ",port=" + range +
                          ",sessionname=MarkerDemo"),
                 "-cp", programsClassPath(), "com.zorvane.testprogs.Waiter", stop},
                {}, {"ZOR_STARTUP_OPTIONS_PRE", "ZOR_STARTUP_OPTIONS_POST", "JAVA_TOOL_OPTIONS"});
    ASSERT_TRUE(child.waitForOutput("ready ", kHungSeconds)) << child.result.out << child.result.err;

    Seen seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kHungSeconds);
    while (!(seen = markerOf(child.pid)).found && std::chrono::steady_clock::now() < end) usleep(100 * 1000);
    ASSERT_TRUE(seen.found) << agentLog(dir.path);
    EXPECT_GT(seen.port, listener.port) << "the port the test listens on is passed by";
    EXPECT_LE(seen.port, listener.port + 10);
    EXPECT_EQ(seen.type, 1);
    EXPECT_EQ(str(sessionNameOfPid(child.pid)), "MarkerDemo");
    // The port is taken for every later agent and tool.
    ZVector<int> free;
    computeFreePorts(&free, seen.port, seen.port);
    EXPECT_EQ(free.size, 0);

    writeText(stop, "");
    RunResult r = child.wait(kHungSeconds);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(markerOf(child.pid).found) << "the ended agent's marker is gone";
    EXPECT_EQ(sessionNameOfPid(child.pid).length, 0);
    std::string log = agentLog(dir.path);
    EXPECT_TRUE(contains(log, "shmem: Global\\ZORVANE SHARE5 G: OK, isFirst=")) << log;
    EXPECT_TRUE(contains(log, "shmem: Local\\ZORVANE SHARE5 L: OK, isFirst=")) << log;
}
