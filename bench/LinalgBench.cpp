// The GPU linear algebra on llvmpipe (headless, EGL), every measurement ended by glFinish so that
// it counts GPU work and submission:
//
// BM_CGIteration/N  one GPU-only conjugate-gradient iteration on the N x N Poisson matrix, beside
//                   a bare copy pass of the same size measured in the same run. Counters: the
//                   iteration split into its parts (matrix product, the two reductions, the two
//                   scalar divisions, the three vector updates), the pass count, and
//                   ratio = iteration / (passes x copy pass); target <= 1.5.
// BM_Solve/N        a read-back solve to a relative residual of 1e-5 from x = 0, beside a CPU
//                   conjugate-gradient solve (double, one thread) of the same system.
//                   Counters: iterations of both and cpu_over_gpu = CPU time / GPU time.
//
// The default run takes a few seconds; --benchmark_filter picks single sizes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "numerics/linalg/CpuReference.h"
#include "numerics/linalg/clCGSolver.h"
#include "numerics/linalg/clFloat.h"
#include "numerics/linalg/clPoissonMatrix.h"
#include "numerics/linalg/clUnpackedVector.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/HeadlessContext.h"
#include "tests/support/GLTest.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Scene {
    std::unique_ptr<gfx::HeadlessContext> context;
    std::unique_ptr<gfx::Device> device;
    // Kept alive so that the effects are compiled once per process.
    std::unique_ptr<clUnpackedVector> keepVector;
    std::unique_ptr<clFloat> keepScalar;
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

bool SetUpScene() {
    Scene& s = TheScene();
    std::string error;
    if (!gltest::CreateHeadlessDevice(64, 64, &s.context, &s.device, &error) ||
        FAILED(clClass::InitContext(s.device.get()))) {
        std::fprintf(stderr, "no device: %s\n", error.c_str());
        return false;
    }
    s.keepVector = std::make_unique<clUnpackedVector>(s.device.get(), 1, 1);
    s.keepScalar = std::make_unique<clFloat>();
    return true;
}

void TearDownScene() {
    Scene& s = TheScene();
    s.keepScalar.reset();
    s.keepVector.reset();
    clClass::ReleaseContext();
    s.device.reset();
    s.context.reset();
}

gfx::Device* Dev() { return TheScene().device.get(); }

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

std::vector<float> RandomValues(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) {
        x = dist(gen);
    }
    return v;
}

