// The project interface on the CPU: defaults, setter side effects, the particle-count split,
// the matrix bookkeeping and the settings dialog, through a small project class.
#include "core/ParticleSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/Caps.h"
#include "tests/support/FakeAdapter.h"

namespace {

/// A project with a stub field that records the calls the base makes through the virtual
/// table.
class RecordingProject : public ParticleSystem {
public:
    // Names of the recorded calls in the order they arrive. Tests clear the list just before the
    // action they check.
    std::vector<std::string> calls;
    // One entry for each InitParticles call, so its length counts the restarts and its values tell
    // how they were seeded.
    std::vector<bool> initFlatArgs;
    // Answer given for every structure style, so one test can cover both supported and unsupported
    // projects.
    bool supportAllStyles = false;
    std::vector<std::pair<UINT, int>> guiEvents;

    // Recording takes the place of the work here and in the render, rebuild and collision
    // overrides, so they run without a device.
    void Advect(gfx::Device*, bool) override { calls.push_back("Advect"); }
    const char* GetProjectDescription() const override { return "Recording"; }
    const char* GetFileExtension() const override { return "rec"; }
    bool LoadProject(const char*) override { return false; }

    HRESULT InitParticles(bool bFlat) override {
        // Unlike the other recorders, this one passes the call on: the base still has to fill the
        // CPU arrays whose lengths are checked later.
        initFlatArgs.push_back(bFlat);
        return ParticleSystem::InitParticles(bFlat);
    }
    void RebuildStructures() override { calls.push_back("RebuildStructures"); }
    void RenderGeometry(gfx::Device*) override { calls.push_back("RenderGeometry"); }
    void RenderParticles(gfx::Device*) override { calls.push_back("RenderParticles"); }
    void RenderStructures(gfx::Device*) override { calls.push_back("RenderStructures"); }
    void BuildCollisionCells() override { calls.push_back("BuildCollisionCells"); }
    void CollideParticles() override { calls.push_back("CollideParticles"); }
    bool IsStructureStyleSupported(int) const override { return supportAllStyles; }
    void OnGUIEvent(UINT nEvent, int nControlID, CDXUTControl*) override {
        guiEvents.emplace_back(nEvent, nControlID);
    }

    // Read access to the protected state for the checks.
    bool structuresDirty() const { return m_bStructuresDirty; }
    // Clearing the flag first lets a test show that the next setter raises it.
    void clearStructuresDirty() { m_bStructuresDirty = false; }
    bool directionsPending() const { return m_bAdvectPending; }
    bool lambda2Pending() const { return m_bLambda2Pending; }
    std::size_t startRecords() const { return m_pStartPosHalf4.size(); }
    std::size_t colorRecords() const { return m_ColorData.size(); }
    const std::array<D3DCOLOR, 256>& palette() const { return m_Palette; }
    void setFieldScale(math::Vector3 s) {
        m_vFieldScale = s;
        // The start matrix depends on the scale, so it has to be updated after the assignment. The
        // update also seeds the particles once, which the flat-seeding test counts.
        UpdateStartMatrix();
    }
    // Nothing is recomputed here, because GetFieldWorldMatrix combines this matrix with the start
    // matrix when it is asked.
    void setFieldScaling(const math::Matrix& m) { m_mFieldScale = m; }
    // This sets the flag alone, without the work that SetShadedPoints does on the reflect table
    // and the colours.
    void setShadedPointsFlag(bool b) { m_bShadedPoints = b; }
    const math::Matrix& worldView() const { return m_mWorldView; }
    const math::Matrix& worldViewProjection() const { return m_mWorldViewProj; }
    const math::Matrix& worldViewInvTrans() const { return m_mWorldViewInvTrans; }
    const math::Matrix& world() const { return m_mWorld; }
    CDXUTDialog& settings() { return m_SettingsDialog; }
    const math::Vector4& partParams() const { return m_f4ParticleParams; }
    Vistrel* vistrel() const { return m_pVistrel; }
    gfx::Device* device() const { return m_pd3dDevice; }
};

::testing::AssertionResult MatrixNear(const math::Matrix& a, const math::Matrix& b,
                                      float tolerance = 1e-5f) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // The first element that differs by more than the tolerance ends the comparison and is
            // named in the message. A tolerance of 0 asks for equal values.
            if (std::fabs(a(r, c) - b(r, c)) > tolerance) {
                return ::testing::AssertionFailure()
                       << "element (" << r << ", " << c << "): " << a(r, c) << " vs " << b(r, c);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

class ParticleSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The manager has to be in place before the project is made, because construction
        // registers the settings dialog with it.
        g_pDialogResourceManager = &manager;
        project = std::make_unique<RecordingProject>();
    }
    void TearDown() override {
        // The project goes first, since its destructor takes its dialog out of the manager. The
        // globals are cleared afterwards so that the next test starts without a current project.
        project.reset();
        g_pDialogResourceManager = nullptr;
        g_pParticleSystem = nullptr;
    }

