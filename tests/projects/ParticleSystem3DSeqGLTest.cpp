// The field sequence project on the GPU: the advection and lambda-2 through the field between
// two frames against CPU copies, and the frame ring streamed by the loader thread through a
// device loss.
#include "projects/ParticleSystem3DSeq.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/os/Memory.h"
#include "tests/support/GLTest.h"
#include "tests/support/particles/ParticleFixture.h"

namespace {

namespace fs = std::filesystem;
using Field = std::function<math::Vector3(math::Vector3)>;

class SeqProject : public ParticleSystem3DSeq {
public:
    using ParticleSystem3DSeq::m_bEmbeddedRK;
    using ParticleSystem3DSeq::m_bPlaying;
    using ParticleSystem3DSeq::m_bLambda2Pending;
    using ParticleSystem3DSeq::m_bResetTiming;
    using ParticleSystem3DSeq::m_fLerpFactor;
    using ParticleSystem3DSeq::m_fTimeOnFrame;
    using ParticleSystem3DSeq::m_iLineTextureWidth;
    using ParticleSystem3DSeq::m_iLineTilesX;
    using ParticleSystem3DSeq::m_pLinePositionTexture;
    using ParticleSystem3DSeq::m_iDynamicStructureStep;
    using ParticleSystem3DSeq::m_bDynamicStructuresFull;
    using ParticleSystem3DSeq::m_pRibbonTexture;
    gfx::Texture* CurrentPositions() const { return m_pPositionTexture[m_iPositionIndex]; }
    gfx::Texture* Colors() const { return m_pColorTexture; }
    void SetAvailableMemory(std::uint64_t bytes) {
        m_FieldLoader.SetAvailableMemorySource([bytes] { return bytes; });
    }
};

class ParticleSystem3DSeqGLTest : public gltest::GLTest {
public:
    static void SetUpTestSuite() {
        gltest::GLTest::SetUpTestSuite();
        s_media = std::make_unique<particles::MediaFolder>();
        s_project = std::make_unique<SeqProject>();
        s_project->SetParticleCount(8, 8);
        s_desc.Width = s_desc.Height = kBackBufferSize;
        if (FAILED(s_project->OnCreateDevice(device(), &s_desc)) ||
            FAILED(s_project->OnResetDevice(device(), &s_desc))) {
            std::fprintf(stderr, "sequence project: device creation failed\n");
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
    static constexpr int kN = 8;

    /// Frames of kN^3 float points, frame i from fields[i] (texel centres in texture space to
    /// voxels per unit time), and the ".3dseq" naming them.
    static std::string WriteSequence(const std::string& name, const std::vector<Field>& fields) {
        const fs::path dir = fs::path(s_media->path()) / name;
        fs::create_directories(dir);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            std::ofstream out(dir / ("f" + std::to_string(i) + ".field"), std::ios::binary);
            const std::int32_t header[6] = {kN, kN, kN, 4, 0, 0};
            out.write(reinterpret_cast<const char*>(header), sizeof header);
            for (int z = 0; z < kN; ++z) {
                for (int y = 0; y < kN; ++y) {
                    for (int x = 0; x < kN; ++x) {
                        const math::Vector3 t((x + 0.5f) / kN, (y + 0.5f) / kN, (z + 0.5f) / kN);
                        const math::Vector3 v = fields[i](t);
                        const float value[4] = {v.x, v.y, v.z, Vec3Length(v)};
                        out.write(reinterpret_cast<const char*>(value), sizeof value);
                    }
                }
            }
        }
        const fs::path seq = fs::path(s_media->path()) / (name + ".3dseq");
        std::ofstream(seq) << "0\n" << fields.size() - 1 << "\n1\n" << name << "\nf%d.field\n";
        return seq.string();
    }
    static void Load(const std::string& name, const std::vector<Field>& fields) {
        ASSERT_TRUE(s_project->LoadProject(WriteSequence(name, fields).c_str()));
        s_project->SetStepSize(1.0f);
        s_project->RestartParticles();
        s_project->ResetParticles();
    }
    static std::vector<math::Vector4> Positions() {
        return readbackAs<math::Vector4>(s_project->CurrentPositions());
    }
    /// One frame move with the playback state given: playing at `lerp`, or paused.
    static void Step(bool playing, float lerp) {
        s_project->SetAdvect(true);
        s_project->m_bResetTiming = false;
        s_project->m_bPlaying = playing;
        s_project->m_fTimeOnFrame = lerp * s_project->GetFrameDuration();
        s_project->OnFrameMove(device(), 0.0, 0.0f);
        s_project->m_bPlaying = false;
    }
    /// x of texel (0, 0, 0) of frame texture i.
    static float TexelX(int i) {
        gfx::VolumeTexture* t = s_project->GetFrameTexture(i);
        if (t == nullptr) {
            return -1.0f;
        }
        gfx::LockedBox box;
        if (FAILED(t->LockBox(0, &box, nullptr, gfx::Lock::ReadOnly))) {
            return -2.0f;
        }
        const float x = math::Float16To32(*static_cast<const math::Float16*>(box.pBits));
        t->UnlockBox(0);
        return x;
    }

    static inline std::unique_ptr<particles::MediaFolder> s_media;
    static inline std::unique_ptr<SeqProject> s_project;
    static inline gfx::SurfaceDesc s_desc;
};

/// CPU copy of one step of tAdvect3DLerp in a pair of uniform fields (voxels per unit time):
/// the position moves by h ((1 - f) a + f b) / N in texture space, Euler and RK alike.
math::Vector3 LerpStep(const math::Vector3& p, const math::Vector3& a, const math::Vector3& b,
                       float f, float h, int n) {
    const math::Vector3 v = a * (1.0f - f) + b * f;
    return p + v * (h / float(n));
}

TEST_F(ParticleSystem3DSeqGLTest, AdvectionFollowsTheFieldBetweenTwoFrames) {
    const math::Vector3 a(1.0f, 0.0f, 0.0f), b(0.0f, 1.0f, 0.0f);
    Load("xy", {[a](math::Vector3) { return a; }, [b](math::Vector3) { return b; }});
    struct {
        bool playing;
        float lerp;
        bool rk;
    } cases[] = {{false, 0.7f, false}, {true, 0.5f, false}, {true, 0.5f, true}, {true, 0.25f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "playing " << c.playing << " lerp " << c.lerp << " rk " << c.rk);
        s_project->m_bEmbeddedRK = c.rk;
        const std::vector<math::Vector4> before = Positions();
        Step(c.playing, c.lerp);
        const std::vector<math::Vector4> after = Positions();
        ASSERT_EQ(before.size(), 64u);
        // Paused, frame A alone is used whatever the factor.
        const float f = c.playing ? c.lerp : 0.0f;
        int moved = 0;
        for (std::size_t i = 0; i < before.size(); ++i) {
            const math::Vector3 p(before[i].x, before[i].y, before[i].z);
            const math::Vector3 e = LerpStep(p, a, b, f, 1.0f, kN);
            const bool inside = p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1 && p.z >= 0 && p.z <= 1;
            if (!inside || after[i].w > before[i].w) {
                continue; // respawned
            }
            ++moved;
            EXPECT_NEAR(after[i].x, e.x, 1e-3f) << "particle " << i;
            EXPECT_NEAR(after[i].y, e.y, 1e-3f) << "particle " << i;
            EXPECT_NEAR(after[i].z, e.z, 1e-5f) << "particle " << i;
        }
        EXPECT_GT(moved, 40);
    }
    s_project->m_bEmbeddedRK = false;

    // Paused structures: integrated whole, each step of a line through frame A whatever the
    // factor, as its CPU copy (while playing they grow as a ring, below).
    s_project->SetDrawMode(1);
    s_project->SetStructureCount(2, 2);
    s_project->SetStructureLength(6);
    s_project->SetStepSize(0.5f);
    for (float lerp : {0.5f, 0.0f}) {
        const float f = 0.0f;
        s_project->m_fLerpFactor = lerp;
        s_project->AdvectStructures(device());
        const std::vector<math::Vector4> lines = readbackAs<math::Vector4>(s_project->m_pLinePositionTexture);
        const int W = s_project->m_iLineTextureWidth, P = s_project->m_iLineTilesX;
        ASSERT_GT(P, 0);
        auto at = [&](int step, int i, int j) {
            return lines[std::size_t(((step / P) * 2 + j) * W + (step % P) * 2 + i)];
        };
        int checked = 0;
        for (int step = 0; step + 1 < 6; ++step) {
            for (int j = 0; j < 2; ++j) {
                for (int i = 0; i < 2; ++i) {
                    const math::Vector4 p = at(step, i, j), q = at(step + 1, i, j);
                    const math::Vector3 e = LerpStep(math::Vector3(p.x, p.y, p.z), a, b, f, 0.5f, kN);
                    if (e.x > 1.0f || e.y > 1.0f) {
                        continue;
                    }
                    ++checked;
                    EXPECT_NEAR(q.x, e.x, 1e-3f) << "lerp " << lerp << " step " << step;
                    EXPECT_NEAR(q.y, e.y, 1e-3f) << "lerp " << lerp << " step " << step;
                    EXPECT_NEAR(q.z, e.z, 1e-5f) << "lerp " << lerp << " step " << step;
                }
            }
        }
        EXPECT_GT(checked, 8);
    }
    s_project->SetDrawMode(0);
}

// ---- structures grown frame by frame ---------------------------------------------------

/// CPU copy of the structure ring while playing: column c of every structure (all seeds move
/// alike in a uniform field), written by one frame move each; the ribbon vector beside it.
struct RingCopy {
    int length;
    std::vector<math::Vector3> column, ribbon;
    int next = 0;
    bool full = false;
    RingCopy(int L, const math::Vector3& seed)
        : length(L), column(std::size_t(L), seed), ribbon(std::size_t(L), math::Vector3(0, 1, 0)) {}
    /// One frame move at factor f: the column before `next` (the seeds in the last column on
    /// the first move) advected one step into column `next`.
    void Move(const math::Vector3& a, const math::Vector3& b, float f, float h, int n) {
        const std::size_t src = std::size_t(next == 0 ? length - 1 : next - 1);
        const math::Vector3 p = column[src];
        const math::Vector3 q = LerpStep(p, a, b, f, h, n);
        math::Vector3 t = q - p;
        t = t * (1.0f / std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z));
        math::Vector3 r = ribbon[src];
        const float d = r.x * t.x + r.y * t.y + r.z * t.z;
        r = r - t * d;
        r = r * (1.0f / std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z));
        column[std::size_t(next)] = q;
        ribbon[std::size_t(next)] = r;
        if (++next == length) {
            next = 0;
            full = true;
        }
    }
};

