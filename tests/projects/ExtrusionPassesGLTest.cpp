// The extrusion's passes on the GPU ("tAdvect2DExtr" of particle.fx and streamLines.fx,
// "tStreamDisplace2DExtr"), driven directly with small slice textures and compared, texel for
// texel, with their CPU copy (projects/ExtrusionBlend.h) and with values worked out by hand.
#include "core/EffectUtils.h"
#include "platform/gfx/Device.h"
#include "platform/math/Math.h"
#include "projects/ExtrusionBlend.h"
#include "tests/support/GLTest.h"

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

using extrusion::Flow;
using extrusion::Slice;
using math::Vector3;
using math::Vector4;

// Both the fixture and the tests index particles by row and column of this square. Particles()
// divides by kSide - 1 and writes to index 31, so a side of at least 6 is needed.
constexpr int kSide = 8; // 8 x 8 particles, and as many structure heads
constexpr int kCount = kSide * kSide;
// One pass takes 1 / kLifetime from a particle's life, here 0.02. Particle 7 of Particles() starts
// with 0.01 and so cannot survive a pass, while a full life of 1 drops to 0.98.
constexpr float kLifetime = 50.0f;

/// A slice as the solver holds it: four halves per texel.
gfx::Ref<gfx::Texture> UploadSlice(const Slice& s) {
    // The texels are read as one flat run of floats starting at the first x, four to a texel, so
    // the slice must hold at least one texel.
    std::vector<math::Float16> halves(s.texels.size() * 4);
    math::Float32To16Array(halves.data(), &s.texels[0].x, halves.size());
    return gltest::GLTest::upload(std::uint32_t(s.TexWidth()), std::uint32_t(s.TexHeight()),
                                  gfx::Format::A16B16G16R16F, halves);
}

/// u grows by `du` per face column, v (upwards) by `dv` per face row from the bottom.
Slice Shear(int cx, int cy, float du, float dv) {
    // Uniform() only supplies the cell counts and the texel storage here; the loop overwrites each
    // texel.
    Slice s = Slice::Uniform(cx, cy, 0.0f, 0.0f);
    // Texture rows run downwards while v is counted upwards, so the height of a row is cy - j, and
    // the stored component is negative for an upward flow. With cy = 6 and dv = 0.25, row 0 stores
    // -1.5 and row 6 stores zero; with du = 0.5, column 2 stores 1.0.
    for (int j = 0; j < s.TexHeight(); ++j) {
        for (int i = 0; i < s.TexWidth(); ++i) {
            s.texels[std::size_t(j * s.TexWidth() + i)] =
                Vector4(du * float(i), -dv * float(cy - j), 0.0f, 0.0f);
        }
    }
    return s;
}

/// Particles over the box: depths 0, 1/4, ..., 1 in turn, full life, and four that must
/// return to their start (life running out, outside in x, outside in depth, not a number).
std::vector<Vector4> Particles() {
    std::vector<Vector4> p;
    // x runs from 0.1 to 0.9 along a row and y from 0.15 to 0.85 over the rows. The depth repeats
    // every five particles and the rows every eight, so one column meets all five depths. Particle
    // 9, for example, is at x = 0.214, y = 0.25, z = 1.
    for (int i = 0; i < kCount; ++i) {
        const float x = 0.1f + 0.8f * float(i % kSide) / float(kSide - 1);
        const float y = 0.15f + 0.7f * float(i / kSide) / float(kSide - 1);
        p.emplace_back(x, y, float(i % 5) / 4.0f, 1.0f);
    }
    // EulerStepMovesAsWorkedOutByHand skips these four indices by number, so a change here has to
    // be made there as well.
    p[7].w = 0.01f;
    p[13].x = 1.05f;
    p[22].z = -0.02f;
    // A NaN makes every ordered comparison false, so a check of the form "y < 0 or y > 1" would
    // not notice it. This particle covers that case.
    p[31].y = std::nanf("");
    return p;
}