    // Declared before the project so that it is also destroyed after it.
    CDXUTDialogResourceManager manager;
    std::unique_ptr<RecordingProject> project;
};

// ---- defaults ------------------------------------------------------------------------------

struct DefaultCase {
    const char* name;
    // The getters return bool, int or float. Widening them all to double lets one table hold every
    // default.
    std::function<double(const RecordingProject&)> get;
    double expected;
};

TEST_F(ParticleSystemTest, FreshProjectHasTheDocumentedDefaults) {
    // clang-format off
    const DefaultCase cases[] = {
        {"advect",                [](auto& p) { return p.GetAdvect(); },                0},
        {"loaded",                [](auto& p) { return p.IsLoaded(); },                 0},
        {"particle count",        [](auto& p) { return p.GetParticleCount(); },         0},
        {"vertex count",          [](auto& p) { return p.GetParticleVertexCount(); },   0},
        {"point sprites",         [](auto& p) { return p.GetPointSprites(); },          0},
        {"use colour",            [](auto& p) { return p.GetUseColor(); },              1},
        {"position colour",       [](auto& p) { return p.GetPositionColor(); },         0},
        {"lambda 2",              [](auto& p) { return p.GetLambda2(); },               0},
        {"depth sort",            [](auto& p) { return p.GetDepthSort(); },             0},
        {"depth sort no reorder", [](auto& p) { return p.GetDepthSortNoReorder(); },    0},
        {"collision distance",    [](auto& p) { return p.GetCollisionDistance(); },     0.05f},
        {"structure style",       [](auto& p) { return p.GetStructureStyle(); },        0},
        {"draw mode",             [](auto& p) { return p.GetDrawMode(); },              0},
        {"lifetime variance",     [](auto& p) { return p.GetLifetimeVariance(); },      0.4f},
        {"structure count",       [](auto& p) { return p.GetStructureCount(); },        0},
        {"structure length",      [](auto& p) { return p.GetStructureLength(); },       0},
        {"ball/ribbon size",      [](auto& p) { return p.GetBallRibbonSize(); },        1},
        {"curl scale",            [](auto& p) { return p.GetCurlScale(); },             1},
        {"random structure start",[](auto& p) { return p.GetRandomStructureStart(); },  0},
        {"lazy lines",            [](auto& p) { return p.GetLazyLines(); },             0},
        {"structures dirty",      [](auto& p) { return p.structuresDirty(); },          1},
        {"shaded lines",          [](auto& p) { return p.GetShadedLines(); },           0},
        {"transparency",          [](auto& p) { return p.GetTransparency(); },          1},
        {"shaded points",         [](auto& p) { return p.GetShadedPoints(); },          0},
        {"directions pending",    [](auto& p) { return p.directionsPending(); },        1},
        {"lambda-2 pending",      [](auto& p) { return p.lambda2Pending(); },           1},
        {"colour palette",        [](auto& p) { return p.GetColorPalette(); },          0},
        {"atlas resolution",      [](auto& p) { return p.GetAtlasResolution(); },       2048},
        {"atlas view count",      [](auto& p) { return p.GetAtlasViewCount(); },        32},
        {"aligned scale",         [](auto& p) { return p.GetAlignedParticleScale(); },  1},
        {"aligned ambient",       [](auto& p) { return p.GetAlignedAmbient(); },        0.2f},
        {"random start",          [](auto& p) { return p.GetRandomStart(); },           1},
        {"show start geometry",   [](auto& p) { return p.GetShowStartGeometry(); },     0},
        {"lambda-2 scale",        [](auto& p) { return p.GetLambda2Scale(); },          200000},
        {"time-dependent colour", [](auto& p) { return p.IsTimeDependentColoring(); },  0},
        {"structure pass",        [](auto& p) { return p.GetStructurePass(); },         0},
        {"needs directions",      [](auto& p) { return p.NeedsParticleDirections(); },  0},
        {"supports lambda 2",     [](auto& p) { return p.SupportsLambda2(); },          0},
        {"supports structures",   [](auto& p) { return p.SupportsStructures(); },       0},
        {"supports draw both",    [](auto& p) { return p.SupportsDrawBoth(); },         0},
        {"supports time data",    [](auto& p) { return p.SupportsTimeDependentData(); },0},
        {"draws particles",       [](auto& p) { return p.DrawsParticles(); },           1},
        {"draws structures",      [](auto& p) { return p.DrawsStructures(); },          0},
        {"no device",             [](auto& p) { return p.device() == nullptr; },        1},
        {"no focus+context",      [](auto& p) { return p.vistrel() == nullptr; },       1},
        {"no transfer texture",   [](auto& p) { return p.GetTransferFunctionTexture() == nullptr; }, 1},
    };
    // clang-format on
    for (const DefaultCase& c : cases) {
        // Float defaults such as 0.05f are widened on both sides in the same way, so they compare
        // equal although 0.05 has no exact binary form.
        EXPECT_DOUBLE_EQ(c.get(*project), c.expected) << c.name;
    }

    // The -1 start values show that all three outputs are written.
    int size = -1, maxSize = -1, lifetime = -1;
    project->GetParticleParameters(&size, &maxSize, &lifetime);
    EXPECT_EQ(size, 50);
    EXPECT_EQ(maxSize, 0);
    EXPECT_EQ(lifetime, 500);
    EXPECT_EQ(project->partParams().w, 0.0f);

    // The palette starts as opaque white in all 256 entries.
    for (D3DCOLOR entry : project->palette()) {
        ASSERT_EQ(entry, 0xFFFFFFFFu);
    }

    math::Matrix m;
    project->GetSampleMatrix(&m);
    EXPECT_TRUE(MatrixNear(m, math::MatrixIdentity()));
    project->GetFieldWorldMatrix(&m);
    EXPECT_TRUE(MatrixNear(m, math::MatrixIdentity()));
    math::Vector3 inv;
    // The function returns the pointer it was given, so it can be used inside an expression.
    EXPECT_EQ(project->GetInverseFieldScale(&inv), &inv);
    EXPECT_EQ(inv, math::Vector3(1.0f, 1.0f, 1.0f));
}

