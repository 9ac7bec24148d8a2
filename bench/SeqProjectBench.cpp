// The image-velocimetry sequence project on llvmpipe (headless, EGL), run from the build folder.
//
// BM_SeqStep   a 512 x 512 sequence of three pairs stepped at "Sequence Speed" 100: the time of
//              one step of the project (UpdateField: the next pair's two images decoded and
//              loaded, the field measured), beside decoding the same two images into a bare
//              velocimetry object and PIV::Process alone, alternated in the same process.
//              Counters: step_ms, baseline_ms, ratio = step / baseline (target <= 1.2).
// BM_Advect2DPIV  one Euler step of "tAdvect2DPIV" for 512 x 512 particles through a 64 x 64
//              field, beside a bare pass over the same quad into the same target with the same
//              fetches (position, start record, statistics, one filtered field sample) and no
//              integration.
//              Counters: advect_ms, bare_ms, ratio = advect / bare (target <= 1.3).
// BM_Arrows    the arrows of a 64 x 64 field into a 512 x 512 target (white, "tRenderArrows"
//              pass 1), beside the same points drawn by a bare pass with the same fetches
//              (field texel and statistics in the vertex stage, the sprite per pixel).
//              Counters: arrows_ms, bare_ms, ratio = arrows / bare (target <= 1.3).
#include "numerics/PIV/PIV.h"
#include "numerics/PIV/SyntheticImages.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/gfx/HeadlessContext.h"
#include "platform/math/Math.h"
#include "platform/os/Debug.h"
#include "platform/os/Modal.h"
#include "projects/ParticleSystem2DFile.h"
#include "tests/support/GLTest.h"
#include "tests/support/particles/ParticleFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Times three parts of the velocimetry project against bare counterparts that do the same decoding
// or texture fetches, so the ratio counters show what the project adds. TheScene builds one shared
// device, an image sequence on disk and a small synthetic field when the first benchmark asks for
// it, and later benchmarks reuse that state. BenchProject reaches into the project to run single
// GPU passes, and its bare versions draw with kBareEffect from the same textures and vertex
// buffer. Each iteration times the real work and then the bare work, finishing the device around
// both. Medians go into the counters, while the reported iteration time is that of the real work
// alone.
constexpr int kSize = 512;
constexpr int kPairs = 3;

constexpr const char* kBareEffect = R"(
#pragma parameter texture  tPos filter=point address=clamp
#pragma parameter texture  tStart filter=point address=clamp
#pragma parameter texture  tField filter=linear address=clamp
#pragma parameter texture  tStats filter=point address=clamp
#pragma parameter texture  tSprite filter=linear address=clamp
#pragma parameter float4x4 mClip
#pragma technique tBareAdvect
#pragma pass vs=vsQuad fs=psAdvect zenable=off zwrite=off blend=off cull=none
#pragma technique tBareArrows
#pragma pass vs=vsPoint fs=psPoint zenable=off zwrite=off cull=none blend=alpha pointsprite=on pointsizemax=1024
VARYING vec2 vTex;
flat VARYING vec4 vValue;
#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
ATTR_TEXCOORD0 vec2 inTex;
void vsQuad() { gl_Position = vec4(inPosition, 1.0); vTex = inTex; }
void vsPoint() {
    ivec2 size = textureSize(tField, 0);
    vec4 f = texelFetch(tField, ivec2(inPosition.xy * vec2(size)), 0);
    vValue = f * texelFetch(tStats, ivec2(0), 0).w;
    gl_Position = mul(mClip, vec4(inPosition.x, 1.0 - inPosition.y, 0.0, 1.0));
    gl_PointSize = 8.0;
}
#endif
#ifdef FRAGMENT_SHADER
vec4 psAdvect() {
    ivec2 t = ivec2(gl_FragCoord.xy);
    vec4 p = texelFetch(tPos, t, 0);
    vec4 s = texelFetch(tStart, t, 0);
    vec4 f = textureLod(tField, vec2(p.x, 1.0 - p.y), 0.0);
    vec4 k = texelFetch(tStats, ivec2(0), 0);
    return p + 1e-6 * (f * k.w + s);
}
vec4 psPoint() { return vec4(vValue.rgb, texture(tSprite, gl_PointCoord).a); }
#endif
)";

