// Throughput of the ".field" project on the headless GL, through ParticleSystem3D exactly as the
// program runs it: particle-steps per second of the advection (Euler, embedded Runge-Kutta 3(2))
// through a 128^3 half-float field for 64^2 to 1024^2 particles, stream structures
// (count x length steps per second) and the particle drawing. Each figure is timed with
// glFinish; BM_FieldAdvect also reports the ratio of the whole frame move to a blit of the same
// position texture run in the same process (the cost of touching every texel once).
#include "projects/ParticleSystem3D.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "platform/gfx/Device.h"
#include "platform/gfx/HeadlessContext.h"
#include "platform/os/Rand.h"
#include "tests/support/particles/ParticleFixture.h"

namespace {

constexpr int kFieldSize = 128;

class BenchProject : public ParticleSystem3D {
public:
    using ParticleSystem3D::m_bEmbeddedRK;
    using ParticleSystem3D::m_iPositionIndex;
    using ParticleSystem3D::m_pPositionSurface;
    using ParticleSystem3D::m_pPositionTexture;
};

struct Scene {
    std::unique_ptr<gfx::HeadlessContext> context;
    std::unique_ptr<gfx::Device> device;
    std::unique_ptr<particles::MediaFolder> media;
    std::unique_ptr<BenchProject> project;
    std::string error;
};

/// A swirl with some axial motion, three half floats per point, as field files hold it.
void WriteSwirl(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    const std::int32_t header[6] = {kFieldSize, kFieldSize, kFieldSize, 3, 16, 1};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    std::vector<math::Float16> row(std::size_t(kFieldSize) * 3);
    for (int z = 0; z < kFieldSize; ++z) {
        for (int y = 0; y < kFieldSize; ++y) {
            for (int x = 0; x < kFieldSize; ++x) {
                const float u = (x + 0.5f) / kFieldSize - 0.5f, v = (y + 0.5f) / kFieldSize - 0.5f;
                const float w = (z + 0.5f) / kFieldSize - 0.5f;
                row[3 * x + 0] = math::Float32To16(-v * kFieldSize);
                row[3 * x + 1] = math::Float32To16(u * kFieldSize);
                row[3 * x + 2] = math::Float32To16(0.2f * std::sin(6.0f * u) * std::cos(4.0f * w) * kFieldSize);
            }
            out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size() * 2));
        }
    }
}

std::unique_ptr<Scene> MakeScene() {
    auto s = std::make_unique<Scene>();
    if (!gltest::CreateHeadlessDevice(512, 512, &s->context, &s->device, &s->error)) {
        return s;
    }
    s->media = std::make_unique<particles::MediaFolder>();
    const std::string field = s->media->path() + "/swirl.field";
    WriteSwirl(field);
    s->project = std::make_unique<BenchProject>();
    BenchProject& p = *s->project;
    p.SetParticleCount(64, 64);
    gfx::SurfaceDesc desc;
    desc.Width = desc.Height = 512;
    if (FAILED(p.OnCreateDevice(s->device.get(), &desc)) ||
        FAILED(p.OnResetDevice(s->device.get(), &desc))) {
        s->error = "field project: " + s->device->GetLastErrorMessage();
        return s;
    }
    if (!p.LoadProject(field.c_str())) {
        s->error = "field project: the field did not load";
        return s;
    }
    p.SetStepSize(0.01f);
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

void SetParticles(BenchProject& p, int n) {
    if (p.GetParticleCount() != n * n) {
        os::srand(1);
        p.SetParticleCount(n, n);
    }
}

template <class F> double SecondsOf(gfx::Device& dev, F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    dev.Finish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_FieldAdvect(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (s == nullptr) {
        return;
    }
    BenchProject& p = *s->project;
    gfx::Device& dev = *s->device;
    const int n = int(state.range(0));
    p.m_bEmbeddedRK = state.range(1) != 0;
    SetParticles(p, n);
    p.SetDrawMode(0);
    p.SetAdvect(true);
    double ours = 0, copy = 0;
    for (auto _ : state) {
        const double t = SecondsOf(dev, [&] { p.OnFrameMove(&dev, 0.0, 0.0f); });
        state.SetIterationTime(t);
        ours += t;
        // The baseline: a blit of the position texture into the other one.
        copy += SecondsOf(dev, [&] {
            dev.StretchRect(p.m_pPositionSurface[p.m_iPositionIndex], nullptr,
                            p.m_pPositionSurface[1 - p.m_iPositionIndex], nullptr,
                            gfx::Filter::Point);
        });
    }
    state.counters["particle_steps_per_s"] =
        benchmark::Counter(double(n) * n, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ratio_to_blit"] = copy > 0 ? ours / copy : 0.0;
    state.SetLabel(p.m_bEmbeddedRK ? "RK3(2)" : "Euler");
}
BENCHMARK(BM_FieldAdvect)
    ->ArgsProduct({{64, 256, 512, 1024}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);

void BM_FieldStructures(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (s == nullptr) {
        return;
    }
    BenchProject& p = *s->project;
    gfx::Device& dev = *s->device;
    const int count = int(state.range(0)), length = int(state.range(1));
    p.SetDrawMode(1);
    p.SetStructureStyle(0);
    p.SetStructureCount(count, count);
    p.SetStructureLength(length);
    p.m_bEmbeddedRK = true;
    for (auto _ : state) {
        state.SetIterationTime(SecondsOf(dev, [&] { p.AdvectStructures(&dev); }));
    }
    state.counters["structure_steps_per_s"] = benchmark::Counter(
        double(count) * count * length, benchmark::Counter::kIsIterationInvariantRate);
    p.SetDrawMode(0);
}
BENCHMARK(BM_FieldStructures)
    ->ArgsProduct({{8, 32}, {64, 256}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);

void BM_FieldDraw(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (s == nullptr) {
        return;
    }
    BenchProject& p = *s->project;
    gfx::Device& dev = *s->device;
    const int n = int(state.range(0));
    SetParticles(p, n);
    gfx::Ref<gfx::Surface> back;
    dev.GetBackBuffer(0, 0, back.Put());
    for (auto _ : state) {
        state.SetIterationTime(SecondsOf(dev, [&] {
            dev.SetRenderTarget(0, back);
            dev.BeginScene();
            p.RenderParticles(&dev);
            dev.EndScene();
        }));
    }
    state.counters["particles_per_s"] =
        benchmark::Counter(double(n) * n, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FieldDraw)->Arg(256)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.2);

} // namespace

BENCHMARK_MAIN();
