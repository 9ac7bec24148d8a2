// The multi-block project's costs on the headless GL, each beside a baseline run in the same
// process and alternated with it, so that the ratio does not depend on the machine's load:
//
// BM_ReduceMax/N    TexReduce::ReduceMax of an N x N A8R8G8B8 image, beside one full-size copy
//                   pass of the same image plus the 1 x 1 read-back. The reduction writes a third
//                   of the image's texels in log2 N passes; ratio = reduce / (copy + read-back).
// BM_LoadBlocks     64 block files of 32^3 float4 samples read into FieldBlocks, beside a plain
//                   read of the same files into one buffer each; ratio = load / read.
// BM_TranspWhite    the transparent hulls of 1872 boxes ("tTranspWhite", 32-bit indices) into a
//                   512 x 512 target, beside a bare indexed draw of the same buffers with a
//                   constant colour and no blending; ratio = hulls / bare.
#include "core/TexReduce.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/HeadlessContext.h"
#include "projects/ParticleSystemMultiBlock.h"
#include "tests/support/GLTest.h"
#include "tests/support/particles/ParticleFixture.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTarget = 512;

// A plain copy and a bare constant-colour draw, the baselines.
constexpr const char* kBaselineEffect = R"(
#pragma parameter texture  tSource filter=point address=clamp
#pragma parameter float4x4 mViewProj
#pragma technique tCopy
#pragma pass vs=vsQuad fs=psCopy zenable=off zwrite=off blend=off cull=none alphatest=off
#pragma technique tBare
#pragma pass vs=vsBox fs=psBare zenable=off zwrite=off blend=off cull=none alphatest=off
#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
void vsQuad() { gl_Position = vec4(inPosition.xy - vec2(dxTarget.x, -dxTarget.y), 0.0, 1.0); }
void vsBox() { gl_Position = mul(vec4(inPosition, 1.0), mViewProj); }
#endif
#ifdef FRAGMENT_SHADER
vec4 psCopy() { return texelFetch(tSource, ivec2(gl_FragCoord.xy), 0); }
vec4 psBare() { return vec4(1.0); }
#endif
)";

// Reaches the protected state of the project that the hull benchmark needs, so that the hull draw
// can be timed alone, without the rest of the project's frame.
class BenchProject : public ParticleSystemMultiBlock {
public:
    // Sets just the technique and its matrix before drawing. The render target and depth surface
    // are whatever the caller has bound, so BM_TranspWhite binds both before the timed call.
    void DrawHulls() {
        m_pParticleEffect->SetTechnique(m_hTranspWhite);
        m_pParticleEffect->SetMatrix(m_ParticleFx.mViewProj, m_mWorldViewProj);
        DrawBlockBoxes(m_pd3dDevice);
    }
    // Lets the bare draw read the block vertex buffer through the project's own layout, so both
    // sides fetch the same vertices.
    gfx::VertexDeclaration* Declaration() const { return m_pBlockDecl; }
};

// Everything the two GPU benchmarks share. Members are destroyed in reverse order, so the order
// here is a rule: the textures, buffers, effect and project go before the device, and the device
// before the GL context. A non-empty error means that setup stopped early and the later members
// may still be null.
struct Scene {
    std::unique_ptr<gfx::HeadlessContext> context;
    std::unique_ptr<gfx::Device> device;
    std::unique_ptr<particles::MediaFolder> media;
    std::unique_ptr<BenchProject> project;
    gfx::Ref<gfx::Effect> baseline;
    TexReduce reduce;
    gfx::Ref<gfx::VertexBuffer> quad; // float2 corners of the copy pass
    gfx::Ref<gfx::VertexDeclaration> quadDecl;
    gfx::Ref<gfx::Texture> target; // kTarget^2 A8R8G8B8 for the hulls
    gfx::Ref<gfx::Surface> targetSurface;
    std::string error;
};

