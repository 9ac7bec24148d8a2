// The tensor project's stream structures on the GPU: lines along the principal direction, the
// integration step against its CPU copy, "Min confidence" ending lines, a length of one, balls
// and lines drawn into a frame, a lost and reset device, and the effect's handles.
#include "projects/ParticleSystem3DTensor.h"
#include "projects/TensorLines.h"
#include "tests/support/GLTest.h"
#include "tests/support/particles/ParticleFixture.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Runs the structure integration on a real device, reads the line textures back as float vectors
// and compares them with closed-form values or with a CPU copy of the step. One project and one
// media folder serve the whole suite. A test writes a small tensor field to a file, loads it, sets
// options, integrates with a single frame move and finds its records by structure and step.
// Options pass from test to test unless SetUp or the test itself restores them, as with the sample
// matrix and the structure length.
class LinesGpuProject : public ParticleSystem3DTensor {
public:
    using ParticleSystem3DTensor::m_bColorMapping;
    using ParticleSystem3DTensor::m_bDeflectDirection;
    using ParticleSystem3DTensor::m_bStructuresDirty;
    using ParticleSystem3DTensor::m_iColorMapScheme;
    using ParticleSystem3DTensor::m_iLineTextureWidth;
    using ParticleSystem3DTensor::m_iLineTilesX;
    using ParticleSystem3DTensor::m_iStructureCountX;
    using ParticleSystem3DTensor::m_iStructureCountY;
    using ParticleSystem3DTensor::m_mSample;
    // Counts the integration steps, then forwards. The length test reads the counter: a structure
    // of 21 points takes 20 calls, since the seed is a point but not a step.
    void AdvectStructureStep(gfx::Device* pDevice, int iStep) override {
        ++steps;
        ParticleSystem3DTensor::AdvectStructureStep(pDevice, iStep);
    }
    // These return the project's own pointers, so fetch them again after a device reset instead of
    // keeping them.
    gfx::Texture* LinePositions() const { return m_pLinePositionTexture; }
    gfx::Texture* LineDirections() const { return m_pLineDirectionTexture; }
    gfx::Texture* LineEigenvalues() const { return m_pLineEigenvalueTexture; }
    gfx::Texture* LineEigenvectors() const { return m_pLineEigenvectorTexture; }
    int steps = 0;
};

/// R diag(l) R^T as the upper triangle (Dxx, Dxy, Dxz, Dyy, Dyz, Dzz).
tensor::Sym3 Rotated(const math::Matrix& R, const float l[3]) {
    float D[3][3] = {};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                // Column k of R is the eigenvector belonging to l[k]. With R the identity, D is
                // simply diag(l); with l[0] the largest value, the principal direction is column 0
                // of R.
                D[i][j] += R(i, k) * l[k] * R(j, k);
            }
        }
    }
    return {D[0][0], D[0][1], D[0][2], D[1][1], D[1][2], D[2][2]};
}

