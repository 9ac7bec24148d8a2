// The application through the real framework loop on SDL's offscreen driver: the order in which
// a project receives the device and frame callbacks, what a frame with a loaded project draws,
// and the whole program's no-project screen in its screenshot.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/App.h"
#include "core/BoundingBox.h"
#include "core/ParticleSystem.h"
#include "platform/assets/Image.h"

namespace {

struct CallRecord {
    std::string name;
    std::thread::id thread;
};

std::vector<CallRecord>& Calls() {
    static std::vector<CallRecord> calls;
    return calls;
}

void Record(const char* name) { Calls().push_back({name, std::this_thread::get_id()}); }

/// A loaded project with no field that records the callbacks it receives.
class RecordingProject : public ParticleSystem {
public:
    RecordingProject() { m_bLoaded = true; }
    ~RecordingProject() override { Record("Delete"); }
    void Advect(gfx::Device*, bool) override {}
    const char* GetProjectDescription() const override { return "Recording"; }
    const char* GetFileExtension() const override { return "rec"; }
    bool LoadProject(const char*) override { return true; }

    HRESULT OnCreateDevice(gfx::Device* d, const gfx::SurfaceDesc* desc) override {
        Record("Create");
        return ParticleSystem::OnCreateDevice(d, desc);
    }
    HRESULT OnResetDevice(gfx::Device* d, const gfx::SurfaceDesc* desc) override {
        Record("Reset");
        return ParticleSystem::OnResetDevice(d, desc);
    }
    void OnLostDevice() override {
        Record("Lost");
        ParticleSystem::OnLostDevice();
    }
    void OnDestroyDevice() override {
        Record("Destroy");
        ParticleSystem::OnDestroyDevice();
    }
    void OnFrameMove(gfx::Device* d, double t, float e) override {
        Record("FrameMove");
        ParticleSystem::OnFrameMove(d, t, e);
    }
    void OnFrameRender(gfx::Device* d, double t, float e) override {
        Record("FrameRender");
        ParticleSystem::OnFrameRender(d, t, e);
    }
};

constexpr std::uint64_t kResizeAfterFrame = 3;
std::vector<std::uint8_t> g_frame2; // the back buffer after the application drew frame 2
unsigned g_frame2Width = 0, g_frame2Height = 0;

void RenderThenResize(gfx::Device* pDevice, double fTime, float fElapsedTime, void* pContext) {
    OnFrameRender(pDevice, fTime, fElapsedTime, pContext);
    const std::uint64_t frame = framework::GetFrameNumber();
    if (frame == 2) {
        pDevice->ReadBackBuffer(g_frame2);
        g_frame2Width = DXUTGetBackBufferSurfaceDesc()->Width;
        g_frame2Height = DXUTGetBackBufferSurfaceDesc()->Height;
    }
    if (frame == kResizeAfterFrame) {
        // Delivered at the start of the next frame, as a window resize would be.
        framework::PostMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(200, 150));
    }
}

struct Rgb {
    int r, g, b;
};

Rgb PixelRgba(const std::vector<std::uint8_t>& rgba, unsigned width, unsigned x, unsigned y) {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return Rgb{rgba[i], rgba[i + 1], rgba[i + 2]};
}

TEST(AppLoopGLTest, ProjectSeesDeviceAndFrameCallbacksInOrder) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    Calls().clear();
    framework::ResetFrameworkState();
    framework::SetCommandLineArgs(std::vector<std::string>{
        "strevane", "-quitafterframe:6", "-width:256", "-height:192"});
    RegisterCallbacks();
    DXUTSetCallbackFrameRender(RenderThenResize);
    InitApp();
    // On this small back buffer the open particle dialog and its tab pages would cover the
    // scene; minimised, only its caption bar shows at the top.
    g_ParticlesDlg.SetMinimized(true);
    g_pParticleSystem = new RecordingProject();
    ASSERT_TRUE(SUCCEEDED(DXUTInit(true, true)));
    ASSERT_TRUE(SUCCEEDED(DXUTCreateWindow("Strevane 0.81")));
    ASSERT_TRUE(SUCCEEDED(DXUTCreateDevice(D3DADAPTER_DEFAULT, true, 1000, 700,
                                           IsDeviceAcceptable, ModifyDeviceSettings)));

    // The project's settings follow the device: the size slider's range is the device's
    // largest point size, at most 256.
    const gfx::Caps* pCaps = DXUTGetDeviceCaps();
    ASSERT_NE(pCaps, nullptr);
    int minSize = -1, maxSize = -1;
    g_ParticlesDlg.GetSlider(12)->GetRange(minSize, maxSize);
    EXPECT_EQ(minSize, 0);
    EXPECT_EQ(maxSize, std::min(static_cast<int>(pCaps->MaxPointSize), 256));
    EXPECT_EQ(g_ParticlesDlg.GetSlider(12)->GetValue(),
              std::min(50, static_cast<int>(pCaps->MaxPointSize)));
    EXPECT_EQ(g_ParticlesDlg.GetSlider(14)->GetValue(), 500);
    EXPECT_STREQ(g_ParticlesDlg.GetStatic(13)->GetText(), "Particle Lifetime 500");
    EXPECT_EQ(g_ParticlesDlg.GetCheckBox(9)->GetEnabled(), pCaps->MaxPointSize > 1.0f);

    DXUTMainLoop();
    EXPECT_EQ(DXUTGetExitCode(), 0);
    EXPECT_EQ(g_pd3dDevice, nullptr); // the shut-down's destroy event forgot the device
    CleanupApp();
    framework::ResetFrameworkState();

    std::vector<std::string> names;
    for (const CallRecord& c : Calls()) {
        names.push_back(c.name);
        EXPECT_EQ(c.thread, std::this_thread::get_id()) << c.name << " off the main thread";
    }
    const std::vector<std::string> expected = {
        "Create", "Reset",                                                 // start-up
        "FrameMove", "FrameRender", "FrameMove", "FrameRender",           // frames 1, 2
        "FrameMove", "FrameRender",                                       // frame 3
        "Lost", "Reset",                                                  // the resize
        "FrameMove", "FrameRender", "FrameMove", "FrameRender",           // frames 4, 5
        "FrameMove", "FrameRender",                                       // frame 6
        "Lost", "Destroy",                                                // shut-down, once
        "Delete",
    };
    EXPECT_EQ(names, expected);

    // Frame 2 drew the project's scene: the background colour where nothing else is, and the
    // green field box around the centre of the screen.
    ASSERT_EQ(g_frame2.size(), std::size_t(256) * 192 * 4);
    const Rgb corner = PixelRgba(g_frame2, g_frame2Width, 2, 188);
    EXPECT_NEAR(corner.r, 0x00, 2);
    EXPECT_NEAR(corner.g, 0x75, 2);
    EXPECT_NEAR(corner.b, 0xBA, 2);
    // The unit box seen from 10 units away spans about 24 pixels around the centre.
    int green = 0, strayGreen = 0;
    for (unsigned y = 0; y < g_frame2Height; ++y) {
        for (unsigned x = 0; x < g_frame2Width; ++x) {
            const Rgb p = PixelRgba(g_frame2, g_frame2Width, x, y);
            if (p.g > 200 && p.r < 60 && p.b < 60) {
                const bool central = x >= 100 && x < 156 && y >= 68 && y < 124;
                (central ? green : strayGreen) += 1;
            }
        }
    }
    EXPECT_GT(green, 15) << "no field box edges near the centre";
    EXPECT_EQ(strayGreen, 0);
}

