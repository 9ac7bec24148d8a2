// The application's start-up on the CPU: start values, device acceptance and settings, dialog
// placement and the frame's small formulas.
#include "app/App.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>
#include <vector>

#include "core/BoundingBox.h"
#include "core/ParticleSystem.h"
#include "platform/gfx/Caps.h"
#include "platform/math/Math.h"
#include "platform/os/Modal.h"
#include "tests/support/FakeAdapter.h"

namespace {

using gltest::FakeAdapter;

// Builds the capability set that passes the three project checks. Tests copy it and take away one
// capability, so a refusal can be traced to that single change.
gfx::Caps ShaderModel3Caps() {
    gfx::Caps caps;
    caps.VertexShaderVersion = gfx::VertexShaderVersion(3, 0);
    caps.PixelShaderVersion = gfx::PixelShaderVersion(3, 0);
    caps.TextureCaps = gfx::TextureCaps::VolumeMap;
    return caps;
}

// The table pins three rules. Hardware vertex processing needs both the T&L bit and vertex shaders
// of at least 1.1: the 1.1 row gets it, the 1.0 row does not. The pure flag is added only on top
// of hardware processing, so a pure bit without T&L still gives plain software processing. Cluster
// mode adds the multithreaded flag to either kind.
TEST(AppDeviceSettings, VertexProcessingAndPureDeviceFollowTheCaps) {
    const std::uint32_t hwtl = gfx::DevCaps::HWTransformAndLight;
    const std::uint32_t pure = gfx::DevCaps::PureDevice;
    const struct {
        const char* name;
        std::uint32_t devCaps, vs;
        bool cluster;
        DWORD flags;
    } cases[] = {
        {"hardware", hwtl, gfx::VertexShaderVersion(1, 1), false,
         D3DCREATE_HARDWARE_VERTEXPROCESSING},
        {"hardware, pure", hwtl | pure, gfx::VertexShaderVersion(3, 0), false,
         D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE},
        {"no T&L but pure", pure, gfx::VertexShaderVersion(3, 0), false,
         D3DCREATE_SOFTWARE_VERTEXPROCESSING},
        {"vertex shaders 1.0, pure", hwtl | pure, gfx::VertexShaderVersion(1, 0), false,
         D3DCREATE_SOFTWARE_VERTEXPROCESSING},
        {"cluster", hwtl | pure, gfx::VertexShaderVersion(2, 0), true,
         D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE | D3DCREATE_MULTITHREADED},
        {"cluster, software", 0, gfx::VertexShaderVersion(2, 0), true,
         D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED},
    };
    for (const auto& c : cases) {
        // ModifyDeviceSettings reads the cluster mode from this global, not from an argument, so
        // it has to be set before the call in each row.
        g_bClusterMode = c.cluster;
        gfx::Caps caps;
        caps.DevCaps = c.devCaps;
        caps.VertexShaderVersion = c.vs;
        DXUTDeviceSettings settings;
        settings.BehaviorFlags = 0xFFFF; // replaced, not combined
        EXPECT_TRUE(ModifyDeviceSettings(&settings, &caps, nullptr)) << c.name;
        EXPECT_EQ(settings.BehaviorFlags, c.flags) << c.name;
    }
    // The last row leaves the global at true, and it outlives this test. Without the reset, later
    // tests in the same process would run in cluster mode.
    g_bClusterMode = false;
}

// Each refusal is checked first on a single project's function and then on
// AreProjectDevicesAcceptable, which has to refuse as soon as one project does. The single checks
// show which project is responsible.
TEST(AppDeviceAcceptance, EveryProjectKindMustAcceptTheDevice) {
    using gfx::Format;
    // The float texture formats that the fake adapter reports as supported. The second adapter
    // below has the same list without R32F, so the two differ in exactly one format.
    const std::vector<Format> all = {Format::A32B32G32R32F, Format::A16B16G16R16F,
                                     Format::G16R16F, Format::R32F};
    FakeAdapter adapter;
    adapter.supported = all;
    const gfx::Caps good = ShaderModel3Caps();
    EXPECT_TRUE(AreProjectDevicesAcceptable(&good, Format::X8R8G8B8, Format::A8R8G8B8, &adapter));

    // Without volume textures the 3D field project refuses; the others still accept.
    gfx::Caps noVolumes = good;
    // VolumeMap is the only texture capability that ShaderModel3Caps sets, so zero removes volume
    // textures and nothing else.
    noVolumes.TextureCaps = 0;
    EXPECT_TRUE(IsHeightFieldDeviceAcceptable(&noVolumes, &adapter, Format::X8R8G8B8));
    EXPECT_FALSE(IsVolumeFieldDeviceAcceptable(&noVolumes, &adapter, Format::X8R8G8B8));
    EXPECT_FALSE(
        AreProjectDevicesAcceptable(&noVolumes, Format::X8R8G8B8, Format::A8R8G8B8, &adapter));

    // Without R32F textures only the Navier-Stokes solver refuses.
    FakeAdapter noR32F;
    noR32F.supported = {Format::A32B32G32R32F, Format::A16B16G16R16F, Format::G16R16F};
    EXPECT_FALSE(
        IsNavierStokesDeviceAcceptable(&good, Format::X8R8G8B8, Format::A8R8G8B8, &noR32F));
    // The volume field check accepts the same adapter that was just refused. R32F is therefore not
    // part of the particle check shared by the projects, but a demand of the solver alone.
    EXPECT_TRUE(IsVolumeFieldDeviceAcceptable(&good, &noR32F, Format::X8R8G8B8));
    EXPECT_FALSE(
        AreProjectDevicesAcceptable(&good, Format::X8R8G8B8, Format::A8R8G8B8, &noR32F));

    // Shader model 2 fails the particle check that all three share.
    gfx::Caps sm2 = good;
    // The vertex shader version stays at 3.0, so the pixel shader version alone is enough for the
    // refusal.
    sm2.PixelShaderVersion = gfx::PixelShaderVersion(2, 0);
    EXPECT_FALSE(IsHeightFieldDeviceAcceptable(&sm2, &adapter, Format::X8R8G8B8));
    EXPECT_FALSE(AreProjectDevicesAcceptable(&sm2, Format::X8R8G8B8, Format::A8R8G8B8, &adapter));
}

// On each axis, anchor 0 puts the dialog 5 pixels from the near edge, 1 centres it and 2 puts it 5
// pixels from the far edge. For the 170 x 200 dialog on 1000 x 700 pixels, x is 5, (1000 - 170) /
// 2 = 415 or 1000 - 170 - 5 = 825, and y is 5, 250 or 495. An anchor out of range gives 0, without
// the margin.
TEST(AppDialogs, AnchorsPlaceDialogsAtCornersEdgesAndCentre) {
    CDXUTDialog plain, captioned;
    plain.SetSize(170, 200);
    // The caption's 20 pixels are not added to the height of 75: open at the bottom, y is 700 - 75
    // - 5 = 620. Minimised, the caption height takes the place of the full height, so y is 700 -
    // 20 - 5 = 675.
    captioned.SetSize(500, 75);
    captioned.EnableCaption(true);
    captioned.SetCaptionHeight(20);
    const struct {
        CDXUTDialog* dialog;
        bool minimised;
        int h, v, extra;
        int x, y;
    } cases[] = {
        {&plain, false, 2, 0, 0, 825, 5},      // the main dialog, top right
        {&plain, false, 0, 2, 0, 5, 495},      // bottom left
        {&plain, false, 1, 1, 0, 415, 250},    // centre
        {&plain, false, 2, 2, 180, 825, 315},  // extra height moves it up
        {&plain, false, 7, -1, 0, 0, 0},       // outside 0..2: the edge at 0
        {&captioned, true, 0, 2, 0, 5, 675},   // minimised: only the caption counts
        {&captioned, false, 0, 2, 0, 5, 620},
        {&captioned, true, 0, 2, 180, 5, 675}, // extra height ignored while minimised
    };
    for (const auto& c : cases) {
        // The state has to be set before the dialog is anchored, because the height used for the
        // vertical place depends on it. Rows share the same two dialogs, so each row sets the
        // state afresh instead of relying on the row before.
        c.dialog->SetMinimized(c.minimised);
        AnchorDialog(DialogAnchor{c.dialog, c.h, c.v}, c.extra, 1000, 700);
        const POINT pt = c.dialog->GetLocation();
        EXPECT_EQ(pt.x, c.x) << c.h << "," << c.v << " extra " << c.extra;
        EXPECT_EQ(pt.y, c.y) << c.h << "," << c.v << " extra " << c.extra;
    }
    // A record without a dialog is skipped.
    AnchorDialog(DialogAnchor{nullptr, 2, 2}, 0, 1000, 700);

    // The particle dialog with the tab pages below it fits into the corner together.
    CDXUTDialog particles;
    particles.SetSize(430, 180);
    // The 180 passed as extra height stands for the pages below. The dialog moves up by that much:
    // y is 700 - 180 - 180 - 5 = 335, while x stays 1000 - 430 - 5 = 565.
    AnchorDialog(DialogAnchor{&particles, 2, 2}, 180, 1000, 700);
    EXPECT_EQ(particles.GetLocation().x, 565);
    EXPECT_EQ(particles.GetLocation().y, 335);
}

// The vector holds red, green, blue and alpha in x to w, while the result has alpha in its top
// byte. Each channel is clamped to 0..1 and becomes 255 times its value plus 0.5, cut to an
// integer. In the last row 0.1, 0.2, 0.3 and 0.4 give 26, 51, 77 and 102, or 1A, 33, 4D and 66 in
// hexadecimal, with 66 in front.
TEST(AppFrame, BackgroundColoursConvertAsTheOriginalDid) {
    const struct {
        math::Vector4 color;
        std::uint32_t argb;
    } cases[] = {
        {{0.0f, 117.0f / 255.0f, 186.0f / 255.0f, 0.0f}, 0x000075BAu},
        {{1.0f, 1.0f, 1.0f, 1.0f}, 0xFFFFFFFFu},
        {{2.0f, -1.0f, 0.5f, 1.5f}, 0xFFFF0080u}, // clamped; 0.5 * 255 + 0.5 -> 128
        {{0.1f, 0.2f, 0.3f, 0.4f}, 0x661A334Du},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BackgroundColorToARGB(c.color), c.argb);
    }
}

