// The render node against a test master on loopback, with a recording application in place of
// the window: the set-up, frame permits and reports, every command type, the node's end, the
// refused layouts and a table of hostile input. Also the tiles' projections.
#include "app/Cluster.h"

#include "app/App.h"
#include "app/Services.h"
#include "platform/math/Math.h"
#include "platform/os/Modal.h"
#include "platform/os/WSock.h"
#include "tests/support/TestMaster.h"

#include <arpa/inet.h>
#include <cctype>
#include <ctime>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testmaster::TestMaster;

// Virtual key codes of letters equal their upper-case character codes. Naming them as UINT keeps
// the comparisons with recorded keys in one type.
constexpr UINT kVkA = 'A';
constexpr UINT kVkU = 'U';

// One recorded call of the host. For a message, a is its number, b the wParam, and c and d the low
// and high part of the lParam. For a key, a is the key, and b has bit 0 for down and bit 1 for
// Alt. For the cursor, c and d are x and y. The thread shows where the call was made.
struct Call {
    enum Kind { Message, Key, Cursor } kind;
    std::uint32_t a = 0, b = 0;
    std::int64_t c = 0, d = 0;
    std::thread::id thread;
};

// Processor time of all threads of the process together. Time spent asleep or blocked does not
// count, so a difference between two readings shows a thread that spins instead of waiting.
double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

/// Polls `done` for up to `timeout`.
template <class F> bool WaitUntil(F done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so it is evaluated at least once. The sleep of
    // 1 ms keeps the polling itself from using up the processor.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Puts recording functions in the place of the application's window, input and shutdown functions.
// A test starts the node through Start, sends commands as the master and then reads what the node
// did from the recorded calls, toggles and exit codes.
class ClusterNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Error messages are recorded instead of shown. A refused start would otherwise open a box
        // and stop the test until someone closes it.
        os::SetModal(&m_modal);
        ClusterHost& host = GetClusterHost();
        host.msgProc = [this](HWND, UINT msg, WPARAM wParam, LPARAM lParam, bool*, void*) {
            // The lParam carries two 16-bit coordinates, x in the low half and y in the high half.
            // Splitting them here lets a test compare plain pixel positions.
            m_calls.push_back({Call::Message, msg, std::uint32_t(wParam),
                               std::int64_t(lParam & 0xFFFF), std::int64_t(lParam >> 16),
                               std::this_thread::get_id()});
            return LRESULT(0);
        };
        host.keyboardProc = [this](UINT key, bool down, bool alt, void*) {
            m_calls.push_back({Call::Key, key, (down ? 1u : 0u) | (alt ? 2u : 0u), 0, 0,
                               std::this_thread::get_id()});
        };
        host.setCursorPos = [this](int x, int y) {
            m_calls.push_back({Call::Cursor, 0, 0, x, y, std::this_thread::get_id()});
        };
        // The fixed size makes the scaling of master coordinates predictable: 2048 units span 1000
        // pixels across and 700 down.
        host.getBackBufferSize = [](std::uint32_t& w, std::uint32_t& h) { w = 1000, h = 700; };
        host.getWindow = [] { return HWND(nullptr); };
        host.isWindowed = [this] { return m_windowed; };
        // Keeps a display mode that isWindowed reports back, so the node sees the effect of its
        // own toggle. The counter shows whether it toggled more often than needed.
        host.toggleFullScreen = [this] {
            m_windowed = !m_windowed;
            ++m_toggles;
        };
        host.isCloseRequested = [] { return false; };
        host.shutdown = [this](int code) { m_exitCodes.push_back(code); };
    }

    void TearDown() override {
        // The node is stopped first: its sockets have to be closed before they are counted, and
        // the host functions refer to this fixture, so nothing may call them once they are
        // replaced.
        StopClusterNode();
        EXPECT_EQ(WSock::s_nInstances.load(), 0) << "sockets left after the node ended";
        GetClusterHost() = DefaultClusterHost();
        os::SetModal(nullptr);
        // The index and the view mode are globals that the tile projection reads, so a node test
        // must not leave its own layout behind for the tests that follow.
        g_iClusterClientIndex = 0;
        g_fClusterViewMode = 0.0f;
    }

    /// Opens the node's port and lets the master connect and send its layout; the node then
    /// reads it and starts its receive thread. False when the node refused to start.
    bool Start(bool udp, std::int32_t rows = 1, std::int32_t columns = 2, std::int32_t index = 1,
               float viewMode = 0.0f, bool oneByteAtATime = false) {
        m_master = std::make_unique<TestMaster>(udp);
        const std::uint16_t port = testmaster::FreePort(udp);
        if (udp) {
            EXPECT_TRUE(OpenClusterPort(port, true));
            EXPECT_TRUE(m_master->Connect(port));
            EXPECT_TRUE(m_master->SendSetup(rows, columns, index, viewMode));
        } else {
            // Over TCP, opening the port and connecting to it have to meet, so the master runs on
            // a thread of its own while this one opens the port. Datagrams need no connection to
            // be accepted, so the UDP branch can run its steps one after another.
            auto master = std::async(std::launch::async, [&] {
                return m_master->Connect(port) &&
                       m_master->SendSetup(rows, columns, index, viewMode, oneByteAtATime);
            });
            EXPECT_TRUE(OpenClusterPort(port, false));
            // Waits until the master has sent its layout. The lambda refers to locals of this
            // function, so it has to be finished before the return as well.
            EXPECT_TRUE(master.get());
        }
        return StartClusterNode();
    }

    /// Sends a permit as a marker and waits until the receive thread has handled it, so every
    /// command before it has been taken.
    void Flush(std::int64_t marker = 1000) {
        // Commands are handled in the order they were sent, so a visible permit proves that those
        // before it are done. The marker has to differ from the permit already in force, or the
        // wait would end at once. It also lets every frame up to its number through.
        ASSERT_TRUE(m_master->Permit(marker));
        ASSERT_TRUE(WaitUntil([&] { return g_nPermittedFrame.load() == marker; }));
    }

    // Joins the recorded message boxes into one text, which goes into a failure message to tell
    // why a start was refused.
    std::string Messages() const {
        std::string all;
        for (const os::ModalRecord& r : m_modal.records()) {
            all += r.caption + ": " + r.text + "\n";
        }
        return all;
    }

    os::ScriptedModal m_modal;
    std::unique_ptr<TestMaster> m_master;
    std::vector<Call> m_calls;
    std::vector<int> m_exitCodes;
    bool m_windowed = true;
    int m_toggles = 0;
};