/// The tensor textures as the GPU sees them, sampled trilinearly with clamped edges.
class CpuTensorField {
public:
    // Takes a snapshot of both tensor volumes, so build it after the field is loaded. A missing
    // texture or a failed lock ends the copy early, and At needs both arrays filled.
    explicit CpuTensorField(const ParticleSystem3DTensor& p) {
        n = p.GetTensorSize();
        for (int k = 0; k < 2; ++k) {
            gfx::VolumeTexture* t = k == 0 ? p.GetTensorDiagTexture() : p.GetTensorOffDiagTexture();
            gfx::LockedBox box;
            if (t == nullptr || FAILED(t->LockBox(0, &box, nullptr, gfx::Lock::ReadOnly))) {
                return;
            }
            auto& out = k == 0 ? diag : off;
            for (int z = 0; z < n[2]; ++z) {
                for (int y = 0; y < n[1]; ++y) {
                    // Slices and rows are found by byte pitches, because a locked row may be
                    // longer than its texels. The copy in diag and off is packed without such
                    // gaps, which the index in At relies on.
                    const auto* row = reinterpret_cast<const math::Float16*>(
                        static_cast<const std::uint8_t*>(box.pBits) + z * box.SlicePitch +
                        y * box.RowPitch);
                    // Each voxel has four half floats, so a row holds 4 * n[0] of them.
                    for (int x = 0; x < 4 * n[0]; ++x) {
                        out.push_back(math::Float16To32(row[x]));
                    }
                }
            }
            t->UnlockBox(0);
        }
    }
    /// The tensor and its confidence at p (texture space).
    tensor::Sym3 At(const math::Vector3& p, float* c) const {
        float d[4] = {}, o[4] = {};
        const float q[3] = {p.x, p.y, p.z};
        int i0[3], i1[3];
        float f[3];
        for (int a = 0; a < 3; ++a) {
            // Texel centres lie at (i + 0.5) / n, hence the half. With n = 4 and q = 0.5, u is
            // 1.5: voxels 1 and 2 are mixed with f = 0.5.
            const float u = q[a] * float(n[a]) - 0.5f;
            const float fl = std::floor(u);
            f[a] = u - fl;
            // Clamping the indices but not f gives the clamped edge. With n = 4 and q = 0, u is
            // -0.5 and floor gives -1, so both indices become 0 and the result is voxel 0 whatever
            // the weight.
            i0[a] = std::clamp(int(fl), 0, n[a] - 1);
            i1[a] = std::clamp(int(fl) + 1, 0, n[a] - 1);
        }
        for (int corner = 0; corner < 8; ++corner) {
            // Bits 0, 1 and 2 of corner choose the upper neighbour in x, y and z. Corner 5 is
            // upper x, lower y, upper z. The eight weights add up to 1.
            const int x = corner & 1 ? i1[0] : i0[0], y = corner & 2 ? i1[1] : i0[1],
                      z = corner & 4 ? i1[2] : i0[2];
            const float w = (corner & 1 ? f[0] : 1 - f[0]) * (corner & 2 ? f[1] : 1 - f[1]) *
                            (corner & 4 ? f[2] : 1 - f[2]);
            const std::size_t at = 4 * ((std::size_t(z) * n[1] + y) * n[0] + x);
            for (int k = 0; k < 4; ++k) {
                d[k] += w * diag[at + k];
                o[k] += w * off[at + k];
            }
        }
        *c = d[3];
        // The first texture holds Dxx, Dyy, Dzz and the confidence, the second Dxy, Dxz and Dyz.
        // They are interleaved here into the upper-triangle order that Sym3 uses.
        return {d[0], o[0], o[1], d[1], o[2], d[2]};
    }

private:
    std::array<int, 3> n{};
    std::vector<float> diag, off;
};

float AngleDegrees(const math::Vector3& a, const math::Vector3& b) {
    // Dividing by both lengths means the vectors need not be normalised, but neither may be zero.
    const float c = math::Vec3Dot(a, b) / (math::Vec3Length(a) * math::Vec3Length(b));
    // Rounding can push the cosine of parallel vectors just past 1, where acos would return NaN.
    return std::acos(std::clamp(c, -1.0f, 1.0f)) * 180.0f / 3.14159265f;
}

class ParticleSystem3DTensorLinesGLTest : public gltest::GLTest {
public:
    static void SetUpTestSuite() {
        gltest::GLTest::SetUpTestSuite();
        s_media = std::make_unique<particles::MediaFolder>();
        // The deformed balls' atlas takes its mesh from MEDIA/cylinder.x, so a long box is written
        // under that name before the device objects are created.
        particles::MediaFolder::WriteBox(s_media->path() + "/MEDIA/cylinder.x", 1.0f, 0.3f, 0.3f);
        s_project = std::make_unique<LinesGpuProject>();
        LinesGpuProject& p = *s_project;
        p.SetParticleCount(4, 4);
        p.SetDrawMode(1);
        p.SetStructureCount(4, 4);
        // The length counts points: the seed and 20 steps, for each of the 4 x 4 structures.
        p.SetStructureLength(21);
        p.SetAtlasResolution(64);
        p.SetAtlasViewCount(2);
        gfx::SurfaceDesc desc;
        desc.Width = desc.Height = kBackBufferSize;
        // Only the outcome is stored here. SetUp asserts it, so each test reports a failed
        // creation instead of running on a half-built project.
        s_created = SUCCEEDED(p.OnCreateDevice(device(), &desc)) &&
                    SUCCEEDED(p.OnResetDevice(device(), &desc));
    }
    static void TearDownTestSuite() {
        // The project may be null if the suite's set-up ended early. It is released before the
        // media folder and the device it was created with.
        if (s_project) {
            s_project->OnLostDevice();
            s_project->OnDestroyDevice();
            s_project.reset();
        }
        s_media.reset();
        gltest::GLTest::TearDownTestSuite();
    }

protected:
    void SetUp() override {
        gltest::GLTest::SetUp();
        ASSERT_TRUE(s_created);
        LinesGpuProject& p = *s_project;
        // The project is shared, so each test starts from these values. Confidence and wpunct are
        // slider values in hundredths: 10 means 0.1. The sample matrix and the structure length
        // are not reset here, so a test that changes them must put them back.
        p.SetStructureStyle(0);
        p.SetShadedLines(false);
        p.SetDeformedBalls(false);
        p.m_bDeflectDirection = true;
        p.m_bColorMapping = false;
        p.SetWpunct(0);
        p.SetMinConfidence(10);
        p.SetIsotropyBound(0);
        p.SetStepSize(0.25f);
    }