// ComputeAxesMatrix takes the scene's rotation and the projection. The test separates the two
// effects: the rotation must turn the axes but must not move the point they meet in.
TEST(AppFrame, AxesGizmoSitsInTheUpperLeftOfTheScreen) {
    const math::Matrix proj = math::MatrixPerspectiveFovLH(math::kPi / 4, 1000.0f / 700.0f, 0.1f,
                                                           100.0f);
    const math::Matrix m = ComputeAxesMatrix(math::MatrixIdentity(), proj);
    // The gizmo's centre lands at (-0.9, 0.75) of the normalised screen whatever the rotation.
    for (float angle : {0.0f, 0.7f, 2.0f}) {
        const math::Matrix rotated = ComputeAxesMatrix(math::MatrixRotationY(angle), proj);
        // The origin is the point where the axes meet. Vec3TransformCoord divides by w, so the
        // result can be compared directly with normalised screen coordinates, which run from -1 to
        // 1.
        const math::Vector3 c = math::Vec3TransformCoord(math::Vector3(0, 0, 0), rotated);
        EXPECT_NEAR(c.x, -0.9f, 1e-4f) << angle;
        EXPECT_NEAR(c.y, 0.75f, 1e-4f) << angle;
    }
    // The axes turn with the scene: +x goes right without rotation, left after half a turn.
    const math::Vector3 x0 = math::Vec3TransformCoord(math::Vector3(1, 0, 0), m);
    const math::Vector3 xPi =
        math::Vec3TransformCoord(math::Vector3(1, 0, 0),
                                 ComputeAxesMatrix(math::MatrixRotationY(math::kPi), proj));
    // Both ends are compared with -0.9, the x of the gizmo's centre. Comparing with 0 would tell
    // nothing, because the whole gizmo lies in the left half of the screen.
    EXPECT_GT(x0.x, -0.9f);
    EXPECT_LT(xPi.x, -0.9f);
}

