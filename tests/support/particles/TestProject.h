/*
 * Gives tests a particle system whose velocity field they know exactly, with the integration done
 * on the GPU by a small effect of its own. Advect moves the particles from the current position
 * texture into the other one of the pair, and AdvectStructures builds lines cell by cell; both
 * hand the drawing to RunAdvection, which uploads the public settings anew for each draw.
 * OnCreateDevice has to succeed first, because it compiles the effect and looks up the handles
 * that the draws use.
 */
#pragma once
// A small project for the particle tests and the benchmark: its field is given in closed form
// (uniform flow or solid-body rotation, see ParticleReference.h) or as a 3D texture, and its
// advection effect integrates with the Euler, embedded Runge-Kutta 3(2) or Runge-Kutta 4 scheme
// in the pass convention of the project classes (pass 2 * scheme, + 1 with directions).
#include "core/ParticleSystem.h"
#include "tests/support/particles/ParticleReference.h"

#include <cstdio>
#include <string>

namespace particles {

// Tests write field, scheme and fieldTexture directly. RunAdvection and Advect read them at the
// time of the call, so a change takes effect with the next advection and needs no new device or
// effect.
class TestProject : public ParticleSystem {
public:
    TestProject();
    ~TestProject() override;

    const char* GetProjectDescription() const override { return "Test"; }
    const char* GetFileExtension() const override { return "test"; }
    // Ignores the name and opens no file; it only marks the project as loaded, since the field
    // comes from the public members.
    bool LoadProject(const char*) override {
        m_bLoaded = true;
        return true;
    }
    HRESULT OnCreateDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pDesc) override;
    void OnDestroyDevice() override;
    void OnLostDevice() override;
    void Advect(gfx::Device* pDevice, bool bComputeDirections) override;
    bool SupportsStructures() const override { return true; }
    bool IsStructureStyleSupported(int iStyle) const override { return iStyle == 0 || iStyle == 1; }
    /// Integrates the structures through the field with the Euler scheme, by the protocol of the
    /// line position texture.
    void AdvectStructures(gfx::Device* pDevice) override;

    // Used while fieldTexture is null; once a texture is set, the effect samples that and these
    // values no longer affect the motion.
    AnalyticField field;
    // Its numeric value picks the pass in Advect, so the enumerators must stay in the order of the
    // pass list in kSource. AdvectStructures does not look at it.
    Scheme scheme = Scheme::Euler;
    /// A 3D field texture (RGBA32F, velocities in field units) in place of the closed form.
    gfx::Ref<gfx::VolumeTexture> fieldTexture;
    // Goes up by one for each call to Advect. Nothing in this class sets it back, so a test that
    // shares the project should compare against the count it saw before.
    int advectCalls = 0;
    // Also counts the calls that return early because there are no line resources, so it shows
    // that the method was called and not that lines were drawn.
    int structureCalls = 0;

