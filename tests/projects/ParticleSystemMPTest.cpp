// The multi-source project without a device: the start data drawn from the emitters, the
// emitter list and its edit boxes, the settings dialog's layout and events, and loading with
// its failures.
#include "projects/ParticleSystemMP.h"

#include "platform/os/Modal.h"
#include "platform/os/Rand.h"
#include "projects/Emitter/MultiFile.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using math::Vector4;

// The arguments come in the order of the emitter's edit boxes: direction, its disturbance,
// position, its disturbance. A row of expected box texts can be read straight off a call.
Emitter MakeEmitter(std::array<float, 3> dir, std::array<float, 3> dirDist,
                    std::array<float, 3> pos, std::array<float, 3> posDist) {
    Emitter e;
    for (int c = 0; c < 3; ++c) {
        e.direction[c] = dir[std::size_t(c)];
        e.directionDisturbance[c] = dirDist[std::size_t(c)];
        e.position[c] = pos[std::size_t(c)];
        e.positionDisturbance[c] = posDist[std::size_t(c)];
    }
    return e;
}

/// A project that records its dialog actions (and still performs them).
class RecordingProject : public ParticleSystemMP {
public:
    using ParticleSystemMP::m_bLoaded;
    using ParticleSystemMP::m_Emitters;
    using ParticleSystemMP::m_f4ExtAcc;
    using ParticleSystemMP::m_f4ExtForce;
    using ParticleSystemMP::m_iMiniWindowView;
    using ParticleSystemMP::m_mSample;
    using ParticleSystemMP::m_pStartDirections;
    using ParticleSystemMP::m_pStartPosHalf4;

    // The names of the actions in the order they began. Each override adds its name before it
    // calls the base class, so an outer action stands ahead of the ones it sets off.
    std::vector<std::string> calls;

    // Overrides a virtual function, so calls made from inside the base class, such as those from
    // its event handler, are recorded too.
    void GenerateStartDirections() override {
        calls.push_back("GenerateStartDirections");
        ParticleSystemMP::GenerateStartDirections();
    }
    HRESULT RestartParticles() override {
        calls.push_back("RestartParticles");
        return ParticleSystemMP::RestartParticles();
    }
    void ReadEmitterDirection() override {
        calls.push_back("ReadEmitterDirection");
        ParticleSystemMP::ReadEmitterDirection();
    }
    void ReadEmitterPosition() override {
        calls.push_back("ReadEmitterPosition");
        ParticleSystemMP::ReadEmitterPosition();
    }
    void ShowSelectedEmitter() override {
        calls.push_back("ShowSelectedEmitter");
        ParticleSystemMP::ShowSelectedEmitter();
    }
    // Recorded ahead of the base call, so "AddEmitter" comes before the "ShowSelectedEmitter" that
    // follows from it.
    void AddEmitter() override {
        calls.push_back("AddEmitter");
        ParticleSystemMP::AddEmitter();
    }
    void DeleteEmitter() override {
        calls.push_back("DeleteEmitter");
        ParticleSystemMP::DeleteEmitter();
    }
    bool recordSaves = true; ///< record "Save Project" without opening its dialog
    void OnSaveProject() override {
        calls.push_back("OnSaveProject");
        // With recordSaves off, the real handler runs and asks for a file, so the test must have
        // scripted an answer beforehand.
        if (!recordSaves) {
            ParticleSystemMP::OnSaveProject();
        }
    }
    // Only records; the base class is not called, so no file dialog is opened and no answer needs
    // scripting.
    void OnLoadSprite() override { calls.push_back("OnLoadSprite"); }
    void SetMiniWindow(bool bOn) override {
        calls.push_back(bOn ? "SetMiniWindow(on)" : "SetMiniWindow(off)");
        ParticleSystemMP::SetMiniWindow(bOn);
    }
    // Hands the event to the project's handler directly, as if the user had worked the control. No
    // window or message loop is involved.
    void UserEvent(int id) { OnGUIEvent(0, id, GetSettingsDialog().GetControl(id)); }
    // Replaces the whole text and sends one event. A test imitates typing by calling this once per
    // keystroke with the text as it stands so far.
    void Type(int id, const std::string& text) {
        GetSettingsDialog().GetEditBox(id)->SetText(text);
        UserEvent(id);
    }
    std::string Text(int id) { return GetSettingsDialog().GetEditBox(id)->GetTextString(); }
    // Returns twelve texts in the order of kEmitterEdits: direction, direction disturbance,
    // position, position disturbance, each as x, y, z.
    std::vector<std::string> EmitterTexts() {
        std::vector<std::string> out;
        for (int id : kEmitterEdits) {
            out.push_back(Text(id));
        }
        return out;
    }
    bool EmitterEditsEnabled() {
        bool all = true;
        for (int id : kEmitterEdits) {
            all = all && GetSettingsDialog().GetEditBox(id)->GetEnabled();
        }
        return all;
    }
    // Kept apart from EmitterEditsEnabled because the opposite of "all enabled" is "at least one
    // disabled". Only a false result here shows that every box is off.
    bool AnyEmitterEditEnabled() {
        bool any = false;
        for (int id : kEmitterEdits) {
            any = any || GetSettingsDialog().GetEditBox(id)->GetEnabled();
        }
        return any;
    }
    CDXUTComboBox* List() { return GetSettingsDialog().GetComboBox(IDC_EMITTER_LIST); }
    std::vector<std::string> ListTexts() {
        std::vector<std::string> out;
        for (UINT i = 0; i < List()->GetNumItems(); ++i) {
            out.push_back(List()->GetItem(i)->strText);
        }
        return out;
    }
    // Setting the index and sending the event belong together: the event is what makes the project
    // show the chosen emitter in its boxes.
    void Select(UINT i) {
        List()->SetSelectedByIndex(i);
        UserEvent(IDC_EMITTER_LIST);
    }
};