struct RingCase {
    int style; // 0 lines, 2 ribbons
    bool rk;
};
void PrintTo(const RingCase& c, std::ostream* os) { *os << "style " << c.style << " rk " << c.rk; }

class ParticleSystem3DSeqRingGLTest : public ParticleSystem3DSeqGLTest,
                                      public ::testing::WithParamInterface<RingCase> {};

TEST_P(ParticleSystem3DSeqRingGLTest, StructuresGrowOneColumnPerFrameMoveAndDrawTheRing) {
    const RingCase c = GetParam();
    // Frame A +x, frame B +y (voxels per unit time); the factor rises by 0.1 per frame move, so
    // each column is a step through a different blend of the two.
    const math::Vector3 a(2.0f, 0.0f, 0.0f), b(0.0f, 2.0f, 0.0f);
    Load("ring_structures", {[a](math::Vector3) { return a; }, [b](math::Vector3) { return b; }});
    constexpr int L = 6;
    const float h = 0.75f;
    s_project->SetAdvect(false);
    s_project->SetDrawMode(1);
    s_project->SetStructureStyle(c.style);
    s_project->m_bEmbeddedRK = c.rk;
    s_project->SetStructureCount(2, 2);
    s_project->SetStructureLength(L);
    s_project->SetStepSize(h);
    // Seeds (0.5, 0.5, z) moved to (0.05, 0.05, z).
    s_project->SetSampleMatrix(math::MatrixTranslation(-0.45f, -0.45f, 0.0f));
    s_project->SetWorldViewMatrices(math::MatrixIdentity(), math::MatrixIdentity());
    s_project->SetProjectionMatrix(math::MatrixIdentity());
    s_project->SetFrameDuration(10.0f);
    // The paused project integrates its structures whole first; play starts the ring anew.
    s_project->OnFrameMove(device(), 0.0, 0.0f);
    s_project->OnGUIEvent(0, ParticleSystem3DSeq::IDC_PLAY, nullptr);
    ASSERT_TRUE(s_project->IsPlaying());
    EXPECT_EQ(s_project->m_iDynamicStructureStep, 0);
    EXPECT_FALSE(s_project->m_bDynamicStructuresFull);
    s_project->m_bResetTiming = false;
    s_project->m_fTimeOnFrame = 0.0f;

    RingCopy ring(L, math::Vector3(0.05f, 0.05f, 0.0f));
    gfx::Ref<gfx::Texture> target = renderTarget(kBackBufferSize, kBackBufferSize, gfx::Format::A8R8G8B8);
    const int W = s_project->m_iLineTextureWidth, P = s_project->m_iLineTilesX;
    ASSERT_GT(P, 0);
    for (int m = 1; m <= 9; ++m) {
        SCOPED_TRACE(::testing::Message() << "frame move " << m);
        s_project->OnFrameMove(device(), 0.0, 1.0f);
        ASSERT_TRUE(s_project->IsPlaying());
        ASSERT_NEAR(s_project->GetLerpFactor(), 0.1f * float(m), 1e-5f);
        ring.Move(a, b, s_project->GetLerpFactor(), h, kN);
        EXPECT_EQ(s_project->m_iDynamicStructureStep, ring.next);
        EXPECT_EQ(s_project->m_bDynamicStructuresFull, ring.full);

        // Every column written so far holds its step of every structure.
        const auto lines = readbackAs<math::Vector4>(s_project->m_pLinePositionTexture);
        const auto ribbons = c.style == 2 ? readbackAs<math::Vector4>(s_project->m_pRibbonTexture)
                                          : std::vector<math::Vector4>();
        for (int col = 0; col < (ring.full ? L : m); ++col) {
            for (int j = 0; j < 2; ++j) {
                for (int i = 0; i < 2; ++i) {
                    const std::size_t at = std::size_t(((col / P) * 2 + j) * W + (col % P) * 2 + i);
                    const math::Vector3& e = ring.column[std::size_t(col)];
                    EXPECT_NEAR(lines[at].x, e.x, 1e-4f) << "column " << col;
                    EXPECT_NEAR(lines[at].y, e.y, 1e-4f) << "column " << col;
                    if (c.style == 2) {
                        const math::Vector3& r = ring.ribbon[std::size_t(col)];
                        EXPECT_NEAR(ribbons[at].x, r.x, 1e-3f) << "ribbon column " << col;
                        EXPECT_NEAR(ribbons[at].y, r.y, 1e-3f) << "ribbon column " << col;
                        EXPECT_NEAR(ribbons[at].z, r.z, 1e-3f) << "ribbon column " << col;
                    }
                }
            }
        }
        if (c.style != 0) {
            continue;
        }
        // Drawn with the identity matrices: pixel (32 + 32 x, 32 - 32 y). The lit pixels span
        // the columns the ring draws, from its first column on, and no others.
        const ParticleSystem3DSeq::StructureDraw d =
            ParticleSystem3DSeq::GetStructureDraw(L, ring.next, ring.full, true);
        setTarget(target);
        device()->Clear(0, nullptr, gfx::ClearFlag::Target, 0, 1.0f, 0);
        s_project->RenderStructures(device());
        const std::vector<std::uint32_t> image = readbackAs<std::uint32_t>(target);
        int x0 = 64, x1 = -1, y0 = 64, y1 = -1;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                if ((image[std::size_t(y * 64 + x)] & 0xFFFFFF) != 0) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
            }
        }
        if (d.nLineSegments <= 0) {
            EXPECT_EQ(x1, -1) << "nothing is drawn before three columns exist";
            continue;
        }
        float ex0 = 1e9f, ex1 = -1e9f, ey0 = 1e9f, ey1 = -1e9f;
        for (int v = 0; v <= d.nLineSegments; ++v) {
            const math::Vector3& p = ring.column[std::size_t((d.iFirstColumn + v) % L)];
            ex0 = std::min(ex0, 32.0f + 32.0f * p.x), ex1 = std::max(ex1, 32.0f + 32.0f * p.x);
            ey0 = std::min(ey0, 32.0f - 32.0f * p.y), ey1 = std::max(ey1, 32.0f - 32.0f * p.y);
        }
        EXPECT_NEAR(float(x0), ex0, 1.5f);
        EXPECT_NEAR(float(x1), ex1, 1.5f);
        EXPECT_NEAR(float(y0), ey0, 1.5f);
        EXPECT_NEAR(float(y1), ey1, 1.5f);
    }
    // Pausing marks them for the whole integration in the current frame again: the next frame
    // move puts the seeds in column 0 and steps them through frame A alone.
    s_project->OnGUIEvent(0, ParticleSystem3DSeq::IDC_PAUSE, nullptr);
    s_project->OnFrameMove(device(), 0.0, 1.0f);
    {
        const auto lines = readbackAs<math::Vector4>(s_project->m_pLinePositionTexture);
        math::Vector3 e(0.05f, 0.05f, 0.0f);
        for (int col = 0; col < L; ++col) {
            const math::Vector4& q = lines[std::size_t((col / P) * 2 * W + (col % P) * 2)];
            EXPECT_NEAR(q.x, e.x, 1e-4f) << "paused column " << col;
            EXPECT_NEAR(q.y, e.y, 1e-4f) << "paused column " << col;
            e = LerpStep(e, a, b, 0.0f, h, kN);
        }
    }
    s_project->m_bEmbeddedRK = false;
    s_project->SetStructureStyle(0);
    s_project->SetDrawMode(0);
    s_project->SetSampleMatrix(math::MatrixIdentity());
}

