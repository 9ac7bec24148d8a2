// Tensor lines of the ".dti" project on the headless GL: 32 x 32 structures of 64 steps with
// deflection (the seed records, then per step one integration pass and four copies into the
// line textures) beside their pass floor: the same number of bare passes of the seed size, a
// GL program with one fetch and one float target, drawn in the same run. Each bare pass reads
// the one before (a ping-pong pair), as every pass of the integration depends on an earlier
// one, so that the driver must finish each before the next as it must for ours.
#include "platform/gfx/Device.h"
#include "platform/gfx/HeadlessContext.h"
#include "projects/ParticleSystem3DTensor.h"
#include "tests/support/particles/ParticleFixture.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <epoxy/gl.h>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSeeds = 32;
constexpr int kSteps = 64;

class BenchLinesProject : public ParticleSystem3DTensor {
public:
    using ParticleSystem3DTensor::m_bDeflectDirection;
    /// Draws of one integration: the seed records, the copies of tile 0, then per further
    /// step the step pass and its copies.
    int PassCount() const {
        const int copies = StructureDirections() ? 4 : 3;
        return 1 + copies * m_iStructureLength + (m_iStructureLength - 1);
    }
};

struct Scene {
    std::unique_ptr<gfx::HeadlessContext> context;
    std::unique_ptr<gfx::Device> device;
    std::unique_ptr<particles::MediaFolder> media;
    std::unique_ptr<BenchLinesProject> project;
    std::string error;
};

/// Cigars turning about z (fibres on circles), X x Y x Z voxels.
void WriteTensors(const std::string& path, int X, int Y, int Z) {
    std::ofstream out(path, std::ios::binary);
    const std::int32_t header[3] = {X, Y, Z};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    std::vector<float> row(std::size_t(X) * 7);
    for (int z = 0; z < Z; ++z) {
        for (int y = 0; y < Y; ++y) {
            for (int x = 0; x < X; ++x) {
                const float a = std::atan2(y - Y / 2.0f, x - X / 2.0f) + 1.5707963f;
                const float c = std::cos(a), s = std::sin(a);
                const float par = 1.7f, perp = 0.3f, d = par - perp;
                const float r[7] = {1.0f, perp + d * c * c, d * c * s, 0.0f, perp + d * s * s, 0.0f,
                                    perp};
                std::memcpy(&row[std::size_t(x) * 7], r, sizeof r);
            }
            out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size() * 4));
        }
    }
}

std::unique_ptr<Scene> MakeScene() {
    auto s = std::make_unique<Scene>();
    if (!gltest::CreateHeadlessDevice(512, 512, &s->context, &s->device, &s->error)) {
        return s;
    }
    s->media = std::make_unique<particles::MediaFolder>();
    const std::string path = s->media->path() + "/swirl.dti";
    WriteTensors(path, 64, 64, 32);
    s->project = std::make_unique<BenchLinesProject>();
    BenchLinesProject& p = *s->project;
    p.SetParticleCount(16, 16);
    p.SetDrawMode(1);
    p.SetStructureCount(kSeeds, kSeeds);
    p.SetStructureLength(kSteps);
    gfx::SurfaceDesc desc;
    desc.Width = desc.Height = 512;
    if (FAILED(p.OnCreateDevice(s->device.get(), &desc)) ||
        FAILED(p.OnResetDevice(s->device.get(), &desc))) {
        s->error = "tensor project: " + s->device->GetLastErrorMessage();
        return s;
    }
    if (!p.LoadProject(path.c_str())) {
        s->error = "tensor project: the dataset did not load";
        return s;
    }
    p.SetStepSize(0.5f);
    p.SetMinConfidence(10);
    p.m_bDeflectDirection = true;
    return s;
}

/// A bare pass of the seed size: one fetch, one float target.
struct BarePass {
    GLuint program = 0, vao = 0, fbo[2] = {}, target[2] = {};
};

BarePass MakeBarePass(int size) {
    static const char* vs = R"(#version 450 core
void main() {
    vec2 p = vec2(gl_VertexID & 1, gl_VertexID >> 1) * 2.0 - 1.0;
    gl_Position = vec4(p, 0.0, 1.0);
}
)";
    static const char* fs = R"(#version 450 core
layout(binding = 0) uniform sampler2D tIn;
layout(location = 0) out vec4 o0;
void main() { o0 = texelFetch(tIn, ivec2(gl_FragCoord.xy), 0) + vec4(1e-3); }
)";
    BarePass f;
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
    glCreateTextures(GL_TEXTURE_2D, 2, f.target);
    glCreateFramebuffers(2, f.fbo);
    std::vector<float> start(std::size_t(size) * size * 4, 0.5f);
    for (int i = 0; i < 2; ++i) {
        glTextureStorage2D(f.target[i], 1, GL_RGBA32F, size, size);
        glTextureSubImage2D(f.target[i], 0, 0, 0, size, size, GL_RGBA, GL_FLOAT, start.data());
        glNamedFramebufferTexture(f.fbo[i], GL_COLOR_ATTACHMENT0, f.target[i], 0);
    }
    return f;
}

double BarePassesSeconds(const BarePass& f, int size, int count) {
    const auto t0 = std::chrono::steady_clock::now();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glUseProgram(f.program);
    glBindVertexArray(f.vao);
    glBindSampler(0, 0);
    glViewport(0, 0, size, size);
    for (int i = 0; i < count; ++i) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, f.fbo[i & 1]);
        glBindTextureUnit(0, f.target[(i + 1) & 1]);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glBindTextureUnit(0, 0);
    glFinish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double IntegrateSeconds(gfx::Device& dev, BenchLinesProject& p) {
    const auto t0 = std::chrono::steady_clock::now();
    dev.BeginScene();
    dev.SetDepthStencilSurface(nullptr);
    p.AdvectStructures(&dev);
    dev.EndScene();
    dev.Finish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_TensorLines(benchmark::State& state) {
    static std::unique_ptr<Scene> scene = MakeScene();
    if (!scene->error.empty()) {
        state.SkipWithError(scene->error.c_str());
        return;
    }
    BenchLinesProject& p = *scene->project;
    gfx::Device& dev = *scene->device;
    const int passes = p.PassCount();
    BarePass bare = MakeBarePass(kSeeds);
    gfx::Ref<gfx::Surface> back;
    dev.GetRenderTarget(0, back.Put());
    IntegrateSeconds(dev, p); // the driver's code for these states, built once
    BarePassesSeconds(bare, kSeeds, passes);
    dev.InvalidateState();
    double ours = 0, floor = 0;
    for (auto _ : state) {
        dev.SetRenderTarget(0, back);
        const double t = IntegrateSeconds(dev, p);
        state.SetIterationTime(t);
        ours += t;
        floor += BarePassesSeconds(bare, kSeeds, passes);
        dev.InvalidateState(); // GL changed behind the device
    }
    const double it = double(state.iterations());
    state.counters["ours_ms"] = ours / it * 1e3;
    state.counters["floor_ms"] = floor / it * 1e3;
    state.counters["ratio_to_floor"] = floor > 0 ? ours / floor : 0.0;
    state.SetLabel(fmt::format("{} passes of {}x{}", passes, kSeeds, kSeeds));
    glDeleteProgram(bare.program);
    glDeleteVertexArrays(1, &bare.vao);
    glDeleteFramebuffers(2, bare.fbo);
    glDeleteTextures(2, bare.target);
}
BENCHMARK(BM_TensorLines)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

} // namespace

BENCHMARK_MAIN();
