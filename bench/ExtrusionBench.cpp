// One advecting frame of the Navier-Stokes extrusion on llvmpipe (headless, EGL), split by
// stage, each beside its baseline measured in the same run; every measurement ends with
// glFinish, medians of several runs.
//
// BM_Solvers           both slices' time steps (the two slices of the extrusion sample, or the
//                      channel sample twice where that is missing; emitters on) beside one
//                      step of the first solver, the step of a ".nsp" project on the same
//                      grid. ratio_two_to_one: target <= 2.1.
// BM_ParticlePass/N    the "tAdvect2DExtr" particle pass over N x N particles, Euler (pass 0)
//                      and embedded Runge-Kutta (pass 2), each beside a bare pass of the same
//                      size with the same texture fetches (position, the start record when a
//                      particle restarts, and u and v of both slices per field evaluation,
//                      each evaluation placed by the one before) and almost no arithmetic.
//                      ratio_*_to_bare: target <= 1.3. Also the ".nsp" project's "tAdvect2D"
//                      pass of the same size (ratio_*_to_2d, no target: two slices are read).
// BM_Lines             32 x 32 stream lines of 64 positions: 63 steps of the "tAdvect2DExtr"
//                      line pass (Euler and Runge-Kutta), beside the ".nsp" project's
//                      "tAdvect2D" line steps.
#include "core/EffectUtils.h"
#include "numerics/linalg/clClass.h"
#include "numerics/navierstokes/NSProject.h"
#include "numerics/navierstokes/NavierStokes2D.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/HeadlessContext.h"
#include "platform/math/Math.h"
#include "platform/os/Rand.h"
#include "projects/ExtrusionBlend.h"
#include "tests/support/GLTest.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using math::Vector4;

