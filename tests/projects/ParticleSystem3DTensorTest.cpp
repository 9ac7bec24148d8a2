// The tensor project without a device: loading, messages, pass choice, flags and the dialog.
#include "projects/ParticleSystem3DTensor.h"

#include "core/SpriteTextureAtlasDTI.h"
#include "platform/os/Modal.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Drives ParticleSystem3DTensor through a subclass that makes its inner state public, so tests set
// flags directly, call one method and check what it left behind. Tests that load files write small
// .dti fields into the fixture's temporary folder: a 12-byte header of three 32-bit sizes, then
// seven floats per voxel. The fixture also installs a scripted modal handler, which records
// message boxes so their text can be compared. It must be installed before a load that may warn.
class TestTensorProject : public ParticleSystem3DTensor {
public:
    using ParticleSystem3DTensor::m_bAdvect;
    using ParticleSystem3DTensor::m_bAlignedSprites;
    using ParticleSystem3DTensor::m_bColorMapPending;
    using ParticleSystem3DTensor::m_bDeflectDirection;
    using ParticleSystem3DTensor::m_bDirectionsStale;
    using ParticleSystem3DTensor::m_bEigenvaluesStale;
    using ParticleSystem3DTensor::m_bEigenvectorsStale;
    using ParticleSystem3DTensor::m_f4FieldSize;
    using ParticleSystem3DTensor::m_fMinFieldScale;
    using ParticleSystem3DTensor::m_fStepSize;
    using ParticleSystem3DTensor::m_iDrawMode;
    using ParticleSystem3DTensor::m_iStructureStyle;
    using ParticleSystem3DTensor::m_pSpriteAtlas;
    using ParticleSystem3DTensor::m_pTensorData;
    using ParticleSystem3DTensor::m_wstrAtlasMesh;
    // Calls the handler directly with event code 0 and the control found by id. Tests set the
    // control's state first, then call this so that the project picks it up.
    void UserEvent(int id) { OnGUIEvent(0, id, GetSettingsDialog().GetControl(id)); }
};

class ParticleSystem3DTensorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A parameterised test's name contains a slash, as in RefusedWithAWarningNamingTheFile/0,
        // so the folder can be nested. That is why create_directories is used, which makes the
        // parent levels too.
        m_dir = fs::temp_directory_path() /
                ("strevane_dti_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(m_dir);
        os::SetModal(&m_modal);
    }
    void TearDown() override {
        // The registered pointer refers to a member of this fixture, so it is cleared before the
        // fixture is destroyed.
        os::SetModal(nullptr);
        fs::remove_all(m_dir);
    }
    /// X*Y*Z voxels of (c, Dxx, Dxy, Dxz, Dyy, Dyz, Dzz) = `record`, `trim` bytes short.
    std::string Write(const std::string& name, std::int32_t x, std::int32_t y, std::int32_t z,
                      const std::array<float, 7>& record, int trim = 0) {
        const fs::path p = m_dir / name;
        std::ofstream out(p, std::ios::binary);
        const std::int32_t h[3] = {x, y, z};
        out.write(reinterpret_cast<const char*>(h), 12);
        // The cast makes the product 64-bit. The huge case passes trim -1 because its 65536^3 =
        // 2^48 records could not be built in memory; its header alone is enough for the test.
        const long long n = trim < 0 ? 0 : (long long)x * y * z; // trim < 0: header only
        std::vector<char> bytes;
        for (long long i = 0; i < n; ++i) {
            const char* r = reinterpret_cast<const char*>(record.data());
            bytes.insert(bytes.end(), r, r + 28);
        }
        // A 2 x 2 x 2 field has 8 * 28 = 224 bytes, so trim 1 leaves 223. The max keeps a negative
        // trim from lengthening the empty payload. A trim larger than the payload would wrap the
        // unsigned size.
        bytes.resize(bytes.size() - std::size_t(std::max(trim, 0)));
        out.write(bytes.data(), std::streamsize(bytes.size()));
        // The stream closes as the function returns, so the file is complete before the caller
        // loads it.
        return p.string();
    }
    // Returns a marker text when the control does not exist, so a comparison fails readably
    // instead of dereferencing null.
    std::string Label(TestTensorProject& p) {
        CDXUTStatic* s = p.GetSettingsDialog().GetStatic(ParticleSystem3DTensor::IDC_FIELD_SIZE);
        return s ? s->GetTextString() : "<missing>";
    }

    fs::path m_dir;
    os::ScriptedModal m_modal;
};

