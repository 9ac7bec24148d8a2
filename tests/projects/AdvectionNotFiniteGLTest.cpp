// Particle records that hold a NaN or an infinity (one NaN voxel is enough to make one) must
// restart at their start record on the next advection step, in every project's advection pass;
// and a stream line whose next point would not be a finite number stops at its last point.
// Float comparisons alone do not catch these: the GLSL compiler may fold `!(x >= 0)` into
// `x < 0`, after which no comparison of a NaN is true and the particle is lost for good.
//
// The fields are at rest (all zero), so a normal particle keeps its place and loses one step of
// life, and a restarted one is exactly its start record: both are known without a CPU copy.
#include "core/EffectUtils.h"
#include "platform/gfx/Device.h"
#include "platform/math/Math.h"
#include "tests/support/GLTest.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

using math::Vector4;

constexpr int kSide = 4; // 4 x 4 particles or line heads
constexpr int kCount = kSide * kSide;
constexpr float kLifetime = 50.0f; // steps; one step takes 1 / kLifetime off the life
constexpr int kFieldSide = 8;      // texels of every field texture, per axis

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

/// Particles that must restart, by index, with what is wrong with them.
struct Broken {
    int index;
    const char* what;
};
constexpr Broken kBroken[] = {
    {1, "x not a number"}, {6, "life not a number"}, {9, "x = +inf"},
    {10, "z not a number"}, {12, "life ran out"},    {15, "y = -inf"},
};

bool IsBroken(int i) {
    for (const Broken& b : kBroken) {
        if (b.index == i) {
            return true;
        }
    }
    return false;
}

std::vector<Vector4> Particles() {
    std::vector<Vector4> p;
    for (int i = 0; i < kCount; ++i) {
        p.emplace_back(0.2f + 0.2f * float(i % kSide), 0.15f + 0.2f * float(i / kSide),
                       0.1f + 0.05f * float(i), 0.8f);
    }
    p[1].x = kNaN;
    p[6].w = kNaN;
    p[9].x = kInf;
    p[10].z = kNaN;
    p[12].w = 0.01f;
    p[15].y = -kInf;
    return p;
}

std::vector<Vector4> StartRecords() {
    std::vector<Vector4> s;
    for (int i = 0; i < kCount; ++i) {
        s.emplace_back(0.1f + 0.05f * float(i), 0.9f - 0.05f * float(i), 0.3f + 0.02f * float(i),
                       0.5f + 0.01f * float(i));
    }
    return s;
}

enum class Effect { Particle, Tensor };

/// What a pass keeps of a record: the height field puts particles on its (flat, zero) ground,
/// the velocimetry keeps them in the plane z = 0.
enum class Plane { Box, Ground, ImagePlane };

struct AdvectCase {
    const char* name;
    Effect effect;
    const char* technique;
    unsigned pass;
    unsigned targets;
    Plane plane;
};

Vector4 OnPlane(Vector4 v, Plane plane) {
    if (plane == Plane::Ground) {
        v.y = 0.0f;
    } else if (plane == Plane::ImagePlane) {
        v.z = 0.0f;
    }
    return v;
}

const AdvectCase kAdvectCases[] = {
    {"Field3DEuler", Effect::Particle, "tAdvect3D", 0, 1, Plane::Box},
    {"Field3DRungeKuttaDir", Effect::Particle, "tAdvect3D", 3, 2, Plane::Box},
    {"Field3DWave", Effect::Particle, "tAdvect3D", 6, 2, Plane::Box},
    {"SequenceEuler", Effect::Particle, "tAdvect3DLerp", 0, 1, Plane::Box},
    {"SequenceRungeKutta", Effect::Particle, "tAdvect3DLerp", 2, 1, Plane::Box},
    {"NavierStokesEuler", Effect::Particle, "tAdvect2D", 0, 1, Plane::Box},
    {"NavierStokesRungeKuttaDir", Effect::Particle, "tAdvect2D", 3, 2, Plane::Box},
    {"HeightField", Effect::Particle, "tAdvect2DHF", 0, 1, Plane::Ground},
    {"HeightFieldDir", Effect::Particle, "tAdvect2DHF", 1, 2, Plane::Ground},
    {"VelocimetryEuler", Effect::Particle, "tAdvect2DPIV", 0, 1, Plane::ImagePlane},
    {"VelocimetryRungeKutta", Effect::Particle, "tAdvect2DPIV", 2, 1, Plane::ImagePlane},
    {"MultiSource", Effect::Particle, "tAdvectMP", 0, 1, Plane::Box},
    {"MultiSourceDir", Effect::Particle, "tAdvectMP", 1, 2, Plane::Box},
    {"ExtrusionEuler", Effect::Particle, "tAdvect2DExtr", 0, 1, Plane::Box},
    {"ExtrusionRungeKutta", Effect::Particle, "tAdvect2DExtr", 2, 1, Plane::Box},
    {"TensorEigen", Effect::Tensor, "tAdvect3DTensor", 0, 3, Plane::Box},
    {"TensorDir", Effect::Tensor, "tAdvect3DTensor", 1, 3, Plane::Box},
};

