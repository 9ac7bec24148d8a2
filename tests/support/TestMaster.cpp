/*
 * Plays the master's side of the link to a node, for tests. Setup values and 32-byte commands go
 * out over m_link, which is TCP or UDP as the constructor is told, while 16-byte reports come in
 * on a UDP socket of their own. Connect comes first, since it stores the node's port and opens the
 * link; SendSetup then tells the node which port takes the reports. RawSocket owns one descriptor
 * and passes it on only by move.
 */
#include "tests/support/TestMaster.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testmaster {

namespace {

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// Lowest byte first, whatever the host's order: 0x0102 is stored as 02 01 00 00. The vector must
// already reach to at + 4.
void PutLE(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

} // namespace

// A failed socket call is not reported here; m_fd is then negative and later calls fail.
RawSocket::RawSocket(bool udp)
    : m_fd(::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0)), m_udp(udp) {
    if (!udp && m_fd >= 0) {
        // Each byte of a byte-by-byte send leaves as a segment of its own.
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
}

RawSocket::~RawSocket() { Close(); }

RawSocket::RawSocket(RawSocket&& other) noexcept : m_fd(other.m_fd), m_udp(other.m_udp) {
    // The source gives up the descriptor, or its destructor would close the one just moved.
    other.m_fd = -1;
}

RawSocket& RawSocket::operator=(RawSocket&& other) noexcept {
    // Moving a socket onto itself would otherwise close the descriptor it is meant to keep.
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        m_udp = other.m_udp;
        other.m_fd = -1;
    }
    return *this;
}

void RawSocket::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        // Makes a second Close do nothing; the system may by then have given the same number to
        // another socket.
        m_fd = -1;
    }
}