// Runs each of its tests over both protocols; the parameter is true for UDP. The tests start their
// node with it and expect the same behaviour from both.
class ClusterProtocolTest : public ClusterNodeTest, public ::testing::WithParamInterface<bool> {};

std::string ProtocolName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "udp" : "tcp";
}

TEST_P(ClusterProtocolTest, SetupFillsTheNodeStateAndReportsCarryTheIndex) {
    const bool udp = GetParam();
    // Over a stream the master cuts its values into single bytes: each still arrives whole.
    ASSERT_TRUE(Start(udp, 2, 3, 4, 0.0f, /*oneByteAtATime*/ !udp)) << Messages();
    // The address is compared in network byte order, as the master sent it. The four bytes are
    // taken over without being swapped.
    EXPECT_EQ(g_nMasterAddress, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(g_iMasterPort, m_master->ReportPort());
    EXPECT_EQ(g_iTileRows, 2);
    EXPECT_EQ(g_iTileColumns, 3);
    EXPECT_EQ(g_iClusterClientIndex, 4);
    EXPECT_EQ(g_fClusterViewMode, 0.0f);
    EXPECT_EQ(g_nClusterFrame, 0);

    SyncClusterFrame(); // frame 0 is permitted from the start
    const auto report = m_master->NextReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->frame, 0);
    EXPECT_EQ(report->clientIndex, 4);
    EXPECT_EQ(report->reserved, 0u);
    // The counter moves on as SyncClusterFrame returns, so it names the next frame and not the one
    // just reported.
    EXPECT_EQ(g_nClusterFrame, 1);
}

