#include "platform/gfx/Effect.h"
#include "tests/support/GLTest.h"

#include <array>
#include <chrono>
#include <cmath>
#include <epoxy/gl.h>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using gfx::RenderState;
using ::testing::HasSubstr;

// One effect for most tests of the suite (compiled once per test program).
constexpr const char* kEffect = R"(// effect of the GL tests
#pragma parameter float4   vIn
#pragma parameter float4x4 mM
#pragma parameter float4   vColor
#pragma parameter float    fUnused
#pragma parameter texture  tLinear filter=linear address=clamp
#pragma parameter texture  tPoint  filter=point address=clamp
#pragma parameter float    fU
#pragma technique tMatrix
#pragma pass vs=vsQuad fs=psMatrix targets=2 cull=none
#pragma technique tColor
#pragma pass vs=vsQuad fs=psColor cull=none
#pragma technique tAddColor
#pragma pass vs=vsQuad fs=psColor blend=add zwrite=off zenable=off cull=none
#pragma technique tAlphaRamp
#pragma pass vs=vsQuad fs=psAlphaRamp cull=none
#pragma pass vs=vsQuad fs=psAlphaRamp alphatest=on alpharef=100 alphafunc=greaterequal cull=none
#pragma technique tSample
#pragma pass vs=vsQuad fs=psSample cull=none
#pragma technique tPoints
#pragma pass vs=vsPoint fs=psColor pointsize=3 zenable=off
#ifdef VERTEX_SHADER
ATTR_POSITION vec4 aPos;
ATTR_TEXCOORD0 vec2 aTex;
VARYING vec2 vTex;
void vsQuad() { gl_Position = vec4(aPos.xyz, 1.0); vTex = aTex; }
void vsPoint() { gl_Position = vec4(aPos.xyz, 1.0); vTex = vec2(0.0); }
#endif
#ifdef FRAGMENT_SHADER
VARYING vec2 vTex;
void psMatrix(out vec4 rowProduct, out vec4 columnProduct) {
    rowProduct = mul(vIn, mM);
    columnProduct = mul(mM, vIn);
}
vec4 psColor() { return vColor; }
// Alpha 0, 0.25, 0.5, 0.75 across a target 4 pixels wide: 0, 64, 128, 191 in 8 bits.
vec4 psAlphaRamp() { return vec4(1.0, 0.0, 0.0, floor(gl_FragCoord.x) / 4.0); }
vec4 psSample() {
    return vec4(tex2D(tLinear, vec2(fU, 0.5)).r, tex2D(tPoint, vec2(fU, 0.5)).r, 0.0, 1.0);
}
#endif
)";

// Treats v as a row vector: component c is the dot product of v with column c of m, so row 3 holds
// the translation. With v = (1, 1, 1, 1), a diagonal of 1, 2, 3, 4 and m[3][0] = 100 the result is
// (101, 2, 3, 4). It is the CPU reference for mul(vector, matrix) in the shaders.
math::Vector4 RowTimesMatrix(const math::Vector4& v, const math::Matrix& m) {
    math::Vector4 r;
    for (int c = 0; c < 4; ++c) {
        r[c] = v[0] * m.m[0][c] + v[1] * m.m[1][c] + v[2] * m.m[2][c] + v[3] * m.m[3][c];
    }
    return r;
}

// Lets RowTimesMatrix serve for both orders: v times the transpose of m equals m times v as a
// column.
math::Matrix Transposed(const math::Matrix& m) {
    math::Matrix t;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            t.m[r][c] = m.m[c][r];
        }
    }
    return t;
}

/// Texel `i` of an A32B32G32R32F readback (r, g, b, a).
math::Vector4 Texel(const std::vector<float>& data, std::size_t i) {
    return {data[i * 4], data[i * 4 + 1], data[i * 4 + 2], data[i * 4 + 3]};
}

// The effect is static because gtest builds a new fixture object for each test, while the compiled
// effect has to last for the whole suite.
class EffectGLTest : public gltest::GLTest {
public:
    static void SetUpTestSuite() {
        // The base class goes first, since creating the effect needs device().
        GLTest::SetUpTestSuite();
        std::string msgs;
        HRESULT hr = gfx::CreateEffect(device(), kEffect, "tests.fx", nullptr, &s_effect, &msgs);
        ASSERT_EQ(hr, S_OK) << msgs;
    }
    static void TearDownTestSuite() {
        // The effect is released before the base class tears down what it was created on.
        gfx::SafeRelease(s_effect);
        GLTest::TearDownTestSuite();
    }

protected:
    // Both lookups return null for an unknown name, so a misspelt name shows up as a failing call
    // on the effect and not here.
    static gfx::EffectHandle T(const char* name) { return s_effect->GetTechniqueByName(name); }
    static gfx::EffectHandle P(const char* name) { return s_effect->GetParameterByName(name); }

    /// Runs pass `pass` of `technique` over the full-screen quad of the current targets.
    static void RunPass(gfx::Effect* effect, gfx::EffectHandle technique, unsigned pass = 0) {
        ASSERT_EQ(effect->SetTechnique(technique), S_OK);
        unsigned passes = 0;
        ASSERT_EQ(effect->Begin(&passes, 0), S_OK);
        // A failed ASSERT leaves this helper but not the calling test. From here on it would also
        // skip End, and the effect would stay begun, so that later SetTechnique calls on it fail
        // too.
        ASSERT_LT(pass, passes);
        ASSERT_EQ(effect->BeginPass(pass), S_OK);
        EXPECT_EQ(drawFullScreenQuad(), S_OK);
        EXPECT_EQ(effect->EndPass(), S_OK);
        EXPECT_EQ(effect->End(), S_OK);
    }

    static gfx::Effect* s_effect;
};

gfx::Effect* EffectGLTest::s_effect = nullptr;