// Gives each test its own folder and its own scripted message boxes. Projects are made inside the
// tests, so no project state passes from one to the next.
class ParticleSystemMPTest : public ::testing::Test {
public:
    void SetUp() override {
        // The process id and the test's name keep runs that go on at the same time out of each
        // other's files.
        m_dir = fs::temp_directory_path() /
                ("strevane_mp_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        os::SetModal(&m_modal);
    }
    void TearDown() override {
        // The scripted modal is a member of this object, so it is withdrawn before the object goes
        // away; then the folder and everything written to it are deleted.
        os::SetModal(nullptr);
        fs::remove_all(m_dir);
    }
    std::string WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = (m_dir / name).string();
        // The stream is a temporary and closes at the end of the statement, so a caller can load
        // the file at once.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    // Writes a project and, by default, a stub for its sprite next to it under the name the record
    // gives. Passing false leaves the sprite out, which is how the missing-sprite warning is
    // provoked.
    std::string Project(const std::string& name, const MultiRecord& r, bool sprite = true) {
        std::vector<std::uint8_t> bytes;
        EXPECT_TRUE(SerializeMultiRecord(r, &bytes, nullptr));
        if (sprite) {
            WriteBytes(r.spriteName, {'D', 'D', 'S', ' '}); // read only with a device
        }
        return WriteBytes(name, bytes);
    }
    // Keeps only message boxes. The scripted modal records file dialogs in the same list, and
    // those must not count as errors or warnings.
    std::vector<os::ModalRecord> Messages() {
        std::vector<os::ModalRecord> out;
        for (const os::ModalRecord& r : m_modal.records()) {
            if (r.kind == os::ModalRecord::Kind::Message) {
                out.push_back(r);
            }
        }
        return out;
    }

    fs::path m_dir;
    os::ScriptedModal m_modal;
};

// ---- start data -----------------------------------------------------------------------------

TEST(MultiSourceStartData, ParticlesAlternateBetweenTwoEmittersRowByRow) {
    // With zero disturbance there is no random part, so each particle's values can be compared
    // exactly with those of its emitter.
    const std::vector<Emitter> emitters = {
        MakeEmitter({1, 0, 0}, {0, 0, 0}, {0.1f, 0.2f, 0.3f}, {0, 0, 0}),
        MakeEmitter({0, 0, 1}, {0, 0, 0}, {0.7f, 0.8f, 0.9f}, {0, 0, 0})};
    std::vector<Vector4> raw, transformed, dirs;
    // Adds 1, 2 and 3 to x, y and z. The different amounts would show up swapped axes, and they
    // are the c + 1 in the check below.
    const math::Matrix sample = math::MatrixTranslation(1.0f, 2.0f, 3.0f);
    ParticleSystemMP::BuildStartPositions(emitters, 8 * 4, sample, &raw, &transformed);
    ParticleSystemMP::BuildStartDirections(emitters, 8 * 4, &dirs);
    ASSERT_EQ(raw.size(), 32u);
    for (std::size_t k = 0; k < 32; ++k) {
        // Particle k belongs to emitter k % count: 0, 2, 4 to the first and 1, 3, 5 to the second.
        const Emitter& e = emitters[k % 2];
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(raw[k][c], e.position[c]) << k;
            EXPECT_FLOAT_EQ(transformed[k][c], e.position[c] + float(c + 1)) << k;
            EXPECT_EQ(dirs[k][c], e.direction[c]) << k;
        }
        // The matrix must leave w alone, as it is the particle's life and not a coordinate.
        // Directions are not transformed at all and have w = 0.
        EXPECT_EQ(transformed[k].w, raw[k].w);
        EXPECT_EQ(dirs[k].w, 0.0f);
    }
}