TEST_P(ClusterProtocolTest, PermitOfFiveLetsFramesZeroToFiveThroughThenReportSixRepeats) {
    ASSERT_TRUE(Start(GetParam()));
    // A permit is the highest frame allowed, not a number of frames: 5 lets the six frames 0 to 5
    // through. Flush makes sure that it has arrived, so none of them has to wait.
    Flush(5);
    for (int frame = 0; frame <= 5; ++frame) {
        SyncClusterFrame();
        const auto r = m_master->NextReport();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->frame, frame);
    }
    // Frame 6 lies beyond the permit, so the call blocks. It runs on a second thread while this
    // one reads the repeated reports and later sends the permit that releases it.
    auto waiting = std::async(std::launch::async, [] { SyncClusterFrame(); });
    // Report 6, then the same report again about every 100 ms while the node waits.
    std::vector<std::chrono::steady_clock::time_point> times;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 550ms) {
        if (auto r = m_master->NextReport(50ms)) {
            EXPECT_EQ(r->frame, 6);
            times.push_back(std::chrono::steady_clock::now());
        }
    }
    EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout) << "went on without a permit";
    // 100 sleeps of at least 1 ms each (longer on a loaded machine) between repeats.
    ASSERT_GE(times.size(), 3u);
    // Reports at about 0, 100, 200, 300, 400 and 500 ms make six within the 550 ms. The bounds of
    // 3 and 7 leave room for a machine under load.
    EXPECT_LE(times.size(), 7u);
    for (std::size_t i = 2; i < times.size(); ++i) {
        const auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]);
        EXPECT_GT(gap.count(), 80);
        EXPECT_LT(gap.count(), 400);
    }
    ASSERT_TRUE(m_master->Permit(6));
    ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(g_nClusterFrame, 7);
}

TEST_P(ClusterProtocolTest, CloseWhileWaitingEndsTheNodeWithZero) {
    ASSERT_TRUE(Start(GetParam()));
    SyncClusterFrame(); // frame 0; frame 1 then waits
    auto waiting = std::async(std::launch::async, [] { SyncClusterFrame(); });
    // Shows that the call really waits before the close is sent. Otherwise the test could pass
    // without a waiting frame to wake.
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    ASSERT_TRUE(m_master->Close());
    ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(IsClusterQuitRequested());
    // A close from the master is an orderly end, so the exit code is 0 and it is handed to the
    // shutdown function once.
    EXPECT_EQ(m_exitCodes, std::vector<int>{0});
    ApplyClusterInput(); // the next frame does not end the loop twice
    EXPECT_EQ(m_exitCodes.size(), 1u);
}

TEST_P(ClusterProtocolTest, StopWakesAnIdleReceiveThread) {
    ASSERT_TRUE(Start(GetParam()));
    // Gives the receive thread time to reach its blocking receive. The stop then has to wake it,
    // not just find it before its first wait.
    std::this_thread::sleep_for(20ms);
    const auto start = std::chrono::steady_clock::now();
    StopClusterNode();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(g_pClusterThread, nullptr);
    EXPECT_EQ(g_pReceiveSocket, nullptr);
    EXPECT_EQ(g_pReportSocket, nullptr);
    // Stopping from this side is not an end ordered by the master, so the shutdown function is not
    // called.
    EXPECT_TRUE(m_exitCodes.empty());
}