/// The structure heads of the line step: the particles, with a number where one is not.
std::vector<Vector4> LineHeads() {
    // Heads 13 and 22 stay outside the box, in x and in depth. Only the NaN is replaced, by 0.5,
    // and w becomes 1 throughout, so head 7 no longer differs in its w.
    std::vector<Vector4> p = Particles();
    for (Vector4& q : p) {
        q.y = std::isnan(q.y) ? 0.5f : q.y;
        q.w = 1.0f;
    }
    return p;
}

// The four components repeat after 7, 3, 5 and 4 particles, so no two of the 64 records are equal,
// and a pass that reads a neighbour's record gives a different result. Positions stay in [0, 1)
// and w lies between 0.5 and 0.875.
std::vector<Vector4> StartRecords() {
    std::vector<Vector4> s;
    for (int i = 0; i < kCount; ++i) {
        s.emplace_back(float(i % 7) / 7.0f, float(i % 3) / 3.0f, float(i % 5) / 5.0f,
                       0.5f + float(i % 4) / 8.0f);
    }
    return s;
}

// One row of the flow table: `a` is the slice at z = 0 and `b` the one at z = 1. Their grids may
// differ in size, but the field size used for both comes from `a`.
struct FlowCase {
    const char* name;
    Slice a, b;
    Vector3 wind;
    float tolerance; ///< box units; the filter weights of the GPU carry fewer bits than floats
    /// Hand-worked displacement of one Euler step of h from p, in box units (null: none).
    std::function<Vector3(const Vector3& p, float h)> euler;
};

// The hand-worked steps divide by 4 because velocities count cells and these grids have 4 to a
// side. For the first flow at z = 0.25 with h = 0.4, x moves by 0.4 * 0.75 / 4 = 0.075 and y by
// 0.4 * 0.25 / 4 = 0.025. Uniform slices give the same sample for whatever filter weights, hence
// the tight tolerances; the shear needs a wider one.
std::vector<FlowCase> FlowCases() {
    return {
        {"A flows right at z = 0, B up at z = 1", Slice::Uniform(4, 4, 1.0f, 0.0f),
         Slice::Uniform(4, 4, 0.0f, 1.0f), Vector3(0.0f), 1e-6f,
         [](const Vector3& p, float h) { return h * Vector3(1.0f - p.z, p.z, 0.0f) / 4.0f; }},
        {"both at rest with a wind", Slice::Uniform(4, 4, 0.0f, 0.0f),
         Slice::Uniform(4, 4, 0.0f, 0.0f), Vector3(0.5f, -0.25f, 1.0f), 1e-6f,
         [](const Vector3&, float h) { return h * Vector3(0.5f, -0.25f, 1.0f) / 4.0f; }},
        {"both at rest, calm", Slice::Uniform(4, 4, 0.0f, 0.0f), Slice::Uniform(4, 4, 0.0f, 0.0f),
         Vector3(0.0f), 0.0f, [](const Vector3&, float) { return Vector3(0.0f); }},
        {"B a shear on a finer grid, with a wind", Slice::Uniform(4, 4, 1.0f, 0.5f),
         Shear(8, 6, 0.5f, 0.25f), Vector3(0.2f, 0.1f, 0.3f), 2e-3f, nullptr},
    };
}

