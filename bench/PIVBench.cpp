// Image velocimetry on llvmpipe (headless, EGL), every measurement ended by glFinish so that it
// counts GPU work and submission. Synthetic 8-bit pairs (the tests' recipe, 2.3 px shift),
// 32 x 32 blocks.
//
// BM_PIV/W/overlap  one whole run (correlation and post-processing) on a W x W pair, beside
//                   a bare copy pass of a W x W A32B32G32R32F texture and the CPU copy of the
//                   pipeline (double, one thread) on the same pair, all in the same process.
//                   Counters: the run split into its stages (without overlap): combine and
//                   means, forward FFT, product, inverse FFT, swap and maximum, peak fit,
//                   post-processing, each as ms and as ratio = stage / (passes x copy pass)
//                   (target <= 1.5); gpu_ms, cpu_ms, cpu_over_gpu, and vectors per second of
//                   both.
//
// The default run takes about half a minute; --benchmark_filter picks single cases.
#include "numerics/PIV/PIV.h"
#include "numerics/PIV/PIVCpu.h"
#include "numerics/PIV/SyntheticImages.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/HeadlessContext.h"
#include "platform/gfx/Program.h"
#include "platform/os/Debug.h"
#include "tests/support/GLTest.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Scene {
    std::unique_ptr<gfx::HeadlessContext> context;
    std::unique_ptr<gfx::Device> device;
    std::unique_ptr<gfx::Program> copy;
    std::string dir;
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

constexpr const char* kCopyVS = R"(
layout(location = 0) in vec3 inPosition;
void main() { gl_Position = vec4(inPosition, 1.0); }
)";
constexpr const char* kCopyFS = R"(
uniform sampler2D src;
out vec4 color;
void main() { color = texelFetch(src, ivec2(gl_FragCoord.xy), 0); }
)";

bool SetUpScene() {
    Scene& s = TheScene();
    std::string error;
    if (!gltest::CreateHeadlessDevice(64, 64, &s.context, &s.device, &error)) {
        std::fprintf(stderr, "no device: %s\n", error.c_str());
        return false;
    }
    std::string log;
    s.copy = gfx::Program::Create(std::string("#version 450 core\n") + kCopyVS,
                                  std::string("#version 450 core\n") + kCopyFS, "bench.copy", &log);
    if (!s.copy) {
        std::fprintf(stderr, "copy pass: %s\n", log.c_str());
        return false;
    }
    std::string dir =
        (std::filesystem::temp_directory_path() / "strevane-pivbench-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        return false;
    }
    s.dir = dir;
    os::SetDebugTraceSink([](std::string_view) {});
    return true;
}

void TearDownScene() {
    Scene& s = TheScene();
    std::filesystem::remove_all(s.dir);
    s.copy.reset();
    s.device.reset();
    s.context.reset();
}

