#pragma once
// A display-wall master for tests, on loopback: it connects to a render node (stream) or sends
// to it (datagram), sends the wall layout and 32-byte commands, and takes the node's 16-byte
// frame reports on a datagram port of its own. Raw POSIX sockets, so that tests can also send
// what a well-behaved master never would: short values, odd sizes, foreign senders.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testmaster {

using namespace std::chrono_literals;

/// One IPv4 socket, closed with the object.
class RawSocket {
public:
    RawSocket() = default;
    explicit RawSocket(bool udp);
    ~RawSocket();
    RawSocket(RawSocket&& other) noexcept;
    RawSocket& operator=(RawSocket&& other) noexcept;
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Handle() const { return m_fd; }
    void Close();
    /// Binds to 127.0.0.1 (port 0: the system's choice); false on failure.
    bool BindLoopback(std::uint16_t port = 0);
    bool Listen();
    /// Connects to 127.0.0.1:port (datagram sockets: fixes the peer); false on failure.
    bool ConnectLoopback(std::uint16_t port);
    std::uint16_t LocalPort() const;
    /// Sends the bytes (a datagram socket: as one datagram); false on failure.
    bool Send(const void* data, std::size_t size);
    /// A datagram to 127.0.0.1:port from this socket.
    bool SendTo(std::uint16_t port, const void* data, std::size_t size);
    /// Waits up to `timeout` for data; the bytes received (one datagram, or what a stream had),
    /// nothing on time-out, an empty vector when a stream was closed.
    std::optional<std::vector<std::uint8_t>> Receive(std::chrono::milliseconds timeout,
                                                     std::size_t maxSize = 65536);

private:
    int m_fd = -1;
    bool m_udp = false;
};

/// A free loopback port of the given kind (bound and released; good enough for tests).
std::uint16_t FreePort(bool udp);

/// The 32-byte command: type at 0, then the words at 8, 12, 16, 20, 24 (little-endian).
std::vector<std::uint8_t> MakeCommand(std::uint32_t type, std::uint32_t at8 = 0,
                                      std::uint32_t at12 = 0, std::uint32_t at16 = 0,
                                      std::int32_t at20 = 0, std::int32_t at24 = 0);

struct Report {
    std::int64_t frame = 0;
    std::int32_t clientIndex = 0;
    std::uint32_t reserved = 0;
};

class TestMaster {
public:
    /// A master speaking datagrams (`udp`) or a stream to its node; its report port is open
    /// from here on.
    explicit TestMaster(bool udp);

    std::uint16_t ReportPort() const { return m_report.LocalPort(); }
    /// Stream: connects, retrying until the node listens or `timeout` passes. Datagram: the
    /// node's port for later sends. False on failure.
    bool Connect(std::uint16_t nodePort, std::chrono::milliseconds timeout = 10s);
    /// The six set-up values: this master's loopback address and report port, then the wall.
    /// `oneByteAtATime` sends a stream byte by byte with short pauses.
    bool SendSetup(std::int32_t rows, std::int32_t columns, std::int32_t clientIndex,
                   float viewMode = 0.0f, bool oneByteAtATime = false);
    /// Raw bytes: a stream's next bytes, or one datagram.
    bool SendBytes(const std::vector<std::uint8_t>& bytes, bool oneByteAtATime = false);
    /// A datagram from another socket (another port on this host) to the node.
    bool SendForeign(const std::vector<std::uint8_t>& bytes);

    bool Key(std::uint32_t virtualKey, bool down, bool alt = false);
    /// A type 1 message; x and y in 1/2048 of the node's back buffer.
    bool Message(std::uint32_t msg, std::uint32_t wParam, std::uint16_t x = 0, std::uint16_t y = 0);
    bool Cursor(std::int32_t x, std::int32_t y);
    bool Close();
    bool Permit(std::int64_t frame);
    bool FullScreen(bool on);

    /// The next report within `timeout`.
    std::optional<Report> NextReport(std::chrono::milliseconds timeout = 5s);
    /// Reports until one of at least `frame` arrives (within `timeout` in total).
    std::optional<Report> ReportOfAtLeast(std::int64_t frame,
                                          std::chrono::milliseconds timeout = 10s);
    /// Ends the stream connection (the node sees its master gone).
    void Disconnect() { m_link.Close(); }
    /// Closes the report port: the node's reports are refused from then on.
    void CloseReportPort() { m_report.Close(); }

private:
    bool m_udp;
    RawSocket m_report;
    RawSocket m_link;
    RawSocket m_foreign;
    std::uint16_t m_nodePort = 0;
};

} // namespace testmaster