TEST_P(ClusterProtocolTest, ARefusedReportNeverEndsTheNode) {
    ASSERT_TRUE(Start(GetParam()));
    // The node has started with this port as the place for its reports. From here on nobody
    // listens there, so sending a report fails while the permits keep arriving.
    m_master->CloseReportPort();
    // A permit of 20 covers the ten frames below, so none of them waits and just the failing
    // reports are tested.
    Flush(20);
    for (int frame = 0; frame < 10; ++frame) {
        SyncClusterFrame(); // refused reports (ECONNREFUSED) are reported once and ignored
        // A refusal comes back some time after the sending. The pause lets it arrive, so that a
        // later frame's report meets the error.
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(g_nClusterFrame, 10);
    EXPECT_FALSE(IsClusterQuitRequested());
    EXPECT_TRUE(m_exitCodes.empty());
}

INSTANTIATE_TEST_SUITE_P(Protocols, ClusterProtocolTest, ::testing::Bool(), ProtocolName);

// The receive thread may only queue input. The test sends a series of commands, checks that
// nothing has been called, and then lets ApplyClusterInput on this thread carry them out in the
// order they were sent.
TEST_F(ClusterNodeTest, EveryCommandTypeIsAppliedOnTheMainThreadAtTheNextFrame) {
    ASSERT_TRUE(Start(false));
    // 1: a mouse message at (1024, 1024)/2048 of 1000 x 700 pixels, a key message.
    ASSERT_TRUE(m_master->Message(WM_LBUTTONDOWN, 1, 1024, 1024));
    ASSERT_TRUE(m_master->Message(WM_KEYDOWN, kVkA));
    // Places beyond the back buffer stay on its last pixel.
    ASSERT_TRUE(m_master->Message(WM_MOUSEMOVE, 0, 65535, 4096));
    // 2: keys with their down and Alt flags.
    ASSERT_TRUE(m_master->Key(kVkU, true));
    ASSERT_TRUE(m_master->Key(VK_F10, true, true));
    ASSERT_TRUE(m_master->Key(kVkU, false));
    // 3: the cursor, inside and beyond the back buffer.
    ASSERT_TRUE(m_master->Cursor(512, 1024));
    ASSERT_TRUE(m_master->Cursor(-5, 1 << 30));
    // 6 and an unknown type change nothing.
    ASSERT_TRUE(m_master->SendBytes(testmaster::MakeCommand(6, WM_KEYDOWN, 'X')));
    ASSERT_TRUE(m_master->SendBytes(testmaster::MakeCommand(9, WM_KEYDOWN, 'X')));
    // 7: full screen requested.
    ASSERT_TRUE(m_master->FullScreen(true));
    Flush();
    EXPECT_TRUE(m_calls.empty()) << "input applied on the receive thread";
    EXPECT_TRUE(g_bFullScreenRequested.load());

    // This is where the queue is emptied. Three messages, three keys and two cursor positions make
    // the eight calls expected below.
    ApplyClusterInput();
    const std::thread::id main = std::this_thread::get_id();
    ASSERT_EQ(m_calls.size(), 8u);
    for (const Call& c : m_calls) {
        EXPECT_EQ(c.thread, main);
    }
    // Compares one recorded call field by field. The trace adds the call's index to a failure,
    // which would otherwise point to this lambda without saying which call was wrong.
    const auto expect = [&](std::size_t i, Call::Kind kind, std::uint32_t a, std::uint32_t b,
                            std::int64_t c, std::int64_t d) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m_calls[i].kind, kind);
        EXPECT_EQ(m_calls[i].a, a);
        EXPECT_EQ(m_calls[i].b, b);
        EXPECT_EQ(m_calls[i].c, c);
        EXPECT_EQ(m_calls[i].d, d);
    };
    // The place 1024 of 2048 is one half: 500 of 1000 pixels and 350 of 700.
    expect(0, Call::Message, WM_LBUTTONDOWN, 1, 500, 350);
    expect(1, Call::Message, WM_KEYDOWN, kVkA, 0, 0);
    // 65535 scales to about 31999 and 4096 to 1400, both past the edge, so they become 999 and
    // 699.
    expect(2, Call::Message, WM_MOUSEMOVE, 0, 999, 699);
    expect(3, Call::Key, kVkU, 1, 0, 0);
    // Down and Alt together give 1 + 2 = 3 in the recorded flags.
    expect(4, Call::Key, VK_F10, 3, 0, 0);
    expect(5, Call::Key, kVkU, 0, 0, 0);
    expect(6, Call::Cursor, 0, 0, 250, 350);
    // The negative x becomes 0. The y of 2^30 times 700 does not fit into 32 bits, so the last
    // pixel comes out right only if the scaling uses a wider type.
    expect(7, Call::Cursor, 0, 0, 0, 699);

    // The display mode follows at the end of the frame; 8 asks for the window again.
    SyncClusterFrame();
    EXPECT_FALSE(m_windowed);
    ASSERT_TRUE(m_master->FullScreen(false));
    // The permit is already 1000 from the first Flush. Using that marker again would end the wait
    // before the window command had been taken.
    Flush(1001);
    SyncClusterFrame();
    EXPECT_TRUE(m_windowed);
    EXPECT_EQ(m_toggles, 2);
    ApplyClusterInput();
    // The count is still 8: a second call does not repeat input that was already applied.
    EXPECT_EQ(m_calls.size(), 8u);
    EXPECT_TRUE(m_exitCodes.empty());
}

TEST_F(ClusterNodeTest, MasterGoneEndsTheNodeWithZero) {
    ASSERT_TRUE(Start(false));
    // Ten bytes of a command, then the connection closes: nothing of it is applied.
    ASSERT_TRUE(m_master->SendBytes({2, 0, 0, 0, 0, 0, 0, 0, 'U', 0}));
    // Lets the partial command reach the node before the connection closes. The node then sits in
    // the middle of a command when the end comes, not between two.
    std::this_thread::sleep_for(20ms);
    m_master->Disconnect();
    ASSERT_TRUE(WaitUntil([] { return IsClusterQuitRequested(); }));
    ApplyClusterInput();
    EXPECT_TRUE(m_calls.empty());
    EXPECT_EQ(m_exitCodes, std::vector<int>{0});
}

/// A test name from a case's `name`.
template <class T> std::string CaseName(const ::testing::TestParamInfo<std::decay_t<T>>& p) {
    // Test names may hold letters, digits and underscores only, so other characters are replaced:
    // "no rows" becomes "no_rows". Two case names must not become equal by this, because the names
    // within a suite have to be unique.
    std::string n = p.param.name;
    for (char& c : n) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can have.
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return n;
}