// One suite, so that each effect compiles once: the tests walk the table of flows themselves.
class ExtrusionPassesGLTest : public gltest::GLTest {
public:
    static void SetUpTestSuite() {
        // The base class comes first, since device() is needed to load the effects.
        gltest::GLTest::SetUpTestSuite();
        const gfx::EffectMacro macros[] = {
            {"PS_PROFILE", "ps_2_a"}, {"SAMPLE_MODE", "Linear"}, {nullptr, nullptr}};
        gfx::Device* dev = device();
        // If the first load fails the second is not tried. A failure is only printed here; SetUp()
        // turns it into a failed test.
        if (FAILED(LoadEffect("particle.fx", s_particle.Put(), &dev, "shader/", macros)) ||
            FAILED(LoadEffect("streamLines.fx", s_lines.Put(), &dev, "shader/", macros))) {
            std::fprintf(stderr, "extrusion passes: the effects did not load\n");
        }
    }
    // The effects were created on the base fixture's device, so their references are dropped
    // before its teardown runs.
    static void TearDownTestSuite() {
        s_particle = nullptr;
        s_lines = nullptr;
        gltest::GLTest::TearDownTestSuite();
    }

protected:
    void SetUp() override {
        gltest::GLTest::SetUp();
        // A fatal failure in SetUp() makes the test framework skip the test body, so the tests can
        // use both effects without checking the load again.
        ASSERT_NE(s_particle.Get(), nullptr);
        ASSERT_NE(s_lines.Get(), nullptr);
    }

    /// Makes `c` the flow that the passes read.
    void Use(const FlowCase& c) {
        // The copy must come first: m_flow points at the slices inside m_case, not at those of
        // `c`, and so stays valid when the caller's table is gone. Calling Use() again replaces
        // the slices, their textures and the flow together.
        m_case = c;
        m_a = UploadSlice(m_case.a);
        m_b = UploadSlice(m_case.b);
        // The field size is taken from slice A even if B has a finer grid, as in the shear case,
        // where A has 4 x 4 cells and B 8 x 6.
        m_flow = Flow{&m_case.a, &m_case.b, extrusion::FieldSize(m_case.a.cellsX, m_case.a.cellsY),
                      Vector4(m_case.wind, 0.0f)};
    }

    static gfx::Ref<gfx::Texture> Target() {
        // No expected position or direction comes near -7, so a texel that a pass leaves unwritten
        // fails the comparison.
        const Vector4 sentinel(-7.0f);
        return renderTarget(kSide, kSide, gfx::Format::A32B32G32R32F, &sentinel);
    }
    static gfx::Ref<gfx::Surface> SurfaceOf(gfx::Texture* t) {
        gfx::Ref<gfx::Surface> s;
        t->GetSurfaceLevel(0, s.Put());
        return s;
    }
    // Draws one pass over the whole target. Render targets, textures and parameters must be set
    // beforehand, as BeginPass() applies them to the device. A failed ASSERT leaves only this
    // function; the caller still goes on to its readback.
    static void Run(gfx::Effect* e, gfx::EffectHandle technique, unsigned pass) {
        // Without a depth buffer and without culling, neither a depth test nor the winding of the
        // quad can drop texels.
        device()->SetDepthStencilSurface(nullptr);
        device()->SetRenderState(gfx::RenderState::CullMode, gfx::Cull::None);
        e->SetTechnique(technique);
        unsigned passes = 0;
        ASSERT_EQ(e->Begin(&passes, 0), S_OK);
        // Begin() has filled in the technique's pass count, so a pass number beyond it is reported
        // before it is used.
        ASSERT_LT(pass, passes);
        ASSERT_EQ(e->BeginPass(pass), S_OK);
        EXPECT_EQ(drawFullScreenQuad(), S_OK);
        e->EndPass();
        e->End();
    }