// InitApp allocates boxes and the gizmo into globals. Cleaning up in TearDown releases them even
// when a failed ASSERT leaves the test early. Tests may also call CleanupApp themselves, since a
// repeated call is allowed.
class AppInitTest : public ::testing::Test {
protected:
    void TearDown() override { CleanupApp(); }
};

TEST_F(AppInitTest, InitAppSetsTheStartValuesAndBuildsTheScene) {
    // These three globals get values that differ from the expected start values. The checks below
    // then pass only if InitApp assigns them, and not because of their static initialisers or a
    // test that ran before.
    g_bShowAxes = false;
    g_iMouseDragMode = 3;
    g_vBackgroundColor1 = math::Vector4(1, 1, 1, 1);
    InitApp();

    EXPECT_EQ(g_pParticleSystem, nullptr);
    // The table copies the flags when it is built, so it has to come after InitApp. A row carries
    // its name, because the failure message would otherwise show just two booleans.
    const struct {
        const char* name;
        bool value, expected;
    } flags[] = {
        {"dialog busy", g_bDialogBusy, false},
        {"status text", g_bShowStatusText, false},
        {"overlay box", g_bOverlayBoundingBox, false},
        {"collisions", g_bParticleCollisions, false},
        {"random structure start", g_bRandomStructureStart, false},
        {"track mouse", g_bTrackMouse, false},
        {"no mesh scaling", g_bNoMeshScaling, false},
        {"show focus+context", g_bShowVistrel, false},
        {"UI visible", g_bUIVisible, true},
        {"bounding box", g_bShowBoundingBox, true},
        {"axes", g_bShowAxes, true},
        {"cluster mode", g_bClusterMode, false},
    };
    for (const auto& f : flags) {
        EXPECT_EQ(f.value, f.expected) << f.name;
    }
    EXPECT_EQ(g_iStructureStyle, 0);
    EXPECT_EQ(g_iDrawMode, 0);
    EXPECT_EQ(g_nParticleCount, 0);
    EXPECT_EQ(g_iCurrentTab, 0);
    EXPECT_EQ(g_iMouseDragMode, 1);
    const math::Vector4 blue(0.0f, 117.0f / 255.0f, 186.0f / 255.0f, 0.0f);
    EXPECT_EQ(g_vBackgroundColor1, blue);
    EXPECT_EQ(g_vBackgroundColor2, blue);
    // The boxes span 0..1 on each axis. This translation moves their centre (0.5, 0.5, 0.5) to the
    // origin, so that rotations turn them about their middle.
    EXPECT_EQ(g_mCenterUnitBox, math::MatrixTranslation(-0.5f, -0.5f, -0.5f));
    for (const math::Matrix* m : {&g_mJoySceneTranslation, &g_mJoySceneRotation,
                                  &g_mJoySampleScaling, &g_mJoySampleTranslation}) {
        EXPECT_EQ(*m, math::MatrixIdentity());
    }
    EXPECT_EQ(g_pDialogResourceManager, &g_DialogResourceManager);

    // The three unit boxes and the gizmo.
    ASSERT_NE(g_pFieldBox, nullptr);
    // The pointers are asserted and not merely expected, because the box loop below dereferences
    // them.
    ASSERT_NE(g_pSampleBox, nullptr);
    ASSERT_NE(g_pVolumeBox, nullptr);
    ASSERT_NE(g_pOrienter, nullptr);
    const struct {
        boundingBox* box;
        std::uint32_t color;
    } boxes[] = {{g_pFieldBox, 0xFF00FF00u}, {g_pSampleBox, 0xFFFF0000u},
                 {g_pVolumeBox, 0xFFFFFF00u}};
    for (const auto& b : boxes) {
        // Vertices 0 and 6 are opposite corners, so x = 0 at one and (1, 1, 1) at the other show
        // the extent of the unit box. The colours are opaque ARGB values: green for the field, red
        // for the sample and yellow for the volume.
        LineVertex v[8];
        b.box->GetVertices(v);
        EXPECT_EQ(v[0].color, b.color);
        EXPECT_EQ(v[0].x, 0.0f);
        EXPECT_EQ(v[6].x, 1.0f);
        EXPECT_EQ(v[6].y, 1.0f);
        EXPECT_EQ(v[6].z, 1.0f);
    }

    // The camera looks from (0, 0, -10) at the origin.
    EXPECT_EQ(g_Camera.GetEyePt(), math::Vector3(0.0f, 0.0f, -10.0f));
    EXPECT_EQ(g_Camera.GetLookAtPt(), math::Vector3(0.0f, 0.0f, 0.0f));

    // The anchors in their order, the project's record empty.
    ASSERT_EQ(g_DialogAnchors.size(), 5u);
    // The order is part of the saved layout: the set-up file holds the anchor pairs by position,
    // without names. Reordering the records would hand the values in an existing file to the wrong
    // dialogs. The last record has a null dialog, which AnchorDialog skips.
    const CDXUTDialog* dialogs[] = {&g_MainDlg, &g_LinesDlg, &g_ParticlesDlg, &g_MouseDlg,
                                    nullptr};
    const int anchors[][2] = {{2, 0}, {2, 2}, {2, 2}, {0, 2}, {1, 0}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(g_DialogAnchors[i].pDialog, dialogs[i]) << i;
        EXPECT_EQ(g_DialogAnchors[i].iHorizontal, anchors[i][0]) << i;
        EXPECT_EQ(g_DialogAnchors[i].iVertical, anchors[i][1]) << i;
    }
}