    /// An n^3 field, voxel (x, y, z) holding `record` (c, Dxx, Dxy, Dxz, Dyy, Dyz, Dzz).
    static void Load(const std::string& name, int n,
                     const std::function<std::array<float, 7>(int, int, int)>& record) {
        const std::string path = s_media->path() + "/" + name;
        {
            // The stream has its own block so that it is flushed and closed before LoadProject
            // opens the file.
            std::ofstream out(path, std::ios::binary);
            // The file starts with three 32-bit sizes, 12 bytes in all. The voxels follow with x
            // running fastest, then y, then z, seven floats each.
            const std::int32_t h[3] = {n, n, n};
            out.write(reinterpret_cast<const char*>(h), 12);
            for (int z = 0; z < n; ++z) {
                for (int y = 0; y < n; ++y) {
                    for (int x = 0; x < n; ++x) {
                        const std::array<float, 7> r = record(x, y, z);
                        out.write(reinterpret_cast<const char*>(r.data()), sizeof(float) * 7);
                    }
                }
            }
        }
        // ASSERT_TRUE returns from the function it stands in, so this helper has to return void.
        ASSERT_TRUE(s_project->LoadProject(path.c_str()));
    }
    static void LoadUniform(const std::string& name, int n, const tensor::Sym3& t) {
        Load(name, n, [&](int, int, int) {
            return std::array<float, 7>{1.0f, t[0], t[1], t[2], t[3], t[4], t[5]};
        });
    }
    /// One frame move that integrates the structures.
    static void Integrate() {
        // The flag is set by hand because tests also write fields such as m_bDeflectDirection
        // directly, which bypasses the setters that would mark the structures dirty.
        s_project->m_bStructuresDirty = true;
        s_project->SetAdvect(false);
        s_project->OnFrameMove(device(), 0.0, 0.0f);
    }
    /// The line texture's texel of structure i at step s.
    static std::size_t Texel(int i, int s) {
        const LinesGpuProject& p = *s_project;
        const int cx = p.m_iStructureCountX, cy = p.m_iStructureCountY;
        // The texture is a grid of tiles, one tile of cx by cy structures per step. If there were
        // 5 tiles in a row, step 7 would be in column 2, row 1; with cx = cy = 4, structure 6
        // would then be at 5 * width + 10.
        const int col = s % p.m_iLineTilesX, row = s / p.m_iLineTilesX;
        return std::size_t((row * cy + i / cx) * p.m_iLineTextureWidth + col * cx + i % cx);
    }
    static std::vector<math::Vector4> Read(gfx::Texture* t) { return readbackAs<math::Vector4>(t); }
    static math::Vector3 Xyz(const math::Vector4& v) { return math::Vector3(v.x, v.y, v.z); }
    static int Structures() {
        return s_project->m_iStructureCountX * s_project->m_iStructureCountY;
    }

    static inline std::unique_ptr<particles::MediaFolder> s_media;
    static inline std::unique_ptr<LinesGpuProject> s_project;
    static inline bool s_created = false;
};

