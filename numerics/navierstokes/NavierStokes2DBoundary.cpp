// The generated boundary effect of NavierStokes2D and the solver's view.
#include <string>

#include "core/DeviceUtils.h"
#include "core/EffectUtils.h"
#include "numerics/linalg/clClass.h"
#include "numerics/linalg/clUnpackedVector.h"
#include "numerics/navierstokes/NavierStokes2D.h"
#include "platform/os/Modal.h"

namespace {

// Velocity boundary conditions are built here as shader source text, compiled when that text
// changes, and drawn as six strip passes; a second part paints the current fields into a texture
// for display. GenerateBoundaryShader turns wall types and scenario into text, BuildBoundaryShader
// compiles it and stores the handles, and ApplyBoundaryUV draws with them, so the build has to
// succeed first. The boundary passes read the current velocity texture and write the other one
// without swapping, which leaves the copy back to CopyBorder. Render only reads the simulation
// fields and puts render target and depth state back on every exit after it has changed them.
constexpr std::uint32_t kFVF = gfx::FVF_XYZ | gfx::FVF_TEX1;

#define NS_TRY(expr)                                                                               \
    do {                                                                                           \
        const HRESULT hrTry_ = (expr);                                                             \
        if (FAILED(hrTry_)) {                                                                      \
            return hrTry_;                                                                         \
        }                                                                                          \
    } while (0)

// The statements per side (Left, Right, Right2, Top, Bottom, Bottom2) and wall type 0, 1, 2.
// Fetch(tc) reads the texel whose centre is tc; tsx, tsx12, tsx13 are the centres of columns 1,
// texW-2 and texW-3, tsy, tsy12, tsy13 those of rows 1, texH-2 and texH-3.
// clang-format off
const char* const kTypeStatements[6][3] = {
    {"UVFG.x = 0.0; UVFG.y = -Fetch(vec2(tsx, uv.y)).y;",
     "UVFG.x = 0.0; UVFG.y = Fetch(vec2(tsx, uv.y)).y;",
     "UVFG.xy = Fetch(vec2(tsx, uv.y)).xy;"},
    {"UVFG.y = -Fetch(vec2(tsx12, uv.y)).y;",
     "UVFG.y = Fetch(vec2(tsx12, uv.y)).y;",
     "UVFG.y = Fetch(vec2(tsx12, uv.y)).y;"},
    {"UVFG.x = 0.0;",
     "UVFG.x = 0.0;",
     "UVFG.x = Fetch(vec2(tsx13, uv.y)).x;"},
    {"UVFG.x = -Fetch(vec2(uv.x, tsy)).x; UVFG.y = 0.0;",
     "UVFG.x = Fetch(vec2(uv.x, tsy)).x; UVFG.y = 0.0;",
     "UVFG.xy = Fetch(vec2(uv.x, tsy)).xy;"},
    {"UVFG.x = -Fetch(vec2(uv.x, tsy12)).x;",
     "UVFG.x = Fetch(vec2(uv.x, tsy12)).x;",
     "UVFG.x = Fetch(vec2(uv.x, tsy12)).x;"},
    {"UVFG.y = 0.0;",
     "UVFG.y = 0.0;",
     "UVFG.y = Fetch(vec2(uv.x, tsy13)).y;"},
};

// Scenario statements per side, appended after the type statements (so the scenario wins).
const char* ScenarioStatement(int scenario, int side) {
    // A ghost texel of the form 2 * wall - inner makes the mean of ghost and inner texel equal the
    // wall value: with U0 = 1 and an inner u of 0.8 the ghost gets 1.2, and (1.2 + 0.8) / 2 = 1.
    // Side numbers index kSideNames, so 0 is Left and 5 is Bottom2. An empty string leaves the
    // wall type's result in place.
    switch (scenario) {
    // The condition guards the first assignment only; v = 0 is set along the whole top strip. The
    // lid speed is 1, hence the 2.0 in the mirror formula.
    case 1: return side == 3 ? "if (uv.x > tsx) UVFG.x = 2.0 - Fetch(vec2(uv.x, tsy)).x; UVFG.y = 0.0;" : "";
    case 2: return side == 0 ? "if (uv.y < 0.5) UVFG.x = 1.0;" : "";
    // The free stream sets its velocity on all four sides. GenerateBoundaryShader leaves out the
    // wall type statements for this scenario, so these lines alone define the border.
    case 3:
        switch (side) {
        case 0: return "UVFG.x = U0; UVFG.y = 2.0 * V0 - Fetch(vec2(tsx, uv.y)).y;";
        case 1: return "UVFG.y = 2.0 * V0 - Fetch(vec2(tsx12, uv.y)).y;";
        case 2: return "UVFG.x = U0;";
        case 3: return "UVFG.x = 2.0 * U0 - Fetch(vec2(uv.x, tsy)).x; UVFG.y = V0;";
        case 4: return "UVFG.x = 2.0 * U0 - Fetch(vec2(uv.x, tsy12)).x;";
        case 5: return "UVFG.y = V0;";
        default: return "";
        }
    case 4: return side == 0 ? "if ((uv.y > 0.4) && (uv.y < 0.6)) UVFG.x = 1.0;" : "";
    case 5: return side == 5 ? "if ((uv.x > 0.4) && (uv.x < 0.6)) UVFG.y = -4.0;" : "";
    default: return "";
    }
}
// clang-format on

const char* const kSideNames[6] = {"Left", "Right", "Right2", "Top", "Bottom", "Bottom2"};
// The wall type that each function follows (the record's order is top, right, bottom, left).
const int kSideWall[6] = {3, 1, 1, 0, 2, 2};

} // namespace