    /// One particle pass over Particles(): new positions, and directions for the odd passes.
    void AdvectParticles(unsigned pass, float h, std::vector<Vector4>* pPos,
                         std::vector<Vector4>* pDir) {
        gfx::Effect* e = s_particle;
        auto positions = upload(kSide, kSide, gfx::Format::A32B32G32R32F, Particles());
        auto starts = upload(kSide, kSide, gfx::Format::A32B32G32R32F, StartRecords());
        // An even pass does not write to `dir`, which is read back all the same and then holds
        // just the sentinel. Callers may use the directions of odd passes only.
        auto pos = Target(), dir = Target();
        gfx::Ref<gfx::Surface> posSurface = SurfaceOf(pos), dirSurface = SurfaceOf(dir);
        device()->SetRenderTarget(0, posSurface);
        // Passes 1, 3 and 5 write positions and directions together, through two render targets.
        // For the others slot 1 is emptied.
        device()->SetRenderTarget(1, pass % 2 ? dirSurface.Get() : nullptr);
        e->SetMatrix(e->GetParameterByName("startMatrix"), StartMatrix());
        // The third component is the lifetime, the same value that the CPU copy receives as its
        // last argument.
        e->SetVector(e->GetParameterByName("fPartParams"), Vector4(2.0f, 0.0f, kLifetime, 0.0f));
        e->SetTexture(e->GetParameterByName("tParticlePos"), positions);
        e->SetTexture(e->GetParameterByName("tVFieldA"), m_a);
        e->SetTexture(e->GetParameterByName("tVFieldB"), m_b);
        e->SetTexture(e->GetParameterByName("tStartPos"), starts);
        e->SetVector(e->GetParameterByName("f4FieldSize"), m_flow.fieldSize);
        e->SetFloat(e->GetParameterByName("fStepSize"), h);
        e->SetFloat(e->GetParameterByName("fMaxError"), 1e-3f);
        e->SetVector(e->GetParameterByName("f4WindDir"), m_flow.wind);
        Run(e, e->GetTechniqueByName("tAdvect2DExtr"), pass);
        // The second target is unbound so that it does not stay attached for later draws, such as
        // the line passes, which write a single target.
        device()->SetRenderTarget(1, nullptr);
        *pPos = readbackAs<Vector4>(pos);
        *pDir = readbackAs<Vector4>(dir);
    }

    /// One line step from a head texture holding Particles() (w = 1) into the head target.
    std::vector<Vector4> StepLines(unsigned pass, float h) {
        gfx::Effect* e = s_lines;
        // The input is built anew on each call, so steps do not accumulate from pass to pass.
        auto source = upload(kSide, kSide, gfx::Format::A32B32G32R32F, LineHeads());
        auto target = Target();
        setTarget(target);
        e->SetTexture(e->GetParameterByName("tVFieldA"), m_a);
        e->SetTexture(e->GetParameterByName("tVFieldB"), m_b);
        e->SetVector(e->GetParameterByName("f4FieldSizeLD"), m_flow.fieldSize);
        e->SetFloat(e->GetParameterByName("fLineStepSize"), h);
        e->SetVector(e->GetParameterByName("f4WindDir"), m_flow.wind);
        // Texel i of the target is compared with head i of the source, so the sampling coordinates
        // must be neither moved nor scaled.
        e->SetMatrix(e->GetParameterByName("mSampleMatrixLD"), math::MatrixIdentity());
        // The previous step's cell is the whole texture: its first texel plus half a texel.
        e->SetVector(e->GetParameterByName("vSmallOffset"),
                     Vector4(0.5f / kSide, 0.5f / kSide, 0.0f, 0.0f));
        e->SetTexture(e->GetParameterByName("tPosTexture"), source);
        Run(e, e->GetTechniqueByName("tAdvect2DExtr"), pass);
        return readbackAs<Vector4>(target);
    }

    // Scales first and then translates: a start record p lands at p / 2 + (0.25, 0.2, 0.3). Record
    // 7, (0, 1/3, 0.4), is placed at (0.25, 0.367, 0.5).
    static math::Matrix StartMatrix() {
        return math::MatrixScaling(0.5f, 0.5f, 0.5f) * math::MatrixTranslation(0.25f, 0.2f, 0.3f);
    }

    // Shared by all tests of the suite and loaded once in SetUpTestSuite(); what one test sets on
    // an effect is still there for the next.
    static inline gfx::Ref<gfx::Effect> s_particle;
    static inline gfx::Ref<gfx::Effect> s_lines;
    // Owns the slices that m_flow points to, so it must not be reassigned without rebuilding
    // m_flow, as Use() does.
    FlowCase m_case;
    gfx::Ref<gfx::Texture> m_a, m_b;
    Flow m_flow;
};

