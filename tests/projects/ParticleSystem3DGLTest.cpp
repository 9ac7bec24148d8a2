// The 3D vector-field project on the GPU: particles advected through small analytic fields
// against their exact paths.
#include "projects/ParticleSystem3D.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/support/GLTest.h"
#include "tests/support/particles/ParticleFixture.h"

namespace {

namespace fs = std::filesystem;

class FieldProject : public ParticleSystem3D {
public:
    using ParticleSystem3D::m_bEmbeddedRK;
    using ParticleSystem3D::m_bShowRKError;
    using ParticleSystem3D::m_bUseColor;
    using ParticleSystem3D::m_iLineTilesX;
    using ParticleSystem3D::m_iLineTextureWidth;
    using ParticleSystem3D::m_pLinePositionSurface;
    using ParticleSystem3D::m_pLinePositionTexture;
    using ParticleSystem3D::m_pLineStartTexture;
    using ParticleSystem3D::m_pLineStepTexture;
    gfx::Texture* CurrentPositions() const { return m_pPositionTexture[m_iPositionIndex]; }
    gfx::Texture* Colors() const { return m_pColorTexture; }
    void UserEvent(int id) { OnGUIEvent(0, id, GetSettingsDialog().GetControl(id)); }
};

/// A four-component float field of n^3 points; `velocity` gets the texel centre in texture
/// space and returns the field value (voxels per unit time).
std::string WriteField(const std::string& path, int n,
                       const std::function<math::Vector3(math::Vector3)>& velocity) {
    std::ofstream out(path, std::ios::binary);
    const std::int32_t header[6] = {n, n, n, 4, 0, 0};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    for (int z = 0; z < n; ++z) {
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const math::Vector3 t((x + 0.5f) / n, (y + 0.5f) / n, (z + 0.5f) / n);
                const math::Vector3 v = velocity(t);
                const float value[4] = {v.x, v.y, v.z, Vec3Length(v)};
                out.write(reinterpret_cast<const char*>(value), sizeof value);
            }
        }
    }
    return path;
}

class ParticleSystem3DGLTest : public gltest::GLTest {
public:
    static void SetUpTestSuite() {
        gltest::GLTest::SetUpTestSuite();
        s_media = std::make_unique<particles::MediaFolder>();
        s_project = std::make_unique<FieldProject>();
        s_project->SetParticleCount(8, 8);
        gfx::SurfaceDesc desc;
        desc.Width = desc.Height = kBackBufferSize;
        if (FAILED(s_project->OnCreateDevice(device(), &desc)) ||
            FAILED(s_project->OnResetDevice(device(), &desc))) {
            std::fprintf(stderr, "field project: device creation failed\n");
        }
    }
    static void TearDownTestSuite() {
        if (s_project) {
            s_project->OnLostDevice();
            s_project->OnDestroyDevice();
            s_project.reset();
        }
        s_media.reset();
        gltest::GLTest::TearDownTestSuite();
    }

protected:
    static constexpr int kN = 16;

    void Load(const std::string& name, const std::function<math::Vector3(math::Vector3)>& v) {
        ASSERT_TRUE(s_project->LoadProject(WriteField(s_media->path() + "/" + name, kN, v).c_str()));
        ASSERT_NE(s_project->GetFieldTexture(), nullptr);
        s_project->SetStepSize(1.0f);
        // Fresh seeds and lives for every test, whatever the earlier tests did to the particles.
        s_project->RestartParticles();
        s_project->ResetParticles();
    }
    static std::vector<math::Vector4> Positions() {
        return readbackAs<math::Vector4>(s_project->CurrentPositions());
    }
    static void Step() {
        s_project->SetAdvect(true);
        s_project->OnFrameMove(device(), 0.0, 0.0f);
    }

    static inline std::unique_ptr<particles::MediaFolder> s_media;
    static inline std::unique_ptr<FieldProject> s_project;
};