TEST_F(EffectGLTest, UnknownNamesGiveNullHandlesAndKnownOnesResolve) {
    EXPECT_EQ(T("tMissing"), nullptr);
    EXPECT_FALSE(T("tmatrix")) << "names are case-sensitive";
    EXPECT_EQ(P("fMissing"), nullptr);
    EXPECT_TRUE(T("tAlphaRamp"));
    EXPECT_TRUE(P("fUnused"));
    EXPECT_EQ(s_effect->GetPassCount(T("tAlphaRamp")), 2u);
    EXPECT_EQ(s_effect->GetPassCount(nullptr), 0u);
    // Techniques and parameters share one handle type, so the effect has to tell them apart at run
    // time. A handle of the wrong kind gives a count of 0, E_FAIL from SetTechnique and
    // E_INVALIDARG from the value setters.
    EXPECT_EQ(s_effect->GetPassCount(P("vIn")), 0u) << "a parameter is no technique";
    EXPECT_EQ(s_effect->SetFloat(nullptr, 1.0f), E_INVALIDARG);
    EXPECT_EQ(s_effect->SetTechnique(P("vIn")), E_FAIL);
    // vIn is a float4, so a texture and a matrix are both the wrong type for it. Even a null
    // texture is refused.
    EXPECT_EQ(s_effect->SetTexture(P("vIn"), nullptr), E_INVALIDARG);
    EXPECT_EQ(s_effect->SetMatrix(P("vIn"), math::Matrix{}), E_INVALIDARG);
    // Indices follow the order of declaration: tMatrix is 0 and tColor is 1. An index past the end
    // gives null.
    EXPECT_EQ(s_effect->GetTechnique(1), T("tColor"));
    EXPECT_EQ(s_effect->GetTechnique(99), nullptr);

    gfx::Ref<gfx::VolumeTexture> volume;
    ASSERT_EQ(device()->CreateVolumeTexture(2, 2, 2, 1, 0, gfx::Format::A32B32G32R32F,
                                            gfx::Pool::Managed, volume.Put()),
              S_OK);
    EXPECT_EQ(s_effect->SetTexture(P("tLinear"), volume), E_INVALIDARG)
        << "a volume for a 2D sampler";
    // A refused texture must not be retained: the one reference left is the test's own.
    EXPECT_EQ(volume->GetRefCount(), 1u);
}

TEST_F(EffectGLTest, SetMatrixGivesTheRowVectorProductAndSetMatrixTransposeItsTranspose) {
    // clang-format off
    const math::Matrix m{{{ 1,  2,  3,  4},
                          { 5,  6,  7,  8},
                          {-1,  0.5f, 2, -3},
                          {10, 20, 30, 40}}};
    // clang-format on
    const math::Vector4 v(0.5f, -1.0f, 2.0f, 1.0f);
    // psMatrix writes both products in one draw, vector times matrix to target 0 and matrix times
    // vector to target 1, so two 1 by 1 float targets are enough.
    auto rowTarget = renderTarget(1, 1, gfx::Format::A32B32G32R32F);
    auto colTarget = renderTarget(1, 1, gfx::Format::A32B32G32R32F);
    gfx::Ref<gfx::Surface> colSurface;
    ASSERT_EQ(colTarget->GetSurfaceLevel(0, colSurface.Put()), S_OK);

    struct Case {
        bool transpose;
        math::Vector4 row, column;
    };
    // Transposing the matrix swaps the two products, so the second case expects the first one's
    // results the other way round. The matrix is not symmetric, which keeps them apart: the first
    // component is 0.5 - 5 - 2 + 10 = 3.5 for the row product and 0.5 - 2 + 6 + 4 = 8.5 for the
    // column product.
    const Case cases[] = {
        {false, RowTimesMatrix(v, m), RowTimesMatrix(v, Transposed(m))},
        {true, RowTimesMatrix(v, Transposed(m)), RowTimesMatrix(v, m)},
    };
    for (const Case& c : cases) {
        setTarget(rowTarget);
        // Bound again in each round because the end of the loop body unsets it.
        ASSERT_EQ(device()->SetRenderTarget(1, colSurface), S_OK);
        ASSERT_EQ(s_effect->SetVector(P("vIn"), v), S_OK);
        ASSERT_EQ(c.transpose ? s_effect->SetMatrixTranspose(P("mM"), m)
                              : s_effect->SetMatrix(P("mM"), m),
                  S_OK);
        RunPass(s_effect, T("tMatrix"));
        // Unset before the checks so that the second target does not stay on the device for later
        // single-output passes.
        ASSERT_EQ(device()->SetRenderTarget(1, nullptr), S_OK);
        math::Vector4 row = Texel(readbackAs<float>(rowTarget), 0);
        math::Vector4 column = Texel(readbackAs<float>(colTarget), 0);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(row[i], c.row[i]) << "transpose " << c.transpose << " row " << i;
            EXPECT_FLOAT_EQ(column[i], c.column[i]) << "transpose " << c.transpose << " col " << i;
        }
    }
}