    // Access for the tests.
    using ParticleSystem::BindQuad;
    using ParticleSystem::ExtractColors;
    using ParticleSystem::m_bAdvectPending;
    using ParticleSystem::m_mStartGeometry;
    using ParticleSystem::m_nStartGeometrySubsets;
    using ParticleSystem::m_pStartGeometryMesh;
    using ParticleSystem::m_StartPositions;
    using ParticleSystem::m_wstrStartGeometry;
    using ParticleSystem::m_bStructuresDirty;
    using ParticleSystem::m_ColorData;
    using ParticleSystem::m_fStepSize;
    using ParticleSystem::m_iDirectionIndex;
    using ParticleSystem::m_iPositionIndex;
    using ParticleSystem::m_iLineTilesX;
    using ParticleSystem::m_iLineTilesY;
    using ParticleSystem::m_iLineTextureWidth;
    using ParticleSystem::m_iLineTextureHeight;
    using ParticleSystem::m_Lambda2Fx;
    using ParticleSystem::m_mSample;
    using ParticleSystem::m_mWorldViewProj;
    using ParticleSystem::m_mWorldView;
    using ParticleSystem::m_Palette;
    using ParticleSystem::m_pAlignTexture;
    using ParticleSystem::m_ParticleFx;
    using ParticleSystem::m_pColorBackupTexture;
    using ParticleSystem::m_pColorSurface;
    using ParticleSystem::m_pColorTexture;
    using ParticleSystem::m_pCosineTexture;
    using ParticleSystem::m_pDirectionTexture;
    using ParticleSystem::m_pLambda2Effect;
    using ParticleSystem::m_pParticleEffect;
    using ParticleSystem::m_pParticleVB;
    using ParticleSystem::m_pPositionSysTexture;
    using ParticleSystem::m_pPositionSurface;
    using ParticleSystem::m_pPositionTexture;
    using ParticleSystem::m_pReflectTexture;
    using ParticleSystem::m_pSpriteAtlas;
    using ParticleSystem::m_pStartPosTexture;
    using ParticleSystem::m_pStreamLinesEffect;
    using ParticleSystem::m_pTransferFunctionTexture;
    using ParticleSystem::m_pStartPosHalf4;
    using ParticleSystem::m_StreamLineFx;
    using ParticleSystem::m_pLinePositionTexture;
    using ParticleSystem::m_pLineStepTexture;
    using ParticleSystem::m_pLineStepSurface;
    using ParticleSystem::m_pLinePositionSurface;
    using ParticleSystem::m_pLineQuadVB;
    using ParticleSystem::m_pLineTileQuadVB;
    using ParticleSystem::m_pLineStartTexture;
    using ParticleSystem::m_pRibbonTexture;
    using ParticleSystem::m_pRibbonStepTexture;
    using ParticleSystem::m_pRibbonStartTexture;
    using ParticleSystem::m_pLineVB;
    using ParticleSystem::m_pRibbonVB;
    using ParticleSystem::m_f4FieldSize;
    using ParticleSystem::m_vFieldScale;
    using ParticleSystem::m_f4ParticleParams;
    using ParticleSystem::PreProcessAlignment;

private:
    // Draws one advection pass over the whole target. It binds no vertex buffer, so a quad must be
    // bound beforehand. An odd iPass writes two targets and needs pDirectionTarget; an even one
    // writes positions only and takes null. pSource and pTarget must belong to different textures
    // of the same size, because each pixel reads the texel at its own coordinates while the target
    // is being written.
    void RunAdvection(gfx::Device* pDevice, gfx::Texture* pSource, gfx::Surface* pTarget,
                      gfx::Surface* pDirectionTarget, int iPass, bool bSeed);
    // Null until OnCreateDevice has compiled it, and again after OnDestroyDevice.
    gfx::Ref<gfx::Effect> m_pAdvectEffect;
    // Handles into m_pAdvectEffect. They are meaningful only with the effect they were looked up
    // in, so OnCreateDevice fetches them again with each new one.
    gfx::EffectHandle m_hAnalytic, m_hTextured, m_hPos, m_hStart, m_hParams, m_hStep, m_hSample,
        m_hField, m_hUniform, m_hVField;
};

/// The GLSL body of the test advection effect (exposed for the benchmark's bare-GL baseline).
const char* AdvectEffectSource();

#include <cstdio>