// The result depends on nothing but the arguments, which lets BuildBoundaryShader compare texts to
// decide whether to compile. Grid size, U0 and V0 stay shader parameters, so changing them needs
// no new program.
std::string NavierStokes2D::GenerateBoundaryShader(const std::int32_t boundary[4], int scenario) {
    std::string text =
        "// Generated velocity boundary conditions: one pass per boundary strip.\n"
        "#pragma parameter float4x4 mScale\n"
        "#pragma parameter float tsx\n#pragma parameter float tsx1\n"
        "#pragma parameter float tsx12\n#pragma parameter float tsx13\n"
        "#pragma parameter float tsy\n#pragma parameter float tsy1\n"
        "#pragma parameter float tsy12\n#pragma parameter float tsy13\n"
        "#pragma parameter float U0\n#pragma parameter float V0\n"
        "#pragma parameter texture tUVFG filter=point address=clamp\n"
        "#pragma technique BoundaryUV\n";
    // Passes are declared in kSideNames order. ApplyBoundaryUV pairs pass p with its own strip
    // list by index, so both lists must keep the same order.
    for (int p = 0; p < 6; ++p) {
        text += "#pragma pass vs=vsAll fs=BoundaryUV" + std::string(kSideNames[p]) +
                "PixelShader zenable=off zwrite=off blend=off cull=none alphatest=off "
                "colorwrite=rgba\n";
    }
    // Fetch converts a normalized centre back to an integer texel. With 66 columns, 1.5 / 66 times
    // 66 gives about 1.5 and floors to column 1; the half texel of margin keeps rounding from
    // picking a neighbour. The clamp keeps the index inside the texture.
    text += "#ifdef VERTEX_SHADER\n"
            "ATTR_POSITION vec3 inPosition;\n"
            "void vsAll() { gl_Position = mul(vec4(inPosition, 1.0), mScale); }\n"
            "#endif\n"
            "#ifdef FRAGMENT_SHADER\n"
            "vec4 Fetch(vec2 tc) {\n"
            "    ivec2 n = textureSize(tUVFG, 0);\n"
            "    return texelFetch(tUVFG, clamp(ivec2(floor(tc * vec2(n))), ivec2(0), n - 1), 0);\n"
            "}\n";
    for (int side = 0; side < 6; ++side) {
        text += "float4 BoundaryUV" + std::string(kSideNames[side]) + "PixelShader() {\n";
        // uv is the centre of the texel being written, which assumes that the render target has
        // the size of tUVFG. Starting from the old texel means that components without an
        // assignment, F and G among them, pass through unchanged.
        text += "    vec2 uv = (floor(gl_FragCoord.xy) + 0.5) / vec2(textureSize(tUVFG, 0));\n";
        text += "    float4 UVFG = Fetch(uv);\n";
        // Right and Right2 both follow boundary[1], Bottom and Bottom2 both follow boundary[2]: at
        // those walls the ghost texel and the wall face lie in different columns or rows, so one
        // wall type needs two passes.
        const int type = boundary[kSideWall[side]];
        // The range test also protects the table lookup: a wall type outside 0 to 2 adds no
        // statement, and the strip keeps its old values unless the scenario sets them.
        if (scenario != 3 && type >= 0 && type <= 2) {
            text += "    " + std::string(kTypeStatements[side][type]) + "\n";
        }
        const std::string scenarioText = ScenarioStatement(scenario, side);
        if (!scenarioText.empty()) {
            text += "    " + scenarioText + "\n";
        }
        text += "    return UVFG;\n}\n";
    }
    text += "#endif\n";
    return text;
}