// The shader reads elements past index 0 of each array, so an upload that reaches just the first
// element gives wrong numbers.
TEST_F(EffectGLTest, MatrixArraysAndVectorArraysReachTheShader) {
    constexpr const char* text = R"(#pragma parameter float4x4 mList[2]
#pragma parameter float4 vList[3]
#pragma parameter float fList[2]
#pragma technique t
#pragma pass vs=vsQuad fs=ps cull=none
#ifdef VERTEX_SHADER
ATTR_POSITION vec4 aPos;
void vsQuad() { gl_Position = vec4(aPos.xyz, 1.0); }
#endif
#ifdef FRAGMENT_SHADER
vec4 ps() { return mul(vList[2], mList[1]) + vec4(fList[1], vList[1].y, 0.0, 0.0); }
#endif
)";
    gfx::Effect* e = nullptr;
    std::string msgs;
    ASSERT_EQ(gfx::CreateEffect(device(), text, "arrays.fx", nullptr, &e, &msgs), S_OK) << msgs;
    // Adopt takes over the reference CreateEffect handed out without adding another, so the effect
    // is released when this goes out of scope, also after a failed ASSERT.
    gfx::Ref<gfx::Effect> effect = gfx::Ref<gfx::Effect>::Adopt(e);
    // Both matrices start as zero and ms[0] stays so; a shader that read the wrong element would
    // get a zero product.
    math::Matrix ms[2] = {};
    for (int i = 0; i < 4; ++i) {
        ms[1].m[i][i] = static_cast<float>(i + 1);
    }
    // An entry off the diagonal reveals a transposed upload: the right product is (101, 2, 3, 4),
    // the transposed one would be (1, 2, 3, 104).
    ms[1].m[3][0] = 100.0f;
    const math::Vector4 vs[3] = {{9, 9, 9, 9}, {0, 7, 0, 0}, {1, 1, 1, 1}};
    const float fs[2] = {0.0f, 0.25f};
    ASSERT_EQ(effect->SetMatrixArray(effect->GetParameterByName("mList"), ms, 2), S_OK);
    ASSERT_EQ(effect->SetVectorArray(effect->GetParameterByName("vList"), vs, 3), S_OK);
    ASSERT_EQ(effect->SetFloatArray(effect->GetParameterByName("fList"), fs, 2), S_OK);
    auto target = renderTarget(1, 1, gfx::Format::A32B32G32R32F);
    setTarget(target);
    RunPass(effect, effect->GetTechniqueByName("t"));
    math::Vector4 got = Texel(readbackAs<float>(target), 0);
    // Mirrors the shader's sum: (101, 2, 3, 4) plus fList[1] in x and vList[1].y in y gives
    // (101.25, 9, 3, 4).
    math::Vector4 want = RowTimesMatrix(vs[2], ms[1]) + math::Vector4(0.25f, 7.0f, 0.0f, 0.0f);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(got[i], want[i]) << i;
    }
}

TEST_F(EffectGLTest, AlphaTestDiscardsFragmentsThatFailTheReference) {
    // The bytes lie in memory as blue, green, red, alpha, so this is the same colour as the
    // 0x44332211 used by ColorFill below. Its red, 0x33, differs from the 0xFF the shader writes.
    const std::uint8_t sentinel[4] = {0x11, 0x22, 0x33, 0x44};
    // Pixel alphas in 8 bits: 0, 64, 128, 191.
    struct Case {
        std::uint32_t func, ref;
        std::array<bool, 4> written;
    };
    namespace Cmp = gfx::Cmp;
    // Most references equal one of the four pixel alphas, which is where the comparisons differ:
    // at 128, GreaterEqual keeps the third pixel and Greater drops it.
    const Case cases[] = {
        {Cmp::GreaterEqual, 100, {false, false, true, true}},
        {Cmp::GreaterEqual, 128, {false, false, true, true}},
        {Cmp::Greater, 128, {false, false, false, true}},
        {Cmp::Less, 64, {true, false, false, false}},
        {Cmp::LessEqual, 64, {true, true, false, false}},
        {Cmp::Equal, 128, {false, false, true, false}},
        {Cmp::NotEqual, 128, {true, true, false, true}},
        {Cmp::Never, 0, {false, false, false, false}},
        {Cmp::Always, 255, {true, true, true, true}},
    };
    auto target = renderTarget(4, 1, gfx::Format::A8R8G8B8, sentinel);
    for (const Case& c : cases) {
        gfx::Ref<gfx::Surface> surface;
        ASSERT_EQ(target->GetSurfaceLevel(0, surface.Put()), S_OK);
        // Wipes the pixels of the previous case, which would otherwise count as written.
        ASSERT_EQ(device()->ColorFill(surface, nullptr, 0x44332211), S_OK);
        setTarget(target);
        // Pass 0 of tAlphaRamp declares no alpha test, so the states set here on the device stay
        // in force during its draw.
        device()->SetRenderState(RenderState::AlphaTestEnable, 1);
        device()->SetRenderState(RenderState::AlphaRef, c.ref);
        device()->SetRenderState(RenderState::AlphaFunc, c.func);
        RunPass(s_effect, T("tAlphaRamp"), 0);
        device()->SetRenderState(RenderState::AlphaTestEnable, 0);
        std::vector<std::uint8_t> px = readback(target);
        for (int i = 0; i < 4; ++i) {
            // Offset 2 is the red byte of a pixel. Red is 1.0 wherever the shader's output gets
            // through, whereas alpha varies along the ramp and could not serve as a marker.
            bool written = px[static_cast<std::size_t>(i) * 4 + 2] == 0xFF;
            EXPECT_EQ(written, c.written[static_cast<std::size_t>(i)])
                << "func " << c.func << " ref " << c.ref << " pixel " << i;
        }
    }
    // The same test declared by the pass itself (ref 100, greater-or-equal), then undone by End.
    gfx::Ref<gfx::Surface> surface;
    ASSERT_EQ(target->GetSurfaceLevel(0, surface.Put()), S_OK);
    ASSERT_EQ(device()->ColorFill(surface, nullptr, 0x44332211), S_OK);
    setTarget(target);
    RunPass(s_effect, T("tAlphaRamp"), 1);
    std::vector<std::uint8_t> px = readback(target);
    // Indices 2, 6, 10 and 14 are the red bytes of pixels 0 to 3. Alphas 0 and 64 fail against the
    // reference 100; 128 and 191 pass.
    EXPECT_NE(px[2], 0xFF);
    EXPECT_NE(px[6], 0xFF);
    EXPECT_EQ(px[10], 0xFF);
    EXPECT_EQ(px[14], 0xFF);
    // The test was off before the pass switched it on, so End has to bring back 0.
    EXPECT_EQ(device()->GetRenderState(RenderState::AlphaTestEnable), 0u);

    // Switched on inside a pass, the test applies from the next CommitChanges.
    ASSERT_EQ(device()->ColorFill(surface, nullptr, 0x44332211), S_OK);
    setTarget(target);
    ASSERT_EQ(s_effect->SetTechnique(T("tAlphaRamp")), S_OK);
    unsigned passes = 0;
    ASSERT_EQ(s_effect->Begin(&passes, 0), S_OK);
    ASSERT_EQ(s_effect->BeginPass(0), S_OK);
    // Set after BeginPass, so the pass has already been applied without an alpha test. Less than
    // 128 keeps alphas 0 and 64 and drops 128 and 191, the reverse of the check before.
    device()->SetRenderState(RenderState::AlphaTestEnable, 1);
    device()->SetRenderState(RenderState::AlphaRef, 128);
    device()->SetRenderState(RenderState::AlphaFunc, gfx::Cmp::Less);
    ASSERT_EQ(s_effect->CommitChanges(), S_OK);
    EXPECT_EQ(drawFullScreenQuad(), S_OK);
    EXPECT_EQ(s_effect->EndPass(), S_OK);
    EXPECT_EQ(s_effect->End(), S_OK);
    // This state was set by the test and not by the pass, so the test has to switch it off itself.
    device()->SetRenderState(RenderState::AlphaTestEnable, 0);
    px = readback(target);
    EXPECT_EQ(px[2], 0xFF);
    EXPECT_EQ(px[6], 0xFF);
    EXPECT_NE(px[10], 0xFF);
    EXPECT_NE(px[14], 0xFF);
}

