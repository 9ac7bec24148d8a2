// The whole program as render nodes of a display wall, headless, each driven by a test master
// over loopback: a 1 x 2 wall shows the two halves of a 1 x 1 wall of twice the width, two
// nodes on the same tile show the same picture, the master's key sets the particles moving,
// and a node ends cleanly when its master closes it, goes, or sends a layout it cannot show.
#include "platform/assets/Image.h"
#include "platform/framework/WindowMessages.h"
#include "tests/support/TestMaster.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testmaster::TestMaster;

fs::path TempFolder() {
    static const fs::path folder =
        fs::temp_directory_path() / ("strevane_wall_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    return folder;
}

/// The scene: the vortex sample alone, without the scalar volume that sits beside it in the
/// samples (the volume would cover the particles).
fs::path SceneFile() {
    const fs::path scene = TempFolder() / "vortex.field";
    if (!fs::exists(scene)) {
        fs::copy_file(fs::current_path() / "samples" / "vortex.field", scene);
    }
    return scene;
}

/// Removes the pictures and logs after a run in which every test passed.
class TempFolderCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        if (::testing::UnitTest::GetInstance()->Passed()) {
            std::error_code ignored;
            fs::remove_all(TempFolder(), ignored);
        }
    }
};
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new TempFolderCleanup);

