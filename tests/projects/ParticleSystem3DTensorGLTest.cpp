// The tensor project on the GPU: tensor textures, the eigen-decomposition pass against its CPU
// copy, advection along the principal direction, colour maps and records over a device reset.
#include "projects/ParticleSystem3DTensor.h"

#include <cmath>
#include <fstream>
#include <map>
#include <tuple>

#include "projects/TensorFile.h"
#include "tests/support/GLTest.h"
#include "tests/support/particles/ParticleFixture.h"

namespace {

// Drives one tensor project on a real device and reads its textures back to compare them with CPU
// results. Each test writes a small tensor field to the media folder, loads it, then restarts,
// resets and preprocesses the particles, which has to leave their eigenvalue and eigenvector
// texels filled; some tests go on to frame moves, a device reset or a depth sort. The project is
// shared by the whole suite, so settings such as advection or the colour scheme carry over from
// one test to the next. This subclass opens the protected settings and textures to the tests.
class GpuTensorProject : public ParticleSystem3DTensor {
public:
    using ParticleSystem3DTensor::m_bAdvect;
    using ParticleSystem3DTensor::m_bDeflectDirection;
    using ParticleSystem3DTensor::m_bColorMapPending;
    using ParticleSystem3DTensor::m_iColorMapScheme;
    // The index selects the current texture of the set, so call this again after a frame move or a
    // sort instead of keeping the pointer.
    gfx::Texture* Positions() const { return m_pPositionTexture[m_iPositionIndex]; }
    gfx::Texture* Eigenvalues() const { return m_pEigenvalueTexture; }
    gfx::Texture* Eigenvectors() const { return m_pEigenvectorTexture; }
    gfx::Texture* ColorMap() const { return m_pColorMapTexture; }
    gfx::Texture* Directions() const { return m_pDirectionTexture[m_iDirectionIndex]; }
};

/// R diag(l) R^T as the upper triangle.
tensor::Sym3 Rotated(const math::Matrix& R, const float l[3]) {
    // Computes D[i][j] as the sum over k of R[i][k] l[k] R[j][k], which makes column k of R the
    // eigenvector for l[k]. The tests take column 0 as the principal direction on this basis.
    float D[3][3] = {};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                D[i][j] += R(i, k) * l[k] * R(j, k);
            }
        }
    }
    // The order is xx, xy, xz, yy, yz, zz, the same order in which LoadUniform writes the file
    // records; the lower triangle is dropped because D is symmetric.
    return {D[0][0], D[0][1], D[0][2], D[1][1], D[1][2], D[2][2]};
}

// Rounds through half precision and back, so that an expected value carries the same rounding as a
// half-float texel and can be compared exactly.
float Half(float v) { return math::Float16To32(math::Float32To16(v)); }

class ParticleSystem3DTensorGLTest : public gltest::GLTest {
public:
    // The base class comes first because device() is needed below. The particle count is set
    // before the device objects are created; 8 by 8 gives the 64 texels that the readbacks expect.
    static void SetUpTestSuite() {
        gltest::GLTest::SetUpTestSuite();
        s_media = std::make_unique<particles::MediaFolder>();
        s_project = std::make_unique<GpuTensorProject>();
        s_project->SetParticleCount(8, 8);
        gfx::SurfaceDesc desc;
        desc.Width = desc.Height = kBackBufferSize;
        // The reset runs only if the creation succeeded. A failure is only printed here, so the
        // tests still start after it.
        if (FAILED(s_project->OnCreateDevice(device(), &desc)) ||
            FAILED(s_project->OnResetDevice(device(), &desc))) {
            std::fprintf(stderr, "tensor project: device creation failed\n");
        }
    }
    static void TearDownTestSuite() {
        // Mirrors the set-up in reverse: the project lets go of its device objects while the
        // device still exists, and the base class is torn down last.
        if (s_project) {
            s_project->OnLostDevice();
            s_project->OnDestroyDevice();
            s_project.reset();
        }
        s_media.reset();
        gltest::GLTest::TearDownTestSuite();
    }

protected:
    /// An n^3 field of one tensor (c = 1) everywhere, `nanVoxel` >= 0 marks one voxel NaN.
    static void LoadUniform(const std::string& name, int n, const tensor::Sym3& t,
                            int nanVoxel = -1) {
        const std::string path = s_media->path() + "/" + name;
        {
            // The inner scope closes the stream, so the file is completely written before
            // LoadProject opens it. The layout is three 32-bit sizes, then seven floats per voxel:
            // the confidence followed by the six tensor entries.
            std::ofstream out(path, std::ios::binary);
            const std::int32_t h[3] = {n, n, n};
            out.write(reinterpret_cast<const char*>(h), 12);
            const float nan = std::numeric_limits<float>::quiet_NaN();
            for (int i = 0; i < n * n * n; ++i) {
                const float r[7] = {1.0f, t[0], t[1], t[2], t[3], t[4], t[5]};
                // The confidence stays 1, so the voxel cannot be told from its neighbours by that
                // value; only the xx, xy, yy and zz entries are NaN.
                const float bad[7] = {1.0f, nan, nan, 0, nan, 0, nan};
                out.write(reinterpret_cast<const char*>(i == nanVoxel ? bad : r), sizeof r);
            }
        }
        // A failed ASSERT returns from this helper only; the calling test carries on after the
        // call.
        ASSERT_TRUE(s_project->LoadProject(path.c_str()));
        ASSERT_NE(s_project->GetTensorDiagTexture(), nullptr);
        // With a step size of 1 a particle advances by one voxel per move, which the advection
        // test relies on for its expected length.
        s_project->SetStepSize(1.0f);
        s_project->RestartParticles();
        s_project->ResetParticles();
        s_project->PreprocessParticles();
    }
    static std::vector<math::Vector4> Read(gfx::Texture* t) { return readbackAs<math::Vector4>(t); }
    static void Step() {
        // Advection stays switched on afterwards, so tests that need a paused project switch it
        // off themselves. The elapsed time is zero, yet a full step is expected: the step length
        // must not depend on the frame time.
        s_project->SetAdvect(true);
        s_project->OnFrameMove(device(), 0.0, 0.0f);
    }