// Must succeed before ApplyBoundaryUV can draw. After a failure no effect is held, so the next
// call compiles again instead of reusing an earlier program.
HRESULT NavierStokes2D::BuildBoundaryShader() {
    if (!m_pd3dDevice) {
        m_pBoundaryEffect = nullptr;
        return E_FAIL;
    }
    const std::string text = GenerateBoundaryShader(m_Data.m_iBoundary, m_Data.m_iScenario);
    // The device is part of the key because an effect belongs to the device that made it; equal
    // text alone would not be enough after a device change.
    if (m_pBoundaryEffect && text == m_strBoundaryText && m_pBoundaryDevice == m_pd3dDevice) {
        // The same walls and scenario as the effect compiled last: compiling it again would
        // give the same programs.
        m_pBoundaryEffect->SetMatrix(m_BoundaryFx.mScale, m_mScale);
        return S_OK;
    }
    // The old handles refer to the effect being released, so they are cleared along with it and
    // with the text that described it.
    m_pBoundaryEffect = nullptr;
    m_BoundaryFx = {};
    m_strBoundaryText.clear();
    std::string messages;
    const HRESULT hr = gfx::CreateEffect(m_pd3dDevice, text, "BoundaryUV", nullptr,
                                         m_pBoundaryEffect.Put(), &messages);
    // Messages are shown whether or not the compile failed; only the result code and the effect
    // pointer decide about success.
    if (!messages.empty()) {
        os::Modal().MessageBox(messages, "Boundary Shader", os::MessageIcon::Error,
                               os::MessageButtons::Ok);
    }
    if (FAILED(hr) || !m_pBoundaryEffect) {
        m_pBoundaryEffect = nullptr;
        return FAILED(hr) ? hr : E_FAIL;
    }
    m_strBoundaryText = text;
    m_pBoundaryDevice = m_pd3dDevice;
    gfx::Effect* e = m_pBoundaryEffect;
    auto P = [&](const char* n) { return e->GetParameterByName(n); };
    // The initializers follow the declaration order of BoundaryFx. Two swapped names would still
    // compile and would send values to the wrong parameter.
    m_BoundaryFx = {P("mScale"), P("tsx"),  P("tsx1"), P("tsx12"), P("tsx13"),
                    P("tsy"),    P("tsy1"), P("tsy12"), P("tsy13"), P("U0"),
                    P("V0"),     P("tUVFG"), e->GetTechniqueByName("BoundaryUV")};
    e->SetMatrix(m_BoundaryFx.mScale, m_mScale);
    return S_OK;
}

