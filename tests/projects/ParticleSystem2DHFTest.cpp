// The height-field project without a device: loading and its failures, the settings dialog's
// layout, its events and the rules of its reduction sliders and height scale.
#include "projects/ParticleSystem2DHF.h"

#include "platform/assets/Image.h"
#include "platform/os/Modal.h"
#include "projects/GroundFile.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

/// A project that records its dialog actions (and still performs them).
class RecordingProject : public ParticleSystem2DHF {
public:
    using ParticleSystem2DHF::m_bDrawGeometry;
    using ParticleSystem2DHF::m_bLoaded;
    using ParticleSystem2DHF::m_bMiniWindow;
    using ParticleSystem2DHF::m_f4DetailScale;
    using ParticleSystem2DHF::m_f4DirectionDisturbance;
    using ParticleSystem2DHF::m_f4ExtAcc;
    using ParticleSystem2DHF::m_f4ExtForce;
    using ParticleSystem2DHF::m_f4FieldSize;
    using ParticleSystem2DHF::m_f4LightDir;
    using ParticleSystem2DHF::m_f4ParticleDirection;
    using ParticleSystem2DHF::m_fAttenuation;
    using ParticleSystem2DHF::m_fHeightScale;
    using ParticleSystem2DHF::m_iMiniWindowView;
    using ParticleSystem2DHF::m_iReductionX;
    using ParticleSystem2DHF::m_iReductionY;
    using ParticleSystem2DHF::m_mFieldScale;
    using ParticleSystem2DHF::m_pStartDirections;
    using ParticleSystem2DHF::m_wstrHeightMapPath;

    // Holds one entry per action in call order, so a test can check both that an action ran and
    // that nothing else did. Tests clear it before the step they examine.
    std::vector<std::string> calls;
    // The direction's x as it stood when each generation began, recorded before the base class
    // runs. This proves the edit box value was stored before the vectors were rebuilt from it.
    std::vector<float> directionXAtGeneration;
    bool performLoads = false; ///< run the real open dialogs, not only record them

    void GenerateStartDirections() override {
        calls.push_back("GenerateStartDirections");
        directionXAtGeneration.push_back(m_f4ParticleDirection.x);
        ParticleSystem2DHF::GenerateStartDirections();
    }
    // Saving is recorded but not passed on to the base class, so pressing the button in a test
    // neither opens a dialog nor writes a file.
    void OnSaveProject() override { calls.push_back("OnSaveProject"); }
    // Unlike the other recorded load actions, this one can run for real. A test that sets
    // performLoads must first queue a file answer in the scripted modal.
    void OnLoadHeightField() override {
        calls.push_back("OnLoadHeightField");
        if (performLoads) {
            ParticleSystem2DHF::OnLoadHeightField();
        }
    }
    void OnLoadPalette() override { calls.push_back("OnLoadPalette"); }
    void OnLoadDetailTexture() override { calls.push_back("OnLoadDetailTexture"); }
    void OnLoadSprite() override { calls.push_back("OnLoadSprite"); }
    // Always forwarded to the base class, because the tests also check its effects: the
    // m_bMiniWindow flag and whether the combo box is enabled.
    void SetMiniWindow(bool bOn) override {
        calls.push_back(bOn ? "SetMiniWindow(on)" : "SetMiniWindow(off)");
        ParticleSystem2DHF::SetMiniWindow(bOn);
    }
    /// The event a user's change of the control raises.
    void UserEvent(int id) { OnGUIEvent(0, id, GetSettingsDialog().GetControl(id)); }
    // Replaces the whole text and raises a single event, so one call stands for one change. To
    // imitate typing, call it once for each intermediate text, such as "1", "1." and "1.5".
    void Type(int id, const std::string& text) {
        GetSettingsDialog().GetEditBox(id)->SetText(text);
        UserEvent(id);
    }
    std::string Label(int id) { return GetSettingsDialog().GetStatic(id)->GetTextString(); }
    // Returns the slider's limits as a pair so both ends are compared at once. Starting from -1
    // keeps limits that were never filled in from passing as the valid range 0 to 0.
    std::pair<int, int> Range(int id) {
        int lo = -1, hi = -1;
        GetSettingsDialog().GetSlider(id)->GetRange(lo, hi);
        return {lo, hi};
    }
};