TEST_F(AppInitTest, MainDialogHasItsButtonsAndHiddenDrawModeRadios) {
    InitApp();
    EXPECT_EQ(g_MainDlg.GetWidth(), 170);
    EXPECT_EQ(g_MainDlg.GetHeight(), 200);
    EXPECT_FALSE(g_MainDlg.IsCaptionEnabled());
    // The buttons are listed from top to bottom, not by id: button 8 stands between 3 and 4. Each
    // is 22 pixels high and starts 24 pixels below the one before, which leaves a gap of 2.
    const struct {
        int id;
        const char* label;
        int y;
    } buttons[] = {{1, "Toggle full screen", 10}, {2, "Toggle REF (F3)", 34},
                   {3, "Change device (F2)", 58}, {8, "Load Flow field (L)", 82},
                   {4, "Hide UI (U)", 106},       {5, "About", 130}};
    for (const auto& b : buttons) {
        CDXUTButton* p = g_MainDlg.GetButton(b.id);
        ASSERT_NE(p, nullptr) << b.label;
        EXPECT_STREQ(p->GetText(), b.label);
        EXPECT_EQ(p->GetX(), 35);
        EXPECT_EQ(p->GetY(), b.y);
        EXPECT_EQ(p->GetWidth(), 125);
        EXPECT_EQ(p->GetHeight(), 22);
        // Only the buttons for F2 and F3 carry a hotkey of their own. The letters in the other
        // labels are not button hotkeys: L, for example, is handled by KeyboardProc.
        EXPECT_EQ(p->GetHotkey(), b.id == 2 ? VK_F3 : b.id == 3 ? VK_F2 : 0u) << b.label;
        EXPECT_TRUE(p->GetVisible());
    }
    // The draw mode radios exist but stay invisible at the start. They share group 2, and 29 is
    // the one checked.
    for (int id : {29, 30, 31}) {
        CDXUTRadioButton* p = g_MainDlg.GetRadioButton(id);
        ASSERT_NE(p, nullptr) << id;
        EXPECT_FALSE(p->GetVisible()) << id;
        EXPECT_EQ(p->GetButtonGroup(), 2u);
        EXPECT_EQ(p->GetChecked(), id == 29);
    }
    // Built afresh by a second start-up in the same process.
    CleanupApp();
    InitApp();
    // Six buttons and three radios make 9. If the second InitApp added its controls to those of
    // the first, the count would be 18.
    EXPECT_EQ(g_MainDlg.GetNumControls(), 9u);

    EXPECT_TRUE(g_MouseDlg.GetMinimized());
    EXPECT_STREQ(g_MouseDlg.GetCaptionText(), "Control");
    EXPECT_STREQ(g_ParticlesDlg.GetCaptionText(), "Particles");
    EXPECT_STREQ(g_LinesDlg.GetCaptionText(), "Lines & Balls");
}