// Renders the six strips into the texture that is not current. The current index stays, so
// SolvePressure calls CopyBorder right afterwards to bring the strips back into the current
// texture.
HRESULT NavierStokes2D::ApplyBoundaryUV() {
    gfx::Effect* e = m_pBoundaryEffect;
    if (!e) {
        return E_FAIL;
    }
    const BoundaryFx& h = m_BoundaryFx;
    const float w = float(m_Data.m_iTexW), hh = float(m_Data.m_iTexH);
    NS_TRY(m_pd3dDevice->SetRenderTarget(0, OtherVelocitySurface()));
    // Texel centres for a width of 66: tsx = 1.5 / 66 is column 1, tsx1 = 65.5 / 66 column 65,
    // tsx12 = 64.5 / 66 column 64 and tsx13 = 63.5 / 66 column 63. The rows follow the same scheme
    // with the height.
    NS_TRY(e->SetFloat(h.tsx, 1.5f / w));
    NS_TRY(e->SetFloat(h.tsx1, 1.0f - 0.5f / w));
    NS_TRY(e->SetFloat(h.tsx12, 1.0f - 1.5f / w));
    NS_TRY(e->SetFloat(h.tsx13, 1.0f - 2.5f / w));
    NS_TRY(e->SetFloat(h.tsy, 1.5f / hh));
    NS_TRY(e->SetFloat(h.tsy1, 1.0f - 0.5f / hh));
    NS_TRY(e->SetFloat(h.tsy12, 1.0f - 1.5f / hh));
    NS_TRY(e->SetFloat(h.tsy13, 1.0f - 2.5f / hh));
    NS_TRY(e->SetFloat(h.U0, m_Data.m_fU0));
    NS_TRY(e->SetFloat(h.V0, m_Data.m_fV0));
    NS_TRY(e->SetTexture(h.tUVFG, CurrentVelocity()));
    NS_TRY(e->SetTechnique(h.BoundaryUV));
    unsigned passes = 0;
    NS_TRY(e->Begin(&passes, 0));
    HRESULT hr = S_OK;
    const Strip strips[6] = {kLeft, kRight, kSecondLastColumn, kTop, kBottom, kSecondLastRow};
    // A failing pass ends the loop instead of returning, so that End below still closes the
    // effect. Every strip reads the untouched source texture, so no pass sees the result of an
    // earlier one.
    for (unsigned p = 0; p < 6 && SUCCEEDED(hr); ++p) {
        hr = DrawPass(e, p, m_pStrips[strips[p]]);
    }
    e->End();
    return hr;
}

HRESULT NavierStokes2D::RenderView(gfx::Texture** ppView, int width, int height) {
    return Render(ppView, width, height);
}