/// A line step: technique and pass of streamLines.fx, and how its heads' field is laid out.
enum class LineField { Volume, Staggered, Velocimetry, Slices };

struct LineCase {
    const char* name;
    const char* technique;
    unsigned pass;
    unsigned targets;
    LineField field;
};

const LineCase kLineCases[] = {
    {"Field3DEuler", "t3DAdvect", 0, 1, LineField::Volume},
    {"Field3DRungeKutta", "t3DAdvect", 1, 1, LineField::Volume},
    {"Field3DRibbon", "t3DAdvect", 2, 2, LineField::Volume},
    {"SequenceEuler", "t3DAdvectLerp", 0, 1, LineField::Volume},
    {"NavierStokesEuler", "tAdvect2D", 0, 1, LineField::Staggered},
    {"NavierStokesRungeKutta", "tAdvect2D", 1, 1, LineField::Staggered},
    {"VelocimetryEuler", "tAdvect2DPIV", 0, 1, LineField::Velocimetry},
    {"ExtrusionEuler", "tAdvect2DExtr", 0, 1, LineField::Slices},
    {"ExtrusionRungeKutta", "tAdvect2DExtr", 1, 1, LineField::Slices},
};

/// A kFieldSide^2 texture of `value`, NaN in its two left columns when `nanLeft`.
std::vector<Vector4> Plane2D(const Vector4& value, bool nanLeft) {
    std::vector<Vector4> t;
    for (int i = 0; i < kFieldSide * kFieldSide; ++i) {
        t.push_back(nanLeft && i % kFieldSide < 2 ? Vector4(kNaN) : value);
    }
    return t;
}

class AdvectionNotFiniteGLTest : public gltest::GLTest {
public:
    static void SetUpTestSuite() {
        gltest::GLTest::SetUpTestSuite();
        const gfx::EffectMacro macros[] = {
            {"PS_PROFILE", "ps_2_a"}, {"SAMPLE_MODE", "Linear"}, {nullptr, nullptr}};
        gfx::Device* dev = device();
        if (FAILED(LoadEffect("particle.fx", s_particle.Put(), &dev, "shader/", macros)) ||
            FAILED(LoadEffect("particleDT.fx", s_tensor.Put(), &dev, "shader/", macros)) ||
            FAILED(LoadEffect("streamLines.fx", s_lines.Put(), &dev, "shader/", macros))) {
            std::fprintf(stderr, "advection of non-finite records: the effects did not load\n");
        }
    }
    static void TearDownTestSuite() {
        s_particle = nullptr;
        s_tensor = nullptr;
        s_lines = nullptr;
        gltest::GLTest::TearDownTestSuite();
    }

protected:
    void SetUp() override {
        gltest::GLTest::SetUp();
        ASSERT_NE(s_particle.Get(), nullptr);
        ASSERT_NE(s_tensor.Get(), nullptr);
        ASSERT_NE(s_lines.Get(), nullptr);
    }