// ---- setters with side effects -------------------------------------------------------------

TEST_F(ParticleSystemTest, DrawModeOutsideTheThreeModesBecomesParticles) {
    // Values outside 0 to 2 are stored as 0 rather than clamped to the nearest mode, so 3 and 5 do
    // not end up as 2.
    const struct {
        int in, stored;
        bool particles, structures;
    } cases[] = {{0, 0, true, false}, {1, 1, false, true}, {2, 2, true, true},
                 {3, 0, true, false}, {5, 0, true, false}, {-1, 0, true, false}};
    for (const auto& c : cases) {
        // Cleared for each case, because setting a mode marks the structures dirty even when it
        // equals the stored one, as in the first case.
        project->clearStructuresDirty();
        project->SetDrawMode(c.in);
        EXPECT_EQ(project->GetDrawMode(), c.stored) << c.in;
        EXPECT_EQ(project->DrawsParticles(), c.particles) << c.in;
        EXPECT_EQ(project->DrawsStructures(), c.structures) << c.in;
        EXPECT_TRUE(project->structuresDirty()) << c.in;
    }
}

TEST_F(ParticleSystemTest, StructureStyleFallsBackToNoneWhenUnsupported) {
    // Style 3 means none. An unsupported style, including 0, is stored as 3, and so is 7 even when
    // the project supports everything. Styles 1 and 2 give the pass of the same number; 0 and 3
    // both give pass 0, so the pass alone does not tell them apart.
    const struct {
        bool supported;
        int in, stored, pass;
    } cases[] = {
        {false, 0, 3, 0}, {false, 2, 3, 0}, {true, 0, 0, 0}, {true, 1, 1, 1},
        {true, 2, 2, 2},  {true, 3, 3, 0},  {true, 7, 3, 0},
    };
    for (const auto& c : cases) {
        project->supportAllStyles = c.supported;
        project->clearStructuresDirty();
        project->SetStructureStyle(c.in);
        EXPECT_EQ(project->GetStructureStyle(), c.stored) << c.supported << " " << c.in;
        EXPECT_EQ(project->GetStructurePass(), c.pass) << c.supported << " " << c.in;
        EXPECT_TRUE(project->structuresDirty());
    }
}

TEST_F(ParticleSystemTest, SampleMatrixMarksStructuresDirtyOnlyWhenItChanges) {
    const math::Matrix moved = math::MatrixTranslation(0.25f, 0.0f, 0.0f);
    project->clearStructuresDirty();
    project->SetSampleMatrix(moved);
    EXPECT_TRUE(project->structuresDirty());
    project->clearStructuresDirty();
    // The same matrix again must leave the flag down, or lines would be integrated anew each time
    // an unchanged matrix is set.
    project->SetSampleMatrix(moved);
    EXPECT_FALSE(project->structuresDirty());
    math::Matrix out;
    project->GetSampleMatrix(&out);
    EXPECT_TRUE(MatrixNear(out, moved, 0.0f));
}

TEST_F(ParticleSystemTest, SettersThatDirtyRebuildOrRestart) {
    project->clearStructuresDirty();
    project->SetStepSize(0.5f);
    EXPECT_TRUE(project->structuresDirty());
    project->clearStructuresDirty();
    project->SetCurlScale(3.0f);
    EXPECT_TRUE(project->structuresDirty());
    EXPECT_EQ(project->GetCurlScale(), 3.0f);

    // The list is cleared so that the comparison below sees just the rebuilds of the next two
    // setters.
    project->calls.clear();
    project->SetStructureLength(100);
    project->SetStructureCount(8, 4);
    EXPECT_EQ(project->GetStructureLength(), 100);
    EXPECT_EQ(project->GetStructureCount(), 32);
    // One rebuild for each setter: length and count do not wait for each other.
    EXPECT_EQ(project->calls, (std::vector<std::string>{"RebuildStructures", "RebuildStructures"}));

    project->initFlatArgs.clear();
    project->SetLifetimeVariance(0.0f);
    project->SetRandomStart(false);
    EXPECT_EQ(project->GetLifetimeVariance(), 0.0f);
    EXPECT_FALSE(project->GetRandomStart());
    // Both values take part in seeding, so each change restarts the particles once.
    EXPECT_EQ(project->initFlatArgs.size(), 2u);
}

