// The image-velocimetry project without a device: its settings dialog, the events it maps to
// operations, and the conversions of the parameter controls.
#include "projects/ParticleSystem2DFile.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "numerics/PIV/PIV.h"
#include "platform/os/Debug.h"
#include "platform/os/Modal.h"

namespace {

using P = ParticleSystem2DFile;

/// Records the calls the dialog's events make.
class EventProject : public ParticleSystem2DFile {
public:
    // Entries stay in call order, with the argument after a space, because one test compares the
    // whole list at once.
    std::vector<std::string> calls;
    void OpenFile(int kind) override { calls.push_back("OpenFile " + std::to_string(kind)); }
    void SaveVF() override { calls.push_back("SaveVF"); }
    void SaveVFSequence() override { calls.push_back("SaveVFSequence"); }
    // This override records the call in place of the real resizing, so a test that wants the real
    // code must call it with the class name in front, as in p.P::ChangeBlockSize(1).
    void ChangeBlockSize(int d) override { calls.push_back("ChangeBlockSize " + std::to_string(d)); }
    void ApplyFilter() override { calls.push_back("ApplyFilter"); }
    // Calls the handler directly with the control the dialog finds for the id. It does not touch
    // the control, so a test has to set the slider, text or check mark first.
    void UserEvent(int id) { OnGUIEvent(0, id, GetSettingsDialog().GetControl(id)); }
    using ParticleSystem2DFile::m_bImagesLoaded;
    using ParticleSystem2DFile::m_vImageSize;
};

/// A velocimetry object that only stores what it is told (no device, no images).
class StoringPIV : public PIV {
public:
    int blockSize = 32;
    int setBlockCalls = 0;
    int imageSize = 256;
    bool IsLoaded() const override { return true; }
    int GetImageSize() const override { return imageSize; }
    int GetBlockSize() const override { return blockSize; }
    // Whole blocks along one side of the image, by integer division: 64 / 8 gives 8.
    int GetGridSize() const override { return imageSize / blockSize; }
    // The count goes up before the clamp, so a call that leaves the size as it was still counts.
    // With an image of 64, a request for 128 is stored as 64 and a request for 4 as 8. The image
    // size must not be below 8, or the bounds of the clamp would cross.
    void SetBlockSize(int b) override {
        ++setBlockCalls;
        blockSize = std::clamp(b, 8, imageSize);
    }
};

class ParticleSystem2DFileTest : public ::testing::Test {
protected:
    // The modal layer gets a pointer to this fixture's member, and trace output goes to a sink
    // that drops it.
    void SetUp() override {
        os::SetModal(&m_modal);
        os::SetDebugTraceSink([](std::string_view) {});
    }
    void TearDown() override {
        // The pointer must go before the fixture is destroyed, or the modal layer would be left
        // with a dangling one.
        os::SetModal(nullptr);
        os::SetDebugTraceSink({});
    }
    // GoogleTest builds a new fixture for each test, so the records start empty and a test can
    // count them exactly.
    os::ScriptedModal m_modal;
};

struct ControlCase {
    int id;
    int page; // -1 all pages, 100 never shown
    // Holds for a project with no images loaded. The page test checks it again on each page, so
    // turning pages must not enable or disable a control.
    bool enabled;
};

// Page and state at construction of every control.
const ControlCase kControls[] = {
    {P::IDC_PAGE_LOADING, -1, true},       {P::IDC_PAGE_FILTERING, -1, true},
    {P::IDC_IMAGE0, 0, true},              {P::IDC_SEQUENCE, 0, true},
    {P::IDC_STOP, 0, false},               {P::IDC_START, 0, false},
    {P::IDC_SAVE_VF, 0, false},            {P::IDC_SAVE_SEQUENCE, 100, false},
    {P::IDC_SAVE_FORMAT, 100, false},      {P::IDC_GEOMETRY_COLOR, 1, true},
    {P::IDC_BACKGROUND, 1, true},          {P::IDC_MINIWINDOW_MODE, 1, false},
    {P::IDC_INTEGRATION, 1, true},         {P::IDC_SIMPLE_ARROWS, 1, true},
    {P::IDC_MINIWINDOW, 1, true},          {P::IDC_VF_SCALE, 1, true},
    {P::IDC_VECTOR_LENGTH_EXP, 1, true},   {P::IDC_BLOCK_PLUS, 2, true},
    {P::IDC_MEAS_ERROR_EXP, 2, true},      {P::IDC_OUTLIERS, 2, true},
    {P::IDC_FILTER_TYPE, 3, true},         {P::IDC_APPLY_FILTER, 3, false},
};

TEST_F(ParticleSystem2DFileTest, DialogPagesShowTheirControls) {
    EventProject p;
    CDXUTDialog& d = p.GetSettingsDialog();
    EXPECT_EQ(d.GetWidth(), 650);
    EXPECT_EQ(d.GetHeight(), 180);
    for (int page : {0, 1, 2, 3}) {
        p.ShowSettingsPage(page);
        for (const ControlCase& c : kControls) {
            CDXUTControl* control = d.GetControl(c.id);
            // Has to be an ASSERT, since the next checks dereference the pointer.
            ASSERT_NE(control, nullptr) << c.id;
            // For IDC_START with page 0 this is true on page 0 and false on 1, 2 and 3. The value
            // 100 matches none of the four pages, so such a control has to stay hidden throughout.
            EXPECT_EQ(control->GetVisible(), c.page == -1 || c.page == page)
                << "control " << c.id << " on page " << page;
            EXPECT_EQ(control->GetEnabled(), c.enabled) << "control " << c.id;
        }
    }
    // "Sequence Speed" only for a sequence; the arrow check boxes only while particles are drawn.
    p.ShowSettingsPage(1);
    EXPECT_FALSE(d.GetControl(P::IDC_SPEED)->GetVisible());
    EXPECT_TRUE(d.GetControl(P::IDC_SIMPLE_ARROWS)->GetVisible());
    // The draw mode hides the arrow boxes on the page that is already open. The last check makes
    // sure that the page itself did not change.
    p.SetDrawMode(1);
    EXPECT_FALSE(d.GetControl(P::IDC_SIMPLE_ARROWS)->GetVisible());
    EXPECT_EQ(p.GetSettingsPage(), 1);
}

TEST_F(ParticleSystem2DFileTest, StartValuesAndLabels) {
    EventProject p;
    CDXUTDialog& d = p.GetSettingsDialog();
    EXPECT_TRUE(p.IsLoaded());
    EXPECT_FALSE(p.AreImagesLoaded());
    EXPECT_STREQ(p.GetProjectDescription(), "Vectorfield Sequence Project");
    EXPECT_STREQ(p.GetFileExtension(), "seq");
    // The labels show the start positions already scaled: 50 hundredths of 1e4 is 5000, and 50
    // hundredths of 1e-6 is 5e-07.
    EXPECT_STREQ(d.GetStatic(P::IDC_VECTOR_LENGTH_LABEL)->GetText(), "Vector length 5000");
    EXPECT_STREQ(d.GetStatic(P::IDC_MEAS_ERROR_LABEL)->GetText(), "Measurement error:  5e-07");
    EXPECT_STREQ(d.GetStatic(P::IDC_OUTLIERS_LABEL)->GetText(), "Outliers threshold: deviation x 1");
    // These three are static calls that take no project, unlike the members read through p below.
    EXPECT_FLOAT_EQ(P::VectorLengthScale(), 1e4f);
    EXPECT_FLOAT_EQ(P::MeasurementErrorScale(), 1e-6f);
    EXPECT_EQ(P::FilterTypeSelected(), -1);
    // The members keep the constructor's values until a load applies the controls.
    EXPECT_FLOAT_EQ(p.GetVectorLength(), 1.0f);
    EXPECT_FLOAT_EQ(p.GetMeasurementError(), 1e-6f);
    EXPECT_EQ(p.GetMiniWindowMode(), 6);
}

TEST_F(ParticleSystem2DFileTest, ParameterConversions) {
    EventProject p;
    CDXUTDialog& d = p.GetSettingsDialog();
    // The argument is a slider position, and 50 stands for one deviation: 50 / 50 gives 1 and 100
    // / 50 gives 2.
    p.SetOutliersThreshold(50.0f);
    EXPECT_FLOAT_EQ(p.GetOutliersThreshold(), 1.0f);
    p.SetOutliersThreshold(100.0f);
    EXPECT_FLOAT_EQ(p.GetOutliersThreshold(), 2.0f);
    EXPECT_STREQ(d.GetStatic(P::IDC_OUTLIERS_LABEL)->GetText(), "Outliers threshold: deviation x 2");
    // The position counts hundredths of the current scale: 50 / 100 * 1e4 = 5000.
    p.SetVectorLength(50);
    EXPECT_FLOAT_EQ(p.GetVectorLength(), 5000.0f);
    p.SetVectorLength(0);
    EXPECT_FLOAT_EQ(p.GetVectorLength(), 0.0f);
    p.SetMeasurementError(50);
    EXPECT_FLOAT_EQ(p.GetMeasurementError(), 5e-7f);
    // Position 0 does not give a plain zero here, unlike the vector length above, but the tiny
    // value 1e-20.
    p.SetMeasurementError(0);
    EXPECT_FLOAT_EQ(p.GetMeasurementError(), 1e-20f);
    // Only the exponent changes: the slider's value is applied again at the new scale.
    d.GetSlider(P::IDC_MEAS_ERROR)->SetValue(30);
    // 30 / 100 * 1e-6 = 3e-7, still at the scale the dialog starts with.
    p.UserEvent(P::IDC_MEAS_ERROR);
    EXPECT_NEAR(p.GetMeasurementError(), 3e-7f, 1e-12f);
    // The slider stays at 30. A result of 3e-5 means that this entry stands for a scale of 1e-4, a
    // hundred times the one before.
    d.GetComboBox(P::IDC_MEAS_ERROR_EXP)->SetSelectedByIndex(6);
    p.UserEvent(P::IDC_MEAS_ERROR_EXP);
    EXPECT_NEAR(p.GetMeasurementError(), 3e-5f, 1e-10f);
    // "VF values scale": a text that is no number reads as 0.
    d.GetEditBox(P::IDC_VF_SCALE)->SetText("2.5");
    p.UserEvent(P::IDC_VF_SCALE);
    EXPECT_FLOAT_EQ(p.GetVFScale(), 2.5f);
    d.GetEditBox(P::IDC_VF_SCALE)->SetText("abc");
    p.UserEvent(P::IDC_VF_SCALE);
    EXPECT_FLOAT_EQ(p.GetVFScale(), 0.0f);
    // Max error and sequence speed.
    d.GetSlider(P::IDC_MAX_ERROR)->SetValue(7);
    // The position multiplies the fixed factor 1e-5 that the label spells out, so 7 gives 7e-5.
    p.UserEvent(P::IDC_MAX_ERROR);
    EXPECT_FLOAT_EQ(p.GetMaxError(), 7e-5f);
    EXPECT_STREQ(d.GetStatic(P::IDC_MAX_ERROR_LABEL)->GetText(), "Max Error 10^-5 * 7");
    d.GetSlider(P::IDC_SPEED)->SetValue(1);
    // Speed and delay are different values: slider position 1 comes out as a delay of 99.
    p.UserEvent(P::IDC_SPEED);
    EXPECT_EQ(p.GetSequenceDelay(), 99);
}

TEST_F(ParticleSystem2DFileTest, BlockSizeStaysWithinEightAndTheImage) {
    EventProject p;
    // The test keeps using this pointer after handing the object over, both to set the image size
    // and to read the call count.
    auto* piv = new StoringPIV();
    p.SetPIV(piv);
    p.m_vImageSize = {64, 64};
    // The project's own image size and the one the velocimetry object reports must agree, because
    // the upper limit for a block comes from the image.
    piv->imageSize = 64;
    // The size starts at 32, and 1 doubles it to 64.
    p.P::ChangeBlockSize(1);
    EXPECT_EQ(p.GetBlockSize(), 64);
    p.P::ChangeBlockSize(1); // at the image width: stays, and is still handed over
    EXPECT_EQ(p.GetBlockSize(), 64);
    // 0 halves the size: 64 goes to 32, 16 and 8, and the last two rounds stay at the lower limit
    // of 8.
    for (int i = 0; i < 5; ++i) {
        p.P::ChangeBlockSize(0);
    }
    EXPECT_EQ(p.GetBlockSize(), 8);
    // Two calls upwards and five downwards make seven, so the calls that hit a limit are handed
    // over too.
    EXPECT_EQ(piv->setBlockCalls, 7);
    EXPECT_EQ(p.GetVFSize().x, 8);
    EXPECT_STREQ(p.GetSettingsDialog().GetStatic(P::IDC_BLOCK_SIZE_LABEL)->GetText(), "Block size 8");
    EXPECT_FALSE(p.IsFieldValid());
}

TEST_F(ParticleSystem2DFileTest, FilterCombosActOnlyWithImages) {
    EventProject p;
    CDXUTDialog& d = p.GetSettingsDialog();
    d.GetComboBox(P::IDC_FILTER_TYPE)->SetSelectedByIndex(1);
    p.UserEvent(P::IDC_FILTER_TYPE);
    EXPECT_EQ(P::FilterTypeSelected(), -1); // nothing loaded: nothing changes
    // Only the flag is set; there is no image data behind it. That is enough to let the combo
    // event through.
    p.m_bImagesLoaded = true;
    p.UserEvent(P::IDC_FILTER_TYPE);
    // The filter type is the combo index minus one: entry 1 selects type 0, and entry 0 gives -1,
    // which means no filter.
    EXPECT_EQ(P::FilterTypeSelected(), 0);
    EXPECT_FALSE(d.GetButton(P::IDC_APPLY_FILTER)->GetEnabled()); // no velocimetry, no filter
    d.GetComboBox(P::IDC_FILTER_TYPE)->SetSelectedByIndex(0);
    p.UserEvent(P::IDC_FILTER_TYPE);
    EXPECT_EQ(P::FilterTypeSelected(), -1);
    EXPECT_EQ(p.GetFilterType(), -1);
    EXPECT_EQ(p.GetFilterSize(), 0);
    // Takes the pretended images back before the project is destroyed.
    p.m_bImagesLoaded = false;
}

TEST_F(ParticleSystem2DFileTest, EventsReachTheirOperations) {
    EventProject p;
    CDXUTDialog& d = p.GetSettingsDialog();
    // Naming the element type lets the ids and the plain numbers 999 and 1053 share one list, even
    // if their types differ. The last three entries must cause no call, so eleven events leave
    // eight records.
    for (int id : std::initializer_list<int>{P::IDC_IMAGE0, P::IDC_IMAGE1, P::IDC_SEQUENCE, P::IDC_SAVE_VF,
                   P::IDC_SAVE_SEQUENCE, P::IDC_BLOCK_PLUS, P::IDC_BLOCK_MINUS, P::IDC_APPLY_FILTER,
                   P::IDC_LOAD_LABEL, 999, 1053}) {
        p.UserEvent(id);
    }
    // Comparing whole vectors also catches a doubled, extra or misplaced call.
    EXPECT_EQ(p.calls, std::vector<std::string>({"OpenFile 0", "OpenFile 1", "OpenFile 2", "SaveVF",
                                                 "SaveVFSequence", "ChangeBlockSize 1",
                                                 "ChangeBlockSize 0", "ApplyFilter"}));
    p.UserEvent(P::IDC_PAGE_PIV);
    EXPECT_EQ(p.GetSettingsPage(), 2);
    d.GetComboBox(P::IDC_INTEGRATION)->SetSelectedByIndex(1);
    p.UserEvent(P::IDC_INTEGRATION);
    EXPECT_TRUE(p.GetEmbeddedRK());
    d.GetCheckBox(P::IDC_SIMPLE_ARROWS)->SetChecked(true);
    p.UserEvent(P::IDC_SIMPLE_ARROWS);
    EXPECT_TRUE(p.GetRenderSimpleArrows());
    // Simple arrows take the integration choice out of use: the combo is disabled, and its label
    // turns grey along with it.
    EXPECT_FALSE(d.GetComboBox(P::IDC_INTEGRATION)->GetEnabled());
    EXPECT_EQ(d.GetStatic(P::IDC_INTEGRATION_LABEL)->GetElement(0)->FontColor, 0x99999999u);
    d.GetComboBox(P::IDC_BACKGROUND)->SetSelectedByIndex(5);
    p.UserEvent(P::IDC_BACKGROUND);
    EXPECT_EQ(p.GetBackgroundMode(), 5);
    d.GetCheckBox(P::IDC_MIDDLE_POINT_COLOR)->SetChecked(true);
    p.UserEvent(P::IDC_MIDDLE_POINT_COLOR);
    EXPECT_TRUE(p.GetMiddlePointColor());
    // Stop and Start.
    p.UserEvent(P::IDC_START);
    EXPECT_FALSE(p.IsSequencePaused());
    // The button was disabled at construction, so it is the Start event that enabled it.
    EXPECT_TRUE(d.GetButton(P::IDC_STOP)->GetEnabled());
    p.UserEvent(P::IDC_STOP);
    EXPECT_TRUE(p.IsSequencePaused());
    // The format check box, though never shown, names the format.
    d.GetCheckBox(P::IDC_SAVE_FORMAT)->SetChecked(false);
    p.UserEvent(P::IDC_SAVE_FORMAT);
    EXPECT_FALSE(p.GetSave32Bit());
    EXPECT_STREQ(d.GetCheckBox(P::IDC_SAVE_FORMAT)->GetText(), "Saved texture fmt: 16");
}

TEST_F(ParticleSystem2DFileTest, MiniWindowAndRKErrorHotkeysWorkOnHiddenPages) {
    EventProject p;
    CDXUTDialog& d = p.GetSettingsDialog();
    p.ShowSettingsPage(3); // the check boxes are on page 1
    d.SetMinimized(false);
    // The key goes through the dialog's hotkey search, which looks at hidden controls too.
    g_pParticleSystem = &p;
    // The static procedure receives no object and finds the project through g_pParticleSystem,
    // which therefore has to be set before the key is sent.
    ParticleSystem::StaticMsgProc(nullptr, WM_KEYDOWN, 'W', 0);
    EXPECT_TRUE(d.GetCheckBox(P::IDC_MINIWINDOW)->GetChecked());
    EXPECT_TRUE(p.GetMiniWindow());
    EXPECT_TRUE(d.GetComboBox(P::IDC_MINIWINDOW_MODE)->GetEnabled());
    EXPECT_EQ(d.GetStatic(P::IDC_MINIWINDOW_LABEL)->GetElement(0)->FontColor, 0xFFFFFFFFu);
    // "Show RK Truncation Error" with "Use color" off warns and still sets the flag.
    p.SetUseColor(false);
    ParticleSystem::StaticMsgProc(nullptr, WM_KEYDOWN, 'E', 0);
    // The project is a local of this test, so the global must not outlive it.
    g_pParticleSystem = nullptr;
    EXPECT_TRUE(d.GetCheckBox(P::IDC_SHOW_RK_ERROR)->GetChecked());
    EXPECT_TRUE(p.GetShowRKError());
    const auto records = m_modal.records();
    // Exactly one record also proves that the W key raised no message.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "Make sure 'Use color' is enabled.");
    EXPECT_EQ(records[0].caption, "Warning");
}

} // namespace