    static inline std::unique_ptr<particles::MediaFolder> s_media;
    static inline std::unique_ptr<GpuTensorProject> s_project;
};

TEST_F(ParticleSystem3DTensorGLTest, DiagonalTexelHoldsTheScaledTensorAndConfidence) {
    const std::string path = s_media->path() + "/one.dti";
    {
        std::ofstream out(path, std::ios::binary);
        const std::int32_t h[3] = {1, 1, 1};
        // Confidence 0.5 and the diagonal 3, 2, 1. The expected texel is the diagonal times 2/3,
        // so 3 becomes 2, 2 becomes 4/3 and 1 becomes 2/3, while the confidence is stored
        // unscaled.
        const float r[7] = {0.5f, 3, 0, 0, 2, 0, 1};
        out.write(reinterpret_cast<const char*>(h), 12);
        out.write(reinterpret_cast<const char*>(r), sizeof r);
    }
    ASSERT_TRUE(s_project->LoadProject(path.c_str()));
    gfx::VolumeTexture* diag = s_project->GetTensorDiagTexture();
    ASSERT_NE(diag, nullptr);
    gfx::LockedBox box;
    ASSERT_TRUE(SUCCEEDED(diag->LockBox(0, &box, nullptr, gfx::Lock::ReadOnly)));
    // A texel is four half floats. With a single voxel the row and slice pitches play no part in
    // the addressing.
    const auto* h = static_cast<const math::Float16*>(box.pBits);
    EXPECT_EQ(math::Float16To32(h[0]), Half(2.0f));
    EXPECT_EQ(math::Float16To32(h[1]), Half(4.0f / 3.0f));
    EXPECT_EQ(math::Float16To32(h[2]), Half(2.0f / 3.0f));
    EXPECT_EQ(math::Float16To32(h[3]), 0.5f);
    diag->UnlockBox(0);
}

TEST_F(ParticleSystem3DTensorGLTest, EigenPassMatchesTheCpuForKnownRotations) {
    // The first set has two equal smaller eigenvalues and the last has two large ones close
    // together, 1.0 and 0.9, where the principal direction is more sensitive to rounding.
    const float values[][3] = {{1.7f, 0.3f, 0.3f}, {2.0f, 1.0f, 0.5f}, {1.0f, 0.9f, 0.1f}};
    for (int r = 0; r < 4; ++r) {
        const math::Matrix R = math::MatrixRotationYawPitchRoll(0.9f * r + 0.2f, 0.5f * r - 0.7f, 0.3f);
        for (const auto& v : values) {
            const tensor::Sym3 t = Rotated(R, v);
            LoadUniform("rot.dti", 4, t);
            // The GPU sees the half-float texels of s D.
            const float s = tensor::TensorScale(s_project->GetMaxEigenvalue());
            tensor::Sym3 h;
            for (int k = 0; k < 6; ++k) {
                // Scaling comes before rounding, as in the texture. Decomposing the unrounded
                // tensor would add the rounding difference to the error being measured.
                h[std::size_t(k)] = Half(s * t[std::size_t(k)]);
            }
            float l[3], e[3];
            tensor::Eigen(h, l, e);
            const auto ev = Read(s_project->Eigenvalues());
            const auto ec = Read(s_project->Eigenvectors());
            ASSERT_EQ(ev.size(), 64u);
            for (std::size_t i = 0; i < ev.size(); ++i) {
                // All three tolerances are relative to the largest eigenvalue, so a small one is
                // not held to a stricter bound than the precision of the whole tensor allows.
                EXPECT_NEAR(ev[i].x, l[0], 1e-3f * std::fabs(l[0])) << r;
                EXPECT_NEAR(ev[i].y, l[1], 1e-3f * std::fabs(l[0])) << r;
                EXPECT_NEAR(ev[i].z, l[2], 1e-3f * std::fabs(l[0])) << r;
                EXPECT_FLOAT_EQ(ev[i].w, 1.0f);
                // An eigenvector is defined only up to its sign, hence the absolute value. The
                // bound below is the cosine of one degree, about 0.99985.
                const float dot = std::fabs(ec[i].x * e[0] + ec[i].y * e[1] + ec[i].z * e[2]);
                EXPECT_GT(dot, std::cos(1.0f * 3.14159265f / 180.0f)) << r;
            }
        }
    }
}

