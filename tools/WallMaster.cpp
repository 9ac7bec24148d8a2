// WallMaster: drives the render nodes of a display wall. It gives each node its tile (nodes in
// the order given, tile index 0 at the bottom left, row by row), permits frames in lockstep
// with the slowest node, and closes every node at the end.
//
//   WallMaster -rows R -columns C -protocol tcp|udp -nodes HOST:PORT[,HOST:PORT...]
//              [-frames N] [-viewmode V] [-reportport P]
//
// Each node is a strevane started with "-port PORT -protocol tcp|udp" (start the nodes first).
// Without -frames the wall runs until WallMaster is interrupted (Ctrl+C), which also closes the
// nodes. -viewmode 0 (the default) splits one view over the tiles; other values give each node
// its own shifted eye. Reports arrive on -reportport (0, the default: any free port).
#include "platform/os/WSock.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <signal.h>
#include <string>
#include <vector>

namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<WSock*> g_pReports{nullptr};

// shutdown() is async-signal-safe: it wakes the report loop, which then sees the flag.
void OnInterrupt(int) {
    g_interrupted = true;
    if (WSock* p = g_pReports.load()) {
        p->ShutdownReceive();
    }
}

struct Options {
    int rows = 0;
    int columns = 0;
    bool udp = false;
    std::vector<std::string> nodes;
    long long frames = -1; // run until interrupted
    float viewMode = 0.0f;
    int reportPort = 0;
};

struct Node {
    std::string name;
    std::unique_ptr<WSock> link;
    std::int64_t reported = -1; // last frame reported
    bool alive = true;
};

void Usage() {
    std::fprintf(stderr, "usage: WallMaster -rows R -columns C -protocol tcp|udp "
                         "-nodes HOST:PORT[,HOST:PORT...] [-frames N] [-viewmode V] "
                         "[-reportport P]\n");
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "-rows") {
            o.rows = std::atoi(value.c_str());
        } else if (name == "-columns") {
            o.columns = std::atoi(value.c_str());
        } else if (name == "-protocol") {
            o.udp = !value.empty() && (value[0] == 'u' || value[0] == 'U');
        } else if (name == "-nodes") {
            std::size_t start = 0;
            while (start <= value.size()) {
                const std::size_t comma = value.find(',', start);
                const std::string node = value.substr(start, comma - start);
                if (!node.empty()) {
                    o.nodes.push_back(node);
                }
                if (comma == std::string::npos) {
                    break;
                }
                start = comma + 1;
            }
        } else if (name == "-frames") {
            o.frames = std::atoll(value.c_str());
        } else if (name == "-viewmode") {
            o.viewMode = std::strtof(value.c_str(), nullptr);
        } else if (name == "-reportport") {
            o.reportPort = std::atoi(value.c_str());
        } else {
            std::fprintf(stderr, "WallMaster: unknown option %s\n", name.c_str());
            return false;
        }
    }
    if (o.rows < 1 || o.columns < 1 || o.nodes.empty() ||
        static_cast<long long>(o.nodes.size()) > static_cast<long long>(o.rows) * o.columns ||
        o.reportPort < 0 || o.reportPort > 65535) {
        return false;
    }
    return true;
}

/// HOST:PORT as an IPv4 address and port.
bool Resolve(const std::string& node, WSockPeer& peer) {
    const std::size_t colon = node.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    const std::string host = node.substr(0, colon);
    const int port = std::atoi(node.c_str() + colon + 1);
    if (port < 1 || port > 65535) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) {
        return false;
    }
    peer.address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    peer.port = static_cast<std::uint16_t>(port);
    freeaddrinfo(result);
    return true;
}

