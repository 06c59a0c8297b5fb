// The agent threads' waits (stop flag, wake-up, time-out) and the rule that
// decides whether the exception events must be enabled. Without a JVM the
// waits go through the same stop and wake rules as the raw monitor.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/ExceptionEvents.h"
#include "state/AgentThreads.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

TEST(ExceptionEvents, NeededOnlyWhileExceptionTelemetryOrCpuTracingRuns) {
    struct Case {
        u64 capabilities;
        u64 status;
        bool needed;
    };
    const Case cases[] = {
        {0x40140, 0x10600, true},   // default start: exception telemetry on
        {0x40140, 0x10200, false},  // exceptions=off
        {0x40140, 0x0000C, true},   // CPU tracing
        {0x40140, 0x00004, false},  // CPU sampling
        {0x40140, 0x01004, false},  // call counting (0x100C is 0x1004, not tracing)
        {0x40140, 0x0100C, false},  // not a CPU kind of tracing either
        {0x40140, 0x0040C, true},   // both
        {0x64140, 0x1060C, false},  // exception events not used (exceptions=disable)
        {0x54140, 0x00400, false},  // not used (IBM default)
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exceptionEventsNeeded(c.capabilities, c.status), c.needed)
            << std::hex << "capabilities 0x" << c.capabilities << " status 0x" << c.status;
    }
}

TEST(AgentThreads, AWaitEndsAfterItsTimeOrWhenWokenAndKeepsRunning) {
    Clock::time_point start = Clock::now();
    EXPECT_TRUE(agentThreadWait(30));
    EXPECT_GE(secondsSince(start), 0.025);

    std::atomic<bool> done{false};
    std::atomic<bool> result{false};
    start = Clock::now();
    std::thread waiter([&] {
        result = agentThreadWait(60000);
        done = true;
    });
    // Woken again and again: the first wake may come before the wait began.
    while (!done && secondsSince(start) < 30) {
        wakeAgentThreads();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    waiter.join();
    EXPECT_TRUE(result.load());
    EXPECT_LT(secondsSince(start), 30);
    EXPECT_FALSE(agentThreadsStopping());
}

// The stop flag is set once per process: the stop runs in a child process.
TEST(AgentThreadsDeathTest, StopEndsEveryWaitAtOnceAndLaterWaitsDoNotWait) {
    const std::string savedStyle = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<int> stopped{0};
            std::thread a([&] {
                if (!agentThreadWait(60000)) ++stopped;
            });
            std::thread b([&] {
                if (!agentThreadWait(60000)) ++stopped;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Clock::time_point start = Clock::now();
            stopAgentThreads();
            a.join();
            b.join();
            const bool prompt = secondsSince(start) < 30;
            const bool later = agentThreadWait(60000);
            std::exit(stopped == 2 && prompt && !later && agentThreadsStopping() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, savedStyle);
}
