// The multi-source project on the headless GL, each figure beside a baseline run in the same
// process:
//   BM_AdvectMP        one "tAdvectMP" step (positions and directions) of n^2 particles beside
//                      a bare pass of that size with the same texel fetches and both targets
//                      (ratio_to_bare)
//   BM_CollideMP       the two-pass collision step (positions, then directions) of 256^2
//                      particles beside the base class's one-pass step (ratio_to_one_pass)
//   BM_RegenerateStart regenerating the start positions and directions of 1024^2 particles
//                      (what one keystroke in an emitter box costs) beside uploading the same
//                      bytes (ratio_to_upload; ms is the regeneration itself)
// Ratios compare the fastest iteration of each side, which other work on a shared machine
// disturbs least.
#include "platform/gfx/Device.h"
#include "platform/gfx/HeadlessContext.h"
#include "platform/gfx/Program.h"
#include "platform/os/Rand.h"
#include "projects/Emitter/MultiFile.h"
#include "projects/ParticleSystemMP.h"
#include "tests/support/particles/ParticleFixture.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Makes inherited members public so that the baselines can bind the very buffers, surfaces and
// textures that the project's own steps use.
class BenchProject : public ParticleSystemMP {
public:
    using ParticleSystemMP::m_fCollisionDistance;
    using ParticleSystemMP::m_iDirectionIndex;
    using ParticleSystemMP::m_iPositionIndex;
    using ParticleSystemMP::m_pDirectionSurface;
    using ParticleSystemMP::m_pDirectionTexture;
    using ParticleSystemMP::m_pPositionSurface;
    using ParticleSystemMP::m_pPositionSysTexture;
    using ParticleSystemMP::m_pPositionTexture;
    using ParticleSystemMP::m_pQuadVB;
    using ParticleSystemMP::m_pStartDirections;
    using ParticleSystemMP::m_pStartDirSysTexture;
    using ParticleSystemMP::m_pStartDirTexture;
    using ParticleSystemMP::m_pStartPosHalf4;
    using ParticleSystemMP::m_pStartPosSurface;
    using ParticleSystemMP::m_pStartPosSysSurface;
    using ParticleSystemMP::m_pStartPosSysTexture;
    using ParticleSystemMP::m_pStartPosTexture;
    // The qualified name calls the base class's version directly, even if the function is virtual;
    // TwoPassCollide gets the one that ParticleSystemMP provides.
    void OnePassCollide() { ParticleSystem::CollideParticles(); }
    void TwoPassCollide() { CollideParticles(); }
};

// Destroyed from the last member to the first: the bare program and the project are released while
// the device and the GL context still exist.
struct Scene {
    std::unique_ptr<gfx::HeadlessContext> context;
    std::unique_ptr<gfx::Device> device;
    std::unique_ptr<particles::MediaFolder> media;
    std::unique_ptr<BenchProject> project;
    std::unique_ptr<gfx::Program> bareAdvect;
    std::string error;
};

// Writes a project with two emitters that face each other along x, from 0.3 and 0.7, and returns
// its path. The sprite is copied next to it under the name stored in the record. copy_file throws
// if the source is missing or the target exists, so a folder can be used once.
std::string WriteProject(const std::string& folder) {
    MultiRecord r;
    r.spriteName = "bench_sprite.dds";
    Emitter a, b;
    a.position[0] = 0.3f;
    b.position[0] = 0.7f;
    a.direction[0] = 1.0f;
    b.direction[0] = -1.0f;
    for (int c = 0; c < 3; ++c) {
        a.directionDisturbance[c] = b.directionDisturbance[c] = 0.2f;
        a.positionDisturbance[c] = b.positionDisturbance[c] = 0.3f;
    }
    r.emitters = {a, b};
    r.f4ExtForce = {0.0f, -0.01f, 0.0f, 1.0f};
    std::vector<std::uint8_t> bytes;
    SerializeMultiRecord(r, &bytes, nullptr);
    std::filesystem::copy_file(folder + "/Media/sprite.dds", folder + "/bench_sprite.dds");
    const std::string path = folder + "/bench.multi";
    // The unnamed stream is closed at the end of the statement, so the file is complete when the
    // path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// Passes the quad's corners through as clip-space positions, so one strip covers the whole target
// and the fragment shader runs once per particle.
constexpr const char* kBareAdvectVS = R"(#version 450 core
layout(location = 0) in vec3 inPosition;
void main() { gl_Position = vec4(inPosition.xy, 0.5, 1.0); }
)";
// All four fetches feed the outputs, so the driver cannot drop any of them. The bindings 0 to 3
// must match the texture units that BM_AdvectMP fills.
constexpr const char* kBareAdvectFS = R"(#version 450 core
layout(binding = 0) uniform sampler2D tPos;
layout(binding = 1) uniform sampler2D tDir;
layout(binding = 2) uniform sampler2D tStart;
layout(binding = 3) uniform sampler2D tStartDir;
layout(location = 0) out vec4 c0;
layout(location = 1) out vec4 c1;
void main() {
    ivec2 t = ivec2(gl_FragCoord.xy);
    vec4 s = texelFetch(tStart, t, 0) + texelFetch(tStartDir, t, 0);
    c0 = texelFetch(tPos, t, 0) + s;
    c1 = texelFetch(tDir, t, 0) + s;
}
)";

