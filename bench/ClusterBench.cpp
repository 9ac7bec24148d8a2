// The render node's costs on loopback, each beside a bare baseline in the same process:
//
// BM_FrameSyncRatio: one frame's synchronisation without drawing (the report goes out over UDP,
//   the test master answers with the permit over TCP, the node's wait returns), beside a bare
//   1 ms sleep and a bare ping-pong of the same sizes (16 bytes UDP out, 32 bytes TCP back).
//   The wait sleeps at least once per frame, so the target is sync <= 1.2 x (sleep + ping-pong).
// BM_KeyCommandsRatio: 10^5 key commands through the receive thread, its checks and the queue
//   to the keyboard callback (the main thread taking the queue once a 1 ms frame), beside a
//   bare loop receiving the same bytes. Target: <= 1.5.
#include "app/App.h"
#include "app/Cluster.h"
#include "app/Services.h"
#include "platform/os/Threads.h"
#include "tests/support/TestMaster.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <future>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testmaster::RawSocket;
using testmaster::TestMaster;

/// A started node (stream) with a test master, and a host without a window.
struct BenchNode {
    TestMaster master{false};
    std::atomic<std::int64_t> keys{0};

    BenchNode() {
        ClusterHost& host = GetClusterHost();
        host = ClusterHost{};
        host.keyboardProc = [this](UINT, bool, bool, void*) { ++keys; };
        const std::uint16_t port = testmaster::FreePort(false);
        auto connect = std::async(
            std::launch::async, [&] { return master.Connect(port) && master.SendSetup(1, 1, 0); });
        ok = OpenClusterPort(port, false) && connect.get() && StartClusterNode();
    }
    ~BenchNode() {
        StopClusterNode();
        GetClusterHost() = DefaultClusterHost();
    }
    bool ok = false;
};

/// A bare ping-pong pair: 16 bytes out over UDP, 32 bytes back over TCP from an echo thread.
struct PingPong {
    RawSocket udpOut{true}, udpIn{true};
    RawSocket listener{false}, tcpBack, tcpIn{false};
    std::thread echo;
    std::atomic<bool> stop{false};

    PingPong() {
        udpIn.BindLoopback(0);
        udpOut.BindLoopback(0);
        udpOut.ConnectLoopback(udpIn.LocalPort());
        listener.BindLoopback(0);
        listener.Listen();
        tcpIn.ConnectLoopback(listener.LocalPort());
        const int accepted = ::accept(listener.Handle(), nullptr, nullptr);
        echo = std::thread([this, accepted] {
            std::uint8_t in[16], out[32] = {};
            while (!stop) {
                if (::recv(udpIn.Handle(), in, sizeof in, 0) != 16) {
                    continue;
                }
                ::send(accepted, out, sizeof out, MSG_NOSIGNAL);
            }
            ::close(accepted);
        });
    }
    ~PingPong() {
        stop = true;
        const std::uint8_t wake[16] = {};
        udpOut.Send(wake, sizeof wake);
        echo.join();
    }
    void Once() {
        std::uint8_t out[16] = {}, in[32];
        udpOut.Send(out, sizeof out);
        std::size_t got = 0;
        while (got < sizeof in) {
            const ssize_t n = ::recv(tcpIn.Handle(), in + got, sizeof in - got, 0);
            if (n <= 0) {
                return;
            }
            got += static_cast<std::size_t>(n);
        }
    }
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_FrameSyncRatio(benchmark::State& state) {
    BenchNode node;
    if (!node.ok) {
        state.SkipWithError("the node did not start");
        return;
    }
    // The master permits every frame it hears of.
    std::atomic<bool> stop{false};
    std::thread master([&] {
        while (!stop) {
            if (const auto r = node.master.NextReport(50ms)) {
                node.master.Permit(r->frame);
            }
        }
    });
    SyncClusterFrame(); // frame 0 needs no permit
    PingPong pingPong;
    double sync = 0, sleep = 0, pong = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        SyncClusterFrame();
        auto t1 = Clock::now();
        os::Sleep(1);
        auto t2 = Clock::now();
        pingPong.Once();
        auto t3 = Clock::now();
        sync += Seconds(t1 - t0);
        sleep += Seconds(t2 - t1);
        pong += Seconds(t3 - t2);
    }
    stop = true;
    master.join();
    const double n = static_cast<double>(state.iterations());
    state.counters["sync_us"] = 1e6 * sync / n;
    state.counters["sleep_us"] = 1e6 * sleep / n;
    state.counters["pingpong_us"] = 1e6 * pong / n;
    state.counters["ratio"] = sync / (sleep + pong);
}
BENCHMARK(BM_FrameSyncRatio)->Iterations(300)->Unit(benchmark::kMicrosecond);

constexpr int kKeyCommands = 100000;

std::vector<std::uint8_t> KeyCommands() {
    std::vector<std::uint8_t> all;
    all.reserve(std::size_t(kKeyCommands) * 32);
    const std::vector<std::uint8_t> one = testmaster::MakeCommand(2, 'X', 1);
    for (int i = 0; i < kKeyCommands; ++i) {
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
}

void BM_KeyCommandsRatio(benchmark::State& state) {
    BenchNode node;
    if (!node.ok) {
        state.SkipWithError("the node did not start");
        return;
    }
    const std::vector<std::uint8_t> bytes = KeyCommands();
    // The bare loop: the same bytes over a stream of our own, read 32 at a time.
    RawSocket listener(false), sender(false);
    listener.BindLoopback(0);
    listener.Listen();
    sender.ConnectLoopback(listener.LocalPort());
    const int receiver = ::accept(listener.Handle(), nullptr, nullptr);

    double viaNode = 0, bare = 0;
    for (auto _ : state) {
        node.keys = 0;
        auto t0 = Clock::now();
        std::thread send([&] { node.master.SendBytes(bytes); });
        while (node.keys.load() < kKeyCommands) {
            // The main thread takes the queue once a frame; 1 ms is a fast frame.
            ApplyClusterInput();
            os::Sleep(1);
        }
        auto t1 = Clock::now();
        send.join();

        auto t2 = Clock::now();
        std::thread sendBare([&] { sender.Send(bytes.data(), bytes.size()); });
        std::uint8_t command[32];
        for (int i = 0; i < kKeyCommands; ++i) {
            std::size_t got = 0;
            while (got < sizeof command) {
                const ssize_t n = ::recv(receiver, command + got, sizeof command - got, 0);
                if (n <= 0) {
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
        }
        auto t3 = Clock::now();
        sendBare.join();
        viaNode += Seconds(t1 - t0);
        bare += Seconds(t3 - t2);
    }
    ::close(receiver);
    const double n = static_cast<double>(state.iterations());
    state.counters["node_ms"] = 1e3 * viaNode / n;
    state.counters["bare_ms"] = 1e3 * bare / n;
    state.counters["ratio"] = viaNode / bare;
}
BENCHMARK(BM_KeyCommandsRatio)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
