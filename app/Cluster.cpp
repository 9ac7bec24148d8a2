/*
 * Runs one node of a tiled display in step with its master. A start opens the port, reads the wall
 * layout on the calling thread and only then creates the receive thread; a stop wakes and joins
 * that thread before the sockets are freed. The receive thread turns commands into queue entries
 * or atomic flags and calls nothing of the application. The main thread takes the queue at the
 * start of a frame and, after drawing, reports the frame and waits until the master permits it.
 * The two threads share the queue under its mutex, the atomics, and the master's address, which is
 * fixed before the thread exists.
 */
#include "app/Cluster.h"

#include "app/App.h"
#include "app/Services.h"
#include "core/WorkerThread.h"
#include "platform/framework/DXUT.h"
#include "platform/math/Math.h"
#include "platform/os/Modal.h"
#include "platform/os/Threads.h"
#include "platform/os/WSock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <vector>

// Both sockets are owned here and are null while not in use; the receive thread reads this pointer
// without a lock, so it may change only while that thread is not running.
WSock* g_pReceiveSocket = nullptr;
WSock* g_pReportSocket = nullptr;
std::uint32_t g_nMasterAddress = 0;
std::int32_t g_iMasterPort = 0;
std::int32_t g_iTileRows = 0;
std::int32_t g_iTileColumns = 0;
float g_fClusterViewMode = 0.0f;
WorkerThread* g_pClusterThread = nullptr;