TEST_F(EffectGLTest, EndRestoresTheStatesItsPassesChanged) {
    // Blending, source factor, depth writes and the filter start with values other than those
    // tAddColor sets, so a state left unrestored shows as a difference. ZFunc is set by no pass
    // and checks that the effect leaves it alone.
    device()->SetRenderState(RenderState::AlphaBlendEnable, 0);
    device()->SetRenderState(RenderState::SrcBlend, gfx::Blend::SrcAlpha);
    device()->SetRenderState(RenderState::DestBlend, gfx::Blend::InvSrcAlpha);
    device()->SetRenderState(RenderState::ZWriteEnable, 1);
    device()->SetRenderState(RenderState::ZFunc, gfx::Cmp::Greater);
    device()->SetSamplerState(0, gfx::SamplerState::MinFilter, gfx::Filter::Point);

    const float quarter[4] = {0.25f, 0.25f, 0.25f, 0.25f};
    auto target = renderTarget(2, 2, gfx::Format::A32B32G32R32F, quarter);
    setTarget(target);
    ASSERT_EQ(s_effect->SetVector(P("vColor"), {0.5f, 0.5f, 0.5f, 0.5f}), S_OK);
    ASSERT_EQ(s_effect->SetTechnique(T("tAddColor")), S_OK);
    unsigned passes = 0;
    ASSERT_EQ(s_effect->Begin(&passes, 0), S_OK);
    EXPECT_EQ(passes, 1u);
    ASSERT_EQ(s_effect->BeginPass(0), S_OK);
    EXPECT_EQ(device()->GetRenderState(RenderState::AlphaBlendEnable), 1u);
    EXPECT_EQ(device()->GetRenderState(RenderState::SrcBlend), gfx::Blend::One);
    EXPECT_EQ(device()->GetRenderState(RenderState::ZWriteEnable), 0u);
    // psColor samples no texture, yet the sampler states declared for tLinear are applied by the
    // pass all the same.
    EXPECT_EQ(device()->GetSamplerState(0, gfx::SamplerState::MinFilter), gfx::Filter::Linear)
        << "tLinear's sampler state on unit 0";
    EXPECT_EQ(drawFullScreenQuad(), S_OK);
    EXPECT_EQ(s_effect->EndPass(), S_OK);
    EXPECT_EQ(s_effect->End(), S_OK);

    EXPECT_EQ(device()->GetRenderState(RenderState::AlphaBlendEnable), 0u);
    EXPECT_EQ(device()->GetRenderState(RenderState::SrcBlend), gfx::Blend::SrcAlpha);
    EXPECT_EQ(device()->GetRenderState(RenderState::DestBlend), gfx::Blend::InvSrcAlpha);
    EXPECT_EQ(device()->GetRenderState(RenderState::ZWriteEnable), 1u);
    EXPECT_EQ(device()->GetRenderState(RenderState::ZFunc), gfx::Cmp::Greater)
        << "a state no pass sets is left alone";
    EXPECT_EQ(device()->GetSamplerState(0, gfx::SamplerState::MinFilter), gfx::Filter::Point);
    // End also lets go of the program, so a draw outside an effect does not run with the effect's
    // shaders.
    EXPECT_EQ(device()->GetProgram(), 0u);

    // The target held 0.25 and the shader adds 0.5 with both factors at one, which gives 0.75 in
    // every channel.
    for (float f : readbackAs<float>(target)) {
        EXPECT_FLOAT_EQ(f, 0.75f) << "one + one blending";
    }
    // The test changed these states on the shared device, so End rightly restored the test's
    // values; the defaults have to be put back by hand.
    device()->SetRenderState(RenderState::ZFunc, gfx::DefaultRenderState(RenderState::ZFunc));
    device()->SetRenderState(RenderState::SrcBlend, gfx::DefaultRenderState(RenderState::SrcBlend));
    device()->SetRenderState(RenderState::DestBlend,
                             gfx::DefaultRenderState(RenderState::DestBlend));
}