INSTANTIATE_TEST_SUITE_P(Styles, ParticleSystem3DSeqRingGLTest,
                         ::testing::Values(RingCase{0, false}, RingCase{0, true}, RingCase{2, false}),
                         [](const ::testing::TestParamInfo<RingCase>& param) {
                             return std::string(param.param.style == 2 ? "Ribbons" : "Lines") +
                                    (param.param.rk ? "RK" : "Euler");
                         });

TEST_F(ParticleSystem3DSeqGLTest, LambdaTwoFollowsTheFieldBetweenTwoFrames) {
    // Frame A a rotation with angular speed omega, frame B at rest: between them the rotation
    // has (1 - f) omega, so lambda-2 is -((1 - f) omega)^2; colour saturate(-lambda2 * scale).
    const float omega = 0.002f;
    Load("rot", {[omega](math::Vector3 t) {
                     return math::Vector3(-omega * (t.y - 0.5f), omega * (t.x - 0.5f), 0.0f) * float(kN);
                 },
                 [](math::Vector3) { return math::Vector3(0.0f, 0.0f, 0.0f); }});
    s_project->SetLambda2Scale(200000);
    s_project->SetSampleMatrix(math::MatrixScaling(0.5f, 0.5f, 0.5f) *
                               math::MatrixTranslation(0.25f, 0.25f, 0.25f));
    s_project->ResetParticles();
    for (const auto& [playing, f] : {std::pair{false, 0.5f}, std::pair{true, 0.5f}, std::pair{true, 0.25f}}) {
        s_project->m_bPlaying = playing;
        s_project->m_fTimeOnFrame = f * s_project->GetFrameDuration();
        s_project->m_bResetTiming = false;
        s_project->SetAdvect(false);
        s_project->SetLambda2(true);
        s_project->m_bLambda2Pending = true;
        s_project->OnFrameMove(device(), 0.0, 0.0f); // sets the factor, computes the colours
        s_project->m_bPlaying = false;
        const float w = playing ? (1.0f - f) * omega : omega;
        const float red = std::min(1.0f, w * w * 200000.0f);
        const std::vector<std::uint32_t> colors = readbackAs<std::uint32_t>(s_project->Colors());
        ASSERT_EQ(colors.size(), 64u);
        for (std::uint32_t c : colors) {
            EXPECT_NEAR(int((c >> 16) & 0xFF), int(std::lround(red * 255.0f)), 5)
                << "playing " << playing << " f " << f;
        }
    }
    s_project->SetLambda2(false);
    s_project->SetSampleMatrix(math::MatrixIdentity());
}