// Builds the scene step by step and returns at the first failure with error set. The result is
// never null, so callers have to test error, not the pointer.
std::unique_ptr<Scene> MakeScene() {
    auto s = std::make_unique<Scene>();
    if (!gltest::CreateHeadlessDevice(64, 64, &s->context, &s->device, &s->error)) {
        return s;
    }
    gfx::Device* d = s->device.get();
    s->media = std::make_unique<particles::MediaFolder>();
    std::string messages;
    if (FAILED(gfx::CreateEffect(d, kBaselineEffect, "baseline.fx", nullptr, s->baseline.Put(),
                                 &messages)) ||
        FAILED(s->reduce.OnCreateDevice(d))) {
        // The fixed prefix keeps error non-empty even when no message text came back, and a
        // non-empty error is what GetScene takes as failure.
        s->error = "effects: " + messages;
        return s;
    }
    // Four corners of three floats each, in strip order: top left, top right, bottom left, bottom
    // right. Two triangles then cover the whole of clip space, and the 12 bytes per corner are the
    // stride that the copy pass gives to SetStreamSource.
    const float quad[12] = {-1, 1, 0, 1, 1, 0, -1, -1, 0, 1, -1, 0};
    void* p = nullptr;
    d->CreateVertexBuffer(sizeof quad, gfx::Usage::WriteOnly, 0, gfx::Pool::Managed, s->quad.Put());
    s->quad->Lock(0, 0, &p, 0);
    std::memcpy(p, quad, sizeof quad);
    s->quad->Unlock();
    const gfx::VertexElement elements[] = {
        {0, 0, gfx::DeclType::Float3, 0, gfx::DeclUsage::Position, 0}, gfx::DeclEnd()};
    d->CreateVertexDeclaration(elements, s->quadDecl.Put());
    d->CreateTexture(kTarget, kTarget, 1, gfx::Usage::RenderTarget, gfx::Format::A8R8G8B8,
                     gfx::Pool::Default, s->target.Put());
    s->target->GetSurfaceLevel(0, s->targetSurface.Put());

    // 1872 small boxes on a 12 x 12 x 13 lattice in the unit cube, seen from the front.
    std::ofstream(s->media->path() + "/empty.blk", std::ios::binary)
        .write("\0\0\0\0\0\0\0\0\0\0\0\0", 12);
    // Every line of the list names the same empty.blk. Its 12 zero bytes fill the place of the
    // three 32-bit dimensions that BM_LoadBlocks writes as a header, so the blocks have boxes to
    // draw but no samples to load.
    std::ostringstream list;
    for (int k = 0; k < 13; ++k) {
        for (int j = 0; j < 12; ++j) {
            for (int i = 0; i < 12; ++i) {
                // Neighbours never touch: the step in x and y is 1/12 = 0.083 against a box side
                // of 0.07, and in z 1/13 = 0.077 against 0.06. The last box ends at 11/12 + 0.07 =
                // 0.987, still inside the unit cube.
                const float x = i / 12.0f, y = j / 12.0f, z = k / 13.0f;
                list << x << " " << y << " " << z << " " << x + 0.07f << " " << y + 0.07f << " "
                     << z + 0.06f << " empty.blk\n";
            }
        }
    }
    const std::string mblock = s->media->path() + "/lattice.mblock";
    // The temporary stream is closed at the end of this statement, so the list is fully on disk
    // before LoadProject opens it.
    std::ofstream(mblock) << list.str();
    s->project = std::make_unique<BenchProject>();
    // No particles are drawn by these benchmarks, so a 4 x 4 grid is enough to get the project
    // through its setup.
    s->project->SetParticleCount(4, 4);
    gfx::SurfaceDesc desc;
    desc.Width = desc.Height = 64;
    // Short-circuiting keeps the order create, reset, load. The last test compares with 13 * 12 *
    // 12 = 1872, so a list that was read only in part counts as a failure; change it together with
    // the loops above.
    if (FAILED(s->project->OnCreateDevice(d, &desc)) ||
        FAILED(s->project->OnResetDevice(d, &desc)) || !s->project->LoadProject(mblock.c_str()) ||
        s->project->GetBlocks().size() != 1872) {
        s->error = "multi-block project: " + d->GetLastErrorMessage();
        return s;
    }
    s->project->SetWorldViewMatrices(math::MatrixIdentity(), math::MatrixIdentity());
    // The depth range -1 to 2 puts the unit cube in the middle third of the view volume, so z = 0
    // maps to 1/3 and z = 1 to 2/3 and no box is clipped. BM_TranspWhite repeats this projection
    // for its baseline, and the two must stay equal for both draws to cover the same pixels.
    s->project->SetProjectionMatrix(math::MatrixOrthoOffCenterLH(0, 1, 0, 1, -1, 2));
    return s;
}