TEST(MultiSourceStartData, ABoxAroundTheCentreSpansHalfItsDisturbanceEachWay) {
    const std::vector<Emitter> emitters = {
        MakeEmitter({0, 1, 0}, {0, 0, 0}, {0.5f, 0.5f, 0.5f}, {1, 1, 1})};
    std::vector<Vector4> raw, transformed, dirs;
    // Fixes the random sequence, so the range checks below give the same result on every run.
    os::srand(3);
    // 4096 particles fill the box densely enough for the checks: with an even spread, about 41 of
    // them fall below 0.01 on each axis.
    ParticleSystemMP::BuildStartPositions(emitters, 4096, math::MatrixScaling(2, 2, 2), &raw,
                                          &transformed);
    ParticleSystemMP::BuildStartDirections(emitters, 4096, &dirs);
    // Both start at the far end of the expected range, lo at 1 and hi at 0, so the first particle
    // already narrows them.
    Vector4 lo(1, 1, 1, 1), hi(0, 0, 0, 0);
    for (std::size_t k = 0; k < raw.size(); ++k) {
        for (int c = 0; c < 4; ++c) {
            lo[c] = std::min(lo[c], raw[k][c]);
            hi[c] = std::max(hi[c], raw[k][c]);
        }
        EXPECT_EQ(dirs[k], Vector4(0, 1, 0, 0)) << "no disturbance: exact";
        EXPECT_FLOAT_EQ(transformed[k].x, 2.0f * raw[k].x);
    }
    for (int c = 0; c < 3; ++c) {
        // A centre of 0.5 and a disturbance of 1 give 0.5 - 0.5 = 0 to 0.5 + 0.5 = 1. The raw
        // positions are checked, as the transformed ones reach up to 2.
        EXPECT_GE(lo[c], 0.0f);
        EXPECT_LE(hi[c], 1.0f);
        EXPECT_LT(lo[c], 0.01f) << "the box is filled";
        EXPECT_GT(hi[c], 0.99f);
    }
    // Life is drawn from 0.3 to 1 whatever the emitter's boxes are, so particles that start
    // together do not all end together.
    EXPECT_GE(lo.w, 0.3f);
    EXPECT_LE(hi.w, 1.0f);
    EXPECT_LT(lo.w, 0.31f);
    EXPECT_GT(hi.w, 0.99f);
}

TEST(MultiSourceStartData, WithoutEmittersEveryParticleStartsAtTheImageOfTheOrigin) {
    std::vector<Vector4> raw, transformed, dirs;
    // With an empty list k % count would divide by zero, so this case needs its own path. The
    // start point is then the origin sent through the matrix, which is just the translation.
    ParticleSystemMP::BuildStartPositions({}, 16, math::MatrixTranslation(0.25f, 0.5f, 0.75f), &raw,
                                          &transformed);
    ParticleSystemMP::BuildStartDirections({}, 16, &dirs);
    for (std::size_t k = 0; k < 16; ++k) {
        EXPECT_EQ(transformed[k].x, 0.25f);
        EXPECT_EQ(transformed[k].y, 0.5f);
        EXPECT_EQ(transformed[k].z, 0.75f);
        // Without an emitter there is no direction to take, so the particles stand still at first.
        EXPECT_EQ(dirs[k], Vector4(0, 0, 0, 0));
    }
}

// ---- the emitter list --------------------------------------------------------------------------

TEST_F(ParticleSystemMPTest, ANewEmitterIsSelectedWithItsDefaults) {
    RecordingProject p;
    p.SetParticleCount(4, 4);
    EXPECT_TRUE(p.ListTexts().empty());
    // Brings the controls in line with the empty list: no boxes to type into and nothing to
    // delete.
    p.UpdateSettingsControls();
    EXPECT_FALSE(p.AnyEmitterEditEnabled());
    EXPECT_FALSE(p.GetSettingsDialog().GetButton(p.IDC_DELETE_EMITTER)->GetEnabled());
    // A copy of the start data, taken before the emitter is added, for the comparison further
    // down.
    const auto startsBefore = p.m_pStartPosHalf4;
    // Forgets what the set-up above recorded, so that only the effects of the button are examined.
    p.calls.clear();
    p.UserEvent(p.IDC_ADD_EMITTER);
    EXPECT_EQ(p.ListTexts(), (std::vector<std::string>{"Emitter 0"}));
    // The defaults are no direction and a box centred at 0.5 with disturbance 1, which covers 0..1
    // on each axis.
    EXPECT_EQ(p.EmitterTexts(), (std::vector<std::string>{"0", "0", "0", "0", "0", "0", "0.5",
                                                          "0.5", "0.5", "1", "1", "1"}));
    EXPECT_TRUE(p.EmitterEditsEnabled());
    EXPECT_TRUE(p.GetSettingsDialog().GetButton(p.IDC_DELETE_EMITTER)->GetEnabled());
    // The particles follow the list only when a value is edited.
    for (const std::string& c : p.calls) {
        EXPECT_NE(c, "RestartParticles");
        EXPECT_NE(c, "GenerateStartDirections");
    }
    // Compares the data itself as well, since a regeneration that bypassed the recorded functions
    // would not show in the calls.
    EXPECT_EQ(p.m_pStartPosHalf4, startsBefore);
    p.UserEvent(p.IDC_ADD_EMITTER);
    // The new emitter is selected in the list and in the project alike. The two must agree,
    // because edits go to the selected one.
    EXPECT_EQ(p.List()->GetSelectedIndex(), 1);
    EXPECT_EQ(p.GetSelectedEmitter(), 1);
}