/// The project with access to its targets and its field.
class BenchProject : public ParticleSystem2DFile {
public:
    // Puts the synthetic field in place of one the project would have measured, by setting the
    // members directly. It must run after the device callbacks, since the grid buffer is created
    // on m_pd3dDevice. For n = 64 the field size becomes (64, 64, 0.03125, 0.03125).
    void UseField(gfx::Texture* pField, gfx::Texture* pStats, int n) {
        m_pVFTexture = pField;
        m_pStatisticsTexture = pStats;
        // The same number scales the texel values written in TheScene; change both together or the
        // velocities change size.
        m_f16BitRange = 65473.0f;
        m_f4FieldSize = math::Vector4(float(n), float(n), 2.0f / float(n), 2.0f / float(n));
        m_bFieldValid = true;
        m_bSimpleArrows = true;
        m_iGeometryColorMode = 5;
        m_vVFSize = {n, n};
        // The grid is rebuilt for n x n points, the count that BareArrows later draws from this
        // buffer.
        m_pGridVB = nullptr;
        CreateGridVertexBuffer(m_pd3dDevice, n, n);
    }
    void AdvectOnce() {
        BindQuad(m_pd3dDevice);
        Advect(m_pd3dDevice, false);
        // AdvectOnce and BareAdvect share this index and each flips it once. Starting from 0, the
        // real step leaves 1, then the bare pass reads texture 1, writes surface 0 and leaves 0,
        // so every iteration starts from the same index.
        m_iPositionIndex = 1 - m_iPositionIndex;
    }
    void BareAdvect(gfx::Effect* e) {
        BindQuad(m_pd3dDevice);
        // The target is the surface of the other index, so the pass never samples the texture it
        // is writing.
        m_pd3dDevice->SetRenderTarget(0, m_pPositionSurface[1 - m_iPositionIndex]);
        e->SetTechnique(e->GetTechniqueByName("tBareAdvect"));
        e->SetTexture(e->GetParameterByName("tPos"), m_pPositionTexture[m_iPositionIndex]);
        e->SetTexture(e->GetParameterByName("tStart"), m_pStartPosTexture);
        e->SetTexture(e->GetParameterByName("tField"), m_pVFTexture);
        e->SetTexture(e->GetParameterByName("tStats"), m_pStatisticsTexture);
        Draw(e, [this] { m_pd3dDevice->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2); });
        m_iPositionIndex = 1 - m_iPositionIndex;
    }
    // The size must be that of the bound target: the device's own back buffer is only 64 x 64,
    // while the arrows are drawn at 512 x 512.
    void Arrows(const math::Matrix& clip, int size) {
        m_mWorldViewProj = clip;
        m_iBackBufferWidth = m_iBackBufferHeight = size;
        RenderArrows();
    }
    // Needs UseField to have run with the same n, because it draws n * n points from the grid
    // buffer made there. It sets no render target and draws into the one the caller has bound.
    void BareArrows(gfx::Effect* e, const math::Matrix& clip, int n) {
        m_pd3dDevice->SetFVF(gfx::FVF_XYZ);
        // A stride of 12 bytes is three floats, matching FVF_XYZ.
        m_pd3dDevice->SetStreamSource(0, m_pGridVB, 0, 12);
        e->SetTechnique(e->GetTechniqueByName("tBareArrows"));
        e->SetTexture(e->GetParameterByName("tField"), m_pVFTexture);
        e->SetTexture(e->GetParameterByName("tStats"), m_pStatisticsTexture);
        e->SetTexture(e->GetParameterByName("tSprite"), m_pArrowTexture);
        e->SetMatrixTranspose(e->GetParameterByName("mClip"), clip);
        Draw(e, [this, n] {
            m_pd3dDevice->DrawPrimitive(gfx::PrimitiveType::PointList, 0, std::uint32_t(n * n));
        });
    }

private:
    // Runs the draw inside pass 0 of the current technique. Each End call is made only if its
    // Begin succeeded, and a failure skips the draw.
    template <class F> static void Draw(gfx::Effect* e, F draw) {
        unsigned passes = 0;
        if (SUCCEEDED(e->Begin(&passes, 0))) {
            if (SUCCEEDED(e->BeginPass(0))) {
                draw();
                e->EndPass();
            }
            e->End();
        }
    }
};