// Walks through the wrong orders on the shared effect and ends with it closed. A refused call must
// leave the state as it was, since the calls after it rely on that.
TEST_F(EffectGLTest, CallsOutOfOrderFail) {
    ASSERT_EQ(s_effect->SetTechnique(T("tColor")), S_OK);
    EXPECT_EQ(s_effect->BeginPass(0), E_FAIL) << "before Begin";
    EXPECT_EQ(s_effect->CommitChanges(), E_FAIL);
    EXPECT_EQ(s_effect->End(), E_FAIL);
    unsigned passes = 0;
    ASSERT_EQ(s_effect->Begin(&passes, 0), S_OK);
    EXPECT_EQ(s_effect->Begin(&passes, 0), E_FAIL);
    // The last line of the test confirms that this refused call left tColor as the current
    // technique.
    EXPECT_EQ(s_effect->SetTechnique(T("tMatrix")), E_FAIL) << "not while begun";
    EXPECT_EQ(s_effect->BeginPass(1), E_FAIL) << "tColor has one pass";
    // The BeginPass with an index out of range opened no pass, so there is none to end.
    EXPECT_EQ(s_effect->EndPass(), E_FAIL);
    EXPECT_EQ(s_effect->BeginPass(0), S_OK);
    EXPECT_EQ(s_effect->BeginPass(0), S_OK) << "switches passes without an EndPass";
    EXPECT_EQ(s_effect->EndPass(), S_OK);
    EXPECT_EQ(s_effect->End(), S_OK);
    EXPECT_EQ(s_effect->GetCurrentTechnique(), T("tColor"));
}

TEST_F(EffectGLTest, CommitChangesAppliesValuesSetInsideAPass) {
    auto target = renderTarget(1, 1, gfx::Format::A32B32G32R32F);
    setTarget(target);
    ASSERT_EQ(s_effect->SetVector(P("vColor"), {1, 2, 3, 4}), S_OK);
    ASSERT_EQ(s_effect->SetTechnique(T("tColor")), S_OK);
    unsigned passes = 0;
    ASSERT_EQ(s_effect->Begin(&passes, 0), S_OK);
    ASSERT_EQ(s_effect->BeginPass(0), S_OK);
    EXPECT_EQ(drawFullScreenQuad(), S_OK);
    // Reading the target back in the middle of a pass must not disturb it: the second draw relies
    // on the same BeginPass.
    math::Vector4 first = Texel(readbackAs<float>(target), 0);
    ASSERT_EQ(s_effect->SetVector(P("vColor"), {5, 6, 7, 8}), S_OK);
    // Hands the new value to the shader while the pass stays open, so no second BeginPass is
    // needed between the draws.
    ASSERT_EQ(s_effect->CommitChanges(), S_OK);
    EXPECT_EQ(drawFullScreenQuad(), S_OK);
    math::Vector4 second = Texel(readbackAs<float>(target), 0);
    EXPECT_EQ(s_effect->EndPass(), S_OK);
    EXPECT_EQ(s_effect->End(), S_OK);
    EXPECT_EQ(first, math::Vector4(1, 2, 3, 4));
    EXPECT_EQ(second, math::Vector4(5, 6, 7, 8));
}

TEST_F(EffectGLTest, TexturesUseTheirDeclaredSamplerStates) {
    const float texels[8] = {0, 0, 0, 1, 1, 1, 1, 1}; // two texels: 0 and 1
    // Two textures with the same texels, so any difference between the red and green results comes
    // from the sampler states.
    auto a = upload(2, 1, gfx::Format::A32B32G32R32F, texels);
    auto b = upload(2, 1, gfx::Format::A32B32G32R32F, texels);
    auto target = renderTarget(1, 1, gfx::Format::A32B32G32R32F);
    ASSERT_EQ(s_effect->SetTexture(P("tLinear"), a), S_OK);
    ASSERT_EQ(s_effect->SetTexture(P("tPoint"), b), S_OK);
    // u between the texel centres 0.25 and 0.75, and beyond them (clamped).
    const std::pair<float, math::Vector4> cases[] = {{0.5f, {0.5f, 1.0f, 0, 1}},
                                                     {0.375f, {0.25f, 0.0f, 0, 1}},
                                                     {1.5f, {1.0f, 1.0f, 0, 1}},
                                                     {-0.5f, {0.0f, 0.0f, 0, 1}}};
    // At u 0.375 the linear weight of the second texel is (0.375 - 0.25) / 0.5 = 0.25, and point
    // sampling takes texel floor(0.375 * 2) = 0. At u 0.5 both texels weigh the same, while point
    // sampling takes floor(1.0) = 1.
    for (const auto& [u, want] : cases) {
        setTarget(target);
        ASSERT_EQ(s_effect->SetFloat(P("fU"), u), S_OK);
        RunPass(s_effect, T("tSample"));
        math::Vector4 got = Texel(readbackAs<float>(target), 0);
        // Graphics hardware computes filter weights with limited precision, so the linear result
        // gets a tolerance; the point result is a plain texel and must match exactly.
        EXPECT_NEAR(got.x, want.x, 1.0f / 256) << "linear at u " << u;
        EXPECT_EQ(got.y, want.y) << "point at u " << u;
    }
    // The shared effect keeps references to its textures, so they are unset to let both go with
    // the end of the test.
    ASSERT_EQ(s_effect->SetTexture(P("tLinear"), nullptr), S_OK);
    ASSERT_EQ(s_effect->SetTexture(P("tPoint"), nullptr), S_OK);
}