std::unique_ptr<Scene> MakeScene() {
    auto s = std::make_unique<Scene>();
    if (!gltest::CreateHeadlessDevice(512, 512, &s->context, &s->device, &s->error)) {
        return s;
    }
    s->media = std::make_unique<particles::MediaFolder>();
    const std::string path = WriteProject(s->media->path());
    s->project = std::make_unique<BenchProject>();
    BenchProject& p = *s->project;
    gfx::SurfaceDesc desc;
    desc.Width = desc.Height = 512;
    if (FAILED(p.OnCreateDevice(s->device.get(), &desc)) ||
        FAILED(p.OnResetDevice(s->device.get(), &desc)) || !p.LoadProject(path.c_str())) {
        s->error = "multi-source project: " + s->device->GetLastErrorMessage() + p.GetLoadError();
        return s;
    }
    std::string log;
    s->bareAdvect = gfx::Program::Create(kBareAdvectVS, kBareAdvectFS, "bare advect", &log);
    if (!s->bareAdvect) {
        s->error = "baseline program: " + log;
    }
    return s;
}

// All three benchmarks get the same project, built on the first call, so whatever one of them
// changes is still there for the next. Each therefore sets its own particle count first.
Scene* GetScene(benchmark::State& state) {
    static std::unique_ptr<Scene> scene = MakeScene();
    if (!scene->error.empty()) {
        state.SkipWithError(scene->error.c_str());
        return nullptr;
    }
    return scene.get();
}

// With MinTime the library may call a benchmark several times with growing iteration counts, and
// the test saves a rebuild when the size already fits. The fixed seed comes before
// SetParticleCount, so that any random draws it makes start from the same state.
void Resize(BenchProject& p, int n) {
    if (p.GetParticleCount() != n * n) {
        os::srand(1);
        p.SetParticleCount(n, n);
    }
}

// Keeps the smallest time added. For 4, 3 and 5 ms it holds 3 ms; before the first Add it holds a
// value larger than any real time.
struct Fastest {
    double seconds = 1e30;
    void Add(double t) { seconds = std::min(seconds, t); }
};