    /// A kFieldSide^3 volume of `value`, NaN where x is in the two lowest texels when `nanLeft`.
    static gfx::Ref<gfx::VolumeTexture> Volume(const Vector4& value, bool nanLeft) {
        gfx::Ref<gfx::VolumeTexture> v;
        EXPECT_EQ(device()->CreateVolumeTexture(kFieldSide, kFieldSide, kFieldSide, 1, 0,
                                                gfx::Format::A32B32G32R32F, gfx::Pool::Managed,
                                                v.Put()),
                  S_OK);
        gfx::LockedBox box;
        EXPECT_EQ(v->LockBox(0, &box, nullptr, 0), S_OK);
        for (int z = 0; z < kFieldSide; ++z) {
            for (int y = 0; y < kFieldSide; ++y) {
                auto* row = reinterpret_cast<float*>(static_cast<std::uint8_t*>(box.pBits) +
                                                     z * box.SlicePitch + y * box.RowPitch);
                for (int x = 0; x < kFieldSide; ++x) {
                    const Vector4 c = nanLeft && x < 2 ? Vector4(kNaN) : value;
                    std::memcpy(row + 4 * x, &c, sizeof c);
                }
            }
        }
        EXPECT_EQ(v->UnlockBox(0), S_OK);
        return v;
    }

    static gfx::Ref<gfx::Texture> Flat(const Vector4& value, bool nanLeft = false) {
        return upload(kFieldSide, kFieldSide, gfx::Format::A32B32G32R32F,
                      Plane2D(value, nanLeft));
    }

    static gfx::Ref<gfx::Texture> Target() {
        const Vector4 sentinel(-7.0f);
        return renderTarget(kSide, kSide, gfx::Format::A32B32G32R32F, &sentinel);
    }

    /// Runs `pass` into the bound targets.
    static void Draw(gfx::Effect* e, const char* technique, unsigned pass) {
        device()->SetDepthStencilSurface(nullptr);
        device()->SetRenderState(gfx::RenderState::CullMode, gfx::Cull::None);
        e->SetTechnique(e->GetTechniqueByName(technique));
        unsigned passes = 0;
        EXPECT_EQ(e->Begin(&passes, 0), S_OK);
        EXPECT_LT(pass, passes);
        EXPECT_EQ(e->BeginPass(pass), S_OK);
        EXPECT_EQ(drawFullScreenQuad(), S_OK);
        e->EndPass();
        e->End();
    }

    /// Runs `pass` into `targets` fresh targets and returns the first one's texels.
    static std::vector<Vector4> Run(gfx::Effect* e, const char* technique, unsigned pass,
                                    unsigned targets) {
        std::vector<gfx::Ref<gfx::Texture>> textures;
        std::vector<gfx::Ref<gfx::Surface>> surfaces;
        for (unsigned i = 0; i < targets; ++i) {
            textures.push_back(Target());
            gfx::Ref<gfx::Surface> s;
            textures.back()->GetSurfaceLevel(0, s.Put());
            device()->SetRenderTarget(i, s);
            surfaces.push_back(s);
        }
        Draw(e, technique, pass);
        for (unsigned i = 1; i < targets; ++i) {
            device()->SetRenderTarget(i, nullptr);
        }
        return readbackAs<Vector4>(textures[0]);
    }

    static inline gfx::Ref<gfx::Effect> s_particle;
    static inline gfx::Ref<gfx::Effect> s_tensor;
    static inline gfx::Ref<gfx::Effect> s_lines;
};

class AdvectionRestartGLTest : public AdvectionNotFiniteGLTest,
                               public ::testing::WithParamInterface<AdvectCase> {};