/// The program, started headless in the build folder with its output in a log.
class Node {
public:
    Node(const std::string& tag, std::uint16_t port, bool udp, int width, int height, int frames)
        : m_png(TempFolder() / (tag + ".png")), m_log(TempFolder() / (tag + ".log")) {
        fs::remove(m_png);
        const std::vector<std::string> args = {(fs::current_path() / "strevane").string(),
                                               "-width:" + std::to_string(width),
                                               "-height:" + std::to_string(height),
                                               "-quitafterframe:" + std::to_string(frames),
                                               "-screenshot:" + m_png.string(),
                                               "-file",
                                               SceneFile().string(),
                                               "-port",
                                               std::to_string(port),
                                               "-protocol",
                                               udp ? "udp" : "tcp"};
        m_pid = ::fork();
        if (m_pid == 0) {
            ::unsetenv("DISPLAY");
            ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
            ::setenv("LP_NUM_THREADS", "2", 1); // several nodes share the machine
            const int fd = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            std::vector<char*> argv;
            for (const std::string& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Node() {
        if (m_pid > 0 && !m_exitCode) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    /// The exit code (-1 shows as 255), or nothing if the program still runs after `timeout`.
    std::optional<int> Wait(std::chrono::seconds timeout = 120s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!m_exitCode && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
            } else {
                std::this_thread::sleep_for(20ms);
            }
        }
        return m_exitCode;
    }
    bool Running() {
        int status = 0;
        if (!m_exitCode && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        }
        return !m_exitCode;
    }
    std::string Log() const {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    const fs::path& Png() const { return m_png; }
    /// SIGTERM reaches the window as a request to close it.
    void Terminate() { ::kill(m_pid, SIGTERM); }

private:
    fs::path m_png, m_log;
    pid_t m_pid = -1;
    std::optional<int> m_exitCode;
};

/// True once a datagram socket is bound to `port` on every interface, as the node's is (read
/// from the kernel's socket table, so the port is never taken from the node).
bool WaitUntilBound(std::uint16_t port, std::chrono::seconds timeout) {
    char local[32];
    std::snprintf(local, sizeof local, " 00000000:%04X ", port);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream table("/proc/net/udp");
        for (std::string line; std::getline(table, line);) {
            if (line.find(local) != std::string::npos) {
                return true;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

/// What the master does once the node has drawn its first frame with the project.
struct Script {
    bool hideDialogs = true;
    bool advect = false;
};

/// Clicks the "Hide UI (U)" button of the main dialog (anchored top right) of a node
/// `width` pixels wide: places in 1/2048 of the back buffer, as the master sends them.
void ClickHideUI(TestMaster& master, int width, int height) {
    const int x = width - 78, y = 122;
    const auto ux = static_cast<std::uint16_t>((x * 2048 + width - 1) / width);
    const auto uy = static_cast<std::uint16_t>((y * 2048 + height - 1) / height);
    master.Message(WM_MOUSEMOVE, 0, ux, uy);
    master.Message(WM_LBUTTONDOWN, 1, ux, uy);
    master.Message(WM_LBUTTONUP, 0, ux, uy);
}

/// Connects, sends the layout, then permits each reported frame until the node ends; the
/// script's input goes out while the node waits for the permit of frame 1, so it is applied
/// at the start of frame 2 on every node alike.
void Serve(Node& node, TestMaster& master, std::uint16_t port, int rows, int columns, int index,
           int width, int height, Script script) {
    ASSERT_TRUE(master.Connect(port, 60s)) << node.Log();
    ASSERT_TRUE(master.SendSetup(rows, columns, index));
    bool sent = false;
    while (node.Running()) {
        const auto r = master.NextReport(100ms);
        if (!r) {
            continue;
        }
        if (r->frame == 1 && !sent) {
            if (script.hideDialogs) {
                ClickHideUI(master, width, height);
            }
            if (script.advect) {
                master.Message(WM_KEYDOWN, 'A');
                master.Message(WM_KEYUP, 'A');
            }
            sent = true;
        }
        master.Permit(r->frame);
    }
}

struct Picture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
    const std::uint8_t* At(std::uint32_t x, std::uint32_t y) const {
        return &bgra[(std::size_t(y) * width + x) * 4];
    }
};

Picture Load(const fs::path& png) {
    assets::Image im;
    std::string error;
    Picture p;
    if (FAILED(assets::LoadImageFile(png.string(), im, &error))) {
        ADD_FAILURE() << error;
        return p;
    }
    p.width = im.width;
    p.height = im.height;
    p.bgra = im.levels[0];
    return p;
}

bool Differs(const std::uint8_t* a, const std::uint8_t* b) {
    for (int c = 0; c < 3; ++c) {
        if (std::abs(int(a[c]) - int(b[c])) > 24) {
            return true;
        }
    }
    return false;
}

bool IsBackground(const std::uint8_t* p) {
    return std::abs(p[2] - 0x00) < 12 && std::abs(p[1] - 0x75) < 12 && std::abs(p[0] - 0xBA) < 12;
}

/// Pixels of `whole` that differ from `left | right` side by side, outside `masks` (x0, y0,
/// x1, y1 in the whole picture).
int CountDifferences(const Picture& whole, const Picture& left, const Picture* right,
                     const std::vector<std::array<int, 4>>& masks, int* compared) {
    int differ = 0;
    *compared = 0;
    for (std::uint32_t y = 0; y < whole.height; ++y) {
        for (std::uint32_t x = 0; x < whole.width; ++x) {
            bool masked = false;
            for (const auto& m : masks) {
                masked |= int(x) >= m[0] && int(x) < m[2] && int(y) >= m[1] && int(y) < m[3];
            }
            if (masked) {
                continue;
            }
            const std::uint8_t* other =
                x < left.width ? left.At(x, y) : right->At(x - left.width, y);
            ++*compared;
            differ += Differs(whole.At(x, y), other) ? 1 : 0;
        }
    }
    return differ;
}

int CountForeground(const Picture& p) {
    int n = 0;
    for (std::uint32_t y = 0; y < p.height; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
            n += IsBackground(p.At(x, y)) ? 0 : 1;
        }
    }
    return n;
}

void ExpectCleanRun(Node& node, const char* name) {
    const auto code = node.Wait();
    ASSERT_TRUE(code) << name << " still runs";
    EXPECT_EQ(*code, 0) << name << "\n" << node.Log();
    // Message boxes of a headless run are "caption: text" lines.
    const std::string log = "\n" + node.Log();
    for (const char* caption : {"\nError:", "\nCritical Error:", "\nLoad Error:"}) {
        EXPECT_EQ(log.find(caption), std::string::npos) << name << log;
    }
}

TEST(ClusterWallGLTest, WallHalvesMatchOneWideNodeAndTheMastersKeyMovesParticles) {
    ASSERT_TRUE(fs::exists(fs::current_path() / "strevane")) << "build the strevane target first";
    constexpr int kFrames = 12;
    struct Run {
        const char* tag;
        int columns, index, width;
        Script script;
    };
    const Run runs[] = {
        {"whole", 1, 0, 2000, {}},
        {"left", 2, 0, 1000, {}},
        {"right", 2, 1, 1000, {}},
        {"left_again", 2, 0, 1000, {}},
        {"left_advect", 2, 0, 1000, {true, true}},
    };
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<std::unique_ptr<TestMaster>> masters;
    std::vector<std::thread> serving;
    for (const Run& r : runs) {
        const std::uint16_t port = testmaster::FreePort(false);
        nodes.push_back(std::make_unique<Node>(r.tag, port, false, r.width, 700, kFrames));
        masters.push_back(std::make_unique<TestMaster>(false));
        serving.emplace_back(Serve, std::ref(*nodes.back()), std::ref(*masters.back()), port, 1,
                             r.columns, r.index, r.width, 700, r.script);
    }
    for (std::thread& t : serving) {
        t.join();
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        ExpectCleanRun(*nodes[i], runs[i].tag);
    }
    const Picture whole = Load(nodes[0]->Png()), left = Load(nodes[1]->Png()),
                  right = Load(nodes[2]->Png()), again = Load(nodes[3]->Png()),
                  advect = Load(nodes[4]->Png());
    ASSERT_EQ(whole.width, 2000u);
    ASSERT_EQ(left.width, 1000u);
    ASSERT_EQ(right.width, 1000u);

    // The axes gizmo stands at a fixed place of each node's own screen: (0.05, 0.125) of the
    // whole node, (0.55, 0.125) of the left tile; the right tile's is off its screen.
    const std::vector<std::array<int, 4>> gizmos = {{30, 20, 170, 160}, {480, 20, 620, 160}};
    int compared = 0;
    const int differ = CountDifferences(whole, left, &right, gizmos, &compared);
    EXPECT_LE(differ, compared / 200) << differ << " of " << compared << " pixels differ";
    // The scene is sparse (the eye stands inside the field's box), so the drawn pixels must
    // match too, not only the background.
    const int drawn = CountForeground(whole);
    EXPECT_GT(drawn, 20) << "nothing drawn but the background";
    EXPECT_LE(differ, drawn / 10) << differ << " differ of " << drawn << " drawn";

    // Two nodes on the same tile draw the same picture.
    const int same = CountDifferences(left, again, nullptr, {}, &compared);
    EXPECT_LE(same, compared / 200) << same << " of " << compared << " pixels differ";

    // "A" from the master starts the advection: the particles have left their places.
    const int moved = CountDifferences(left, advect, nullptr, {{480, 20, 620, 160}}, &compared);
    EXPECT_GT(moved, 20 + 4 * same) << "the particles did not move";
}

TEST(ClusterWallGLTest, NodeEndsWithZeroWhenClosedOrItsMasterGoesOrItsWindowCloses) {
    // All at once: each waits for the permit of frame 1, then hears from its master or has its
    // window closed while it waits.
    enum How { CloseCommand, MasterGone, WindowClosed };
    struct End {
        const char* tag;
        How how;
        bool udp;
        std::uint16_t port;
        std::unique_ptr<Node> node;
        std::unique_ptr<TestMaster> master;
    };
    End ends[4] = {{"closed", CloseCommand, false, 0, nullptr, nullptr},
                   {"closed_udp", CloseCommand, true, 0, nullptr, nullptr},
                   {"orphan", MasterGone, false, 0, nullptr, nullptr},
                   {"window_closed", WindowClosed, false, 0, nullptr, nullptr}};
    for (End& e : ends) {
        e.port = testmaster::FreePort(e.udp);
        e.node = std::make_unique<Node>(e.tag, e.port, e.udp, 320, 200, 100000);
        e.master = std::make_unique<TestMaster>(e.udp);
    }
    for (End& e : ends) {
        SCOPED_TRACE(e.tag);
        if (e.udp) {
            // Datagrams sent before the node has bound its port are lost.
            ASSERT_TRUE(WaitUntilBound(e.port, 60s)) << e.node->Log();
        }
        ASSERT_TRUE(e.master->Connect(e.port, 60s)) << e.node->Log();
        ASSERT_TRUE(e.master->SendSetup(1, 1, 0));
    }
    for (End& e : ends) {
        SCOPED_TRACE(e.tag);
        ASSERT_TRUE(e.master->ReportOfAtLeast(1, 60s)) << e.node->Log();
        switch (e.how) {
        case CloseCommand:
            e.master->Close();
            break;
        case MasterGone:
            e.master->Disconnect();
            break;
        case WindowClosed:
            std::this_thread::sleep_for(100ms); // well inside the wait
            e.node->Terminate();
            break;
        }
    }
    for (End& e : ends) {
        SCOPED_TRACE(e.tag);
        const auto code = e.node->Wait(20s);
        ASSERT_TRUE(code) << "the node did not end\n" << e.node->Log();
        EXPECT_EQ(*code, 0) << e.node->Log();
        EXPECT_TRUE(fs::exists(e.node->Png())) << "the program did not end through its main loop";
    }
}

TEST(ClusterWallGLTest, RefusedStartsOpenNoWindowAndEndWithMinusOne) {
    // A wall without tiles.
    {
        const std::uint16_t port = testmaster::FreePort(false);
        Node node("no_tiles", port, false, 320, 200, 5);
        TestMaster master(false);
        ASSERT_TRUE(master.Connect(port, 60s)) << node.Log();
        ASSERT_TRUE(master.SendSetup(0, 3, 0));
        std::optional<int> code;
        code = node.Wait(20s);
        ASSERT_TRUE(code) << node.Log();
        EXPECT_EQ(*code, 255) << node.Log();
        EXPECT_NE(node.Log().find("Error: The render node cannot start"), std::string::npos)
            << node.Log();
        EXPECT_NE(node.Log().find("0 rows and 3 columns"), std::string::npos) << node.Log();
        EXPECT_FALSE(fs::exists(node.Png()));
    }
    // Two protocol options leave the port at 0.
    {
        const fs::path log = TempFolder() / "no_port.log";
        const std::string command = "env -u DISPLAY SDL_VIDEODRIVER=offscreen " +
                                    (fs::current_path() / "strevane").string() +
                                    " -protocol tcp -protocol udp > " + log.string() + " 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_EQ(WEXITSTATUS(status), 255);
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("the port 0 is not one of 1 to 65535"), std::string::npos)
            << text.str();
    }
}

} // namespace