TEST_F(EffectGLTest, HandlesStayValidAcrossLostAndResetAndTexturesAreLetGo) {
    // Both handles are fetched before the lost and reset calls and used after them, as a caller
    // would that looks its names up once.
    const gfx::EffectHandle color = P("vColor");
    const gfx::EffectHandle tech = T("tColor");
    const float one[4] = {1, 1, 1, 1};
    auto managed = upload(1, 1, gfx::Format::A32B32G32R32F, one);
    auto onGpu = renderTarget(1, 1, gfx::Format::A32B32G32R32F);
    ASSERT_EQ(s_effect->SetTexture(P("tLinear"), onGpu), S_OK);
    ASSERT_EQ(s_effect->SetTexture(P("tPoint"), managed), S_OK);
    // One reference belongs to the test and one to the effect. Counting them is how this test sees
    // what OnLostDevice lets go of.
    EXPECT_EQ(onGpu->GetRefCount(), 2u) << "the effect holds a reference";
    // The device itself is not reset here; just the effect's two notifications run, in the order a
    // real reset needs.
    EXPECT_EQ(s_effect->OnLostDevice(), S_OK);
    EXPECT_EQ(onGpu->GetRefCount(), 1u) << "a default-pool texture is let go for the reset";
    EXPECT_EQ(managed->GetRefCount(), 2u) << "a managed one survives the reset and stays set";
    EXPECT_EQ(s_effect->OnResetDevice(), S_OK);
    ASSERT_EQ(s_effect->SetTexture(P("tPoint"), nullptr), S_OK);
    EXPECT_EQ(managed->GetRefCount(), 1u);

    // A new lookup has to return the same handle as before, and the draw below shows that the old
    // handles still work.
    EXPECT_EQ(P("vColor"), color);
    EXPECT_EQ(T("tColor"), tech);
    auto target = renderTarget(1, 1, gfx::Format::A32B32G32R32F);
    setTarget(target);
    ASSERT_EQ(s_effect->SetVector(color, {0.125f, 0.25f, 0.5f, 1.0f}), S_OK);
    RunPass(s_effect, tech);
    EXPECT_EQ(Texel(readbackAs<float>(target), 0), math::Vector4(0.125f, 0.25f, 0.5f, 1.0f));
}

// No shader function reads fUnused, so the linked programs have no uniform for it. Its handle
// still resolves and setting it succeeds, and the draw afterwards shows that tColor is unaffected.
TEST_F(EffectGLTest, AParameterTheCompilerDroppedIsSetSilently) {
    EXPECT_EQ(s_effect->SetFloat(P("fUnused"), 3.0f), S_OK);
    auto target = renderTarget(1, 1, gfx::Format::A32B32G32R32F);
    setTarget(target);
    ASSERT_EQ(s_effect->SetVector(P("vColor"), {1, 0, 0, 1}), S_OK);
    RunPass(s_effect, T("tColor"));
    EXPECT_EQ(Texel(readbackAs<float>(target), 0), math::Vector4(1, 0, 0, 1));
}

TEST_F(EffectGLTest, PassPointSizeReachesTheVertexStage) {
    auto target = renderTarget(8, 8, gfx::Format::A8R8G8B8);
    gfx::Ref<gfx::Surface> surface;
    ASSERT_EQ(target->GetSurfaceLevel(0, surface.Put()), S_OK);
    ASSERT_EQ(device()->ColorFill(surface, nullptr, 0), S_OK);
    setTarget(target);
    ASSERT_EQ(s_effect->SetVector(P("vColor"), {1, 1, 1, 1}), S_OK);
    ASSERT_EQ(s_effect->SetTechnique(T("tPoints")), S_OK);
    unsigned passes = 0;
    ASSERT_EQ(s_effect->Begin(&passes, 0), S_OK);
    ASSERT_EQ(s_effect->BeginPass(0), S_OK);
    // The point lands on the centre of the 8 by 8 target, a corner shared by four pixels. A
    // 3-pixel square around it has its edges on pixel centres, so the rasterizer decides which
    // side they fall on. The test therefore counts pixels, 3 * 3 = 9, and does not check where
    // they are.
    const float point[3] = {0.0f, 0.0f, 0.5f};
    // The vertex is three bare floats from user memory, so the vertex format has to be set before
    // the draw.
    ASSERT_EQ(device()->SetFVF(gfx::FVF_XYZ), S_OK);
    EXPECT_EQ(device()->DrawPrimitiveUP(gfx::PrimitiveType::PointList, 1, point, sizeof(point)),
              S_OK);
    EXPECT_EQ(s_effect->EndPass(), S_OK);
    EXPECT_EQ(s_effect->End(), S_OK);
    std::vector<std::uint8_t> px = readback(target);
    int covered = 0;
    for (std::size_t i = 0; i < px.size(); i += 4) {
        covered += px[i + 2] == 0xFF ? 1 : 0;
    }
    EXPECT_EQ(covered, 9) << "a 3-pixel point";
    // The pass set the size to 3, so End has to bring back 1. Render states are integers, which is
    // why the float is compared through FloatState.
    EXPECT_EQ(device()->GetRenderState(RenderState::PointSize), gfx::FloatState(1.0f));
}

