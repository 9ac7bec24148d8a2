// WallMaster against two stand-in nodes on loopback, one fast and one slow: each gets its tile,
// no node is permitted a frame before the slowest has drawn it, and both are closed at the end.
#include "tests/support/TestMaster.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testmaster::RawSocket;

// The -1 start keeps the smaller of the two below frame 0 until both nodes have drawn, so any
// early permit counts as ahead.
std::int64_t g_drawn[2] = {-1, -1}; // the last frame each node reported, under g_lock
std::mutex g_lock;

// Each log is written by one node thread and read by the test only after join, so it needs no lock
// of its own.
struct NodeLog {
    std::int32_t setup[6] = {};
    std::int64_t lastPermit = -1;
    bool permitAheadOfSlowest = false;
    bool closed = false;
    std::int64_t frames = 0;
};

/// A node as the protocol sees it: takes the layout, reports each frame (again every 100 ms
/// while it waits), waits for its permit, ends on close.
void StandInNode(RawSocket& listener, int index, std::chrono::milliseconds frameTime,
                 NodeLog& log) {
    const int fd = ::accept(listener.Handle(), nullptr, nullptr);
    ASSERT_GE(fd, 0);
    std::vector<std::uint8_t> stream;
    // Returns false only when the connection has ended or failed. A timeout also returns true, so
    // callers must look at the size of stream to learn whether bytes came in.
    auto readSome = [&](std::chrono::milliseconds timeout) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
            return true;
        }
        std::uint8_t b[256];
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0) {
            return false;
        }
        stream.insert(stream.end(), b, b + n);
        return true;
    };
    // TCP keeps no message boundaries, so the six 32-bit layout values may come in pieces. Bytes
    // past the 24th stay in stream as the start of the first message.
    while (stream.size() < 24) {
        ASSERT_TRUE(readSome(5s));
    }
    std::memcpy(log.setup, stream.data(), 24);
    stream.erase(stream.begin(), stream.begin() + 24);
    RawSocket reports(true);
    ASSERT_TRUE(reports.ConnectLoopback(static_cast<std::uint16_t>(log.setup[1])));

    // Frame 0 needs no permit: 0 > 0 is false, so the wait loop is first entered at frame 1.
    std::int64_t permit = 0;
    for (std::int64_t frame = 0; !log.closed; ++frame) {
        std::this_thread::sleep_for(frameTime);
        {
            // The frame is recorded before its report goes out. Otherwise the master could answer
            // the report while the other thread still saw the old number and took a correct permit
            // for an early one.
            std::lock_guard lock(g_lock);
            g_drawn[index] = frame;
        }
        std::uint8_t report[16] = {};
        std::memcpy(report, &frame, 8);
        std::memcpy(report + 8, &index, 4);
        reports.Send(report, sizeof report);
        auto lastReport = std::chrono::steady_clock::now();
        // The short 10 ms read lets the loop come round often enough to repeat the report on time.
        while (frame > permit && !log.closed) {
            if (!readSome(10ms)) {
                return;
            }
            // Messages are 32 bytes long with the type first. One read may bring several or a part
            // of one, and the part waits here for the next read.
            while (stream.size() >= 32) {
                std::uint32_t type = 0;
                std::memcpy(&type, stream.data(), 4);
                if (type == 5) {
                    std::memcpy(&permit, stream.data() + 8, 8);
                    std::lock_guard lock(g_lock);
                    // With frames 7 and 5 drawn, permit 5 is fine and 6 is too early. The |= keeps
                    // one early permit on record whatever follows.
                    log.permitAheadOfSlowest |= permit > std::min(g_drawn[0], g_drawn[1]);
                    log.lastPermit = permit;
                } else if (type == 4) {
                    log.closed = true;
                }
                stream.erase(stream.begin(), stream.begin() + 32);
            }
            if (std::chrono::steady_clock::now() - lastReport > 100ms) {
                reports.Send(report, sizeof report);
                lastReport = std::chrono::steady_clock::now();
            }
        }
        log.frames = frame;
    }
    ::close(fd);
}

TEST(WallMasterTest, PermitsInLockstepWithTheSlowestAndClosesTheNodes) {
    const fs::path tool = fs::current_path() / "tools" / "WallMaster";
    ASSERT_TRUE(fs::exists(tool)) << "build the WallMaster target first";
    RawSocket listeners[2] = {RawSocket(false), RawSocket(false)};
    NodeLog logs[2];
    std::thread nodes[2];
    const std::chrono::milliseconds frameTimes[2] = {0ms, 15ms};
    std::string list;
    // Both listeners are bound and listening before the tool starts, so its connections cannot
    // come too early. Port 0 lets the system choose a free port, which is then passed on in the
    // node list.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(listeners[i].BindLoopback(0));
        ASSERT_TRUE(listeners[i].Listen());
        list +=
            (i ? "," : "") + std::string("127.0.0.1:") + std::to_string(listeners[i].LocalPort());
        nodes[i] =
            std::thread(StandInNode, std::ref(listeners[i]), i, frameTimes[i], std::ref(logs[i]));
    }
    const std::string command = tool.string() + " -rows 1 -columns 2 -protocol tcp -nodes " + list +
                                " -frames 20 > /dev/null";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (std::thread& t : nodes) {
        t.join();
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(logs[i].setup[0], 0x0100007F) << "127.0.0.1 in network byte order";
        EXPECT_EQ(logs[i].setup[2], 1);
        EXPECT_EQ(logs[i].setup[3], 2);
        EXPECT_EQ(logs[i].setup[4], i);
        EXPECT_TRUE(logs[i].closed);
        EXPECT_FALSE(logs[i].permitAheadOfSlowest);
        // Counted from 0, the twentieth frame is number 19.
        EXPECT_GE(logs[i].lastPermit, 19);
    }
}

} // namespace