TEST_F(ParticleSystemTest, FlatSeedingExactlyWhenFieldScaleZIsAtMostATenth) {
    // The limit belongs to the flat side: 0.1 is flat and 0.10001 is not. The sign is not removed,
    // so -1 counts as flat too.
    const struct {
        float z;
        bool flat;
    } cases[] = {{1.0f, false}, {0.1f, true}, {0.10001f, false}, {0.0f, true}, {-1.0f, true}};
    for (const auto& c : cases) {
        project->initFlatArgs.clear();
        project->setFieldScale(math::Vector3(1.0f, 1.0f, c.z));
        // Exactly one restart is required before the first entry is read.
        ASSERT_EQ(project->initFlatArgs.size(), 1u);
        EXPECT_EQ(project->initFlatArgs[0], c.flat) << c.z;
    }
}

TEST_F(ParticleSystemTest, ParticleParametersAreStoredAsFloatsAndReadTruncated) {
    project->SetParticleParameters(12, 255, 800);
    int size, maxSize, lifetime;
    project->GetParticleParameters(&size, &maxSize, &lifetime);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(maxSize, 255);
    EXPECT_EQ(lifetime, 800);
    // Size, maximum size and lifetime go to x, y and z in that order, and w keeps its 0.
    EXPECT_EQ(project->partParams(), math::Vector4(12.0f, 255.0f, 800.0f, 0.0f));
}

TEST_F(ParticleSystemTest, DirectionsAreNeededForAlignedSpritesOrShadedPoints) {
    project->SetAlignedSprites(true);
    EXPECT_TRUE(project->NeedsParticleDirections());
    project->SetAlignedSprites(false);
    EXPECT_FALSE(project->NeedsParticleDirections());
    // The flag is raised directly, so the answer depends on the flag and not on what the full
    // setter does besides.
    project->setShadedPointsFlag(true);
    EXPECT_TRUE(project->NeedsParticleDirections());
}

// ---- particle count ------------------------------------------------------------------------

TEST_F(ParticleSystemTest, TotalCountSplitsTheExponentWiderSideFirst) {
    const struct {
        int n, width, height;
    } cases[] = {
        {1, 1, 1},          {2, 2, 1},           {3, 2, 1},           {4, 2, 2},
        {1000, 32, 16},     {1 << 17, 512, 256}, {1 << 20, 1024, 1024}, {1 << 21, 2048, 1024},
        {0, 1, 1},          {-5, 1, 1},
    };
    for (const auto& c : cases) {
        // A fresh project for each case, so a size left by the case before cannot pass for the
        // right answer.
        auto p = std::make_unique<RecordingProject>();
        p->SetParticleCountTotal(c.n);
        // The -1 values would show up if the size were not written.
        int size[2] = {-1, -1};
        p->GetParticleTextureSize(size);
        EXPECT_EQ(size[0], c.width) << c.n;
        EXPECT_EQ(size[1], c.height) << c.n;
        // The invariant: count = width x height = vertex count = CPU array lengths.
        EXPECT_EQ(p->GetParticleCount(), c.width * c.height) << c.n;
        EXPECT_EQ(p->GetParticleVertexCount(), c.width * c.height) << c.n;
        // The CPU arrays have to follow the texture size. 1000 is rounded down to 2 to the power
        // 9; the exponent splits into 5 and 4, giving 32 x 16 = 512 records.
        EXPECT_EQ(p->startRecords(), static_cast<std::size_t>(c.width * c.height)) << c.n;
        EXPECT_EQ(p->colorRecords(), static_cast<std::size_t>(c.width * c.height)) << c.n;
    }
}