TEST_F(ParticleSystem3DTensorLinesGLTest, LinesInAUniformCigarFieldFollowThePrincipalDirection) {
    const math::Matrix R = math::MatrixRotationYawPitchRoll(0.5f, 0.3f, 0.2f);
    const float cigar[3] = {1.7f, 0.3f, 0.3f};
    // Column 0 belongs to the eigenvalue 1.7. It has unit length because R is a rotation, so its
    // dot product with a unit e1 is directly the cosine between them.
    const math::Vector3 u(R(0, 0), R(1, 0), R(2, 0));
    LoadUniform("cigar.dti", 16, Rotated(R, cigar));
    for (bool deflect : {true, false}) {
        s_project->m_bDeflectDirection = deflect;
        Integrate();
        const auto lines = Read(s_project->LinePositions());
        int moving = 0;
        for (int i = 0; i < Structures(); ++i) {
            for (int s = 1; s <= 20; ++s) {
                const math::Vector3 d = Xyz(lines[Texel(i, s)]) - Xyz(lines[Texel(i, s - 1)]);
                const float len = math::Vec3Length(d);
                if (len == 0.0f) {
                    continue; // stopped at the field's border
                }
                ++moving;
                // A step is 0.25 voxel, and the field is 16 voxels wide: 0.015625 in texture
                // space.
                EXPECT_NEAR(len, 0.25f / 16.0f, 1e-5f) << i << " step " << s;
                // An eigenvector has no sign, so a line may run along u or against it.
                EXPECT_LT(std::min(AngleDegrees(d, u), AngleDegrees(d, -u)), 2.0f) << i;
            }
            // After 20 steps the line as a whole still runs along e1.
            const math::Vector3 all = Xyz(lines[Texel(i, 20)]) - Xyz(lines[Texel(i, 0)]);
            // Checked first because AngleDegrees divides by this length.
            ASSERT_GT(math::Vec3Length(all), 0.0f) << i;
            EXPECT_LT(std::min(AngleDegrees(all, u), AngleDegrees(all, -u)), 2.0f) << i;
        }
        // Steps of zero length are skipped above, so without this count a run in which nothing
        // moved would pass. More than 160 of the 320 steps have to move.
        EXPECT_GT(moving, Structures() * 20 / 2) << "deflect " << deflect;
        // Every step's records are the field's: FA colour data needs e1 and the eigenvalues.
        const auto eigenvectors = Read(s_project->LineEigenvectors());
        for (int i = 0; i < Structures(); ++i) {
            for (int s = 0; s <= 20; ++s) {
                // The bound is the cosine of one degree, about 0.99985. The absolute value accepts
                // either sign of e1, and step 0 is included, so the seeds' records are checked
                // too.
                EXPECT_GT(std::fabs(math::Vec3Dot(Xyz(eigenvectors[Texel(i, s)]), u)),
                          std::cos(1.0f * 3.14159265f / 180.0f));
            }
        }
    }
}

TEST_F(ParticleSystem3DTensorLinesGLTest, EachStepMatchesTheCpuCopyInACurvedField) {
    // A fibre turning about z along x and y: e1 changes from voxel to voxel.
    const float l[3] = {1.7f, 0.5f, 0.3f};
    Load("curved.dti", 4, [&](int x, int y, int) {
        const tensor::Sym3 t = Rotated(math::MatrixRotationZ(0.4f * float(x) + 0.2f * float(y)), l);
        return std::array<float, 7>{1.0f, t[0], t[1], t[2], t[3], t[4], t[5]};
    });
    // Built after Load, so it holds the values the GPU samples, with their half-float rounding and
    // any scaling done on loading.
    const CpuTensorField field(*s_project);
    s_project->SetStepSize(0.5f);
    s_project->SetWpunct(50);
    for (bool deflect : {true, false}) {
        s_project->m_bDeflectDirection = deflect;
        Integrate();
        const auto pos = Read(s_project->LinePositions());
        const auto dir = Read(s_project->LineDirections());
        const auto ev = Read(s_project->LineEigenvalues());
        // These must mirror the project's state: step size and wpunct from the two setters above,
        // the confidence of 0.1 from SetUp's slider value 10, and the field size from the 4 voxels
        // loaded.
        tensor::LineStepSettings settings;
        settings.stepSize = 0.5f;
        settings.fieldSize = math::Vector3(4.0f);
        settings.wpunct = 0.5f;
        settings.minConfidence = 0.1f;
        settings.deflect = deflect;
        int compared = 0;
        for (int i = 0; i < Structures(); ++i) {
            for (int s = 1; s <= 6; ++s) {
                // Each comparison starts from the GPU's previous point, not from the CPU's result,
                // so differences cannot build up along the line.
                const math::Vector3 p = Xyz(pos[Texel(i, s - 1)]);
                math::Vector3 v(0.0f);
                // With deflection the heading is read from the direction texture. Without it the
                // heading is the difference of the last two points; at step 1 there is only the
                // seed, so it stays zero.
                if (deflect) {
                    v = Xyz(dir[Texel(i, s - 1)]);
                } else if (s >= 2) {
                    v = p - Xyz(pos[Texel(i, s - 2)]);
                }
                float c = 0.0f;
                const tensor::Sym3 t = field.At(p, &c);
                const tensor::LineStepResult r = tensor::TensorLineStep(t, c, p, v, settings);
                const math::Vector3 gpu = Xyz(pos[Texel(i, s)]);
                // A full step is 0.5 / 4 = 0.125 long, so the tolerance is under one percent of
                // it.
                EXPECT_LT(math::Vec3Length(gpu - r.position), 1e-3f)
                    << "structure " << i << " step " << s << " deflect " << deflect;
                if (deflect) {
                    EXPECT_LT(AngleDegrees(Xyz(dir[Texel(i, s)]), r.direction), 1.0f)
                        << i << " " << s;
                }
                float lc[3], e1[3];
                float cq = 0.0f;
                // The records of step s belong to the point reached by that step, so the field is
                // sampled at the new position and not at p.
                tensor::Eigen(field.At(gpu, &cq), lc, e1);
                const math::Vector4& g = ev[Texel(i, s)];
                EXPECT_NEAR(g.x, lc[0], 1e-2f * lc[0]);
                EXPECT_NEAR(g.z, lc[2], 1e-2f * lc[0]);
                EXPECT_NEAR(g.w, cq, 1e-3f);
                // A stopped step only repeats its point and proves little, so it is not counted.
                // More than 48 of the 96 comparisons must be real moves.
                compared += r.stopped ? 0 : 1;
            }
        }
        EXPECT_GT(compared, Structures() * 3) << "too few steps inside the field";
    }
}

