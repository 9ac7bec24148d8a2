// The GUI and text drawn into the device's back buffer: upright, clipped to the right rows, and
// clickable where they are drawn.
#include "platform/assets/Image.h"
#include "platform/framework/CDXUTDialog.h"
#include "platform/framework/CDXUTTextHelper.h"
#include "platform/framework/GuiRenderer.h"
#include "platform/framework/ModalLoop.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/HeadlessContext.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kW = 200, kH = 150;

struct Rgba {
    std::uint8_t r, g, b, a;
    bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b; }
};

class GuiRendererTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        s_context = gfx::HeadlessContext::Create(&error);
        ASSERT_NE(s_context, nullptr) << error;
        gfx::PresentParameters pp;
        pp.BackBufferWidth = kW;
        pp.BackBufferHeight = kH;
        s_device = gfx::Device::Create(pp, &error);
        ASSERT_NE(s_device, nullptr) << error;
        ASSERT_EQ(framework::GuiRenderer::Instance().OnCreateDevice(s_device.get()), S_OK);
    }
    static void TearDownTestSuite() {
        framework::GuiRenderer::Instance().OnDestroyDevice();
        s_device.reset();
        s_context.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(s_context->MakeCurrent());
        CDXUTDialog::ClearFocus();
        s_device->Clear(0, nullptr, gfx::ClearFlag::Target, 0xFF000000, 1.0f, 0);
    }

    static void Read() {
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(s_device->ReadBackBuffer(bytes), S_OK);
        ASSERT_EQ(bytes.size(), std::size_t(kW) * kH * 4);
        s_pixels.resize(std::size_t(kW) * kH);
        std::memcpy(s_pixels.data(), bytes.data(), bytes.size());
    }
    static Rgba At(int x, int y) { return s_pixels[std::size_t(y) * kW + std::size_t(x)]; }
    static bool IsBlack(Rgba p) { return p.r == 0 && p.g == 0 && p.b == 0; }
    static bool IsRed(Rgba p) { return p.r == 255 && p.g == 0 && p.b == 0; }

    static std::unique_ptr<gfx::HeadlessContext> s_context;
    static std::unique_ptr<gfx::Device> s_device;
    static std::vector<Rgba> s_pixels;
};

std::unique_ptr<gfx::HeadlessContext> GuiRendererTest::s_context;
std::unique_ptr<gfx::Device> GuiRendererTest::s_device;
std::vector<Rgba> GuiRendererTest::s_pixels;

