/*
 * Covers three small system services: memory figures, the debug trace, and the lock and event
 * types used between threads. The meminfo parser is fed fixed text first, then the real machine is
 * only checked for plausible values. The texture budget and the trace sink are global, so the
 * tests that change them put them back.
 */
#include "platform/os/Debug.h"
#include "platform/os/Memory.h"
#include "platform/os/Threads.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>

TEST(Memory, ParsesMeminfo) {
    os::MemoryStatus s;
    ASSERT_TRUE(os::ParseMemInfo("MemTotal:       16318412 kB\n"
                                 "MemFree:         1000000 kB\n"
                                 "MemAvailable:    8000000 kB\n"
                                 "Buffers:          100000 kB\n"
                                 "Cached:          2000000 kB\n",
                                 s));
    EXPECT_EQ(s.totalPhysical, 16318412ull * 1024);
    // MemAvailable is used as it stands when present; adding up the free, buffer and cached lines
    // would give 3100000 kB instead.
    EXPECT_EQ(s.availablePhysical, 8000000ull * 1024);

    // Old kernels have no MemAvailable; the Cached line must not be confused with SwapCached.
    ASSERT_TRUE(os::ParseMemInfo("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 10 kB\n"
                                 "SwapCached: 5000 kB\nCached: 1 kB",
                                 s));
    // Free, buffers and cached make 100 + 10 + 1 = 111 kB. Taking SwapCached for Cached would give
    // 5110.
    EXPECT_EQ(s.availablePhysical, 111ull * 1024);

    EXPECT_FALSE(os::ParseMemInfo("MemFree: 100 kB\n", s));
    // A failed parse also clears the result, which still held 1000 kB from the call before.
    EXPECT_EQ(s.totalPhysical, 0u);
    EXPECT_FALSE(os::ParseMemInfo("", s));
    EXPECT_FALSE(os::ParseMemInfo("MemTotal: lots\n", s));
}

TEST(Memory, ReadsThisMachine) {
    os::MemoryStatus s;
    ASSERT_TRUE(os::GetMemoryStatus(s));
    EXPECT_GT(s.totalPhysical, 64ull << 20);
    EXPECT_GT(s.availablePhysical, 0u);
    EXPECT_LE(s.availablePhysical, s.totalPhysical);
}

TEST(Memory, TextureBudgetIsASetting) {
    const std::uint64_t old = os::TextureMemoryBudget();
    EXPECT_GT(old, 0u);
    os::SetTextureMemoryBudget(3ull << 30);
    EXPECT_EQ(os::TextureMemoryBudget(), 3ull << 30);
    os::SetTextureMemoryBudget(old);
}

TEST(DebugTrace, GoesToTheSinkOrStderr) {
    std::string got;
    os::SetDebugTraceSink([&got](std::string_view t) { got += t; });
    os::DebugTrace("PIV: pass 1\n");
    os::DebugTrace("done");
    EXPECT_EQ(got, "PIV: pass 1\ndone");
    // The sink refers to the local string, so it must be removed before the string goes away. An
    // empty sink sends the trace to stderr again.
    os::SetDebugTraceSink({});
    testing::internal::CaptureStderr();
    os::DebugTrace("to stderr\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
}

TEST(Threads, CriticalSectionIsReentrant) {
    os::CriticalSection cs;
    os::CriticalSectionLock outer(cs);
    EXPECT_TRUE(cs.try_lock()); // the owner enters again
    cs.unlock();
    std::atomic<bool> otherGotIt{true};
    // The attempt needs another thread, because the owner's own try_lock would succeed.
    std::thread([&] {
        otherGotIt = cs.try_lock();
        if (otherGotIt) {
            cs.unlock();
        }
    }).join();
    EXPECT_FALSE(otherGotIt);
}

TEST(Threads, ManualEventReleasesEveryWaiterAndStaysSet) {
    os::Event ev(true);
    EXPECT_FALSE(ev.IsSet());
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            ev.Wait();
            ++woke;
        });
    }
    // Some waiters may not have reached Wait yet. They pass as well, because a manual event stays
    // set until Reset.
    ev.Set();
    for (std::thread& t : waiters) {
        t.join();
    }
    EXPECT_EQ(woke, 3);
    EXPECT_TRUE(ev.IsSet());
    ev.Reset();
    EXPECT_FALSE(ev.WaitFor(std::chrono::milliseconds(1)));
}

TEST(Threads, AutoEventReleasesOneWaitAtATime) {
    // The first argument selects manual reset and the second the initial state, so this event
    // starts set and the first successful wait clears it.
    os::Event ev(false, true);
    EXPECT_TRUE(ev.WaitFor(std::chrono::milliseconds(0)));
    EXPECT_FALSE(ev.IsSet());
    EXPECT_FALSE(ev.WaitFor(std::chrono::milliseconds(1)));
    // Set may run before or after Wait begins; the event remembers it, so neither order hangs.
    std::thread setter([&] { ev.Set(); });
    ev.Wait();
    setter.join();
    EXPECT_FALSE(ev.IsSet());
    os::Sleep(0);
}