// Gives each test its own folder and a scripted replacement for the modal dialogs. Members are
// public so that helpers such as the lambdas in the bad project table can call them through a
// plain fixture reference.
class ParticleSystem2DHFTest : public ::testing::Test {
public:
    void SetUp() override {
        // The process id and the test name together keep tests that run at the same time in
        // separate processes from sharing or deleting each other's files.
        m_dir = fs::temp_directory_path() /
                ("strevane_hf_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        // Only a pointer is handed over and the fixture keeps ownership. It must be installed
        // before a project can show a message or file dialog.
        os::SetModal(&m_modal);
    }
    void TearDown() override {
        // Detach the modal before the fixture, and m_modal with it, is destroyed; otherwise the
        // global pointer would dangle into the next test.
        os::SetModal(nullptr);
        fs::remove_all(m_dir);
    }

    // Writes an image in which only the red byte varies from pixel to pixel; the other three bytes
    // stay 255. The default pattern is a diagonal ramp that wraps at 256, so pixel (200, 100) gets
    // 300 & 0xFF = 44.
    std::string HeightPng(
        const std::string& name, int W, int H,
        const std::function<int(int, int)>& red = [](int x, int y) { return (x + y) & 0xFF; }) {
        std::vector<std::uint8_t> rgba(std::size_t(W) * std::size_t(H) * 4, 255);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                // Four bytes per pixel, rows stored one after another: with W = 4, pixel (1, 2)
                // starts at byte (2 * 4 + 1) * 4 = 36.
                rgba[(std::size_t(y) * std::size_t(W) + std::size_t(x)) * 4] =
                    std::uint8_t(red(x, y));
            }
        }
        const std::string path = (m_dir / name).string();
        // A failed write is reported here but does not stop the helper, so the path is returned
        // either way.
        EXPECT_TRUE(
            SUCCEEDED(assets::SavePng(path, std::uint32_t(W), std::uint32_t(H), rgba.data())));
        return path;
    }
    /// A project "name.ground" over a W x H map with every side file unless told otherwise.
    std::string Project(const std::string& name, int W, int H, GroundRecord r = Defaults(),
                        bool sides = true) {
        // The record is a by-value copy, so any names set by the caller are replaced here without
        // touching the caller's record. The names are bare file names, which is why each is joined
        // to m_dir before writing.
        r.names = GroundSideNames(name);
        HeightPng(r.names[0], W, H);
        if (sides) {
            // One strip of 256 pixels at 4 bytes each, reused for both PNG side files, since these
            // tests check that the files exist and not what they contain.
            std::vector<std::uint8_t> palette(256 * 4, 200);
            assets::SavePng((m_dir / r.names[1]).string(), 256, 1, palette.data());
            assets::SavePng((m_dir / r.names[2]).string(), 256, 1, palette.data());
            assets::Image sprite;
            sprite.format = gfx::Format::A8R8G8B8;
            sprite.width = sprite.height = 4;
            // The single level must match the size and format above: 4 * 4 pixels * 4 bytes = 64
            // bytes.
            sprite.levels.push_back(std::vector<std::uint8_t>(64, 255));
            assets::SaveDds((m_dir / r.names[3]).string(), sprite);
        }
        std::vector<std::uint8_t> bytes;
        // Serialized after the names are filled in, because the project finds its images through
        // the names stored in the record.
        SerializeGroundRecord(r, &bytes, nullptr);
        return WriteBytes(name + ".ground", bytes);
    }
    std::string WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = (m_dir / name).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    // The vertex count must agree with the texture size, here 4 * 4 = 16. Fields not set here keep
    // the defaults of GroundRecord; the tests rely on a height scale of 1 and a detail scale of 20
    // among them.
    static GroundRecord Defaults() {
        GroundRecord r;
        r.iParticleTexWidth = r.iParticleTexHeight = 4;
        r.iParticleVertexCount = 16;
        r.fLifetime = 100.0f;
        r.fPointSize = 3.0f;
        return r;
    }
    /// The one message box shown, or a failure.
    os::ModalRecord OnlyMessage() {
        // File dialogs are recorded in the same list, so they are filtered out first. A load
        // started from the button leaves a file record as well as any error message.
        std::vector<os::ModalRecord> records;
        for (const os::ModalRecord& r : m_modal.records()) {
            if (r.kind == os::ModalRecord::Kind::Message) {
                records.push_back(r);
            }
        }
        EXPECT_EQ(records.size(), 1u);
        // The count check above does not end the function, so an empty list has to be handled
        // here. The blank record then fails the caller's caption check instead of reading past the
        // end.
        return records.empty() ? os::ModalRecord{} : records[0];
    }

    fs::path m_dir;
    os::ScriptedModal m_modal;
};