TEST_F(ParticleSystem3DTensorTest, TheTensorAtlasTakesTheClampedAxialScale) {
    TestTensorProject project;
    auto* atlas = dynamic_cast<SpriteTextureAtlasDTI*>(project.m_pSpriteAtlas);
    ASSERT_NE(atlas, nullptr);
    EXPECT_EQ(project.m_wstrAtlasMesh, "./MEDIA/sphere.x");
    struct Case {
        int drawMode;
        float minScale, step, p;
    };
    // In draw modes 1 and 2 the expected value is minScale * step held within 0.25 to 1: 0.5 * 1.2
    // = 0.6, 0.5 * 0.1 = 0.05 is raised to 0.25, and 2 * 3 = 6 is cut to 1. Draw mode 0 gives 1
    // although its product is also 0.6.
    for (const Case& c : {Case{1, 0.5f, 1.2f, 0.6f}, Case{2, 0.5f, 0.1f, 0.25f},
                          Case{1, 2.0f, 3.0f, 1.0f}, Case{0, 0.5f, 1.2f, 1.0f}}) {
        project.m_iDrawMode = c.drawMode;
        project.m_fMinFieldScale = c.minScale;
        project.m_fStepSize = c.step;
        project.UpdateAtlasParameter();
        EXPECT_NEAR(atlas->GetParameter(), c.p, 1e-6f) << c.drawMode << " " << c.step;
        ASSERT_NE(atlas->GetMeshPath(), nullptr);
        EXPECT_EQ(*atlas->GetMeshPath(), "./MEDIA/sphere.x");
    }
    project.m_iDrawMode = 1;
    project.m_iStructureStyle = 1;
    project.ResetSpriteAtlas();
    EXPECT_EQ(project.m_wstrAtlasMesh, "./MEDIA/cylinder.x");
    // The member is read again because the pointer taken before the reset may no longer be the
    // current atlas.
    EXPECT_NE(dynamic_cast<SpriteTextureAtlasDTI*>(project.m_pSpriteAtlas), nullptr);
}

TEST_F(ParticleSystem3DTensorTest, LoadLabelsScalesAndFindsTheLargestEigenvalue) {
    TestTensorProject p;
    EXPECT_STREQ(p.GetFileExtension(), "dti");
    EXPECT_STREQ(p.GetProjectDescription(), "3D Tensorfield Project");
    // The record is the diagonal tensor (3, 2, 1) with confidence 1, so its largest eigenvalue is
    // 3. Each scale is the size divided by the longest side: 2/8, 4/8 and 8/8.
    ASSERT_TRUE(p.LoadProject(Write("a.dti", 2, 4, 8, {1, 3, 0, 0, 2, 0, 1}).c_str()));
    EXPECT_TRUE(p.IsLoaded());
    EXPECT_EQ(Label(p), "Field Size: 2 4 8");
    const math::Matrix& s = p.GetFieldScaleMatrix();
    EXPECT_FLOAT_EQ(s(0, 0), 0.25f);
    EXPECT_FLOAT_EQ(s(1, 1), 0.5f);
    EXPECT_FLOAT_EQ(s(2, 2), 1.0f);
    EXPECT_EQ(p.m_f4FieldSize, math::Vector4(2, 4, 8, 0));
    EXPECT_FLOAT_EQ(p.GetMaxEigenvalue(), 3.0f);
    EXPECT_EQ(p.GetMeshPath(), (m_dir / "a.x").string());
    EXPECT_TRUE(m_modal.records().empty());
}

// The extension matches in either case, while the mesh path keeps the stem's own case and changes
// just the ending. A bare "dti" with no dot does not count as a name with that extension.
TEST_F(ParticleSystem3DTensorTest, UpperCaseExtensionLoadsAndTheMeshPathFollowsIt) {
    TestTensorProject p;
    ASSERT_TRUE(p.LoadProject(Write("BRAIN.DTI", 1, 1, 1, {1, 1, 0, 0, 1, 0, 1}).c_str()));
    EXPECT_EQ(Label(p), "Field Size: 1 1 1");
    EXPECT_EQ(p.GetMeshPath(), (m_dir / "BRAIN.x").string());
    EXPECT_FLOAT_EQ(p.GetFieldScaleMatrix()(0, 0), 1.0f);
    EXPECT_FALSE(p.LoadProject((m_dir / "a.field").string().c_str()));
    EXPECT_FALSE(p.LoadProject("dti"));
}

