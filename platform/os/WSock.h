#pragma once
// Blocking IPv4 sockets for the render node of a display wall: one datagram or stream socket
// per object (for a stream server also the one connection it accepted), closed with the object.
// Every failure throws a WSockException naming the failed step; nothing returns an error code.
//
// A stream server serves one peer: once it has accepted a connection it closes its listening
// socket, so nobody else can connect.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

/// A failed socket step: the errno of the call (0 when the peer closed a stream connection) and
/// the step's name ("ServerOpenPort:Bind", "ReciveData:recv", ...).
struct WSockException {
    std::int32_t code = 0;
    std::string where;

    /// "ServerOpenPort:Bind failed: Address already in use".
    std::string Describe() const;
};

/// An IPv4 address (network byte order) and port (host byte order).
struct WSockPeer {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    bool operator==(const WSockPeer&) const = default;
};

class WSock {
public:
    /// A datagram socket when `udp`, else a stream socket. Throws "WSStartup" or
    /// "SocketCreation"; the instance count is unchanged after a throw.
    explicit WSock(bool udp);
    ~WSock();
    WSock(const WSock&) = delete;
    WSock& operator=(const WSock&) = delete;

    /// Starts the socket library for the first live object; POSIX sockets need no start-up,
    /// so this only counts and returns 0.
    static int Startup();

    /// Live WSock objects.
    static std::atomic<std::int32_t> s_nInstances;
    /// How often the library was started and shut down (with the first and after the last
    /// object).
    static std::atomic<std::int32_t> s_nStartups;
    static std::atomic<std::int32_t> s_nCleanups;

    bool IsDatagram() const { return m_bUdp; }

    /// Binds to every local interface on `port` (0: a free port of the system's choice);
    /// throws "ServerOpenPort:Bind".
    void Bind(std::uint16_t port);
    /// Throws "ServerOpenPort:Listen".
    void Listen(int backlog);
    /// Stream sockets: accepts one connection and closes the listening socket; throws
    /// "ServerWaitForConnect:Accept". Datagram sockets: returns at once.
    void AcceptOne();
    /// Fixes the peer (datagram sockets then take data from it only) or connects a stream
    /// socket; throws `where` ("ConnectServer" unless given).
    void Connect(const WSockPeer& peer, const char* where = "ConnectServer");
    /// Sends all `length` bytes: a stream server on its accepted connection, other sockets on
    /// their own (datagram sockets to their connected peer); throws "SendData:send".
    void Send(const void* buffer, std::size_t length);
    /// Stream sockets: reads exactly `length` bytes and returns `length`, or 0 when the peer
    /// closed the connection before all of them arrived. Datagram sockets: takes one datagram
    /// and returns its full size, which may be more than `length` (the rest is dropped) or
    /// less; `pFrom` receives its sender. Both return 0 after ShutdownReceive. Throws
    /// "ReciveData:recv".
    std::size_t Receive(void* buffer, std::size_t length, WSockPeer* pFrom = nullptr);
    /// Datagram sockets: a Receive that waits longer than `milliseconds` returns 0 (0: wait
    /// for ever, the default).
    void SetReceiveTimeout(int milliseconds);
    /// Makes a Receive blocked in another thread return 0, and every later one; the handles
    /// stay open until the object is deleted. Safe from any thread.
    void ShutdownReceive();
    /// The local address and port of the connection or of the bound socket.
    WSockPeer LocalName() const;
    /// The bound local port (host byte order); 0 when not bound.
    std::uint16_t LocalPort() const;

private:
    int DataHandle() const { return m_hAccepted >= 0 ? m_hAccepted : m_hSocket; }

    bool m_bUdp;
    int m_hSocket = -1;            ///< the socket; for a stream server closed after the accept
    int m_hAccepted = -1;          ///< a stream server's accepted connection
    std::uint16_t m_localPort = 0; ///< kept when the listening socket closes
    std::atomic<bool> m_bShutdown{false};
};