TEST(AppLoopGLTest, ProgramShowsTheNoProjectScreenInItsScreenshot) {
    const std::filesystem::path binary = std::filesystem::current_path() / "strevane";
    ASSERT_TRUE(std::filesystem::exists(binary)) << "build the strevane target first";
    const std::filesystem::path shot =
        std::filesystem::temp_directory_path() / "strevane_noproject_test.png";
    std::filesystem::remove(shot);
    const std::string command = "env -u DISPLAY SDL_VIDEODRIVER=offscreen " + binary.string() +
                                " -quitafterframe:10 -screenshot:" + shot.string() +
                                " > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);

    assets::Image image;
    std::string error;
    ASSERT_TRUE(SUCCEEDED(assets::LoadImageFile(shot.string(), image, &error))) << error;
    ASSERT_EQ(image.width, 1000u);
    ASSERT_EQ(image.height, 700u);
    ASSERT_EQ(image.format, gfx::Format::A8R8G8B8);
    const std::vector<std::uint8_t>& bgra = image.levels[0];
    auto at = [&](unsigned x, unsigned y) {
        const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
        return Rgb{bgra[i + 2], bgra[i + 1], bgra[i]};
    };

    // The clear colour 0x000075BA everywhere away from the text and the main dialog.
    for (auto [x, y] : {std::pair{10u, 10u}, {10u, 690u}, {500u, 100u}, {990u, 690u},
                        {300u, 500u}, {700u, 250u}}) {
        const Rgb p = at(x, y);
        EXPECT_NEAR(p.r, 0x00, 2) << x << "," << y;
        EXPECT_NEAR(p.g, 0x75, 2) << x << "," << y;
        EXPECT_NEAR(p.b, 0xBA, 2) << x << "," << y;
    }

    // "Please load a project!" in orange from (390, 350), with a darker shadow; no orange
    // above or below its line.
    auto isOrange = [](Rgb p) { return p.r > 200 && p.g > 110 && p.g < 190 && p.b < 80; };
    auto isShadow = [](Rgb p) { return p.r < 10 && p.g < 0x60 && p.b < 0x98; };
    int orange = 0, shadow = 0, leftOfText = 0, strayOrange = 0;
    unsigned minX = image.width, maxX = 0;
    for (unsigned y = 300; y < 420; ++y) {
        for (unsigned x = 300; x < 700; ++x) {
            const Rgb p = at(x, y);
            const bool inLine = y >= 348 && y < 385;
            if (isOrange(p)) {
                if (inLine) {
                    ++orange;
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    leftOfText += x < 388 ? 1 : 0;
                } else {
                    ++strayOrange;
                }
            } else if (inLine && isShadow(p)) {
                ++shadow;
            }
        }
    }
    EXPECT_GT(orange, 300);
    EXPECT_GT(shadow, 100);
    EXPECT_EQ(leftOfText, 0);
    EXPECT_EQ(strayOrange, 0);
    EXPECT_LT(minX, 400u);
    EXPECT_GT(maxX, 560u); // 22 characters of a 25-pixel font

    // The main dialog in the top right corner (825, 5), 170 x 200: its buttons differ from the
    // clear colour; the strip left of it does not.
    int dialogPixels = 0;
    for (unsigned y = 5; y < 165; ++y) {
        for (unsigned x = 860; x < 995; ++x) {
            const Rgb p = at(x, y);
            dialogPixels += (std::abs(p.g - 0x75) > 8 || std::abs(p.b - 0xBA) > 8) ? 1 : 0;
        }
    }
    EXPECT_GT(dialogPixels, 2000);
    for (unsigned y = 5; y < 200; y += 7) {
        const Rgb p = at(810, y);
        EXPECT_NEAR(p.b, 0xBA, 2) << "left of the main dialog, y " << y;
    }
    std::filesystem::remove(shot);
}

} // namespace