TEST_F(ParticleSystem3DTensorLinesGLTest, MinConfidenceAndIsotropyBoundEndTheLines) {
    // A fibre along +x whose right half (voxels 4 to 7) has confidence 0.2.
    Load("trust.dti", 8, [](int x, int, int) {
        return std::array<float, 7>{x < 4 ? 1.0f : 0.2f, 1.7f, 0, 0, 0.3f, 0, 0.3f};
    });
    s_project->SetStepSize(1.0f);
    // Scaling x by zero puts the seeds in one plane before they are shifted. With one common start
    // in x, a single lastX per case holds for all lines.
    s_project->m_mSample = math::MatrixScaling(0.0f, 1.0f, 1.0f) *
                           math::MatrixTranslation(0.1f, 0.0f, 0.0f); // seeds at x = 0.1
    struct Case {
        int confidence, isotropy; // slider values: / 100 and / 200
        float lastX;              // where every line ends
    };
    // From 0.1 in eighths: 0.225, 0.35, 0.475 (c = 0.76), 0.6 (c = 0.2): stop. Without the
    // bound the lines run to the last point inside the field. An isotropy bound above the
    // fibre's FA (0.80) keeps them at their seeds.
    for (const Case& c : {Case{50, 0, 0.6f}, Case{10, 0, 0.975f}, Case{10, 190, 0.1f}}) {
        // For the first case, x = 0.475 gives 0.475 * 8 - 0.5 = 3.3, so c = 0.7 * 1 + 0.3 * 0.2 =
        // 0.76 and the line goes on. At 0.6 both neighbours have 0.2, below 0.5. In the second
        // case seven steps of 0.125 reach 0.975, and an eighth would leave the field.
        s_project->SetMinConfidence(c.confidence);
        s_project->SetIsotropyBound(c.isotropy);
        Integrate();
        const auto pos = Read(s_project->LinePositions());
        for (int i = 0; i < Structures(); ++i) {
            EXPECT_NEAR(pos[Texel(i, 0)].x, 0.1f, 1e-6f);
            for (int s = 1; s <= 20; ++s) {
                EXPECT_LE(pos[Texel(i, s)].x, c.lastX + 1e-4f) << i << " " << s;
                // Equality is allowed because a stopped line repeats its last point up to step 20.
                EXPECT_GE(pos[Texel(i, s)].x, pos[Texel(i, s - 1)].x) << i << " " << s;
            }
            EXPECT_NEAR(pos[Texel(i, 20)].x, c.lastX, 1e-4f) << c.confidence << " " << c.isotropy;
        }
    }
    s_project->SetIsotropyBound(0);
    // SetUp leaves this matrix alone, so later tests would otherwise seed in the plane.
    s_project->m_mSample = math::MatrixIdentity();
}