TEST_F(ParticleSystem3DTensorTest, NonFiniteVoxelsDoNotEnterTheScale) {
    TestTensorProject p;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::string path = Write("n.dti", 2, 1, 1, {1, 2, 0, 0, 1, 0, 1});
    {
        // Second voxel: NaN and infinity.
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        // Skips the header (12), the first voxel (28) and the second voxel's confidence (4), so
        // the two bad values replace its Dxx and Dxy. Opening for both reading and writing keeps
        // the existing bytes. The load must still succeed, with the maximum 2 taken from the first
        // voxel.
        f.seekp(12 + 28 + 4);
        const float bad[2] = {nan, std::numeric_limits<float>::infinity()};
        f.write(reinterpret_cast<const char*>(bad), sizeof bad);
    }
    ASSERT_TRUE(p.LoadProject(path.c_str()));
    EXPECT_FLOAT_EQ(p.GetMaxEigenvalue(), 2.0f);
}

// One refused file: the header sizes, the trim handed to Write, and the first line of the expected
// warning. The name only labels a failure.
struct BadFile {
    const char* name;
    std::int32_t x, y, z;
    int trim;
    const char* text;
};

class TensorBadFileTest : public ParticleSystem3DTensorTest,
                          public ::testing::WithParamInterface<BadFile> {};

TEST_P(TensorBadFileTest, RefusedWithAWarningNamingTheFile) {
    const BadFile& c = GetParam();
    TestTensorProject p;
    const std::string path = Write("bad.dti", c.x, c.y, c.z, {1, 1, 0, 0, 1, 0, 1}, c.trim);
    EXPECT_FALSE(p.LoadProject(path.c_str()));
    EXPECT_FALSE(p.IsLoaded());
    const auto records = m_modal.records();
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].caption, "Warning");
    EXPECT_EQ(records[0].text, std::string(c.text) + "\nFile: " + path);
}

// The negative case multiplies to a plausible count, -1 * -2 * 1 = 2. The huge case's product is 0
// modulo 2^32, which would match its empty payload in 32-bit arithmetic. Testing the product alone
// is therefore not enough; both must be refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, TensorBadFileTest,
    ::testing::Values(BadFile{"zero", 0, 2, 2, 0,
                              "Wrong format: resolution must be in first bytes."},
                      BadFile{"short", 2, 2, 2, 1, "Dataset is invalid."},
                      BadFile{"negative", -1, -2, 1, -1, "Dataset is invalid."},
                      BadFile{"huge", 65536, 65536, 65536, -1, "Dataset is invalid."}));

TEST_F(ParticleSystem3DTensorTest, ABadFileKeepsAnEarlierLoad) {
    TestTensorProject p;
    ASSERT_TRUE(p.LoadProject(Write("good.dti", 1, 1, 2, {1, 2, 0, 0, 1, 0, 1}).c_str()));
    EXPECT_FALSE(p.LoadProject(Write("bad.dti", 2, 2, 2, {1, 1, 0, 0, 1, 0, 1}, 3).c_str()));
    EXPECT_EQ(p.GetTensorSize(), (std::array<int, 3>{1, 1, 2}));
    // 14 floats are the two voxels of the first file times seven. The refused file announces eight
    // voxels, so a partial replacement would show in the size or the count.
    EXPECT_EQ(p.m_pTensorData.size(), 14u);
}

// The first four fields are inputs, with directions passed as the argument of AdvectPass. The last
// two are the expected pass and whether that pass writes eigenvalues.
struct PassCase {
    int scheme;
    bool deflect, aligned, directions;
    int pass;
    bool eigenvalues;
};

TEST_F(ParticleSystem3DTensorTest, AdvectionPassChoice) {
    // The expected numbers all fit 5 * scheme + k: 15 = 5 * 3 + 0, 18 = 5 * 3 + 3 and 24 = 5 * 4 +
    // 4. With the same three flags, scheme 2 gets k = 3 and scheme 4 gets k = 4, since only the
    // latter also writes eigenvalues.
    const PassCase cases[] = {
        {3, false, false, false, 15, true}, // k = 0: eigenvalues in target 2
        {2, true, true, true, 13, false},   // Cl Cp Cs never writes them with aligned sprites
        {2, false, true, true, 11, false},  {4, true, true, true, 24, true},
        {3, true, false, false, 18, false}, // the defaults: deflection, no aligned sprites
        {0, false, false, true, 1, false},
    };
    for (const PassCase& c : cases) {
        TestTensorProject p;
        p.SetColorMapScheme(c.scheme);
        p.m_bDeflectDirection = c.deflect;
        p.m_bAlignedSprites = c.aligned;
        bool eigen = false;
        EXPECT_EQ(p.AdvectPass(c.directions, &eigen), c.pass) << c.scheme;
        EXPECT_EQ(eigen, c.eigenvalues) << c.scheme;
    }
}