// ---- the dialog's layout -------------------------------------------------------------------

struct ControlRow {
    // Rows are matched by position, not by id. The dialog adds ids 16 to 19 before 12 to 15, so
    // reordering the table by id would break the layout test.
    int id;
    DXUT_CONTROL_TYPE type;
    const char* text; ///< label, button or check box text; "" for edit boxes, sliders, combos
    int x, y, w, h;
};

// clang-format off
const ControlRow kControls[] = {
    {0,  DXUT_CONTROL_CHECKBOX, "Enable Miniwindow (W)",  10,  10, 150, 24},
    {1,  DXUT_CONTROL_COMBOBOX, "",                       160, 10, 170, 24},
    {2,  DXUT_CONTROL_STATIC,   "Attenuation:",           10,  40, 80,  30},
    {3,  DXUT_CONTROL_EDITBOX,  "",                       120, 40, 60,  30},
    {4,  DXUT_CONTROL_STATIC,   "Particle Direction:",    10,  70, 110, 30},
    {5,  DXUT_CONTROL_EDITBOX,  "",                       120, 70, 60,  30},
    {6,  DXUT_CONTROL_EDITBOX,  "",                       180, 70, 60,  30},
    {7,  DXUT_CONTROL_EDITBOX,  "",                       240, 70, 60,  30},
    {8,  DXUT_CONTROL_STATIC,   "Direction Disturbance:", 10,  100, 110, 30},
    {9,  DXUT_CONTROL_EDITBOX,  "",                       120, 100, 60, 30},
    {10, DXUT_CONTROL_EDITBOX,  "",                       180, 100, 60, 30},
    {11, DXUT_CONTROL_EDITBOX,  "",                       240, 100, 60, 30},
    {16, DXUT_CONTROL_STATIC,   "External Force:",        10,  130, 110, 30},
    {17, DXUT_CONTROL_EDITBOX,  "",                       120, 130, 60, 30},
    {18, DXUT_CONTROL_EDITBOX,  "",                       180, 130, 60, 30},
    {19, DXUT_CONTROL_EDITBOX,  "",                       240, 130, 60, 30},
    {12, DXUT_CONTROL_STATIC,   "Acceleration:",          10,  160, 110, 30},
    {13, DXUT_CONTROL_EDITBOX,  "",                       120, 160, 60, 30},
    {14, DXUT_CONTROL_EDITBOX,  "",                       180, 160, 60, 30},
    {15, DXUT_CONTROL_EDITBOX,  "",                       240, 160, 60, 30},
    {20, DXUT_CONTROL_STATIC,   "Ligth direction:",       10,  190, 110, 30},
    {21, DXUT_CONTROL_EDITBOX,  "",                       120, 190, 60, 30},
    {22, DXUT_CONTROL_EDITBOX,  "",                       180, 190, 60, 30},
    {23, DXUT_CONTROL_EDITBOX,  "",                       240, 190, 60, 30},
    {32, DXUT_CONTROL_STATIC,   "Height Scale:",          10,  220, 110, 30},
    {33, DXUT_CONTROL_EDITBOX,  "",                       120, 220, 60, 30},
    {34, DXUT_CONTROL_STATIC,   "Detail Scale:",          10,  250, 110, 30},
    {35, DXUT_CONTROL_EDITBOX,  "",                       120, 250, 60, 30},
    {36, DXUT_CONTROL_EDITBOX,  "",                       180, 250, 60, 30},
    {24, DXUT_CONTROL_STATIC,   "Reduce Geometry by:",    10,  280, 180, 30},
    {25, DXUT_CONTROL_SLIDER,   "",                       180, 283, 100, 24},
    {26, DXUT_CONTROL_SLIDER,   "",                       300, 283, 100, 24},
    {27, DXUT_CONTROL_BUTTON,   "Load Heightfield",       350, 10, 120, 30},
    {29, DXUT_CONTROL_BUTTON,   "Load Sprite",            350, 45, 120, 30},
    {28, DXUT_CONTROL_BUTTON,   "Load Pallette",          350, 80, 120, 30},
    {30, DXUT_CONTROL_BUTTON,   "Load Detail Texture",    350, 115, 120, 30},
    {31, DXUT_CONTROL_BUTTON,   "Save Project",           350, 175, 120, 30},
    {37, DXUT_CONTROL_CHECKBOX, "Draw Geometry",          350, 235, 150, 24},
};
// clang-format on