TEST_F(ParticleSystem3DTensorLinesGLTest, LengthOneKeepsTheSeedsAndRunsNoStep) {
    const float l[3] = {2.0f, 1.0f, 0.5f};
    LoadUniform("one.dti", 4, Rotated(math::MatrixIdentity(), l));
    s_project->m_mSample =
        math::MatrixScaling(0.5f, 0.5f, 0.5f) * math::MatrixTranslation(0.1f, 0.2f, 0.3f);
    s_project->SetStructureLength(1);
    // The counter runs on across tests, so it is cleared before each count.
    s_project->steps = 0;
    Integrate();
    EXPECT_EQ(s_project->steps, 0);
    const auto pos = Read(s_project->LinePositions());
    const auto seeds = ParticleSystem::BuildStructureSeeds(Structures(), false);
    ASSERT_EQ(pos.size(), seeds.size()); // one tile
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        // With a single tile, the texel index equals the structure index, so Texel is not needed
        // here.
        const math::Vector3 want = math::Vec3TransformCoord(Xyz(seeds[i]), s_project->m_mSample);
        EXPECT_LT(math::Vec3Length(Xyz(pos[i]) - want), 1e-6f) << i;
    }
    for (const math::Vector4& e : Read(s_project->LineEigenvalues())) {
        // The largest value put in is already 2, so the scaling has factor 1 and the input values
        // come back.
        EXPECT_NEAR(e.x, 2.0f, 2e-3f); // scaled so that the largest eigenvalue is 2
        EXPECT_NEAR(e.y, 1.0f, 2e-3f);
        EXPECT_NEAR(e.z, 0.5f, 2e-3f);
    }
    // The start directions are e1 = x, not moved by the seeding region's matrix.
    for (const math::Vector4& d : Read(s_project->LineDirections())) {
        // Had the matrix been applied, its scale of 0.5 would show in this component.
        EXPECT_NEAR(std::fabs(d.x), 1.0f, 1e-5f);
        EXPECT_NEAR(d.y, 0.0f, 1e-5f);
        EXPECT_NEAR(d.z, 0.0f, 1e-5f);
    }
    s_project->SetStructureLength(21);
    s_project->steps = 0;
    Integrate();
    EXPECT_EQ(s_project->steps, 20);
    s_project->m_mSample = math::MatrixIdentity();
}

TEST_F(ParticleSystem3DTensorLinesGLTest, LinesAndBallsAreDrawn) {
    const float cigar[3] = {1.7f, 0.3f, 0.3f};
    LoadUniform("draw.dti", 8, Rotated(math::MatrixRotationZ(0.4f), cigar));
    struct Case {
        const char* name;
        int style;
        bool deflect, deformed, colorMapping, shaded;
        int minLit;
    };
    const Case cases[] = {
        {"lines", 0, true, false, false, false, 20},
        {"shaded lines", 0, false, false, false, true, 20},
        {"colour-mapped lines", 0, true, false, true, false, 20},
        {"balls", 1, true, false, false, false, 100},
        {"deformed balls", 1, true, true, true, false, 50},
        {"deformed balls without deflection", 1, false, true, false, false, 50},
    };
    s_project->SetBallRibbonSize(300.0f); // 6-pixel balls
    for (const Case& c : cases) {
        // Deflection and shading affect what is integrated, not just how it is drawn, so the
        // structures are integrated anew for each case.
        s_project->m_bDeflectDirection = c.deflect;
        s_project->m_bColorMapping = c.colorMapping;
        s_project->SetShadedLines(c.shaded);
        s_project->SetStructureStyle(c.style);
        s_project->SetDeformedBalls(c.deformed);
        Integrate();
        gfx::Ref<gfx::Surface> back;
        device()->GetBackBuffer(0, 0, back.Put());
        device()->SetRenderTarget(0, back);
        device()->SetDepthStencilSurface(nullptr);
        // The target is cleared to black, so a pixel with any colour was drawn by
        // RenderStructures. Alpha is left out of the sum below.
        device()->Clear(0, nullptr, gfx::ClearFlag::Target, 0, 1.0f, 0);
        ASSERT_TRUE(SUCCEEDED(device()->BeginScene()));
        s_project->RenderStructures(device());
        device()->EndScene();
        std::vector<std::uint8_t> rgba;
        device()->ReadBackBuffer(rgba);
        int lit = 0, outside = 0;
        for (std::size_t k = 0; k + 3 < rgba.size(); k += 4) {
            if (rgba[k] + rgba[k + 1] + rgba[k + 2] > 0) {
                ++lit;
                // Positions are in [0, 1]^3, drawn with the identity: the upper right quarter.
                const int x = int(k / 4) % int(kBackBufferSize),
                          y = int(k / 4) / int(kBackBufferSize);
                // The quarter starts at column 32 and ends at row 32, counted from the top. The 4
                // pixels of slack cover a 6-pixel ball centred on the edge, which reaches 3 pixels
                // beyond it.
                outside += x < 32 - 4 || y > 32 + 4 ? 1 : 0;
            }
        }
        EXPECT_GE(lit, c.minLit) << c.name;
        EXPECT_EQ(outside, 0) << c.name;
    }
    s_project->SetDeformedBalls(false);
    s_project->SetShadedLines(false);
    s_project->SetStructureStyle(0);
}