TEST_F(ParticleSystem3DSeqGLTest, RingStreamsThroughADeviceLossWhilePlaying) {
    // Ten frames, frame i holding x = i; four memory slots and three frame textures.
    std::vector<Field> fields;
    for (int i = 0; i < 10; ++i) {
        fields.push_back([i](math::Vector3) { return math::Vector3(float(i), 0.0f, 0.0f); });
    }
    const std::uint64_t frameBytes = kN * kN * kN * 16;
    const std::uint64_t oldBudget = os::TextureMemoryBudget();
    os::SetTextureMemoryBudget(6 * frameBytes);
    s_project->SetAvailableMemory((500ull << 20) + 4 * frameBytes + 1);
    Load("ring", fields);
    os::SetTextureMemoryBudget(oldBudget);
    ASSERT_EQ(s_project->GetTextureCount(), 3);
    ASSERT_EQ(s_project->GetSequenceLoader().GetSlotCount(), 4);
    s_project->SetAdvect(false);
    s_project->SetFrameDuration(0.02f);
    s_project->SetLoop(true);
    s_project->Play();

    auto playTo = [](int index) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (s_project->GetSequenceIndex() != index && std::chrono::steady_clock::now() < end) {
            s_project->OnFrameMove(device(), 0.0, 0.01f);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return s_project->GetSequenceIndex() == index;
    };
    auto checkAB = [](int index) {
        EXPECT_EQ(s_project->GetTextureFrame(s_project->GetTextureA()), index);
        EXPECT_EQ(s_project->GetTextureFrame(s_project->GetTextureB()), (index + 1) % 10);
        EXPECT_FLOAT_EQ(TexelX(s_project->GetTextureA()), float(index));
        EXPECT_FLOAT_EQ(TexelX(s_project->GetTextureB()), float((index + 1) % 10));
    };
    ASSERT_TRUE(playTo(4));
    checkAB(4);
    ASSERT_TRUE(playTo(6));
    // A device loss while playing: the loader parks, the ring is rebuilt from the slots with
    // A and B exact, the timing restarts and the loader resumes.
    s_project->OnLostDevice();
    EXPECT_TRUE(s_project->IsLoaderParked());
    ASSERT_TRUE(SUCCEEDED(s_project->OnResetDevice(device(), &s_desc)));
    EXPECT_FALSE(s_project->IsLoaderParked());
    checkAB(6);
    s_project->OnFrameMove(device(), 0.0, 0.01f);
    EXPECT_FLOAT_EQ(s_project->GetLerpFactor(), 0.0f);
    ASSERT_TRUE(playTo(2)); // through the wrap
    checkAB(2);
    s_project->Pause();
    s_project->SetAvailableMemory(8ull << 30);
}

} // namespace