TEST_F(ParticleSystem2DHFTest, SettingsDialogHasEveryControlOfItsTableInOrder) {
    RecordingProject p;
    CDXUTDialog& d = p.GetSettingsDialog();
    EXPECT_EQ(d.GetWidth(), 480);
    EXPECT_EQ(d.GetHeight(), 330);
    EXPECT_STREQ(d.GetCaptionText(), "Height Field Project Settings");
    // This has to stop the test on a mismatch, because the loop below uses the dialog's own count
    // to index kControls.
    ASSERT_EQ(d.GetNumControls(), std::size(kControls));
    for (UINT i = 0; i < d.GetNumControls(); ++i) {
        const ControlRow& row = kControls[i];
        CDXUTControl* c = d.GetControlByIndex(i);
        SCOPED_TRACE("control " + std::to_string(row.id));
        EXPECT_EQ(c->GetID(), row.id);
        EXPECT_EQ(c->GetType(), row.type);
        EXPECT_EQ(c->GetX(), row.x);
        EXPECT_EQ(c->GetY(), row.y);
        EXPECT_EQ(c->GetWidth(), row.w);
        EXPECT_EQ(c->GetHeight(), row.h);
        if (row.type == DXUT_CONTROL_STATIC || row.type == DXUT_CONTROL_BUTTON ||
            row.type == DXUT_CONTROL_CHECKBOX) {
            // One cast serves all three types because in DXUT a button derives from the static
            // control and a check box derives from the button.
            EXPECT_EQ(static_cast<CDXUTStatic*>(c)->GetTextString(), row.text);
        }
        if (row.type == DXUT_CONTROL_STATIC) {
            EXPECT_EQ(c->GetElement(0)->dwTextFormat, DWORD(DT_LEFT | DT_VCENTER));
        }
        if (row.type == DXUT_CONTROL_EDITBOX) {
            EXPECT_EQ(static_cast<CDXUTEditBox*>(c)->GetTextString(), "0.0");
        }
    }
    EXPECT_FALSE(d.GetCheckBox(0)->GetChecked());
    EXPECT_EQ(d.GetCheckBox(0)->GetHotkey(), UINT('W'));
    EXPECT_TRUE(d.GetCheckBox(37)->GetChecked());
    CDXUTComboBox* combo = d.GetComboBox(1);
    // The combo box starts disabled because the mini window check box starts unchecked; the two
    // are expected to change together.
    EXPECT_FALSE(combo->GetEnabled());
    EXPECT_EQ(combo->GetDropHeight(), 20u);
    ASSERT_EQ(combo->GetNumItems(), 2u);
    // The item data is the view number itself stored as a pointer, not an address. Choosing the
    // second item is expected to give m_iMiniWindowView = 1.
    EXPECT_EQ(combo->GetItemData("Normal Map"), reinterpret_cast<void*>(0));
    EXPECT_EQ(combo->GetItemData("Start Direction Map"), reinterpret_cast<void*>(1));
    // These are the limits straight after construction. The first refresh of the controls replaces
    // them, giving 0 to 0 when there is no map.
    EXPECT_EQ(p.Range(25), std::make_pair(1, 2));
    EXPECT_EQ(d.GetSlider(26)->GetValue(), 1);
}

// ---- events --------------------------------------------------------------------------------

struct EventRow {
    int id;
    const char* call; ///< the recorded action, or "" for a member written directly
};

