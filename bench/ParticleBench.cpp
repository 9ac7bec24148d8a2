// Particle throughput on the headless GL: particle-steps per second of the advection pass
// (Euler, embedded Runge-Kutta 3(2), Runge-Kutta 4) through a 128^3 field for 64^2 to 1024^2
// particles, the stream-structure integration and the particle drawing, each timed with
// glFinish. BM_AdvectRatio draws our advection pass (TestProject through Effect and Device)
// and a bare-GL pass with the same arithmetic on the same textures in turn and reports
// their ratio (target: at most 1.15). Targets on a 15-core machine: RK4 at 1024^2 at least
// 60 M particle-steps/s.
#include "platform/gfx/Device.h"
#include "platform/gfx/HeadlessContext.h"
#include "platform/os/Rand.h"
#include "tests/support/particles/ParticleFixture.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <epoxy/gl.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using particles::Scheme;
using particles::TestProject;

constexpr int kFieldSize = 128;

constexpr const char* kBareVertex = R"(#version 450 core
layout(location = 0) in vec3 aPos;
void main() { gl_Position = vec4(aPos, 1.0); }
)";

// The test project's textured advection, written out as plain GLSL (one scheme per program).
constexpr const char* kBareFragment = R"(
layout(binding = 0) uniform sampler2D tParticlePos;
layout(binding = 1) uniform sampler2D tStart;
layout(binding = 2) uniform sampler3D tVField;
uniform vec4 fPartParams;
uniform float fStepSize;
uniform mat4 mSample;
layout(location = 0) out vec4 outPos;
vec3 V(vec3 p) { return textureLod(tVField, p, 0.0).xyz; }
void main() {
    ivec2 t = ivec2(gl_FragCoord.xy);
    vec4 cur = texelFetch(tParticlePos, t, 0);
    float h = fStepSize;
    float life = cur.w - 1.0 / fPartParams.z;
    if (life <= 0.0) {
        vec4 s = texelFetch(tStart, t, 0);
        outPos = vec4((vec4(s.xyz, 1.0) * mSample).xyz, s.w);
        return;
    }
    vec3 p = cur.xyz;
    vec3 next;
#ifdef EULER
    next = p + h * V(p);
#endif
#ifdef RK32
    vec3 k1 = V(p);
    vec3 k2 = V(p + (0.5 * h) * k1);
    vec3 k3 = V(p + (0.75 * h) * k2);
    vec3 p3 = p + h * ((2.0 / 9.0) * k1 + (1.0 / 3.0) * k2 + (4.0 / 9.0) * k3);
    vec3 k4 = V(p3);
    vec3 p2 = p + h * ((7.0 / 24.0) * k1 + 0.25 * k2 + (1.0 / 3.0) * k3 + 0.125 * k4);
    float err = length(p3 - p2);
    next = p3 + 0.0 * err;
#endif
#ifdef RK4
    vec3 k1 = V(p);
    vec3 k2 = V(p + (0.5 * h) * k1);
    vec3 k3 = V(p + (0.5 * h) * k2);
    vec3 k4 = V(p + h * k3);
    next = p + (h / 6.0) * (k1 + 2.0 * k2 + 2.0 * k3 + k4);
#endif
    outPos = vec4(next, life);
}
)";

const char* SchemeDefine(Scheme s) {
    switch (s) {
    case Scheme::Euler:
        return "EULER";
    case Scheme::RungeKutta4:
        return "RK4";
    default:
        return "RK32";
    }
}

const char* SchemeName(int s) {
    static const char* names[] = {"Euler", "RK3(2)", "RK3(2)+error", "RK4"};
    return names[s];
}

struct Scene {
    std::unique_ptr<gfx::HeadlessContext> context;
    std::unique_ptr<gfx::Device> device;
    std::unique_ptr<particles::MediaFolder> media;
    std::unique_ptr<TestProject> project;
    std::string error;
    GLuint bareProgram[4] = {};
    GLuint bareVao = 0, bareVbo = 0, bareFbo[2] = {}, bareSampler = 0, bareFieldSampler = 0;
    int bareSize = 0;
};

