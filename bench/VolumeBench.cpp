// The scalar volume and the focus+context view at the program's window size (1000 x 700) on
// the headless GL.
//
// BM_VolRen: a frame of the volume renderer (slicing on the CPU, the slice buffer's upload and
// the draw) for 64^3 and 128^3 8-bit volumes at 200 and 500 slices, seen obliquely so that the
// box fills the window. Each iteration also draws the same slice polygons with a bare pass (the
// same blending and depth state, one 3D fetch per fragment, no transfer function, no slicing);
// ratio_to_bare is the renderer's time over the bare draw's, both from the same iterations.
//
// BM_FocusContext: a frame of the ".field" project's particles with the focus+context view
// around it (mesh pass, particles into the view's target, copy and composite) over the same
// particles drawn straight into the back buffer; the mesh targets are reused (steady view) or
// redrawn every frame. ratio_to_plain is the view's frame over the plain frame.
#include "platform/gfx/Device.h"
#include "platform/gfx/HeadlessContext.h"
#include "platform/math/Math.h"
#include "platform/os/Rand.h"
#include "projects/ParticleSystem3D.h"
#include "rendering/Vistrel.h"
#include "rendering/VolRen.h"
#include "tests/support/particles/ParticleFixture.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr std::uint32_t kWidth = 1000, kHeight = 700;

constexpr const char* kBareEffect = R"(
#pragma parameter float4x4 mProj
#pragma parameter texture tVolume type=3d filter=linear address=clamp
#pragma technique tBare
#pragma pass vs=vsSlice fs=psBare cull=none zenable=on zfunc=lessequal zwrite=off blend=alpha colorwrite=rgb alphatest=off
VARYING vec3 vTex;
#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
ATTR_TEXCOORD0 vec3 inTex;
void vsSlice() {
    gl_Position = mul(mProj, vec4(inPosition, 1.0));
    vTex = inTex;
}
#endif
#ifdef FRAGMENT_SHADER
vec4 psBare() { return tex3D(tVolume, vTex).rrrr; }
#endif
)";

struct Scene {
    std::unique_ptr<gfx::HeadlessContext> context;
    std::unique_ptr<gfx::Device> device;
    std::string mediaDir; // the program's media, before the fixture's folder becomes current
    std::unique_ptr<particles::MediaFolder> media;
    std::unique_ptr<VolRen> volume;
    gfx::Ref<gfx::Effect> bare;
    std::unique_ptr<ParticleSystem3D> project;
    std::unique_ptr<Vistrel> vistrel;
    gfx::Ref<gfx::Surface> backBuffer, depth;
    std::string error;
};

math::Matrix SliceMatrix() {
    return math::MatrixTranslation(-0.5f, -0.5f, -0.5f) * math::MatrixRotationY(0.6f) *
           math::MatrixRotationX(0.4f) * math::MatrixTranslation(0.0f, 0.0f, 1.9f);
}

math::Matrix Projection() {
    return math::MatrixPerspectiveFovLH(math::kPi / 4, float(kWidth) / float(kHeight), 0.1f, 10.0f);
}

/// A ball's distance field, 255 at the centre, and a ramp that shows it as a soft ball.
void FillVolume(VolRen& vr, int edge) {
    vr.m_vPosition = math::Vector3(0.5f); // the box 0..1, as the application places it
    vr.SetResolution(edge, edge, edge);
    for (int z = 0, i = 0; z < edge; ++z) {
        for (int y = 0; y < edge; ++y) {
            for (int x = 0; x < edge; ++x, ++i) {
                auto c = [edge](int k) { return (k + 0.5f) / float(edge) - 0.5f; };
                const float d = std::sqrt(c(x) * c(x) + c(y) * c(y) + c(z) * c(z));
                vr.m_pVoxels[std::size_t(i)] =
                    std::uint8_t(255.0f * std::fmax(0.0f, 1.0f - d / 0.5f));
            }
        }
    }
    vr.UploadVolume();
    for (int i = 0; i < 256; ++i) {
        for (int k = 0; k < 4; ++k) {
            vr.m_pTransferTable[4 * i + k] = std::uint8_t(i > 40 ? (i - 20) / 4 : 0);
        }
    }
    vr.UpdateTransferFunction();
}

std::unique_ptr<Scene> MakeScene() {
    auto s = std::make_unique<Scene>();
    gfx::PresentParameters pp;
    s->context = gfx::HeadlessContext::Create(&s->error);
    if (!s->context) {
        return s;
    }
    pp.BackBufferWidth = kWidth;
    pp.BackBufferHeight = kHeight;
    s->device = gfx::Device::Create(pp, &s->error);
    if (!s->device) {
        return s;
    }
    gfx::Device* d = s->device.get();
    d->GetBackBuffer(0, 0, s->backBuffer.Put());
    d->GetDepthStencilSurface(s->depth.Put());
    s->mediaDir = std::filesystem::absolute("media").string();
    const std::string field = std::filesystem::absolute("samples/vortex.field").string();
    s->media = std::make_unique<particles::MediaFolder>();

    s->volume = std::make_unique<VolRen>();
    if (FAILED(s->volume->OnCreateDevice(d))) {
        s->error = "volren.fx did not compile";
        return s;
    }
    std::string messages;
    if (FAILED(gfx::CreateEffect(d, kBareEffect, "bare.fx", nullptr, s->bare.Put(), &messages))) {
        s->error = "bare effect: " + messages;
        return s;
    }
    s->bare->SetTechnique(s->bare->GetTechniqueByName("tBare"));

    s->project = std::make_unique<ParticleSystem3D>();
    ParticleSystem3D& p = *s->project;
    os::srand(1);
    p.SetParticleCount(128, 128);
    gfx::SurfaceDesc desc;
    desc.Width = kWidth;
    desc.Height = kHeight;
    if (FAILED(p.OnCreateDevice(d, &desc)) || FAILED(p.OnResetDevice(d, &desc)) ||
        !p.LoadProject(field.c_str())) {
        s->error = "field project did not load " + field;
        return s;
    }
    s->vistrel = std::make_unique<Vistrel>();
    d->SetRenderTarget(0, s->backBuffer);
    s->vistrel->OnCreateDevice(d);
    s->vistrel->OnResetDevice(int(kWidth), int(kHeight));
    if (!s->vistrel->HasEffect() ||
        !s->vistrel->LoadContextMesh(s->mediaDir + "/vistrelContext.x") ||
        !s->vistrel->LoadFocusMesh(s->mediaDir + "/vistrelFocus.x")) {
        s->error = "focus+context view: effect or meshes missing";
        return s;
    }
    s->vistrel->m_vHotSpot = math::Vector2(0.5f, 0.5f);
    s->vistrel->m_fFocusSize = 0.2f;
    return s;
}