TEST_F(ParticleSystem2DHFTest, EveryControlEventReachesItsAction) {
    // clang-format off
    const EventRow buttons[] = {
        {27, "OnLoadHeightField"}, {28, "OnLoadPalette"}, {29, "OnLoadSprite"},
        {30, "OnLoadDetailTexture"}, {31, "OnSaveProject"},
    };
    // clang-format on
    RecordingProject p;
    // Comparing the whole list, not just looking for the name, also fails if a button triggers a
    // second action.
    for (const EventRow& row : buttons) {
        p.calls.clear();
        p.UserEvent(row.id);
        EXPECT_EQ(p.calls, std::vector<std::string>{row.call}) << row.id;
    }
    // Edit boxes write their member's component.
    struct EditRow {
        int id;
        // Points into the project created above, so a row is valid only while that object lives.
        float* member;
        // True for the particle direction and its disturbance, the inputs of the start directions.
        // The other values are stored without a rebuild.
        bool regenerates;
    };
    const EditRow edits[] = {
        {3, &p.m_fAttenuation, false},
        {5, &p.m_f4ParticleDirection.x, true},
        {6, &p.m_f4ParticleDirection.y, true},
        {7, &p.m_f4ParticleDirection.z, true},
        {9, &p.m_f4DirectionDisturbance.x, true},
        {10, &p.m_f4DirectionDisturbance.y, true},
        {11, &p.m_f4DirectionDisturbance.z, true},
        {13, &p.m_f4ExtAcc.x, false},
        {14, &p.m_f4ExtAcc.y, false},
        {15, &p.m_f4ExtAcc.z, false},
        {17, &p.m_f4ExtForce.x, false},
        {18, &p.m_f4ExtForce.y, false},
        {19, &p.m_f4ExtForce.z, false},
        {21, &p.m_f4LightDir.x, false},
        {22, &p.m_f4LightDir.y, false},
        {23, &p.m_f4LightDir.z, false},
        {35, &p.m_f4DetailScale.x, false},
        {36, &p.m_f4DetailScale.y, false},
        {33, &p.m_fHeightScale, false},
    };
    float value = 2.5f;
    for (const EditRow& row : edits) {
        p.calls.clear();
        // Each row gets a new number, from 3.5 for the first to 21.5 for the last, so a value
        // written to a wrong member or left over from an earlier row is noticed. Halves are exact
        // in binary and survive the trip through text.
        value += 1.0f;
        p.Type(row.id, std::to_string(value));
        EXPECT_FLOAT_EQ(*row.member, value) << row.id;
        EXPECT_EQ(p.calls.size(), row.regenerates ? 1u : 0u) << row.id;
    }
    // Check boxes, the combo box and the sliders.
    p.calls.clear();
    // The state is set before the event is raised because the action takes on or off from the
    // check box.
    p.GetSettingsDialog().GetCheckBox(0)->SetChecked(true);
    p.UserEvent(0);
    EXPECT_EQ(p.calls, std::vector<std::string>{"SetMiniWindow(on)"});
    EXPECT_TRUE(p.m_bMiniWindow);
    EXPECT_TRUE(p.GetSettingsDialog().GetComboBox(1)->GetEnabled());
    p.GetSettingsDialog().GetComboBox(1)->SetSelectedByIndex(1);
    p.UserEvent(1);
    EXPECT_EQ(p.m_iMiniWindowView, 1);
    p.GetSettingsDialog().GetCheckBox(0)->SetChecked(false);
    p.UserEvent(0);
    EXPECT_FALSE(p.GetSettingsDialog().GetComboBox(1)->GetEnabled());
    p.GetSettingsDialog().GetCheckBox(37)->SetChecked(false);
    p.UserEvent(37);
    EXPECT_FALSE(p.m_bDrawGeometry);
    // Statics and unknown ids do nothing.
    p.calls.clear();
    // The list covers every static control in the table, then 38, just past the highest id in use,
    // and two ids far outside the range. None may reach an action, even where no control exists
    // for the id.
    for (int id : {2, 4, 8, 12, 16, 20, 24, 32, 34, 38, -1, 1000}) {
        p.OnGUIEvent(0, id, p.GetSettingsDialog().GetControl(id));
    }
    EXPECT_TRUE(p.calls.empty());
}

