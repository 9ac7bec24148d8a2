#pragma once
// The render node of a display wall. A master program (not part of this one) connects to the
// node's port, sends its place on the wall, then 32-byte commands (input, frame permits,
// display mode, close); the node reports each drawn frame in 16 bytes and waits for the permit
// of the next, so every tile shows the same frame.
//
// Set-up, master to node, six 4-byte values (one datagram each over UDP):
//   master IPv4 address (network order) | report port (int32, low 16 bits) | rows | columns |
//   client index (row * columns + column, row 0 at the bottom) | view mode (float, 0 = tile)
// Command, master to node, 32 bytes little-endian:
//   +0 type | +4 - | +8 message, key or permit low half | +12 wParam, key-down and Alt bytes
//   or permit high half | +16 x (low 16 bits), y (high 16 bits) | +20 cursor x | +24 cursor y
//   | +28 -, places in 1/2048 of the node's back-buffer width and height.
//   Types: 1 mouse or key message, 2 key, 3 cursor, 4 close, 5 frame permit, 7 full screen,
//   8 windowed; other types are ignored.
// Report, node to master over UDP: +0 frame (int64) | +8 client index (int32) | +12 zero.
//
// Threads: the receive thread only checks and queues; input is applied on the main thread at
// the start of the next frame, and permits, display mode and the end of the node are atomics.
// A closed connection, a failed receive or a close command end the node with exit code 0.
#include "platform/framework/WindowMessages.h"
#include "platform/math/Types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class WSock;
class WorkerThread;
struct WSockPeer;

// ---- node state ---------------------------------------------------------------------------

extern WSock* g_pReceiveSocket;        ///< the master's link: datagram or stream
extern WSock* g_pReportSocket;         ///< datagram socket to the master's report port
extern std::uint32_t g_nMasterAddress; ///< IPv4, network byte order
extern std::int32_t g_iMasterPort;     ///< the low 16 bits are the report port
extern std::int32_t g_iTileRows;
extern std::int32_t g_iTileColumns;
extern float g_fClusterViewMode; ///< 0 the tile's share of one view; other: a shifted eye
extern WorkerThread* g_pClusterThread;

inline constexpr std::size_t kClusterCommandSize = 32;
inline constexpr std::size_t kClusterReportSize = 16;
inline constexpr std::int64_t kMaxClusterTiles = 1024;

// ---- socket steps on the node's two sockets (throw WSockException) ------------------------

/// Binds g_pReceiveSocket to every local interface on `port`; a stream socket also listens.
void ServerOpenPort(int port);
/// A stream socket accepts its master (and takes no other); a datagram socket returns.
void ServerWaitForConnect();
/// Fixes g_pReportSocket's peer: g_nMasterAddress and the low 16 bits of `port`.
void ConnectServer(int port);
/// Sends the 16 bytes of a report on g_pReportSocket.
void SendData(const void* pBuffer);
/// One whole value: a stream's next `length` bytes (0 when the master closed the connection);
/// a datagram socket's next datagram, whose full size is returned and may differ from
/// `length`, with its sender in `pFrom`.
std::size_t ReciveData(WSock* pSocket, void* pBuffer, std::size_t length,
                       WSockPeer* pFrom = nullptr);
/// A set-up value: four bytes from the master as a little-endian integer or a float. Over UDP
/// the first set-up datagram chooses the master; datagrams from others or of another size are
/// dropped. Throws when the master is gone.
std::int32_t ReceiveInt();
float ReceiveFloat();

// ---- start, protocol, frame synchronisation -----------------------------------------------

/// Creates g_pReceiveSocket on `port` (1 to 65535), binds it and, for a stream, waits for the
/// master. False, with the reason shown in an error box and no socket left, on failure.
bool OpenClusterPort(int port, bool udp);
/// Reads the wall layout into the node state and connects the report socket. False, with
/// `pError` naming the values, when the layout is refused; socket failures throw.
bool ReceiveClusterSetup(std::string* pError);
/// The receive thread: takes commands until the node ends; the parameter is not used.
std::uint32_t ClusterReceiveThreadProc(void* pParameter);
/// The projection of this node's tile for a back buffer of `aspect` = width / height; also
/// places the camera (the eye at the origin for tiles, a shifted eye otherwise).
math::Matrix* ComputeTileProjection(math::Matrix* pOut, float aspect, float zn, float zf,
                                    int columns, int rows);
/// Applies the input queued by the receive thread (main thread, start of a frame) and ends
/// the main loop once the node has been told to end.
void ApplyClusterInput();
/// Sleeps 1 ms at a time until the master permits the frame about to be counted, repeating
/// the report every 100 sleeps; returns early when the node ends or the window closes.
void WaitForPermittedFrame();
/// The end of a drawn frame: report, wait for the permit, count, follow the display mode.
void SyncClusterFrame();
/// True once a close command, a closed connection or a receive failure ended the node.
bool IsClusterQuitRequested();

/// What the node calls of the application; the defaults are the program's own (the message
/// and keyboard callbacks, the framework's cursor, back buffer, display mode and shut-down).
struct ClusterHost {
    std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool*, void*)> msgProc;
    std::function<void(UINT, bool, bool, void*)> keyboardProc;
    std::function<void(int, int)> setCursorPos; ///< client-area pixels
    std::function<void(std::uint32_t&, std::uint32_t&)> getBackBufferSize;
    std::function<HWND()> getWindow;
    std::function<bool()> isWindowed;
    std::function<void()> toggleFullScreen;
    std::function<bool()> isCloseRequested;
    std::function<void(int)> shutdown; ///< ends the main loop with this exit code
};
ClusterHost& GetClusterHost();
ClusterHost DefaultClusterHost();

/// Messages the node dropped, by kind (each kind is also reported once on stderr).
enum class ClusterDrop {
    WrongSize,       ///< a datagram of another size than a set-up value or a command
    ForeignSender,   ///< a datagram from someone other than the master
    NotInputMessage, ///< a type 1 message that is no key or mouse message
    BadKey,          ///< a key code outside 1 to 254
    QueueFull,       ///< input arriving faster than the frames take it
    Count
};
std::int64_t GetClusterDropCount(ClusterDrop kind);
