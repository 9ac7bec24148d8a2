// The extrusion project without a device: its settings dialog and what each control drives,
// the wind through the dialog, and loads that are refused before anything changes.
#include "projects/ParticleSystemExtrNS.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "numerics/navierstokes/NS2DFile.h"
#include "platform/os/Files.h"
#include "platform/os/Modal.h"

namespace {

namespace fs = std::filesystem;

/// Records the project's own operations the dialog calls, then runs them.
class RecordingExtrusion : public ParticleSystemExtrNS {
public:
    using ParticleSystemExtrNS::m_bEmbeddedRK;
    using ParticleSystemExtrNS::m_bStructuresDirty;
    using ParticleSystemExtrNS::m_bUseColor;
    using ParticleSystemExtrNS::m_iWindDirection;
    using ParticleSystemExtrNS::m_iWindElevation;
    using ParticleSystemExtrNS::m_iWindSpeed;
    using ParticleSystemExtrNS::m_Palette;
    using ParticleSystemExtrNS::m_mSample;
    using ParticleSystemExtrNS::m_iParticleVertexCount;
    std::vector<std::string> calls;

    void UserEvent(int id) { OnGUIEvent(0, id, GetSettingsDialog().GetControl(id)); }

    void ResetNavierStokes() override {
        calls.push_back("ResetNavierStokes");
        ParticleSystemExtrNS::ResetNavierStokes();
    }
    void SelectMiniWindowView(std::uint8_t i) override {
        calls.push_back("SelectMiniWindowView(" + std::to_string(i) + ")");
        ParticleSystemExtrNS::SelectMiniWindowView(i);
    }
    void SetMiniWindow(bool b) override {
        calls.push_back("SetMiniWindow(" + std::to_string(int(b)) + ")");
        ParticleSystemExtrNS::SetMiniWindow(b);
    }
    void SetShowRKError(bool b) override {
        calls.push_back("SetShowRKError(" + std::to_string(int(b)) + ")");
        ParticleSystemExtrNS::SetShowRKError(b);
    }
    void SetMaxError(int n) override {
        calls.push_back("SetMaxError(" + std::to_string(n) + ")");
        ParticleSystemExtrNS::SetMaxError(n);
    }
    void OpenSubprojects() override { calls.push_back("OpenSubprojects"); }
    void SaveExtrusionFile() override { calls.push_back("SaveExtrusionFile"); }
    void SetWindDirection(int d) override {
        calls.push_back("SetWindDirection(" + std::to_string(d) + ")");
        ParticleSystemExtrNS::SetWindDirection(d);
    }
    void SetWindElevation(int e) override {
        calls.push_back("SetWindElevation(" + std::to_string(e) + ")");
        ParticleSystemExtrNS::SetWindElevation(e);
    }
    void SetWindSpeed(int s) override {
        calls.push_back("SetWindSpeed(" + std::to_string(s) + ")");
        ParticleSystemExtrNS::SetWindSpeed(s);
    }
};

// ---- the dialog's controls --------------------------------------------------------------

struct ControlCase {
    int id;
    DXUT_CONTROL_TYPE type;
    const char* text; ///< label of buttons, boxes and statics; null for sliders and the combo
    int x, y, w, h;
    int state;        ///< check boxes and radios: checked; sliders: value; others unused
    int min, max;     ///< sliders only
    UINT hotkey;
};

// In the order they are added.
constexpr ControlCase kControls[] = {
    {1, DXUT_CONTROL_CHECKBOX, "Enable Miniwindow", 10, 10, 150, 24, 0, 0, 0, 'W'},
    {2, DXUT_CONTROL_COMBOBOX, nullptr, 150, 10, 130, 24, 0, 0, 0, 0},
    {3, DXUT_CONTROL_CHECKBOX, "Show 2nd Slice", 290, 10, 250, 24, 0, 0, 0, 0},
    {5, DXUT_CONTROL_RADIOBUTTON, "Euler", 10, 45, 140, 24, 1, 0, 0, 0},
    {6, DXUT_CONTROL_RADIOBUTTON, "Embedded RK 32", 10, 69, 140, 24, 0, 0, 0, 0},
    {8, DXUT_CONTROL_STATIC, "Max Error  10^-5 * 1.0", 150, 45, 120, 22, 0, 0, 0, 0},
    {9, DXUT_CONTROL_SLIDER, nullptr, 160, 69, 100, 22, 1, 1, 1000, 0},
    {7, DXUT_CONTROL_CHECKBOX, "Show RK Error", 290, 45, 250, 24, 0, 0, 0, 0},
    {18, DXUT_CONTROL_CHECKBOX, "Pressure Templates", 290, 69, 250, 24, 1, 0, 0, 0},
    {13, DXUT_CONTROL_STATIC, "Wind speed", 10, 104, 120, 22, 0, 0, 0, 0},
    {15, DXUT_CONTROL_SLIDER, nullptr, 20, 128, 100, 22, 0, 0, 100, 0},
    {10, DXUT_CONTROL_STATIC, "Wind direction", 150, 104, 120, 22, 0, 0, 0, 0},
    {11, DXUT_CONTROL_SLIDER, nullptr, 160, 128, 100, 22, 0, 0, 359, 0},
    {12, DXUT_CONTROL_STATIC, "Wind elevation", 290, 104, 120, 22, 0, 0, 0, 0},
    {14, DXUT_CONTROL_SLIDER, nullptr, 300, 128, 100, 22, 90, 0, 179, 0},
    {16, DXUT_CONTROL_BUTTON, "Load NSP File", 10, 163, 125, 22, 0, 0, 0, 0},
    {17, DXUT_CONTROL_BUTTON, "Save Extrusion File", 150, 163, 125, 22, 0, 0, 0, 0},
    {4, DXUT_CONTROL_BUTTON, "Reset Navier Stokes", 290, 163, 125, 22, 0, 0, 0, 0},
};

class ExtrusionDialogControlTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ExtrusionDialogControlTest, IsAddedInItsPlaceWithItsStateAndRange) {
    RecordingExtrusion p;
    CDXUTDialog& d = p.GetSettingsDialog();
    const std::size_t index = GetParam();
    const ControlCase& c = kControls[index];
    ASSERT_EQ(d.GetNumControls(), std::size(kControls));
    CDXUTControl* pControl = d.GetControlByIndex(UINT(index));
    ASSERT_NE(pControl, nullptr);
    EXPECT_EQ(pControl->GetID(), c.id);
    EXPECT_EQ(pControl->GetType(), c.type);
    EXPECT_EQ(pControl->GetX(), c.x);
    EXPECT_EQ(pControl->GetY(), c.y);
    EXPECT_EQ(pControl->GetWidth(), c.w);
    EXPECT_EQ(pControl->GetHeight(), c.h);
    EXPECT_EQ(pControl->GetHotkey(), c.hotkey);
    if (c.text != nullptr) {
        auto* pStatic = dynamic_cast<CDXUTStatic*>(pControl);
        ASSERT_NE(pStatic, nullptr);
        EXPECT_EQ(pStatic->GetTextString(), c.text);
    }
    switch (c.type) {
    case DXUT_CONTROL_CHECKBOX:
    case DXUT_CONTROL_RADIOBUTTON:
        EXPECT_EQ(dynamic_cast<CDXUTCheckBox*>(pControl)->GetChecked(), c.state != 0);
        break;
    case DXUT_CONTROL_SLIDER: {
        auto* pSlider = dynamic_cast<CDXUTSlider*>(pControl);
        int lo = -1, hi = -1;
        pSlider->GetRange(lo, hi);
        EXPECT_EQ(lo, c.min);
        EXPECT_EQ(hi, c.max);
        EXPECT_EQ(pSlider->GetValue(), c.state);
        break;
    }
    case DXUT_CONTROL_STATIC:
        EXPECT_EQ(pControl->GetElement(0)->dwTextFormat, DWORD(DT_LEFT | DT_WORDBREAK));
        break;
    default: break;
    }
    if (c.type == DXUT_CONTROL_RADIOBUTTON) {
        EXPECT_EQ(dynamic_cast<CDXUTRadioButton*>(pControl)->GetButtonGroup(), 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(Controls, ExtrusionDialogControlTest,
                         ::testing::Range<std::size_t>(0, std::size(kControls)),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             return "Id" + std::to_string(kControls[param.param].id);
                         });

TEST(ExtrusionDialogTest, SizeCaptionAndTheViewList) {
    RecordingExtrusion p;
    CDXUTDialog& d = p.GetSettingsDialog();
    EXPECT_EQ(d.GetWidth(), 440);
    EXPECT_EQ(d.GetHeight(), 220);
    EXPECT_STREQ(d.GetCaptionText(), "Navier-Stokes 3D Extrusion Project Settings");
    CDXUTComboBox* views = d.GetComboBox(ParticleSystemExtrNS::IDC_VIEW);
    ASSERT_NE(views, nullptr);
    EXPECT_FALSE(views->GetEnabled());
    EXPECT_EQ(p.GetToolItems(), 3);
    EXPECT_EQ(views->GetDropHeight(), 30u);
    const char* labels[] = {"Velocity Field",         "Pressure",
                            "Rotation",               "Particle Color Texture",
                            "Particle Position Texture", "Particle Direction Texture",
                            "Texture Atlas"};
    ASSERT_EQ(views->GetNumItems(), std::size(labels));
    for (std::size_t i = 0; i < std::size(labels); ++i) {
        EXPECT_EQ(views->GetItem(UINT(i))->strText, labels[i]);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(views->GetItem(UINT(i))->pData), i);
    }
    EXPECT_EQ(views->GetSelectedIndex(), 0);
}

// ---- events -------------------------------------------------------------------------------

struct EventCase {
    const char* name;
    int id;
    int value; ///< check state, slider value or combo index, set before the event
    std::vector<std::string> calls;
    std::function<void(RecordingExtrusion&)> check;
};

class ExtrusionDialogEventTest : public ::testing::TestWithParam<EventCase> {
protected:
    void SetUp() override { os::SetModal(&m_modal); }
    void TearDown() override { os::SetModal(nullptr); }
    os::ScriptedModal m_modal;
};

void SetControlValue(CDXUTControl* pControl, int value) {
    if (auto* pCheck = dynamic_cast<CDXUTCheckBox*>(pControl)) {
        pCheck->SetChecked(value != 0);
    } else if (auto* pSlider = dynamic_cast<CDXUTSlider*>(pControl)) {
        pSlider->SetValue(value);
    } else if (auto* pCombo = dynamic_cast<CDXUTComboBox*>(pControl)) {
        pCombo->SetSelectedByIndex(UINT(value));
    }
}

TEST_P(ExtrusionDialogEventTest, DrivesItsOperation) {
    const EventCase& c = GetParam();
    RecordingExtrusion p;
    p.m_bStructuresDirty = false;
    CDXUTControl* pControl = p.GetSettingsDialog().GetControl(c.id);
    SetControlValue(pControl, c.value);
    p.calls.clear();
    p.UserEvent(c.id);
    EXPECT_EQ(p.calls, c.calls);
    if (c.check) {
        c.check(p);
    }
}

const EventCase kEvents[] = {
    {"MiniWindowOn", 1, 1, {"SetMiniWindow(1)"},
     [](RecordingExtrusion& p) {
         EXPECT_TRUE(p.GetMiniWindow());
         EXPECT_TRUE(p.GetSettingsDialog().GetComboBox(2)->GetEnabled());
     }},
    {"ViewSetsBothSolversTool", 2, 2, {"SelectMiniWindowView(2)"},
     [](RecordingExtrusion& p) {
         EXPECT_EQ(p.GetMiniWindowView(), 2);
         EXPECT_EQ(p.GetSolver(0).m_iTool, 2);
         EXPECT_EQ(p.GetSolver(1).m_iTool, 2);
     }},
    {"TextureView", 2, 6, {"SelectMiniWindowView(6)"},
     [](RecordingExtrusion& p) { EXPECT_EQ(p.GetMiniWindowView(), 6); }},
    {"SecondSlice", 3, 1, {}, [](RecordingExtrusion& p) { EXPECT_EQ(p.GetViewSlice(), 1); }},
    {"Reset", 4, 0, {"ResetNavierStokes"}, nullptr},
    {"Euler", 5, 1, {},
     [](RecordingExtrusion& p) {
         EXPECT_FALSE(p.m_bEmbeddedRK);
         EXPECT_TRUE(p.m_bStructuresDirty);
     }},
    {"EmbeddedRK", 6, 1, {},
     [](RecordingExtrusion& p) {
         EXPECT_TRUE(p.m_bEmbeddedRK);
         EXPECT_TRUE(p.m_bStructuresDirty);
         EXPECT_EQ(p.AdvectPass(true), 3);
     }},
    {"ShowRKError", 7, 1, {"SetShowRKError(1)"}, nullptr},
    {"MaxError", 9, 1000, {"SetMaxError(1000)"},
     [](RecordingExtrusion& p) {
         EXPECT_FLOAT_EQ(p.GetMaxError(), 0.01f);
         EXPECT_EQ(p.GetSettingsDialog().GetStatic(8)->GetTextString(), "Max Error 10^-5 * 1000");
     }},
    {"WindDirection", 11, 90, {"SetWindDirection(90)"},
     [](RecordingExtrusion& p) { EXPECT_EQ(p.m_iWindDirection, 90); }},
    {"WindElevationIsSliderMinus90", 14, 179, {"SetWindElevation(89)"},
     [](RecordingExtrusion& p) { EXPECT_EQ(p.m_iWindElevation, 89); }},
    {"WindElevationBottom", 14, 0, {"SetWindElevation(-90)"}, nullptr},
    {"WindSpeed", 15, 40, {"SetWindSpeed(40)"},
     [](RecordingExtrusion& p) { EXPECT_EQ(p.m_iWindSpeed, 40); }},
    {"LoadNsp", 16, 0, {"OpenSubprojects"}, nullptr},
    {"Save", 17, 0, {"SaveExtrusionFile"}, nullptr},
    {"PressureTemplatesOff", 18, 0, {},
     [](RecordingExtrusion& p) { EXPECT_FALSE(p.GetPressureTemplates()); }},
    {"MaxErrorLabel", 8, 0, {}, nullptr},
    {"WindLabels", 10, 0, {}, nullptr},
    {"ElevationLabel", 12, 0, {}, nullptr},
    {"SpeedLabel", 13, 0, {}, nullptr},
    {"Unknown", 99, 0, {}, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Events, ExtrusionDialogEventTest, ::testing::ValuesIn(kEvents),
                         [](const ::testing::TestParamInfo<EventCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(ExtrusionDialogTest, SecondSliceOffAndTemplatesOnAgain) {
    RecordingExtrusion p;
    CDXUTDialog& d = p.GetSettingsDialog();
    d.GetCheckBox(3)->SetChecked(true);
    p.UserEvent(3);
    d.GetCheckBox(3)->SetChecked(false);
    p.UserEvent(3);
    EXPECT_EQ(p.GetViewSlice(), 0);
    d.GetCheckBox(18)->SetChecked(false);
    p.UserEvent(18);
    d.GetCheckBox(18)->SetChecked(true);
    p.UserEvent(18);
    EXPECT_TRUE(p.GetPressureTemplates());
}

// ---- the wind through the dialog ------------------------------------------------------------

struct WindCase {
    int speed, direction, elevationSlider;
    math::Vector4 wind;
    float tolerance;
};

class ExtrusionWindDialogTest : public ::testing::TestWithParam<WindCase> {};

TEST_P(ExtrusionWindDialogTest, SlidersGiveTheWindVector) {
    const WindCase& c = GetParam();
    RecordingExtrusion p;
    CDXUTDialog& d = p.GetSettingsDialog();
    // Each slider changes one of the three and recomputes the vector from all three.
    d.GetSlider(15)->SetValue(c.speed);
    p.UserEvent(15);
    d.GetSlider(11)->SetValue(c.direction);
    p.UserEvent(11);
    d.GetSlider(14)->SetValue(c.elevationSlider);
    p.UserEvent(14);
    const math::Vector4 w = p.GetWindDir();
    EXPECT_NEAR(w.x, c.wind.x, c.tolerance);
    EXPECT_NEAR(w.y, c.wind.y, c.tolerance);
    EXPECT_NEAR(w.z, c.wind.z, c.tolerance);
    EXPECT_EQ(w.w, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtrusionWindDialogTest,
    ::testing::Values(WindCase{100, 0, 90, math::Vector4(0, 0, 1, 0), 1e-6f},
                      WindCase{100, 90, 90, math::Vector4(1, 0, 0, 0), 1e-6f},
                      // 89 degrees down: cos 89 = 0.01745
                      WindCase{100, 0, 179, math::Vector4(0, -0.99985f, 0.017452f, 0), 1e-5f},
                      WindCase{0, 45, 10, math::Vector4(0, 0, 0, 0), 0.0f},
                      WindCase{50, 180, 90, math::Vector4(0, 0, -0.5f, 0), 1e-6f}));

TEST(ExtrusionDialogTest, WithoutAnArrowMeshNoArrowIsDrawnAndNothingBreaks) {
    RecordingExtrusion p;
    p.SetWindSpeed(100);
    EXPECT_FALSE(p.HasArrowMesh());
    p.RenderWindArrow(); // no device, no mesh: nothing to draw
    p.RenderGeometry(nullptr);
}

// ---- refused loads ------------------------------------------------------------------------

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<std::uint8_t> SmallScene(int cells) {
    NS2DFile f;
    f.imax = f.jmax = cells;
    f.scenario = 3;
    f.dtbase = 0.001f;
    f.obstacles.assign(std::size_t(cells + 2) * std::size_t(cells + 2) * 4, 0.0f);
    return SerializeNS2DFile(f);
}

std::string ExtrText(const std::string& first, const std::string& second) {
    std::string text = first + "\n" + second + "\n%\n";
    text += "2 0 0 0\n0 2 0 0\n0 0 2 0\n0 0 0 1\n";
    text += "16 8 128\n300 7\n0.25\n1\n";
    for (int i = 0; i < 256; ++i) {
        text += "1 2 3 4\n";
    }
    return text;
}

struct BadLoadCase {
    const char* name;
    const char* message; ///< the first line of the message box
    std::function<std::string(const fs::path& dir)> make; ///< writes the files, gives the path
};

class ExtrusionRefusedLoadTest : public ::testing::TestWithParam<BadLoadCase> {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("strevane_extr_" + std::string(GetParam().name));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        WriteBytes(m_dir / "a.nsp", NSProject().Serialize());
        WriteBytes(m_dir / "a.nsc", SmallScene(8));
        WriteBytes(m_dir / "b.nsp", NSProject().Serialize());
        WriteBytes(m_dir / "b.nsc", SmallScene(16));
        os::SetModal(&m_modal);
    }
    void TearDown() override {
        os::SetModal(nullptr);
        fs::remove_all(m_dir);
    }
    fs::path m_dir;
    os::ScriptedModal m_modal;
};

TEST_P(ExtrusionRefusedLoadTest, SaysWhichPartFailedAndChangesNothing) {
    const BadLoadCase& c = GetParam();
    const std::string path = c.make(m_dir);
    RecordingExtrusion p;
    const math::Matrix sample = p.m_mSample;
    const auto palette = p.m_Palette;
    const int count = p.GetParticleCount(), vertices = p.m_iParticleVertexCount;
    const bool useColor = p.m_bUseColor;
    const float transparency = p.GetTransparency();

    EXPECT_FALSE(p.LoadProject(path.c_str()));
    EXPECT_FALSE(p.IsLoaded());
    const auto records = m_modal.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].caption, "Load Error");
    EXPECT_EQ(records[0].text.substr(0, records[0].text.find('\n')), c.message) << records[0].text;
    EXPECT_NE(records[0].text.find('\n'), std::string::npos) << "a line says what is wrong";

    EXPECT_EQ(p.m_mSample, sample);
    EXPECT_EQ(p.m_Palette, palette);
    EXPECT_EQ(p.GetParticleCount(), count);
    EXPECT_EQ(p.m_iParticleVertexCount, vertices);
    EXPECT_EQ(p.m_bUseColor, useColor);
    EXPECT_EQ(p.GetTransparency(), transparency);
    EXPECT_EQ(p.GetSubprojectPath(0), "");
    EXPECT_EQ(p.GetSolver(0).m_Data.m_iCellsX, 126) << "the solvers keep their default scene";
    EXPECT_EQ(p.GetNSProject(1).GetEmitterCount(), 80);
}

std::string WriteExtr(const fs::path& dir, const std::string& text) {
    const fs::path path = dir / "p.extr";
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

const BadLoadCase kBadLoads[] = {
    {"MissingFile", "Error loading project.",
     [](const fs::path& dir) { return (dir / "none.extr").string(); }},
    {"PercentSubproject", "Error loading project.",
     [](const fs::path& dir) { return WriteExtr(dir, ExtrText("%", "b.nsp")); }},
    {"MissingSubproject", "Error loading project.",
     [](const fs::path& dir) { return WriteExtr(dir, ExtrText("a.nsp", "gone.nsp")); }},
    {"EndsEarly", "Error loading project.",
     [](const fs::path& dir) {
         const std::string t = ExtrText("a.nsp", "b.nsp");
         return WriteExtr(dir, t.substr(0, t.size() / 2));
     }},
    {"ZeroParticles", "Error loading project.",
     [](const fs::path& dir) {
         std::string t = ExtrText("a.nsp", "b.nsp");
         t.replace(t.find("16 8 128"), 8, "0 8 128");
         return WriteExtr(dir, t);
     }},
    {"BrokenFirstProject", "Error loading first subproject.",
     [](const fs::path& dir) {
         std::ofstream(dir / "a.nsp", std::ios::binary) << "NS2D_PROJ";
         return WriteExtr(dir, ExtrText("a.nsp", "b.nsp"));
     }},
    {"MissingFirstScene", "Error loading first subproject.",
     [](const fs::path& dir) {
         fs::remove(dir / "a.nsc");
         return WriteExtr(dir, ExtrText("a.nsp", "b.nsp"));
     }},
    {"BrokenSecondScene", "Error loading second subproject.",
     [](const fs::path& dir) {
         std::ofstream(dir / "b.nsc", std::ios::binary) << "NS2D_DATA but nothing more";
         return WriteExtr(dir, ExtrText("a.nsp", "b.nsp"));
     }},
    {"BrokenSecondProject", "Error loading second subproject.",
     [](const fs::path& dir) {
         std::ofstream(dir / "b.nsp", std::ios::binary) << "something else entirely";
         return WriteExtr(dir, ExtrText("a.nsp", "b.nsp"));
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, ExtrusionRefusedLoadTest, ::testing::ValuesIn(kBadLoads),
                         [](const ::testing::TestParamInfo<BadLoadCase>& param) {
                             return std::string(param.param.name);
                         });

// ---- saving -------------------------------------------------------------------------------

class ExtrusionSaveTest : public ::testing::Test {
protected:
    std::vector<os::ModalRecord> Messages() const {
        std::vector<os::ModalRecord> out;
        for (const os::ModalRecord& r : m_modal.records()) {
            if (r.kind == os::ModalRecord::Kind::Message) {
                out.push_back(r);
            }
        }
        return out;
    }
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("strevane_extr_save_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "sub");
        os::SetModal(&m_modal);
    }
    void TearDown() override {
        os::SetModal(nullptr);
        fs::remove_all(m_dir);
    }
    fs::path m_dir;
    os::ScriptedModal m_modal;
};

TEST_F(ExtrusionSaveTest, WritesTheCurrentStateWithNamesRelativeToTheFile) {
    for (const char* name : {"sub/a.nsp", "b.nsp"}) {
        WriteBytes(m_dir / name, NSProject().Serialize());
    }
    ParticleSystemExtrNS p;
    p.SetParticleCount(16, 8);
    p.SetSubprojectNames((m_dir / "sub/a.nsp").string(), (m_dir / "b.nsp").string());
    p.SetTransparency(0.5f);
    // A name typed in capitals gets the extension once more.
    m_modal.PushFile((m_dir / "saved.EXTR").string());
    p.SaveExtrusionFile();
    ASSERT_FALSE(m_modal.records().empty());
    const os::ModalRecord dialog = m_modal.records()[0];
    EXPECT_EQ(dialog.caption, "Save Extrusion Project");
    EXPECT_TRUE(dialog.save);
    ASSERT_EQ(dialog.filters.size(), 2u);
    EXPECT_EQ(dialog.filters[0].description, "Navier-Stokes 3D Extrusion Project (*.extr)");
    EXPECT_EQ(dialog.filters[0].pattern, "*.extr");
    const fs::path saved = m_dir / "saved.EXTR.extr";
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_TRUE(Messages().empty());
    std::string text;
    ASSERT_TRUE(os::ReadTextFile(saved.string(), text));
    EXPECT_EQ(text.substr(0, text.find("\n%\n")), "sub/a.nsp\nb.nsp");
    ExtrusionRecord back;
    std::string why;
    ASSERT_TRUE(p.ReadExtrusionFile(saved.string(), &back, &why)) << why;
    const ExtrusionRecord now = p.CurrentRecord();
    EXPECT_EQ(fs::path(back.subprojects[0]).lexically_normal(),
              fs::path(now.subprojects[0]).lexically_normal());
    EXPECT_EQ(back.fTransparency, 0.5f);
    EXPECT_EQ(back.palette, now.palette);
    EXPECT_EQ(back.iParticleVertexCount, now.iParticleVertexCount);
}

TEST_F(ExtrusionSaveTest, ASaveThatCannotBeWrittenSaysSoAndCancelWritesNothing) {
    ParticleSystemExtrNS p;
    p.SetSubprojectNames((m_dir / "a b.nsp").string(), (m_dir / "c.nsp").string());
    m_modal.PushFile((m_dir / "spaces.extr").string());
    p.SaveExtrusionFile();
    EXPECT_FALSE(fs::exists(m_dir / "spaces.extr"));
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].caption, "File Error");
    EXPECT_NE(Messages()[0].text.find("white space"), std::string::npos);

    m_modal.clearRecords();
    p.SetSubprojectNames((m_dir / "a.nsp").string(), (m_dir / "c.nsp").string());
    m_modal.PushFile((m_dir / "no" / "such" / "folder.extr").string());
    p.SaveExtrusionFile();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].caption, "File Error");

    m_modal.clearRecords();
    m_modal.PushFile(std::nullopt);
    p.SaveExtrusionFile();
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1)
        << "only the sub folder";
}

} // namespace