TEST_F(ExtrusionPassesGLTest, EveryParticlePassMatchesItsCpuCopy) {
    for (const FlowCase& c : FlowCases()) {
        SCOPED_TRACE(c.name);
        Use(c);
        const float h = 0.4f;
        const std::vector<Vector4> before = Particles(), starts = StartRecords();
        // The added 1e-6 leaves room for rounding where a flow's own tolerance is 0, as in the
        // calm case.
        const float tol = m_case.tolerance + 1e-6f;
        for (unsigned pass = 0; pass < 6; ++pass) {
            std::vector<Vector4> pos, dir;
            AdvectParticles(pass, h, &pos, &dir);
            ASSERT_EQ(pos.size(), std::size_t(kCount));
            for (int i = 0; i < kCount; ++i) {
                // The CPU copy expects a start that is already in the box, whereas the shader gets
                // the raw record and startMatrix. Only the position is transformed; w is handed on
                // as it is.
                const Vector4 placed(math::Vec3TransformCoord(Vector3(starts[i]), StartMatrix()),
                                     starts[i].w);
                const extrusion::ParticleState want =
                    extrusion::AdvectParticle(m_flow, int(pass), before[i], placed, h, kLifetime);
                const Vector4 got = pos[std::size_t(i)];
                EXPECT_NEAR(got.x, want.position.x, tol) << "pass " << pass << ", particle " << i;
                EXPECT_NEAR(got.y, want.position.y, tol) << "pass " << pass << ", particle " << i;
                EXPECT_NEAR(got.z, want.position.z, tol) << "pass " << pass << ", particle " << i;
                // Life, or for passes 4 and 5 the truncation error in cells of the first grid.
                EXPECT_NEAR(got.w, want.position.w, pass >= 4 ? 8.0f * tol + 1e-5f : 1e-6f)
                    << "pass " << pass << ", particle " << i;
                // Even passes have no direction target, so there is nothing to compare for them.
                if (pass % 2 == 1) {
                    const Vector4 d = dir[std::size_t(i)];
                    for (int k = 0; k < 3; ++k) {
                        EXPECT_NEAR(d[k], want.direction[k], want.direction.w > 0 ? 1e-3f : 1e-6f)
                            << "pass " << pass << ", particle " << i << ", direction " << k;
                    }
                    // A speed is a displacement divided by h, so the position tolerance is divided
                    // by h too. With tol = 2e-6 and h = 0.4 the bound is 4 * 2e-6 / 0.4 + 1e-5 =
                    // 3e-5.
                    EXPECT_NEAR(d.w, want.direction.w, 4.0f * tol / h + 1e-5f)
                        << "pass " << pass << ", particle " << i << ": speed";
                }
            }
        }
    }
}

// Checks pass 1 against arithmetic that does not go through ExtrusionBlend.h, so an error shared
// by the shader and its CPU copy would still show.
TEST_F(ExtrusionPassesGLTest, EulerStepMovesAsWorkedOutByHand) {
    for (const FlowCase& c : FlowCases()) {
        if (!c.euler) {
            continue; // compared with the CPU copy only
        }
        SCOPED_TRACE(c.name);
        Use(c);
        const float h = 0.4f;
        std::vector<Vector4> pos, dir;
        AdvectParticles(1, h, &pos, &dir);
        const std::vector<Vector4> before = Particles();
        for (int i = 0; i < kCount; ++i) {
            if (i == 7 || i == 13 || i == 22 || i == 31) {
                continue; // returned to their start
            }
            const Vector3 moved = Vector3(pos[std::size_t(i)]) - Vector3(before[i]);
            // A particle may leave the box in this step and must still be found where the step
            // took it. Under the wind, particle 4 goes from z = 1 to 1.1; only those outside
            // before the step are put back.
            const Vector3 want = m_case.euler(Vector3(before[i]), h);
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(moved[k], want[k], 1e-6f)
                    << "particle " << i << " at z " << before[i].z;
            }
            EXPECT_NEAR(pos[std::size_t(i)].w, 1.0f - 1.0f / kLifetime, 1e-6f) << i;
            // Holds for the calm flow alone. The comparison is exact, so a zero velocity that was
            // normalised into a NaN would fail it.
            if (want == Vector3(0.0f)) {
                EXPECT_EQ(dir[std::size_t(i)], Vector4(0.0f)) << "at rest: no direction, " << i;
            }
        }
    }
}