TEST_F(ParticleSystemTest, ResizeKeepsTheInvariantAndRefusesImpossibleSizes) {
    project->SetParticleCount(64, 32);
    EXPECT_EQ(project->GetParticleCount(), 2048);
    EXPECT_EQ(project->GetParticleVertexCount(), 2048);

    // Sizes that cannot be a particle texture leave everything as it was.
    const int refused[][2] = {{0, 16}, {16, 0}, {-4, 4}, {1 << 16, 1 << 16}};
    // The last pair has 2 to the power 32 texels, which does not fit in a 32-bit int, so a product
    // taken without a check could wrap to 0.
    for (const auto& r : refused) {
        project->SetParticleCount(r[0], r[1]);
        int size[2];
        project->GetParticleTextureSize(size);
        EXPECT_EQ(size[0], 64) << r[0] << "x" << r[1];
        EXPECT_EQ(size[1], 32) << r[0] << "x" << r[1];
        // The start records must also keep their length; otherwise a refusal would leave the
        // texture size and the array out of step.
        EXPECT_EQ(project->startRecords(), 2048u);
    }

    // The vertex count can be set apart; the next real resize restores the invariant.
    project->SetParticleVertexCount(7);
    // This setter changes the drawn number of vertices without touching the textures or arrays.
    EXPECT_EQ(project->GetParticleVertexCount(), 7);
    project->SetParticleCount(8, 8);
    EXPECT_EQ(project->GetParticleVertexCount(), 64);
    EXPECT_EQ(project->colorRecords(), 64u);
}

// ---- matrices ------------------------------------------------------------------------------

TEST_F(ParticleSystemTest, MatricesComposeInRowVectorOrder) {
    // With row vectors the left factor acts first, so this world turns the object and then moves
    // it.
    const math::Matrix world = math::MatrixRotationY(0.3f) * math::MatrixTranslation(1, 2, 3);
    const math::Matrix view = math::MatrixLookAtLH({0, 0, -10}, {0, 0, 0}, {0, 1, 0});
    const math::Matrix proj = math::MatrixPerspectiveFovLH(0.785398f, 1.5f, 0.1f, 100.0f);

    // The application sets world and view first, then the projection.
    project->SetWorldViewMatrices(world, view);
    project->SetProjectionMatrix(proj);
    // The world matrix is stored as given, so no tolerance is allowed; the products below are
    // computed and get one.
    EXPECT_TRUE(MatrixNear(project->world(), world, 0.0f));
    EXPECT_TRUE(MatrixNear(project->worldView(), world * view));
    EXPECT_TRUE(MatrixNear(project->worldViewProjection(), world * view * proj));
    // The inverse transpose carries normals. Inverting adds rounding error, hence the wider
    // tolerance.
    EXPECT_TRUE(MatrixNear(project->worldViewInvTrans(),
                           math::MatrixTranspose(*math::MatrixInverse(world * view)), 1e-4f));

    // A new world keeps the stored projection.
    const math::Matrix world2 = math::MatrixScaling(2, 2, 2);
    project->SetWorldViewMatrices(world2, view);
    // The projection is not set again: the setter has to rebuild the full product from the stored
    // one.
    EXPECT_TRUE(MatrixNear(project->worldViewProjection(), world2 * view * proj));
}

TEST_F(ParticleSystemTest, FieldWorldMatrixIsStartTimesFieldScaling) {
    project->setFieldScale(math::Vector3(2.0f, 1.0f, 0.5f));
    // A rotation is used as the second factor because it does not commute with an uneven scale, so
    // the wrong order would fail.
    const math::Matrix scaling = math::MatrixRotationZ(0.5f);
    project->setFieldScaling(scaling);
    math::Matrix m;
    project->GetFieldWorldMatrix(&m);
    EXPECT_TRUE(MatrixNear(m, math::MatrixScaling(2.0f, 1.0f, 0.5f) * scaling));

    math::Vector3 inv;
    project->GetInverseFieldScale(&inv);
    // Each component is inverted on its own: 1/2, 1/1 and 1/0.5.
    EXPECT_EQ(inv, math::Vector3(0.5f, 1.0f, 2.0f));
}

TEST_F(ParticleSystemTest, FieldViewMatricesUndoTheFieldScaleAroundTheBox) {
    project->setFieldScale(math::Vector3(2.0f, 4.0f, 3.0f));
    const math::Matrix view = math::MatrixLookAtLH({0, 0, -10}, {0, 0, 0}, {0, 1, 0});
    const math::Matrix proj = math::MatrixPerspectiveFovLH(0.785398f, 1.0f, 0.1f, 100.0f);
    // An identity world leaves the view and the projection as the factors after the field part.
    project->SetWorldViewMatrices(math::MatrixIdentity(), view);
    project->SetProjectionMatrix(proj);

    math::Matrix clip, fieldView, invTrans;
    project->GetFieldViewMatrices(&clip, &fieldView, &invTrans);
    // The matrix brings the scaled field box back to the unit cube. The box spans -0.5 to 1.5 in
    // x, 0 to 4 in y and -1 to 2 in z: centred on 0.5 in x and z, standing on 0 in y. For x = 1.5
    // this gives (1.5 + 0.5) * 0.5 = 1, and for z = 2 it gives (2 + 1) / 3 = 1.
    const math::Matrix a = math::MatrixTranslation(0.5f, 0.0f, 1.0f) *
                           math::MatrixScaling(0.5f, 0.25f, 1.0f / 3.0f);
    EXPECT_TRUE(MatrixNear(clip, a * view * proj));
    EXPECT_TRUE(MatrixNear(fieldView, a * view));
    EXPECT_TRUE(MatrixNear(invTrans, math::MatrixTranspose(*math::MatrixInverse(a * view)), 1e-4f));
}