GLuint Compile(const char* define) {
    const std::string fs =
        std::string("#version 450 core\n#define ") + define + " 1\n" + kBareFragment;
    const char* fsText = fs.c_str();
    GLuint v = glCreateShader(GL_VERTEX_SHADER), f = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(v, 1, &kBareVertex, nullptr);
    glShaderSource(f, 1, &fsText, nullptr);
    glCompileShader(v);
    glCompileShader(f);
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    return ok ? p : 0;
}

std::unique_ptr<Scene> MakeScene() {
    auto s = std::make_unique<Scene>();
    if (!gltest::CreateHeadlessDevice(512, 512, &s->context, &s->device, &s->error)) {
        return s;
    }
    gfx::Device& dev = *s->device;
    s->media = std::make_unique<particles::MediaFolder>();
    s->project = std::make_unique<TestProject>();
    TestProject& p = *s->project;
    p.SetParticleCount(64, 64);
    gfx::SurfaceDesc desc;
    desc.Width = desc.Height = 512;
    if (FAILED(p.OnCreateDevice(&dev, &desc)) || FAILED(p.OnResetDevice(&dev, &desc))) {
        s->error = "test project: " + dev.GetLastErrorMessage();
        return s;
    }
    p.LoadProject("bench");
    // A smooth swirl in texture units per unit time, in half floats (as the field files hold).
    std::vector<math::Float16> voxels;
    voxels.reserve(std::size_t(kFieldSize) * kFieldSize * kFieldSize * 4);
    for (int z = 0; z < kFieldSize; ++z) {
        for (int y = 0; y < kFieldSize; ++y) {
            for (int x = 0; x < kFieldSize; ++x) {
                const float px = (x + 0.5f) / kFieldSize - 0.5f,
                            py = (y + 0.5f) / kFieldSize - 0.5f;
                const float pz = (z + 0.5f) / kFieldSize - 0.5f;
                for (float c : {-py, px, 0.2f * std::sin(6.0f * px) * std::cos(4.0f * pz), 0.0f}) {
                    voxels.push_back(math::Float32To16(c));
                }
            }
        }
    }
    if (FAILED(dev.CreateVolumeTexture(kFieldSize, kFieldSize, kFieldSize, 1, 0,
                                       gfx::Format::A16B16G16R16F, gfx::Pool::Managed,
                                       p.fieldTexture.Put()))) {
        s->error = "field: " + dev.GetLastErrorMessage();
        return s;
    }
    gfx::LockedBox box;
    p.fieldTexture->LockBox(0, &box, nullptr, 0);
    std::memcpy(box.pBits, voxels.data(), voxels.size() * sizeof(math::Float16));
    p.fieldTexture->UnlockBox(0);
    p.m_fStepSize = 0.01f;

    for (int scheme = 0; scheme < 4; ++scheme) {
        s->bareProgram[scheme] = Compile(SchemeDefine(Scheme(scheme)));
        if (!s->bareProgram[scheme]) {
            s->error = "bare GL program did not link";
            return s;
        }
    }
    const float quad[] = {-1, -1, 0.5f, 1, -1, 0.5f, -1, 1, 0.5f, 1, 1, 0.5f};
    glCreateBuffers(1, &s->bareVbo);
    glNamedBufferData(s->bareVbo, sizeof(quad), quad, GL_STATIC_DRAW);
    glCreateVertexArrays(1, &s->bareVao);
    glVertexArrayVertexBuffer(s->bareVao, 0, s->bareVbo, 0, 12);
    glEnableVertexArrayAttrib(s->bareVao, 0);
    glVertexArrayAttribFormat(s->bareVao, 0, 3, GL_FLOAT, GL_FALSE, 0);
    glVertexArrayAttribBinding(s->bareVao, 0, 0);
    glCreateSamplers(1, &s->bareSampler);
    glSamplerParameteri(s->bareSampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(s->bareSampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glCreateSamplers(1, &s->bareFieldSampler);
    for (GLenum w : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R}) {
        glSamplerParameteri(s->bareFieldSampler, w, GL_CLAMP_TO_EDGE);
    }
    glSamplerParameteri(s->bareFieldSampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(s->bareFieldSampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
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

/// Particle count n x n, seeded afresh; the bare FBOs follow the new targets.
void Prepare(Scene& s, int n) {
    TestProject& p = *s.project;
    if (p.GetParticleCount() != n * n) {
        os::srand(1);
        p.SetParticleCount(n, n);
    }
    if (s.bareSize != n) {
        glDeleteFramebuffers(2, s.bareFbo);
        glCreateFramebuffers(2, s.bareFbo);
        for (int i = 0; i < 2; ++i) {
            glNamedFramebufferTexture(s.bareFbo[i], GL_COLOR_ATTACHMENT0,
                                      p.m_pPositionTexture[i]->GLName(), 0);
        }
        s.bareSize = n;
    }
    s.device->InvalidateState();
}

void OurPass(Scene& s) {
    TestProject& p = *s.project;
    gfx::Device& dev = *s.device;
    dev.SetDepthStencilSurface(nullptr);
    dev.SetRenderState(gfx::RenderState::CullMode, gfx::Cull::None);
    dev.SetRenderState(gfx::RenderState::ZEnable, 0);
    p.BindQuad(&dev);
    p.Advect(&dev, false);
    p.m_iPositionIndex = 1 - p.m_iPositionIndex;
    dev.Finish();
}

void BarePass(Scene& s, int scheme) {
    TestProject& p = *s.project;
    const int cur = p.m_iPositionIndex;
    const GLuint prog = s.bareProgram[scheme];
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.bareFbo[1 - cur]);
    glViewport(0, 0, s.bareSize, s.bareSize);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glUseProgram(prog);
    glProgramUniform4f(prog, glGetUniformLocation(prog, "fPartParams"), p.m_f4ParticleParams.x,
                       p.m_f4ParticleParams.y, p.m_f4ParticleParams.z, p.m_f4ParticleParams.w);
    glProgramUniform1f(prog, glGetUniformLocation(prog, "fStepSize"), p.m_fStepSize);
    glProgramUniformMatrix4fv(prog, glGetUniformLocation(prog, "mSample"), 1, GL_FALSE,
                              p.m_mSample.data());
    glBindTextureUnit(0, p.m_pPositionTexture[cur]->GLName());
    glBindTextureUnit(1, p.m_pStartPosTexture->GLName());
    glBindTextureUnit(2, p.fieldTexture->GLName());
    glBindSampler(0, s.bareSampler);
    glBindSampler(1, s.bareSampler);
    glBindSampler(2, s.bareFieldSampler);
    glBindVertexArray(s.bareVao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    p.m_iPositionIndex = 1 - cur;
    glFinish();
}

void BM_Advect(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (!s) {
        return;
    }
    const int scheme = int(state.range(0)), n = int(state.range(1));
    Prepare(*s, n);
    s->project->scheme = Scheme(scheme);
    OurPass(*s); // warm up
    for (auto _ : state) {
        OurPass(*s);
    }
    state.SetItemsProcessed(state.iterations() * n * n);
    state.SetLabel(SchemeName(scheme));
}

/// Our pass and the bare pass in turn, so that both see the same machine load.
void BM_AdvectRatio(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (!s) {
        return;
    }
    const int scheme = int(state.range(0)), n = int(state.range(1));
    Prepare(*s, n);
    s->project->scheme = Scheme(scheme);
    using Clock = std::chrono::steady_clock;
    double ours = 0, bare = 0;
    OurPass(*s);
    BarePass(*s, scheme);
    s->device->InvalidateState();
    for (auto _ : state) {
        auto t0 = Clock::now();
        OurPass(*s);
        auto t1 = Clock::now();
        BarePass(*s, scheme);
        auto t2 = Clock::now();
        s->device->InvalidateState(); // the bare pass changed GL behind the device
        ours += std::chrono::duration<double>(t1 - t0).count();
        bare += std::chrono::duration<double>(t2 - t1).count();
    }
    const double it = double(state.iterations());
    state.counters["ours_ms"] = ours / it * 1e3;
    state.counters["bare_ms"] = bare / it * 1e3;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0.0;
    state.counters["Msteps_per_s"] = ours > 0 ? it * n * n / ours * 1e-6 : 0.0;
    state.SetLabel(SchemeName(scheme));
}

/// Stream structures: 32 x 32 lines of 64 steps, integrated once per iteration.
void BM_Structures(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (!s) {
        return;
    }
    TestProject& p = *s->project;
    p.SetStructureCount(32, 32);
    p.SetStructureLength(64);
    s->device->InvalidateState();
    p.AdvectStructures(s->device.get());
    for (auto _ : state) {
        p.AdvectStructures(s->device.get());
        s->device->Finish();
    }
    state.SetItemsProcessed(state.iterations() * 32 * 32 * 63);
    p.SetStructureCount(0, 0);
}

/// Drawing n x n particles as coloured points into the back buffer.
void BM_Draw(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (!s) {
        return;
    }
    const int n = int(state.range(0));
    Prepare(*s, n);
    gfx::Device& dev = *s->device;
    gfx::Ref<gfx::Surface> back;
    dev.GetBackBuffer(0, 0, back.Put());
    for (auto _ : state) {
        dev.SetRenderTarget(0, back);
        dev.Clear(0, nullptr, gfx::ClearFlag::Target, 0, 1.0f, 0);
        s->project->RenderParticles(&dev);
        dev.Finish();
    }
    state.SetItemsProcessed(state.iterations() * n * n);
}

// The bare baseline of the particle drawing: one-pixel points whose positions come from the
// position texture by vertex number, white, no depth test, no blending. The texel follows from
// the number as in our pass, by mask and shift (particle textures have sides of powers of two):
// llvmpipe divides integers lane by lane, which would slow the baseline down.
constexpr const char* kBarePointVertex = R"(#version 450 core
layout(binding = 0) uniform sampler2D tParticlePos;
uniform mat4 mViewProj;
void main() {
    int w = textureSize(tParticlePos, 0).x;
    ivec2 t = ivec2(gl_VertexID & (w - 1), gl_VertexID >> findMSB(w));
    vec4 p = texelFetch(tParticlePos, t, 0);
    gl_Position = mViewProj * vec4(p.xyz, 1.0);
    gl_PointSize = 1.0;
}
)";
constexpr const char* kBarePointFragment = R"(#version 450 core
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(1.0); }
)";

/// Our particle drawing (1000 x 700 target with depth, as the program draws) and the bare
/// points into the same colour target, in turn; reports their ratio. range(0): n, for n x n
/// particles; range(1): 0 points, 1 sprites, 2 points with the transfer function, 3 white points.
///
/// Both draw the unit cube through a perspective camera that keeps it inside the view, as the
/// program shows a data set. With the identity view the cube's x = 1 face lies on the right edge
/// of the target: the half-pixel shift of our vertex stage puts those points just outside, and
/// llvmpipe then takes its clipping path for every batch that holds one (measured: 70-80 ms of
/// the vertex thread per million points), while the bare points stay exactly inside. That
/// compared the clipping of a degenerate view, not the drawing.
void BM_DrawRatio(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (!s) {
        return;
    }
    const int n = int(state.range(0)), mode = int(state.range(1));
    Prepare(*s, n);
    TestProject& p = *s->project;
    gfx::Device& dev = *s->device;
    constexpr int kW = 1000, kH = 700;
    static gfx::Ref<gfx::Texture> target;
    static gfx::Ref<gfx::Surface> targetSurface, depth;
    static GLuint bareProgram = 0, bareFbo = 0, emptyVao = 0;
    if (!target) {
        dev.CreateTexture(kW, kH, 1, gfx::Usage::RenderTarget, gfx::Format::A8R8G8B8,
                          gfx::Pool::Default, target.Put());
        target->GetSurfaceLevel(0, targetSurface.Put());
        dev.CreateDepthStencilSurface(kW, kH, gfx::Format::D24S8, 0, 0, false, depth.Put());
        GLuint v = glCreateShader(GL_VERTEX_SHADER), f = glCreateShader(GL_FRAGMENT_SHADER);
        glShaderSource(v, 1, &kBarePointVertex, nullptr);
        glShaderSource(f, 1, &kBarePointFragment, nullptr);
        glCompileShader(v);
        glCompileShader(f);
        bareProgram = glCreateProgram();
        glAttachShader(bareProgram, v);
        glAttachShader(bareProgram, f);
        glLinkProgram(bareProgram);
        glDeleteShader(v);
        glDeleteShader(f);
        glCreateFramebuffers(1, &bareFbo);
        glNamedFramebufferTexture(bareFbo, GL_COLOR_ATTACHMENT0, targetSurface->GLName(), 0);
        glCreateVertexArrays(1, &emptyVao);
    }
    if (!target || !depth) {
        state.SkipWithError("could not make the 1000 x 700 target");
        return;
    }
    p.SetWorldViewMatrices(math::MatrixTranslation(-0.5f, -0.5f, -0.5f),
                           math::MatrixLookAtLH(math::Vector3(0.8f, 1.0f, -2.6f),
                                                math::Vector3(0.0f, 0.0f, 0.0f),
                                                math::Vector3(0.0f, 1.0f, 0.0f)));
    p.SetProjectionMatrix(math::MatrixPerspectiveFovLH(0.785f, float(kW) / float(kH), 0.1f, 10.0f));
    p.SetPointSprites(mode == 1);
    p.SetColorPalette(mode == 2);
    p.SetUseColor(mode != 3);
    auto ours = [&] {
        dev.SetRenderTarget(0, targetSurface);
        dev.SetDepthStencilSurface(depth);
        dev.Clear(0, nullptr, gfx::ClearFlag::Target | gfx::ClearFlag::ZBuffer, 0, 1.0f, 0);
        dev.BeginScene();
        p.RenderParticles(&dev);
        dev.EndScene();
        dev.Finish();
    };
    auto bare = [&] {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, bareFbo);
        glViewport(0, 0, kW, kH);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        const float clear[4] = {0, 0, 0, 0};
        glClearNamedFramebufferfv(bareFbo, GL_COLOR, 0, clear);
        glUseProgram(bareProgram);
        // Column-major upload of the row-vector matrix: the GLSL matrix is its transpose, so
        // mViewProj * v is the row-vector product v * M, as our pass computes it.
        glProgramUniformMatrix4fv(bareProgram, glGetUniformLocation(bareProgram, "mViewProj"), 1,
                                  GL_FALSE, p.m_mWorldViewProj.data());
        glBindTextureUnit(0, p.m_pPositionTexture[p.m_iPositionIndex]->GLName());
        glBindSampler(0, s->bareSampler);
        glBindVertexArray(emptyVao);
        glDrawArrays(GL_POINTS, 0, n * n);
        glFinish();
        dev.InvalidateState(); // GL changed behind the device
    };
    // Wall time, and the drawing thread's own processor time: llvmpipe runs the vertex stage
    // of a draw on the calling thread, so the latter shows the vertex work whatever else the
    // machine is doing.
    using Clock = std::chrono::steady_clock;
    auto threadSeconds = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
    };
    double oursSeconds = 0, bareSeconds = 0, oursThread = 0, bareThread = 0;
    ours();
    bare();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const double c0 = threadSeconds();
        ours();
        const auto t1 = Clock::now();
        const double c1 = threadSeconds();
        bare();
        const auto t2 = Clock::now();
        const double c2 = threadSeconds();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        bareSeconds += std::chrono::duration<double>(t2 - t1).count();
        oursThread += c1 - c0;
        bareThread += c2 - c1;
    }
    const double it = double(state.iterations());
    state.counters["ours_ms"] = oursSeconds / it * 1e3;
    state.counters["bare_ms"] = bareSeconds / it * 1e3;
    state.counters["ratio"] = bareSeconds > 0 ? oursSeconds / bareSeconds : 0.0;
    state.counters["thread_ratio"] = bareThread > 0 ? oursThread / bareThread : 0.0;
    static const char* const labels[] = {"points", "sprites", "palette points", "white points"};
    state.SetLabel(labels[mode]);
    p.SetPointSprites(false);
    p.SetColorPalette(false);
    p.SetUseColor(true);
    p.SetWorldViewMatrices(math::MatrixIdentity(), math::MatrixIdentity()); // as the others draw
    p.SetProjectionMatrix(math::MatrixIdentity());
}

void SchemesAndSizes(benchmark::internal::Benchmark* b) {
    for (int scheme : {0, 1, 3}) {
        for (int n : {64, 256, 512, 1024}) {
            b->Args({scheme, n});
        }
    }
}

BENCHMARK(BM_Advect)
    ->Apply(SchemesAndSizes)
    ->MinTime(0.05)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdvectRatio)
    ->Args({3, 1024})
    ->Args({0, 1024})
    ->MinTime(0.2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Structures)->MinTime(0.05)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawRatio)
    ->Args({1024, 0})
    ->Args({1024, 1})
    ->Args({1024, 2})
    ->Args({1024, 3})
    ->Args({256, 0})
    ->MinTime(0.5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Draw)->Arg(64)->Arg(256)->Arg(512)->Arg(1024)->MinTime(0.05)->UseRealTime()->Unit(
    benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
