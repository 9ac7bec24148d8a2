#include "platform/os/WSock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

std::atomic<std::int32_t> WSock::s_nInstances{0};
std::atomic<std::int32_t> WSock::s_nStartups{0};
std::atomic<std::int32_t> WSock::s_nCleanups{0};

namespace {

[[noreturn]] void Throw(const char* where, int code = errno) { throw WSockException{code, where}; }

sockaddr_in ToAddress(const WSockPeer& peer) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = peer.address;
    a.sin_port = htons(peer.port);
    return a;
}

void CloseHandle(int& h) {
    if (h >= 0) {
        ::close(h);
        h = -1;
    }
}

/// Counts one more live object, starting the library with the first; the count is taken back
/// if the constructor fails later.
class InstanceCount {
public:
    InstanceCount() {
        if (WSock::s_nInstances.load() == 0) {
            const int result = WSock::Startup();
            if (result != 0) {
                Throw("WSStartup", result);
            }
        }
        ++WSock::s_nInstances;
    }
    static void Release() {
        if (--WSock::s_nInstances == 0) {
            ++WSock::s_nCleanups; // POSIX sockets need no library shut-down
        }
    }
};

} // namespace

std::string WSockException::Describe() const {
    if (code == 0) {
        return where + " failed: the peer closed the connection";
    }
    return where + " failed: " + std::strerror(code);
}

int WSock::Startup() {
    ++s_nStartups;
    return 0;
}

WSock::WSock(bool udp) : m_bUdp(udp) {
    InstanceCount counted;
    m_hSocket = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (m_hSocket < 0) {
        const int code = errno;
        InstanceCount::Release();
        Throw("SocketCreation", code);
    }
}

WSock::~WSock() {
    CloseHandle(m_hSocket);
    CloseHandle(m_hAccepted);
    InstanceCount::Release();
}

void WSock::Bind(std::uint16_t port) {
    if (!m_bUdp) {
        // A node restarted on the same port must not wait for the old connection's TIME_WAIT.
        const int on = 1;
        ::setsockopt(m_hSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    const sockaddr_in a = ToAddress(WSockPeer{htonl(INADDR_ANY), port});
    if (::bind(m_hSocket, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        Throw("ServerOpenPort:Bind");
    }
}

void WSock::Listen(int backlog) {
    if (::listen(m_hSocket, backlog) != 0) {
        Throw("ServerOpenPort:Listen");
    }
}

void WSock::AcceptOne() {
    if (m_bUdp) {
        return;
    }
    int h;
    do {
        h = ::accept4(m_hSocket, nullptr, nullptr, SOCK_CLOEXEC);
    } while (h < 0 && errno == EINTR);
    if (h < 0) {
        Throw("ServerWaitForConnect:Accept");
    }
    CloseHandle(m_hAccepted);
    m_hAccepted = h;
    // One master: nobody else may connect once it has.
    m_localPort = LocalPort();
    CloseHandle(m_hSocket);
}

void WSock::Connect(const WSockPeer& peer, const char* where) {
    const sockaddr_in a = ToAddress(peer);
    if (::connect(m_hSocket, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        Throw(where);
    }
}

void WSock::Send(const void* buffer, std::size_t length) {
    const char* p = static_cast<const char*>(buffer);
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::send(DataHandle(), p + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Throw("SendData:send");
        }
        sent += static_cast<std::size_t>(n);
        if (m_bUdp) {
            break; // a datagram goes whole or not at all
        }
    }
}

std::size_t WSock::Receive(void* buffer, std::size_t length, WSockPeer* pFrom) {
    char* p = static_cast<char*>(buffer);
    if (m_bUdp) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n;
        do {
            // MSG_TRUNC: the datagram's real size, so a caller can drop one of the wrong size.
            n = ::recvfrom(m_hSocket, p, length, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                           &fromLength);
        } while (n < 0 && errno == EINTR && !m_bShutdown.load());
        if (m_bShutdown.load() || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
            return 0;
        }
        if (n < 0) {
            Throw("ReciveData:recv");
        }
        if (pFrom != nullptr) {
            pFrom->address = from.sin_addr.s_addr;
            pFrom->port = ntohs(from.sin_port);
        }
        return static_cast<std::size_t>(n);
    }
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::recv(DataHandle(), p + got, length - got, 0);
        if (m_bShutdown.load()) {
            return 0;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Throw("ReciveData:recv");
        }
        if (n == 0) {
            return 0; // closed, possibly in the middle of a value: nothing whole arrived
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

void WSock::SetReceiveTimeout(int milliseconds) {
    timeval t{};
    t.tv_sec = milliseconds / 1000;
    t.tv_usec = (milliseconds % 1000) * 1000;
    ::setsockopt(m_hSocket, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
}

void WSock::ShutdownReceive() {
    m_bShutdown.store(true);
    // Linux wakes a blocked recv on both kinds of socket; the handle stays valid until the
    // destructor, so the woken thread never reads a closed or reused descriptor.
    ::shutdown(DataHandle(), SHUT_RDWR);
}

std::uint16_t WSock::LocalPort() const {
    if (m_hSocket < 0) {
        return m_localPort;
    }
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (::getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        return 0;
    }
    return ntohs(a.sin_port);
}

WSockPeer WSock::LocalName() const {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (::getsockname(DataHandle(), reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        return WSockPeer{};
    }
    return WSockPeer{a.sin_addr.s_addr, ntohs(a.sin_port)};
}