TEST_F(ParticleSystem3DGLTest, UniformFlowMovesEveryParticleByStepTimesVelocity) {
    // 2 voxels per unit time along x in a 16^3 field: one Euler step of h = 1 moves 1/8.
    Load("uniform.field", [](math::Vector3) { return math::Vector3(2.0f, 0.0f, 0.0f); });
    s_project->m_bEmbeddedRK = false;
    const std::vector<math::Vector4> before = Positions();
    Step();
    const std::vector<math::Vector4> after = Positions();
    ASSERT_EQ(before.size(), 64u);
    int moved = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const bool respawned = after[i].w > before[i].w || before[i].x > 1.0f || before[i].x < 0.0f;
        if (respawned) {
            continue;
        }
        ++moved;
        EXPECT_NEAR(after[i].x - before[i].x, 0.125f, 1e-4f) << "particle " << i;
        EXPECT_NEAR(after[i].y, before[i].y, 1e-5f) << "particle " << i;
        EXPECT_NEAR(after[i].z, before[i].z, 1e-5f) << "particle " << i;
    }
    EXPECT_GT(moved, 40);
}

TEST_F(ParticleSystem3DGLTest, SolidBodyRotationKeepsParticlesOnTheirCircles) {
    // v = omega x (p - centre) in texture space, stored in voxels per unit time. The field is
    // linear, so trilinear sampling is exact away from the outer half texel.
    const float omega = 0.05f;
    Load("rotation.field", [omega](math::Vector3 t) {
        return math::Vector3(-omega * (t.y - 0.5f), omega * (t.x - 0.5f), 0.0f) * float(kN);
    });
    s_project->m_bEmbeddedRK = true;
    const std::vector<math::Vector4> start = Positions();
    const int steps = 20;
    for (int s = 0; s < steps; ++s) {
        Step();
    }
    const std::vector<math::Vector4> end = Positions();
    const float angle = omega * float(steps);
    int checked = 0;
    for (std::size_t i = 0; i < start.size(); ++i) {
        const float dx = start[i].x - 0.5f, dy = start[i].y - 0.5f;
        const float r = std::sqrt(dx * dx + dy * dy);
        const bool respawned = end[i].w > start[i].w;
        if (respawned || r > 0.5f - 1.0f / kN) {
            continue;
        }
        ++checked;
        const float ex = 0.5f + dx * std::cos(angle) - dy * std::sin(angle);
        const float ey = 0.5f + dx * std::sin(angle) + dy * std::cos(angle);
        EXPECT_NEAR(end[i].x, ex, 2e-3f) << "particle " << i;
        EXPECT_NEAR(end[i].y, ey, 2e-3f) << "particle " << i;
        EXPECT_NEAR(end[i].z, start[i].z, 1e-5f) << "particle " << i;
        const float er = std::hypot(end[i].x - 0.5f, end[i].y - 0.5f);
        EXPECT_NEAR(er, r, 1e-3f) << "radius of particle " << i;
    }
    EXPECT_GT(checked, 20);
}

TEST_F(ParticleSystem3DGLTest, FieldTextureHoldsTheFileAsHalves) {
    Load("ramp.field", [](math::Vector3 t) { return math::Vector3(t.x, -t.y, 2.0f * t.z); });
    gfx::VolumeTexture* field = s_project->GetFieldTexture();
    gfx::VolumeDesc desc{};
    ASSERT_TRUE(SUCCEEDED(field->GetLevelDesc(0, &desc)));
    EXPECT_EQ(desc.Width, unsigned(kN));
    EXPECT_EQ(desc.Depth, unsigned(kN));
    EXPECT_EQ(desc.Format, gfx::Format::A16B16G16R16F);
    gfx::LockedBox box;
    ASSERT_TRUE(SUCCEEDED(field->LockBox(0, &box, nullptr, gfx::Lock::ReadOnly)));
    const auto* bytes = static_cast<const std::uint8_t*>(box.pBits);
    for (int z : {0, 7, 15}) {
        for (int y : {0, 15}) {
            for (int x : {0, 3, 15}) {
                const auto* h = reinterpret_cast<const math::Float16*>(
                    bytes + z * box.SlicePitch + y * box.RowPitch + x * 8);
                EXPECT_EQ(math::Float16To32(h[0]), math::Float16To32(math::Float32To16((x + 0.5f) / kN)));
                EXPECT_EQ(math::Float16To32(h[2]),
                          math::Float16To32(math::Float32To16(2.0f * (z + 0.5f) / kN)));
            }
        }
    }
    field->UnlockBox(0);
}