namespace detail {

// Passes: 2 * scheme (+ 1 when directions are written as well, into a second target).
//   w of a position is the remaining life; each step takes 1 / fPartParams.z off it, and a
//   particle whose life runs out goes back to its start record through the sample matrix.
//   RK32ERROR writes the truncation error into w instead (ExtractColors puts the life back).
inline constexpr const char* kSource = R"(
#pragma parameter texture  tParticlePos filter=point address=clamp
#pragma parameter texture  tStart filter=point address=clamp
#pragma parameter float4   fPartParams
#pragma parameter float    fStepSize
#pragma parameter float4x4 mSample
#pragma parameter float4   f4Field
#pragma parameter float4   f4Uniform
#pragma parameter texture  tVField type=3d filter=linear address=clamp

#pragma technique tAnalytic
#pragma pass vs=vsQuad fs=psAdvect defines=EULER
#pragma pass vs=vsQuad fs=psAdvectDir targets=2 defines=EULER
#pragma pass vs=vsQuad fs=psAdvect defines=RK32
#pragma pass vs=vsQuad fs=psAdvectDir targets=2 defines=RK32
#pragma pass vs=vsQuad fs=psAdvect defines=RK32,RK32ERROR
#pragma pass vs=vsQuad fs=psAdvectDir targets=2 defines=RK32,RK32ERROR
#pragma pass vs=vsQuad fs=psAdvect defines=RK4
#pragma pass vs=vsQuad fs=psAdvectDir targets=2 defines=RK4
#pragma technique tTextured
#pragma pass vs=vsQuad fs=psAdvect defines=EULER,TEXTURED
#pragma pass vs=vsQuad fs=psAdvectDir targets=2 defines=EULER,TEXTURED
#pragma pass vs=vsQuad fs=psAdvect defines=RK32,TEXTURED
#pragma pass vs=vsQuad fs=psAdvectDir targets=2 defines=RK32,TEXTURED
#pragma pass vs=vsQuad fs=psAdvect defines=RK32,RK32ERROR,TEXTURED
#pragma pass vs=vsQuad fs=psAdvectDir targets=2 defines=RK32,RK32ERROR,TEXTURED
#pragma pass vs=vsQuad fs=psAdvect defines=RK4,TEXTURED
#pragma pass vs=vsQuad fs=psAdvectDir targets=2 defines=RK4,TEXTURED

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
void vsQuad() { gl_Position = vec4(inPosition, 1.0); }
#endif

#ifdef FRAGMENT_SHADER
vec3 V(vec3 p) {
#ifdef TEXTURED
    return textureLod(tVField, p, 0.0).xyz;
#else
    if (f4Field.x < 0.5) {
        return f4Uniform.xyz;
    }
    return vec3(-f4Field.y * (p.y - f4Field.w), f4Field.y * (p.x - f4Field.z), 0.0);
#endif
}

void Advance(out vec4 pos, out vec4 dir) {
    ivec2 t = ivec2(gl_FragCoord.xy);
    vec4 cur = texelFetch(tParticlePos, t, 0);
    float h = fStepSize;
    float life = cur.w - 1.0 / fPartParams.z;
    if (life <= 0.0) {
        vec4 s = texelFetch(tStart, t, 0);
        pos = vec4(mul(vec4(s.xyz, 1.0), mSample).xyz, s.w);
        dir = vec4(0.0);
        return;
    }
    vec3 p = cur.xyz;
    vec3 next;
    float err = 0.0;
#ifdef EULER
    next = p + h * V(p);
#endif
#ifdef RK32
    vec3 k1 = V(p);
    vec3 k2 = V(p + (0.5 * h) * k1);
    vec3 k3 = V(p + (0.75 * h) * k2);
    vec3 p3 = p + h * ((2.0 / 9.0) * k1 + (1.0 / 3.0) * k2 + (4.0 / 9.0) * k3);
    vec3 k4 = V(p3);
    vec3 p2 = p + h * ((7.0 / 24.0) * k1 + 0.25 * k2 + (1.0 / 3.0) * k3 + 0.125 * k4);
    err = length(p3 - p2);
    next = p3;
#endif
#ifdef RK4
    vec3 k1 = V(p);
    vec3 k2 = V(p + (0.5 * h) * k1);
    vec3 k3 = V(p + (0.5 * h) * k2);
    vec3 k4 = V(p + h * k3);
    next = p + (h / 6.0) * (k1 + 2.0 * k2 + 2.0 * k3 + k4);
#endif
#ifdef RK32ERROR
    pos = vec4(next, err);
#else
    pos = vec4(next, life);
#endif
    vec3 d = next - p;
    float len = length(d);
    dir = len > 0.0 ? vec4(d / len, len / h) : vec4(0.0);
}

vec4 psAdvect() {
    vec4 pos, dir;
    Advance(pos, dir);
    return pos;
}

void psAdvectDir(out vec4 c0, out vec4 c1) { Advance(c0, c1); }
#endif
)";

} // namespace detail

// Returns the very string that OnCreateDevice compiles, so a baseline built from it runs the same
// shader arithmetic as the project.
inline const char* AdvectEffectSource() { return detail::kSource; }

inline TestProject::TestProject() = default;
inline TestProject::~TestProject() = default;

// The base class goes first, and its failure is returned before the effect is touched. The object
// can therefore be left without an effect, which OnLostDevice allows for.
inline HRESULT TestProject::OnCreateDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pDesc) {
    HRESULT hr = ParticleSystem::OnCreateDevice(pDevice, pDesc);
    if (FAILED(hr)) {
        return hr;
    }
    std::string messages;
    // The compiler's messages are collected and printed on failure, since the HRESULT alone would
    // not say which line of the shader was refused.
    hr = gfx::CreateEffect(pDevice, detail::kSource, "testAdvect.fx", nullptr,
                           m_pAdvectEffect.Put(), &messages);
    if (FAILED(hr)) {
        std::fprintf(stderr, "%s\n", messages.c_str());
        return hr;
    }
    gfx::Effect* e = m_pAdvectEffect;
    m_hAnalytic = e->GetTechniqueByName("tAnalytic");
    m_hTextured = e->GetTechniqueByName("tTextured");
    m_hPos = e->GetParameterByName("tParticlePos");
    m_hStart = e->GetParameterByName("tStart");
    m_hParams = e->GetParameterByName("fPartParams");
    m_hStep = e->GetParameterByName("fStepSize");
    m_hSample = e->GetParameterByName("mSample");
    m_hField = e->GetParameterByName("f4Field");
    m_hUniform = e->GetParameterByName("f4Uniform");
    m_hVField = e->GetParameterByName("tVField");
    return S_OK;
}