template <class F> double SecondsOf(gfx::Device& dev, F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    // Ends the measurement after the GPU work is done, so neither side hands unfinished passes to
    // the other.
    dev.Finish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_AdvectMP(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (s == nullptr) {
        return;
    }
    BenchProject& p = *s->project;
    gfx::Device& dev = *s->device;
    const int n = int(state.range(0));
    Resize(p, n);
    dev.SetDepthStencilSurface(nullptr);
    Fastest ours, baseline;
    for (auto _ : state) {
        const double t = SecondsOf(dev, [&] {
            // Advect is called here on its own, so its quad is bound first. The stride of 20 bytes
            // is three position floats and two texture coordinates, as the FVF says.
            dev.SetStreamSource(0, p.m_pQuadVB, 0, 20);
            dev.SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
            p.Advect(&dev, true);
            // Swaps the position textures by hand, so that the next step reads what this one
            // wrote.
            p.m_iPositionIndex = 1 - p.m_iPositionIndex;
        });
        state.SetIterationTime(t);
        ours.Add(t);
        baseline.Add(SecondsOf(dev, [&] {
            // Writes to the textures that are not current and reads the current ones below, so no
            // texture is source and target in the same pass and the particles' present state
            // survives the baseline.
            dev.SetRenderTarget(0, p.m_pPositionSurface[1 - p.m_iPositionIndex]);
            dev.SetRenderTarget(1, p.m_pDirectionSurface[1 - p.m_iDirectionIndex]);
            dev.SetRenderState(gfx::RenderState::ZEnable, 0);
            dev.SetRenderState(gfx::RenderState::CullMode, gfx::Cull::None);
            dev.SetProgram(s->bareAdvect->Name());
            dev.SetTexture(0, p.m_pPositionTexture[p.m_iPositionIndex]);
            dev.SetTexture(1, p.m_pDirectionTexture[p.m_iDirectionIndex]);
            dev.SetTexture(2, p.m_pStartPosTexture);
            dev.SetTexture(3, p.m_pStartDirTexture);
            dev.SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
            dev.SetStreamSource(0, p.m_pQuadVB, 0, 20);
            dev.DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
            // Takes the second target, the program and the four textures off the device again, so
            // that the next Advect does not meet its own textures still bound.
            dev.SetRenderTarget(1, nullptr);
            dev.SetProgram(0);
            for (std::uint32_t u = 0; u < 4; ++u) {
                dev.SetTexture(u, nullptr);
            }
        }));
    }
    // The library multiplies n * n by the iteration count and divides by the manual time, so the
    // baseline does not lower the rate. For n = 256 each iteration counts as 65536 particle steps.
    state.counters["particle_steps_per_s"] =
        benchmark::Counter(double(n) * n, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ratio_to_bare"] = ours.seconds / baseline.seconds;
}
BENCHMARK(BM_AdvectMP)
    ->Arg(256)
    ->Arg(1024)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

void BM_CollideMP(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (s == nullptr) {
        return;
    }
    BenchProject& p = *s->project;
    gfx::Device& dev = *s->device;
    Resize(p, 256);
    p.m_fCollisionDistance = 0.05f;
    dev.SetDepthStencilSurface(nullptr);
    // The first use of each pass compiles it: both run once before the timing.
    p.TwoPassCollide();
    p.OnePassCollide();
    // Drains the two warm-up steps, which would otherwise be charged to the first timed one.
    dev.Finish();
    Fastest ours, baseline;
    for (auto _ : state) {
        const double t = SecondsOf(dev, [&] { p.TwoPassCollide(); });
        state.SetIterationTime(t);
        ours.Add(t);
        baseline.Add(SecondsOf(dev, [&] { p.OnePassCollide(); }));
    }
    state.counters["ratio_to_one_pass"] = ours.seconds / baseline.seconds;
}
BENCHMARK(BM_CollideMP)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_RegenerateStart(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (s == nullptr) {
        return;
    }
    BenchProject& p = *s->project;
    gfx::Device& dev = *s->device;
    Resize(p, 1024);
    // One constant position per particle, 1024 * 1024 of them, is enough as upload data: the cost
    // depends on the number of bytes, not on their values. The size has to match the count given
    // to Resize.
    std::vector<math::Vector4> positions(std::size_t(1024) * 1024,
                                         math::Vector4(0.5f, 0.5f, 0.5f, 1));
    Fastest ours, baseline;
    for (auto _ : state) {
        const double t = SecondsOf(dev, [&] {
            p.RestartParticles();
            p.GenerateStartDirections();
        });
        state.SetIterationTime(t);
        ours.Add(t);
        // Sends the arrays already held by the project, with no new values drawn. Each particle
        // takes 8 bytes as half4 and twice 16 as float4, 40 in all, or 40 MiB for 1024^2
        // particles.
        baseline.Add(SecondsOf(dev, [&] {
            p.FillHalf4Textures(p.m_pStartPosHalf4.data(), 0, p.m_pStartPosSysTexture, nullptr);
            dev.UpdateSurface(p.m_pStartPosSysSurface, nullptr, p.m_pStartPosSurface, nullptr);
            p.FillFloat4Textures(positions.data(), 0, p.m_pPositionSysTexture, nullptr);
            p.FillFloat4Textures(p.m_pStartDirections.data(), 0, p.m_pStartDirSysTexture,
                                 p.m_pStartDirTexture);
        }));
    }
    // The CPU's share: drawing the values alone.
    std::vector<math::Vector4> raw, transformed, dirs;
    Fastest draws;
    // Pure CPU work, so no Finish is needed. The vectors keep their memory between the three runs,
    // so the fastest one is free of the first run's allocations.
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        ParticleSystemMP::BuildStartPositions(p.GetEmitters(), positions.size(),
                                              math::MatrixIdentity(), &raw, &transformed);
        ParticleSystemMP::BuildStartDirections(p.GetEmitters(), positions.size(), &dirs);
        draws.Add(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["draws_ms"] = draws.seconds * 1e3;
    state.counters["fastest_ms"] = ours.seconds * 1e3;
    // Both sides are minima, which need not come from the same iteration.
    state.counters["ratio_to_upload"] = ours.seconds / baseline.seconds;
}
BENCHMARK(BM_RegenerateStart)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

} // namespace

// Supplies main. No device exists until the first benchmark calls GetScene, so listing the
// benchmarks or passing a wrong option costs no setup.
BENCHMARK_MAIN();
