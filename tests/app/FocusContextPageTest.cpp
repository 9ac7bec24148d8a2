// The focus+context page: which controls create the renderer, the slider maps, the dialogs'
// titles and filters, and shader fragments of every size.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/App.h"
#include "app/Services.h"
#include "platform/os/Modal.h"
#include "rendering/Vistrel.h"

namespace {

// The scripted modal is installed before InitApp and removed last, so dialogs raised during setup
// or teardown reach it too. DeleteRenderers is needed because tests rely on g_pVistrel being null
// at the start.
class FocusContextPage : public ::testing::Test {
protected:
    void SetUp() override {
        os::SetModal(&modal);
        InitApp();
    }
    void TearDown() override {
        CleanupApp();
        DeleteRenderers();
        os::SetModal(nullptr);
    }
    // The view flags go through the application's dispatch; the page's other controls reach
    // OnFocusContextEvent from there when a project is loaded.
    void Click(int id) {
        if (id == 98 || id == 99) {
            OnGUIEvent(EVENT_CHECKBOX_CHANGED, id, nullptr, nullptr);
        } else {
            OnFocusContextEvent(id);
        }
    }
    // The handler gets only an ID, so the slider must hold the new value before the call.
    void Slide(int id, int value) {
        g_TabPagesDlg.GetSlider(id)->SetValue(value);
        OnFocusContextEvent(id);
    }
    os::ScriptedModal modal;
};

TEST_F(FocusContextPage, ClearButtonsTrackMouseAndScaleMeshNeverCreateTheRenderer) {
    for (int id : {105, 107, 109, 111, 98, 99}) {
        Click(id);
        EXPECT_EQ(g_pVistrel, nullptr) << id;
    }
    // The flag is the inverse of the check box: clearing 99 sets g_bNoMeshScaling.
    g_TabPagesDlg.GetCheckBox(99)->SetChecked(false);
    Click(99);
    EXPECT_TRUE(g_bNoMeshScaling);
    g_TabPagesDlg.GetCheckBox(98)->SetChecked(true);
    Click(98);
    EXPECT_TRUE(g_bTrackMouse);
    EXPECT_EQ(g_pVistrel, nullptr);

    g_TabPagesDlg.GetCheckBox(97)->SetChecked(true);
    // Check box 97 is the first control in this test that creates the renderer. From then on the
    // pointer must stay the same.
    Click(97);
    ASSERT_NE(g_pVistrel, nullptr);
    EXPECT_TRUE(g_bShowVistrel);
    Vistrel* first = g_pVistrel;
    Click(105); // now the clear buttons act, and no second renderer appears
    Click(112);
    EXPECT_EQ(g_pVistrel, first);
}

// Focus size and context weight are the slider value over 200, so 20 gives 0.1 and 200 gives 1;
// the two slices are the value over 100, so 50 gives 0.5. The pointer to member lets one loop
// check four different fields.
TEST_F(FocusContextPage, SlidersMapToTheRenderersFields) {
    const struct {
        int id, value;
        float Vistrel::*field;
        float expected;
    } cases[] = {{103, 200, &Vistrel::m_fFocusSize, 1.0f},
                 {103, 1, &Vistrel::m_fFocusSize, 0.005f},
                 {103, 20, &Vistrel::m_fFocusSize, 0.1f},
                 {101, 100, &Vistrel::m_fContextWeight, 0.5f},
                 {101, 200, &Vistrel::m_fContextWeight, 1.0f},
                 {119, 50, &Vistrel::m_fFocusSlice, 0.5f},
                 {121, 100, &Vistrel::m_fContextSlice, 1.0f}};
    for (const auto& c : cases) {
        Slide(c.id, c.value);
        // The first Slide has to create the renderer; the next line reads through the pointer.
        ASSERT_NE(g_pVistrel, nullptr);
        EXPECT_FLOAT_EQ(g_pVistrel->*c.field, c.expected) << c.id << " " << c.value;
    }
}

// No file is queued, so only the records matter: three clicks leave three dialogs, in click order.
TEST_F(FocusContextPage, DialogsAsTheyAreTitled) {
    Click(108);
    Click(106);
    Click(122);
    const auto r = modal.records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].caption, "Load Context Texture");
    const std::vector<std::string> descriptions = {
        "All Images (*.png *.bmp *.jpg *.tga *.dds)",
        "Microsoft DirectDraw surface file format (*.dds)",
        "Portable Network Graphics (*.png)",
        "Windows Bitmap (*.bmp)",
        "JPEG (*.jpg)",
        "Truevision Targa (*.tga)",
        "Portable Network Graphics (*.png)",
        "All files (*.*)"};
    ASSERT_EQ(r[0].filters.size(), descriptions.size());
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        EXPECT_EQ(r[0].filters[i].description, descriptions[i]);
    }
    EXPECT_EQ(r[1].caption, "Open Mesh");
    EXPECT_EQ(r[1].filters[0].pattern, "*.x");
    EXPECT_EQ(r[2].caption, "Open Shader Frament");
    EXPECT_EQ(r[2].filters[0].description, "Shader Fragment (*.fx)");
}

// Sends four paths through both fragment buttons, eight loads in all. Only the huge file may raise
// a message, once per button, hence the expected 2; the empty, binary and missing files must raise
// none.
TEST_F(FocusContextPage, FragmentsEmptyHugeOrBinaryKeepTheProgramRunning) {
    const auto dir = std::filesystem::temp_directory_path();
    const std::string empty = (dir / "frag-empty.fx").string();
    const std::string huge = (dir / "frag-huge.fx").string();
    const std::string binary = (dir / "frag-binary.fx").string();
    std::ofstream(empty).close();
    // 2^20 + 1 = 1,048,577 bytes, one more than 1 MiB.
    std::ofstream(huge, std::ios::binary) << std::string((1u << 20) + 1, 'x');
    // The length 7 is needed: without it the string would end at the leading zero byte and the
    // file would be empty.
    std::ofstream(binary, std::ios::binary) << std::string("\x00\xff//\x01\n\x7f", 7);
    for (const std::string& path : {empty, huge, binary, (dir / "frag-missing.fx").string()}) {
        modal.PushFile(path);
        Click(123);
        modal.PushFile(path);
        Click(122);
    }
    ASSERT_NE(g_pVistrel, nullptr);
    int messages = 0;
    for (const auto& r : modal.records()) {
        // The records also hold the file dialogs, so only messages are counted.
        if (r.kind == os::ModalRecord::Kind::Message) {
            ++messages;
            EXPECT_NE(r.text.find("frag-huge.fx"), std::string::npos);
        }
    }
    EXPECT_EQ(messages, 2);
}

} // namespace
