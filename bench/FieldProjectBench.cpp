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
#include <epoxy/gl.h>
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
    using ParticleSystem3D::m_pLinePositionSurface;
    using ParticleSystem3D::m_pLineStepTexture;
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
// The pass floor of the structure integration: as many dependent full-target passes of the
// structure-count size as the integration runs (each reads the target the pass before wrote),
// in bare GL, back to back, timed with one glFinish.
struct PassFloor {
    GLuint program = 0, vao = 0, fbo[2] = {}, texture[2] = {};
    int size = 0;
};

PassFloor MakePassFloor(int size) {
    static const char* vs = R"(#version 450 core
void main() {
    vec2 p = vec2(gl_VertexID & 1, gl_VertexID >> 1) * 2.0 - 1.0;
    gl_Position = vec4(p, 0.0, 1.0);
}
)";
    static const char* fs = R"(#version 450 core
layout(binding = 0) uniform sampler2D tPrevious;
layout(location = 0) out vec4 outColor;
void main() { outColor = texelFetch(tPrevious, ivec2(gl_FragCoord.xy), 0) + vec4(1e-3); }
)";
    PassFloor f;
    f.size = size;
    GLuint v = glCreateShader(GL_VERTEX_SHADER), g = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(v, 1, &vs, nullptr);
    glShaderSource(g, 1, &fs, nullptr);
    glCompileShader(v);
    glCompileShader(g);
    f.program = glCreateProgram();
    glAttachShader(f.program, v);
    glAttachShader(f.program, g);
    glLinkProgram(f.program);
    glDeleteShader(v);
    glDeleteShader(g);
    glCreateVertexArrays(1, &f.vao);
    glCreateTextures(GL_TEXTURE_2D, 2, f.texture);
    glCreateFramebuffers(2, f.fbo);
    for (int i = 0; i < 2; ++i) {
        glTextureStorage2D(f.texture[i], 1, GL_RGBA32F, size, size);
        glTextureParameteri(f.texture[i], GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTextureParameteri(f.texture[i], GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glNamedFramebufferTexture(f.fbo[i], GL_COLOR_ATTACHMENT0, f.texture[i], 0);
    }
    return f;
}

double PassFloorSeconds(const PassFloor& f, int passes) {
    const auto t0 = std::chrono::steady_clock::now();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glUseProgram(f.program);
    glBindVertexArray(f.vao);
    glBindSampler(0, 0);
    glViewport(0, 0, f.size, f.size);
    for (int i = 0; i < passes; ++i) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, f.fbo[i & 1]);
        glBindTextureUnit(0, f.texture[1 - (i & 1)]);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glBindTextureUnit(0, 0);
    glFinish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/// The structure integration beside its pass floor, in turn: 2 L - 1 passes (L - 1 steps into
/// the step target, L copies into the line texture), each of count x count texels.
void BM_FieldStructuresFloor(benchmark::State& state) {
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
    static PassFloor floor = MakePassFloor(count);
    const int passes = 2 * length - 1;
    double ours = 0, bare = 0;
    SecondsOf(dev, [&] { p.AdvectStructures(&dev); });
    PassFloorSeconds(floor, passes);
    dev.InvalidateState();
    for (auto _ : state) {
        const double t = SecondsOf(dev, [&] { p.AdvectStructures(&dev); });
        state.SetIterationTime(t);
        ours += t;
        bare += PassFloorSeconds(floor, passes);
        dev.InvalidateState(); // GL changed behind the device
    }
    const double it = double(state.iterations());
    state.counters["ours_ms"] = ours / it * 1e3;
    state.counters["floor_ms"] = bare / it * 1e3;
    state.counters["ratio_to_floor"] = bare > 0 ? ours / bare : 0.0;
    state.counters["structure_steps_per_s"] = benchmark::Counter(
        double(count) * count * length, benchmark::Counter::kIsIterationInvariantRate);
    p.SetDrawMode(0);
}
BENCHMARK(BM_FieldStructuresFloor)
    ->Args({32, 64})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

/// Where a structure step's time goes: each pass of the integration waited for on its own
/// (step_us: the integration step into the head target, copy_us: the copy into the line
/// texture) beside a bare pass of the same size waited for likewise (bare_us), and the step
/// passes alone in a row, where none waits for another (step_draw_us: their own work, mostly
/// the field fetches, which llvmpipe runs on one thread because a target of count x count
/// texels fits in one of its 64 x 64 tiles).
void BM_FieldStructurePasses(benchmark::State& state) {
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
    static PassFloor floor = MakePassFloor(count);
    SecondsOf(dev, [&] { p.AdvectStructures(&dev); });
    double step = 0, copy = 0, bare = 0, steps = 0;
    for (auto _ : state) {
        double t = 0;
        dev.SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
        for (int k = 0; k + 1 < length; ++k) {
            const double a = SecondsOf(dev, [&] { p.StructureStep(&dev, k); });
            const double b = SecondsOf(dev, [&] {
                p.CopyToLineTexture(&dev, k + 1, 0, p.m_pLinePositionSurface, p.m_pLineStepTexture);
            });
            step += a;
            copy += b;
            t += a + b;
        }
        steps += SecondsOf(dev, [&] {
            for (int k = 0; k + 1 < length; ++k) {
                p.StructureStep(&dev, k);
            }
        });
        for (int k = 0; k < 2 * (length - 1); ++k) {
            bare += PassFloorSeconds(floor, 1);
        }
        dev.InvalidateState(); // GL changed behind the device
        state.SetIterationTime(t);
    }
    const double passes = double(state.iterations()) * double(length - 1);
    state.counters["step_us"] = step / passes * 1e6;
    state.counters["copy_us"] = copy / passes * 1e6;
    state.counters["bare_us"] = bare / (2.0 * passes) * 1e6;
    state.counters["step_draw_us"] = steps / passes * 1e6;
    p.SetDrawMode(0);
}
BENCHMARK(BM_FieldStructurePasses)
    ->Args({32, 64})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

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