struct Scene {
    std::unique_ptr<gfx::HeadlessContext> context;
    std::unique_ptr<gfx::Device> device;
    NSProject projects[2];
    NavierStokes2D solvers[2];
    gfx::Ref<gfx::Effect> particle, lines, bare;
    std::string scene; ///< which sample the solvers run
    std::string error;
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

gfx::Device* Dev() { return TheScene().device.get(); }

template <class F> double MedianSeconds(int runs, F&& f) {
    std::vector<double> t;
    for (int k = 0; k < runs; ++k) {
        const auto t0 = Clock::now();
        f();
        Dev()->Finish();
        t.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

/// Times f and g alternately, `runs` times each: the median time of each and the median of
/// the ratios f / g of neighbouring runs, which a load that comes and goes disturbs least.
struct Paired {
    double f = 0, g = 0, ratio = 0;
};
template <class F, class G> Paired PairedMedians(int runs, F&& f, G&& g) {
    std::vector<double> tf, tg, r;
    for (int k = 0; k < runs; ++k) {
        tf.push_back(MedianSeconds(1, f));
        tg.push_back(MedianSeconds(1, g));
        r.push_back(tf.back() / tg.back());
    }
    auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {median(tf), median(tg), median(r)};
}

// The baseline of the particle pass: the fetches of "tAdvect2DExtr" without its arithmetic.
// EVALS field evaluations of four fetches each (u and v of both slices, at two places), each
// evaluation placed by the one before, as the Runge-Kutta stages are.
constexpr const char* kBareEffect = R"(
#pragma parameter texture  tParticlePos filter=point address=clamp
#pragma parameter texture  tStartPos filter=point address=clamp
#pragma parameter texture  tVFieldA filter=linear address=clamp
#pragma parameter texture  tVFieldB filter=linear address=clamp
#pragma technique tBare
#pragma pass vs=vsQuad fs=psBare defines=EVALS=1 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psBare defines=EVALS=4 zenable=off zwrite=off cull=none blend=off
#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
void vsQuad() { gl_Position = vec4(inPosition, 1.0); }
#endif
#ifdef FRAGMENT_SHADER
vec4 psBare() {
    ivec2 t = ivec2(gl_FragCoord.xy);
    vec4 cur = texelFetch(tParticlePos, t, 0);
    if (cur.w <= 1.0 / 500.0) { // those that a lifetime of 500 steps restarts
        return texelFetch(tStartPos, t, 0);
    }
    vec2 p = cur.xy;
    for (int k = 0; k < EVALS; ++k) {
        vec4 ua = textureLod(tVFieldA, p, 0.0);
        vec4 va = textureLod(tVFieldA, p + 0.01, 0.0);
        vec4 ub = textureLod(tVFieldB, p, 0.0);
        vec4 vb = textureLod(tVFieldB, p + 0.01, 0.0);
        p += 1e-3 * vec2(ua.x + ub.x, va.y + vb.y);
    }
    return vec4(p, cur.z, cur.w);
}
#endif
)";

HRESULT DrawQuad() {
    struct Vertex {
        float x, y, z, u, v;
    };
    static constexpr Vertex kQuad[4] = {
        {-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
    Dev()->SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
    return Dev()->DrawPrimitiveUP(gfx::PrimitiveType::TriangleStrip, 2, kQuad, sizeof(Vertex));
}

void RunPass(gfx::Effect* e, gfx::EffectHandle technique, unsigned pass) {
    Dev()->SetDepthStencilSurface(nullptr);
    e->SetTechnique(technique);
    unsigned passes = 0;
    e->Begin(&passes, 0);
    e->BeginPass(pass);
    DrawQuad();
    e->EndPass();
    e->End();
}

gfx::Ref<gfx::Texture> FloatTexture(int w, int h, const std::vector<Vector4>& texels, bool target) {
    gfx::Ref<gfx::Texture> t;
    Dev()->CreateTexture(std::uint32_t(w), std::uint32_t(h), 1,
                         target ? gfx::Usage::RenderTarget : 0u, gfx::Format::A32B32G32R32F,
                         target ? gfx::Pool::Default : gfx::Pool::Managed, t.Put());
    if (t && !target) {
        gfx::LockedRect r;
        if (SUCCEEDED(t->LockRect(0, &r, nullptr, 0))) {
            for (int y = 0; y < h; ++y) {
                std::memcpy(static_cast<char*>(r.pBits) + std::size_t(y) * r.Pitch,
                            &texels[std::size_t(y) * w], std::size_t(w) * sizeof(Vector4));
            }
            t->UnlockRect(0);
        }
    }
    return t;
}

gfx::Ref<gfx::Surface> SurfaceOf(gfx::Texture* t) {
    gfx::Ref<gfx::Surface> s;
    t->GetSurfaceLevel(0, s.Put());
    return s;
}

/// n x n particles spread over the box, full life; a few at the end of theirs.
std::vector<Vector4> Particles(int n) {
    std::vector<Vector4> p(std::size_t(n) * n);
    for (std::size_t i = 0; i < p.size(); ++i) {
        p[i] = Vector4(float(os::rand() % 1000) / 1000.0f, float(os::rand() % 1000) / 1000.0f,
                       float(os::rand() % 1000) / 1000.0f, i % 97 == 0 ? 0.001f : 1.0f);
    }
    return p;
}

/// Makes solver i step with its emitters as the project does.
void StepSolver(int i) {
    Scene& s = TheScene();
    NavierStokes2D& ns = s.solvers[i];
    ns.BeginStep();
    ns.SolvePressure();
    s.projects[i].UpdateEmitters(ns);
    ns.UpdateVelocity();
    ns.AdvectParticles(1.0f, s.projects[i].m_fTracerX, s.projects[i].m_fTracerY);
    ns.EndStep();
}

void BM_Solvers(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    Paired two;
    for (auto _ : state) {
        two = PairedMedians(
            15,
            [] {
                StepSolver(0);
                StepSolver(1);
            },
            [] { StepSolver(0); });
        state.SetIterationTime(two.f);
    }
    state.SetLabel(s.scene);
    state.counters["one_step_ms"] = two.g * 1e3;
    state.counters["two_steps_ms"] = two.f * 1e3;
    state.counters["ratio_two_to_one"] = two.ratio;
}

void BM_ParticlePass(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const int n = int(state.range(0));
    os::srand(7);
    gfx::Ref<gfx::Texture> positions = FloatTexture(n, n, Particles(n), false);
    gfx::Ref<gfx::Texture> starts = FloatTexture(n, n, Particles(n), false);
    gfx::Ref<gfx::Texture> target = FloatTexture(n, n, {}, true);
    gfx::Ref<gfx::Surface> surface = SurfaceOf(target);
    gfx::Texture* a = s.solvers[0].GetVelocityTexture();
    gfx::Texture* b = s.solvers[1].GetVelocityTexture();
    const NS2DData& grid = s.solvers[0].m_Data;
    gfx::Effect* e = s.particle;
    gfx::Effect* bare = s.bare;

    auto extr = [&](unsigned pass) {
        Dev()->SetRenderTarget(0, surface);
        e->SetMatrix(e->GetParameterByName("startMatrix"), math::MatrixIdentity());
        // A lifetime of 500 steps: the bare pass restarts the same particles.
        e->SetVector(e->GetParameterByName("fPartParams"), Vector4(2.0f, 0.0f, 500.0f, 0.0f));
        e->SetTexture(e->GetParameterByName("tParticlePos"), positions);
        e->SetTexture(e->GetParameterByName("tVFieldA"), a);
        e->SetTexture(e->GetParameterByName("tVFieldB"), b);
        e->SetTexture(e->GetParameterByName("tStartPos"), starts);
        e->SetVector(e->GetParameterByName("f4FieldSize"),
                     extrusion::FieldSize(grid.m_iCellsX, grid.m_iCellsY));
        e->SetFloat(e->GetParameterByName("fStepSize"), 0.5f);
        e->SetFloat(e->GetParameterByName("fMaxError"), 1e-3f);
        e->SetVector(e->GetParameterByName("f4WindDir"), Vector4(0.3f, -0.1f, 0.5f, 0.0f));
        RunPass(e, e->GetTechniqueByName("tAdvect2DExtr"), pass);
    };
    auto flat = [&](unsigned pass) {
        Dev()->SetRenderTarget(0, surface);
        e->SetTexture(e->GetParameterByName("tParticlePos"), positions);
        e->SetTexture(e->GetParameterByName("tVField2D"), a);
        e->SetTexture(e->GetParameterByName("tStartPos"), starts);
        e->SetVector(e->GetParameterByName("f4FieldSize"),
                     Vector4(float(grid.m_iCellsX), float(grid.m_iCellsY),
                             2.0f / float(grid.m_iCellsX), 2.0f / float(grid.m_iCellsY)));
        RunPass(e, e->GetTechniqueByName("tAdvect2D"), pass);
    };
    auto floor = [&](unsigned pass) {
        Dev()->SetRenderTarget(0, surface);
        bare->SetTexture(bare->GetParameterByName("tParticlePos"), positions);
        bare->SetTexture(bare->GetParameterByName("tStartPos"), starts);
        bare->SetTexture(bare->GetParameterByName("tVFieldA"), a);
        bare->SetTexture(bare->GetParameterByName("tVFieldB"), b);
        RunPass(bare, bare->GetTechniqueByName("tBare"), pass == 0 ? 0 : 1);
    };
    for (unsigned pass : {0u, 2u}) { // the driver builds its code at the first draw
        extr(pass);
        flat(pass);
        floor(pass);
    }
    Dev()->Finish();

    const int runs = n >= 1024 ? 15 : 31;
    Paired euler, rk, euler2d, rk2d;
    for (auto _ : state) {
        euler = PairedMedians(
            runs, [&] { extr(0); }, [&] { floor(0); });
        rk = PairedMedians(
            runs, [&] { extr(2); }, [&] { floor(2); });
        euler2d = PairedMedians(
            runs, [&] { extr(0); }, [&] { flat(0); });
        rk2d = PairedMedians(
            runs, [&] { extr(2); }, [&] { flat(2); });
        state.SetIterationTime(euler.f);
    }
    state.counters["euler_ms"] = euler.f * 1e3;
    state.counters["rk_ms"] = rk.f * 1e3;
    state.counters["bare_euler_ms"] = euler.g * 1e3;
    state.counters["bare_rk_ms"] = rk.g * 1e3;
    state.counters["ratio_euler_to_bare"] = euler.ratio;
    state.counters["ratio_rk_to_bare"] = rk.ratio;
    state.counters["ratio_euler_to_2d"] = euler2d.ratio;
    state.counters["ratio_rk_to_2d"] = rk2d.ratio;
}

void BM_Lines(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    constexpr int kLines = 32, kSteps = 64;
    os::srand(11);
    gfx::Ref<gfx::Texture> heads = FloatTexture(kLines, kLines, Particles(kLines), false);
    gfx::Ref<gfx::Texture> target = FloatTexture(kLines, kLines, {}, true);
    gfx::Ref<gfx::Surface> surface = SurfaceOf(target);
    gfx::Texture* a = s.solvers[0].GetVelocityTexture();
    gfx::Texture* b = s.solvers[1].GetVelocityTexture();
    const NS2DData& grid = s.solvers[0].m_Data;
    gfx::Effect* e = s.lines;
    const gfx::EffectHandle extrTech = e->GetTechniqueByName("tAdvect2DExtr");
    const gfx::EffectHandle flatTech = e->GetTechniqueByName("tAdvect2D");

    auto steps = [&](bool extr, unsigned pass) {
        Dev()->SetRenderTarget(0, surface);
        e->SetTexture(e->GetParameterByName("tVFieldA"), a);
        e->SetTexture(e->GetParameterByName("tVFieldB"), b);
        e->SetTexture(e->GetParameterByName("tVField2D"), a);
        e->SetVector(e->GetParameterByName("f4FieldSizeLD"),
                     extr ? extrusion::FieldSize(grid.m_iCellsX, grid.m_iCellsY)
                          : Vector4(float(grid.m_iCellsX), float(grid.m_iCellsY),
                                    2.0f / float(grid.m_iCellsX), 2.0f / float(grid.m_iCellsY)));
        e->SetFloat(e->GetParameterByName("fLineStepSize"), 0.5f);
        e->SetVector(e->GetParameterByName("f4WindDir"), Vector4(0.3f, -0.1f, 0.5f, 0.0f));
        e->SetVector(e->GetParameterByName("vSmallOffset"),
                     Vector4(0.5f / kLines, 0.5f / kLines, 0.0f, 0.0f));
        e->SetTexture(e->GetParameterByName("tPosTexture"), heads);
        for (int k = 0; k < kSteps - 1; ++k) {
            RunPass(e, extr ? extrTech : flatTech, pass);
        }
    };
    for (unsigned pass : {0u, 1u}) {
        steps(true, pass);
        steps(false, pass);
    }
    Dev()->Finish();
    Paired euler, rk;
    for (auto _ : state) {
        euler = PairedMedians(
            7, [&] { steps(true, 0); }, [&] { steps(false, 0); });
        rk = PairedMedians(
            7, [&] { steps(true, 1); }, [&] { steps(false, 1); });
        state.SetIterationTime(euler.f);
    }
    state.counters["euler_ms"] = euler.f * 1e3;
    state.counters["rk_ms"] = rk.f * 1e3;
    state.counters["ratio_euler_to_2d"] = euler.ratio;
    state.counters["ratio_rk_to_2d"] = rk.ratio;
}

BENCHMARK(BM_Solvers)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParticlePass)
    ->Arg(256)
    ->Arg(1024)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lines)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

/// The two solvers on the extrusion sample's slices (on the channel sample for both while that
/// is not there), their emitters, the effects; a message in s.error when any is missing.
void SetUpScene(Scene& s) {
    std::string slices[2] = {FindFile("samples/", "extrusion_front.nsp"),
                             FindFile("samples/", "extrusion_back.nsp")};
    if (slices[0].empty() || slices[1].empty()) {
        slices[0] = slices[1] = FindFile("samples/", "channel.nsp");
    }
    if (slices[0].empty()) {
        s.error = "no Navier-Stokes sample found in samples/";
        return;
    }
    s.scene = slices[0] == slices[1] ? "channel sample, twice" : "extrusion sample";
    for (int i = 0; i < 2; ++i) {
        const std::string nsc = slices[i].substr(0, slices[i].size() - 4) + ".nsc";
        s.solvers[i].SetDevice(s.device.get());
        std::string why;
        if (FAILED(s.projects[i].Load(slices[i], &why)) ||
            FAILED(s.solvers[i].LoadData(nsc, &why))) {
            s.error = slices[i] + ": " + why;
            return;
        }
    }
    s.scene += " (" + std::to_string(s.solvers[0].m_Data.m_iCellsX) + " x " +
               std::to_string(s.solvers[0].m_Data.m_iCellsY) + " cells)";
    const gfx::EffectMacro macros[] = {
        {"PS_PROFILE", "ps_2_a"}, {"SAMPLE_MODE", "Linear"}, {nullptr, nullptr}};
    gfx::Device* dev = s.device.get();
    std::string messages;
    if (FAILED(LoadEffect("particle.fx", s.particle.Put(), &dev, "shader/", macros)) ||
        FAILED(LoadEffect("streamLines.fx", s.lines.Put(), &dev, "shader/", macros)) ||
        FAILED(gfx::CreateEffect(dev, kBareEffect, "bare.fx", nullptr, s.bare.Put(), &messages))) {
        s.error = "effects: " + messages;
        return;
    }
    // Let both flows develop, so that the passes read a moving field.
    for (int k = 0; k < 20; ++k) {
        StepSolver(0);
        StepSolver(1);
    }
    Dev()->Finish();
}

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
    SetUpScene(s);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    s.particle = nullptr;
    s.lines = nullptr;
    s.bare = nullptr;
    // The first solver leaves the shared linear-algebra context to the second.
    s.solvers[0].OnLostDevice(false);
    s.solvers[1].OnLostDevice(true);
    s.solvers[0].OnDestroyDevice();
    s.solvers[1].OnDestroyDevice();
    clClass::ReleaseContext();
    s.device.reset();
    s.context.reset();
    return 0;
}