// Checks that the globals are set to null as well as released. That is what makes a further call
// harmless, and TearDown makes one more after the two in this test.
TEST_F(AppInitTest, CleanupWithoutADeviceDeletesEverythingOnce) {
    InitApp();
    CleanupApp();
    EXPECT_EQ(g_pFieldBox, nullptr);
    EXPECT_EQ(g_pSampleBox, nullptr);
    EXPECT_EQ(g_pVolumeBox, nullptr);
    EXPECT_EQ(g_pOrienter, nullptr);
    EXPECT_EQ(g_pParticleSystem, nullptr);
    CleanupApp(); // nothing left to delete
}

} // namespace

namespace {

TEST_F(AppInitTest, LoadKeyAndLoadButtonOpenTheProjectDialog) {
    InitApp();
    os::ScriptedModal modal; // answers every file dialog with a cancel
    // The scripted modal takes the place of real dialogs for the whole process. Without it, the
    // load command would open a file dialog and the test would wait for a user.
    os::SetModal(&modal);
    // Counts just the file dialogs among the records, so that a message box would not be mistaken
    // for one. The count is a running total, so each check compares it with the expected sum so
    // far.
    auto fileDialogs = [&] {
        int n = 0;
        for (const os::ModalRecord& r : modal.records()) {
            n += r.kind == os::ModalRecord::Kind::File ? 1 : 0;
        }
        return n;
    };

    // The arguments after the key are the down state and Alt. The load shortcut acts on the press
    // and not on the release, so one key stroke opens one dialog.
    KeyboardProc('L', true, false, nullptr);
    EXPECT_EQ(fileDialogs(), 1);
    KeyboardProc('L', false, false, nullptr); // key up
    KeyboardProc('K', true, false, nullptr);
    EXPECT_EQ(fileDialogs(), 1);
    g_bDialogBusy = true; // the last message went into a dialog: no shortcut
    KeyboardProc('L', true, false, nullptr);
    EXPECT_EQ(fileDialogs(), 1);
    g_bDialogBusy = false;

    // A click on "Load Flow field (L)" of the main dialog at its place in the top right.
    g_MainDlg.SetLocation(825, 5);
    // The point is the dialog's corner plus the button's corner plus an offset into the button: x
    // = 825 + 35 + 20 = 880 and y = 5 + 82 + 10 = 97. The offset of (20, 10) lies within the
    // button's 125 x 22 pixels.
    const LPARAM at = MAKELPARAM(825 + 35 + 20, 5 + 82 + 10);
    bool noFurther = false;
    MsgProc(nullptr, WM_LBUTTONDOWN, MK_LBUTTON, at, &noFurther, nullptr);
    EXPECT_TRUE(noFurther);
    MsgProc(nullptr, WM_LBUTTONUP, 0, at, &noFurther, nullptr);
    EXPECT_EQ(fileDialogs(), 2);
    // The dialog took the last message, so the busy state is set. KeyboardProc ignores its
    // shortcuts while it is, as shown above by setting the flag by hand.
    EXPECT_TRUE(g_bDialogBusy);
    EXPECT_EQ(g_pParticleSystem, nullptr); // cancelled: still no project

    // A click beside the dialog is nobody's: the busy state clears.
    MsgProc(nullptr, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(400, 400), &noFurther, nullptr);
    EXPECT_FALSE(g_bDialogBusy);
    // The modal is a local object and the global pointer would outlive it, so it has to be taken
    // out before the function returns.
    os::SetModal(nullptr);
}

} // namespace

namespace {

// Runs every test on a file of its own and on known anchors. The process id in the name keeps test
// processes running side by side from using the same file. Tests also call SetUp again in their
// middle, to put the global anchors back to the defaults.
class UISetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = (std::filesystem::temp_directory_path() /
                ("uisetup_test_" + std::to_string(::getpid()) + ".dat"))
                   .string();
        g_DialogAnchors = {{&g_MainDlg, 2, 0},
                           {&g_LinesDlg, 2, 2},
                           {&g_ParticlesDlg, 2, 2},
                           {&g_MouseDlg, 0, 2},
                           {nullptr, 1, 0}};
    }
    void TearDown() override { std::filesystem::remove(path); }
    // The stream is a temporary, so the file is flushed and closed at the end of the statement and
    // a load right after it sees the whole text. Binary mode keeps line ends as given.
    void Write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // Flattens the records to horizontal, vertical, horizontal and so on, the same order as in the
    // file, so that a layout can be compared as one list of ten numbers.
    std::vector<int> Anchors() const {
        std::vector<int> v;
        for (const DialogAnchor& a : g_DialogAnchors) {
            v.push_back(a.iHorizontal);
            v.push_back(a.iVertical);
        }
        return v;
    }
    std::string path;
};