Scene* GetScene(benchmark::State& state) {
    static std::unique_ptr<Scene> scene = MakeScene();
    if (!scene->error.empty()) {
        state.SkipWithError(scene->error.c_str());
        return nullptr;
    }
    return scene.get();
}

template <class F> double SecondsOf(gfx::Device& dev, F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    dev.Finish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BindBackBuffer(Scene& s) {
    s.device->SetRenderTarget(0, s.backBuffer);
    s.device->SetRenderTarget(1, nullptr);
    s.device->SetDepthStencilSurface(s.depth);
    s.device->Clear(0, nullptr, gfx::ClearFlag::Target | gfx::ClearFlag::ZBuffer, 0xFF0075BAu, 1.0f,
                    0);
}

void BM_VolRen(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (s == nullptr) {
        return;
    }
    gfx::Device& dev = *s->device;
    VolRen& vr = *s->volume;
    FillVolume(vr, int(state.range(0)));
    vr.SetSliceCount(int(state.range(1)));
    const math::Matrix slice = SliceMatrix(), proj = Projection();
    const gfx::EffectHandle hProj = s->bare->GetParameterByName("mProj");
    const gfx::EffectHandle hVolume = s->bare->GetParameterByName("tVolume");
    double ours = 0, bare = 0;
    auto frame = [&] {
        vr.OnFrameMove(slice, proj);
        vr.Render();
    };
    auto bareFrame = [&] {
        s->bare->SetMatrixTranspose(hProj, proj);
        s->bare->SetTexture(hVolume, vr.m_pVolumeTexture);
        dev.SetVertexDeclaration(vr.m_pVertexDecl);
        dev.SetStreamSource(0, vr.m_pSliceVB, 0, sizeof(SliceVertex));
        unsigned passes = 0;
        s->bare->Begin(&passes, 0);
        s->bare->BeginPass(0);
        dev.DrawPrimitive(gfx::PrimitiveType::TriangleList, 0, unsigned(vr.m_iVertexCount / 3));
        s->bare->EndPass();
        s->bare->End();
    };
    // llvmpipe builds a shader variant for each new combination of states at its first draw.
    BindBackBuffer(*s);
    frame();
    bareFrame();
    for (auto _ : state) {
        BindBackBuffer(*s);
        dev.Finish();
        const double t = SecondsOf(dev, frame);
        state.SetIterationTime(t);
        ours += t;
        BindBackBuffer(*s);
        dev.Finish();
        bare += SecondsOf(dev, bareFrame);
    }
    state.counters["triangles"] = double(vr.m_iVertexCount / 3);
    state.counters["ratio_to_bare"] = bare > 0 ? ours / bare : 0.0;
}
BENCHMARK(BM_VolRen)
    ->ArgsProduct({{64, 128}, {200, 500}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_FocusContext(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (s == nullptr) {
        return;
    }
    gfx::Device& dev = *s->device;
    ParticleSystem3D& p = *s->project;
    Vistrel& v = *s->vistrel;
    const bool redraw = state.range(0) != 0;
    const math::Matrix view =
        math::MatrixLookAtLH({0.5f, 0.9f, -1.6f}, {0.5f, 0.5f, 0.5f}, {0.0f, 1.0f, 0.0f});
    const math::Matrix proj = Projection();
    p.SetWorldViewMatrices(math::MatrixIdentity(), view);
    p.SetProjectionMatrix(proj);
    const math::Matrix vit = math::MatrixTranspose(*math::MatrixInverse(view));
    const math::Vector4 back(0.0f, 0.46f, 0.73f, 1.0f);
    auto particles = [&] {
        p.SetBackBufferSurfaces(s->depth, s->backBuffer);
        p.OnFrameRender(&dev, 0.0, 0.0f);
        p.ReleaseBackBufferSurfaces();
    };
    double ours = 0, plain = 0;
    auto frame = [&] {
        if (redraw) {
            v.m_bRedraw = true;
        }
        v.OnFrameMove(view * proj, view, vit);
        v.RenderMeshes(back, back);
        particles();
        v.Composite();
    };
    // Two untimed frames: the first draws the meshes, the second reuses them; both build
    // llvmpipe's shader variants.
    for (int i = 0; i < 2; ++i) {
        BindBackBuffer(*s);
        frame();
        particles();
    }
    for (auto _ : state) {
        BindBackBuffer(*s);
        dev.Finish();
        const double t = SecondsOf(dev, frame);
        state.SetIterationTime(t);
        ours += t;
        BindBackBuffer(*s);
        dev.Finish();
        plain += SecondsOf(dev, particles);
    }
    state.counters["ratio_to_plain"] = plain > 0 ? ours / plain : 0.0;
}
BENCHMARK(BM_FocusContext)
    ->ArgName("redraw")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