TEST_F(ParticleSystem2DHFTest, OpenAndSaveDialogsHaveTheirTitlesAndFilters) {
    // The plain class is used here because RecordingProject would swallow most of these actions
    // before their dialogs opened.
    ParticleSystem2DHF p;
    struct DialogRow {
        int id;
        const char* title;
        // How many file type entries the dialog offers. For the load dialogs this includes the
        // combined image pattern at the front and "*.*" at the end.
        std::size_t filters;
        bool save;
    };
    const DialogRow rows[] = {{27, "Load Heightfield", 7, false},
                              {28, "Load Height Palette", 8, false},
                              {29, "Load Sprite Texture", 7, false},
                              {30, "Load Detail Texture", 7, false},
                              {31, "Save Project", 1, true}};
    for (const DialogRow& row : rows) {
        m_modal.clearRecords();
        // The answer has to be queued before the event, since the dialog is asked for while the
        // event is being handled.
        m_modal.PushFile(std::nullopt); // cancelled: nothing changes
        p.OnGUIEvent(0, row.id, p.GetSettingsDialog().GetControl(row.id));
        const auto records = m_modal.records();
        ASSERT_EQ(records.size(), 1u) << row.id;
        EXPECT_EQ(records[0].kind, os::ModalRecord::Kind::File);
        EXPECT_EQ(records[0].caption, row.title);
        EXPECT_EQ(records[0].save, row.save);
        ASSERT_EQ(records[0].filters.size(), row.filters) << row.id;
        if (row.save) {
            EXPECT_EQ(records[0].filters[0].description, "Height Field Project (*.ground)");
            EXPECT_EQ(records[0].filters[0].pattern, "*.ground");
        } else {
            EXPECT_EQ(records[0].filters[0].pattern, "*.png;*.bmp;*.jpg;*.tga;*.dds");
            EXPECT_EQ(records[0].filters.back().pattern, "*.*");
        }
    }
    EXPECT_EQ(p.GetHeightMapWidth(), 0);
}

TEST_F(ParticleSystem2DHFTest, TypingADirectionRegeneratesAfterEveryKeystroke) {
    RecordingProject p;
    // Sets up 4 * 4 = 16 particles. It must not trigger a generation itself, as the list checked
    // below holds exactly the three typed changes.
    p.SetParticleCount(4, 4);
    p.Type(5, "1");
    p.Type(5, "1.");
    p.Type(5, "1.5");
    // The text "1." still reads as 1, yet it causes another generation: the handler does not skip
    // a value equal to the current one.
    EXPECT_EQ(p.directionXAtGeneration, (std::vector<float>{1.0f, 1.0f, 1.5f}));
    ASSERT_EQ(p.m_pStartDirections.size(), 16u);
    for (const math::Vector4& d : p.m_pStartDirections) {
        EXPECT_EQ(d.x, 1.5f); // no disturbance
    }
}

// ---- loading and the reduction sliders ------------------------------------------------------

TEST_F(ParticleSystem2DHFTest, LoadedProjectTakesTheFileAndItsMapSize) {
    GroundRecord r = Defaults();
    r.fHeightScale = 2.0f;
    r.fAttenuation = 0.125f;
    r.f4LightDir = {0.0f, 1.0f, 0.0f, 1.0f};
    RecordingProject p;
    ASSERT_TRUE(p.LoadProject(Project("wide", 256, 128, r).c_str())) << p.GetLoadError();
    // With every side file present, loading must stay silent; a missing one would show a warning
    // here.
    EXPECT_TRUE(m_modal.records().empty());
    EXPECT_EQ(p.GetHeightMapWidth(), 256);
    EXPECT_EQ(p.GetHeightMapHeight(), 128);
    // The x and z sizes are the map's width and height in pixels, and y carries the height scale
    // of 2. The scaling matrix checked below equals these sizes divided by 128: 256 / 128, 256 /
    // 128 and 128 / 128.
    EXPECT_EQ(p.m_f4FieldSize.x, 256.0f);
    EXPECT_EQ(p.m_f4FieldSize.y, 256.0f);
    EXPECT_EQ(p.m_f4FieldSize.z, 128.0f);
    EXPECT_TRUE(p.m_mFieldScale == math::MatrixScaling(2.0f, 2.0f, 1.0f));
    // The record holds only the bare name, so the full path shows that it was resolved against the
    // project file's folder.
    EXPECT_EQ(p.m_wstrHeightMapPath, (m_dir / "wide_height.png").string());
    EXPECT_EQ(p.GetTerrainVertexCountX(), 256);
    EXPECT_EQ(p.GetTerrainVertexCountY(), 128);
    // The dialog shows the members.
    CDXUTDialog& d = p.GetSettingsDialog();
    // Numbers appear without trailing zeros, so 0.125 is not shown as "0.125000" and a whole
    // number has no decimal point.
    EXPECT_EQ(d.GetEditBox(3)->GetTextString(), "0.125");
    EXPECT_EQ(d.GetEditBox(22)->GetTextString(), "1");
    EXPECT_EQ(d.GetEditBox(33)->GetTextString(), "2");
    EXPECT_EQ(d.GetEditBox(35)->GetTextString(), "20");
    // After a load the label uses the form "1x1"; after a slider event it reads "(8 1)". The tests
    // fix both forms.
    EXPECT_EQ(p.Label(24), "Reduce Geometry by 1x1 :");
}