// Five records with two values each, every value one digit followed by a space: 10 x 2 = 20 bytes.
// The space after the last value belongs to the format as well.
TEST_F(UISetupTest, DefaultsAreWrittenAsTwentyBytes) {
    SaveUISetup(path.c_str());
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "2 0 2 2 2 2 0 2 1 0 ");
}

// Loading is all or nothing. Exactly ten numbers, each in 0..2, replace the anchors; anything else
// leaves all of them as they were. The truncated rows begin with valid values, so a loader that
// assigned while reading would fail there.
TEST_F(UISetupTest, OnlyAWholeValidLayoutIsTaken) {
    const std::vector<int> defaults = {2, 0, 2, 2, 2, 2, 0, 2, 1, 0};
    const struct {
        const char* name;
        const char* text; // null: no file
        std::vector<int> anchors;
    } cases[] = {
        {"no file", nullptr, defaults},
        {"empty", "", defaults},
        {"whole layout", "0 0 1 1 2 2 0 1 2 0 ", {0, 0, 1, 1, 2, 2, 0, 1, 2, 0}},
        {"any white space", "0\n1\t2 0\r\n1 1 1 1 2 2", {0, 1, 2, 0, 1, 1, 1, 1, 2, 2}},
        {"truncated", "0 0", defaults},
        {"truncated mid-way", "0 0 1 1 2 2 0 1 2", defaults},
        {"one value too many", "0 0 1 1 2 2 0 1 2 0 1", defaults},
        {"text where a number belongs", "1 1 x 2 2 2 0 2 1 0", defaults},
        {"anchor off the screen", "5 0 2 2 2 2 0 2 1 0", defaults},
        {"negative anchor", "-1 0 2 2 2 2 0 2 1 0", defaults},
        {"two-digit anchor", "10 0 2 2 2 2 0 2 1 0", defaults},
        {"binary garbage", "\x01\xff\x00\x7f", defaults},
    };
    for (const auto& c : cases) {
        // A row that is accepted changes the global anchors. Without this reset, a refused row
        // after it would be compared with the earlier row's layout instead of the defaults.
        SetUp();
        std::filesystem::remove(path);
        // A null text leaves the file absent, which is a different case from the empty file of the
        // next row.
        if (c.text != nullptr) {
            Write(c.text);
        }
        LoadUISetup(path.c_str());
        EXPECT_EQ(Anchors(), c.anchors) << c.name;
    }
    // A file far larger than any layout is not read.
    SetUp();
    // The text starts with a complete valid layout and goes on with white space, which is accepted
    // between values. The size of 10020 bytes is thus the only reason to refuse it.
    Write("0 0 1 1 2 2 0 1 2 0 " + std::string(10000, ' '));
    LoadUISetup(path.c_str());
    EXPECT_EQ(Anchors(), defaults);
}

TEST_F(UISetupTest, SavingReplacesTheWholeFileAndLeavesNoTemporary) {
    // The old content is longer than the 20 bytes of a layout. If saving merely wrote over the
    // beginning, the rest of the old text would show up in the comparison.
    Write("garbage that is longer than any layout would ever be");
    g_DialogAnchors[0].iHorizontal = 1;
    SaveUISetup(path.c_str());
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "1 0 2 2 2 2 0 2 1 0 ");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    // A folder that cannot be written keeps what was there and leaves nothing behind.
    const std::string missing = path + ".missing/uisetup.dat";
    // The folder in this path does not exist, so the file cannot be created. Saving has to return
    // normally and must not create the folder on its own.
    SaveUISetup(missing.c_str());
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(UISetupTest, SavedAnchorsReadBackUnchanged) {
    g_DialogAnchors[1].iHorizontal = 0;
    g_DialogAnchors[4].iVertical = 2;
    const std::vector<int> saved = Anchors();
    SaveUISetup(path.c_str());
    // Puts the defaults back between saving and loading, so the changed values can come only from
    // the file. One of them is in the record without a dialog, whose anchors are saved too.
    SetUp();
    LoadUISetup(path.c_str());
    EXPECT_EQ(Anchors(), saved);
}

} // namespace