TEST_F(GuiRendererTest, DialogIsUprightClippedAndClickableWhereDrawn) {
    // Dialog at (20, 10): caption rows 10..29, client rows 30..109 (red), x 20..139.
    CDXUTDialogResourceManager manager;
    CDXUTDialog dlg;
    dlg.Init(&manager);
    int clicks = 0;
    dlg.SetCallback(
        [](UINT e, int id, CDXUTControl*, void* ctx) {
            if (e == EVENT_BUTTON_CLICKED && id == 1) {
                ++*static_cast<int*>(ctx);
            }
        },
        &clicks);
    dlg.SetLocation(20, 10);
    dlg.SetSize(120, 80);
    dlg.EnableCaption(true);
    dlg.SetCaptionHeight(20);
    dlg.SetCaptionText("Caption");
    dlg.SetBackgroundColors(0xFFFF0000);
    dlg.AddButton(1, "", 10, 10, 60, 20);
    // A list box at client (10, 40), 100 x 30, whose ten items reach far below its bottom.
    CDXUTListBox* list = nullptr;
    dlg.AddListBox(2, 10, 40, 100, 30, 0, &list);
    for (int i = 0; i < 10; ++i) {
        list->AddItem("item " + std::to_string(i), nullptr);
    }
    list->SelectItem(5);
    ASSERT_EQ(dlg.OnRender(0.0f), S_OK);
    Read();

    // Upright: the caption above the red client area, black above and below the dialog.
    EXPECT_TRUE(IsBlack(At(100, 5)));
    EXPECT_FALSE(IsBlack(At(130, 15)));
    EXPECT_FALSE(IsRed(At(130, 15)));
    EXPECT_TRUE(IsRed(At(130, 35)));
    EXPECT_TRUE(IsRed(At(135, 105)));
    EXPECT_TRUE(IsBlack(At(135, 112)));

    // Clipped: the list box (screen rows 70..99) shows inside its rows only.
    EXPECT_FALSE(IsRed(At(32, 95)));
    for (int y = 101; y < 110; ++y) {
        for (int x = 22; x < 138; ++x) {
            ASSERT_TRUE(IsRed(At(x, y))) << x << "," << y;
        }
    }
    for (int y = 112; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            ASSERT_TRUE(IsBlack(At(x, y))) << x << "," << y;
        }
    }

    // Clickable where drawn: the bounding box of the button's face in the picture is where the
    // model says it is (client (10, 10) = screen (30, 40), 60 x 20), and a click there lands.
    int minX = kW, minY = kH, maxX = -1, maxY = -1;
    for (int y = 30; y < 70; ++y) {
        for (int x = 20; x < 140; ++x) {
            if (!IsRed(At(x, y))) {
                minX = std::min(minX, x);
                minY = std::min(minY, y);
                maxX = std::max(maxX, x);
                maxY = std::max(maxY, y);
            }
        }
    }
    EXPECT_EQ(minX, 30);
    EXPECT_EQ(minY, 40);
    EXPECT_EQ(maxX, 89);
    EXPECT_EQ(maxY, 59);
    const LPARAM centre = MAKELPARAM((minX + maxX) / 2, (minY + maxY) / 2);
    EXPECT_TRUE(dlg.MsgProc(nullptr, WM_LBUTTONDOWN, MK_LBUTTON, centre));
    EXPECT_TRUE(dlg.MsgProc(nullptr, WM_LBUTTONUP, 0, centre));
    EXPECT_EQ(clicks, 1);
}

TEST_F(GuiRendererTest, MinimisedDialogDrawsOnlyItsCaption) {
    CDXUTDialogResourceManager manager;
    CDXUTDialog dlg;
    dlg.Init(&manager);
    dlg.SetLocation(5, 100);
    dlg.SetSize(150, 40);
    dlg.EnableCaption(true);
    dlg.SetCaptionHeight(20);
    dlg.SetBackgroundColors(0xFFFF0000);
    dlg.SetMinimized(true);
    ASSERT_EQ(dlg.OnRender(0.0f), S_OK);
    Read();
    EXPECT_FALSE(IsBlack(At(140, 110)));
    for (int y = 121; y < kH; ++y) {
        ASSERT_TRUE(IsBlack(At(100, y))) << y;
    }
}

TEST_F(GuiRendererTest, ButtonShowsItsRectangleOfTheDialogTexture) {
    // A 4 x 2 image: green on the left half, blue on the right half.
    const std::string file =
        (std::filesystem::temp_directory_path() / "strevane_gui_slot.png").string();
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            const bool right = x >= 2;
            rgba.insert(rgba.end(),
                        {0, std::uint8_t(right ? 0 : 255), std::uint8_t(right ? 255 : 0), 255});
        }
    }
    ASSERT_EQ(assets::SavePng(file, 4, 2, rgba.data()), S_OK);
    CDXUTDialogResourceManager manager;
    CDXUTDialog dlg;
    dlg.Init(&manager);
    dlg.SetLocation(0, 0);
    dlg.SetSize(100, 100);
    ASSERT_EQ(dlg.SetTexture(1000, file), S_OK);
    CDXUTButton* button = nullptr;
    dlg.AddButton(1, "", 10, 10, 40, 40, 0, false, &button);
    const RECT rightHalf{2, 0, 4, 2};
    button->GetElement(0)->SetTexture(1000, &rightHalf, 0xFFFFFFFF);
    ASSERT_EQ(dlg.OnRender(0.0f), S_OK);
    Read();
    const Rgba centre = At(30, 30);
    EXPECT_EQ(centre.r, 0);
    EXPECT_EQ(centre.g, 0);
    EXPECT_EQ(centre.b, 255);
    EXPECT_TRUE(IsBlack(At(55, 30)));
    std::remove(file.c_str());
}