TEST_F(ExtrusionPassesGLTest, OneLineStepMatchesItsCpuCopy) {
    for (const FlowCase& c : FlowCases()) {
        SCOPED_TRACE(c.name);
        Use(c);
        const float h = 0.4f;
        const std::vector<Vector4> heads = LineHeads();
        for (unsigned pass = 0; pass < 2; ++pass) {
            const std::vector<Vector4> got = StepLines(pass, h);
            ASSERT_EQ(got.size(), std::size_t(kCount));
            for (int i = 0; i < kCount; ++i) {
                // Heads 13 and 22 begin outside the box and are compared too, so the shader and
                // the CPU copy must agree on how they treat such heads.
                const Vector4 want = extrusion::AdvectLineHead(m_flow, int(pass), heads[i], h);
                for (int k = 0; k < 4; ++k) {
                    EXPECT_NEAR(got[std::size_t(i)][k], want[k], m_case.tolerance + 1e-6f)
                        << "pass " << pass << ", head " << i << ", component " << k;
                }
                if (m_case.euler && pass == 0) {
                    const Vector3 moved = Vector3(got[std::size_t(i)]) - Vector3(heads[i]);
                    const Vector3 hand = m_case.euler(Vector3(heads[i]), h);
                    // The hand-worked blend is linear in z and would extrapolate beyond the
                    // slices, so head 22 at z = -0.02 is left out here. Head 13, outside in x
                    // only, stays in, because these slices are uniform.
                    if (heads[i].z >= 0.0f && heads[i].z <= 1.0f) {
                        EXPECT_NEAR(moved.x, hand.x, 1e-6f) << i;
                        EXPECT_NEAR(moved.z, hand.z, 1e-6f) << i;
                    }
                }
            }
        }
    }
}