TEST_F(EffectGLTest, ThirtyTwoPassesFromOneBodyViaDefines) {
    std::string text = "#pragma parameter float fBase\n#pragma technique tAll\n";
    // Builds one pass line for each column, all with the same entry functions. Pass 3, for
    // example, ends in `defines=ID=3,ODD` and pass 4 in `defines=ID=4`.
    for (int i = 0; i < 32; ++i) {
        text += "#pragma pass vs=vsQuad fs=psId cull=none defines=ID=" + std::to_string(i) +
                (i % 2 ? ",ODD" : "") + "\n";
    }
    text += R"(#ifdef VERTEX_SHADER
ATTR_POSITION vec4 aPos;
void vsQuad() { gl_Position = vec4(aPos.xyz, 1.0); }
#endif
#ifdef FRAGMENT_SHADER
vec4 psId() {
    if (int(gl_FragCoord.x) != ID) discard;
#ifdef ODD
    return vec4(fBase + float(ID), 1.0, 0.0, 1.0);
#else
    return vec4(fBase + float(ID), 0.0, 0.0, 1.0);
#endif
}
#endif
)";
    gfx::Effect* e = nullptr;
    std::string msgs;
    ASSERT_EQ(gfx::CreateEffect(device(), text, "passes.fx", nullptr, &e, &msgs), S_OK) << msgs;
    gfx::Ref<gfx::Effect> effect = gfx::Ref<gfx::Effect>::Adopt(e);
    // -1 matches no expected pixel, so a column whose pass drew nothing stands out.
    const float sentinel[4] = {-1, -1, -1, -1};
    auto target = renderTarget(32, 1, gfx::Format::A32B32G32R32F, sentinel);
    setTarget(target);
    // Set once before Begin, yet each of the 32 passes has to see the value in its own compiled
    // variant.
    ASSERT_EQ(effect->SetFloat(effect->GetParameterByName("fBase"), 100.0f), S_OK);
    ASSERT_EQ(effect->SetTechnique(effect->GetTechniqueByName("tAll")), S_OK);
    unsigned passes = 0;
    ASSERT_EQ(effect->Begin(&passes, 0), S_OK);
    ASSERT_EQ(passes, 32u);
    // Every pass covers the whole target but discards the fragments outside its own column, so the
    // 32 results sit side by side after one Begin and End.
    for (unsigned p = 0; p < passes; ++p) {
        ASSERT_EQ(effect->BeginPass(p), S_OK);
        EXPECT_EQ(drawFullScreenQuad(), S_OK);
        EXPECT_EQ(effect->EndPass(), S_OK);
    }
    EXPECT_EQ(effect->End(), S_OK);
    std::vector<float> px = readbackAs<float>(target);
    for (std::size_t i = 0; i < 32; ++i) {
        // Pixel 4 is expected as (104, 0, 0, 1) and pixel 5 as (105, 1, 0, 1): red proves the ID,
        // green the ODD define.
        EXPECT_EQ(Texel(px, i),
                  math::Vector4(100.0f + static_cast<float>(i), i % 2 ? 1.0f : 0.0f, 0.0f, 1.0f))
            << "pixel " << i;
    }
}

TEST_F(EffectGLTest, ReleasingAnEffectAfterDrawingLeavesNoDeletedProgramBehind) {
    // Reloading an effect (device re-creation) must not leave the device or the next effect's
    // draws with the released effect's program.
    auto target = renderTarget(1, 1, gfx::Format::A32B32G32R32F);
    // The second round creates and draws with a new effect after the first one was released, which
    // is when a stale program would do harm.
    for (int round = 0; round < 2; ++round) {
        gfx::Effect* e = nullptr;
        std::string msgs;
        ASSERT_EQ(gfx::CreateEffect(device(), kEffect, "reload.fx", nullptr, &e, &msgs), S_OK)
            << msgs;
        setTarget(target);
        e->SetVector(e->GetParameterByName("vColor"), {1, 2, 3, 4});
        RunPass(e, e->GetTechniqueByName("tColor"));
        EXPECT_EQ(device()->GetProgram(), 0u);
        // Release returns the references left. Zero shows that neither the device nor the drawing
        // kept one, so the effect is really destroyed here.
        EXPECT_EQ(e->Release(), 0u);
        // Collected in each round, so a GL error is reported with the round that caused it.
        EXPECT_EQ(gfx::TakeGLErrors(), "") << "round " << round;
    }
    EXPECT_EQ(Texel(readbackAs<float>(target), 0), math::Vector4(1, 2, 3, 4));
}

TEST_F(EffectGLTest, CompileErrorsNameTheEffectFileAndItsLine) {
    constexpr const char* text = R"(#pragma parameter float fStepSize
#pragma technique t
#pragma pass vs=vsQuad fs=ps cull=none
#ifdef VERTEX_SHADER
ATTR_POSITION vec4 aPos;
void vsQuad() { gl_Position = vec4(aPos.xyz, 1.0); }
#endif
#ifdef FRAGMENT_SHADER
vec4 ps() { return vec4(fStepSiz); }
#endif
)";
    // A value that is not null and is never dereferenced, so the null checked below must have been
    // written by the failing CreateEffect.
    gfx::Effect* e = reinterpret_cast<gfx::Effect*>(0x1);
    std::string msgs;
    EXPECT_EQ(gfx::CreateEffect(device(), text, "particle.fx", nullptr, &e, &msgs), E_FAIL);
    EXPECT_EQ(e, nullptr);
    EXPECT_THAT(msgs, HasSubstr("particle.fx(9,"));
    EXPECT_THAT(msgs, HasSubstr("error"));
    EXPECT_THAT(msgs, HasSubstr("fStepSiz"));

    // An entry function that does not exist is reported at the pass declaration.
    std::string wrongEntry = text;
    wrongEntry.replace(wrongEntry.find("fs=ps"), 5, "fs=psNone");
    // Searching with the closing bracket skips the declaration of fStepSize, where an `e` follows
    // instead. The eight characters replaced leave the bracket in place, so the entry name is the
    // one mistake left.
    wrongEntry.replace(wrongEntry.find("fStepSiz)"), 8, "fStepSize");
    EXPECT_EQ(gfx::CreateEffect(device(), wrongEntry, "particle.fx", nullptr, &e, &msgs), E_FAIL);
    EXPECT_THAT(msgs, HasSubstr("particle.fx(3): error"));
    EXPECT_THAT(msgs, HasSubstr("psNone"));

    // A parameter named like a prelude function is reported at its declaration.
    std::string badName = text;
    // The 15 characters are the whole of `float fStepSize`. The use in the shader body becomes 1.0
    // next, so the parameter's name alone can cause the error.
    badName.replace(badName.find("float fStepSize"), 15, "float saturate");
    badName.replace(badName.find("fStepSiz)"), 8, "1.0");
    EXPECT_EQ(gfx::CreateEffect(device(), badName, "particle.fx", nullptr, &e, &msgs), E_FAIL);
    EXPECT_THAT(msgs, HasSubstr("particle.fx(1): error"));
    EXPECT_THAT(msgs, HasSubstr("parameter 'saturate'"));
}