TEST_F(GuiRendererTest, ShapesCoverExactlyTheirPixels) {
    framework::FillRect(RECT{10, 20, 30, 40}, 0xFFFF0000);
    framework::FrameRect(RECT{50, 50, 60, 60}, 0xFF00FF00);
    Read();
    EXPECT_TRUE(IsRed(At(10, 20)));
    EXPECT_TRUE(IsRed(At(29, 39)));
    EXPECT_TRUE(IsBlack(At(30, 39)));
    EXPECT_TRUE(IsBlack(At(29, 40)));
    EXPECT_TRUE(IsBlack(At(9, 20)));
    EXPECT_TRUE(IsBlack(At(10, 19)));
    EXPECT_EQ(At(50, 55).g, 255);
    EXPECT_EQ(At(59, 55).g, 255);
    EXPECT_EQ(At(55, 50).g, 255);
    EXPECT_EQ(At(55, 59).g, 255);
    EXPECT_TRUE(IsBlack(At(55, 55)));
    EXPECT_TRUE(IsBlack(At(60, 55)));
}

TEST_F(GuiRendererTest, FlushingAnOpenBatchKeepsBothHalves) {
    framework::GuiRenderer& r = framework::GuiRenderer::Instance();
    ASSERT_TRUE(r.BeginBatch());
    framework::FillRect(RECT{0, 0, 10, 10}, 0xFFFF0000);
    r.FlushOpenBatch();
    framework::FillRect(RECT{20, 0, 30, 10}, 0xFFFF0000);
    r.EndBatch();
    Read();
    EXPECT_TRUE(IsRed(At(5, 5)));
    EXPECT_TRUE(IsRed(At(25, 5)));
    EXPECT_TRUE(IsBlack(At(15, 5)));
}

TEST_F(GuiRendererTest, TextHelperWritesOneLineHeightApart) {
    framework::Font* font = nullptr;
    framework::Sprite* sprite = nullptr;
    ASSERT_EQ(framework::CreateFont(s_device.get(), 15, 0, FW_BOLD, 1, false, "Arial", &font),
              S_OK);
    ASSERT_EQ(framework::CreateSprite(s_device.get(), &sprite), S_OK);
    CDXUTTextHelper txt(font, sprite, 15);
    txt.Begin();
    txt.SetInsertionPos(5, 5);
    txt.SetForegroundColor(math::Color{1, 1, 0, 1});
    txt.DrawTextLine("HH\nHH");
    txt.End();
    EXPECT_EQ(txt.GetInsertionPos().y, 35);
    Read();

    // Rows holding yellow text, and the columns they start at.
    std::vector<int> rows(kH, 0);
    int minX = kW;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const Rgba p = At(x, y);
            if (p.r > 128 && p.g > 128 && p.b < 64) {
                ++rows[std::size_t(y)];
                minX = std::min(minX, x);
            }
        }
    }
    auto inked = [&](int from, int to) {
        int n = 0;
        for (int y = from; y < to; ++y) {
            n += rows[std::size_t(y)] > 0;
        }
        return n;
    };
    EXPECT_GT(inked(5, 20), 5);  // first line
    EXPECT_GT(inked(20, 35), 5); // second line
    EXPECT_EQ(inked(0, 5), 0);
    EXPECT_EQ(inked(36, kH), 0);
    EXPECT_GE(minX, 5);
    EXPECT_LE(minX, 8);
    sprite->Release();
    font->Release();
}