TEST_F(ExtrusionPassesGLTest, TechniquesHaveTheirPassesAndStructuresDraw) {
    gfx::Effect* p = s_particle;
    gfx::Effect* l = s_lines;
    ASSERT_NE(p, nullptr);
    ASSERT_NE(l, nullptr);
    // These counts match the loops of the tests above: six particle passes and two line steps.
    EXPECT_EQ(p->GetPassCount(p->GetTechniqueByName("tAdvect2DExtr")), 6u);
    EXPECT_EQ(l->GetPassCount(l->GetTechniqueByName("tAdvect2DExtr")), 2u);
    const gfx::EffectHandle displace = l->GetTechniqueByName("tStreamDisplace2DExtr");
    EXPECT_EQ(l->GetPassCount(displace), 3u);
    // The helpers ignore the results of the effect's setters, so a parameter missing under one of
    // these names is reported here instead.
    for (const char* name : {"tVFieldA", "tVFieldB", "f4WindDir"}) {
        EXPECT_TRUE(bool(p->GetParameterByName(name))) << "particle.fx " << name;
        EXPECT_TRUE(bool(l->GetParameterByName(name))) << "streamLines.fx " << name;
    }

    // One structure of two steps from (0.1, 0.5) to (0.9, 0.5): a horizontal line across the
    // middle of the back buffer, drawn with each line pass.
    const std::vector<Vector4> heads = {Vector4(0.1f, 0.5f, 0.5f, 1.0f),
                                        Vector4(0.9f, 0.5f, 0.5f, 1.0f)};
    auto lines = upload(2, 1, gfx::Format::A32B32G32R32F, heads);
    std::vector<std::uint32_t> white(16 * 16, 0xFFFFFFFFu);
    auto sprite = upload(16, 16, gfx::Format::A8R8G8B8, white);
    // The two heads are the texels of a 2 x 1 texture, whose centres lie at u = 0.25 and 0.75.
    const float vertices[] = {0.25f, 0.5f, 0.0f, 0.75f, 0.5f, 1.0f}; // (u, v, step)
    // Takes the box's x and y from [0, 1] to the clip range [-1, 1] and leaves z alone: x = 0.1
    // becomes -0.8.
    const math::Matrix toClip =
        math::MatrixScaling(2.0f, 2.0f, 1.0f) * math::MatrixTranslation(-1.0f, -1.0f, 0.0f);
    // Passes 0 and 1 draw the line strip, pass 2 a ball (point sprite) at each step.
    for (unsigned pass : {0u, 1u, 2u}) {
        // Earlier tests leave their own textures bound as render targets, so the back buffer is
        // bound again before drawing.
        gfx::Ref<gfx::Surface> back;
        device()->GetBackBuffer(0, 0, back.Put());
        device()->SetRenderTarget(0, back);
        device()->SetDepthStencilSurface(nullptr);
        // Cleared to zero, so that with the white sprite a nonzero red byte marks a drawn pixel.
        device()->Clear(0, nullptr, gfx::ClearFlag::Target, 0, 1.0f, 0);
        l->SetTechnique(displace);
        l->SetTexture(l->GetParameterByName("tPosTexture"), lines);
        l->SetTexture(l->GetParameterByName("tSpriteTex"), sprite);
        l->SetTexture(l->GetParameterByName("tReflectTextureLD"), sprite);
        l->SetMatrixTranspose(l->GetParameterByName("mViewLD"), math::MatrixIdentity());
        l->SetMatrixTranspose(l->GetParameterByName("mViewProjLD"), toClip);
        l->SetVector(l->GetParameterByName("fScale"), Vector4(1.0f, 1.0f, 0.0f, 0.0f));
        l->SetVector(l->GetParameterByName("f4LineOffset"), Vector4(0.0f));
        unsigned passes = 0;
        ASSERT_EQ(l->Begin(&passes, 0), S_OK);
        ASSERT_EQ(l->BeginPass(pass), S_OK);
        // The position slot carries (u, v, step) rather than a place in space; the pass looks the
        // position up in the head texture.
        device()->SetFVF(gfx::FVF_XYZ);
        const bool balls = pass == 2;
        // Two vertices make one line segment but two points, hence the different primitive counts.
        EXPECT_EQ(device()->DrawPrimitiveUP(balls ? gfx::PrimitiveType::PointList
                                                  : gfx::PrimitiveType::LineStrip,
                                            balls ? 2 : 1, vertices, 3 * sizeof(float)),
                  S_OK);
        l->EndPass();
        l->End();
        std::vector<std::uint8_t> rgba;
        device()->ReadBackBuffer(rgba);
        // Looks at the red byte in three rows around y, because a line at exactly half the height
        // falls on the border between two pixel rows. y must be at least 1, as the row index is
        // unsigned.
        auto litAt = [&](std::uint32_t x, std::uint32_t y) {
            for (std::uint32_t j = y - 1; j <= y + 1; ++j) {
                if (rgba[4 * (j * kBackBufferSize + x)] > 0) {
                    return true;
                }
            }
            return false;
        };
        const std::uint32_t mid = kBackBufferSize / 2;
        // The ends at x = 0.1 and 0.9 of the box: pixels 6 and 57.
        EXPECT_TRUE(litAt(7, mid)) << "pass " << pass;
        EXPECT_TRUE(litAt(56, mid)) << "pass " << pass;
        // A line has to cover the middle, whereas the balls sit at the two ends and must leave it
        // dark.
        EXPECT_EQ(litAt(mid, mid), !balls) << "pass " << pass << ": between the ends";
        EXPECT_FALSE(litAt(mid, mid / 2)) << "pass " << pass << ": away from the structure";
    }
}

} // namespace