namespace {

/// CPU copy of tComputeTimeDependentData and tCopyTDV2ColorTex for one particle: the record
/// from the previous record and the direction texel d, and the colour of a mode from a record.
math::Vector4 TimeDependentRecord(const math::Vector4& prev, const math::Vector4& d, float h) {
    if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f && d.w == 0.0f) {
        return math::Vector4(0.0f, 0.0f, 0.0f, 0.0f);
    }
    const float change = prev.z > 0.5f ? (d.w - prev.x) / std::max(h, 1e-6f) : 0.0f;
    return math::Vector4(d.w, change, 1.0f, 0.0f);
}

math::Vector3 TimeDependentColor(const math::Vector4& td, int mode, float cells) {
    float t = 0.5f;
    if (mode == 0) {
        const float s = std::max(td.x, 0.0f) * cells;
        t = s / (s + 1.0f);
    } else if (mode == 1) {
        const float a = td.y * cells;
        t = 0.5f + 0.5f * a / (std::fabs(a) + 1.0f);
    } else {
        t = td.x > 0.05f ? 1.0f : (td.x < -0.05f ? 0.0f : 0.5f);
    }
    t = std::clamp(t, 0.0f, 1.0f);
    if (t < 0.5f) {
        return math::Vector3(0.0f, 2.0f * t, 1.0f - 2.0f * t);
    }
    return math::Vector3(2.0f * t - 1.0f, 2.0f - 2.0f * t, 0.0f);
}

} // namespace