TEST_F(ParticleSystemMPTest, DeletingTheOnlyEmitterDisablesItsBoxes) {
    RecordingProject p;
    p.UserEvent(p.IDC_ADD_EMITTER);
    p.UserEvent(p.IDC_DELETE_EMITTER);
    EXPECT_TRUE(p.m_Emitters.empty());
    EXPECT_TRUE(p.ListTexts().empty());
    // The boxes are emptied and not set to zero, so they do not look like an emitter with all
    // values at 0.
    EXPECT_EQ(p.EmitterTexts(), std::vector<std::string>(12, ""));
    EXPECT_FALSE(p.AnyEmitterEditEnabled());
    EXPECT_FALSE(p.GetSettingsDialog().GetButton(p.IDC_DELETE_EMITTER)->GetEnabled());
    // A stray "Delete Emitter" (its hot key, an event) with no emitter does nothing.
    p.UserEvent(p.IDC_DELETE_EMITTER);
    EXPECT_TRUE(p.m_Emitters.empty());
    // Editing a box with no emitter changes nothing either, and n = 0 never divides.
    p.SetParticleCount(2, 2);
    // Four particles now exist, so a regeneration has something to assign and would reach k % 0 if
    // the empty list were not handled.
    p.Type(p.IDC_POSITION_X, "3");
    p.Type(p.IDC_DIRECTION_X, "3");
    EXPECT_TRUE(p.m_Emitters.empty());
}

TEST_F(ParticleSystemMPTest, DeletingTheMiddleOfThreeRenumbersAndSelectsTheFirst) {
    RecordingProject p;
    // A new emitter becomes the selected one, so each text lands in the emitter just added: the x
    // positions are 1, 2 and 3.
    for (int i = 0; i < 3; ++i) {
        p.UserEvent(p.IDC_ADD_EMITTER);
        p.Type(p.IDC_POSITION_X, std::to_string(i + 1));
    }
    p.Select(1);
    // Removes the emitter with x = 2. The one with x = 3 moves from index 2 to 1, and its name has
    // to follow.
    p.UserEvent(p.IDC_DELETE_EMITTER);
    EXPECT_EQ(p.ListTexts(), (std::vector<std::string>{"Emitter 0", "Emitter 1"}));
    EXPECT_EQ(p.List()->GetSelectedIndex(), 0);
    ASSERT_EQ(p.m_Emitters.size(), 2u);
    EXPECT_EQ(p.m_Emitters[1].position[0], 3.0f) << "the former emitter 2";
    // The boxes must show the emitter that is now selected, not keep the deleted one's values.
    EXPECT_EQ(p.Text(p.IDC_POSITION_X), "1");
}

TEST_F(ParticleSystemMPTest, EmitterThreeHundredCanBeEditedAndDeleted) {
    RecordingProject p;
    // Resizes the vector behind the dialog's back, so the list knows nothing of the emitters until
    // UpdateSettingsControls rebuilds it.
    p.m_Emitters.resize(301);
    p.m_Emitters[300].position[1] = 7.0f;
    p.UpdateSettingsControls();
    ASSERT_EQ(p.List()->GetNumItems(), 301u);
    EXPECT_EQ(p.List()->GetItem(300)->strText, std::string("Emitter 300"));
    p.Select(300);
    EXPECT_EQ(p.Text(p.IDC_POSITION_Y), "7");
    p.Type(p.IDC_POSITION_Z, "9");
    // Writes to index 300 itself. Cut down to eight bits the index would be 300 - 256 = 44, which
    // the next check rules out.
    EXPECT_EQ(p.m_Emitters[300].position[2], 9.0f);
    EXPECT_EQ(p.m_Emitters[44].position[2], 0.5f) << "not the 8-bit alias 300 - 256";
    p.Select(300);
    p.UserEvent(p.IDC_DELETE_EMITTER);
    EXPECT_EQ(p.m_Emitters.size(), 300u);
    // The deleted emitter was the one with y = 7, so the last one left must still have the default
    // of 0.5.
    EXPECT_EQ(p.m_Emitters[299].position[1], 0.5f);
}

TEST_F(ParticleSystemMPTest, TypingIntoAPositionBoxRegeneratesAfterEveryKeystroke) {
    RecordingProject p;
    p.SetParticleCount(4, 4);
    p.UserEvent(p.IDC_ADD_EMITTER);
    // The default disturbance of 1 would scatter the start positions; at 0 each particle starts
    // exactly at the emitter and the result can be compared.
    p.Type(p.IDC_POS_DISTURBANCE_X, "0");
    p.Type(p.IDC_POS_DISTURBANCE_Y, "0");
    p.Type(p.IDC_POS_DISTURBANCE_Z, "0");
    p.calls.clear();
    // The steps of typing 0.25, including the unfinished "0.", which must be accepted like any
    // other text.
    for (const char* text : {"0", "0.", "0.2", "0.25"}) {
        p.Type(p.IDC_POSITION_X, text);
    }
    // The box is read before the restart each time. In the other order the particles would be
    // drawn from the value of the keystroke before.
    EXPECT_EQ(p.calls, (std::vector<std::string>{"ReadEmitterPosition", "RestartParticles",
                                                 "ReadEmitterPosition", "RestartParticles",
                                                 "ReadEmitterPosition", "RestartParticles",
                                                 "ReadEmitterPosition", "RestartParticles"}));
    ASSERT_EQ(p.m_pStartPosHalf4.size(), 16u);
    for (const auto& h : p.m_pStartPosHalf4) {
        // The expected value takes the same trip through half precision as the stored one, so
        // equality holds without a tolerance.
        EXPECT_EQ(math::Float16To32(h[0]), math::Float16To32(math::Float32To16(0.25f)));
        EXPECT_EQ(math::Float16To32(h[1]), 0.5f);
    }
    p.calls.clear();
    p.Type(p.IDC_DIRECTION_Y, "2");
    // A direction edit redraws only the directions; the particles are not restarted and the start
    // positions stay as they are.
    EXPECT_EQ(p.calls,
              (std::vector<std::string>{"ReadEmitterDirection", "GenerateStartDirections"}));
    ASSERT_EQ(p.m_pStartDirections.size(), 16u);
    EXPECT_EQ(p.m_pStartDirections[5], Vector4(0, 2, 0, 0));
}

