// The render node's sockets on loopback: whole values from a stream however it is cut, a closed
// connection, datagram sizes and senders, waking a blocked receive, the instance count and the
// step a failure names.
#include "platform/os/WSock.h"

#include "tests/support/TestMaster.h"

#include <arpa/inet.h>
#include <cerrno>
#include <future>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testmaster::RawSocket;

// Kept in network byte order, the form in which WSockPeer holds its address.
const std::uint32_t kLoopback = htonl(INADDR_LOOPBACK);

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first = 1) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Values count up from first and wrap after 255, so a lost, repeated or swapped byte shows
        // up in a comparison.
        b[i] = static_cast<std::uint8_t>(first + i);
    }
    return b;
}

/// A stream server on a free port with one accepted peer.
struct StreamPair {
    // The constructor argument chooses the kind of socket: true for datagrams, false for a stream.
    WSock server{false};
    RawSocket peer{false};
    StreamPair() {
        server.Bind(0);
        server.Listen(10);
        // Once the server listens, the kernel completes the connection by itself, so one thread
        // can connect first and accept afterwards. Accepting first would block with nobody left to
        // connect.
        EXPECT_TRUE(peer.ConnectLoopback(server.LocalPort()));
        server.AcceptOne();
    }
};

TEST(WSockTest, StreamReadsWholeValuesFromAPeerWritingOneByteAtATime) {
    StreamPair pair;
    const std::vector<std::uint8_t> sent = Bytes(36);
    std::thread writer([&] {
        for (std::uint8_t b : sent) {
            pair.peer.Send(&b, 1);
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::uint8_t> got(36);
    // Receive on a stream waits until the full count has arrived. With one byte per write, a
    // single recv could return 1 here instead of 4.
    EXPECT_EQ(pair.server.Receive(got.data(), 4), 4u);
    EXPECT_EQ(pair.server.Receive(got.data() + 4, 32), 32u);
    writer.join();
    EXPECT_EQ(got, sent);
}

TEST(WSockTest, ClosedStreamReturnsZeroEveryTimeWithoutAThrow) {
    StreamPair pair;
    const std::vector<std::uint8_t> half = Bytes(10);
    pair.peer.Send(half.data(), half.size());
    pair.peer.Close();
    std::uint8_t buffer[32];
    // Ten bytes of a 32-byte value, then the end: nothing whole arrived.
    EXPECT_EQ(pair.server.Receive(buffer, 32), 0u);
    // The end of the stream is lasting: later calls return zero as well, also for a size that the
    // ten bytes would have covered.
    EXPECT_EQ(pair.server.Receive(buffer, 32), 0u);
    EXPECT_EQ(pair.server.Receive(buffer, 4), 0u);
}

TEST(WSockTest, AcceptServesOnePeerOnly) {
    StreamPair pair;
    RawSocket second(false);
    // After the first accept, new connections are refused, but the server still reports its port.
    EXPECT_FALSE(second.ConnectLoopback(pair.server.LocalPort()));
    EXPECT_NE(pair.server.LocalPort(), 0);
}

TEST(WSockTest, DatagramsKeepTheirSizeAndSender) {
    WSock node(true);
    node.Bind(0);
    node.AcceptOne(); // returns at once for datagrams
    RawSocket peer(true);
    ASSERT_TRUE(peer.BindLoopback(0));
    // 40 is larger than the buffer: Receive reports the full 40 while only the first 32 bytes are
    // stored. 0 is a real empty datagram that still names its sender, so for datagrams a zero
    // result alone does not mean the end.
    for (std::size_t size : {4u, 32u, 40u, 0u, 3u}) {
        SCOPED_TRACE(size);
        const auto sent = Bytes(size, 7);
        ASSERT_TRUE(peer.SendTo(node.LocalPort(), sent.data(), sent.size()));
        std::uint8_t buffer[32] = {};
        WSockPeer from;
        EXPECT_EQ(node.Receive(buffer, sizeof buffer, &from), size);
        EXPECT_EQ(from.address, kLoopback);
        EXPECT_EQ(from.port, peer.LocalPort());
        for (std::size_t i = 0; i < std::min<std::size_t>(size, 32); ++i) {
            EXPECT_EQ(buffer[i], sent[i]);
        }
    }
}

TEST(WSockTest, ConnectedDatagramSocketTakesItsPeerOnly) {
    WSock node(true);
    node.Bind(0);
    RawSocket master(true), stranger(true);
    ASSERT_TRUE(master.BindLoopback(0));
    ASSERT_TRUE(stranger.BindLoopback(0));
    node.Connect(WSockPeer{kLoopback, master.LocalPort()}, "test");
    const auto foreign = Bytes(32, 100);
    const auto own = Bytes(32, 1);
    // The stranger sends first, so without the filter its bytes, starting at 100, would be the
    // ones received.
    stranger.SendTo(node.LocalPort(), foreign.data(), foreign.size());
    master.SendTo(node.LocalPort(), own.data(), own.size());
    std::vector<std::uint8_t> got(32);
    WSockPeer from;
    EXPECT_EQ(node.Receive(got.data(), 32, &from), 32u);
    EXPECT_EQ(got, own);
    EXPECT_EQ(from.port, master.LocalPort());
}

TEST(WSockTest, ShutdownReceiveWakesABlockedReceive) {
    for (bool udp : {false, true}) {
        SCOPED_TRACE(udp ? "datagram" : "stream");
        std::unique_ptr<StreamPair> pair;
        std::unique_ptr<WSock> datagram;
        // Points into whichever owner is created below. Both owners are declared before the
        // future, so they outlive the thread that uses the pointer.
        WSock* node;
        if (udp) {
            datagram = std::make_unique<WSock>(true);
            datagram->Bind(0);
            node = datagram.get();
        } else {
            pair = std::make_unique<StreamPair>();
            node = &pair->server;
        }
        auto blocked = std::async(std::launch::async, [node] {
            std::uint8_t buffer[32];
            return node->Receive(buffer, sizeof buffer);
        });
        // Still waiting after 50 ms shows that the receive is blocked; otherwise the shutdown
        // would have nothing to wake.
        EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
        node->ShutdownReceive();
        // The long limit only bounds a failing run. A woken receive returns zero, the same as at
        // the end of a stream.
        ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(blocked.get(), 0u);
    }
}

TEST(WSockTest, InstancesStartAndStopTheLibraryOnce) {
    // The counters are shared by the whole process. Startups and cleanups are compared with their
    // values from here, since earlier tests have raised them.
    ASSERT_EQ(WSock::s_nInstances.load(), 0);
    const int startups = WSock::s_nStartups.load();
    const int cleanups = WSock::s_nCleanups.load();
    {
        // Held by pointer so that it can be destroyed while the second object is still alive,
        // which must not trigger the cleanup.
        auto first = std::make_unique<WSock>(true);
        WSock second(false);
        EXPECT_EQ(WSock::s_nInstances.load(), 2);
        EXPECT_EQ(WSock::s_nStartups.load(), startups + 1);
        first.reset();
        EXPECT_EQ(WSock::s_nCleanups.load(), cleanups) << "shut down before the last object";
    }
    EXPECT_EQ(WSock::s_nInstances.load(), 0);
    EXPECT_EQ(WSock::s_nStartups.load(), startups + 1);
    EXPECT_EQ(WSock::s_nCleanups.load(), cleanups + 1);
}

TEST(WSockTest, FailedCreationLeavesTheCountRight) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    none.rlim_cur = 0; // no new descriptor can open
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    WSockException caught;
    try {
        WSock s(true);
        ADD_FAILURE() << "created without a descriptor";
    } catch (const WSockException& e) {
        // Copied out of the handler so that the limit is restored before the checks run.
        caught = e;
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(caught.where, "SocketCreation");
    EXPECT_EQ(caught.code, EMFILE);
    // No destructor runs for an object whose constructor threw, so the constructor itself has to
    // take its count back.
    EXPECT_EQ(WSock::s_nInstances.load(), 0);
}

TEST(WSockTest, FailuresNameTheirStep) {
    // Runs a step and returns the name carried by its exception, after checking that the error
    // code is set and that the description contains the name. A step that does not throw returns
    // text that matches none of the expected names.
    auto where = [](auto&& step) -> std::string {
        try {
            step();
        } catch (const WSockException& e) {
            EXPECT_NE(e.code, 0);
            EXPECT_NE(e.Describe().find(e.where), std::string::npos);
            return e.where;
        }
        return "no throw";
    };
    WSock holder(true);
    holder.Bind(0);
    EXPECT_EQ(where([&] {
                  WSock s(true);
                  // The holder still has this port open, so the second bind fails.
                  s.Bind(holder.LocalPort());
              }),
              "ServerOpenPort:Bind");
    EXPECT_EQ(where([] {
                  WSock s(false);
                  s.Connect(WSockPeer{kLoopback, testmaster::FreePort(false)});
              }),
              "ConnectServer");
    EXPECT_EQ(where([] {
                  WSock s(false);
                  s.AcceptOne(); // not listening
              }),
              "ServerWaitForConnect:Accept");
    EXPECT_EQ(where([] {
                  WSock s(false);
                  std::uint8_t b[4];
                  s.Receive(b, 4); // not connected
              }),
              "ReciveData:recv");
    // A datagram to a closed port comes back refused on the next send.
    EXPECT_EQ(where([] {
                  WSock s(true);
                  s.Connect(WSockPeer{kLoopback, testmaster::FreePort(true)});
                  const std::uint8_t report[16] = {};
                  // The refusal comes back asynchronously, so the first send normally succeeds.
                  // Repeating every 5 ms gives it about 100 ms to arrive, and the throw ends the
                  // loop early.
                  for (int i = 0; i < 20; ++i) {
                      s.Send(report, sizeof report);
                      std::this_thread::sleep_for(5ms);
                  }
              }),
              "SendData:send");
}

} // namespace