void PutLE(std::uint8_t* p, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

/// The six set-up values; over UDP one datagram each.
void SendSetup(Node& node, std::uint16_t reportPort, const Options& o, int index) {
    // The address this node reaches the master at: the local end of the link to it.
    const std::uint32_t address = node.link->LocalName().address;
    std::uint8_t value[4];
    std::memcpy(value, &address, 4);
    node.link->Send(value, 4);
    std::uint32_t viewBits = 0;
    std::memcpy(&viewBits, &o.viewMode, 4);
    for (std::uint32_t v : {std::uint32_t(reportPort), std::uint32_t(o.rows),
                            std::uint32_t(o.columns), std::uint32_t(index), viewBits}) {
        PutLE(value, v, 4);
        node.link->Send(value, 4);
    }
}

void SendCommand(Node& node, std::uint32_t type, std::uint64_t at8 = 0) {
    if (!node.alive) {
        return;
    }
    std::uint8_t c[32] = {};
    PutLE(c, type, 4);
    PutLE(c + 8, at8, 8);
    try {
        node.link->Send(c, sizeof c);
    } catch (const WSockException& e) {
        std::fprintf(stderr, "WallMaster: node %s is gone (%s)\n", node.name.c_str(),
                     e.Describe().c_str());
        node.alive = false;
    }
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        Usage();
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    try {
        WSock reports(true);
        reports.Bind(static_cast<std::uint16_t>(o.reportPort));
        // Wakes the loop when reports stop, so that nodes that are gone are noticed.
        reports.SetReceiveTimeout(500);
        const std::uint16_t reportPort = reports.LocalPort();
        g_pReports = &reports;
        struct Forget { // before `reports` goes, whichever way this block ends
            ~Forget() { g_pReports = nullptr; }
        } forget;

        std::vector<Node> nodes;
        for (std::size_t i = 0; i < o.nodes.size(); ++i) {
            Node node;
            node.name = o.nodes[i];
            WSockPeer peer;
            if (!Resolve(node.name, peer)) {
                std::fprintf(stderr, "WallMaster: %s is not HOST:PORT of an IPv4 host\n",
                             node.name.c_str());
                return 2;
            }
            node.link = std::make_unique<WSock>(o.udp);
            node.link->Connect(peer);
            SendSetup(node, reportPort, o, static_cast<int>(i));
            std::printf("WallMaster: node %zu at %s\n", i, node.name.c_str());
            nodes.push_back(std::move(node));
        }

        // Lockstep: frame n is permitted once every node has drawn (reported) frame n. A
        // waiting node repeats its report about every 100 ms, so this loop wakes at least
        // that often while any node lives.
        std::int64_t permitted = 0;
        auto lastProgress = std::chrono::steady_clock::now();
        while (!g_interrupted) {
            std::uint8_t report[64];
            WSockPeer from;
            const std::size_t n = reports.Receive(report, sizeof report, &from);
            if (n == 16) {
                std::int64_t frame = 0;
                std::int32_t index = 0;
                std::memcpy(&frame, report, 8);
                std::memcpy(&index, report + 8, 4);
                if (index >= 0 && static_cast<std::size_t>(index) < nodes.size()) {
                    Node& node = nodes[static_cast<std::size_t>(index)];
                    node.reported = std::max(node.reported, frame);
                }
            }
            std::int64_t slowest = INT64_MAX;
            bool anyAlive = false;
            for (const Node& node : nodes) {
                if (node.alive) {
                    slowest = std::min(slowest, node.reported);
                    anyAlive = true;
                }
            }
            if (!anyAlive) {
                break;
            }
            if (o.frames >= 0 && slowest >= o.frames) {
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            // Permit again when nothing moved for a while: a permit datagram may be lost.
            if (slowest > permitted || now - lastProgress > std::chrono::milliseconds(500)) {
                permitted = std::max(permitted, slowest);
                for (Node& node : nodes) {
                    SendCommand(node, 5, static_cast<std::uint64_t>(permitted));
                }
                lastProgress = now;
            }
        }
        for (Node& node : nodes) {
            SendCommand(node, 4);
        }
        std::printf("WallMaster: %lld frames in lockstep; nodes closed\n",
                    static_cast<long long>(permitted));
    } catch (const WSockException& e) {
        std::fprintf(stderr, "WallMaster: %s\n", e.Describe().c_str());
        return 1;
    }
    return 0;
}