// ---- the dialog's layout and events ------------------------------------------------------------

struct ControlRow {
    // One row per control of the settings dialog. The rows stand in the order the controls were
    // added, which is not the order of their ids, and the test compares them by index.
    int id;
    DXUT_CONTROL_TYPE type;
    const char* text;
    int x, y, w, h;
};

// clang-format off
const ControlRow kControls[] = {
    {4000, DXUT_CONTROL_CHECKBOX, "Enable Miniwindow (W)", 10,  10,  150, 24},
    {4001, DXUT_CONTROL_COMBOBOX, "",                      160, 10,  170, 24},
    {4002, DXUT_CONTROL_COMBOBOX, "",                      10,  40,  170, 24},
    {4011, DXUT_CONTROL_STATIC,   "Emitter Position:",     10,  70,  110, 30},
    {4012, DXUT_CONTROL_EDITBOX,  "",                      120, 70,  60,  30},
    {4013, DXUT_CONTROL_EDITBOX,  "",                      180, 70,  60,  30},
    {4014, DXUT_CONTROL_EDITBOX,  "",                      240, 70,  60,  30},
    {4015, DXUT_CONTROL_STATIC,   "Position Disturbance:", 10,  100, 110, 30},
    {4016, DXUT_CONTROL_EDITBOX,  "",                      120, 100, 60,  30},
    {4017, DXUT_CONTROL_EDITBOX,  "",                      180, 100, 60,  30},
    {4018, DXUT_CONTROL_EDITBOX,  "",                      240, 100, 60,  30},
    {4003, DXUT_CONTROL_STATIC,   "Emitter Direction:",    10,  130, 110, 30},
    {4004, DXUT_CONTROL_EDITBOX,  "",                      120, 130, 60,  30},
    {4005, DXUT_CONTROL_EDITBOX,  "",                      180, 130, 60,  30},
    {4006, DXUT_CONTROL_EDITBOX,  "",                      240, 130, 60,  30},
    {4007, DXUT_CONTROL_STATIC,   "Direction Disturbance:",10,  160, 110, 30},
    {4008, DXUT_CONTROL_EDITBOX,  "",                      120, 160, 60,  30},
    {4009, DXUT_CONTROL_EDITBOX,  "",                      180, 160, 60,  30},
    {4010, DXUT_CONTROL_EDITBOX,  "",                      240, 160, 60,  30},
    {4023, DXUT_CONTROL_STATIC,   "External Force:",       10,  210, 110, 30},
    {4024, DXUT_CONTROL_EDITBOX,  "",                      120, 210, 60,  30},
    {4025, DXUT_CONTROL_EDITBOX,  "",                      180, 210, 60,  30},
    {4026, DXUT_CONTROL_EDITBOX,  "",                      240, 210, 60,  30},
    {4019, DXUT_CONTROL_STATIC,   "Acceleration:",         10,  240, 110, 30},
    {4020, DXUT_CONTROL_EDITBOX,  "",                      120, 240, 60,  30},
    {4021, DXUT_CONTROL_EDITBOX,  "",                      180, 240, 60,  30},
    {4022, DXUT_CONTROL_EDITBOX,  "",                      240, 240, 60,  30},
    {4029, DXUT_CONTROL_BUTTON,   "Add Emitter",           350, 45,  120, 30},
    {4030, DXUT_CONTROL_BUTTON,   "Delete Emitter",        350, 80,  120, 30},
    {4027, DXUT_CONTROL_BUTTON,   "Load Sprite",           350, 140, 120, 30},
    {4028, DXUT_CONTROL_BUTTON,   "Save Project",          350, 175, 120, 30},
};
// clang-format on