TEST_F(ParticleSystem3DSeqGLTest, EachColourModeColoursParticlesAsItsCpuCopy) {
    // A uniform +x field whose strength doubles from frame A to frame B: while playing the
    // speed grows with the factor, so the three modes all differ from their neutral colour.
    // Particles start in the middle so none leaves the field or respawns.
    const float va = 2.0f, vb = 4.0f;
    Load("grow", {[va](math::Vector3) { return math::Vector3(va, 0.0f, 0.0f); },
                  [vb](math::Vector3) { return math::Vector3(vb, 0.0f, 0.0f); }});
    s_project->SetSampleMatrix(math::MatrixScaling(0.2f, 0.2f, 0.2f) *
                               math::MatrixTranslation(0.3f, 0.4f, 0.4f));
    s_project->ResetParticles();
    const float h = 1.0f;
    struct {
        int mode;
        bool rk;
    } cases[] = {{0, false}, {1, false}, {2, false}, {2, true}, {1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " rk " << c.rk);
        s_project->m_bEmbeddedRK = c.rk;
        s_project->SetTimeDependentColoring(device(), true, c.mode);
        ASSERT_TRUE(s_project->IsTimeDependentColoring());
        s_project->ResetParticles();
        math::Vector4 record(0.0f, 0.0f, 0.0f, 0.0f);
        for (float f : {0.25f, 0.75f}) {
            Step(true, f);
            const float speed = ((1.0f - f) * va + f * vb) / float(kN);
            const float r = (vb - va) / vb;
            const math::Vector4 d(1.0f, 0.0f, 0.0f, c.mode == 2 ? r : speed);
            record = TimeDependentRecord(record, d, h);
        }
        const math::Vector3 e = TimeDependentColor(record, c.mode, float(kN));
        const std::vector<std::uint32_t> colors = readbackAs<std::uint32_t>(s_project->Colors());
        ASSERT_EQ(colors.size(), 64u);
        for (std::uint32_t col : colors) {
            EXPECT_NEAR(int((col >> 16) & 0xFF), int(std::lround(e.x * 255.0f)), 3);
            EXPECT_NEAR(int((col >> 8) & 0xFF), int(std::lround(e.y * 255.0f)), 3);
            EXPECT_NEAR(int(col & 0xFF), int(std::lround(e.z * 255.0f)), 3);
        }
    }
    // "Age" switches it off and the particles take back their own colours.
    s_project->SetTimeDependentColoring(device(), false, 3);
    EXPECT_FALSE(s_project->IsTimeDependentColoring());
    s_project->m_bEmbeddedRK = false;
    s_project->SetSampleMatrix(math::MatrixIdentity());
}