// ---- refused starts -----------------------------------------------------------------------

struct Layout {
    const char* name;
    // In the ordinary view mode the index counts the tiles and has to be below rows times columns.
    // A wall of 2 x 3 takes 0 to 5.
    std::int32_t rows, columns, index;
    float viewMode;
    bool accepted;
};

// clang-format off
const Layout kLayouts[] = {
    {"no rows",                 0,     3,     0,    0.0f, false},
    {"no columns",              2,     0,     0,    0.0f, false},
    {"negative rows",          -1,     2,     0,    0.0f, false},
    {"negative columns",        2,    -3,     0,    0.0f, false},
    {"product overflows int32", 65536, 65536, 0,    0.0f, false},
    {"too many tiles",          33,    32,    0,    0.0f, false},
    {"index past the wall",     2,     3,     6,    0.0f, false},
    {"negative index",          2,     3,    -1,    0.0f, false},
    {"largest wall, last tile", 32,    32,    1023, 0.0f, true},
    {"shifted eye, any index",  1,     1,     5000, 1.0f, true},
};
// clang-format on

class ClusterLayoutTest : public ClusterNodeTest, public ::testing::WithParamInterface<Layout> {};

// The limit is 1024 tiles: 32 x 32 with index 1023 starts, 33 x 32 = 1056 does not. 65536 x 65536
// is 2^32, which becomes 0 in 32 bits, so a check of the wrapped product could miss it. With the
// shifted eye the index is not a place on the wall and may lie beyond the tiles.
TEST_P(ClusterLayoutTest, RefusedLayoutsEndTheStartWithTheirValues) {
    const Layout& l = GetParam();
    const bool started = Start(false, l.rows, l.columns, l.index, l.viewMode);
    EXPECT_EQ(started, l.accepted) << Messages();
    if (l.accepted) {
        EXPECT_NE(g_pClusterThread, nullptr);
        return;
    }
    // A refused start has to give back what OpenClusterPort had already opened, and must not leave
    // a receive thread running.
    EXPECT_EQ(g_pReceiveSocket, nullptr);
    EXPECT_EQ(g_pReportSocket, nullptr);
    EXPECT_EQ(g_pClusterThread, nullptr);
    const auto records = m_modal.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].caption, "Error");
    // The message has to name the rows, columns and index it received, so that a wrong set-up can
    // be found from the text alone.
    for (std::int32_t v : {l.rows, l.columns, l.index}) {
        EXPECT_NE(records[0].text.find(std::to_string(v)), std::string::npos) << records[0].text;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ClusterLayoutTest, ::testing::ValuesIn(kLayouts),
                         CaseName<decltype(kLayouts[0])>);

TEST_F(ClusterNodeTest, PortsOutsideTheRangeAreRefused) {
    // 100000 cut to 16 bits would be 34464, an ordinary port. The range therefore has to be
    // checked before the number is narrowed, or the node would quietly open another port.
    for (int port : {0, -1, 65536, 100000}) {
        SCOPED_TRACE(port);
        EXPECT_FALSE(OpenClusterPort(port, false));
        EXPECT_EQ(g_pReceiveSocket, nullptr);
    }
    const auto records = m_modal.records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_NE(records[0].text.find("port 0"), std::string::npos) << records[0].text;
}

TEST_F(ClusterNodeTest, APortInUseNamesTheStep) {
    WSock holder(false);
    // Port 0 lets the system choose a free one, which LocalPort then tells. The holder stays alive
    // during the attempt, so the port is certain to be taken.
    holder.Bind(0);
    holder.Listen(1);
    EXPECT_FALSE(OpenClusterPort(holder.LocalPort(), false));
    EXPECT_EQ(g_pReceiveSocket, nullptr);
    ASSERT_EQ(m_modal.records().size(), 1u);
    // The text names the step that failed, which tells a port in use from other failures of the
    // set-up.
    EXPECT_NE(m_modal.records()[0].text.find("ServerOpenPort:Bind"), std::string::npos);
}

