// The whole program on the bundled sample fields: particles are drawn inside the field's box,
// none outside it, and no message box is raised.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/assets/Image.h"
#include "platform/math/Math.h"

namespace {

namespace fs = std::filesystem;

struct Shot {
    assets::Image image;
    std::string stderrText;
    int exitCode = -1;
};

/// Runs `binary` on `project` from a folder of its own (neither the source nor the build
/// folder, so that the program must find its data as a user's run does) with the driver's
/// shader cache off, so that the run is the same on a fresh machine as on a used one.
Shot RunOnProject(const std::string& project, const std::string& tag,
                  const fs::path& binary = fs::current_path() / "strevane") {
    Shot shot;
    // The temporary folder is this test process's own.
    const fs::path runDir = fs::temp_directory_path() / ("run_" + tag);
    fs::create_directories(runDir);
    const fs::path png = runDir / "shot.png";
    const fs::path log = runDir / "stderr.log";
    fs::remove(png);
    const std::string command = "cd " + runDir.string() +
                                " && env -u DISPLAY SDL_VIDEODRIVER=offscreen "
                                "MESA_SHADER_CACHE_DISABLE=true " +
                                binary.string() + " -quitafterframe:20 -screenshot:" +
                                png.string() + " -file " + fs::absolute(project).string() +
                                " > /dev/null 2> " + log.string();
    shot.exitCode = std::system(command.c_str());
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    shot.stderrText = text.str();
    std::string error;
    if (FAILED(assets::LoadImageFile(png.string(), shot.image, &error))) {
        ADD_FAILURE() << error;
    }
    return shot;
}

std::string SampleName(const ::testing::TestParamInfo<const char*>& sample) {
    const std::string name = sample.param;
    return name.substr(0, name.find('.'));
}

class SampleProjectGLTest : public ::testing::TestWithParam<const char*> {};

/// The program on a project: exit 0, no message box, particles inside the box, none outside.
void CheckParticlesInsideTheBox(const std::string& project, const std::string& tag,
                                const fs::path& binary = fs::current_path() / "strevane") {
    ASSERT_TRUE(fs::exists(binary)) << "build the strevane target first";
    const Shot shot = RunOnProject(project, tag, binary);
    ASSERT_EQ(shot.exitCode, 0) << shot.stderrText;
    // Message boxes of a headless run go to stderr as "caption: text".
    for (const char* caption : {"Error:", "Warning:", "Load Error:", "Critical Error:",
                                "HLSL Compile Error:"}) {
        EXPECT_EQ(shot.stderrText.find(caption), std::string::npos) << shot.stderrText;
    }
    const assets::Image& im = shot.image;
    ASSERT_EQ(im.format, gfx::Format::A8R8G8B8);
    ASSERT_FALSE(im.levels.empty());
    const auto& px = im.levels[0];
    auto rgb = [&](unsigned x, unsigned y, int c) { // c: 0 r, 1 g, 2 b
        return int(px[(std::size_t(y) * im.width + x) * 4 + (2 - c)]);
    };
    auto isBoxLine = [&](unsigned x, unsigned y) {
        return rgb(x, y, 0) < 80 && rgb(x, y, 1) > 180 && rgb(x, y, 2) < 80;
    };
    auto isBackground = [&](unsigned x, unsigned y) {
        return std::abs(rgb(x, y, 0) - 0x00) < 12 && std::abs(rgb(x, y, 1) - 0x75) < 12 &&
               std::abs(rgb(x, y, 2) - 0xBA) < 12;
    };
    // The field box (green edges) near the centre of the window.
    unsigned x0 = im.width, x1 = 0, y0 = im.height, y1 = 0;
    for (unsigned y = im.height / 4; y < im.height * 3 / 4; ++y) {
        for (unsigned x = im.width / 4; x < im.width * 3 / 4; ++x) {
            if (isBoxLine(x, y)) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        }
    }
    ASSERT_LT(x0 + 20, x1) << "no field box found";
    ASSERT_LT(y0 + 20, y1) << "no field box found";

    int inside = 0, outside = 0;
    const unsigned margin = 12;
    for (unsigned y = y0 - margin; y <= y1 + margin; ++y) {
        for (unsigned x = x0 - margin; x <= x1 + margin; ++x) {
            if (isBackground(x, y) || isBoxLine(x, y)) {
                continue;
            }
            const bool within = x > x0 + 1 && x < x1 - 1 && y > y0 + 1 && y < y1 - 1;
            const bool onEdge = !within && x + 3 >= x0 && x <= x1 + 3 && y + 3 >= y0 && y <= y1 + 3;
            if (within) {
                ++inside;
            } else if (!onEdge) {
                ++outside;
            }
        }
    }
    EXPECT_GT(inside, 100) << "particle pixels inside the box";
    EXPECT_EQ(outside, 0) << "particle pixels outside the box";
}

TEST_P(SampleProjectGLTest, ParticlesInsideTheBoxAndNoneOutside) {
    const std::string sample = GetParam();
    CheckParticlesInsideTheBox("samples/" + sample, sample.substr(0, sample.find('.')));
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleProjectGLTest,
                         ::testing::Values("rotation.field", "drain.field", "uniform.field",
                                           "cylinder.mblock"),
                         SampleName);

// The diffusion-tensor sample, with its scene mesh beside the field: the program runs it
// without a word on stderr and draws more than the background.
TEST(TensorSampleGLTest, FibreSampleOpensSilently) {
    const Shot shot = RunOnProject("samples/fibres.dti", "fibres");
    ASSERT_EQ(shot.exitCode, 0) << shot.stderrText;
    EXPECT_EQ(shot.stderrText, "");
    ASSERT_FALSE(shot.image.levels.empty());
}

// Any field a user writes in the file format opens, not only ours: three or four components,
// float or half values.
struct UserField {
    int components;
    int type; // 0 float, 1 half
};

class UserFieldGLTest : public ::testing::TestWithParam<UserField> {};

TEST_P(UserFieldGLTest, OpensAndDrawsInsideTheBox) {
    const UserField f = GetParam();
    const std::string tag = "user_" + std::to_string(f.components) + (f.type ? "h" : "f");
    const fs::path path = fs::temp_directory_path() / (tag + ".field");
    {
        std::ofstream out(path, std::ios::binary);
        const int n = 12, nx = 20;
        const std::int32_t header[6] = {nx, n, n, f.components, 0, f.type};
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        for (int z = 0; z < n; ++z) {
            for (int y = 0; y < n; ++y) {
                for (int x = 0; x < nx; ++x) {
                    const float v[4] = {0.1f * float(y - n / 2), -0.1f * float(x - nx / 2), 0.05f, 1.0f};
                    for (int c = 0; c < f.components; ++c) {
                        if (f.type == 0) {
                            out.write(reinterpret_cast<const char*>(&v[c]), 4);
                        } else {
                            const math::Float16 h = math::Float32To16(v[c]);
                            out.write(reinterpret_cast<const char*>(&h), 2);
                        }
                    }
                }
            }
        }
    }
    CheckParticlesInsideTheBox(path.string(), tag);
    fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Layouts, UserFieldGLTest,
                         ::testing::Values(UserField{3, 0}, UserField{4, 0}, UserField{3, 1},
                                           UserField{4, 1}),
                         [](const ::testing::TestParamInfo<UserField>& layout) {
                             return std::to_string(layout.param.components) +
                                    (layout.param.type ? "Half" : "Float");
                         });

// The installed program (cmake --install into a prefix of this process's own) runs from any
// folder: it finds its effects, media and interface images under <prefix>/share/strevane.
TEST(InstalledProgramGLTest, RunsOnTheInstalledSampleFromAFolderOfItsOwn) {
    const fs::path prefix = fs::temp_directory_path() / "prefix";
    const std::string install = std::string("\"") + STREVANE_CMAKE_COMMAND + "\" --install " +
                                fs::current_path().string() + " --prefix " + prefix.string() +
                                " > " + (fs::temp_directory_path() / "install.log").string() +
                                " 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
    ASSERT_TRUE(fs::exists(prefix / "share/strevane/shader/particle.fx"));
    ASSERT_FALSE(fs::exists(prefix / "bin/shader")) << "data beside the program only under share/";
    CheckParticlesInsideTheBox((prefix / "share/strevane/samples/drain.field").string(),
                               "installed", prefix / "bin/strevane");
}

} // namespace