// A word-wrapped label one line high whose text is wider than it (as in the dialog tables, with
// the control it names right below) keeps to one line: into the free room to its right, or
// narrowed and clipped before the next control on its line.
TEST_F(GuiRendererTest, LabelTooWideForItsWidthStaysOnItsLine) {
    struct Case {
        const char* name;
        int neighbourX; // a control on the label's line, 0 for none
    };
    for (const Case c : {Case{"room to the right", 0}, Case{"neighbour to the right", 100}}) {
        SCOPED_TRACE(c.name);
        s_device->Clear(0, nullptr, gfx::ClearFlag::Target, 0xFF000000, 1.0f, 0);
        CDXUTDialogResourceManager manager;
        CDXUTDialog dlg;
        dlg.Init(&manager);
        dlg.SetLocation(0, 0);
        dlg.SetSize(kW, kH);
        dlg.SetBackgroundColors(0xFF000000);
        CDXUTStatic* label = nullptr;
        ASSERT_EQ(dlg.AddStatic(1, "Context Weight Weight", 10, 10, 80, 22, false, &label), S_OK);
        label->GetElement(0)->dwTextFormat = DT_LEFT | DT_TOP | DT_WORDBREAK;
        if (c.neighbourX > 0) {
            ASSERT_EQ(dlg.AddStatic(2, "", c.neighbourX, 6, 50, 22), S_OK);
        }
        for (int frame = 0; frame < 2; ++frame) { // the font enters the atlas on the first
            ASSERT_EQ(dlg.OnRender(0.0f), S_OK);
        }
        Read();
        int right = -1, below = 0, onLine = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                if (!IsBlack(At(x, y))) {
                    right = std::max(right, x);
                    below += y >= 26 ? 1 : 0;
                    onLine += y >= 10 && y < 26 ? 1 : 0;
                }
            }
        }
        EXPECT_GT(onLine, 50);
        EXPECT_EQ(below, 0) << "a second line runs into the control below";
        if (c.neighbourX > 0) {
            EXPECT_LT(right, c.neighbourX);
        } else {
            EXPECT_GT(right, 95) << "the text does not use the room to its right";
        }
    }
}

// Buttons and check boxes with a text wider than their room narrow it and clip it: nothing is
// drawn past a button's face, nor into the control to a check box's right.
TEST_F(GuiRendererTest, ButtonAndCheckBoxTextsKeepToTheirRoom) {
    struct Case {
        const char* name;
        bool checkBox;
        int limit; // no pixel at this column or right of it
    };
    for (const Case c : {Case{"button", false, 90}, Case{"check box", true, 100}}) {
        SCOPED_TRACE(c.name);
        s_device->Clear(0, nullptr, gfx::ClearFlag::Target, 0xFF000000, 1.0f, 0);
        CDXUTDialogResourceManager manager;
        CDXUTDialog dlg;
        dlg.Init(&manager);
        dlg.SetLocation(0, 0);
        dlg.SetSize(kW, kH);
        dlg.SetBackgroundColors(0xFF000000);
        if (c.checkBox) {
            ASSERT_EQ(dlg.AddCheckBox(1, "Load Start Positions", 10, 10, 80, 24, false), S_OK);
            ASSERT_EQ(dlg.AddStatic(2, "", 100, 10, 50, 24), S_OK); // the neighbour's room
        } else {
            ASSERT_EQ(dlg.AddButton(1, "Load Start Positions", 10, 10, 80, 22), S_OK);
        }
        for (int frame = 0; frame < 2; ++frame) {
            ASSERT_EQ(dlg.OnRender(0.0f), S_OK);
        }
        Read();
        int right = -1;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                if (!IsBlack(At(x, y))) {
                    right = std::max(right, x);
                }
            }
        }
        EXPECT_GT(right, 60);
        EXPECT_LT(right, c.limit);
    }
}

} // namespace