TEST_F(ParticleSystem3DGLTest, FieldScaleMultipliesTheVelocity) {
    Load("uniform2.field", [](math::Vector3) { return math::Vector3(2.0f, 0.0f, 0.0f); });
    s_project->m_bEmbeddedRK = false;
    CDXUTEditBox* box = s_project->GetSettingsDialog().GetEditBox(ParticleSystem3D::IDC_FIELD_SCALE_X);
    ASSERT_NE(box, nullptr);
    box->SetText("0.5");
    s_project->UserEvent(ParticleSystem3D::IDC_FIELD_SCALE_X);
    const std::vector<math::Vector4> before = Positions();
    Step();
    const std::vector<math::Vector4> after = Positions();
    int moved = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (after[i].w > before[i].w) {
            continue;
        }
        ++moved;
        EXPECT_NEAR(after[i].x - before[i].x, 0.0625f, 1e-4f) << "particle " << i;
    }
    EXPECT_GT(moved, 40);
    box->SetText("1.0");
    s_project->UserEvent(ParticleSystem3D::IDC_FIELD_SCALE_X);
}

TEST_F(ParticleSystem3DGLTest, TruncationErrorColourIsZeroInAUniformField) {
    // The embedded pair agrees exactly in a constant field: every particle that was integrated
    // (not returned to its start) shows the colour of no error, pure green.
    Load("uniform3.field", [](math::Vector3) { return math::Vector3(0.5f, 0.25f, 0.0f); });
    s_project->m_bEmbeddedRK = true;
    s_project->m_bUseColor = true;
    s_project->SetShowRKError(true);
    const std::vector<math::Vector4> before = Positions();
    Step();
    const std::vector<math::Vector4> after = Positions();
    const std::vector<std::uint32_t> colors = readbackAs<std::uint32_t>(s_project->Colors());
    int checked = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (after[i].w > before[i].w) {
            continue;
        }
        ++checked;
        EXPECT_EQ(colors[i] & 0x00FFFFFFu, 0x0000FF00u) << "particle " << i;
        // The life is put back after the error pass.
        EXPECT_LT(after[i].w, before[i].w) << "particle " << i;
    }
    EXPECT_GT(checked, 40);
    s_project->SetShowRKError(false);
}

TEST_F(ParticleSystem3DGLTest, LambdaTwoOfSolidBodyRotationIsMinusOmegaSquared) {
    // lambda-2 of a rotation with angular speed omega (per unit time, the field in voxels per
    // unit time) is -omega^2 everywhere; the colour is saturate(-lambda2 * L2 scale).
    const float omega = 0.002f;
    Load("rotation_l2.field", [omega](math::Vector3 t) {
        return math::Vector3(-omega * (t.y - 0.5f), omega * (t.x - 0.5f), 0.0f) * float(kN);
    });
    s_project->SetLambda2Scale(200000); // -lambda2 * scale = 0.8
    // Particles away from the field's outer voxels, where differences are one-sided.
    s_project->SetSampleMatrix(math::MatrixScaling(0.5f, 0.5f, 0.5f) *
                               math::MatrixTranslation(0.25f, 0.25f, 0.25f));
    s_project->ResetParticles();
    s_project->ComputeLambda2Colors();
    const std::vector<std::uint32_t> colors = readbackAs<std::uint32_t>(s_project->Colors());
    ASSERT_EQ(colors.size(), 64u);
    for (std::uint32_t c : colors) {
        EXPECT_NEAR(int((c >> 16) & 0xFF), 204, 4); // red 0.8
        EXPECT_NEAR(int((c >> 8) & 0xFF), 10, 4);   // green 0.2 * 0.2
        EXPECT_NEAR(int(c & 0xFF), 51, 4);          // blue 0.2
    }
    s_project->SetSampleMatrix(math::MatrixIdentity());
}