// ---- small operations ----------------------------------------------------------------------

TEST_F(ParticleSystemTest, ContainsPositionComparesXYZExactly) {
    // The w values differ from each other and play no part in the match.
    const math::Vector4 list[] = {{0.5f, 0.25f, 0.0f, 9.0f}, {1.0f, 1.0f, 1.0f, 0.0f}};
    EXPECT_TRUE(project->ContainsPosition(0.5f, 0.25f, 0.0f, list, 2));
    EXPECT_TRUE(project->ContainsPosition(1.0f, 1.0f, 1.0f, list, 2));
    // There is no tolerance: a difference of 1e-7 in z is already another position.
    EXPECT_FALSE(project->ContainsPosition(0.5f, 0.25f, 1e-7f, list, 2));
    // With a count of 1 the second entry is out of reach, although it would match.
    EXPECT_FALSE(project->ContainsPosition(1.0f, 1.0f, 1.0f, list, 1));
    // A count of 0 must not read the list, so null is allowed with it.
    EXPECT_FALSE(project->ContainsPosition(0.0f, 0.0f, 0.0f, nullptr, 0));
}

TEST_F(ParticleSystemTest, FrameRenderDrawsWhatTheDrawModeAsks) {
    const struct {
        int mode;
        std::vector<std::string> calls;
    } cases[] = {
        {0, {"RenderGeometry", "RenderParticles"}},
        {1, {"RenderGeometry", "RenderStructures"}},
        {2, {"RenderGeometry", "RenderParticles", "RenderStructures"}},
    };
    for (const auto& c : cases) {
        project->SetDrawMode(c.mode);
        // Cleared after the mode is set, so calls made by that setter do not mix with those of the
        // frame.
        project->calls.clear();
        // The null device works because the render overrides record their names and do not use it.
        project->OnFrameRender(nullptr, 0.0, 0.0f);
        EXPECT_EQ(project->calls, c.calls) << c.mode;
    }
}

TEST_F(ParticleSystemTest, HandleCollisionsBuildsCellsThenCollides) {
    project->calls.clear();
    project->HandleCollisions();
    // Order matters here: the collision step looks for neighbours in the cells, so they have to be
    // built for the current positions first.
    EXPECT_EQ(project->calls,
              (std::vector<std::string>{"BuildCollisionCells", "CollideParticles"}));
}

TEST_F(ParticleSystemTest, DeviceOperationsWithoutADeviceSucceedAndTouchNothing) {
    EXPECT_EQ(project->CreateParticleTextures(nullptr), S_OK);
    EXPECT_EQ(project->CreateParticleRenderTargets(nullptr), S_OK);
    // Without a device these calls report success, so settings can be applied to a project before
    // its device exists.
    EXPECT_EQ(project->RestartParticles(), S_OK);
    project->ResetParticles();
    EXPECT_EQ(project->device(), nullptr);
    EXPECT_EQ(project->GetTransferFunctionTexture(), nullptr);
}

// ---- device check --------------------------------------------------------------------------

using gltest::FakeAdapter;

TEST(ParticleSystemDeviceCheck, NeedsShaderModel3AndTheThreeFloatFormats) {
    using gfx::Format;
    const std::vector<Format> all = {Format::A32B32G32R32F, Format::A16B16G16R16F,
                                     Format::G16R16F};
    // Each refused case takes away one requirement and leaves the others, so a refusal can be
    // traced to that one.
    const struct {
        const char* name;
        std::uint32_t vs, ps;
        std::vector<Format> formats;
        bool accepted;
    } cases[] = {
        {"everything", gfx::VertexShaderVersion(3, 0), gfx::PixelShaderVersion(3, 0), all, true},
        {"pixel 2.0", gfx::VertexShaderVersion(3, 0), gfx::PixelShaderVersion(2, 0), all, false},
        {"vertex 2.0", gfx::VertexShaderVersion(2, 0), gfx::PixelShaderVersion(3, 0), all, false},
        {"no G16R16F", gfx::VertexShaderVersion(3, 0), gfx::PixelShaderVersion(3, 0),
         {Format::A32B32G32R32F, Format::A16B16G16R16F}, false},
        {"no float32", gfx::VertexShaderVersion(3, 0), gfx::PixelShaderVersion(3, 0),
         {Format::A16B16G16R16F, Format::G16R16F}, false},
    };
    for (const auto& c : cases) {
        // A new adapter for each case answers for just the formats listed in that case.
        FakeAdapter adapter;
        adapter.supported = c.formats;
        gfx::Caps caps;
        caps.VertexShaderVersion = c.vs;
        caps.PixelShaderVersion = c.ps;
        EXPECT_EQ(ParticleSystem::IsDeviceAcceptable(&caps, &adapter, Format::X8R8G8B8),
                  c.accepted)
            << c.name;
    }
    gfx::Caps caps;
    caps.VertexShaderVersion = gfx::VertexShaderVersion(3, 0);
    caps.PixelShaderVersion = gfx::PixelShaderVersion(3, 0);
    // The shader versions are sufficient here, so the missing adapter causes the refusal. The next
    // line also leaves out the caps.
    EXPECT_FALSE(ParticleSystem::IsDeviceAcceptable(&caps, nullptr, Format::X8R8G8B8));
    EXPECT_FALSE(ParticleSystem::IsDeviceAcceptable(nullptr, nullptr, Format::X8R8G8B8));
}

