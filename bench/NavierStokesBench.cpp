// The 2D Navier-Stokes solver on llvmpipe (headless, EGL), every measurement ended by glFinish
// so that it counts GPU work and submission. Scene: the driven lid on N x N cells, the solve in
// its GPU-only mode with 2 CG iterations per step (the data file's default).
//
// BM_Step/N  one time step split into its stages, beside a bare full-grid pass (a vector copy of
//            the grid's size) measured in the same run. Counters per stage: its time in ms, its
//            draw count and ratio = stage / (draws x bare pass); target <= 1.5. Stages: "prep"
//            (boundaries, obstacles, F, G, right-hand side, CG start, pressure copy), "cg" (one
//            CG iteration), "update" (velocity correction), "tracer" (tracer advection).
//            Also the steps per second of the GPU and of the one-thread CPU copy of the same
//            scheme (NSCpuSolver), and gpu_speedup = CPU step time / GPU step time (above 1 the
//            GPU path pays).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "numerics/linalg/clUnpackedVector.h"
#include "numerics/navierstokes/NSCpuSolver.h"
#include "numerics/navierstokes/NavierStokes2D.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/HeadlessContext.h"
#include "tests/support/GLTest.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Scene {
    std::unique_ptr<gfx::HeadlessContext> context;
    std::unique_ptr<gfx::Device> device;
    std::unique_ptr<NavierStokes2D> solver;
    std::filesystem::path dir;
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

gfx::Device* Dev() { return TheScene().device.get(); }

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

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

int ReductionPasses(int n) {
    int passes = 1;
    for (int live = n; live > 2; live = (live + 1) / 2) {
        ++passes;
    }
    return passes;
}

std::string WriteLid(int n, int cgIterations) {
    NS2DFile f;
    f.imax = f.jmax = n;
    f.scenario = 1;
    f.cgIterations = cgIterations;
    f.dtbase = NS2DData::DefaultTimeStepBound(f.Re, 1.0f / float(n), 1.0f / float(n));
    const int tw = n + 2;
    f.obstacles.assign(std::size_t(tw) * tw * 4, 0.0f);
    for (int y = 0; y < tw; ++y) {
        for (int x = 0; x < tw; ++x) {
            if (x == 0 || y == 0 || x == tw - 1 || y == tw - 1) {
                f.obstacles[(std::size_t(y) * tw + x) * 4] = 1.0f;
            }
        }
    }
    const std::vector<std::uint8_t> bytes = SerializeNS2DFile(f);
    const auto path = TheScene().dir / ("lid" + std::to_string(n) + "_" +
                                        std::to_string(cgIterations) + ".nsc");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
}

void BM_Step(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    NavierStokes2D& s = *TheScene().solver;
    auto load = [&](int cg) {
        if (FAILED(s.LoadData(WriteLid(n, cg)))) {
            state.SkipWithError("scene not loaded");
            return false;
        }
        s.m_iGPUScalarWarmup = -1;
        return true;
    };
    if (!load(2)) {
        return;
    }
    auto step = [&] {
        s.BeginStep();
        s.SolvePressure();
        s.UpdateVelocity();
        s.AdvectParticles(1.0f, 0.5f, 0.5f);
        s.EndStep();
    };
    for (int k = 0; k < 5; ++k) {
        step(); // the flow starts, the pool and the programs are warm
    }
    Dev()->Finish();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        step();
        Dev()->Finish();
        state.SetIterationTime(Seconds(t0, Clock::now()));
    }
    const int runs = n >= 256 ? 7 : 15;
    const int tw = n + 2;
    clUnpackedVector a(Dev(), tw, tw), b(Dev(), tw, tw);
    a.Clear();
    std::vector<double> bare, steps;
    for (int k = 0; k < runs; ++k) {
        bare.push_back(MedianSeconds(1, [&] { b.CopyFrom(&a); }));
        steps.push_back(MedianSeconds(1, step));
    }
    std::sort(bare.begin(), bare.end());
    std::sort(steps.begin(), steps.end());
    const double pass = bare[bare.size() / 2];
    const double stepTime = steps[steps.size() / 2];
    auto stage = [&](auto&& f) {
        return MedianSeconds(runs, [&] {
            s.BeginStep();
            f();
            s.EndStep();
        });
    };
    const double solve2 = stage([&] { s.SolvePressure(); });
    const double update = stage([&] { s.UpdateVelocity(); });
    const double tracer = stage([&] { s.AdvectParticles(1.0f, 0.5f, 0.5f); });
    if (!load(0)) {
        return;
    }
    const double solve0 = stage([&] { s.SolvePressure(); });
    const double cg = std::max(0.0, (solve2 - solve0) / 2.0);

    const int red = ReductionPasses(tw);
    // Draws: 6 boundary strips, 6 + 6 copied strips, 4 interior passes, 4 wall strips, the
    // right-hand side's clear and pass, the CG start (5 bands, the sign, the copy of r and a
    // reduction) and the pressure copy.
    const int prepDraws = 6 + 12 + 4 + 4 + 2 + 5 + 2 + red + 1;
    const int cgDraws = 5 + 2 * red + 2 + 3;
    state.counters["bare_pass_ms"] = pass * 1e3;
    state.counters["prep_ms"] = solve0 * 1e3;
    state.counters["prep_ratio"] = solve0 / (prepDraws * pass);
    state.counters["cg_ms"] = cg * 1e3;
    state.counters["cg_ratio"] = cg / (cgDraws * pass);
    state.counters["update_ms"] = update * 1e3;
    state.counters["update_ratio"] = update / pass;
    state.counters["tracer_ms"] = tracer * 1e3;
    state.counters["tracer_ratio"] = tracer / pass;

    // The one-thread CPU copy of the same scheme, same CG iteration count.
    NS2DData data;
    data.SetDefaults();
    data.m_iCellsX = data.m_iCellsY = n;
    data.m_iScenario = 1;
    data.m_fDtBase = NS2DData::DefaultTimeStepBound(data.m_fRe, 1.0f / float(n), 1.0f / float(n));
    data.UpdateDerived();
    data.InitObstacleFrame();
    NSCpuSolver cpu(data);
    cpu.m_iCGLimit = 2;
    cpu.m_fCGEpsilon = 0.0f;
    for (int k = 0; k < 3; ++k) {
        cpu.Step();
    }
    const int cpuSteps = n >= 256 ? 3 : 10;
    const auto t0 = Clock::now();
    for (int k = 0; k < cpuSteps; ++k) {
        cpu.Step();
    }
    const double cpuStep = Seconds(t0, Clock::now()) / cpuSteps;
    state.counters["gpu_steps_per_s"] = 1.0 / stepTime;
    state.counters["cpu_steps_per_s"] = 1.0 / cpuStep;
    state.counters["gpu_speedup"] = cpuStep / stepTime;
}

BENCHMARK(BM_Step)
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Scene& s = TheScene();
    std::string error;
    if (!gltest::CreateHeadlessDevice(64, 64, &s.context, &s.device, &error)) {
        std::fprintf(stderr, "no device: %s\n", error.c_str());
        return 1;
    }
    s.dir = std::filesystem::temp_directory_path() /
            ("strevane_nsbench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(s.dir);
    s.solver = std::make_unique<NavierStokes2D>();
    s.solver->SetDevice(s.device.get());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    s.solver->OnLostDevice(true);
    s.solver->OnDestroyDevice();
    s.solver.reset();
    clClass::ReleaseContext();
    std::filesystem::remove_all(s.dir);
    s.device.reset();
    s.context.reset();
    return 0;
}
