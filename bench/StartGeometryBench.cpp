// De-duplication of start-geometry vertices on the CPU.
//
// BM_Distinct/n    the hashed search of ParticleSystem::DistinctPositions over n vertices (every
//                  position stored twice, as meshes with split normals store them).
// BM_Pairwise/n    the pairwise search (each vertex against all distinct positions found so
//                  far), the baseline of the same run. Counter pairwise_over_hashed = the
//                  pairwise time over the hashed time at the same n.
#include "core/ParticleSystem.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <vector>

namespace {

std::vector<float> MakeVertices(int n) {
    std::vector<float> v;
    v.reserve(std::size_t(n) * 6);
    for (int i = 0; i < n; ++i) {
        const int k = i / 2; // every position twice
        v.insert(v.end(), {float(k % 100), float((k / 100) % 100), float(k / 10000), 0, 0, 1});
    }
    return v;
}

std::map<int, double>& HashedSeconds() {
    static std::map<int, double> seconds;
    return seconds;
}

void BM_Distinct(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<float> v = MakeVertices(n);
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto p = ParticleSystem::DistinctPositions(v.data(), 24, std::uint32_t(n));
        benchmark::DoNotOptimize(p.data());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
    }
    HashedSeconds()[n] = total / runs;
    state.counters["ms"] = 1e3 * total / runs;
}

void BM_Pairwise(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<float> v = MakeVertices(n);
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<math::Vector4> found;
        for (int i = 0; i < n; ++i) {
            const float* p = &v[std::size_t(i) * 6];
            bool seen = false;
            for (const math::Vector4& f : found) {
                if (f.x == p[0] && f.y == p[1] && f.z == p[2]) {
                    seen = true;
                    break;
                }
            }
            if (!seen) {
                found.emplace_back(p[0], p[1], p[2], 0.0f);
            }
        }
        benchmark::DoNotOptimize(found.data());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
    }
    state.counters["ms"] = 1e3 * total / runs;
    if (HashedSeconds().count(n) != 0) {
        state.counters["pairwise_over_hashed"] = (total / runs) / HashedSeconds()[n];
    }
}

BENCHMARK(BM_Distinct)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pairwise)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