TEST_F(ParticleSystem3DTensorGLTest, ParticlesMoveAlongThePrincipalDirectionAndColourByFA) {
    const math::Matrix R = math::MatrixRotationYawPitchRoll(0.5f, 0.3f, 0.2f);
    const float cigar[3] = {1.7f, 0.3f, 0.3f};
    // The principal direction: column 0 of R.
    const math::Vector3 u(R(0, 0), R(1, 0), R(2, 0));
    for (bool deflect : {true, false}) {
        LoadUniform("cigar.dti", 16, Rotated(R, cigar));
        s_project->m_bDeflectDirection = deflect;
        s_project->m_iColorMapScheme = 3;
        int checked = 0;
        for (int step = 0; step < 20; ++step) {
            // Read copies the texels to the CPU, so this snapshot survives the step that follows.
            const auto before = Read(s_project->Positions());
            Step();
            const auto after = Read(s_project->Positions());
            for (std::size_t i = 0; i < before.size(); ++i) {
                const math::Vector3 d(after[i].x - before[i].x, after[i].y - before[i].y,
                                      after[i].z - before[i].z);
                const float len = math::Vec3Length(d);
                // A step is one voxel of the 16^3 field; anything else is a restart.
                if (std::fabs(after[i].w - (before[i].w - 1.0f / 500.0f)) > 1e-5f) {
                    continue;
                }
                EXPECT_NEAR(len, 1.0f / 16.0f, 1e-4f);
                // Either sense along the axis is accepted, within two degrees.
                EXPECT_GT(std::fabs(math::Vec3Dot(d, u)) / len, std::cos(2.0f * 3.14159265f / 180.0f));
                ++checked;
            }
        }
        // At most 64 particles times 20 steps = 1280 moves can be checked per pass; the minimum
        // keeps the test from passing when nearly all were skipped as restarts.
        EXPECT_GT(checked, 200);
        // Direction-encoded FA: |u| FA.
        const float fa = tensor::FractionalAnisotropy(cigar);
        for (const math::Vector4& c : Read(s_project->ColorMap())) {
            EXPECT_NEAR(c.x, std::fabs(u.x) * fa, 1e-2f);
            EXPECT_NEAR(c.y, std::fabs(u.y) * fa, 1e-2f);
            EXPECT_NEAR(c.z, std::fabs(u.z) * fa, 1e-2f);
        }
    }
    // The loop ends with deflection off, and the project outlives this test, so the setting is put
    // back for the tests after it.
    s_project->m_bDeflectDirection = true;
    s_project->SetAdvect(false);
}

TEST_F(ParticleSystem3DTensorGLTest, RelativeAnisotropyColourMatchesTheCpu) {
    const float l[3] = {2.0f, 1.0f, 0.5f};
    LoadUniform("ra.dti", 4, Rotated(math::MatrixIdentity(), l));
    s_project->SetAdvect(false);
    s_project->m_iColorMapScheme = 4;
    // With advection off no step refreshes the colours, so the new scheme takes effect through
    // this explicit call.
    s_project->RecomputeColorMapping(false);
    const float ra = std::min(tensor::RelativeAnisotropy(l), 1.0f);
    for (const math::Vector4& c : Read(s_project->ColorMap())) {
        EXPECT_NEAR(c.x, ra, 1e-2f); // e1 = x
        EXPECT_NEAR(c.y, 0.0f, 1e-2f);
    }
    s_project->m_iColorMapScheme = 3;
}