// Holds everything the benchmarks share. The instance is never deleted, so the modal whose address
// is handed to the os layer stays valid until the process ends.
struct Scene {
    std::unique_ptr<gfx::HeadlessContext> context;
    std::unique_ptr<gfx::Device> device;
    std::unique_ptr<particles::MediaFolder> media;
    std::unique_ptr<ParticleSystem2DFile> project;
    std::unique_ptr<PIV> bare;
    std::unique_ptr<BenchProject> particles; // 512 x 512 particles, a field of its own
    gfx::Ref<gfx::Effect> bareEffect;
    gfx::Ref<gfx::Texture> field, stats, arrowTarget;
    std::vector<std::pair<std::string, std::string>> pairs;
    os::HeadlessModal modal;
};

Scene* TheScene() {
    // The lambda runs once. A failed setup is remembered as null too, so each later benchmark
    // skips with an error instead of trying again.
    static Scene* scene = [] {
        auto* s = new Scene();
        std::string error;
        if (!gltest::CreateHeadlessDevice(64, 64, &s->context, &s->device, &error)) {
            std::fprintf(stderr, "no device: %s\n", error.c_str());
            return static_cast<Scene*>(nullptr);
        }
        os::SetDebugTraceSink([](std::string_view) {});
        os::SetModal(&s->modal);
        const fs::path source = fs::current_path();
        s->media = std::make_unique<particles::MediaFolder>();
        const fs::path dir(s->media->path());
        // Both spellings are provided for file systems that tell case apart. Where case is ignored
        // they are one folder, and overwrite_existing lets the second copy succeed. A missing
        // source file throws, as no error_code is passed.
        for (const char* folder : {"Media", "MEDIA"}) {
            fs::create_directories(dir / folder);
            fs::copy_file(source / "media" / "blackArrowPIV.dds", dir / folder / "blackArrowPIV.dds",
                          fs::copy_options::overwrite_existing);
        }
        // The link target is made absolute because a relative one would be resolved from the
        // folder holding the link.
        fs::create_directory_symlink(fs::absolute(source / "ui"), dir / "ui");
        std::ofstream list(dir / "bench.seq");
        // The list holds the number of pairs, the image folder ("." here) and then one line per
        // pair, such as "b0a.png b0b.png".
        list << kPairs << "\n.\n";
        for (int i = 0; i < kPairs; ++i) {
            piv::ParticleRecipe r;
            r.size = kSize;
            r.seed = 3u + unsigned(i);
            // The shifts are (1.0, 0.5), (1.5, 0.5) and (2.0, 0.5), with seeds 3, 4 and 5, so the
            // pairs differ from each other but are described the same way in every run.
            const auto pair = piv::MakeParticleImagePair(r, piv::UniformShift(1.0 + 0.5 * i, 0.5));
            const std::string a = (dir / ("b" + std::to_string(i) + "a.png")).string();
            const std::string b = (dir / ("b" + std::to_string(i) + "b.png")).string();
            piv::SaveImagePair(pair, a, b);
            // The bare object gets full paths, while the list names the files relative to its own
            // folder.
            s->pairs.emplace_back(a, b);
            list << fs::path(a).filename().string() << " " << fs::path(b).filename().string() << "\n";
        }
        // Closing flushes the list to disk before LoadProject reads it; the stream would otherwise
        // stay open until the lambda returns.
        list.close();
        const gfx::SurfaceDesc bb = s->device->GetBackBufferDesc();
        s->project = std::make_unique<ParticleSystem2DFile>();
        if (FAILED(s->project->OnCreateDevice(s->device.get(), &bb)) ||
            FAILED(s->project->OnResetDevice(s->device.get(), &bb)) ||
            !s->project->LoadProject((dir / "bench.seq").string().c_str())) {
            std::fprintf(stderr, "the project did not load\n");
            return static_cast<Scene*>(nullptr);
        }
        s->bare = std::make_unique<PIV>();
        // Taken from the loaded project, so that both sides measure with the same vector length.
        s->bare->SetVectorLength(s->project->GetVectorLength());
        // The first pair is loaded ahead of the device callbacks, so the object already has its
        // images when they run.
        if (FAILED(s->bare->Load2PIVImages_Unsafe(s->device.get(), s->pairs[0].first.c_str(),
                                                  s->pairs[0].second.c_str())) ||
            FAILED(s->bare->OnCreateDevice(s->device.get(), &bb)) ||
            FAILED(s->bare->OnResetDevice(s->device.get(), &bb))) {
            std::fprintf(stderr, "the bare velocimetry did not load\n");
            return static_cast<Scene*>(nullptr);
        }
        std::string messages;
        if (FAILED(gfx::CreateEffect(s->device.get(), kBareEffect, "bare.fx", nullptr,
                                     s->bareEffect.Put(), &messages))) {
            std::fprintf(stderr, "bare effect: %s\n", messages.c_str());
            return static_cast<Scene*>(nullptr);
        }
        s->particles = std::make_unique<BenchProject>();
        s->particles->SetParticleCount(512, 512);
        if (FAILED(s->particles->OnCreateDevice(s->device.get(), &bb)) ||
            FAILED(s->particles->OnResetDevice(s->device.get(), &bb))) {
            std::fprintf(stderr, "the particle project did not start\n");
            return static_cast<Scene*>(nullptr);
        }
        constexpr int n = 64;
        std::vector<math::Float16> halves;
        for (int t = 0; t < n * n; ++t) {
            // The direction makes one full turn over the 4096 texels, with unit length throughout.
            // Texel 0 holds (1, 0, 0.5, 1) times 65473 / 2, about (32736, 0, 16368, 32736), which
            // stays within the range of a half float.
            const float a = 6.2831853f * float(t) / float(n * n);
            for (float c : {std::cos(a), std::sin(a), 0.5f, 1.0f}) {
                halves.push_back(math::Float32To16(c * 65473.0f / 2.0f));
            }
        }
        s->device->CreateTexture(n, n, 1, 0, gfx::Format::A16B16G16R16F, gfx::Pool::Managed,
                                 s->field.Put());
        gfx::LockedRect locked{};
        s->field->LockRect(0, &locked, nullptr, 0);
        for (int y = 0; y < n; ++y) {
            // Rows are copied one at a time because Pitch may be larger than the 512 bytes of a
            // row: 64 texels of four halves, 8 bytes each.
            std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + std::size_t(y) * locked.Pitch,
                        halves.data() + std::size_t(y) * n * 4, std::size_t(n) * 8);
        }
        s->field->UnlockRect(0);
        s->device->CreateTexture(1, 1, 1, gfx::Usage::RenderTarget, gfx::Format::A32B32G32R32F,
                                 gfx::Pool::Default, s->stats.Put());
        gfx::Ref<gfx::Surface> statsSurface;
        s->stats->GetSurfaceLevel(0, statsSurface.Put());
        s->device->SetRenderTarget(0, statsSurface);
        // Clearing to white fills the single texel with 1.0 in every channel, including the w that
        // the bare shaders multiply the field by.
        s->device->Clear(0, nullptr, gfx::ClearFlag::Target, 0xFFFFFFFFu, 1.0f, 0); // scale 1
        s->device->CreateTexture(512, 512, 1, gfx::Usage::RenderTarget, gfx::Format::A8R8G8B8,
                                 gfx::Pool::Default, s->arrowTarget.Put());
        s->particles->UseField(s->field, s->stats, n);
        return s;
    }();
    return scene;
}

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// Each iteration steps the project by one pair, then loads and processes the same pair with the
// bare object, so both medians cover the same images.
void BM_SeqStep(benchmark::State& state) {
    Scene* s = TheScene();
    if (s == nullptr) {
        state.SkipWithError("no scene");
        return;
    }
    gfx::Device* dev = s->device.get();
    ParticleSystem2DFile& p = *s->project;
    p.GetSettingsDialog().GetSlider(ParticleSystem2DFile::IDC_SPEED)->SetValue(100);
    // The event is sent by hand, since no user interface is running to report the slider's new
    // value to the project.
    p.OnGUIEvent(0, ParticleSystem2DFile::IDC_SPEED,
                 p.GetSettingsDialog().GetControl(ParticleSystem2DFile::IDC_SPEED));
    p.SetSequencePaused(false);
    p.UpdateField(); // pair 0 becomes current; every later call loads and measures one pair
    // Must stay in step with the pair the project loads. The nine iterations go 1, 2, 0 three
    // times over, so each pair is measured three times.
    int next = 1;
    std::vector<double> steps, bases;
    for (auto _ : state) {
        // Waits for work queued earlier, so that it is not charged to this step.
        dev->Finish();
        auto t0 = Clock::now();
        p.UpdateField();
        // The GPU work is only queued when UpdateField returns; without this wait it would run
        // into the baseline's time.
        dev->Finish();
        const double step = Seconds(t0);
        const auto& pair = s->pairs[std::size_t(next)];
        next = (next + 1) % kPairs;
        t0 = Clock::now();
        s->bare->Load2PIVImages_Unsafe(dev, pair.first.c_str(), pair.second.c_str());
        s->bare->Process(dev);
        dev->Finish();
        const double base = Seconds(t0);
        steps.push_back(step);
        bases.push_back(base);
        state.SetIterationTime(step);
    }
    std::sort(steps.begin(), steps.end());
    std::sort(bases.begin(), bases.end());
    // Each list is sorted on its own, so the two medians can come from different iterations.
    const double step = steps[steps.size() / 2], base = bases[bases.size() / 2];
    state.counters["step_ms"] = step * 1e3;
    state.counters["baseline_ms"] = base * 1e3;
    state.counters["ratio"] = step / base;
}

