// The tensor project's particle frame on the GPU, observed through its own passes: which
// recomputation a paused frame runs, where a paused single step takes its records from, the
// alignment pass's source, the drawing of every particle with its depth states, the sort of
// the deflected directions, the re-seeding by the sample region, and the mini window.
#include "projects/ParticleSystem3DTensor.h"
#include "tests/support/GLTest.h"
#include "tests/support/particles/ParticleFixture.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>

namespace {

using math::Vector4;

/// Records the recomputations and advection passes that the frame asks for, then runs them.
class RecordingTensorProject : public ParticleSystem3DTensor {
public:
    using ParticleSystem3DTensor::m_bAdvect;
    using ParticleSystem3DTensor::m_bAdvectPending;
    using ParticleSystem3DTensor::m_bAlignedSprites;
    using ParticleSystem3DTensor::m_bColorMapPending;
    using ParticleSystem3DTensor::m_bDeflectDirection;
    using ParticleSystem3DTensor::m_bEigenvaluesStale;
    using ParticleSystem3DTensor::m_bMiniWindow;
    using ParticleSystem3DTensor::m_bPreprocessPending;
    using ParticleSystem3DTensor::m_iMiniWindowView;
    using ParticleSystem3DTensor::m_iPositionIndex;
    using ParticleSystem3DTensor::m_pStartPosHalf4;

    struct Recompute {
        bool eigenvalues, insideScene;
        int positionIndex, directionIndex;
        bool direction;
        int Pass() const { return RecomputePass(eigenvalues, direction); }
    };
    std::vector<Recompute> recomputes;
    std::vector<int> advectPasses;
    int colorMaps = 0;
    void Forget() {
        recomputes.clear();
        advectPasses.clear();
        colorMaps = 0;
    }

    void RecomputeParticleTensorData(bool bWriteEigenvalues, bool bInsideScene, int iPositionIndex,
                                     int iDirectionIndex, bool bWriteDirection) override {
        recomputes.push_back(
            {bWriteEigenvalues, bInsideScene, iPositionIndex, iDirectionIndex, bWriteDirection});
        ParticleSystem3DTensor::RecomputeParticleTensorData(
            bWriteEigenvalues, bInsideScene, iPositionIndex, iDirectionIndex, bWriteDirection);
    }
    void RecomputeColorMapping(bool bInsideScene) override {
        ++colorMaps;
        ParticleSystem3DTensor::RecomputeColorMapping(bInsideScene);
    }
    void Advect(gfx::Device* pDevice, bool bComputeDirections) override {
        advectPasses.push_back(AdvectPass(bComputeDirections));
        ParticleSystem3DTensor::Advect(pDevice, bComputeDirections);
    }

    gfx::Texture* Positions() const { return m_pPositionTexture[m_iPositionIndex]; }
    gfx::Texture* Eigenvalues() const { return m_pEigenvalueTexture; }
    gfx::Texture* Eigenvectors() const { return m_pEigenvectorTexture; }
    gfx::Texture* Directions() const { return m_pDirectionTexture[m_iDirectionIndex]; }
    gfx::Texture* Alignment() const { return m_pAlignTexture; }
    int DirectionIndex() const { return m_iDirectionIndex; }
    /// Overwrites both position halves with `positions` (w x h, row by row).
    void PutPositions(const std::vector<Vector4>& positions) {
        ASSERT_TRUE(
            SUCCEEDED(FillFloat4Textures(positions.data(), 0, m_pPositionSysTexture, nullptr)));
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(SUCCEEDED(m_pd3dDevice->UpdateSurface(m_pPositionSysSurface, nullptr,
                                                              m_pPositionSurface[i], nullptr)));
        }
    }
};

/// (c, Dxx, Dxy, Dxz, Dyy, Dyz, Dzz) of voxel (x, y, z).
using VoxelFn = std::function<std::array<float, 7>(int x, int y, int z)>;

/// A cigar (eigenvalues l1 > 0.3 = 0.3) whose axis lies in the xy plane at angle a.
std::array<float, 7> Cigar(float l1, float a) {
    const float c = std::cos(a), s = std::sin(a), d = l1 - 0.3f;
    return {1.0f, 0.3f + d * c * c, d * c * s, 0.0f, 0.3f + d * s * s, 0.0f, 0.3f};
}