TEST_P(AdvectionRestartGLTest, NonFiniteRecordsRestartAndOthersStep) {
    const AdvectCase& c = GetParam();
    gfx::Effect* e = c.effect == Effect::Particle ? s_particle.Get() : s_tensor.Get();
    auto set = [&](const char* name, auto value) {
        gfx::EffectHandle h = e->GetParameterByName(name);
        if (h == nullptr) {
            return;
        }
        if constexpr (std::is_same_v<decltype(value), float>) {
            e->SetFloat(h, value);
        } else if constexpr (std::is_same_v<decltype(value), Vector4>) {
            e->SetVector(h, value);
        } else if constexpr (std::is_same_v<decltype(value), math::Matrix>) {
            e->SetMatrix(h, value);
        } else {
            e->SetTexture(h, value);
        }
    };
    const Vector4 zero(0.0f);
    auto positions = upload(kSide, kSide, gfx::Format::A32B32G32R32F, Particles());
    auto starts = upload(kSide, kSide, gfx::Format::A32B32G32R32F, StartRecords());
    auto still = Flat(zero);
    auto stillVolume = Volume(zero, false);
    auto stats = Flat(Vector4(0.0f, 0.0f, 0.0f, 1.0f));
    set("tParticlePos", positions.Get());
    set("tStartPos", starts.Get());
    set("tStartDir", still.Get());
    set("tPartDirection", still.Get());
    for (const char* field : {"tVField2D", "tVFieldA", "tVFieldB", "tHeightNormalMap"}) {
        set(field, still.Get());
    }
    for (const char* field : {"tVField3D", "tVField3D2", "tDTensorOffDiagTex3D"}) {
        set(field, static_cast<gfx::BaseTexture*>(stillVolume.Get()));
    }
    set("texStatisticsP", stats.Get());
    set("startMatrix", math::MatrixIdentity());
    set("fPartParams", Vector4(2.0f, 0.0f, kLifetime, 0.0f));
    set("fStepSize", 0.5f);
    set("fLerpFac", 0.25f);
    set("f16BitRangeP", 1.0f);
    set("fVFPIVscale", 1.0f);
    set("f4FieldSize", Vector4(6.0f, 6.0f, 6.0f, 0.0f));
    set("vFieldScale", Vector4(1.0f));
    set("fExtForce", zero);
    set("fExtAcc", zero);
    set("f4WindDir", zero);
    set("fMaxError", 1e-3f);
    // Tensor: trust every tensor (no confidence or anisotropy threshold), no restart jitter.
    set("vScalarHelperParams0", Vector4(0.0f, 0.0f, -1.0f, -1.0f));
    set("vScalarHelperParams1", zero);

    const std::vector<Vector4> out = Run(e, c.technique, c.pass, c.targets);
    ASSERT_EQ(out.size(), std::size_t(kCount));
    const std::vector<Vector4> in = Particles(), start = StartRecords();
    for (int i = 0; i < kCount; ++i) {
        const Vector4 want =
            IsBroken(i) ? OnPlane(start[i], c.plane)
                        : OnPlane(Vector4(in[i].x, in[i].y, in[i].z, in[i].w - 1.0f / kLifetime),
                                  c.plane);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(out[i][k], want[k], 1e-6f)
                << "particle " << i << (IsBroken(i) ? " (must restart)" : " (steps)")
                << ", component " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Passes, AdvectionRestartGLTest, ::testing::ValuesIn(kAdvectCases),
                         [](const auto& c) { return std::string(c.param.name); });

// The error-colour step writes the truncation error into w; the life is put back afterwards
// from the previous records. A particle restarted for a record that was not finite must keep
// the fresh life of its start, not take NaN (or the old life) back from its previous record.
TEST_F(AdvectionNotFiniteGLTest, RestoringTheLifeKeepsTheRestartedOnesFresh) {
    gfx::Effect* e = s_particle;
    auto positions = upload(kSide, kSide, gfx::Format::A32B32G32R32F, Particles());
    auto starts = upload(kSide, kSide, gfx::Format::A32B32G32R32F, StartRecords());
    auto still = Flat(Vector4(0.0f));
    auto stillVolume = Volume(Vector4(0.0f), false);
    e->SetTexture(e->GetParameterByName("tParticlePos"), positions);
    e->SetTexture(e->GetParameterByName("tStartPos"), starts);
    e->SetTexture(e->GetParameterByName("tVField3D"), stillVolume);
    e->SetMatrix(e->GetParameterByName("startMatrix"), math::MatrixIdentity());
    e->SetVector(e->GetParameterByName("fPartParams"), Vector4(2.0f, 0.0f, kLifetime, 0.0f));
    e->SetVector(e->GetParameterByName("f4FieldSize"), Vector4(6.0f, 6.0f, 6.0f, 0.0f));
    e->SetVector(e->GetParameterByName("vFieldScale"), Vector4(1.0f));
    e->SetFloat(e->GetParameterByName("fStepSize"), 0.5f);
    auto next = Target();
    setTarget(next);
    Draw(e, "tAdvect3D", 4); // Runge-Kutta with the error in w
    Draw(e, "tExtractColors", 1);
    const std::vector<Vector4> out = readbackAs<Vector4>(next);
    const std::vector<Vector4> in = Particles(), start = StartRecords();
    for (int i = 0; i < kCount; ++i) {
        const float want = IsBroken(i) ? start[i].w : in[i].w - 1.0f / kLifetime;
        EXPECT_NEAR(out[i].w, want, 1e-6f) << "particle " << i;
    }
}

class LineStopGLTest : public AdvectionNotFiniteGLTest,
                       public ::testing::WithParamInterface<LineCase> {};

// Heads in the left quarter of the field read NaN and stay where they are; the others move
// through a uniform field, all by the same finite step.
TEST_P(LineStopGLTest, HeadsThatReadNaNStopAndOthersMove) {
    const LineCase& c = GetParam();
    gfx::Effect* e = s_lines;
    std::vector<Vector4> heads;
    for (int i = 0; i < kCount; ++i) {
        const bool inNaN = i % kSide == 0;
        heads.emplace_back(inNaN ? 0.05f : 0.45f + 0.1f * float(i % kSide),
                           0.3f + 0.1f * float(i / kSide),
                           c.field == LineField::Velocimetry ? 0.0f : 0.4f, 1.0f);
    }
    auto source = upload(kSide, kSide, gfx::Format::A32B32G32R32F, heads);
    const Vector4 flow(1.0f, 0.5f, 0.25f, 0.0f);
    auto plane = Flat(flow, true);
    auto volume = Volume(flow, true);
    auto stats = Flat(Vector4(0.0f, 0.0f, 0.0f, 1.0f));
    auto ribbons = Flat(Vector4(0.0f, 0.0f, 1.0f, 0.0f));
    e->SetTexture(e->GetParameterByName("tPosTexture"), source);
    e->SetTexture(e->GetParameterByName("tSinCosTexture"), ribbons);
    e->SetTexture(e->GetParameterByName("tVField3D"), volume);
    e->SetTexture(e->GetParameterByName("tVField3D2"), volume);
    e->SetTexture(e->GetParameterByName("tVField2D"), plane);
    e->SetTexture(e->GetParameterByName("tVFieldA"), plane);
    e->SetTexture(e->GetParameterByName("tVFieldB"), plane);
    e->SetTexture(e->GetParameterByName("texStatisticsLD"), stats);
    e->SetFloat(e->GetParameterByName("f16BitRangeLD"), 1.0f);
    e->SetFloat(e->GetParameterByName("fVFPIVscaleLD"), 1.0f);
    e->SetFloat(e->GetParameterByName("fLerpFac"), 0.25f);
    e->SetFloat(e->GetParameterByName("fLineStepSize"), 0.1f);
    e->SetVector(e->GetParameterByName("vFieldScaleLD"), Vector4(1.0f, 1.0f, 1.0f, 0.1f));
    e->SetVector(e->GetParameterByName("f4FieldSizeLD"), Vector4(6.0f, 6.0f, 6.0f, 0.0f));
    e->SetVector(e->GetParameterByName("f4WindDir"), Vector4(0.0f));
    e->SetMatrix(e->GetParameterByName("mSampleMatrixLD"), math::MatrixIdentity());
    // The previous step's cell is the whole texture: its first texel plus half a texel.
    e->SetVector(e->GetParameterByName("vSmallOffset"),
                 Vector4(0.5f / kSide, 0.5f / kSide, 0.0f, 0.0f));

    const std::vector<Vector4> out = Run(e, c.technique, c.pass, c.targets);
    ASSERT_EQ(out.size(), std::size_t(kCount));
    const Vector4 step = out[1] - heads[1];
    EXPECT_GT(std::fabs(step.x) + std::fabs(step.y), 1e-4f) << "the clean heads must move";
    for (int i = 0; i < kCount; ++i) {
        const Vector4 want = i % kSide == 0 ? heads[i] : heads[i] + step;
        for (int k = 0; k < 4; ++k) {
            EXPECT_TRUE(std::isfinite(out[i][k])) << "head " << i << ", component " << k;
            EXPECT_NEAR(out[i][k], want[k], 1e-5f) << "head " << i << ", component " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, LineStopGLTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& c) { return std::string(c.param.name); });

} // namespace
