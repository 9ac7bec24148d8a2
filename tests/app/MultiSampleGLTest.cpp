// The whole program on the multi-source sample: the particles show at the emitters (the picture
// changes when an emitter moves), no message is raised on the sample, and a damaged copy gives
// a load error naming the file.
#include "platform/assets/Image.h"
#include "tests/support/ProgramRun.h"
#include "projects/Emitter/MultiFile.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using testsupport::DifferentPixels;
using testsupport::ProgramRun;
using testsupport::RunProgram;

std::vector<std::uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(MultiSampleGLTest, ParticlesShowAtTheEmittersWithoutAMessage) {
    ASSERT_TRUE(fs::exists(fs::current_path() / "strevane")) << "build the strevane target first";
    const ProgramRun shot = RunProgram("-file samples/jets.multi", "jets");
    ASSERT_EQ(shot.exitCode, 0) << shot.stderrText;
    EXPECT_EQ(shot.stderrText, "");

    // A copy whose first emitter sits in the middle of the box.
    const fs::path copy =
        fs::temp_directory_path() / ("strevane_multi_" + std::to_string(::getpid()));
    fs::create_directories(copy);
    fs::copy_file("samples/jets_sprite.dds", copy / "jets_sprite.dds",
                  fs::copy_options::overwrite_existing);
    const std::vector<std::uint8_t> bytes = ReadAll("samples/jets.multi");
    MultiRecord r;
    std::string why;
    ASSERT_TRUE(ParseMultiRecord(bytes.data(), bytes.size(), &r, &why)) << why;
    ASSERT_EQ(r.emitters.size(), 2u);
    EXPECT_EQ(r.spriteName, "jets_sprite.dds");
    r.emitters[0].position[0] = 0.5f;
    r.emitters[0].position[1] = 0.8f;
    std::vector<std::uint8_t> moved;
    ASSERT_TRUE(SerializeMultiRecord(r, &moved, &why));
    WriteAll(copy / "jets.multi", moved);
    const ProgramRun other = RunProgram("-file " + (copy / "jets.multi").string(), "moved");
    EXPECT_EQ(other.stderrText, "");

    // A damaged copy: one load error naming the file.
    std::vector<std::uint8_t> cut = bytes;
    cut.resize(cut.size() - 10);
    WriteAll(copy / "cut.multi", cut);
    const ProgramRun bad = RunProgram("-file " + (copy / "cut.multi").string(), "cut");
    fs::remove_all(copy);
    EXPECT_NE(bad.stderrText.find("Load Error"), std::string::npos) << bad.stderrText;
    EXPECT_NE(bad.stderrText.find((copy / "cut.multi").string()), std::string::npos);

    const ProgramRun empty = RunProgram("", "none");
    EXPECT_GT(DifferentPixels(shot.image, empty.image), 100);
    EXPECT_GT(DifferentPixels(shot.image, other.image), 20);
}

} // namespace