bool RawSocket::BindLoopback(std::uint16_t port) {
    const sockaddr_in a = Loopback(port);
    return ::bind(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

bool RawSocket::Listen() { return ::listen(m_fd, 4) == 0; }

bool RawSocket::ConnectLoopback(std::uint16_t port) {
    const sockaddr_in a = Loopback(port);
    return ::connect(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

// Gives the port the system picked after a bind to port 0. The result is 0 for a closed socket or
// a failed query.
std::uint16_t RawSocket::LocalPort() const {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        return 0;
    }
    return ntohs(a.sin_port);
}

bool RawSocket::Send(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    std::size_t sent = 0;
    // A stream may accept only part of the bytes, so TCP goes on from where it stopped. A datagram
    // is one send call, and the body runs once even for size 0. MSG_NOSIGNAL turns a closed peer
    // into an error instead of a signal that ends the test program.
    do {
        const ssize_t n = ::send(m_fd, p + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<std::size_t>(n);
    } while (!m_udp && sent < size);
    return true;
}

bool RawSocket::SendTo(std::uint16_t port, const void* data, std::size_t size) {
    const sockaddr_in a = Loopback(port);
    return ::sendto(m_fd, data, size, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(size);
}

std::optional<std::vector<std::uint8_t>> RawSocket::Receive(std::chrono::milliseconds timeout,
                                                            std::size_t maxSize) {
    if (m_fd < 0) {
        return std::nullopt;
    }
    pollfd p{m_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    // Covers both a timeout (0) and a failed poll (negative).
    if (ready <= 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(maxSize);
    const ssize_t n = ::recv(m_fd, bytes.data(), bytes.size(), 0);
    if (n < 0) {
        // A refused earlier datagram shows up here; report it as nothing received.
        return std::nullopt;
    }
    // An empty vector is a result of its own, unlike nullopt: the TCP peer has closed its side, or
    // an empty datagram came.
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
}

// The socket closes on return, which frees the port for the caller. Nothing reserves it after
// that, so it should be used soon.
std::uint16_t FreePort(bool udp) {
    RawSocket s(udp);
    if (!s.BindLoopback(0)) {
        return 0;
    }
    return s.LocalPort();
}

// Each parameter is named for its byte offset. Bytes 4 to 7 and 28 to 31 stay zero.
std::vector<std::uint8_t> MakeCommand(std::uint32_t type, std::uint32_t at8, std::uint32_t at12,
                                      std::uint32_t at16, std::int32_t at20, std::int32_t at24) {
    std::vector<std::uint8_t> c(32, 0);
    PutLE(c, 0, type);
    PutLE(c, 8, at8);
    PutLE(c, 12, at12);
    PutLE(c, 16, at16);
    PutLE(c, 20, static_cast<std::uint32_t>(at20));
    PutLE(c, 24, static_cast<std::uint32_t>(at24));
    return c;
}

TestMaster::TestMaster(bool udp) : m_udp(udp), m_report(true), m_link(udp), m_foreign(true) {
    // Bound at once so that ReportPort has a number to give before SendSetup runs.
    m_report.BindLoopback(0);
    m_foreign.BindLoopback(0);
}

bool TestMaster::Connect(std::uint16_t nodePort, std::chrono::milliseconds timeout) {
    m_nodePort = nodePort;
    if (m_udp) {
        // Connecting a UDP socket only fixes its peer, with no handshake, so this can succeed
        // before the node is up.
        return m_link.BindLoopback(0) && m_link.ConnectLoopback(nodePort);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_link.ConnectLoopback(nodePort)) {
        // Checked after a failed attempt, so even a zero timeout gets one try.
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // A refused connect leaves the socket unusable: start over with a new one.
        m_link = RawSocket(false);
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool TestMaster::SendSetup(std::int32_t rows, std::int32_t columns, std::int32_t clientIndex,
                           float viewMode, bool oneByteAtATime) {
    std::uint32_t viewBits = 0;
    // Copies the float's bits rather than converting its value: 1.0f becomes 0x3F800000, sent as
    // 00 00 80 3F.
    std::memcpy(&viewBits, &viewMode, 4);
    const std::uint32_t values[5] = {ReportPort(), static_cast<std::uint32_t>(rows),
                                     static_cast<std::uint32_t>(columns),
                                     static_cast<std::uint32_t>(clientIndex), viewBits};
    // The address in network byte order, as its four bytes in written order: 127.0.0.1.
    if (!SendBytes({127, 0, 0, 1}, oneByteAtATime)) {
        return false;
    }
    // Six sends of 4 bytes with the address, 24 bytes in all. Over UDP each is a datagram of its
    // own, so the order matters.
    for (std::uint32_t v : values) {
        std::vector<std::uint8_t> b(4);
        PutLE(b, 0, v);
        if (!SendBytes(b, oneByteAtATime)) {
            return false;
        }
    }
    return true;
}

bool TestMaster::SendBytes(const std::vector<std::uint8_t>& bytes, bool oneByteAtATime) {
    // Over UDP the flag is ignored, since splitting would change the datagrams themselves.
    if (!oneByteAtATime || m_udp) {
        return m_link.Send(bytes.data(), bytes.size());
    }
    for (std::uint8_t b : bytes) {
        if (!m_link.Send(&b, 1)) {
            return false;
        }
        // The pause gives the receiver time to read a byte before the next one arrives.
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool TestMaster::SendForeign(const std::vector<std::uint8_t>& bytes) {
    // Needs Connect first for m_nodePort. The datagram leaves from a port other than the link's.
    return m_foreign.SendTo(m_nodePort, bytes.data(), bytes.size());
}

bool TestMaster::Key(std::uint32_t virtualKey, bool down, bool alt) {
    // Bit 0 is down and bit 8 is alt: alt held with the key down gives 0x101, a plain release
    // gives 0.
    const std::uint32_t flags = (down ? 1u : 0u) | (alt ? 0x100u : 0u);
    return SendBytes(MakeCommand(2, virtualKey, flags));
}

bool TestMaster::Message(std::uint32_t msg, std::uint32_t wParam, std::uint16_t x,
                         std::uint16_t y) {
    // x fills the low half and y the high half: x = 10, y = 20 gives 0x0014000A.
    return SendBytes(MakeCommand(1, msg, wParam, (std::uint32_t(y) << 16) | x));
}

bool TestMaster::Cursor(std::int32_t x, std::int32_t y) {
    // Uses the signed fields at 20 and 24, so negative positions survive as two's complement.
    return SendBytes(MakeCommand(3, 0, 0, 0, x, y));
}

// Only sends the command; the link's socket stays open.
bool TestMaster::Close() { return SendBytes(MakeCommand(4)); }

bool TestMaster::Permit(std::int64_t frame) {
    // The low half goes to offset 8 and the high half to 12, which together form one little-endian
    // 64-bit number.
    const auto v = static_cast<std::uint64_t>(frame);
    return SendBytes(
        MakeCommand(5, static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)));
}

bool TestMaster::FullScreen(bool on) { return SendBytes(MakeCommand(on ? 7 : 8)); }

std::optional<Report> TestMaster::NextReport(std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so datagrams of the wrong size cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        const auto bytes = m_report.Receive(left);
        if (!bytes) {
            return std::nullopt;
        }
        if (bytes->size() != 16) {
            continue;
        }
        Report r;
        // Copied by memcpy, as the byte buffer holds no Report object. The fields are taken in the
        // host's byte order.
        std::memcpy(&r.frame, bytes->data(), 8);
        std::memcpy(&r.clientIndex, bytes->data() + 8, 4);
        std::memcpy(&r.reserved, bytes->data() + 12, 4);
        return r;
    }
}

std::optional<Report> TestMaster::ReportOfAtLeast(std::int64_t frame,
                                                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto r = NextReport(left);
        // Older reports are read and dropped, so a later call cannot see them. Once the time is
        // up, NextReport gets no positive wait and returns nullopt, which ends the loop.
        if (!r || r->frame >= frame) {
            return r;
        }
    }
}

} // namespace testmaster