TEST_F(ParticleSystem3DSeqGLTest, DepthSortedParticlesKeepTheirOwnTimeDependentColours) {
    // A +x field whose strength grows with y and doubles from frame A to frame B: each particle
    // keeps its y, so its speed and its change of speed follow from its y and the factor alone.
    // The depth sort reorders the particles every frame; the colour of each must still be made
    // from its own record and its own step.
    auto va = [](math::Vector3 t) { return math::Vector3(0.5f + 1.5f * t.y, 0.0f, 0.0f); };
    auto vb = [](math::Vector3 t) { return math::Vector3(1.0f + 3.0f * t.y, 0.0f, 0.0f); };
    Load("grow_y", {va, vb});
    s_project->SetSampleMatrix(math::MatrixScaling(0.2f, 0.6f, 0.6f) *
                               math::MatrixTranslation(0.3f, 0.2f, 0.2f));
    s_project->SetWorldViewMatrices(
        math::MatrixIdentity(),
        math::MatrixLookAtLH(math::Vector3(0.5f, 3.0f, -1.0f), math::Vector3(0.5f, 0.5f, 0.5f),
                             math::Vector3(0, 0, 1)));
    s_project->SetTimeDependentColoring(device(), true, 1);
    ASSERT_TRUE(s_project->IsTimeDependentColoring());
    s_project->ResetParticles();
    s_project->SetDepthSort(true);
    const std::vector<math::Vector4> start = Positions();
    const float fs[] = {0.25f, 0.75f};
    for (float f : fs) {
        Step(true, f);
    }
    s_project->SetDepthSort(false);
    const std::vector<math::Vector4> got = Positions();
    const std::vector<std::uint32_t> colors = readbackAs<std::uint32_t>(s_project->Colors());
    ASSERT_EQ(colors.size(), 64u);
    int reordered = 0, checked = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const math::Vector3 t(got[i].x, got[i].y, got[i].z);
        reordered += std::fabs(got[i].y - start[i].y) > 1e-4f;
        math::Vector4 record(0.0f, 0.0f, 0.0f, 0.0f);
        float x0 = t.x;
        for (float f : fs) {
            const float speed = ((1.0f - f) * va(t).x + f * vb(t).x) / float(kN);
            record = TimeDependentRecord(record, math::Vector4(1.0f, 0.0f, 0.0f, speed), 1.0f);
            x0 -= speed;
        }
        if (x0 < 0.3f - 1e-3f || x0 > 0.5f + 1e-3f) {
            continue; // respawned on the way
        }
        ++checked;
        const math::Vector3 e = TimeDependentColor(record, 1, float(kN));
        EXPECT_NEAR(int((colors[i] >> 16) & 0xFF), int(std::lround(e.x * 255.0f)), 3) << "texel " << i;
        EXPECT_NEAR(int((colors[i] >> 8) & 0xFF), int(std::lround(e.y * 255.0f)), 3) << "texel " << i;
    }
    EXPECT_GT(reordered, 16) << "the sort should have moved particles between texels";
    EXPECT_GT(checked, 48);
    s_project->SetTimeDependentColoring(device(), false, 3);
    s_project->SetWorldViewMatrices(math::MatrixIdentity(), math::MatrixIdentity());
    s_project->SetSampleMatrix(math::MatrixIdentity());
}