// Finishes the device before starting the clock and again before reading it, so the time covers
// f's GPU work and nothing queued earlier.
template <class F> double Timed(gfx::Device* dev, F f) {
    dev->Finish();
    const auto t0 = Clock::now();
    f();
    dev->Finish();
    return Seconds(t0);
}

// Takes a copy, so the caller's order is kept. It needs at least one value, and for an even count
// returns the upper of the two middle ones: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_Advect2DPIV(benchmark::State& state) {
    Scene* s = TheScene();
    if (s == nullptr) {
        state.SkipWithError("no scene");
        return;
    }
    gfx::Device* dev = s->device.get();
    std::vector<double> advect, bare;
    for (auto _ : state) {
        const double a = Timed(dev, [&] { s->particles->AdvectOnce(); });
        // Runs straight after the real step in the same iteration, so a change in machine load
        // tends to affect both sides of the ratio.
        bare.push_back(Timed(dev, [&] { s->particles->BareAdvect(s->bareEffect); }));
        advect.push_back(a);
        state.SetIterationTime(a);
    }
    state.counters["advect_ms"] = Median(advect) * 1e3;
    state.counters["bare_ms"] = Median(bare) * 1e3;
    state.counters["ratio"] = Median(advect) / Median(bare);
}

void BM_Arrows(benchmark::State& state) {
    Scene* s = TheScene();
    if (s == nullptr) {
        state.SkipWithError("no scene");
        return;
    }
    gfx::Device* dev = s->device.get();
    gfx::Ref<gfx::Surface> target;
    s->arrowTarget->GetSurfaceLevel(0, target.Put());
    // Maps grid positions from 0..1 to clip space: x = 0.25 becomes 0.25 * 2 - 1 = -0.5. The y
    // flip is not part of it; the bare vertex shader does that itself.
    const math::Matrix clip =
        math::MatrixScaling(2.0f, 2.0f, 1.0f) * math::MatrixTranslation(-1.0f, -1.0f, 0.0f);
    std::vector<double> arrows, bare;
    for (auto _ : state) {
        // Bound outside the timed calls, and anew in each iteration, because BareArrows relies on
        // the target already being set.
        dev->SetRenderTarget(0, target);
        dev->SetDepthStencilSurface(nullptr);
        const double a = Timed(dev, [&] { s->particles->Arrows(clip, 512); });
        // 64 must match the n given to UseField, and 512 above must match the size of arrowTarget.
        bare.push_back(Timed(dev, [&] { s->particles->BareArrows(s->bareEffect, clip, 64); }));
        arrows.push_back(a);
        state.SetIterationTime(a);
    }
    state.counters["arrows_ms"] = Median(arrows) * 1e3;
    state.counters["bare_ms"] = Median(bare) * 1e3;
    state.counters["ratio"] = Median(arrows) / Median(bare);
}

// UseManualTime makes the library report the values given to SetIterationTime, leaving out the
// bare passes. The fixed iteration counts here are odd, so each median is a true middle value.
BENCHMARK(BM_Advect2DPIV)->UseManualTime()->Iterations(31)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Arrows)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeqStep)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