TEST_F(ParticleSystem2DHFTest, ReductionSlidersFollowTheMapAndRegenerateTheTerrain) {
    RecordingProject p;
    ASSERT_TRUE(p.LoadProject(Project("big", 512, 512).c_str()));
    // A slider position is a power of two, and the top one is the largest that still leaves two
    // vertices: 512 / 2^8 = 2, while 2^9 would leave only one.
    EXPECT_EQ(p.Range(25), std::make_pair(0, 8));
    EXPECT_EQ(p.Range(26), std::make_pair(0, 8));
    p.GetSettingsDialog().GetSlider(25)->SetValue(3);
    p.UserEvent(25);
    // Position 3 means a step of 2^3 = 8, which leaves 512 / 8 = 64 vertices along x. The y axis
    // keeps its step of 1 and all 512.
    EXPECT_EQ(p.m_iReductionX, 8);
    EXPECT_EQ(p.m_iReductionY, 1);
    EXPECT_EQ(p.Label(24), "Reduce Geometry by (8 1) :");
    EXPECT_EQ(p.GetTerrainVertexCountX(), 64);
    EXPECT_EQ(p.GetTerrainVertexCountY(), 512);
    // A reduction beyond what the map allows is refused.
    p.SetGeometryReduction(9, 0);
    // Position 9 is above the limit of 8 and is ignored, not clamped; clamping would have given a
    // step of 256.
    EXPECT_EQ(p.m_iReductionX, 8);
    p.SetGeometryReduction(-1, 0);
    EXPECT_EQ(p.m_iReductionX, 8);

    // "Load Heightfield" with a smaller map: the ranges and the reduction follow it.
    p.SetGeometryReduction(8, 0);
    // From here the button runs the real load, which takes the path queued in the modal as the
    // user's choice.
    p.performLoads = true;
    m_modal.PushFile(HeightPng("small.png", 65, 33));
    p.UserEvent(27);
    EXPECT_EQ(p.GetHeightMapWidth(), 65);
    // The limits are worked out for each axis: 65 / 2^5 and 33 / 2^4 both give 2 in whole numbers,
    // and one step more would give 1.
    EXPECT_EQ(p.Range(25), std::make_pair(0, 5));
    EXPECT_EQ(p.Range(26), std::make_pair(0, 4));
    // Position 8, a step of 256, no longer fits the new map, so it drops to the new limit of 5, a
    // step of 32. A load lowers the position, whereas SetGeometryReduction refuses one that is too
    // high.
    EXPECT_EQ(p.m_iReductionX, 32);
    EXPECT_EQ(p.GetTerrainVertexCountX(), 2);
    EXPECT_EQ(p.GetTerrainVertexCountY(), 33);
    EXPECT_EQ(p.m_wstrHeightMapPath, (m_dir / "small.png").string());
}

TEST_F(ParticleSystem2DHFTest, HeightScaleIgnoresZeroAndTheCurrentValue) {
    RecordingProject p;
    ASSERT_TRUE(p.LoadProject(Project("scale", 256, 128).c_str()));
    // Kept as a copy so that the three refused calls can be shown to leave the field size
    // untouched.
    const math::Vector4 size = p.m_f4FieldSize;
    p.SetHeightScale(0.0f);
    p.SetHeightScale(1.0f);
    // NaN differs from every number, itself included, so a check against zero and the current
    // value alone would let it through and spoil the field size.
    p.SetHeightScale(std::nanf(""));
    EXPECT_EQ(p.m_fHeightScale, 1.0f);
    EXPECT_EQ(p.m_f4FieldSize, size);
    p.Type(33, "2");
    EXPECT_EQ(p.m_fHeightScale, 2.0f);
    EXPECT_EQ(p.m_f4FieldSize.y, 256.0f);
    EXPECT_TRUE(p.m_mFieldScale == math::MatrixScaling(2.0f, 2.0f, 1.0f));
}