TEST_F(ParticleSystem3DTensorTest, PausedSettingChangesMarkRecordsStale) {
    TestTensorProject p;
    p.m_bAdvect = false;
    // Cleared first so that the true value checked below can only come from the setter.
    p.m_bColorMapPending = false;
    p.SetMinConfidence(50);
    EXPECT_FLOAT_EQ(p.GetMinConfidence(), 0.5f);
    EXPECT_TRUE(p.m_bDirectionsStale && p.m_bEigenvectorsStale && p.m_bEigenvaluesStale);
    EXPECT_TRUE(p.m_bColorMapPending);

    // While advection runs, the setter leaves the directions unmarked. The two settings also scale
    // differently: 50 becomes a confidence of 0.5, but 100 becomes an isotropy bound of 0.5.
    TestTensorProject q;
    q.m_bAdvect = true;
    q.SetIsotropyBound(100);
    EXPECT_FLOAT_EQ(q.GetIsotropyBound(), 0.5f);
    EXPECT_FALSE(q.m_bDirectionsStale);
}

TEST_F(ParticleSystem3DTensorTest, DialogPagesAndEvents) {
    TestTensorProject p;
    CDXUTDialog& d = p.GetSettingsDialog();
    EXPECT_EQ(p.GetParameterPage(), 0);
    ASSERT_NE(d.GetComboBox(ParticleSystem3DTensor::IDC_SCHEME), nullptr);
    EXPECT_FALSE(d.GetControl(ParticleSystem3DTensor::IDC_BRIGHTNESS)->GetVisible());
    EXPECT_TRUE(d.GetControl(ParticleSystem3DTensor::IDC_FIELD_SIZE)->GetVisible());
    // The scheme box exists on both pages but is disabled on page 0, so it is looked up and tested
    // separately from visibility.
    EXPECT_FALSE(d.GetComboBox(ParticleSystem3DTensor::IDC_SCHEME)->GetEnabled());

    d.GetRadioButton(ParticleSystem3DTensor::IDC_PAGE_PARTICLES)->SetChecked(true);
    p.UserEvent(ParticleSystem3DTensor::IDC_PAGE_PARTICLES);
    EXPECT_EQ(p.GetParameterPage(), 1);
    EXPECT_TRUE(d.GetControl(ParticleSystem3DTensor::IDC_BRIGHTNESS)->GetVisible());
    EXPECT_FALSE(d.GetControl(ParticleSystem3DTensor::IDC_COLOR_MAPPING)->GetVisible());
    EXPECT_TRUE(d.GetComboBox(ParticleSystem3DTensor::IDC_SCHEME)->GetEnabled()); // use colour on

    d.GetSlider(ParticleSystem3DTensor::IDC_BRIGHTNESS)->SetValue(60);
    p.UserEvent(ParticleSystem3DTensor::IDC_BRIGHTNESS);
    EXPECT_FLOAT_EQ(p.GetBrightness(), 2.0f);
    EXPECT_EQ(d.GetStatic(ParticleSystem3DTensor::IDC_BRIGHTNESS_LABEL)->GetTextString(),
              "Brightness:  2");
    d.GetSlider(ParticleSystem3DTensor::IDC_WPUNCT)->SetValue(30);
    p.UserEvent(ParticleSystem3DTensor::IDC_WPUNCT);
    EXPECT_FLOAT_EQ(p.GetWpunct(), 0.3f);

    // Entries are selected by the scheme number stored as their data, which keeps the test
    // independent of their order in the list.
    d.GetComboBox(ParticleSystem3DTensor::IDC_SCHEME)
        ->SetSelectedByData(reinterpret_cast<void*>(std::intptr_t(2)));
    p.UserEvent(ParticleSystem3DTensor::IDC_SCHEME);
    EXPECT_EQ(p.GetColorMapScheme(), 2);

    d.GetCheckBox(ParticleSystem3DTensor::IDC_DEFLECT)->SetChecked(false);
    p.UserEvent(ParticleSystem3DTensor::IDC_DEFLECT);
    EXPECT_FALSE(p.GetDeflectDirection());

    d.GetEditBox(ParticleSystem3DTensor::IDC_FIELD_SCALE_Y)->SetText("0.5");
    p.UserEvent(ParticleSystem3DTensor::IDC_FIELD_SCALE_Y);
    EXPECT_FLOAT_EQ(p.GetFieldScale4().y, 0.5f);
    // Text that is not a number leaves the previous scale of 0.5 in place rather than setting it
    // to zero.
    d.GetEditBox(ParticleSystem3DTensor::IDC_FIELD_SCALE_Y)->SetText("abc");
    p.UserEvent(ParticleSystem3DTensor::IDC_FIELD_SCALE_Y);
    EXPECT_FLOAT_EQ(p.GetFieldScale4().y, 0.5f);
}

} // namespace