class ParticleSystem3DTensorParticlesGLTest : public gltest::GLTest {
public:
    static void SetUpTestSuite() {
        gltest::GLTest::SetUpTestSuite();
        s_media = std::make_unique<particles::MediaFolder>();
        s_project = std::make_unique<RecordingTensorProject>();
        s_project->SetParticleCount(8, 8);
        gfx::SurfaceDesc desc;
        desc.Width = desc.Height = kBackBufferSize;
        if (FAILED(s_project->OnCreateDevice(device(), &desc)) ||
            FAILED(s_project->OnResetDevice(device(), &desc))) {
            std::fprintf(stderr, "tensor project: device creation failed\n");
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
    /// An n^3 field from `voxel`, loaded, seeded and preprocessed, paused with the defaults.
    static void Load(int n, const VoxelFn& voxel) {
        const std::string path = s_media->path() + "/field.dti";
        {
            std::ofstream out(path, std::ios::binary);
            const std::int32_t h[3] = {n, n, n};
            out.write(reinterpret_cast<const char*>(h), 12);
            for (int z = 0; z < n; ++z) {
                for (int y = 0; y < n; ++y) {
                    for (int x = 0; x < n; ++x) {
                        const std::array<float, 7> r = voxel(x, y, z);
                        out.write(reinterpret_cast<const char*>(r.data()), sizeof r);
                    }
                }
            }
        }
        RecordingTensorProject& p = *s_project;
        ASSERT_TRUE(p.LoadProject(path.c_str()));
        p.SetAdvect(false);
        p.SetColorMapScheme(3);
        p.SetUseColor(true);
        p.SetShadedPoints(false);
        p.SetDepthSort(false);
        p.SetTransparency(1.0f);
        p.m_bAlignedSprites = false;
        p.m_bDeflectDirection = true;
        p.SetStepSize(1.0f);
        p.SetWorldViewMatrices(math::MatrixIdentity(), math::MatrixIdentity());
        p.RestartParticles();
        p.ResetParticles();
        p.PreprocessParticles();
        p.RecomputeColorMapping(false);
        p.m_bAdvectPending = false;
        p.Forget();
    }
    static std::vector<Vector4> Read(gfx::Texture* t) { return readbackAs<Vector4>(t); }
    static void Frame() { s_project->OnFrameMove(device(), 0.0, 0.0f); }

    static inline std::unique_ptr<particles::MediaFolder> s_media;
    static inline std::unique_ptr<RecordingTensorProject> s_project;
};

// What the next frame recomputes after a change while paused, and which advection pass a
// frame with advection on runs.
TEST_F(ParticleSystem3DTensorParticlesGLTest, PausedChangesRecomputeWithTheirPasses) {
    RecordingTensorProject& p = *s_project;
    const struct Case {
        const char* name;
        std::function<void(RecordingTensorProject&)> change;
        std::vector<int> recomputePasses, advectPasses;
        int colorMaps;
    } cases[] = {
        // Deflected advection without aligned sprites writes no eigenvalues: pausing
        // recomputes eigenvectors and eigenvalues, and the positions stay.
        {"pause with the defaults",
         [](RecordingTensorProject& q) {
             q.SetAdvect(true);
             Frame();
             Frame();
             q.Forget();
             q.SetAdvect(false);
         },
         {6},
         {},
         0},
        {"min confidence while paused",
         [](RecordingTensorProject& q) { q.SetMinConfidence(50); },
         {8},
         {},
         1},
        {"isotropy bound while paused",
         [](RecordingTensorProject& q) { q.SetIsotropyBound(20); },
         {8},
         {},
         1},
        {"depth sort off while paused",
         [](RecordingTensorProject& q) {
             q.SetDepthSort(true);
             q.SetDepthSort(false);
         },
         {8},
         {},
         1},
        {"scheme while paused",
         [](RecordingTensorProject& q) { q.SetColorMapScheme(4); },
         {},
         {},
         1},
        // The colour map is recomputed only while it is shown.
        {"scheme while paused, colours off",
         [](RecordingTensorProject& q) {
             q.SetUseColor(false);
             q.SetColorMapScheme(4);
         },
         {},
         {},
         0},
        {"Relative Anisotropy, deflection, aligned sprites: advection pass 24",
         [](RecordingTensorProject& q) {
             q.SetColorMapScheme(4);
             q.m_bAlignedSprites = true;
             q.Forget();
             q.SetAdvect(true);
         },
         {},
         {24},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(4, [](int, int, int) { return Cigar(1.7f, 0.4f); });
        c.change(p);
        const auto before = Read(p.Positions());
        p.Forget();
        Frame();
        std::vector<int> passes;
        for (const auto& r : p.recomputes) {
            passes.push_back(r.Pass());
        }
        EXPECT_EQ(passes, c.recomputePasses);
        EXPECT_EQ(p.advectPasses, c.advectPasses);
        EXPECT_EQ(p.colorMaps, c.colorMaps);
        if (c.advectPasses.empty()) {
            EXPECT_EQ(Read(p.Positions()), before);
        } else {
            EXPECT_NE(Read(p.Positions()), before);
            EXPECT_FALSE(p.m_bEigenvaluesStale); // pass 24 writes them in target 3
        }
        // Nothing is left to do once paused: the frame after the first recomputes nothing.
        p.SetAdvect(false);
        Frame();
        p.Forget();
        Frame();
        EXPECT_TRUE(p.recomputes.empty());
        EXPECT_EQ(p.colorMaps, 0);
    }
}

// One step while paused (requested by a setting that needs directions) moves the particles, and
// the records then describe the positions just written, not those of the step before.
TEST_F(ParticleSystem3DTensorParticlesGLTest, PausedSingleStepRecomputesAtTheNewPositions) {
    RecordingTensorProject& p = *s_project;
    // Cigars that grow and turn along x, so that both records change with the position.
    Load(8, [](int x, int, int) { return Cigar(1.0f + 0.25f * float(x), 0.15f * float(x)); });
    p.SetColorMapScheme(2); // no eigenvalue target with aligned sprites: they are recomputed
    p.m_bAlignedSprites = true;
    p.m_bAdvectPending = true;
    p.Forget();
    const auto start = Read(p.Positions());
    Frame();
    ASSERT_EQ(p.advectPasses.size(), 1u);
    ASSERT_EQ(p.recomputes.size(), 1u);
    EXPECT_TRUE(p.recomputes[0].insideScene);
    EXPECT_EQ(p.recomputes[0].positionIndex, p.m_iPositionIndex);
    EXPECT_EQ(p.recomputes[0].Pass(), 6);
    const auto moved = Read(p.Positions());
    ASSERT_NE(moved, start);
    const auto eigenvalues = Read(p.Eigenvalues());
    const auto eigenvectors = Read(p.Eigenvectors());
    // The same pass run explicitly at the current positions gives the same records; at the
    // previous positions it gives others.
    p.RecomputeParticleTensorData(true, false, p.m_iPositionIndex, p.DirectionIndex(), false);
    EXPECT_EQ(Read(p.Eigenvalues()), eigenvalues);
    EXPECT_EQ(Read(p.Eigenvectors()), eigenvectors);
    p.RecomputeParticleTensorData(true, false, 1 - p.m_iPositionIndex, p.DirectionIndex(), false);
    EXPECT_NE(Read(p.Eigenvalues()), eigenvalues);
    p.m_bAlignedSprites = false;
}

// The atlas row comes from the linear anisotropy: Westin's cl = (l1 - l2) / (l1 + l2 + l3) from
// the "Cl Cp Cs" colour map (pass 0) where that map is current, else (l1 - l2) / l1 from the
// eigenvalues (pass 1). With l = (1.7, 0.3, 0.3) and 4 views: cl 0.61 -> row 2, 0.82 -> row 1.
TEST_F(ParticleSystem3DTensorParticlesGLTest, AlignmentReadsTheColourMapOnlyWhereItIsCurrent) {
    RecordingTensorProject& p = *s_project;
    Load(4, [](int, int, int) { return Cigar(1.7f, 0.0f); });
    p.SetAtlasViewCount(4);
    const struct {
        int scheme;
        bool advect, shaded, useColor;
        int pass;
    } cases[] = {
        {2, true, true, false, 0},   {2, false, false, true, 0}, {2, false, true, true, 1},
        {2, false, false, false, 1}, {3, true, false, true, 1},  {4, false, false, true, 1},
    };
    for (const auto& c : cases) {
        p.SetColorMapScheme(c.scheme);
        p.RecomputeColorMapping(false);
        p.m_bAdvect = c.advect;
        p.SetShadedPoints(c.shaded);
        p.SetUseColor(c.useColor);
        ASSERT_EQ(p.AlignmentPass(), c.pass) << c.scheme << c.advect << c.shaded << c.useColor;
        p.PreProcessAlignment(device());
        const float row = c.pass == 0 ? 2.0f : 1.0f;
        for (const Vector4& a : Read(p.Alignment())) {
            ASSERT_FLOAT_EQ(a.y, 1.0f - (row + 1.0f) / 4.0f) << c.scheme << " pass " << c.pass;
        }
    }
    p.m_bAdvect = false;
    p.SetShadedPoints(false);
    p.SetAtlasViewCount(32);
}

// Every particle is drawn once, whatever the particle count (one particle, one row), and the
// depth states are the drawing's own: with an opaque, unsorted set the particles write depth,
// sorted ones do not; the device's states are put back afterwards.
TEST_F(ParticleSystem3DTensorParticlesGLTest, EveryParticleIsDrawnAndTheDepthStatesAreRestored) {
    RecordingTensorProject& p = *s_project;
    Load(4, [](int, int, int) { return Cigar(1.7f, 0.0f); }); // colour map (0.8 |e1.x|, 0, 0)
    p.SetProjectionMatrix(math::MatrixScaling(2.0f, -2.0f, 1.0f) *
                          math::MatrixTranslation(-1.0f, 1.0f, 0.0f));
    gfx::Ref<gfx::Surface> back, depth;
    ASSERT_TRUE(SUCCEEDED(device()->GetBackBuffer(0, 0, back.Put())));
    ASSERT_TRUE(SUCCEEDED(device()->CreateDepthStencilSurface(
        kBackBufferSize, kBackBufferSize, gfx::Format::D24S8, 0, 0, false, depth.Put())));
    auto pixel = [](const std::vector<std::uint8_t>& rgba, int x, int y) {
        const std::uint8_t* q = &rgba[std::size_t(4 * (y * int(kBackBufferSize) + x))];
        return std::array<int, 3>{q[0], q[1], q[2]};
    };
    // Particle i on pixel (4 (i mod 16), 4 (i div 16)) at depth 0.5.
    auto place = [&](int w, int h) {
        p.SetParticleCount(w, h);
        p.PreprocessParticles();
        p.RecomputeColorMapping(false);
        std::vector<Vector4> positions;
        for (int i = 0; i < w * h; ++i) {
            positions.emplace_back((4.0f * float(i % 16) + 0.5f) / float(kBackBufferSize),
                                   (4.0f * float(i / 16) + 0.5f) / float(kBackBufferSize), 0.5f,
                                   1.0f);
        }
        p.PutPositions(positions);
    };
    for (const auto& [w, h] : {std::pair{1, 1}, {8, 1}, {4, 2}, {8, 8}}) {
        place(w, h);
        p.SetUseColor(false);
        device()->SetRenderTarget(0, back);
        device()->SetDepthStencilSurface(nullptr);
        device()->Clear(0, nullptr, gfx::ClearFlag::Target, 0, 1.0f, 0);
        p.RenderParticles(device());
        std::vector<std::uint8_t> rgba;
        device()->ReadBackBuffer(rgba);
        int lit = 0;
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            lit += rgba[i] != 0 ? 1 : 0;
        }
        EXPECT_EQ(lit, w * h) << w << " x " << h;
        for (int i = 0; i < w * h; ++i) {
            EXPECT_EQ(pixel(rgba, 4 * (i % 16), 4 * (i / 16))[0], 255)
                << w << " x " << h << " #" << i;
        }
    }
    const struct {
        float transparency;
        bool depthSort;
        bool writesDepth;
    } cases[] = {{1.0f, false, true}, {1.0f, true, false}, {0.5f, false, false}};
    for (const auto& c : cases) {
        p.SetTransparency(c.transparency);
        p.SetDepthSort(c.depthSort);
        device()->SetRenderTarget(0, back);
        device()->SetDepthStencilSurface(depth);
        device()->Clear(0, nullptr, gfx::ClearFlag::Target | gfx::ClearFlag::ZBuffer, 0, 1.0f, 0);
        device()->SetRenderState(gfx::RenderState::ZWriteEnable, 0);
        device()->SetRenderState(gfx::RenderState::AlphaTestEnable, 7);
        // White particles, then the same ones red and further away: they are hidden only where
        // the white ones wrote their depth.
        p.SetUseColor(false);
        p.SetWorldViewMatrices(math::MatrixIdentity(), math::MatrixIdentity());
        p.RenderParticles(device());
        EXPECT_EQ(device()->GetRenderState(gfx::RenderState::ZWriteEnable), 0u);
        EXPECT_EQ(device()->GetRenderState(gfx::RenderState::AlphaTestEnable), 7u);
        p.SetUseColor(true);
        p.SetTransparency(1.0f);
        p.SetDepthSort(true);
        p.SetWorldViewMatrices(math::MatrixIdentity(), math::MatrixTranslation(0.0f, 0.0f, 0.3f));
        p.RenderParticles(device());
        std::vector<std::uint8_t> rgba;
        device()->ReadBackBuffer(rgba);
        const std::array<int, 3> c0 = pixel(rgba, 0, 0), c9 = pixel(rgba, 36, 0);
        for (const auto& got : {c0, c9}) {
            if (c.writesDepth) {
                EXPECT_EQ(got, (std::array<int, 3>{255, 255, 255}))
                    << c.transparency << c.depthSort;
            } else {
                EXPECT_GT(got[0], 150) << c.transparency << c.depthSort;
                EXPECT_LT(got[1], 20) << c.transparency << c.depthSort;
            }
        }
        p.SetDepthSort(false);
        p.SetTransparency(1.0f);
    }
    device()->SetDepthStencilSurface(nullptr);
    p.SetWorldViewMatrices(math::MatrixIdentity(), math::MatrixIdentity());
}

// With deflection on and nothing else asking for directions, a depth sort still moves each
// particle's incoming direction with it (the next deflected step reads it).
TEST_F(ParticleSystem3DTensorParticlesGLTest,
       DepthSortKeepsTheDeflectedDirectionsWithTheirParticles) {
    RecordingTensorProject& p = *s_project;
    for (bool reorderRows : {true, false}) {
        SCOPED_TRACE(reorderRows ? "with the row reorder" : "without the row reorder");
        Load(4, [](int x, int y, int z) { return Cigar(1.7f, 0.1f * float(x + 4 * y + 16 * z)); });
        ASSERT_FALSE(p.NeedsParticleDirections());
        const auto positions = Read(p.Positions());
        const auto directions = Read(p.Directions());
        std::map<std::tuple<float, float, float>, Vector4> before;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            before[{positions[i].x, positions[i].y, positions[i].z}] = directions[i];
        }
        p.SetWorldViewMatrices(math::MatrixIdentity(),
                               math::MatrixRotationYawPitchRoll(0.7f, 0.4f, 0.0f));
        ASSERT_EQ(reorderRows ? p.DepthSortParticles() : p.DepthSortParticlesNoReorder(), S_OK);
        const auto sorted = Read(p.Positions());
        const auto sortedDirections = Read(p.Directions());
        int moved = 0;
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            const auto it = before.find({sorted[i].x, sorted[i].y, sorted[i].z});
            ASSERT_NE(it, before.end()) << "texel " << i;
            EXPECT_EQ(sortedDirections[i], it->second) << "texel " << i;
            moved += sorted[i] != positions[i] ? 1 : 0;
        }
        EXPECT_GT(moved, 0);
        p.SetWorldViewMatrices(math::MatrixIdentity(), math::MatrixIdentity());
    }
}