// ---- settings dialog -----------------------------------------------------------------------

/// A project class that builds its own dialog the way project classes do.
class DialogProject : public RecordingProject {
public:
    // During base construction a virtual call does not reach this class, so the constructor has to
    // call InitGUI itself. The dialog is then set up a second time with the manager the base
    // already holds.
    DialogProject() { InitGUI(m_pDialogResourceManager); }
    void InitGUI(CDXUTDialogResourceManager* pManager) override {
        m_pDialogResourceManager = pManager;
        m_SettingsDialog.Init(pManager, true);
        // Only the size and caption text change. Caption height and the minimised state stay as
        // the base set them, which a test below checks.
        m_SettingsDialog.SetSize(350, 260);
        m_SettingsDialog.SetCaptionText(std::string(GetProjectDescription()) + " Settings");
        // The tests address the controls by these numbers: 1 and 2 are labels, 3 is the edit box
        // and 4 the button.
        m_SettingsDialog.AddStatic(1, "", 10, 10, 200, 20);
        m_SettingsDialog.AddStatic(2, "", 10, 30, 200, 20);
        m_SettingsDialog.AddEditBox(3, "", 10, 60, 100, 30);
        m_SettingsDialog.AddButton(4, "Go", 10, 100, 80, 22);
    }
};

TEST_F(ParticleSystemTest, BaseDialogIsAMinimisedProjectSettingsDialog) {
    CDXUTDialog& d = project->settings();
    EXPECT_STREQ(d.GetCaptionText(), "Project Settings");
    EXPECT_TRUE(d.IsCaptionEnabled());
    EXPECT_EQ(d.GetCaptionHeight(), 20);
    EXPECT_EQ(d.GetWidth(), 200);
    EXPECT_EQ(d.GetHeight(), 200);
    EXPECT_TRUE(d.GetMinimized());
    D3DCOLOR colors[4];
    d.GetBackgroundColors(colors);
    // The colours come in two equal pairs, so the background is a gradient between two colours.
    // All have alpha 0xE6, about 90 percent opaque.
    EXPECT_EQ(colors[0], 0xE6780532u);
    EXPECT_EQ(colors[1], 0xE6780532u);
    EXPECT_EQ(colors[2], 0xE678B464u);
    EXPECT_EQ(colors[3], 0xE678B464u);
    EXPECT_TRUE(manager.IsRegistered(&d));
    EXPECT_EQ(d.GetManager(), &manager);
}

TEST_F(ParticleSystemTest, DeletingAProjectUnregistersItsDialog) {
    // The dialog of the fixture's own project is already in this count.
    const int before = manager.GetDialogCount();
    auto p = std::make_unique<DialogProject>();
    // The base constructor and the InitGUI call of DialogProject both set up the same dialog, yet
    // the count rises by one.
    EXPECT_EQ(manager.GetDialogCount(), before + 1); // a second Init registers nothing more
    p.reset();
    // Destruction has to remove the entry, or the manager would keep a pointer to a dialog that no
    // longer exists.
    EXPECT_EQ(manager.GetDialogCount(), before);
}

TEST_F(ParticleSystemTest, ProjectDialogKeepsTheBaseLookAndGetsItsOwnCaption) {
    DialogProject p;
    EXPECT_STREQ(p.settings().GetCaptionText(), "Recording Settings");
    EXPECT_EQ(p.settings().GetWidth(), 350);
    EXPECT_EQ(p.settings().GetCaptionHeight(), 20);
    EXPECT_TRUE(p.settings().GetMinimized());
}