TEST_F(ParticleSystemMPTest, SettingsDialogHasEveryControlOfItsTableInOrder) {
    RecordingProject p;
    CDXUTDialog& d = p.GetSettingsDialog();
    EXPECT_EQ(d.GetWidth(), 480);
    EXPECT_EQ(d.GetHeight(), 330);
    EXPECT_STREQ(d.GetCaptionText(), "Project Settings");
    // Has to stop the test on a mismatch, because the loop uses the dialog's count to index
    // kControls.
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
            // In DXUT buttons derive from the static control and check boxes from buttons, so one
            // cast serves all three. Edit boxes keep their text elsewhere and get a cast of their
            // own below.
            EXPECT_EQ(static_cast<CDXUTStatic*>(c)->GetTextString(), row.text);
        }
        if (row.type == DXUT_CONTROL_STATIC) {
            EXPECT_EQ(c->GetElement(0)->dwTextFormat, DWORD(DT_LEFT | DT_VCENTER));
        }
        if (row.type == DXUT_CONTROL_EDITBOX) {
            // The text a box has when the dialog is built, before any emitter or project has
            // filled it.
            EXPECT_EQ(static_cast<CDXUTEditBox*>(c)->GetTextString(), "0.0");
        }
    }
    EXPECT_FALSE(d.GetCheckBox(4000)->GetChecked());
    EXPECT_EQ(d.GetCheckBox(4000)->GetHotkey(), UINT('W'));
    CDXUTComboBox* view = d.GetComboBox(4001);
    // The choice of a view is locked while the mini window is off; the check box enables it.
    EXPECT_FALSE(view->GetEnabled());
    EXPECT_EQ(view->GetDropHeight(), 20u);
    const char* views[5] = {"Colors", "Positions", "Directions", "(Re-)Start Positions",
                            "(Re-)Start Directions"};
    ASSERT_EQ(view->GetNumItems(), 5u);
    // Each item carries its view number in the data pointer. The loop counter is an intptr_t so
    // that it has a pointer's width in the cast.
    for (std::intptr_t i = 0; i < 5; ++i) {
        EXPECT_EQ(view->GetItemData(views[i]), reinterpret_cast<void*>(i));
    }
    EXPECT_EQ(d.GetComboBox(4002)->GetNumItems(), 0u);
    EXPECT_EQ(d.GetComboBox(4002)->GetDropHeight(), 40u);
}

TEST_F(ParticleSystemMPTest, EveryControlEventReachesItsAction) {
    RecordingProject p;
    p.SetParticleCount(2, 2);
    // Gives the position, direction and delete events an emitter to work on.
    p.UserEvent(p.IDC_ADD_EMITTER);
    struct Row {
        int id;
        std::vector<std::string> calls;
    };
    const std::vector<std::string> dir = {"ReadEmitterDirection", "GenerateStartDirections"};
    const std::vector<std::string> pos = {"ReadEmitterPosition", "RestartParticles"};
    // clang-format off
    const Row rows[] = {
        {4002, {"ShowSelectedEmitter"}},
        {4004, dir}, {4005, dir}, {4006, dir}, {4008, dir}, {4009, dir}, {4010, dir},
        {4012, pos}, {4013, pos}, {4014, pos}, {4016, pos}, {4017, pos}, {4018, pos},
        {4027, {"OnLoadSprite"}}, {4028, {"OnSaveProject"}},
        {4029, {"AddEmitter", "ShowSelectedEmitter"}},
        {4030, {"DeleteEmitter", "ShowSelectedEmitter"}},
    };
    // clang-format on
    for (const Row& row : rows) {
        // Emptied for every row, so each event is judged only by the calls it sets off itself.
        p.calls.clear();
        p.UserEvent(row.id);
        // The list operations show the selection themselves as well.
        std::vector<std::string> got;
        // Folds neighbouring repeats of "ShowSelectedEmitter" into one: AddEmitter, Show, Show
        // becomes AddEmitter, Show. Other repeated calls stay in and would fail the comparison.
        for (const std::string& c : p.calls) {
            if (got.empty() || c != "ShowSelectedEmitter" || got.back() != "ShowSelectedEmitter") {
                got.push_back(c);
            }
        }
        EXPECT_EQ(got, row.calls) << row.id;
    }
    // Force and acceleration take their boxes' texts.
    const int forceAcc[6] = {4024, 4025, 4026, 4020, 4021, 4022};
    // Types 1 to 6 into six different boxes, so a mix-up of axes, or of force and acceleration,
    // would show in the vectors below.
    for (int i = 0; i < 6; ++i) {
        p.Type(forceAcc[i], std::to_string(i + 1));
    }
    // The boxes set x, y and z only; w remains 1.
    EXPECT_EQ(p.m_f4ExtForce, Vector4(1, 2, 3, 1));
    EXPECT_EQ(p.m_f4ExtAcc, Vector4(4, 5, 6, 1));
    // The mini window and its view.
    p.calls.clear();
    // The handler reads the state of the box when the event arrives, so the tick has to be set
    // first.
    p.GetSettingsDialog().GetCheckBox(4000)->SetChecked(true);
    p.UserEvent(4000);
    EXPECT_EQ(p.calls, (std::vector<std::string>{"SetMiniWindow(on)"}));
    EXPECT_TRUE(p.GetSettingsDialog().GetComboBox(4001)->GetEnabled());
    p.GetSettingsDialog().GetComboBox(4001)->SetSelectedByIndex(3);
    p.UserEvent(4001);
    EXPECT_EQ(p.m_iMiniWindowView, 3);
    // Labels and unknown ids do nothing.
    p.calls.clear();
    // The ids are those of the six labels, the ones just outside the table on either side, and -1.
    for (int id : {4003, 4007, 4011, 4015, 4019, 4023, 4031, 3999, -1}) {
        p.OnGUIEvent(0, id, p.GetSettingsDialog().GetControl(id));
    }
    EXPECT_TRUE(p.calls.empty());
}