// Moving the sample region while paused puts every particle at its start record seen through the
// new region, and the next frame computes the records there.
TEST_F(ParticleSystem3DTensorParticlesGLTest, MovingTheSampleRegionWhilePausedReseeds) {
    RecordingTensorProject& p = *s_project;
    Load(4, [](int, int, int) { return Cigar(1.7f, 0.4f); });
    p.SetAdvect(true);
    Frame();
    Frame();
    p.SetAdvect(false);
    Frame();
    p.Forget();
    const math::Matrix region =
        math::MatrixScaling(0.5f, 0.25f, 0.5f) * math::MatrixTranslation(0.2f, 0.3f, 0.1f);
    p.SetSampleMatrix(region);
    EXPECT_TRUE(p.m_bPreprocessPending);
    const auto positions = Read(p.Positions());
    ASSERT_EQ(positions.size(), p.m_pStartPosHalf4.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const auto& s = p.m_pStartPosHalf4[i];
        const Vector4 want =
            math::Vec4Transform(Vector4(math::Float16To32(s[0]), math::Float16To32(s[1]),
                                        math::Float16To32(s[2]), 1.0f),
                                region);
        EXPECT_NEAR(positions[i].x, want.x, 1e-6f);
        EXPECT_NEAR(positions[i].y, want.y, 1e-6f);
        EXPECT_NEAR(positions[i].z, want.z, 1e-6f);
        EXPECT_EQ(positions[i].w, math::Float16To32(s[3]));
    }
    Frame();
    EXPECT_FALSE(p.m_bPreprocessPending);
    EXPECT_EQ(Read(p.Positions()), positions);
    // A new start pattern seeds the particles at once, in the same region.
    p.SetRandomStart(!p.GetRandomStart());
    EXPECT_TRUE(p.m_bPreprocessPending);
    const auto reseeded = Read(p.Positions());
    EXPECT_NE(reseeded, positions);
    for (std::size_t i = 0; i < reseeded.size(); ++i) {
        const auto& s = p.m_pStartPosHalf4[i];
        const Vector4 want =
            math::Vec4Transform(Vector4(math::Float16To32(s[0]), math::Float16To32(s[1]),
                                        math::Float16To32(s[2]), 1.0f),
                                region);
        EXPECT_NEAR(reseeded[i].x, want.x, 1e-6f);
        EXPECT_NEAR(reseeded[i].z, want.z, 1e-6f);
    }
    p.SetRandomStart(!p.GetRandomStart());
    // The same matrix again changes nothing.
    p.PutPositions(std::vector<Vector4>(positions.size(), Vector4(0.5f, 0.5f, 0.5f, 1.0f)));
    p.SetSampleMatrix(region);
    EXPECT_EQ(Read(p.Positions())[0], Vector4(0.5f, 0.5f, 0.5f, 1.0f));
    p.SetSampleMatrix(math::MatrixIdentity());
}

