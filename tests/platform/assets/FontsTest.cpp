/*
 * Checks the search for a sans-serif font by building small folder trees and asking for a weight
 * under a given root. The fixture makes an empty root before each test and deletes it afterwards.
 * The last test uses the default search location instead and so depends on the machine's installed
 * fonts.
 */
#include "platform/assets/Fonts.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class Fonts : public ::testing::Test {
protected:
    void SetUp() override {
        // One folder per test and process: tests run in parallel processes.
        m_root = fs::temp_directory_path() /
                 ("strevane_fonts_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers from an earlier process that had the same id.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }
    // The content is not a real font, so the tests rely on lookup by file name.
    void Touch(const fs::path& relative) {
        fs::create_directories((m_root / relative).parent_path());
        std::ofstream(m_root / relative) << "ttf";
    }
    fs::path m_root;
};

TEST_F(Fonts, LiberationFirstThenDejaVuAnywhereUnderTheRoot) {
    EXPECT_EQ(assets::FindSansFont(assets::FontWeight::Bold, m_root.string()), "");

    Touch("other/deep/DejaVuSans-Bold.ttf");
    EXPECT_EQ(assets::FindSansFont(assets::FontWeight::Bold, m_root.string()),
              (m_root / "other/deep/DejaVuSans-Bold.ttf").string());
    // A bold file must not stand in for the regular weight.
    EXPECT_EQ(assets::FindSansFont(assets::FontWeight::Regular, m_root.string()), "");

    Touch("truetype/liberation2/LiberationSans-Bold.ttf");
    Touch("truetype/liberation2/LiberationSans-Regular.ttf");
    // DejaVu is still in the tree, so this proves preference, not mere presence.
    EXPECT_EQ(assets::FindSansFont(assets::FontWeight::Bold, m_root.string()),
              (m_root / "truetype/liberation2/LiberationSans-Bold.ttf").string());
    EXPECT_EQ(assets::FindSansFont(assets::FontWeight::Regular, m_root.string()),
              (m_root / "truetype/liberation2/LiberationSans-Regular.ttf").string());

    // A folder with a font's name is not a font.
    fs::create_directories(m_root / "x/DejaVuSans.ttf");
    // Without this removal the Liberation file would match first and the folder would go untested.
    fs::remove(m_root / "truetype/liberation2/LiberationSans-Regular.ttf");
    EXPECT_EQ(assets::FindSansFont(assets::FontWeight::Regular, m_root.string()), "");
}

TEST_F(Fonts, TheInstalledFontIsFound) {
    // The packages the program depends on put Liberation Sans Bold here.
    const std::string path = assets::FindSansFont(assets::FontWeight::Bold);
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(fs::is_regular_file(path));
    // Matches both LiberationSans-Bold.ttf and DejaVuSans-Bold.ttf.
    EXPECT_NE(path.find("Sans-Bold.ttf"), std::string::npos) << path;
}

} // namespace
