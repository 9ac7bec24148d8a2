// The bitonic sorter on llvmpipe (headless, EGL), every measurement ended by glFinish.
//
// BM_Sort/n  sorts the n x n keys of an n x n particle texture (a key texture of n/2 x n texels,
//            two entries each) with the full network, beside a bare full-screen copy pass of
//            the key texture and std::sort of the same keys on one thread, in the same run.
//            Counters: passes of the network, copy_ms, bound_ms = passes x copy pass (the
//            network's cost cannot be lower), sort_ms, ratio = sort / bound (target <= 1.3),
//            std_sort_ms and gpu_over_std = sort / std::sort.
//
// The default run takes a few seconds; --benchmark_filter picks single sizes.
#include "core/BitonicGeometrySorter.h"
#include "core/DepthProjector.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/gfx/HeadlessContext.h"
#include "tests/support/GLTest.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCopyEffect = R"(
#pragma parameter texture tSource filter=point address=clamp
#pragma technique tCopy
#pragma pass vs=vsQuad fs=psCopy zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
void vsQuad() { gl_Position = vec4(inPosition.xy, 0.0, 1.0); }
#endif
#ifdef FRAGMENT_SHADER
vec4 psCopy() { return texelFetch(tSource, ivec2(gl_FragCoord.xy), 0); }
#endif
)";

struct Scene {
    std::unique_ptr<gfx::HeadlessContext> context;
    std::unique_ptr<gfx::Device> device;
    BitonicGeometrySorter* sorter = nullptr;
    gfx::Ref<gfx::Effect> copy;
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

gfx::Device* Dev() { return TheScene().device.get(); }

bool SetUpScene() {
    Scene& s = TheScene();
    std::string error;
    if (!gltest::CreateHeadlessDevice(64, 64, &s.context, &s.device, &error)) {
        std::fprintf(stderr, "no device: %s\n", error.c_str());
        return false;
    }
    s.sorter = new BitonicGeometrySorter(Dev(), new DepthProjector(Dev()));
    if (FAILED(gfx::CreateEffect(Dev(), kCopyEffect, "copy.fx", nullptr, s.copy.Put(), &error)) ||
        !DataProjector::s_pMemMan) {
        std::fprintf(stderr, "no sorter or copy effect (run in the build folder): %s\n",
                     error.c_str());
        return false;
    }
    return true;
}

void TearDownScene() {
    Scene& s = TheScene();
    s.copy = nullptr;
    if (s.sorter) {
        s.sorter->OnLostDevice();
        s.sorter->OnDestroyDevice();
        delete s.sorter;
        s.sorter = nullptr;
    }
    s.device.reset();
    s.context.reset();
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

template <class F> double Timed(F&& f) {
    const auto t0 = Clock::now();
    f();
    Dev()->Finish();
    return Seconds(t0, Clock::now());
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Entry {
    float key, index;
};

void CopyPass(gfx::Effect* e, gfx::Texture* source, gfx::Surface* target) {
    Dev()->SetRenderTarget(0, target);
    Dev()->SetStreamSource(0, DataProjector::s_pQuadVB, 0, 20);
    Dev()->SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
    e->SetTechnique(e->GetTechnique(0));
    e->SetTexture(e->GetParameterByName("tSource"), source);
    unsigned passes = 0;
    e->Begin(&passes, 0);
    e->BeginPass(0);
    Dev()->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
    e->EndPass();
    e->End();
}

void BM_Sort(benchmark::State& state) {
    Scene& s = TheScene();
    const int n = static_cast<int>(state.range(0));
    const int w = n / 2, h = n;
    std::mt19937 rng{static_cast<unsigned>(n)};
    std::uniform_real_distribution<float> dist(-100.0f, 100.0f);
    std::vector<Entry> entries(std::size_t(n) * std::size_t(n));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i] = Entry{dist(rng), float(i)};
    }

    gfx::Ref<gfx::Texture> key, other, staging;
    gfx::Ref<gfx::Surface> keySurface, otherSurface, stagingSurface;
    Dev()->CreateTexture(std::uint32_t(w), std::uint32_t(h), 1, gfx::Usage::RenderTarget,
                         gfx::Format::A32B32G32R32F, gfx::Pool::Default, key.Put());
    Dev()->CreateTexture(std::uint32_t(w), std::uint32_t(h), 1, gfx::Usage::RenderTarget,
                         gfx::Format::A32B32G32R32F, gfx::Pool::Default, other.Put());
    Dev()->CreateTexture(std::uint32_t(w), std::uint32_t(h), 1, 0, gfx::Format::A32B32G32R32F,
                         gfx::Pool::SystemMem, staging.Put());
    key->GetSurfaceLevel(0, keySurface.Put());
    other->GetSurfaceLevel(0, otherSurface.Put());
    staging->GetSurfaceLevel(0, stagingSurface.Put());
    gfx::LockedRect locked;
    staging->LockRect(0, &locked, nullptr, 0);
    std::memcpy(locked.pBits, entries.data(), entries.size() * sizeof(Entry));
    staging->UnlockRect(0);
    Dev()->UpdateSurface(stagingSurface, nullptr, keySurface, nullptr);
    Dev()->SetDepthStencilSurface(nullptr); // as TextureSorter::Sort leaves it for the passes
    if (FAILED(s.sorter->SortTexture(key, keySurface))) { // builds the geometry
        state.SkipWithError("sort failed");
        return;
    }
    Dev()->Finish();

    // A sorting network costs the same whatever the order of its input.
    for (auto _ : state) {
        state.SetIterationTime(Timed([&] { s.sorter->SortTexture(key, keySurface); }));
    }

    // The copy pass and the sort alternate, so that a change of load on the machine affects
    // both sides of the ratio alike.
    const int runs = n >= 1024 ? 3 : 7;
    std::vector<double> copies, sorts, stdSorts;
    for (int k = 0; k < runs; ++k) {
        copies.push_back(Timed([&] { CopyPass(s.copy, key, otherSurface); }));
        sorts.push_back(Timed([&] { s.sorter->SortTexture(key, keySurface); }));
        std::vector<Entry> cpu = entries;
        const auto t0 = Clock::now();
        std::sort(cpu.begin(), cpu.end(), [](const Entry& a, const Entry& b) {
            return a.key < b.key || (a.key == b.key && a.index < b.index);
        });
        stdSorts.push_back(Seconds(t0, Clock::now()));
        benchmark::DoNotOptimize(cpu.data());
    }
    const double copy = Median(copies), sort = Median(sorts), stdSort = Median(stdSorts);
    const auto passes = double(BitonicGeometrySorter::Schedule(w, h, true).size());
    state.counters["passes"] = passes;
    state.counters["copy_ms"] = copy * 1e3;
    state.counters["bound_ms"] = passes * copy * 1e3;
    state.counters["sort_ms"] = sort * 1e3;
    state.counters["ratio"] = sort / (passes * copy);
    state.counters["std_sort_ms"] = stdSort * 1e3;
    state.counters["gpu_over_std"] = sort / stdSort;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!SetUpScene()) {
        return 1;
    }
    const struct { int n, iterations; } sizes[] = {{64, 20}, {256, 5}, {512, 3}, {1024, 2}};
    for (const auto& c : sizes) {
        benchmark::RegisterBenchmark("BM_Sort", BM_Sort)
            ->Arg(c.n)
            ->UseManualTime()
            ->Iterations(c.iterations)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TearDownScene();
    return 0;
}