TEST_F(ClusterNodeTest, MasterGoneDuringTheSetupEndsTheStart) {
    m_master = std::make_unique<TestMaster>(false);
    const std::uint16_t port = testmaster::FreePort(false);
    auto master = std::async(std::launch::async, [&] {
        // Six bytes are the whole address and half of the next four-byte value. The connection
        // then closes, so the node loses its master in the middle of a value.
        const bool ok = m_master->Connect(port) && m_master->SendBytes({127, 0, 0, 1, 9, 9});
        m_master->Disconnect();
        return ok;
    });
    // The opening still succeeds, because the connection was made. The failure belongs to
    // StartClusterNode, which reads the layout.
    ASSERT_TRUE(OpenClusterPort(port, false));
    ASSERT_TRUE(master.get());
    EXPECT_FALSE(StartClusterNode());
    EXPECT_EQ(g_pReceiveSocket, nullptr);
    ASSERT_EQ(m_modal.records().size(), 1u);
    EXPECT_NE(m_modal.records()[0].text.find("ReciveData:recv"), std::string::npos)
        << m_modal.records()[0].text;
}

TEST_F(ClusterNodeTest, DatagramSetupTakesOnlyFourByteValuesFromTheFirstSender) {
    m_master = std::make_unique<TestMaster>(true);
    const std::uint16_t port = testmaster::FreePort(true);
    ASSERT_TRUE(OpenClusterPort(port, true));
    ASSERT_TRUE(m_master->Connect(port));
    // The whole layout in one datagram is not the protocol: dropped.
    ASSERT_TRUE(m_master->SendBytes(std::vector<std::uint8_t>(24, 1)));
    // The first value makes the master; a stranger's value after it is dropped.
    ASSERT_TRUE(m_master->SendBytes({127, 0, 0, 1}));
    ASSERT_TRUE(m_master->SendForeign({7, 7, 7, 7}));
    std::this_thread::sleep_for(10ms);
    const std::uint16_t reportPort = m_master->ReportPort();
    // The rest of the layout after the address: report port, rows, columns, index and view mode.
    // The view mode is a float, but its zero has the same bytes as an integer zero.
    for (std::uint32_t v : {std::uint32_t(reportPort), 1u, 1u, 0u, 0u}) {
        // One datagram for one value, low byte first. Two bytes are enough, since a port fits into
        // 16 bits and the other values are 0 or 1.
        ASSERT_TRUE(m_master->SendBytes({std::uint8_t(v), std::uint8_t(v >> 8), 0, 0}));
    }
    ASSERT_TRUE(StartClusterNode()) << Messages();
    EXPECT_EQ(g_iMasterPort, reportPort);
    EXPECT_EQ(g_iTileRows, 1);
    EXPECT_EQ(g_iTileColumns, 1);
    // Counts the 24-byte datagram alone. The stranger's value had the right size and was refused
    // for its sender, so it does not belong to this kind.
    EXPECT_EQ(GetClusterDropCount(ClusterDrop::WrongSize), 1);
}

// ---- hostile input ------------------------------------------------------------------------

struct Hostile {
    const char* name;
    bool udp;
    std::vector<std::uint8_t> bytes;
    bool foreign;     ///< sent from another port than the master's
    ClusterDrop kind; ///< the drop counted, or Count for none
    // True when the node is expected to end with code 0. In the other cases it has to drop the
    // input and go on waiting for the master.
    bool endsNode;
};

// Cuts or pads a valid key press to the given length. The size is then the only thing wrong with
// it, and if it were accepted the key would appear among the recorded calls.
std::vector<std::uint8_t> Sized(std::size_t n) {
    std::vector<std::uint8_t> b = testmaster::MakeCommand(2, 'U', 1);
    b.resize(n, 0);
    return b;
}

const Hostile kHostile[] = {
    {"window message as input", false, testmaster::MakeCommand(1, WM_CLOSE), false,
     ClusterDrop::NotInputMessage, false},
    {"message number past the mouse", false, testmaster::MakeCommand(1, 0x0400, 1), false,
     ClusterDrop::NotInputMessage, false},
    {"key message with key 0", false, testmaster::MakeCommand(1, WM_KEYDOWN, 0), false,
     ClusterDrop::BadKey, false},
    {"key message with key 300", false, testmaster::MakeCommand(1, WM_KEYUP, 300), false,
     ClusterDrop::BadKey, false},
    {"key 0", false, testmaster::MakeCommand(2, 0, 1), false, ClusterDrop::BadKey, false},
    {"key 255", false, testmaster::MakeCommand(2, 255, 1), false, ClusterDrop::BadKey, false},
    {"key 0xFFFFFFFF", false, testmaster::MakeCommand(2, 0xFFFFFFFFu, 1), false,
     ClusterDrop::BadKey, false},
    {"short datagram", true, Sized(31), false, ClusterDrop::WrongSize, false},
    {"long datagram", true, Sized(33), false, ClusterDrop::WrongSize, false},
    {"huge datagram", true, Sized(60000), false, ClusterDrop::WrongSize, false},
    {"empty datagram", true, {}, false, ClusterDrop::WrongSize, false},
    {"foreign sender", true, testmaster::MakeCommand(4), true, ClusterDrop::Count, false},
    {"half a command, then gone", false, Sized(10), false, ClusterDrop::Count, true},
};