TEST_F(ParticleSystemTest, LabelsAndEditBoxesOfTheSettingsDialog) {
    DialogProject p;
    p.SetLoadedBlocksLabel(12);
    // The label has two spaces before the number.
    EXPECT_STREQ(p.settings().GetStatic(1)->GetText(), "Loaded  12 Blocks");
    p.SetLabelFloat("Scale", 2, 0.125f);
    EXPECT_STREQ(p.settings().GetStatic(2)->GetText(), "Scale 0.125");
    p.SetLabelFloat("Big", 2, 1.5e7f);
    // The number takes the short form of printf's %g: plain digits for 0.125 and an exponent for
    // 1.5e7.
    EXPECT_STREQ(p.settings().GetStatic(2)->GetText(), "Big 1.5e+07");
    p.SetFieldSizeLabel(2, 64, 32, 16, "");
    EXPECT_STREQ(p.settings().GetStatic(2)->GetText(), "Field Size: 64 32 16");

    const struct {
        const char* text;
        float value;
    } cases[] = {{"abc", 0.0f}, {"2.5e-3", 0.0025f}, {"  -4.5xyz", -4.5f}, {"", 0.0f}};
    // This read takes the leading number and ignores the rest, so "  -4.5xyz" gives -4.5. Text
    // with no number gives 0, the same result as a typed 0.
    for (const auto& c : cases) {
        p.settings().GetEditBox(3)->SetText(c.text);
        EXPECT_FLOAT_EQ(p.GetEditBoxFloat(3), c.value) << c.text;
        // The 99 shows that the output is written even when the text holds no number.
        float f = 99.0f;
        p.ReadEditBoxFloat(3, &f);
        EXPECT_FLOAT_EQ(f, c.value) << c.text;
    }
    // The checked read takes only a whole finite number.
    const struct {
        const char* text;
        bool ok;
        float value;
    } numbers[] = {{"2.5e-3", true, 0.0025f}, {" -4.5 ", true, -4.5f}, {"+7", true, 7.0f},
                   {"abc", false, 0}, {"", false, 0}, {"  -4.5xyz", false, 0},
                   {"1e", false, 0}, {"inf", false, 0}, {"1e99", false, 0}};
    for (const auto& c : numbers) {
        p.settings().GetEditBox(3)->SetText(c.text);
        float f = 99.0f;
        EXPECT_EQ(p.ReadEditBoxNumber(3, &f), c.ok) << c.text;
        // On refusal the output keeps its old value of 99, so a caller can leave the current
        // setting in place.
        EXPECT_FLOAT_EQ(f, c.ok ? c.value : 99.0f) << c.text;
    }
    float untouched = 5.0f;
    EXPECT_FALSE(p.ReadEditBoxNumber(77, &untouched)); // no such box
    // An unknown control number is handled like bad text: false, and the value stays.
    EXPECT_EQ(untouched, 5.0f);
}

TEST_F(ParticleSystemTest, CenterSettingsDialogPlacesTheCurrentProjectsDialog) {
    g_pParticleSystem = project.get();
    // The argument is the centre in x. With a dialog width of 200 the left edge lands at 500 - 100
    // = 400.
    ParticleSystem::CenterSettingsDialog(500);
    POINT pt = project->settings().GetLocation();
    EXPECT_EQ(pt.x, 400);
    EXPECT_EQ(pt.y, 10);
}

TEST_F(ParticleSystemTest, ClicksInTheSettingsDialogReachTheCurrentProject) {
    // This project is the current one, while the fixture's project exists beside it; the test
    // shows that events go to the current one alone.
    DialogProject p;
    g_pParticleSystem = &p;
    CDXUTDialog& d = p.settings();
    // The dialog starts minimised, so it is opened before the button is clicked.
    d.SetMinimized(false);
    d.SetLocation(100, 50);
    // Button 4 at (10, 100) under the 20-pixel caption: client point (20, 110).
    const LPARAM at = MAKELPARAM(100 + 20, 50 + 20 + 110);
    EXPECT_TRUE(ParticleSystem::StaticMsgProc(nullptr, WM_LBUTTONDOWN, MK_LBUTTON, at));
    // Press and release at the same point make one click, and one event is expected for the pair.
    EXPECT_TRUE(ParticleSystem::StaticMsgProc(nullptr, WM_LBUTTONUP, 0, at));
    ASSERT_EQ(p.guiEvents.size(), 1u);
    EXPECT_EQ(p.guiEvents[0], std::make_pair(EVENT_BUTTON_CLICKED, 4));
    // The base project's handler sees nothing of it.
    EXPECT_TRUE(project->guiEvents.empty());
    // The local project is about to be destroyed, so the global pointer is cleared first. With no
    // current project the message counts as unhandled.
    g_pParticleSystem = nullptr;
    EXPECT_FALSE(ParticleSystem::StaticMsgProc(nullptr, WM_LBUTTONDOWN, MK_LBUTTON, at));
}

TEST_F(ParticleSystemTest, DeletedEventTargetGetsNoLaterEvents) {
    auto p = std::make_unique<DialogProject>();
    g_pParticleSystem = p.get();
    // A message is sent while the project is current, so anything the event path remembers about
    // it is set before it is deleted.
    ParticleSystem::StaticMsgProc(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(0, 0));
    // The pointer is cleared before the project is deleted, so it does not point at freed memory
    // in between.
    g_pParticleSystem = nullptr;
    p.reset();
    // An event raised after the target is gone (by a dialog that kept the callback) goes nowhere.
    ParticleSystem::StaticOnGUIEvent(EVENT_BUTTON_CLICKED, 4, nullptr, nullptr);
    // Reaching this line is the result that counts: there is no project left whose record could be
    // examined.
    SUCCEED();
}

} // namespace