inline void TestProject::OnLostDevice() {
    // The test effect holds the particle textures it was given last; they go with the device.
    if (m_pAdvectEffect) {
        // The test for null matters after a failed creation: the particle fixture calls
        // OnLostDevice in its teardown even then.
        m_pAdvectEffect->OnLostDevice();
    }
    ParticleSystem::OnLostDevice();
}

inline void TestProject::OnDestroyDevice() {
    // Drops this class's effect before the base class tears down its own resources. The handles
    // keep their old values and must not be used until OnCreateDevice has run again.
    m_pAdvectEffect = nullptr;
    ParticleSystem::OnDestroyDevice();
}

// bSeed marks a draw for structure heads and swaps the particle parameters for an endless
// lifetime; all other settings are the same for particles and structures.
inline void TestProject::RunAdvection(gfx::Device* pDevice, gfx::Texture* pSource,
                                      gfx::Surface* pTarget, gfx::Surface* pDirectionTarget,
                                      int iPass, bool bSeed) {
    gfx::Effect* e = m_pAdvectEffect;
    pDevice->SetRenderTarget(0, pTarget);
    if (pDirectionTarget) {
        pDevice->SetRenderTarget(1, pDirectionTarget);
    }
    // Chosen for each draw, so setting or clearing fieldTexture between two frames is enough to
    // switch. Both techniques list their passes in the same order, which lets iPass serve for
    // either.
    e->SetTechnique(fieldTexture ? m_hTextured : m_hAnalytic);
    e->SetTexture(m_hPos, pSource);
    e->SetTexture(m_hStart, m_pStartPosTexture);
    // Structures never age: a lifetime beyond any step count.
    e->SetVector(m_hParams, bSeed ? math::Vector4(0, 0, 1e30f, 0) : m_f4ParticleParams);
    e->SetFloat(m_hStep, m_fStepSize);
    e->SetMatrix(m_hSample, m_mSample);
    // Packed as the shader's V() unpacks it: x is the kind, tested against 0.5, y is omega, and z
    // and w are the centre. A rotation with omega 2 about (0.5, 0.5) becomes (1, 2, 0.5, 0.5).
    e->SetVector(m_hField, math::Vector4(field.kind == AnalyticField::Kind::Rotation ? 1.0f : 0.0f,
                                         field.omega, field.centre.x, field.centre.y));
    e->SetVector(m_hUniform, math::Vector4(field.uniform, 0.0f));
    // May be null here, because the analytic passes never sample it. The textured passes use the
    // particle position directly as the texture coordinate, so the volume spans 0..1 on each axis
    // and positions outside are clamped to its border.
    e->SetTexture(m_hVField, fieldTexture);
    unsigned passes = 0;
    // If Begin fails nothing is drawn, but the code below still releases the second target.
    if (SUCCEEDED(e->Begin(&passes, 0))) {
        e->BeginPass(unsigned(iPass));
        pDevice->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
        e->EndPass();
        e->End();
    }
    // Without this the direction texture would stay bound as a target during later draws that are
    // meant to write only one.
    if (pDirectionTarget) {
        pDevice->SetRenderTarget(1, nullptr);
    }
}

