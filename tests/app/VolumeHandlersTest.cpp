// The volume page: the default and the procedural transfer functions, and the controls that
// exist only while a volume is loaded.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/App.h"
#include "app/Handlers.h"
#include "tests/app/RecordingProject.h"

namespace {

struct Entry {
    int r, g, b, a;
};
Entry At(const std::vector<std::uint8_t>& t, int i) {
    const std::size_t k = 4 * std::size_t(i);
    return Entry{t[k], t[k + 1], t[k + 2], t[k + 3]};
}

TEST(VolumeTransferFunction, DefaultRampOfEightAndSixteenBitVolumes) {
    std::vector<std::uint8_t> t8(256 * 4, 0xAB);
    FillDefaultTransferFunction(0, t8.data());
    const struct {
        int i, value;
    } cases[] = {{0, 0}, {40, 0}, {41, 21}, {100, 80}, {255, 235}};
    for (const auto& c : cases) {
        const Entry e = At(t8, c.i);
        EXPECT_EQ(e.r, c.value) << c.i;
        EXPECT_EQ(e.g, c.value) << c.i;
        EXPECT_EQ(e.b, c.value) << c.i;
        EXPECT_EQ(e.a, c.value) << c.i;
    }
    std::vector<std::uint8_t> t16(65536 * 4, 0xAB);
    FillDefaultTransferFunction(1, t16.data());
    EXPECT_EQ(At(t16, 255).r, 0);
    EXPECT_EQ(At(t16, 256).a, 1);
    EXPECT_EQ(At(t16, 65535).g, 255);
    // Another format leaves the table alone.
    std::vector<std::uint8_t> other(16, 0xAB);
    FillDefaultTransferFunction(2, other.data());
    EXPECT_EQ(other, std::vector<std::uint8_t>(16, 0xAB));
}

TEST(VolumeTransferFunction, ProceduralRampPeaksAtTheCentre) {
    std::vector<std::uint8_t> t(256 * 4, 0xAB);
    FillProceduralTransferFunction(0, 128, 64, 100, t.data());
    EXPECT_EQ(At(t, 128).r, 255);
    int highestAlpha = 0;
    for (int i = 0; i < 256; ++i) {
        const Entry e = At(t, i);
        EXPECT_EQ(e.r, e.g) << i;
        EXPECT_EQ(e.g, e.b) << i;
        highestAlpha = std::max(highestAlpha, e.a);
        if (i <= 64 || i >= 192) {
            EXPECT_EQ(e.r, 0) << i;
        } else if (std::abs(i - 128) < 48) {
            EXPECT_GT(e.r, 0) << i; // nearer the edges the grey rounds down to 0
        }
    }
    EXPECT_EQ(At(t, 128).a, highestAlpha);
    // Symmetric about the centre, falling away from it.
    EXPECT_EQ(At(t, 100).r, At(t, 156).r);
    EXPECT_GT(At(t, 120).r, At(t, 100).r);
    EXPECT_GT(At(t, 120).a, At(t, 20).a);

    // 16 bits: centre and width scale by 255.
    std::vector<std::uint8_t> t16(65536 * 4, 0xAB);
    FillProceduralTransferFunction(1, 128, 64, 100, t16.data());
    EXPECT_EQ(At(t16, 128 * 255).r, 255);
    EXPECT_EQ(At(t16, 64 * 255).r, 0);
    EXPECT_EQ(At(t16, 192 * 255).r, 0);
    EXPECT_GT(At(t16, 150 * 255).r, 0);
}

class VolumeControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitApp();
        g_pParticleSystem = new apptest::RecordingProject();
    }
    void TearDown() override { CleanupApp(); }
};

TEST_F(VolumeControlsTest, RemovingTheVolumeHidesAndDisablesItsControls) {
    // As after a volume was loaded.
    for (int id : {20, 21}) {
        g_MouseDlg.GetControl(id)->SetVisible(true);
    }
    g_MouseDlg.SetSize(500, 125);
    for (int id : {89, 90, 85, 86, 87, 88, 83, 84, 81, 82}) {
        g_TabPagesDlg.GetControl(id)->SetEnabled(true);
    }
    OnGUIEvent(EVENT_RADIOBUTTON_CHANGED, 20, nullptr, nullptr);
    OnGUIEvent(EVENT_BUTTON_CLICKED, 82, nullptr, nullptr);
    EXPECT_EQ(g_pVolRen, nullptr);
    EXPECT_FALSE(g_MouseDlg.GetControl(20)->GetVisible());
    EXPECT_FALSE(g_MouseDlg.GetControl(21)->GetVisible());
    EXPECT_EQ(g_MouseDlg.GetHeight(), 75);
    for (int id : {89, 90, 85, 86, 87, 88, 83, 84, 81, 82}) {
        EXPECT_FALSE(g_TabPagesDlg.GetControl(id)->GetEnabled()) << id;
    }
    EXPECT_TRUE(g_TabPagesDlg.GetControl(80)->GetEnabled());
    EXPECT_EQ(g_iMouseDragMode, 4); // the drag mode stays

    // The slices label follows its slider with or without a renderer.
    g_TabPagesDlg.GetSlider(84)->SetValue(250);
    OnGUIEvent(EVENT_SLIDER_VALUE_CHANGED, 84, nullptr, nullptr);
    EXPECT_STREQ(g_TabPagesDlg.GetStatic(83)->GetText(), "Slices 250");
}

TEST_F(VolumeControlsTest, AVolumeThatDoesNotLoadChangesNothing) {
    OnGUIEvent(EVENT_BUTTON_CLICKED, 80, nullptr, nullptr); // "Load Volume (V)", cancelled
    LoadVolume("/nonexistent/volume.dat");
    EXPECT_EQ(g_pVolRen, nullptr);
    EXPECT_FALSE(g_MouseDlg.GetControl(20)->GetVisible());
    EXPECT_EQ(g_MouseDlg.GetHeight(), 75);
    EXPECT_FALSE(g_TabPagesDlg.GetControl(81)->GetEnabled());
    // The transfer-function sliders without a volume do nothing.
    OnGUIEvent(EVENT_SLIDER_VALUE_CHANGED, 86, nullptr, nullptr);
    OnGUIEvent(EVENT_BUTTON_CLICKED, 81, nullptr, nullptr);
    EXPECT_EQ(g_pVolRen, nullptr);
}

} // namespace