TEST_F(ParticleSystem2DHFTest, WithoutAMapTheDialogIsSafe) {
    RecordingProject p;
    p.UpdateSettingsControls();
    // Without a map the only position is 0, a step of 1, so the request for position 1 on both
    // axes below is refused and m_iReductionX stays 1.
    EXPECT_EQ(p.Range(25), std::make_pair(0, 0));
    EXPECT_EQ(p.Range(26), std::make_pair(0, 0));
    p.SetGeometryReduction(1, 1);
    // Only has to get through without a map to scale; the resulting value is not checked.
    p.SetHeightScale(3.0f);
    EXPECT_EQ(p.m_iReductionX, 1);
    EXPECT_EQ(p.GetTerrainVertexCountX(), 0);
    // "Load Heightfield" with a file that is not an image: a message, still no map.
    p.performLoads = true;
    m_modal.PushFile(WriteBytes("junk.png", {1, 2, 3}));
    p.UserEvent(27);
    // The file dialog left a record too, but OnlyMessage counts message boxes alone.
    EXPECT_EQ(OnlyMessage().caption, "Load Error");
    EXPECT_EQ(p.GetHeightMapWidth(), 0);
    EXPECT_FALSE(p.m_bLoaded);
}

// One way for a load to fail. The files are built inside the loop by calling make, so each case
// can damage its own project just before it is loaded.
struct BadProjectCase {
    const char* name;
    std::function<std::string(ParticleSystem2DHFTest&, const fs::path&)> make;
    // Not always the project file: when the height map is missing or too small, the message has to
    // name the image.
    const char* named; ///< the file the message must name
};

TEST_F(ParticleSystem2DHFTest, BadProjectsAreRefusedWithALoadErrorNamingTheFile) {
    const BadProjectCase cases[] = {
        {"missing", [](auto&, const fs::path& dir) { return (dir / "none.ground").string(); },
         "none.ground"},
        {"short",
         [](auto& t, const fs::path&) {
             return t.WriteBytes("short.ground", std::vector<std::uint8_t>(1000, 1));
         },
         "short.ground"},
        {"noHeightMap",
         [](auto& t, const fs::path& dir) {
             // Builds a complete project and then deletes its height map. Without that image the
             // load fails, whereas missing side images only cause a warning.
             const std::string path = t.Project("gone", 8, 8);
             fs::remove(dir / "gone_height.png");
             return path;
         },
         "gone_height.png"},
        {"tinyMap", [](auto& t, const fs::path&) { return t.Project("tiny", 2, 5); },
         "tiny_height.png"},
        {"hugeParticles",
         [](auto& t, const fs::path&) {
             // The record is well formed but asks for 2^20 by 2^20 particles. That product, 2^40,
             // does not fit in 32 bits, so the load must be refused and blamed on the project file
             // itself.
             GroundRecord r = Defaults();
             r.iParticleTexWidth = r.iParticleTexHeight = 1 << 20;
             return t.Project("huge", 8, 8, r);
         },
         "huge.ground"},
    };
    for (const BadProjectCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The modal outlives each pass of the loop, so old records must go before OnlyMessage can
        // expect exactly one.
        m_modal.clearRecords();
        // A new project for each case keeps state from one failed load from hiding a fault in the
        // next.
        RecordingProject p;
        // The string returned by make lives until the end of this full expression, so the pointer
        // stays valid throughout the load.
        EXPECT_FALSE(p.LoadProject(c.make(*this, m_dir).c_str()));
        EXPECT_FALSE(p.m_bLoaded);
        const os::ModalRecord m = OnlyMessage();
        EXPECT_EQ(m.caption, "Load Error");
        EXPECT_NE(m.text.find(c.named), std::string::npos) << m.text;
        EXPECT_EQ(p.Range(25), std::make_pair(0, 0)); // the dialog was still brought up to date
    }
}

TEST_F(ParticleSystem2DHFTest, MissingSideImagesGiveOneWarningAndPlainSubstitutes) {
    RecordingProject p;
    // Passing false leaves out both PNG strips and the sprite; the height map is still written, so
    // the load can succeed.
    ASSERT_TRUE(p.LoadProject(Project("bare", 16, 16, Defaults(), false).c_str()));
    EXPECT_TRUE(p.m_bLoaded);
    // Three images are missing but only one box may appear, so its single text has to list all
    // three names.
    const os::ModalRecord m = OnlyMessage();
    EXPECT_EQ(m.caption, "Warning");
    for (const char* name : {"bare_palette.png", "bare_detail.png", "bare_sprite.dds"}) {
        EXPECT_NE(m.text.find(name), std::string::npos) << m.text;
    }
}

} // namespace