namespace {

/// A project without a field whose step size and flags the checks can read.
class SettingsProject : public ParticleSystem {
public:
    void Advect(gfx::Device*, bool) override {}
    const char* GetProjectDescription() const override { return "Settings"; }
    const char* GetFileExtension() const override { return "set"; }
    bool LoadProject(const char*) override { return false; }
    // These two accessors expose members that the handlers set through the base class, so a test
    // can see what reached the project.
    float stepSize() const { return m_fStepSize; }
    bool alignedSprites() const { return m_bAlignedSprites; }
};

// Starts the application and installs a project, so that the dialog handlers have something to act
// on. The project belongs to g_pParticleSystem; the fixture's own pointer merely gives access to
// the test accessors and must not be used for deleting.
class AppHandlersTest : public AppInitTest {
protected:
    void SetUp() override {
        InitApp();
        // The project is created after InitApp, because InitApp sets g_pParticleSystem to null and
        // would lose one installed earlier.
        project = new SettingsProject();
        g_pParticleSystem = project;
    }
    static const char* Label(int id) { return g_ParticlesDlg.GetStatic(id)->GetText(); }
    // Sets the control's value only. The tests then send the matching event to OnGUIEvent
    // themselves, as the dialog would after a user's drag.
    static void SetSlider(int id, int value) { g_ParticlesDlg.GetSlider(id)->SetValue(value); }
    SettingsProject* project = nullptr;
};

// The slider gives the power of two for the side of a square texture. A value of 10 makes 2^10 =
// 1024 per side and 1024 x 1024 = 1048576 particles; a value of 2 makes 4 x 4 = 16.
TEST_F(AppHandlersTest, ParticleCountSliderHoldsAnExponent) {
    SetSlider(7, 10);
    OnGUIEvent(EVENT_SLIDER_VALUE_CHANGED, 7, g_ParticlesDlg.GetSlider(7), nullptr);
    int size[2];
    project->GetParticleTextureSize(size);
    EXPECT_EQ(size[0], 1024);
    EXPECT_EQ(size[1], 1024);
    EXPECT_STREQ(Label(6), "Particle Count 1048576");
    // The count already in force changes nothing, not even the label.
    g_ParticlesDlg.GetStatic(6)->SetText("untouched");
    OnGUIEvent(EVENT_SLIDER_VALUE_CHANGED, 7, nullptr, nullptr);
    EXPECT_STREQ(Label(6), "untouched");
    SetSlider(7, 2);
    // The control argument is null here and the count still changes: the handler reads the value
    // from the slider in the dialog.
    OnGUIEvent(EVENT_SLIDER_VALUE_CHANGED, 7, nullptr, nullptr);
    EXPECT_EQ(project->GetParticleCount(), 16);
    EXPECT_STREQ(Label(6), "Particle Count 16");
}

TEST_F(AppHandlersTest, SizeLifetimeTransparencyAndStep) {
    SetSlider(12, 1);
    OnGUIEvent(EVENT_SLIDER_VALUE_CHANGED, 12, nullptr, nullptr);
    SetSlider(14, 1234);
    OnGUIEvent(EVENT_SLIDER_VALUE_CHANGED, 14, nullptr, nullptr);
    int size, maxSize, lifetime;
    project->GetParticleParameters(&size, &maxSize, &lifetime);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(maxSize, 0); // kept
    EXPECT_EQ(lifetime, 1234);
    EXPECT_STREQ(Label(11), "Particle Size 1");
    EXPECT_STREQ(Label(13), "Particle Lifetime 1234");

    // The label runs against the stored value: the slider's share of 255 is the opacity, and the
    // label shows the rest in whole per cent, cut and not rounded. For 128 the share is 50.2 per
    // cent, which leaves 49.8 and is shown as 49.
    const struct {
        int v;
        const char* label;
        float value;
    } transparency[] = {{0, "Tranparency 100%", 0.0f}, {255, "Tranparency 0%", 1.0f},
                        {128, "Tranparency 49%", 128.0f / 255.0f}};
    for (const auto& t : transparency) {
        SetSlider(56, t.v);
        OnGUIEvent(EVENT_SLIDER_VALUE_CHANGED, 56, nullptr, nullptr);
        EXPECT_STREQ(Label(55), t.label);
        EXPECT_FLOAT_EQ(project->GetTransparency(), t.value);
    }

    SetSlider(62, 150);
    OnGUIEvent(EVENT_SLIDER_VALUE_CHANGED, 62, nullptr, nullptr);
    // The slider holds hundredths, so 150 becomes a step of 1.5.
    EXPECT_FLOAT_EQ(project->stepSize(), 1.5f);
    EXPECT_STREQ(Label(61), "Step Size 1.5");
}

TEST_F(AppHandlersTest, ClickingAdvectReachesTheProject) {
    // The two dialogs are placed apart, so that the click can hit nothing but the particle dialog.
    g_MainDlg.SetLocation(825, 5);
    g_ParticlesDlg.SetLocation(0, 0);
    // "Advect (A)" at (290, 44) under the 20-pixel caption.
    const LPARAM at = MAKELPARAM(300, 20 + 44 + 10);
    bool noFurther = false;
    MsgProc(nullptr, WM_LBUTTONDOWN, MK_LBUTTON, at, &noFurther, nullptr);
    MsgProc(nullptr, WM_LBUTTONUP, 0, at, &noFurther, nullptr);
    // Both the check box and the project are checked, here and after the hotkey, since the click
    // has to change the control and the event has to carry the change on to the project.
    EXPECT_TRUE(g_ParticlesDlg.GetCheckBox(15)->GetChecked());
    EXPECT_TRUE(project->GetAdvect());
    // Its hotkey toggles it back.
    MsgProc(nullptr, WM_KEYDOWN, 'A', 0, &noFurther, nullptr);
    EXPECT_FALSE(project->GetAdvect());
    EXPECT_FALSE(g_ParticlesDlg.GetCheckBox(15)->GetChecked());
}

TEST_F(AppHandlersTest, PointSpritesOffTakesAlignedSpritesWithThem) {
    project->SetPointSprites(true);
    project->SetAlignedSprites(true);
    // The box is cleared before the event is sent, because the handler goes by the state of the
    // control. No event is sent for the aligned sprites; their flag falls with the point sprites.
    g_ParticlesDlg.GetCheckBox(9)->SetChecked(false);
    OnGUIEvent(EVENT_CHECKBOX_CHANGED, 9, nullptr, nullptr);
    EXPECT_FALSE(project->GetPointSprites());
    EXPECT_FALSE(project->alignedSprites());
}

TEST_F(AppHandlersTest, WithoutAProjectOnlyTheMainDialogActs) {
    // The object is deleted through the global, which is then set to null so that CleanupApp in
    // TearDown does not meet a dangling pointer. The fixture's own pointer is invalid from here
    // on.
    delete g_pParticleSystem;
    g_pParticleSystem = nullptr;
    SetSlider(7, 9);
    OnGUIEvent(EVENT_SLIDER_VALUE_CHANGED, 7, nullptr, nullptr);
    // The label still shows the start value: slider position 5 gives 32 x 32 = 1024. Position 9
    // would have given 512 x 512 = 262144.
    EXPECT_STREQ(Label(6), "Particle Count 1024");
    EXPECT_EQ(g_nParticleCount, 0);

    // "Hide UI (U)" hides the interface and its mouse input; a second click shows it again.
    OnGUIEvent(EVENT_BUTTON_CLICKED, 4, nullptr, nullptr);
    EXPECT_FALSE(g_bUIVisible);
    EXPECT_FALSE(g_MainDlg.IsMouseInputEnabled());
    OnGUIEvent(EVENT_BUTTON_CLICKED, 4, nullptr, nullptr);
    EXPECT_TRUE(g_bUIVisible);
    EXPECT_TRUE(g_MainDlg.IsMouseInputEnabled());
    // The tab radios select their page only with a project (the settings go with it).
    g_iCurrentTab = 0;
    OnGUIEvent(EVENT_RADIOBUTTON_CHANGED, 73, nullptr, nullptr);
    EXPECT_EQ(g_iCurrentTab, 0);
}

TEST_F(AppHandlersTest, ParticleDialogHasItsControlsInTableOrder) {
    const int ids[] = {6, 7, 13, 14, 11, 12, 55, 56, 61, 62, 15, 9, 70, 71, 72, 73, 74, 75};
    // The loop reads the controls by index up to this count, so a different number has to end the
    // test here.
    ASSERT_EQ(g_ParticlesDlg.GetNumControls(), std::size(ids));
    for (unsigned i = 0; i < std::size(ids); ++i) {
        EXPECT_EQ(g_ParticlesDlg.GetControlByIndex(i)->GetID(), ids[i]) << i;
    }
    // The start values fit the rules of the tests above: exponent 5 for 1024 particles, 255 for
    // fully opaque and 100 for a step size of 1.
    const struct {
        int id, min, max, value;
    } sliders[] = {{7, 2, 10, 5}, {14, 10, 2000, 500}, {12, 0, 1, 0}, {56, 0, 255, 255},
                   {62, 1, 200, 100}};
    for (const auto& s : sliders) {
        int lo, hi;
        g_ParticlesDlg.GetSlider(s.id)->GetRange(lo, hi);
        EXPECT_EQ(lo, s.min) << s.id;
        EXPECT_EQ(hi, s.max) << s.id;
        EXPECT_EQ(g_ParticlesDlg.GetSlider(s.id)->GetValue(), s.value) << s.id;
    }
    EXPECT_EQ(g_ParticlesDlg.GetCheckBox(15)->GetHotkey(), static_cast<UINT>('A'));
    EXPECT_EQ(g_ParticlesDlg.GetCheckBox(9)->GetHotkey(), static_cast<UINT>('S'));
    EXPECT_TRUE(g_ParticlesDlg.GetRadioButton(70)->GetChecked());
    // The tab radios form group 4, apart from the main dialog's draw mode radios in group 2.
    EXPECT_EQ(g_ParticlesDlg.GetRadioButton(75)->GetButtonGroup(), 4u);
}

} // namespace