TEST_F(EffectGLTest, WarningsOfASuccessfulCompileAreReturned) {
    // A fresh comment keeps the driver's shader cache from answering without compiling.
    std::string text = "// " +
                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                       R"(
#pragma technique t
#pragma pass vs=vsQuad fs=ps cull=none
#ifdef VERTEX_SHADER
ATTR_POSITION vec4 aPos;
void vsQuad() { gl_Position = vec4(aPos.xyz, 1.0); }
#endif
#ifdef FRAGMENT_SHADER
vec4 ps() { float never; return vec4(never); }
#endif
)";
    gfx::Effect* e = nullptr;
    std::string msgs;
    ASSERT_EQ(gfx::CreateEffect(device(), text, "warn.fx", nullptr, &e, &msgs), S_OK) << msgs;
    gfx::Ref<gfx::Effect> effect = gfx::Ref<gfx::Effect>::Adopt(e);
    EXPECT_THAT(msgs, HasSubstr("warn.fx(9,"));
    EXPECT_THAT(msgs, HasSubstr("warning"));
}

TEST_F(EffectGLTest, MacrosReachTheSourceAndTheDeclarations) {
    constexpr const char* text =
        R"(#pragma parameter texture tSource filter=SAMPLE_MODE address=clamp
#pragma technique t
#pragma pass vs=vsQuad fs=ps cull=none
#ifdef VERTEX_SHADER
ATTR_POSITION vec4 aPos;
void vsQuad() { gl_Position = vec4(aPos.xyz, 1.0); }
#endif
#ifdef FRAGMENT_SHADER
vec4 ps() { USERSHADER_F return vec4(f, 0.0, 0.0, 1.0); }
#endif
)";
    const gfx::EffectMacro macros[] = {{"PS_PROFILE", "ps_2_a"},
                                       {"SAMPLE_MODE", "Linear"},
                                       {"USERSHADER_F", "float f = 2.0;\nf *= 3.0;"},
                                       {nullptr, nullptr}};
    gfx::Effect* e = nullptr;
    std::string msgs;
    ASSERT_EQ(gfx::CreateEffect(device(), text, "macros.fx", macros, &e, &msgs), S_OK) << msgs;
    gfx::Ref<gfx::Effect> effect = gfx::Ref<gfx::Effect>::Adopt(e);
    auto target = renderTarget(1, 1, gfx::Format::A32B32G32R32F);
    setTarget(target);
    ASSERT_EQ(effect->SetTechnique(effect->GetTechniqueByName("t")), S_OK);
    unsigned passes = 0;
    ASSERT_EQ(effect->Begin(&passes, 0), S_OK);
    ASSERT_EQ(effect->BeginPass(0), S_OK);
    // ps never samples tSource, so this state shows that the macro reached the declaration and
    // that `Linear` is accepted with a capital letter.
    EXPECT_EQ(device()->GetSamplerState(0, gfx::SamplerState::MagFilter), gfx::Filter::Linear);
    EXPECT_EQ(drawFullScreenQuad(), S_OK);
    EXPECT_EQ(effect->EndPass(), S_OK);
    EXPECT_EQ(effect->End(), S_OK);
    // The two statements inside USERSHADER_F give 2.0 * 3.0 = 6.
    EXPECT_EQ(Texel(readbackAs<float>(target), 0), math::Vector4(6.0f, 0.0f, 0.0f, 1.0f));

    // Without the macros the same text does not compile.
    EXPECT_EQ(gfx::CreateEffect(device(), text, "macros.fx", nullptr, &e, &msgs), E_FAIL);
    EXPECT_THAT(msgs, HasSubstr("macros.fx(1): error: bad value 'SAMPLE_MODE'"));
}

TEST_F(EffectGLTest, CreationFromAFileLeavesGLBindingsAlone) {
    auto path = std::filesystem::temp_directory_path() / "strevane-effect-file.fx";
    {
        // As an editor may save it: a byte order mark and CR LF line ends.
        std::string text = "\xEF\xBB\xBF";
        // Writes every line feed as CR LF. With the byte order mark in front, the loader has to
        // cope with both before it can read the declarations.
        for (const char* c = kEffect; *c; ++c) {
            text += *c == '\n' ? std::string("\r\n") : std::string(1, *c);
        }
        // Binary mode keeps the stream from translating line ends a second time. The stream is a
        // temporary, so the file is flushed and closed at the end of this statement, before it is
        // loaded.
        std::ofstream(path, std::ios::binary) << text;
    }
    glUseProgram(0); // a program of an effect released earlier may still be current
    GLint fboBefore = 0, programBefore = 0;
    // Asks GL directly, since the point is the real bindings and not what the device believes them
    // to be.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fboBefore);
    glGetIntegerv(GL_CURRENT_PROGRAM, &programBefore);
    gfx::Effect* e = nullptr;
    std::string msgs;
    ASSERT_EQ(gfx::CreateEffectFromFile(device(), path.string(), nullptr, &e, &msgs), S_OK) << msgs;
    gfx::Ref<gfx::Effect> effect = gfx::Ref<gfx::Effect>::Adopt(e);
    GLint fboAfter = 0, programAfter = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fboAfter);
    glGetIntegerv(GL_CURRENT_PROGRAM, &programAfter);
    EXPECT_EQ(fboAfter, fboBefore);
    EXPECT_EQ(programAfter, programBefore);
    // The effect's name is the file name without its directory.
    EXPECT_EQ(effect->GetName(), "strevane-effect-file.fx");
    EXPECT_EQ(effect->GetPassCount(effect->GetTechniqueByName("tAlphaRamp")), 2u);
    EXPECT_TRUE(effect->GetParameterByName("mM"));
    // Removing the file also sets up the last check, where the same path has to fail, give back a
    // null effect and name the file in the message.
    std::filesystem::remove(path);

    EXPECT_EQ(gfx::CreateEffectFromFile(device(), path.string(), nullptr, &e, &msgs), E_FAIL);
    EXPECT_EQ(e, nullptr);
    EXPECT_THAT(msgs, HasSubstr("strevane-effect-file.fx"));
}

} // namespace