TEST_F(ParticleSystemMPTest, SaveAndSpriteDialogsHaveTheirTitlesAndFilters) {
    // Uses the plain class, because RecordingProject would swallow both events before a dialog
    // opens.
    ParticleSystemMP p;
    // Scripts a cancelled file dialog. The answer has to be in the queue before the event asks for
    // it, and a cancel is enough because only the dialog's title and filters are examined.
    m_modal.PushFile(std::nullopt);
    p.OnGUIEvent(0, p.IDC_SAVE_PROJECT, p.GetSettingsDialog().GetControl(p.IDC_SAVE_PROJECT));
    m_modal.PushFile(std::nullopt);
    p.OnGUIEvent(0, p.IDC_LOAD_SPRITE, p.GetSettingsDialog().GetControl(p.IDC_LOAD_SPRITE));
    const auto records = m_modal.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].caption, "Save Project");
    EXPECT_TRUE(records[0].save);
    ASSERT_EQ(records[0].filters.size(), 1u);
    EXPECT_EQ(records[0].filters[0].description, "Multi Source Project (*.multi)");
    EXPECT_EQ(records[0].filters[0].pattern, "*.multi");
    EXPECT_EQ(records[1].caption, "Load Sprite Texture");
    EXPECT_FALSE(records[1].save);
    ASSERT_EQ(records[1].filters.size(), 7u);
    EXPECT_EQ(records[1].filters[0].description, "All Images (*.png *.bmp *.jpg *.tga *.dds)");
}

// ---- loading -----------------------------------------------------------------------------------

TEST_F(ParticleSystemMPTest, LoadedProjectFillsTheListAndShowsTheFirstEmitter) {
    MultiRecord r;
    r.spriteName = "two_sprite.dds";
    // Almost every value of the first emitter differs from the others, so a box wired to the wrong
    // field would show a wrong number. The second is all zeros, so it cannot be taken for the
    // first.
    r.emitters = {MakeEmitter({1, 2, 3}, {4, 5, 6}, {0.25f, 0.5f, 0.75f}, {7, 8, 9}),
                  MakeEmitter({0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0})};
    r.f4ExtForce = {0.5f, -1.0f, 0.0f, 1.0f};
    r.f4ExtAcc = {0.0f, 0.0f, 2.0f, 1.0f};
    RecordingProject p;
    EXPECT_TRUE(p.LoadProject(Project("two.multi", r).c_str()));
    EXPECT_TRUE(Messages().empty());
    // The file holds only the sprite's name; the project looks for it in the folder of the project
    // file.
    EXPECT_EQ(p.GetSpritePath(), (m_dir / "two_sprite.dds").string());
    EXPECT_EQ(p.ListTexts(), (std::vector<std::string>{"Emitter 0", "Emitter 1"}));
    EXPECT_EQ(p.List()->GetSelectedIndex(), 0);
    EXPECT_EQ(p.EmitterTexts(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "0.25",
                                                          "0.5", "0.75", "7", "8", "9"}));
    EXPECT_EQ(p.Text(p.IDC_FORCE_Y), "-1");
    EXPECT_EQ(p.Text(p.IDC_ACC_Z), "2");
}

TEST_F(ParticleSystemMPTest, AMissingSpriteGivesOneWarningNamingIt) {
    MultiRecord r;
    r.spriteName = "nosprite_sprite.dds";
    RecordingProject p;
    // A missing sprite does not make the load fail: the result is still true and the user only
    // gets a warning.
    EXPECT_TRUE(p.LoadProject(Project("nosprite.multi", r, false).c_str()));
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Warning");
    EXPECT_NE(messages[0].text.find((m_dir / "nosprite_sprite.dds").string()), std::string::npos);
}