gfx::Device* Dev() { return TheScene().device.get(); }

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double MedianSeconds(int runs, const std::function<void()>& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        Dev()->Finish();
        const auto a = Clock::now();
        f();
        Dev()->Finish();
        t.push_back(Seconds(a, Clock::now()));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// One pass that copies a W x W A32B32G32R32F texture into another.
double CopyPassSeconds(int w, int runs) {
    gfx::Ref<gfx::Texture> src, dst;
    Dev()->CreateTexture(w, w, 1, gfx::Usage::RenderTarget, gfx::Format::A32B32G32R32F,
                         gfx::Pool::Default, src.Put());
    Dev()->CreateTexture(w, w, 1, gfx::Usage::RenderTarget, gfx::Format::A32B32G32R32F,
                         gfx::Pool::Default, dst.Put());
    gfx::Ref<gfx::Surface> target;
    dst->GetSurfaceLevel(0, target.Put());
    static constexpr float kQuad[4][5] = {
        {-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
    return MedianSeconds(runs, [&] {
        Dev()->SetRenderTarget(0, target);
        Dev()->SetDepthStencilSurface(nullptr);
        Dev()->SetProgram(TheScene().copy->Name());
        Dev()->SetTexture(0, src);
        Dev()->SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
        Dev()->DrawPrimitiveUP(gfx::PrimitiveType::TriangleStrip, 2, kQuad, 20);
        Dev()->SetProgram(0);
        Dev()->SetTexture(0, nullptr);
    });
}

int Log2(int n) {
    int p = 0;
    while ((1 << p) < n) {
        ++p;
    }
    return p;
}

void BM_PIV(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const bool overlap = state.range(1) != 0;
    const int b = 32;
    piv::ParticleRecipe recipe;
    recipe.size = w;
    const piv::ImagePair pair = piv::MakeParticleImagePair(recipe, piv::UniformShift(2.3, 0.0));
    const std::string base = TheScene().dir + "/pair" + std::to_string(w);
    const std::string p0 = base + "_0.png", p1 = base + "_1.png";
    if (FAILED(piv::SaveImagePair(pair, p0, p1))) {
        state.SkipWithError("cannot write the pair");
        return;
    }
    auto piv = std::make_unique<PIV>();
    piv->SetBlockSize(b);
    piv->SetOverlap(overlap);
    const gfx::SurfaceDesc bb = Dev()->GetBackBufferDesc();
    if (FAILED(piv->Load2PIVImages_Unsafe(Dev(), p0.c_str(), p1.c_str())) ||
        FAILED(piv->OnCreateDevice(Dev(), &bb)) || FAILED(piv->OnResetDevice(Dev(), &bb))) {
        state.SkipWithError(piv->GetLastError().c_str());
        return;
    }
    piv->Process(Dev()); // warm every pass once
    const int runs = w >= 1024 ? 5 : 9;
    const int g = piv->GetGridSize();
    double gpu = 0.0;
    for (auto _ : state) {
        gpu = MedianSeconds(runs, [&] {
            piv->SetRemoveAverage(true); // a fresh run each time
            piv->Process(Dev());
        });
        state.SetIterationTime(gpu);
    }
    const double copy = CopyPassSeconds(w, runs);
    state.counters["gpu_ms"] = gpu * 1e3;
    state.counters["copy_ms"] = copy * 1e3;
    if (!overlap) {
        const int L = Log2(b);
        struct StageRun {
            const char* name;
            PIV::Stage stage;
            int passes;
        };
        const StageRun stages[] = {
            {"combine_means", PIV::Stage::CombineAndMeans, 2 + L},
            {"fft", PIV::Stage::ForwardFFT, 2 * (L + 1)},
            {"product", PIV::Stage::Product, 1},
            {"inverse_fft", PIV::Stage::InverseFFT, 2 * (L + 1)},
            {"swap_max", PIV::Stage::SwapAndMax, 2 + L},
            {"peak_fit", PIV::Stage::PeakFit, 1},
        };
        for (const StageRun& s : stages) {
            const double t = MedianSeconds(runs, [&] { piv->RunStage(s.stage); });
            state.counters[std::string(s.name) + "_ms"] = t * 1e3;
            state.counters[std::string(s.name) + "_ratio"] = t / (s.passes * copy);
        }
        // Statistics, views and the 16-bit copy, on G x G targets: compared with one copy
        // pass of the image, the bound is loose.
        const double post = MedianSeconds(runs, [&] { piv->RunPostProcessing(); });
        state.counters["post_ms"] = post * 1e3;
    }
    // The CPU peer: the median of three runs.
    std::vector<double> cpuRuns;
    for (int k = 0; k < 3; ++k) {
        const auto a = Clock::now();
        const std::vector<float> cpu = piv::CpuCorrelate(pair, {b, true, overlap});
        cpuRuns.push_back(Seconds(a, Clock::now()));
        benchmark::DoNotOptimize(cpu.data());
    }
    std::sort(cpuRuns.begin(), cpuRuns.end());
    const double cpuSeconds = cpuRuns[1];
    state.counters["cpu_ms"] = cpuSeconds * 1e3;
    state.counters["cpu_over_gpu"] = cpuSeconds / gpu;
    state.counters["gpu_vectors_per_s"] = g * g / gpu;
    state.counters["cpu_vectors_per_s"] = g * g / cpuSeconds;
    piv->OnLostDevice();
    piv->OnDestroyDevice();
}

BENCHMARK(BM_PIV)
    ->Args({512, 0})
    ->Args({512, 1})
    ->Args({1024, 0})
    ->Args({1024, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!SetUpScene()) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TearDownScene();
    return 0;
}