namespace {

// Message numbers a master may send as a type 1 command: the key and the mouse messages.
constexpr UINT kFirstKeyMessage = 0x0100;
constexpr UINT kLastKeyMessage = 0x0109;
// Both limits are inclusive, so codes 0 and 255 are refused.
constexpr std::uint32_t kFirstKeyCode = 1;
constexpr std::uint32_t kLastKeyCode = 254;
// Input waiting for the next frame; beyond this the master floods a node that cannot follow.
constexpr std::size_t kMaxQueuedInput = 65536;
// Places in commands are in 1/2048 of the back buffer's width and height.
constexpr std::int64_t kPlaceUnits = 2048;

/// One input command, checked, waiting for the main thread.
struct PendingInput {
    // The kind decides which fields count: Message uses all four, Key only a and b, Cursor only x
    // and y. Places stay in master units here because the back buffer's size is read on the main
    // thread when the input is applied.
    enum class Kind { Message, Key, Cursor } kind;
    std::uint32_t a = 0; ///< message number or key code
    std::uint32_t b = 0; ///< wParam; for keys bit 0 down, bit 1 Alt
    std::int64_t x = 0;  ///< place in 1/2048 units
    std::int64_t y = 0;
};

std::atomic<bool> s_bQuit{false};     // the node ends (close, master gone, receive failure)
std::atomic<bool> s_bStopping{false}; // StopClusterNode is waking the receive thread
bool s_bShutdownSent = false;         // main thread: the main loop was told to end

// Over UDP the sender of the first set-up value is the master; written before the receive
// thread starts, read by it afterwards.
WSockPeer s_master;
// Stays false for a stream socket, where the accepted connection itself identifies the master.
bool s_bMasterKnown = false;

// Guards s_queue alone and is held just for a push, a swap or a clear, so the receive thread never
// waits for an input handler to finish.
std::mutex s_queueMutex;
std::vector<PendingInput> s_queue;

// Count must remain the last enumerator: it sizes both arrays, and a kind placed after it would
// index past their ends.
constexpr std::size_t kDropKinds = static_cast<std::size_t>(ClusterDrop::Count);
std::array<std::atomic<std::int64_t>, kDropKinds> s_drops{};
std::array<std::atomic<bool>, kDropKinds> s_dropReported{};
std::atomic<bool> s_bReportFailureShown{false};

const char* DropText(ClusterDrop kind) {
    switch (kind) {
    case ClusterDrop::WrongSize:
        return "dropped a datagram of the wrong size (set-up values are 4 bytes, commands 32)";
    case ClusterDrop::ForeignSender:
        return "dropped a datagram from a sender other than the master";
    case ClusterDrop::NotInputMessage:
        return "dropped a message command that is no key or mouse message";
    case ClusterDrop::BadKey:
        return "dropped a key command with a key code outside 1 to 254";
    case ClusterDrop::QueueFull:
        return "dropped input arriving faster than the frames take it";
    case ClusterDrop::Count:
        break;
    }
    return "dropped a message";
}

/// Counts a dropped message; the first of each kind is reported on stderr (a message box
/// would stall the wall).
void Drop(ClusterDrop kind) {
    const auto i = static_cast<std::size_t>(kind);
    ++s_drops[i];
    // exchange returns the old value, so just one caller sees false and prints, while the counter
    // above goes up for every drop.
    if (!s_dropReported[i].exchange(true)) {
        std::fprintf(stderr, "Render node: %s\n", DropText(kind));
    }
}

void ShowStartError(const std::string& text) {
    os::Modal().MessageBox("The render node cannot start: " + text, "Error", os::MessageIcon::Error,
                           os::MessageButtons::Ok);
}

// Call this only when the receive thread has ended or was never started. Setting the pointers to
// null makes a second call harmless and lets SendFrameReport see that there is no report socket.
void DeleteSockets() {
    delete g_pReceiveSocket;
    g_pReceiveSocket = nullptr;
    delete g_pReportSocket;
    g_pReportSocket = nullptr;
}

// Runs before the receive thread exists, so the plain variables need no lock. With both frame
// numbers at 0 the first frame needs no permit from the master.
void ResetNodeState() {
    s_bQuit = false;
    s_bStopping = false;
    s_bShutdownSent = false;
    s_bMasterKnown = false;
    s_master = WSockPeer{};
    {
        std::lock_guard lock(s_queueMutex);
        s_queue.clear();
    }
    for (std::size_t i = 0; i < kDropKinds; ++i) {
        s_drops[i] = 0;
        s_dropReported[i] = false;
    }
    s_bReportFailureShown = false;
    g_nClusterFrame = 0;
    g_nPermittedFrame = 0;
    g_bFullScreenRequested = false;
}

// Built from single bytes, so neither the machine's byte order nor the alignment of p matters: 00
// 08 00 00 gives 8 << 8 = 2048. The casts come before the shifts because a byte shifted by 24 as a
// signed int could overflow.
std::uint32_t GetLE32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Writes the lowest byte first: 258 in 4 bytes becomes 02 01 00 00.
void PutLE(std::uint8_t* p, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Returns only with four bytes from the master. A stream delivers them or throws; over UDP the
// loop discards unsuitable datagrams and waits for the next.
void ReceiveSetupValue(std::uint8_t (&value)[4]) {
    for (;;) {
        WSockPeer from;
        const std::size_t n = ReciveData(g_pReceiveSocket, value, sizeof value, &from);
        if (!g_pReceiveSocket->IsDatagram()) {
            if (n == 0) {
                // Zero bytes mean that the master closed the connection. The exception passes
                // through ReceiveInt or ReceiveFloat up to StartClusterNode, so a half-read layout
                // never starts the node.
                throw WSockException{0, "ReciveData:recv"};
            }
            return;
        }
        // Still needed after Connect, since datagrams from others may have been waiting in the
        // socket already. The sender is tested before the size, so a foreign datagram of a wrong
        // size counts as ForeignSender.
        if (s_bMasterKnown && from != s_master) {
            Drop(ClusterDrop::ForeignSender);
            continue;
        }
        // This comes before the master is chosen, so a datagram of another size can't make its
        // sender the master.
        if (n != sizeof value) {
            Drop(ClusterDrop::WrongSize);
            continue;
        }
        if (!s_bMasterKnown) {
            // From now on the socket takes datagrams from the master only.
            s_master = from;
            s_bMasterKnown = true;
            g_pReceiveSocket->Connect(from, "ReceiveClusterSetup:Connect");
        }
        return;
    }
}

void Queue(const PendingInput& input) {
    std::lock_guard lock(s_queueMutex);
    // When the queue is full the new input is lost and the older input keeps its order. Drop takes
    // no lock, so calling it with the mutex held can't deadlock.
    if (s_queue.size() >= kMaxQueuedInput) {
        Drop(ClusterDrop::QueueFull);
        return;
    }
    s_queue.push_back(input);
}

/// Checks one command and queues or applies it; false when it ends the node.
bool HandleCommand(const std::uint8_t* c) {
    // c must point to a whole 32-byte command, as the furthest field read ends at offset 27.
    // Dropped and unknown commands also return true; only type 4 ends the node.
    switch (GetLE32(c)) {
    case 1: {
        const UINT msg = GetLE32(c + 8);
        const std::uint32_t wParam = GetLE32(c + 12);
        const std::uint32_t lParam = GetLE32(c + 16);
        const bool key = msg >= kFirstKeyMessage && msg <= kLastKeyMessage;
        const bool mouse = msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST;
        if (!key && !mouse) {
            Drop(ClusterDrop::NotInputMessage);
        } else if (key && (wParam < kFirstKeyCode || wParam > kLastKeyCode)) {
            Drop(ClusterDrop::BadKey);
        } else {
            // The low half of lParam is x and the high half y: 0x04000200 gives x = 512 and y =
            // 1024, which is pixel (480, 540) on a back buffer of 1920 x 1080.
            Queue({PendingInput::Kind::Message, msg, wParam, lParam & 0xFFFF, lParam >> 16});
        }
        return true;
    }
    case 2: {
        const std::uint32_t vk = GetLE32(c + 8);
        if (vk < kFirstKeyCode || vk > kLastKeyCode) {
            Drop(ClusterDrop::BadKey);
            return true;
        }
        // Any nonzero byte counts as set, so the bytes 1 and 1 give flags 3: key down with Alt.
        const std::uint32_t flags = (c[12] != 0 ? 1u : 0u) | (c[13] != 0 ? 2u : 0u);
        Queue({PendingInput::Kind::Key, vk, flags, 0, 0});
        return true;
    }
    case 3:
        // Cursor places are signed, so negative values reach the queue and become pixel 0 in
        // ToPixel.
        Queue({PendingInput::Kind::Cursor, 0, 0, static_cast<std::int32_t>(GetLE32(c + 20)),
               static_cast<std::int32_t>(GetLE32(c + 24))});
        return true;
    case 4:
        // Only the flag is set here; the main loop has to be ended by the main thread, which does
        // so in EndMainLoopOnce.
        s_bQuit = true;
        return false;
    case 5:
        // Joins two 32-bit halves: low 5 and high 1 give 4294967301. Each permit replaces the one
        // before it, whatever its value.
        g_nPermittedFrame.store(static_cast<std::int64_t>(std::uint64_t(GetLE32(c + 8)) |
                                                          std::uint64_t(GetLE32(c + 12)) << 32));
        return true;
    case 7:
        g_bFullScreenRequested.store(true);
        return true;
    case 8:
        g_bFullScreenRequested.store(false);
        return true;
    default: // 6 and unknown types change nothing
        return true;
    }
}

/// A place in 1/2048 units as a pixel of a back buffer `size` pixels long, kept inside it.
std::int64_t ToPixel(std::int64_t units, std::uint32_t size) {
    // A back buffer of size 0 has no last pixel, and the limit below would give -1 for it.
    if (size == 0 || units <= 0) {
        return 0;
    }
    // The product is formed in 64 bits, which hold any 32-bit place times any 32-bit size. With
    // size 1920, place 1024 gives 960, and place 2048 gives 1920, which is limited to the last
    // pixel, 1919.
    return std::min<std::int64_t>(units * size / kPlaceUnits, std::int64_t(size) - 1);
}

void EndMainLoopOnce() {
    // Both frame functions call this, so the quit flag is seen many times. s_bShutdownSent is set
    // before the host is called, so a nested call can't ask for a second shutdown.
    if (s_bQuit.load() && !s_bShutdownSent) {
        s_bShutdownSent = true;
        if (GetClusterHost().shutdown) {
            GetClusterHost().shutdown(0);
        }
    }
}

} // namespace

// ---- sockets ------------------------------------------------------------------------------

void ServerOpenPort(int port) {
    g_pReceiveSocket->Bind(static_cast<std::uint16_t>(port));
    if (!g_pReceiveSocket->IsDatagram()) {
        g_pReceiveSocket->Listen(10);
    }
}

void ServerWaitForConnect() { g_pReceiveSocket->AcceptOne(); }

void ConnectServer(int port) {
    // The mask keeps the low 16 bits of the port: 70000 becomes 4464.
    g_pReportSocket->Connect(
        WSockPeer{g_nMasterAddress, static_cast<std::uint16_t>(port & 0xFFFF)});
}

void SendData(const void* pBuffer) { g_pReportSocket->Send(pBuffer, kClusterReportSize); }

std::size_t ReciveData(WSock* pSocket, void* pBuffer, std::size_t length, WSockPeer* pFrom) {
    return pSocket->Receive(pBuffer, length, pFrom);
}

std::int32_t ReceiveInt() {
    std::uint8_t value[4];
    ReceiveSetupValue(value);
    return static_cast<std::int32_t>(GetLE32(value));
}

float ReceiveFloat() {
    std::uint8_t value[4];
    ReceiveSetupValue(value);
    const std::uint32_t bits = GetLE32(value);
    // The bits are copied, not converted: the bytes 00 00 80 3F give 1.0. memcpy does this without
    // breaking the aliasing rules.
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// ---- start and end ------------------------------------------------------------------------

bool OpenClusterPort(int port, bool udp) {
    // Done before the port is checked, so a failed start also leaves cleared counters and flags.
    ResetNodeState();
    if (port < 1 || port > 65535) {
        ShowStartError(fmt::format("the port {} is not one of 1 to 65535.", port));
        return false;
    }
    try {
        // The pointer is overwritten without a delete, so a running node must go through
        // StopClusterNode first. For a stream, the steps below block until the master connects.
        g_pReceiveSocket = new WSock(udp);
        ServerOpenPort(port);
        ServerWaitForConnect();
    } catch (const WSockException& e) {
        ShowStartError(fmt::format("{} (port {}).", e.Describe(), port));
        DeleteSockets();
        return false;
    }
    return true;
}

// The values carry no labels, so the order of these reads is the protocol: moving one would shift
// the meaning of those after it. A refused layout stays in the globals, but no report socket is
// made for it.
bool ReceiveClusterSetup(std::string* pError) {
    std::uint8_t address[4];
    ReceiveSetupValue(address);
    std::memcpy(&g_nMasterAddress, address, sizeof address); // kept in network byte order
    g_iMasterPort = ReceiveInt();
    g_iTileRows = ReceiveInt();
    g_iTileColumns = ReceiveInt();
    g_iClusterClientIndex = ReceiveInt();
    g_fClusterViewMode = ReceiveFloat();

    // Widened before multiplying, as 65536 rows by 65536 columns would overflow 32 bits. Rows and
    // columns are also tested singly below, because -2 times -3 would pass as 6 tiles.
    const std::int64_t tiles = std::int64_t(g_iTileRows) * g_iTileColumns;
    // In tile mode the index selects a tile, so 2 rows by 3 columns allow 0 to 5. In other modes
    // it only shifts the eye, and its range is not checked.
    const bool tileMode = g_fClusterViewMode == 0.0f;
    if (g_iTileRows < 1 || g_iTileColumns < 1 || tiles > kMaxClusterTiles ||
        (tileMode && (g_iClusterClientIndex < 0 || g_iClusterClientIndex >= tiles))) {
        if (pError != nullptr) {
            *pError = fmt::format(
                "the master's wall of {} rows and {} columns with client index {} is refused "
                "(rows and columns at least 1, at most {} tiles, the index one of the tiles).",
                g_iTileRows, g_iTileColumns, g_iClusterClientIndex, kMaxClusterTiles);
        }
        return false;
    }
    // Reports go over UDP even when the commands arrive on a stream.
    g_pReportSocket = new WSock(true);
    ConnectServer(g_iMasterPort);
    return true;
}

bool StartClusterNode() {
    // Without a successful OpenClusterPort there is nothing to read from. Otherwise this blocks
    // until all six set-up values have arrived.
    if (g_pReceiveSocket == nullptr) {
        return false;
    }
    try {
        std::string error;
        if (!ReceiveClusterSetup(&error)) {
            ShowStartError(error);
            DeleteSockets();
            return false;
        }
    } catch (const WSockException& e) {
        ShowStartError(e.Describe() + " while receiving the wall layout.");
        DeleteSockets();
        return false;
    }
    // Started last, because the thread reads the socket pointer and s_master without a lock; what
    // was written before its creation is visible to it.
    g_pClusterThread = new WorkerThread(ClusterReceiveThreadProc);
    return true;
}

void StopClusterNode() {
    // Wake the receive thread, wait for it, then free what it used.
    s_bStopping = true;
    // s_bStopping is already set when the socket is woken, so the receive thread takes the wake-up
    // as a stop and prints no failure.
    if (g_pReceiveSocket != nullptr) {
        g_pReceiveSocket->ShutdownReceive();
    }
    // The null tests let this run after a start that failed or never took place.
    if (g_pClusterThread != nullptr) {
        g_pClusterThread->Wait();
        delete g_pClusterThread;
        g_pClusterThread = nullptr;
    }
    DeleteSockets();
}

// ---- receive thread -----------------------------------------------------------------------

std::uint32_t ClusterReceiveThreadProc(void*) {
    const bool udp = g_pReceiveSocket->IsDatagram();
    std::uint8_t command[kClusterCommandSize];
    for (;;) {
        WSockPeer from;
        std::size_t n = 0;
        try {
            n = ReciveData(g_pReceiveSocket, command, sizeof command, &from);
        } catch (const WSockException& e) {
            if (!s_bStopping.load()) {
                std::fprintf(stderr, "Render node: %s; the node ends\n", e.Describe().c_str());
            }
            s_bQuit = true;
            return 0;
        }
        // A woken receive may return instead of throwing. Tested before n, since a stream's 0
        // bytes would otherwise be reported as the master closing the connection.
        if (s_bStopping.load()) {
            return 0;
        }
        // Only a stream ends this way; an empty datagram is merely one of the wrong size and is
        // dropped below.
        if (!udp && n == 0) {
            std::fprintf(stderr, "Render node: the master closed the connection; the node ends\n");
            s_bQuit = true;
            return 0;
        }
        if (udp && from != s_master) {
            Drop(ClusterDrop::ForeignSender); // queued before the socket took the master only
            continue;
        }
        if (udp && n != sizeof command) {
            Drop(ClusterDrop::WrongSize);
            continue;
        }
        // HandleCommand has already set s_bQuit, so the main thread learns of the end without
        // further help from here.
        if (!HandleCommand(command)) {
            return 0;
        }
    }
}

// ---- main thread --------------------------------------------------------------------------

void SendFrameReport() {
    if (g_pReportSocket == nullptr) {
        return;
    }
    // Zeroed first, so bytes 12 to 15 go out as zero. Frame 3 of client 2 has 3 in byte 0 and 2 in
    // byte 8, all others zero.
    std::uint8_t report[kClusterReportSize] = {};
    PutLE(report, static_cast<std::uint64_t>(g_nClusterFrame), 8);
    PutLE(report + 8, static_cast<std::uint32_t>(g_iClusterClientIndex), 4);
    try {
        SendData(report);
    } catch (const WSockException& e) {
        // A master that is not (or no longer) listening refuses reports; the node goes on and
        // its next reports reach the master once it listens again.
        if (!s_bReportFailureShown.exchange(true)) {
            std::fprintf(stderr, "Render node: %s; reports continue\n", e.Describe().c_str());
        }
    }
}

void ApplyClusterInput() {
    std::vector<PendingInput> inputs;
    {
        std::lock_guard lock(s_queueMutex);
        // The swap empties the queue in one short step. Handlers then run without the queue's
        // mutex, and input arriving meanwhile waits for the next frame.
        inputs.swap(s_queue);
    }
    if (!inputs.empty()) {
        std::lock_guard<std::recursive_mutex> lock(g_ClusterLock);
        ClusterHost& host = GetClusterHost();
        // The sizes stay 0 when the host has no getBackBufferSize, and ToPixel then turns every
        // place into 0. They are read once, so one size applies to the whole batch.
        std::uint32_t width = 0, height = 0;
        if (host.getBackBufferSize) {
            host.getBackBufferSize(width, height);
        }
        const HWND window = host.getWindow ? host.getWindow() : nullptr;
        for (const PendingInput& in : inputs) {
            switch (in.kind) {
            case PendingInput::Kind::Message: {
                const auto x = static_cast<std::uint32_t>(ToPixel(in.x, width));
                const auto y = static_cast<std::uint32_t>(ToPixel(in.y, height));
                // Packed again as a window message expects it, now in pixels: x = 480 and y = 540
                // give 540 * 65536 + 480 = 35389920.
                const auto lParam = static_cast<LPARAM>((y & 0xFFFF) << 16 | (x & 0xFFFF));
                bool noFurtherProcessing = false;
                if (host.msgProc) {
                    host.msgProc(window, in.a, in.b, lParam, &noFurtherProcessing, nullptr);
                }
                break;
            }
            case PendingInput::Kind::Key:
                if (host.keyboardProc) {
                    host.keyboardProc(in.a, (in.b & 1) != 0, (in.b & 2) != 0, nullptr);
                }
                break;
            case PendingInput::Kind::Cursor:
                if (host.setCursorPos) {
                    host.setCursorPos(static_cast<int>(ToPixel(in.x, width)),
                                      static_cast<int>(ToPixel(in.y, height)));
                }
                break;
            }
        }
    }
    // Outside the test for input, so a quit is noticed in a frame without any. Input queued before
    // the close is still applied first, and g_ClusterLock has been released by this scope.
    EndMainLoopOnce();
}

void WaitForPermittedFrame() {
    ClusterHost& host = GetClusterHost();
    int sleeps = 0;
    // Sleeps at least once, even when the permit is already there. Frame 0 passes after that one
    // sleep, as 0 > 0 is false; frame 1 goes on waiting until a permit of 1 or more arrives.
    do {
        os::Sleep(1);
        // UDP may lose a report, and a master waiting for it would never send the permit, so the
        // same report is repeated.
        if (++sleeps % 100 == 0) {
            SendFrameReport();
        }
        // Tested on every pass, since a master that has gone sends no more permits and the loop
        // would not end.
        if (s_bQuit.load() || (host.isCloseRequested && host.isCloseRequested())) {
            return;
        }
    } while (g_nClusterFrame > g_nPermittedFrame.load());
}

void SyncClusterFrame() {
    // The order matters: the report and the wait both use the number of the frame just drawn, so
    // counting comes after them. The count also goes up when the wait ended early.
    SendFrameReport();
    WaitForPermittedFrame();
    ++g_nClusterFrame;
    if (s_bQuit.load()) {
        EndMainLoopOnce();
        return;
    }
    ClusterHost& host = GetClusterHost();
    // Equal values mean a mismatch: full screen is requested while windowed, or windowed while
    // full screen. The request is a lasting state that is compared after each frame, so a mode
    // changed locally is switched back.
    if (host.isWindowed && host.toggleFullScreen &&
        g_bFullScreenRequested.load() == host.isWindowed()) {
        host.toggleFullScreen();
    }
}

bool IsClusterQuitRequested() { return s_bQuit.load(); }

math::Matrix* ComputeTileProjection(math::Matrix* pOut, float aspect, float zn, float zf,
                                    int columns, int rows) {
    // The layout globals start at 0, and the divisions and the remainder below need at least 1.
    columns = std::max(columns, 1);
    rows = std::max(rows, 1);
    int index = g_iClusterClientIndex;
    float tileAspect = aspect;
    if (g_fClusterViewMode == 0.0f) {
        // The whole wall is one view from the origin; each tile takes its share of it.
        const math::Vector3 eye(0.0f, 0.0f, 0.0f);
        const math::Vector3 at(0.0f, 0.0f, -10.0f);
        g_Camera.SetViewParams(&eye, &at);
        // The aspect of the whole wall: tiles of aspect 1.5 in 4 columns and 2 rows make 3.
        tileAspect = aspect * static_cast<float>(columns) / static_cast<float>(rows);
    } else {
        // Each node looks at its own copy of the scene, 100 units apart.
        const float x = static_cast<float>(index) * 100.0f;
        const math::Vector3 eye(x, 0.0f, -10.0f);
        const math::Vector3 at(x, 0.0f, 0.0f);
        g_Camera.SetViewParams(&eye, &at);
        // The node now counts as a wall of a single tile, so the code below yields the full view.
        columns = rows = 1;
        index = 0;
    }
    // Index 4 with 3 columns is column 1, row 1, the second row from the bottom.
    const int column = index % columns;
    const int row = index / columns;
    // The wall spans -zn to zn across the near plane, a horizontal view of 90 degrees. With zn =
    // 1, aspect 1, 2 columns and 1 row, tile 0 gets left -1, right 0, bottom -0.5 and top 0.5.
    const float cw = 2.0f * zn / static_cast<float>(columns);
    const float rh = 2.0f * zn / static_cast<float>(rows);
    const float left = static_cast<float>(column) * cw - zn;
    // Calculated just as the neighbour calculates its left edge, from column + 1, so adjoining
    // tiles share the same value and show no seam.
    const float right = static_cast<float>(column + 1) * cw - zn;
    const float bottom = (static_cast<float>(row) * rh - zn) / tileAspect;
    const float top = (static_cast<float>(row + 1) * rh - zn) / tileAspect;
    *pOut = math::MatrixPerspectiveOffCenterLH(left, right, bottom, top, zn, zf);
    return pOut;
}

// ---- the application side -----------------------------------------------------------------

ClusterHost DefaultClusterHost() {
    ClusterHost host;
    host.msgProc = MsgProc;
    host.keyboardProc = KeyboardProc;
    host.setCursorPos = framework::SetCursorPos;
    host.getBackBufferSize = [](std::uint32_t& width, std::uint32_t& height) {
        // Without a back buffer the size is reported as 0 x 0, which sends all places to pixel 0.
        const gfx::SurfaceDesc* pDesc = DXUTGetBackBufferSurfaceDesc();
        width = pDesc != nullptr ? pDesc->Width : 0;
        height = pDesc != nullptr ? pDesc->Height : 0;
    };
    host.getWindow = DXUTGetHWND;
    host.isWindowed = DXUTIsWindowed;
    host.toggleFullScreen = [] { DXUTToggleFullScreen(); };
    host.isCloseRequested = framework::IsCloseRequested;
    host.shutdown = [](int exitCode) { DXUTShutdown(exitCode); };
    return host;
}

ClusterHost& GetClusterHost() {
    // Made on the first call and shared from then on. Callers get a reference, so a replaced
    // member takes effect at its next use; an empty member is skipped wherever it would be called.
    static ClusterHost host = DefaultClusterHost();
    return host;
}

std::int64_t GetClusterDropCount(ClusterDrop kind) {
    // kind must be a real kind, not Count, as the index is not checked. The counts start again at
    // 0 with each OpenClusterPort.
    return s_drops[static_cast<std::size_t>(kind)].load();
}