class ClusterHostileTest : public ClusterNodeTest, public ::testing::WithParamInterface<Hostile> {};

// Each row has to leave the node unharmed in the same ways: no input applied, no message box, no
// thread spinning, and the next permit still taken unless the row ends the node.
TEST_P(ClusterHostileTest, RefusedNothingAppliedAndIdle) {
    const Hostile& h = GetParam();
    ASSERT_TRUE(Start(h.udp));
    SyncClusterFrame(); // frame 0; the node then waits for permit 1
    ::testing::internal::CaptureStderr();
    // Three sends tell a count per message from a report per kind. For the half command they make
    // 3 x 10 = 30 bytes, still short of the 32 that a whole command takes.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(h.foreign ? m_master->SendForeign(h.bytes) : m_master->SendBytes(h.bytes));
    }
    if (h.endsNode) {
        m_master->Disconnect();
        ASSERT_TRUE(WaitUntil([] { return IsClusterQuitRequested(); }));
    } else {
        // Permit 0 changes nothing but shows that all before it has been taken.
        ASSERT_TRUE(m_master->Permit(0));
        // The permit is already 0, so there is no change that could be waited for, as Flush does.
        // A short pause takes its place.
        std::this_thread::sleep_for(20ms);
    }
    // An idle second: the node waits for its permit, the receive thread for the master.
    const double cpu0 = ProcessCpuSeconds();
    // Frame 1 has no permit yet, so this call blocks while the processor time is measured. If the
    // node has ended, it returns without one.
    auto waiting = std::async(std::launch::async, [] { SyncClusterFrame(); });
    std::this_thread::sleep_for(1s);
    const double cpu = ProcessCpuSeconds() - cpu0;
    if (!h.endsNode) {
        EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
        ASSERT_TRUE(m_master->Permit(1));
    }
    ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // A thread that retried without pause would use close to a full second here, while blocked
    // threads use almost nothing. The bound of 0.25 lies between the two, with room for a slow
    // machine.
    EXPECT_LT(cpu, 0.25) << "processor seconds over an idle second";

    ApplyClusterInput();
    EXPECT_TRUE(m_calls.empty());
    EXPECT_FALSE(g_bFullScreenRequested.load());
    // Permit 1 was taken after the dropped input, so the stream of commands is still in step. An
    // ended node stays at its starting permit of 0.
    EXPECT_EQ(g_nPermittedFrame.load(), h.endsNode ? 0 : 1);
    EXPECT_TRUE(m_modal.records().empty()) << "no message box on a wall node";
    EXPECT_EQ(m_exitCodes, h.endsNode ? std::vector<int>{0} : std::vector<int>{});
    // Count marks the rows for which no counter is checked. For the others the total has to be
    // exactly 3, which relies on the counts starting from zero with each node.
    if (h.kind != ClusterDrop::Count) {
        EXPECT_EQ(GetClusterDropCount(h.kind), 3);
        // Reported on stderr once for the kind, not once per message.
        const std::size_t first = err.find("Render node: dropped");
        ASSERT_NE(first, std::string::npos) << err;
        // Searching on from just behind the first match finds a second report of any kind, so one
        // line has to stand for all three messages.
        EXPECT_EQ(err.find("Render node: dropped", first + 1), std::string::npos) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ClusterHostileTest, ::testing::ValuesIn(kHostile),
                         CaseName<decltype(kHostile[0])>);

// ---- tile projection ----------------------------------------------------------------------

/// The near-plane window (left, right, bottom, top) a projection maps to -1..1.
math::Vector4 NearWindow(const math::Matrix& p, float zn) {
    // Takes a point of the projected screen back through the inverse matrix. Depth 0 is the near
    // plane in this projection, so the result is a corner of the window there. A matrix without an
    // inverse makes value() throw, which fails the test.
    const auto unproject = [&](float x, float y) {
        const std::optional<math::Matrix> inv = math::MatrixInverse(p);
        return math::Vec3TransformCoord(math::Vector3(x, y, 0.0f), inv.value());
    };
    const math::Vector3 lb = unproject(-1, -1), rt = unproject(1, 1);
    // The corner has to lie at the near distance itself; otherwise the window would have been
    // measured on another plane.
    EXPECT_NEAR(lb.z, zn, 1e-5f);
    return math::Vector4(lb.x, rt.x, lb.y, rt.y);
}