// Builds the scene on the first call and keeps it until the process exits. A failed build is kept
// as well: each later caller is skipped with the same message, without a new attempt. On nullptr
// the benchmark must return at once.
Scene* GetScene(benchmark::State& state) {
    static std::unique_ptr<Scene> scene = MakeScene();
    if (!scene->error.empty()) {
        state.SkipWithError(scene->error.c_str());
        return nullptr;
    }
    return scene.get();
}

template <class F> double SecondsOf(gfx::Device& dev, F&& f) {
    const auto t0 = Clock::now();
    f();
    // Waits for the queued GPU work, so the time covers execution as well as submission, and
    // nothing is left over to be charged to the next measurement.
    dev.Finish();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Takes a copy because it sorts. With 15 values it returns the eighth smallest; with an even
// count, such as 30, the upper of the two middle ones. An empty list gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

/// A render target of n x n A8R8G8B8 texels filled from `bytes` (empty: left as created).
gfx::Ref<gfx::Texture> Target(gfx::Device& dev, std::uint32_t n,
                              const std::vector<std::uint8_t>& bytes) {
    gfx::Ref<gfx::Texture> t, sys;
    dev.CreateTexture(n, n, 1, gfx::Usage::RenderTarget, gfx::Format::A8R8G8B8, gfx::Pool::Default,
                      t.Put());
    // A render target in the default pool is not filled by the CPU directly, so the bytes go
    // through a system-memory texture of the same size and format, which UpdateTexture then copies
    // across.
    if (!bytes.empty()) {
        dev.CreateTexture(n, n, 1, 0, gfx::Format::A8R8G8B8, gfx::Pool::SystemMem, sys.Put());
        gfx::LockedRect locked;
        sys->LockRect(0, &locked, nullptr, 0);
        // A single copy for the whole image relies on rows that follow each other without padding,
        // n * 4 bytes apart, and on bytes holding no more than n * n * 4 entries.
        std::memcpy(locked.pBits, bytes.data(), bytes.size());
        sys->UnlockRect(0);
        dev.UpdateTexture(sys, t);
    }
    return t;
}

// Leaves the effect inside its first pass. The caller sets textures and matrices before this call,
// draws after it, and then has to call EndPass and End.
void RunPass(gfx::Effect* effect, const char* technique) {
    effect->SetTechnique(effect->GetTechniqueByName(technique));
    unsigned passes = 0;
    effect->Begin(&passes, 0);
    effect->BeginPass(0);
}

void BM_ReduceMax(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (s == nullptr) {
        return;
    }
    gfx::Device& dev = *s->device;
    const std::uint32_t n = std::uint32_t(state.range(0));
    std::vector<std::uint8_t> image(std::size_t(n) * n * 4);
    for (std::size_t i = 0; i < image.size(); ++i) {
        // A multiplicative hash gives scattered bytes that are the same in every run. The cast
        // keeps bits 24 to 31 of the product: i = 1 gives 0x9E3779B1 >> 24 = 0x9E, or 158.
        image[i] = std::uint8_t(i * 2654435761u >> 24);
    }
    gfx::Ref<gfx::Texture> a = Target(dev, n, image);
    gfx::Ref<gfx::Texture> b = Target(dev, n, {});
    // The 1 x 1 target and its system-memory partner serve both sides, so the reduction and the
    // baseline pay for the same kind of read-back.
    gfx::Ref<gfx::Texture> one = Target(dev, 1, {});
    gfx::Ref<gfx::Texture> sys;
    dev.CreateTexture(1, 1, 1, 0, gfx::Format::A8R8G8B8, gfx::Pool::SystemMem, sys.Put());
    gfx::Ref<gfx::Surface> as, bs, ones, syss;
    a->GetSurfaceLevel(0, as.Put());
    b->GetSurfaceLevel(0, bs.Put());
    one->GetSurfaceLevel(0, ones.Put());
    sys->GetSurfaceLevel(0, syss.Put());
    gfx::Effect* e = s->baseline;
    const gfx::EffectHandle hSource = e->GetParameterByName("tSource");

    std::vector<double> reduces, copies;
    for (auto _ : state) {
        const double t = SecondsOf(dev, [&] {
            benchmark::DoNotOptimize(
                s->reduce.ReduceMax(&dev, a, bs, b, as, a, ones, syss, sys, n, n));
        });
        // Just the reduction is reported as the iteration's time. The baseline that follows runs
        // in the same iteration but reaches the output through the counters alone.
        state.SetIterationTime(t);
        reduces.push_back(t);
        copies.push_back(SecondsOf(dev, [&] {
            dev.SetRenderTarget(0, bs);
            dev.SetVertexDeclaration(s->quadDecl);
            dev.SetStreamSource(0, s->quad, 0, 12);
            e->SetTexture(hSource, a);
            RunPass(e, "tCopy");
            dev.DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
            e->EndPass();
            e->End();
            // The copy went to b, so this fetches whatever the 1 x 1 target already holds. The
            // value does not matter here, only the cost of the transfer.
            dev.GetRenderTargetData(ones, syss);
            gfx::LockedRect locked;
            sys->LockRect(0, &locked, nullptr, gfx::Lock::ReadOnly);
            benchmark::DoNotOptimize(*static_cast<std::uint8_t*>(locked.pBits));
            sys->UnlockRect(0);
        }));
    }
    // What one pass costs whatever its size: 1 x 1 copy passes alternating between two targets
    // (on llvmpipe every change of target ends a scene).
    gfx::Ref<gfx::Texture> other = Target(dev, 1, {});
    gfx::Ref<gfx::Surface> others;
    other->GetSurfaceLevel(0, others.Put());
    // Even i draws into others and odd i into ones, so each of the 16 passes changes the target;
    // the division gives the mean in milliseconds. The quad, its declaration and tSource are still
    // those set by the last copy pass, so this has to follow the loop.
    state.counters["tiny_pass_ms"] =
        SecondsOf(dev,
                  [&] {
                      for (int i = 0; i < 16; ++i) {
                          dev.SetRenderTarget(0, i % 2 ? ones : others);
                          RunPass(e, "tCopy");
                          dev.DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
                          e->EndPass();
                          e->End();
                      }
                  }) *
        1e3 / 16;
    // The effect lives on in the shared scene, while the texture belongs to this call, so the
    // parameter is cleared before the texture is released.
    e->SetTexture(hSource, nullptr);
    state.counters["reduce_ms"] = Median(reduces) * 1e3;
    state.counters["copy_ms"] = Median(copies) * 1e3;
    state.counters["ratio"] = Median(reduces) / Median(copies);
}
BENCHMARK(BM_ReduceMax)
    ->Arg(128)
    ->Arg(512)
    ->Arg(1024)
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

// Needs neither device nor scene. Each file holds a 12-byte header and 32^3 * 16 = 524288 bytes of
// samples, so both sides read 64 * 524300 bytes, about 32 MiB, per iteration.
void BM_LoadBlocks(benchmark::State& state) {
    // The process id keeps two runs at the same time from writing into, or removing, each other's
    // files.
    const fs::path dir =
        fs::temp_directory_path() / ("strevane_blocks_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    constexpr std::uint32_t n = 32;
    std::vector<float> samples(std::size_t(n) * n * n * 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = float(i % 97) * 0.25f;
    }
    std::vector<std::string> paths;
    for (int b = 0; b < 64; ++b) {
        paths.push_back((dir / ("b" + std::to_string(b) + ".blk")).string());
        std::ofstream out(paths.back(), std::ios::binary);
        // Three 32-bit dimensions come first and the float4 samples follow directly; the
        // baseline's buffer size of 12 + samples.size() * 4 depends on this layout.
        const std::uint32_t header[3] = {n, n, n};
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        out.write(reinterpret_cast<const char*>(samples.data()),
                  std::streamsize(samples.size() * 4));
    }
    // Unlike SecondsOf, this has no Finish, because no GPU work is involved.
    auto seconds = [](auto&& f) {
        const auto t0 = Clock::now();
        f();
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    std::vector<double> loads, reads;
    for (auto _ : state) {
        const double t = seconds([&] {
            // Declared inside the timed function, so freeing the blocks is timed too. The
            // baseline's buffers are likewise freed before its clock stops.
            std::vector<std::unique_ptr<FieldBlock>> blocks;
            for (const std::string& p : paths) {
                blocks.push_back(std::make_unique<FieldBlock>(0, 0, 0, 1, 1, 1, p));
            }
            benchmark::DoNotOptimize(blocks.back()->m_Samples.data());
        });
        state.SetIterationTime(t);
        loads.push_back(t);
        reads.push_back(seconds([&] {
            std::vector<std::vector<std::uint8_t>> bytes;
            for (const std::string& p : paths) {
                std::FILE* f = std::fopen(p.c_str(), "rb");
                // The vector zeroes its memory before fread overwrites it, and that cost is part
                // of the baseline.
                std::vector<std::uint8_t> buffer(12 + samples.size() * 4);
                benchmark::DoNotOptimize(std::fread(buffer.data(), 1, buffer.size(), f));
                std::fclose(f);
                bytes.push_back(std::move(buffer));
            }
            benchmark::DoNotOptimize(bytes.back().data());
        }));
    }
    fs::remove_all(dir);
    state.counters["load_ms"] = Median(loads) * 1e3;
    state.counters["read_ms"] = Median(reads) * 1e3;
    state.counters["ratio"] = Median(loads) / Median(reads);
}
BENCHMARK(BM_LoadBlocks)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_TranspWhite(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (s == nullptr) {
        return;
    }
    gfx::Device& dev = *s->device;
    BenchProject& p = *s->project;
    gfx::Effect* e = s->baseline;
    const std::uint32_t boxes = std::uint32_t(p.GetBlocks().size());
    const math::Matrix viewProj = math::MatrixOrthoOffCenterLH(0, 1, 0, 1, -1, 2);
    std::vector<double> hulls, bare;
    dev.SetDepthStencilSurface(nullptr);
    for (auto _ : state) {
        // Bound outside the timed part and used by both draws, since neither the hulls nor the
        // bare pass chooses a target.
        dev.SetRenderTarget(0, s->targetSurface);
        const double t = SecondsOf(dev, [&] { p.DrawHulls(); });
        state.SetIterationTime(t);
        hulls.push_back(t);
        bare.push_back(SecondsOf(dev, [&] {
            dev.SetVertexDeclaration(p.Declaration());
            dev.SetStreamSource(0, p.GetBlockVertexBuffer(), 0, 12);
            dev.SetIndices(p.GetBlockIndexBuffer());
            e->SetMatrix(e->GetParameterByName("mViewProj"), viewProj);
            RunPass(e, "tBare");
            // Each box has 8 corners and 12 triangles, so 1872 boxes make 14976 vertices and 22464
            // triangles in one call.
            dev.DrawIndexedPrimitive(gfx::PrimitiveType::TriangleList, 0, 0, 8 * boxes, 0,
                                     12 * boxes);
            e->EndPass();
            e->End();
        }));
    }
    state.counters["hulls_ms"] = Median(hulls) * 1e3;
    state.counters["bare_ms"] = Median(bare) * 1e3;
    state.counters["ratio"] = Median(hulls) / Median(bare);
}
BENCHMARK(BM_TranspWhite)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The scene is built lazily by GetScene, so a mistyped option ends the program before any
    // device is created.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