TEST_F(ParticleSystemMPTest, BadFilesGiveALoadErrorNamingTheFileAndKeepTheOldState) {
    MultiRecord good;
    good.spriteName = "good_sprite.dds";
    good.emitters.resize(2);
    good.f4ExtForce = {0, -3, 0, 1};
    RecordingProject p;
    ASSERT_TRUE(p.LoadProject(Project("good.multi", good).c_str()));
    std::vector<std::uint8_t> valid;
    MultiRecord three = good;
    // The damaged files are made from three emitters while the loaded project has two. A load that
    // went half way would show as a count of 3.
    three.emitters.resize(3);
    SerializeMultiRecord(three, &valid, nullptr);
    // Works on a fresh copy each time, so one kind of damage does not carry over into the next
    // file.
    auto damaged = [&](auto damage) {
        std::vector<std::uint8_t> b = valid;
        damage(b);
        return b;
    };
    // The intact file is 504 bytes long. The cases cut it to 400, add one byte, set the four bytes
    // after the name to 0xFF, fill the name so that it has no closing zero, and turn the first
    // float after those four bytes into a NaN.
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases = {
        {"truncated.multi", damaged([](auto& b) { b.resize(400); })},
        {"longer.multi", damaged([](auto& b) { b.push_back(1); })},
        {"allones.multi",
         damaged([](auto& b) { std::fill(b.begin() + 260, b.begin() + 264, 0xFF); })},
        {"noname.multi", damaged([](auto& b) { std::fill(b.begin(), b.begin() + 260, 'x'); })},
        {"nan.multi", damaged([](auto& b) { std::fill(b.begin() + 264, b.begin() + 268, 0xFF); })},
    };
    for (const auto& [name, bytes] : cases) {
        m_modal.clearRecords();
        const std::string path = WriteBytes(name, bytes);
        p.LoadProject(path.c_str());
        const auto messages = Messages();
        ASSERT_EQ(messages.size(), 1u) << name;
        EXPECT_EQ(messages[0].caption, "Load Error");
        EXPECT_NE(messages[0].text.find(path), std::string::npos) << messages[0].text;
        // Emitters, force and sprite path must all be those of the good project, so a file has to
        // be checked in full before any of it is taken over.
        EXPECT_EQ(p.m_Emitters.size(), 2u) << name;
        EXPECT_EQ(p.m_f4ExtForce.y, -3.0f);
        EXPECT_EQ(p.GetSpritePath(), (m_dir / "good_sprite.dds").string());
    }
    m_modal.clearRecords();
    const std::string missing = (m_dir / "missing.multi").string();
    // A project that has not loaded anything, so the failure is seen without an earlier state to
    // fall back on.
    RecordingProject fresh;
    EXPECT_FALSE(fresh.LoadProject(missing.c_str()));
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Load Error");
    EXPECT_NE(messages[0].text.find(missing), std::string::npos);
}

// ---- saving ------------------------------------------------------------------------------------

TEST_F(ParticleSystemMPTest, SaveWritesTheRecordThroughATemporaryNameAndReopens) {
    RecordingProject p;
    const std::string path = (m_dir / "jets.multi").string();
    ASSERT_TRUE(p.SaveProjectFile(path.c_str()));
    // The size without emitters; each one adds twelve floats, or 48 bytes.
    EXPECT_EQ(fs::file_size(path), 360u);
    RecordingProject back;
    // Four emitters are put in first, so that loading the empty project has to remove them and not
    // merely leave the list alone.
    back.m_Emitters.resize(4);
    ASSERT_TRUE(back.LoadProject(path.c_str()));
    EXPECT_TRUE(back.m_Emitters.empty());
    // Saving derives the sprite's name from the project's, and the name comes back from the file
    // even though no sprite was written.
    EXPECT_EQ(back.GetSpritePath(), (m_dir / "jets_sprite.dds").string());

    for (int i = 0; i < 3; ++i) {
        p.UserEvent(p.IDC_ADD_EMITTER);
    }
    // The last emitter added is the selected one, so the text goes to emitter 2, where it is
    // looked for after reopening.
    p.Type(p.IDC_POSITION_X, "0.125");
    ASSERT_TRUE(p.SaveProjectFile(path.c_str()));
    EXPECT_EQ(fs::file_size(path), 504u);
    // Neither the temporary file nor a set-aside copy of the old one may be left after a save that
    // worked.
    EXPECT_FALSE(fs::exists(path + ".saving"));
    EXPECT_FALSE(fs::exists(path + ".previous"));
    ASSERT_TRUE(back.LoadProject(path.c_str()));
    ASSERT_EQ(back.m_Emitters.size(), 3u);
    EXPECT_EQ(back.m_Emitters[2].position[0], 0.125f);
    // Without a device there is no sprite to write: reopening warns of it, and of nothing else.
    for (const os::ModalRecord& m : Messages()) {
        EXPECT_EQ(m.caption, "Warning") << m.text;
    }

    // A save that cannot write says so, naming the file, and leaves the old one whole.
    fs::create_directory(path + ".saving");
    // A fourth emitter would make the file 360 + 4 * 48 = 552 bytes long, so a size of 504
    // afterwards shows that the old file is still in place.
    p.UserEvent(p.IDC_ADD_EMITTER);
    m_modal.clearRecords();
    EXPECT_FALSE(p.SaveProjectFile(path.c_str()));
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].text.find(path), std::string::npos) << messages[0].text;
    EXPECT_EQ(fs::file_size(path), 504u);
    fs::remove(path + ".saving");

    // The save dialog's path gets ".multi" unless it ends exactly so.
    m_modal.clearRecords();
    // Answers the save dialog with a name that has no extension.
    m_modal.PushFile((m_dir / "other").string());
    p.recordSaves = false;
    // The control pointer is null here: the project acts on the id alone for this event.
    p.OnGUIEvent(0, p.IDC_SAVE_PROJECT, nullptr);
    EXPECT_TRUE(fs::exists(m_dir / "other.multi"));
}

} // namespace
