// What the first use of a pass costs on a cold shader cache, beside the same work once the
// driver has built its code for it. The driver builds the code of a draw at the first draw of
// each program in each render state, so the first frame that advects the particles, and the
// first that draws them, take longer than the next ones; BM_FirstAdvect and BM_FirstDraw
// report the first time and "x_steady", its ratio to the mean of the next five, on the ".field"
// project (64^2 particles, a 16^3 field) exactly as the program runs it. One iteration each:
// a first use happens once per process.
#include "platform/gfx/Device.h"
#include "platform/gfx/HeadlessContext.h"
#include "platform/os/Rand.h"
#include "projects/ParticleSystem3D.h"
#include "tests/support/particles/ParticleFixture.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int kFieldSize = 16;

struct Scene {
    std::unique_ptr<gfx::HeadlessContext> context;
    std::unique_ptr<gfx::Device> device;
    std::unique_ptr<particles::MediaFolder> media;
    std::unique_ptr<ParticleSystem3D> project;
    std::string error;
};

void WriteRotation(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    const std::int32_t header[6] = {kFieldSize, kFieldSize, kFieldSize, 3, 0, 0};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    for (int z = 0; z < kFieldSize; ++z) {
        for (int y = 0; y < kFieldSize; ++y) {
            for (int x = 0; x < kFieldSize; ++x) {
                const float v[3] = {float(kFieldSize / 2 - y), float(x - kFieldSize / 2), 0.5f};
                out.write(reinterpret_cast<const char*>(v), sizeof v);
            }
        }
    }
}

Scene& GetScene() {
    static std::unique_ptr<Scene> scene = [] {
        auto s = std::make_unique<Scene>();
        if (!gltest::CreateHeadlessDevice(512, 512, &s->context, &s->device, &s->error)) {
            return s;
        }
        s->media = std::make_unique<particles::MediaFolder>();
        const std::string field = s->media->path() + "/rotation.field";
        WriteRotation(field);
        s->project = std::make_unique<ParticleSystem3D>();
        ParticleSystem3D& p = *s->project;
        os::srand(1);
        p.SetParticleCount(64, 64);
        gfx::SurfaceDesc desc;
        desc.Width = desc.Height = 512;
        if (FAILED(p.OnCreateDevice(s->device.get(), &desc)) ||
            FAILED(p.OnResetDevice(s->device.get(), &desc)) || !p.LoadProject(field.c_str())) {
            s->error = "field project: " + s->device->GetLastErrorMessage();
        }
        return s;
    }();
    return *scene;
}

template <class F> double SecondsOf(gfx::Device& dev, F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    dev.Finish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <class F> void FirstAndSteady(benchmark::State& state, F&& work) {
    Scene& s = GetScene();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        const double first = SecondsOf(*s.device, work);
        double steady = 0.0;
        for (int i = 0; i < 5; ++i) {
            steady += SecondsOf(*s.device, work) / 5.0;
        }
        state.SetIterationTime(first);
        state.counters["steady_ms"] = steady * 1e3;
        state.counters["x_steady"] = steady > 0.0 ? first / steady : 0.0;
    }
}

void BM_FirstAdvect(benchmark::State& state) {
    Scene& s = GetScene();
    if (s.project) {
        s.project->SetDrawMode(0);
        s.project->SetAdvect(true);
    }
    FirstAndSteady(state, [&] { s.project->OnFrameMove(s.device.get(), 0.0, 0.0f); });
}

void BM_FirstDraw(benchmark::State& state) {
    Scene& s = GetScene();
    gfx::Ref<gfx::Surface> back;
    if (s.device) {
        s.device->GetBackBuffer(0, 0, back.Put());
    }
    FirstAndSteady(state, [&] {
        s.device->SetRenderTarget(0, back);
        s.device->BeginScene();
        s.project->RenderParticles(s.device.get());
        s.device->EndScene();
    });
}

} // namespace

BENCHMARK(BM_FirstAdvect)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstDraw)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Before the first context: as on a machine that has never run the program.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
