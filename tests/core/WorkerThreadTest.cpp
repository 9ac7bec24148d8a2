#include "core/WorkerThread.h"

#include "platform/os/Threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::uint32_t Return7(void*) { return 7; }

// What a routine saw in its parameter block.
struct Seen {
    std::atomic<std::int32_t> reserved{-1};
    std::atomic<WorkerThread*> owner{nullptr};
};

Seen g_seen;
std::uint32_t RecordParams(void* p) {
    auto* params = static_cast<WorkerThreadParams*>(p);
    g_seen.reserved = params->reserved;
    g_seen.owner = params->owner.load();
    return 0x80000001u; // the result is a full 32-bit word
}

// A routine that runs until the test opens the gate, then reads its block again.
os::Event g_started, g_gate, g_done;
Seen g_seenAfterGate;
std::uint32_t WaitForGate(void* p) {
    auto* params = static_cast<WorkerThreadParams*>(p);
    g_started.Set();
    g_gate.Wait();
    g_seenAfterGate.reserved = params->reserved;
    g_seenAfterGate.owner = params->owner.load();
    g_done.Set();
    return 1;
}

std::atomic<int> g_selfWaitResult{-1};
std::uint32_t WaitForSelf(void* p) {
    auto* params = static_cast<WorkerThreadParams*>(p);
    while (!params->owner.load()) {
    }
    g_selfWaitResult = params->owner.load()->Wait() ? 1 : 0;
    return 0;
}

// Creates one WorkerThread from each of `n` threads released at the same moment.
std::vector<std::int32_t> CreateConcurrently(int n) {
    std::atomic<bool> go{false};
    std::vector<std::int32_t> ids(n);
    std::vector<std::thread> creators;
    for (int i = 0; i < n; ++i) {
        creators.emplace_back([&, i] {
            while (!go.load()) {
            }
            WorkerThread w(Return7);
            ids[i] = w.GetId();
            w.Wait();
        });
    }
    go = true;
    for (std::thread& t : creators) {
        t.join();
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

TEST(WorkerThread, IdsAreConsecutiveUnderConcurrentConstruction) {
    const std::vector<std::int32_t> ids = CreateConcurrently(8);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(ids[i], ids[0] + static_cast<std::int32_t>(i));
    }
    WorkerThread next(Return7);
    EXPECT_EQ(next.GetId(), ids.back() + 1);
    next.Wait();
}

// In a fresh process started by the test below (and before main, so also from a static
// initialiser), the first two WorkerThreads, created at the same moment, get ids 0 and 1.
[[maybe_unused]] const bool g_freshProcessCheck = [] {
    if (!std::getenv("STREVANE_WORKER_THREAD_FRESH")) {
        return false;
    }
    const bool ok = CreateConcurrently(2) == std::vector<std::int32_t>{0, 1};
    std::_Exit(ok ? 0 : 1);
}();

TEST(WorkerThread, FirstIdsInAFreshProcess) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "STREVANE_WORKER_THREAD_FRESH=1 '" + self +
                                "' --gtest_list_tests >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(WorkerThread, RoutineGetsTheBlockZeroAndOwner) {
    WorkerThread w(RecordParams);
    EXPECT_TRUE(w.Wait());
    EXPECT_TRUE(w.IsFinished());
    EXPECT_EQ(g_seen.reserved, 0);
    EXPECT_EQ(g_seen.owner, &w);
    EXPECT_EQ(w.GetExitCode(), 0x80000001u);
    EXPECT_TRUE(w.Wait()); // waiting again returns at once
}

TEST(WorkerThread, DeletingLeavesTheThreadRunningWithItsBlockAlive) {
    g_started.Reset();
    g_gate.Reset();
    g_done.Reset();
    auto w = std::make_unique<WorkerThread>(WaitForGate);
    ASSERT_TRUE(g_started.WaitFor(10s));
    EXPECT_FALSE(w->IsFinished());
    w.reset();
    EXPECT_FALSE(g_done.IsSet()); // deletion neither stopped nor waited for it
    g_gate.Set();
    ASSERT_TRUE(g_done.WaitFor(10s));
    // The block outlived the object (a sanitizer build reports a read of freed memory otherwise),
    // and it no longer points to the deleted object.
    EXPECT_EQ(g_seenAfterGate.reserved, 0);
    EXPECT_EQ(g_seenAfterGate.owner, nullptr);
}

TEST(WorkerThread, WaitBlocksUntilTheRoutineReturnsAndRefusesSelfWait) {
    g_started.Reset();
    g_gate.Reset();
    g_done.Reset();
    WorkerThread w(WaitForGate);
    ASSERT_TRUE(g_started.WaitFor(10s));
    std::atomic<bool> waited{false};
    std::thread waiter([&] { waited = w.Wait(); });
    std::thread secondWaiter([&] { w.Wait(); });
    EXPECT_FALSE(waited);
    g_gate.Set();
    waiter.join();
    secondWaiter.join();
    EXPECT_TRUE(waited);
    EXPECT_TRUE(w.IsFinished());
    EXPECT_EQ(w.GetExitCode(), 1u);

    WorkerThread self(WaitForSelf);
    EXPECT_TRUE(self.Wait());
    EXPECT_EQ(g_selfWaitResult, 0);
}
