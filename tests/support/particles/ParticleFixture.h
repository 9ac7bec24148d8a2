#pragma once
// The GL fixture of the particle tests: the suite's context and device, a working folder with
// the program's effects and small media of its own (a white sprite and a box-shaped "arrow"
// longest along x), and one test project created and reset once per suite, so that the
// particle effects compile once per test program.
#include "platform/assets/Dds.h"
#include "platform/assets/Image.h"
#include "platform/os/Rand.h"
#include "tests/support/GLTest.h"
#include "tests/support/particles/TestProject.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace particles {

/// Makes a folder with "shader" (a link to the program's effects), "Media/sprite.dds" and
/// "MEDIA/arrow.x", and makes it the working folder; the destructor goes back and removes it.
class MediaFolder {
public:
    MediaFolder();
    ~MediaFolder();
    MediaFolder(const MediaFolder&) = delete;
    MediaFolder& operator=(const MediaFolder&) = delete;
    const std::string& path() const { return m_path; }
    /// Writes a text .x box of the given half-extents centred on `centre`.
    static void WriteBox(const std::string& path, float hx, float hy, float hz, float cx = 0,
                         float cy = 0, float cz = 0);

private:
    std::string m_previous;
    std::string m_path;
};

class ParticleGLTest : public gltest::GLTest {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    void SetUp() override;
    static TestProject* project() { return s_project.get(); }
    /// The current positions (or any float4 texture) as floats.
    static std::vector<math::Vector4> positions(gfx::Texture* pTexture);
    /// Runs one frame move with the advect flag set.
    static void Step();

    static inline std::unique_ptr<MediaFolder> s_media;
    static inline std::unique_ptr<TestProject> s_project;
};

inline void MediaFolder::WriteBox(const std::string& path, float hx, float hy, float hz, float cx,
                                  float cy, float cz) {
    std::ofstream f(path);
    f << "xof 0303txt 0032\nMesh box {\n 8;\n";
    for (int v = 0; v < 8; ++v) {
        f << " " << cx + ((v & 1) ? hx : -hx) << ";" << cy + ((v & 2) ? hy : -hy) << ";"
          << cz + ((v & 4) ? hz : -hz) << ";" << (v == 7 ? ";" : ",") << "\n";
    }
    // Two triangles per face of the cube with corners numbered by their bits (x 1, y 2, z 4).
    const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                              {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    f << " 12;\n";
    for (int t = 0; t < 12; ++t) {
        f << " 3;" << faces[t][0] << "," << faces[t][1] << "," << faces[t][2] << ";"
          << (t == 11 ? ";" : ",") << "\n";
    }
    f << "}\n";
}

inline MediaFolder::MediaFolder() {
    m_previous = std::filesystem::current_path().string();
    char pattern[] = "/tmp/strevane-particles-XXXXXX";
    const char* made = mkdtemp(pattern);
    m_path = made ? made : "/tmp/strevane-particles";
    std::filesystem::create_directories(m_path + "/Media");
    std::filesystem::create_directories(m_path + "/MEDIA");
    std::error_code ec;
    std::filesystem::create_directory_symlink(
        std::filesystem::absolute(std::filesystem::path(m_previous) / "shader"), m_path + "/shader",
        ec);
    assets::Image sprite;
    sprite.format = gfx::Format::A8R8G8B8;
    sprite.width = sprite.height = 8;
    sprite.levels.push_back(std::vector<std::uint8_t>(8 * 8 * 4, 0xFF));
    assets::SaveDds(m_path + "/Media/sprite.dds", sprite);
    WriteBox(m_path + "/MEDIA/arrow.x", 1.0f, 0.2f, 0.2f);
    std::filesystem::current_path(m_path);
}

inline MediaFolder::~MediaFolder() {
    std::error_code ec;
    std::filesystem::current_path(m_previous, ec);
    std::filesystem::remove_all(m_path, ec);
}

inline void ParticleGLTest::SetUpTestSuite() {
    gltest::GLTest::SetUpTestSuite();
    s_media = std::make_unique<MediaFolder>();
    s_project = std::make_unique<TestProject>();
    s_project->SetParticleCount(8, 8);
    gfx::SurfaceDesc desc;
    desc.Width = kBackBufferSize;
    desc.Height = kBackBufferSize;
    HRESULT hr = s_project->OnCreateDevice(device(), &desc);
    if (SUCCEEDED(hr)) {
        hr = s_project->OnResetDevice(device(), &desc);
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "test project: device creation failed (0x%08x)\n", unsigned(hr));
    }
    s_project->LoadProject("test");
}

inline void ParticleGLTest::TearDownTestSuite() {
    if (s_project) {
        s_project->OnLostDevice();
        s_project->OnDestroyDevice();
        s_project.reset();
    }
    s_media.reset();
    gltest::GLTest::TearDownTestSuite();
}

inline void ParticleGLTest::SetUp() {
    gltest::GLTest::SetUp();
    ASSERT_NE(s_project, nullptr);
    ASSERT_NE(s_project->m_pPositionTexture[0].Get(), nullptr) << "device creation failed";
}

inline std::vector<math::Vector4> ParticleGLTest::positions(gfx::Texture* pTexture) {
    return readbackAs<math::Vector4>(pTexture);
}

inline void ParticleGLTest::Step() {
    s_project->SetAdvect(true);
    s_project->OnFrameMove(device(), 0.0, 0.0f);
}

} // namespace particles