TEST_F(ParticleSystem3DTensorGLTest, NaNVoxelNeverReachesPositionsOrColours) {
    // The index is 42, voxel (2, 2, 2) of the 4^3 field.
    const float cigar[3] = {1.7f, 0.3f, 0.3f};
    // A NaN voxel in the middle of a field along x.
    LoadUniform("nan.dti", 4, Rotated(math::MatrixIdentity(), cigar), (2 * 4 + 2) * 4 + 2);
    // Checking after every step stops the test at the first bad texel, and several steps give
    // particles the chance to pass near the marked voxel.
    for (int step = 0; step < 10; ++step) {
        Step();
        for (gfx::Texture* t : {s_project->Positions(), s_project->ColorMap(), s_project->Eigenvalues()}) {
            for (const math::Vector4& v : Read(t)) {
                ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) &&
                            std::isfinite(v.w));
            }
        }
    }
    s_project->SetAdvect(false);
}

TEST_F(ParticleSystem3DTensorGLTest, ResetWhilePausedKeepsTheRecordsAndRecomputesTheColourMap) {
    const float l[3] = {2.0f, 1.0f, 0.5f};
    const math::Matrix R = math::MatrixRotationYawPitchRoll(0.3f, 0.2f, 0.1f);
    LoadUniform("reset.dti", 4, Rotated(R, l));
    s_project->SetAdvect(false);
    s_project->RecomputeColorMapping(false);
    // These CPU copies have to be taken before the device is lost. They are compared exactly
    // afterwards, so the records must come back bit for bit, not merely be close.
    const auto ev = Read(s_project->Eigenvalues());
    const auto ec = Read(s_project->Eigenvectors());
    const auto dir = Read(s_project->Directions());
    gfx::SurfaceDesc desc;
    desc.Width = desc.Height = kBackBufferSize;
    s_project->OnLostDevice();
    ASSERT_TRUE(SUCCEEDED(s_project->OnResetDevice(device(), &desc)));
    EXPECT_TRUE(s_project->m_bColorMapPending);
    EXPECT_EQ(Read(s_project->Eigenvalues()), ev);
    EXPECT_EQ(Read(s_project->Eigenvectors()), ec);
    EXPECT_EQ(Read(s_project->Directions()), dir);
    // The frame move has to serve the pending colour map even though advection is off.
    s_project->OnFrameMove(device(), 0.0, 0.0f);
    EXPECT_FALSE(s_project->m_bColorMapPending);
}

} // namespace

// A depth sort moves each particle's tensor records with it: with the largest eigenvalue
// varying across the field, every sorted position still finds the eigenvalue it had before.
TEST_F(ParticleSystem3DTensorGLTest, DepthSortKeepsEachParticlesRecordsTogether) {
    const std::string path = s_media->path() + "/graded.dti";
    {
        std::ofstream out(path, std::ios::binary);
        const std::int32_t h[3] = {4, 4, 4};
        out.write(reinterpret_cast<const char*>(h), 12);
        for (int i = 0; i < 64; ++i) {
            // The largest eigenvalue rises from 1 in voxel 0 to 16.75 in voxel 63, while the other
            // two stay at 0.5, so a record paired with the wrong particle shows up as a different
            // value.
            const float r[7] = {1.0f, 1.0f + 0.25f * float(i), 0, 0, 0.5f, 0, 0.5f};
            out.write(reinterpret_cast<const char*>(r), sizeof r);
        }
    }
    ASSERT_TRUE(s_project->LoadProject(path.c_str()));
    s_project->RestartParticles();
    s_project->ResetParticles();
    s_project->PreprocessParticles();
    const auto positions = Read(s_project->Positions());
    const auto eigen = Read(s_project->Eigenvalues());
    // Exact floats can serve as keys because a sort only moves texels and must not change their
    // bits.
    std::map<std::tuple<float, float, float>, float> before;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        before[{positions[i].x, positions[i].y, positions[i].z}] = eigen[i].x;
    }
    // The rotated view gives a depth order that differs from the stored one, so the sort has
    // something to move.
    s_project->SetWorldViewMatrices(math::MatrixIdentity(),
                                    math::MatrixRotationYawPitchRoll(0.7f, 0.4f, 0.0f));
    ASSERT_EQ(s_project->DepthSortParticles(), S_OK);
    const auto sorted = Read(s_project->Positions());
    const auto sortedEigen = Read(s_project->Eigenvalues());
    int moved = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const auto it = before.find({sorted[i].x, sorted[i].y, sorted[i].z});
        ASSERT_NE(it, before.end()) << "texel " << i << " holds a position that was not there";
        EXPECT_EQ(sortedEigen[i].x, it->second) << "texel " << i;
        // Counts texels whose x or y changed; without any, the pairing check above would hold
        // trivially.
        moved += sorted[i].x != positions[i].x || sorted[i].y != positions[i].y ? 1 : 0;
    }
    EXPECT_GT(moved, 0) << "the sort reordered nothing";
}