// Reads the current position texture and writes the other one. m_iPositionIndex is only read here
// and not flipped, unlike the direction index, so on return it still names the source of this
// step.
inline void TestProject::Advect(gfx::Device* pDevice, bool bComputeDirections) {
    ++advectCalls;
    const int next = 1 - m_iPositionIndex;
    // RungeKutta4 with directions gives 2 * 3 + 1 = 7, the last pass of a technique;
    // RungeKutta32Error without them gives 4.
    const int pass = 2 * int(scheme) + (bComputeDirections ? 1 : 0);
    RunAdvection(pDevice, m_pPositionTexture[m_iPositionIndex], m_pPositionSurface[next],
                 bComputeDirections ? m_pDirectionSurface[1 - m_iDirectionIndex].Get() : nullptr,
                 pass, false);
    // Flipped only after the draw, so that the index now names the direction texture just written.
    if (bComputeDirections) {
        m_iDirectionIndex = 1 - m_iDirectionIndex;
    }
    // Has to follow the draw: this scheme leaves the truncation error in w where the next step
    // expects the remaining life.
    if (scheme == Scheme::RungeKutta32Error) {
        ExtractColors();
    }
}

// Fills the line texture one step at a time. Cell 0 receives the transformed seeds, is copied back
// as the first set of heads, and each turn of the loop then moves all heads one Euler step and
// stores them in the next cell.
inline void TestProject::AdvectStructures(gfx::Device* pDevice) {
    ++structureCalls;
    // Without line resources or a positive length there is nothing to write to, so the call ends
    // before any device state is changed.
    if (!m_pLinePositionTexture || m_iStructureLength <= 0 || !m_pStreamLinesEffect) {
        return;
    }
    gfx::Effect* e = m_pStreamLinesEffect;
    // Set before the seed copy that depends on it. The heads are later read back from cell 0 and
    // so already include this matrix; it must not be applied to them a second time.
    e->SetMatrix(m_StreamLineFx.mSampleMatrixLD, m_mSample);
    pDevice->SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
    // Step 0: the seeds through the sample matrix.
    CopyToLineTexture(pDevice, 0, 1, m_pLinePositionSurface, m_pLineStartTexture);

    // Heads ping-pong between the head target and a scratch target of the same size.
    gfx::Ref<gfx::Texture> heads[2] = {m_pLineStepTexture, nullptr};
    // Slot 0 shares the existing head target; slot 1 is filled below. The references are local, so
    // the scratch texture is let go when the method returns.
    gfx::Ref<gfx::Surface> headSurfaces[2] = {m_pLineStepSurface, nullptr};
    // One texel per structure, in 32-bit floats like the lines' own arithmetic needs for repeated
    // small steps. It is created on each call, so a changed structure count is picked up at once.
    pDevice->CreateTexture(std::uint32_t(m_iStructureCountX), std::uint32_t(m_iStructureCountY),
                           1, gfx::Usage::RenderTarget, gfx::Format::A32B32G32R32F,
                           gfx::Pool::Default, heads[1].Put());
    heads[1]->GetSurfaceLevel(0, headSurfaces[1].Put());

    // The first cell of the line texture into the head target: a whole-target copy reads texel
    // (x, y) of its source, which is cell 0.
    BindQuad(pDevice);
    // The heads must land in slot 0, because the first turn of the loop reads from there.
    pDevice->SetRenderTarget(0, headSurfaces[0]);
    e->SetTechnique(m_StreamLineFx.tCopySmallTex);
    e->SetVector(m_StreamLineFx.vSmallOffset, math::Vector4(0.0f));
    e->SetTexture(m_StreamLineFx.tPosTexture, m_pLinePositionTexture);
    unsigned passes = 0;
    if (SUCCEEDED(e->Begin(&passes, 0))) {
        e->BeginPass(0);
        pDevice->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
        e->EndPass();
        e->End();
    }
    // A length of 5 runs k from 0 to 3 and fills cells 1 to 4, cell 0 being done already. A length
    // of 1 leaves just the seeds.
    for (int k = 0; k + 1 < m_iStructureLength; ++k) {
        // Even k reads slot 0 and writes slot 1, odd k the reverse, so no draw reads the texture
        // it is writing.
        const int from = k % 2, to = 1 - from;
        // Bound again on each turn, so that RunAdvection does not depend on the vertex buffer left
        // behind by CopyToLineTexture.
        BindQuad(pDevice);
        // Pass 0 is Euler without directions, whatever scheme is set. The last argument keeps
        // heads from respawning: 1 - 1/1e30 is still 1 in float, so w does not run down along a
        // line.
        RunAdvection(pDevice, heads[from], headSurfaces[to], nullptr, 0, true);
        // Stores the heads just written, not those read, so cell k + 1 holds the positions after k
        // + 1 steps.
        CopyToLineTexture(pDevice, k + 1, 0, m_pLinePositionSurface, heads[to]);
    }
}

} // namespace particles