// The order is left, right, bottom, top, as NearWindow packs them into x, y, z and w.
void ExpectWindow(const math::Vector4& w, float l, float r, float b, float t) {
    EXPECT_NEAR(w.x, l, 1e-6f);
    EXPECT_NEAR(w.y, r, 1e-6f);
    EXPECT_NEAR(w.z, b, 1e-6f);
    EXPECT_NEAR(w.w, t, 1e-6f);
}

TEST(ClusterTileProjection, TilesTakeTheirShareOfOneView) {
    const float aspect = 1.5f;
    math::Matrix m;
    // 2 x 3, index 4: column 1, row 1 (the middle tile of the top row).
    g_fClusterViewMode = 0.0f;
    g_iClusterClientIndex = 4;
    // The call takes the columns before the rows, the other way round from the layout sent by the
    // master.
    ComputeTileProjection(&m, aspect, 0.1f, 100.0f, 3, 2);
    // The wall is 3 tiles of aspect 1.5 across and 2 high, so its aspect is 1.5 x 3 / 2 = 2.25.
    // Its window reaches from -0.1 to 0.1 at the near distance 0.1. A column is 0.0667 wide, so
    // the middle one spans -0.0333 to 0.0333. Rows count from the bottom, so row 1 runs from 0 up
    // to 0.1 / 2.25 = 0.0444.
    const float a2 = aspect * 3 / 2, cw = 0.2f / 3;
    ExpectWindow(NearWindow(m, 0.1f), cw - 0.1f, 2 * cw - 0.1f, 0.0f, 0.1f / a2);
    // Computing a projection also places the global camera. The tiles of one view share the same
    // eye, so that their pictures join at the edges.
    EXPECT_EQ(g_Camera.GetEyePt(), math::Vector3(0, 0, 0));
    EXPECT_EQ(g_Camera.GetLookAtPt(), math::Vector3(0, 0, -10));

    // 1 x 1: the symmetric projection.
    g_iClusterClientIndex = 0;
    ComputeTileProjection(&m, aspect, 0.1f, 100.0f, 1, 1);
    ExpectWindow(NearWindow(m, 0.1f), -0.1f, 0.1f, -0.1f / aspect, 0.1f / aspect);

    // 1 x 2 of half-width back buffers: the halves of the 1 x 1 of the whole width.
    ComputeTileProjection(&m, aspect / 2, 0.1f, 100.0f, 2, 1);
    // Each half has an aspect of 0.75, and two side by side have 0.75 x 2 = 1.5 again. The left
    // tile ends at 0, where the right one begins, with the same bottom and top.
    ExpectWindow(NearWindow(m, 0.1f), -0.1f, 0.0f, -0.1f / aspect, 0.1f / aspect);
    g_iClusterClientIndex = 1;
    ComputeTileProjection(&m, aspect / 2, 0.1f, 100.0f, 2, 1);
    ExpectWindow(NearWindow(m, 0.1f), 0.0f, 0.1f, -0.1f / aspect, 0.1f / aspect);
    g_iClusterClientIndex = 0;
}

TEST(ClusterTileProjection, ShiftedEyeLooksAtItsOwnCopyWithTheWholeView) {
    g_fClusterViewMode = 1.0f;
    g_iClusterClientIndex = 3;
    math::Matrix m;
    ComputeTileProjection(&m, 2.0f, 0.1f, 100.0f, 3, 2);
    // The whole window is used although the layout says 3 x 2: the width is not divided, and the
    // height follows from the aspect alone, 0.1 / 2 = 0.05.
    ExpectWindow(NearWindow(m, 0.1f), -0.1f, 0.1f, -0.05f, 0.05f);
    // The eye moves along x by 100 for each index, so index 3 stands at 300. The point looked at
    // moves with it, which keeps the direction of view the same for every node.
    EXPECT_EQ(g_Camera.GetEyePt(), math::Vector3(300, 0, -10));
    EXPECT_EQ(g_Camera.GetLookAtPt(), math::Vector3(300, 0, 0));
    // Both globals are read by the projection, so they go back to the single view for whatever
    // runs next.
    g_fClusterViewMode = 0.0f;
    g_iClusterClientIndex = 0;
}

} // namespace