TEST_F(ParticleSystem3DSeqGLTest, WithAdvectOffTimeDependentColoursWaitForPlay) {
    Load("still_then_play", {[](math::Vector3) { return math::Vector3(1.0f, 0.0f, 0.0f); },
                             [](math::Vector3) { return math::Vector3(2.0f, 0.0f, 0.0f); }});
    s_project->SetSampleMatrix(math::MatrixScaling(0.2f, 0.2f, 0.2f) *
                               math::MatrixTranslation(0.3f, 0.4f, 0.4f));
    s_project->ResetParticles();
    s_project->SetAdvect(false);
    s_project->SetTimeDependentColoring(device(), true, 1);
    ASSERT_TRUE(s_project->IsTimeDependentColoring());
    const std::vector<math::Vector4> p0 = Positions();
    const std::vector<std::uint32_t> c0 = readbackAs<std::uint32_t>(s_project->Colors());
    // Paused: nothing moves and the colours stay.
    s_project->m_bResetTiming = false;
    s_project->OnFrameMove(device(), 0.0, 0.1f);
    EXPECT_EQ(Positions(), p0);
    EXPECT_EQ(readbackAs<std::uint32_t>(s_project->Colors()), c0);
    // Playing: every frame move advects and recolours, "Advect (A)" still off.
    s_project->Play();
    for (int frame = 0; frame < 2; ++frame) {
        const std::vector<math::Vector4> before = Positions();
        s_project->OnFrameMove(device(), 0.0, 0.1f);
        const std::vector<math::Vector4> after = Positions();
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_GT(after[i].x, before[i].x) << "frame " << frame << " particle " << i;
        }
    }
    EXPECT_NE(readbackAs<std::uint32_t>(s_project->Colors()), c0);
    EXPECT_FALSE(s_project->GetAdvect());
    s_project->Pause();
    // "Age" gives the particles back their own colours at once.
    s_project->SetTimeDependentColoring(device(), false, 3);
    EXPECT_EQ(readbackAs<std::uint32_t>(s_project->Colors()), c0);
    s_project->SetSampleMatrix(math::MatrixIdentity());
}