// Draws the current tool's view at grid size or at any other size. *ppView is written only on
// success and gets no added reference.
HRESULT NavierStokes2D::Render(gfx::Texture** ppView, int width, int height) {
    if (!IsReady() || width < 1 || height < 1) {
        return E_FAIL;
    }
    const NS2DData& d = m_Data;
    gfx::Device* dev = m_pd3dDevice;
    gfx::Effect* e = m_pViewEffect;
    const ViewFx& h = m_ViewFx;
    // The view targets have their own size; no pass tests depth.
    const bool wasUnbound = m_bDepthUnbound;
    UnbindDepth();
    // The destructor runs on each early return of NS_TRY too. Depth is bound again only if it was
    // bound on entry, so a view drawn between BeginStep and EndStep leaves the step's depth state
    // alone.
    struct Restore {
        NavierStokes2D* self;
        bool keep;
        ~Restore() {
            self->m_pd3dDevice->SetRenderTarget(0, self->m_pSavedRT);
            if (!keep) {
                self->BindDepth();
            }
        }
    } restore{this, wasUnbound};
    dev->SetTransform(gfx::TransformType::World, m_mIdentity);
    dev->SetTransform(gfx::TransformType::View, m_mIdentity);
    dev->SetTransform(gfx::TransformType::Projection, m_mScale);
    NS_TRY(e->SetMatrix(h.mScale, m_mScale));
    NS_TRY(e->SetVector(h.ts, math::Vector4{d.m_fTsx, d.m_fTsy, 1.0f / d.m_fDx, 1.0f / d.m_fDy}));
    NS_TRY(e->SetTexture(h.tUVFG, CurrentVelocity()));
    NS_TRY(e->SetTexture(h.tPressure, m_pPressure->GetTexture()));
    NS_TRY(e->SetTexture(h.tObstacles, d.m_pObstacleTexture));
    NS_TRY(e->SetTexture(h.tParticles, m_Tracer[m_iCurrentTracer].texture));
    NS_TRY(e->SetTexture(h.tPalette, d.m_pPalette));
    NS_TRY(e->SetTexture(h.tOverlay, d.m_pOverlay));
    NS_TRY(e->SetFloat(h.brightness, d.m_fBrightness));
    // Tool 3 needs an extra pass: the tracer is first converted into m_TracerDisplay, then that
    // texture takes the tracer's place as tParticles for the view pass below.
    if (m_iTool == 3) {
        NS_TRY(dev->SetRenderTarget(0, m_TracerDisplay.surface));
        NS_TRY(e->SetTechnique(h.ParticleConvert));
        NS_TRY(DrawAllPasses(e, m_pFullQuad));
        NS_TRY(e->SetTexture(h.tParticles, m_TracerDisplay.texture));
    }
    const bool gridSize = width == d.m_iTexW && height == d.m_iTexH;
    // Only one target of a free size is kept, so a new size releases the previous one. The stored
    // size is zeroed first and set last; if a creation fails in between, the next call builds
    // everything again.
    if (!gridSize && (width != m_iSizedViewSize[0] || height != m_iSizedViewSize[1])) {
        m_SizedView.Reset();
        m_pSizedViewQuad = nullptr;
        m_iSizedViewSize[0] = m_iSizedViewSize[1] = 0;
        // The quad spans the whole grid in mScale units, -W to W and -H to H, so it fills a target
        // of any size. v runs from dv at the top edge to 1 + dv at the bottom, which puts row 0 on
        // top; the half-pixel shift is 0.5 / 512, about 0.00098, for a width of 512.
        const float W = float(d.m_iTexW) / 2.0f, H = float(d.m_iTexH) / 2.0f;
        const float du = 0.5f / float(width), dv = 0.5f / float(height);
        const float quad[20] = {-W, -H, 0, du, 1 + dv, -W, H, 0, du, dv,
                                W,  -H, 0, 1 + du, 1 + dv, W, H, 0, 1 + du, dv};
        NS_TRY(CreateFilledVertexBuffer(dev, m_pSizedViewQuad.Put(), quad, sizeof(quad), kFVF,
                                        gfx::Pool::Managed));
        NS_TRY(CreateRenderTexture(dev, m_SizedView.texture.Put(), m_SizedView.surface.Put(),
                                   std::uint32_t(width), std::uint32_t(height),
                                   gfx::Format::X8R8G8B8));
        m_SizedView.texture->SetDebugName("NavierStokes2D.sizedView");
        m_iSizedViewSize[0] = width;
        m_iSizedViewSize[1] = height;
    }
    Target& target = gridSize ? m_View : m_SizedView;
    gfx::VertexBuffer* quad = gridSize ? m_pFullQuad.Get() : m_pSizedViewQuad.Get();
    if (m_iTool == 0 && d.m_bArrows) {
        NS_TRY(m_ArrowAtlas.Update("Media/arrow.x", 32, 1, 1.0f));
        NS_TRY(e->SetTexture(h.tAtlas, m_ArrowAtlas.m_pAtlasTexture));
        NS_TRY(e->SetTechnique(h.tRenderArrows));
        NS_TRY(dev->SetRenderTarget(0, target.surface));
        // The arrows are separate points that don't cover the target, so the previous image has to
        // be cleared; the quad of the other branch covers it.
        NS_TRY(dev->Clear(0, nullptr, gfx::ClearFlag::Target, 0, 1.0f, 0));
        NS_TRY(dev->SetFVF(kFVF));
        NS_TRY(dev->SetStreamSource(0, m_pArrowVB, 0, 20));
        unsigned passes = 0;
        NS_TRY(e->Begin(&passes, 0));
        // The result is kept in hr so that EndPass and End run before NS_TRY may return. With the
        // default 32 x 32 arrow grid the draw takes 1024 points of 20 bytes each.
        HRESULT hr = e->BeginPass(0);
        if (SUCCEEDED(hr)) {
            hr = dev->DrawPrimitive(gfx::PrimitiveType::PointList, 0,
                                    std::uint32_t(m_iArrowGrid[0] * m_iArrowGrid[1]));
            e->EndPass();
        }
        e->End();
        NS_TRY(hr);
    } else {
        // A tool without a technique name gives a null handle, without asking the effect for a
        // null name.
        const char* name = m_pToolTable->GetTechnique(std::uint32_t(m_iTool));
        const gfx::EffectHandle technique = name ? e->GetTechniqueByName(name) : nullptr;
        NS_TRY(e->SetTechnique(technique));
        NS_TRY(dev->SetRenderTarget(0, target.surface));
        NS_TRY(DrawAllPasses(e, quad));
    }
    *ppView = target.texture;
    return S_OK;
}