// The mini window shows the chosen record; the start direction and the direction are the same
// texture; without a texture (the atlas before aligned sprites) nothing is drawn.
TEST_F(ParticleSystem3DTensorParticlesGLTest, MiniWindowShowsTheChosenRecord) {
    RecordingTensorProject& p = *s_project;
    Load(4, [](int, int, int) { return Cigar(1.7f, 0.4f); });
    gfx::Ref<gfx::Surface> back;
    ASSERT_TRUE(SUCCEEDED(device()->GetBackBuffer(0, 0, back.Put())));
    p.m_bMiniWindow = true;
    auto show = [&](int view) {
        p.m_iMiniWindowView = view;
        device()->SetRenderTarget(0, back);
        device()->SetDepthStencilSurface(nullptr);
        device()->Clear(0, nullptr, gfx::ClearFlag::Target, 0, 1.0f, 0);
        p.RenderGeometry(device());
        std::vector<std::uint8_t> rgba;
        device()->ReadBackBuffer(rgba);
        return rgba;
    };
    auto lit = [](const std::vector<std::uint8_t>& rgba) {
        int n = 0;
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            n += (rgba[i] | rgba[i + 1] | rgba[i + 2]) != 0 ? 1 : 0;
        }
        return n;
    };
    const auto eigenvalues = show(4);
    EXPECT_GT(lit(eigenvalues), 0);
    EXPECT_LT(lit(eigenvalues), int(kBackBufferSize * kBackBufferSize) / 4); // a small window
    EXPECT_EQ(show(2), show(3));
    EXPECT_GT(lit(show(3)), 0);
    EXPECT_EQ(lit(show(11)), 0); // no atlas yet
    EXPECT_EQ(lit(show(12)), 0);
    // The line records, once the lines are integrated; their directions only while deflected.
    p.SetStructureCount(4, 4);
    p.SetStructureLength(5);
    p.SetDrawMode(1);
    Frame();
    for (int view : {6, 7, 8, 9, 10}) {
        EXPECT_GT(lit(show(view)), 0) << view;
    }
    p.m_bDeflectDirection = false;
    EXPECT_EQ(lit(show(9)), 0);
    EXPECT_EQ(lit(show(10)), 0);
    EXPECT_GT(lit(show(8)), 0);
    p.m_bDeflectDirection = true;
    p.SetDrawMode(0);
    p.m_bMiniWindow = false;
    EXPECT_EQ(lit(show(4)), 0);
}

} // namespace