TEST_F(ParticleSystem3DTensorLinesGLTest, LostAndResetDeviceKeepsTheStructuresWorking) {
    const math::Matrix R = math::MatrixRotationYawPitchRoll(0.2f, 0.4f, 0.1f);
    const float l[3] = {1.7f, 0.4f, 0.3f};
    LoadUniform("reset.dti", 8, Rotated(R, l));
    Integrate();
    const auto pos = Read(s_project->LinePositions());
    const auto ev = Read(s_project->LineEigenvalues());
    gfx::SurfaceDesc desc;
    desc.Width = desc.Height = kBackBufferSize;
    s_project->OnLostDevice();
    EXPECT_EQ(s_project->LineEigenvalues(), nullptr);
    ASSERT_TRUE(SUCCEEDED(s_project->OnResetDevice(device(), &desc)));
    ASSERT_NE(s_project->LineEigenvalues(), nullptr);
    // The field is not loaded again: after the reset the project has to supply the tensor textures
    // itself, and this call fills the new line textures.
    Integrate();
    // The comparison is exact, since equal seeds, field and settings should give the same bits.
    EXPECT_EQ(Read(s_project->LinePositions()), pos);
    EXPECT_EQ(Read(s_project->LineEigenvalues()), ev);
}

TEST_F(ParticleSystem3DTensorLinesGLTest, AMissingHandleOfTheLineEffectFailsTheDevice) {
    // A shader folder where streamLinesDT.fx lacks "tSinCosTexture", the others as shipped.
    const fs::path shipped = fs::canonical(fs::path(s_media->path()) / "shader");
    const fs::path folder = fs::path(s_media->path()) / "broken";
    fs::create_directories(folder / "shader");
    for (const fs::directory_entry& f : fs::directory_iterator(shipped)) {
        // This file must not be linked, because writing through the link would change the shipped
        // effect.
        if (f.path().filename() != "streamLinesDT.fx") {
            fs::create_symlink(f.path(), folder / "shader" / f.path().filename());
        }
    }
    {
        std::ifstream in(shipped / "streamLinesDT.fx");
        std::ofstream out(folder / "shader" / "streamLinesDT.fx");
        std::string line;
        while (std::getline(in, line)) {
            // Each line naming the texture is dropped, so its uses go together with its
            // declaration.
            if (line.find("tSinCosTexture") == std::string::npos) {
                out << line << "\n";
            }
        }
    }
    const fs::path previous = fs::current_path();
    // Shaders are found relative to the working directory, so moving there makes the new project
    // read the altered effect. The shared project is not touched.
    fs::current_path(folder);
    {
        ParticleSystem3DTensor broken;
        gfx::SurfaceDesc desc;
        desc.Width = desc.Height = kBackBufferSize;
        // An EXPECT lets the test run on after a failure; an ASSERT would return before the
        // working directory is restored, and later tests would look for their files in the wrong
        // folder.
        EXPECT_EQ(broken.OnCreateDevice(device(), &desc), E_FAIL);
        // Creation stopped part-way, so this also checks that the project can be destroyed in that
        // state.
        broken.OnDestroyDevice();
    }
    fs::current_path(previous);
}

} // namespace