TEST_F(ParticleSystem3DGLTest, MeshBesideTheProjectIsLoadedWithNormals) {
    // flow.x beside flow.field: a box without normals, loaded as the scene mesh.
    particles::MediaFolder::WriteBox(s_media->path() + "/flow.x", 0.5f, 0.5f, 0.1f, 0.5f, 0.5f, 0.5f);
    Load("flow.field", [](math::Vector3) { return math::Vector3(1.0f, 0.0f, 0.0f); });
    EXPECT_EQ(s_project->GetSceneMeshSubsetCount(), 1u);
    // Drawing it (per-pixel lighting) leaves no GL error behind; the fixture checks after the test.
    s_project->OnFrameRender(device(), 0.0, 0.0f);
}

} // namespace

TEST_F(ParticleSystem3DGLTest, StructureStepsFollowAUniformFlowFromCellToCell) {
    // 2 voxels per unit time along x in a 16^3 field and h = 1/4: each Euler step moves 1/32.
    Load("uniform_lines.field", [](math::Vector3) { return math::Vector3(2.0f, 0.0f, 0.0f); });
    FieldProject& p = *s_project;
    p.m_bEmbeddedRK = false;
    p.SetStepSize(0.25f);
    p.SetDrawMode(1);
    p.SetStructureStyle(0);
    p.SetStructureCount(2, 2);
    p.SetStructureLength(6);
    ASSERT_NE(p.m_pLinePositionTexture.Get(), nullptr);
    constexpr float kDx = 1.0f / 32.0f;
    const int a = p.m_iLineTilesX, w = p.m_iLineTextureWidth;
    auto cellTexel = [&](const std::vector<math::Vector4>& lines, int k, int i, int j) {
        return lines[std::size_t((2 * (k / a) + j) * w + 2 * (k % a) + i)];
    };
    p.AdvectStructures(device());
    const auto lines = readbackAs<math::Vector4>(p.m_pLinePositionTexture);
    for (int k = 1; k < 6; ++k) {
        for (int j = 0; j < 2; ++j) {
            for (int i = 0; i < 2; ++i) {
                const math::Vector4 seed = cellTexel(lines, 0, i, j), got = cellTexel(lines, k, i, j);
                EXPECT_NEAR(got.x, seed.x + float(k) * kDx, 1e-5f) << "step " << k << " line " << i << "," << j;
                EXPECT_NEAR(got.y, seed.y, 1e-6f) << "step " << k << " line " << i << "," << j;
                EXPECT_NEAR(got.z, seed.z, 1e-6f) << "step " << k << " line " << i << "," << j;
            }
        }
    }
    // A second integration draws the same lines.
    p.AdvectStructures(device());
    EXPECT_EQ(readbackAs<math::Vector4>(p.m_pLinePositionTexture), lines);

    // A cell written from elsewhere than the head target is what the next step reads: here
    // cell 3 gets the seeds again, so step 3 starts from them.
    p.CopyToLineTexture(device(), 3, 1, p.m_pLinePositionSurface, p.m_pLineStartTexture);
    p.StructureStep(device(), 3);
    const auto heads = readbackAs<math::Vector4>(p.m_pLineStepTexture);
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(heads[std::size_t(j * 2 + i)].x, cellTexel(lines, 0, i, j).x + kDx, 1e-5f)
                << "line " << i << "," << j;
        }
    }
    p.SetStructureCount(0, 0);
    p.SetDrawMode(0);
}