/// Median time of `runs` calls of f, each ended by Finish.
template <class F> double MedianSeconds(int runs, F&& f) {
    std::vector<double> t;
    for (int k = 0; k < runs; ++k) {
        const auto t0 = Clock::now();
        f();
        Dev()->Finish();
        t.push_back(Seconds(t0, Clock::now()));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

/// Draws of one reduction of an n x n vector: the folds and the last pass.
int ReductionPasses(int n) {
    int passes = 1;
    for (int live = n; live > 2; live = (live + 1) / 2) {
        ++passes;
    }
    return passes;
}

std::unique_ptr<clCGSolver> MakeSolver(int n, const std::vector<float>& b) {
    auto* a = new clPoissonMatrix(n, n, Dev(), 1.0f / n, 1.0f / n);
    auto* x = new clUnpackedVector(Dev(), n, n);
    auto* vb = new clUnpackedVector(Dev(), n, n);
    x->Clear();
    vb->SetData(b.data());
    return std::make_unique<clCGSolver>(a, x, vb);
}

void BM_CGIteration(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<float> b = RandomValues(n * n, 1);
    auto solver = MakeSolver(n, b);
    solver->InitResidualGPU();
    Dev()->Finish();

    for (auto _ : state) {
        const auto t0 = Clock::now();
        solver->IterateGPU();
        Dev()->Finish();
        state.SetIterationTime(Seconds(t0, Clock::now()));
    }

    // The same iteration step by step, each part timed on its own, on objects of the same
    // sizes, and the bare copy pass of an n x n vector.
    clPoissonMatrix a(n, n, Dev(), 1.0f / n, 1.0f / n);
    clUnpackedVector p(Dev(), n, n), q(Dev(), n, n), r(Dev(), n, n), x(Dev(), n, n);
    p.SetData(b.data());
    r.SetData(b.data());
    x.Clear();
    clFloat rho, rhoNew, pq, alpha, beta;
    rho.Set(1.0f);
    const int runs = n >= 1024 ? 7 : 15;
    // The copy pass and the whole iteration alternate, so that a change of load on the machine
    // affects both sides of the ratio alike.
    std::vector<double> copies, iterations;
    for (int k = 0; k < runs; ++k) {
        copies.push_back(MedianSeconds(1, [&] { q.CopyFrom(&p); }));
        iterations.push_back(MedianSeconds(1, [&] { solver->IterateGPU(); }));
    }
    std::sort(copies.begin(), copies.end());
    std::sort(iterations.begin(), iterations.end());
    const double copy = copies[copies.size() / 2];
    const double iteration = iterations[iterations.size() / 2];
    const double matrix = MedianSeconds(runs, [&] { a.Multiply(0, &p, nullptr, &q); });
    const double dots = MedianSeconds(runs, [&] {
        p.DotInto(&q, &pq);
        r.DotInto(&r, &rhoNew);
    });
    const double scalars = MedianSeconds(runs, [&] {
        rho.DivZTo(&pq, &alpha, 1.0f, 1.0f);
        rhoNew.DivZTo(&rho, &beta, 1.0f, 1.0f);
    });
    const double updates = MedianSeconds(runs, [&] {
        x.AddScaledBy(&p, &x, 1.0f, &alpha);
        r.SubScaledBy(&q, &r, 1.0f, &alpha);
        r.AddScaledBy(&p, &p, 1.0f, &beta);
    });

    const int passes = 5 + 2 * ReductionPasses(n) + 2 + 3;
    state.counters["copy_ms"] = copy * 1e3;
    state.counters["matvec_ms"] = matrix * 1e3;
    state.counters["dots_ms"] = dots * 1e3;
    state.counters["scalars_ms"] = scalars * 1e3;
    state.counters["updates_ms"] = updates * 1e3;
    state.counters["iteration_ms"] = iteration * 1e3;
    state.counters["passes"] = passes;
    state.counters["ratio"] = iteration / (passes * copy);
}

void BM_Solve(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<float> b = RandomValues(n * n, 2);
    linalg::Field bd(b.begin(), b.end());
    const double rho0 = linalg::Dot(bd, bd);
    const double eps = 1e-10 * rho0; // |r| / |b| <= 1e-5
    const int max = 20 * n;

    int gpuIterations = 0;
    double gpuSeconds = 0.0;
    for (auto _ : state) {
        auto solver = MakeSolver(n, b);
        Dev()->Finish();
        const auto t0 = Clock::now();
        gpuIterations = SolveWithReadBack(*solver, max, static_cast<float>(eps));
        Dev()->Finish();
        gpuSeconds = Seconds(t0, Clock::now());
        state.SetIterationTime(gpuSeconds);
    }

    linalg::CpuCG cpu(linalg::PoissonBands(n, n, 1.0 / n, 1.0 / n), linalg::Field(bd.size(), 0.0),
                      bd);
    const auto t0 = Clock::now();
    const int cpuIterations = cpu.Solve(max, eps);
    const double cpuSeconds = Seconds(t0, Clock::now());

    state.counters["gpu_iterations"] = gpuIterations;
    state.counters["cpu_iterations"] = cpuIterations;
    state.counters["gpu_s"] = gpuSeconds;
    state.counters["cpu_s"] = cpuSeconds;
    state.counters["cpu_over_gpu"] = cpuSeconds / gpuSeconds;
}

BENCHMARK(BM_CGIteration)
    ->Arg(128)
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024)
    ->UseManualTime()
    ->MinTime(0.2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Solve)->Arg(64)->Arg(128)->UseManualTime()->Iterations(1)->Unit(
    benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (!SetUpScene()) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TearDownScene();
    return 0;
}
