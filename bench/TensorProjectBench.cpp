// The ".dti" project on the headless GL: the tensor advection (scheme "Fractional Anisotropy"
// with deflection, pass 18: positions, colour map and directions) beside a bare GL pass of the
// same size with the same fetches (two 3D tensor texels, position and direction texels) into
// the same three float targets, and the load of a 128 x 128 x 64 dataset (read, scan, textures)
// beside a plain read and copy of the same file.
#include "projects/ParticleSystem3DTensor.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <epoxy/gl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/gfx/Device.h"
#include "platform/gfx/HeadlessContext.h"
#include "platform/os/Rand.h"
#include "tests/support/particles/ParticleFixture.h"

namespace {

// The using declaration makes the base's m_bDeflectDirection public here, so that BM_TensorAdvect
// can assign it directly on the project.
class BenchTensorProject : public ParticleSystem3DTensor {
public:
    using ParticleSystem3DTensor::m_bDeflectDirection;
};

// Members are destroyed in reverse order, so the project goes before the device and the device
// before the context; keep this order when adding fields. A non-empty error marks a scene whose
// setup stopped early, and the pointers after that step may still be null.
struct Scene {
    std::unique_ptr<gfx::HeadlessContext> context;
    std::unique_ptr<gfx::Device> device;
    std::unique_ptr<particles::MediaFolder> media;
    std::unique_ptr<BenchTensorProject> project;
    std::string path;
    std::string error;
};

/// A field of cigars turning about z, X x Y x Z voxels.
void WriteTensors(const std::string& path, int X, int Y, int Z) {
    std::ofstream out(path, std::ios::binary);
    const std::int32_t header[3] = {X, Y, Z};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    // Seven floats per voxel, and the one row is refilled for each y, so x runs fastest in the
    // file, then y, then z. At 128 x 128 x 64 the file holds 12 header bytes and 1048576 * 28
    // bytes of voxels.
    std::vector<float> row(std::size_t(X) * 7);
    for (int z = 0; z < Z; ++z) {
        for (int y = 0; y < Y; ++y) {
            for (int x = 0; x < X; ++x) {
                // The angle about the volume's centre plus a quarter turn gives the tangent of the
                // circle through the voxel. At y = Y / 2 and x > X / 2, atan2 gives 0, so (c, s)
                // is about (0, 1) and the cigar lies along y.
                const float a = std::atan2(y - Y / 2.0f, x - X / 2.0f) + 1.5707963f;
                const float c = std::cos(a), s = std::sin(a);
                const float par = 1.7f, perp = 0.3f, d = par - perp;
                // After the leading 1 comes the upper triangle xx, xy, xz, yy, yz, zz of perp * I
                // + d * e * e^T with e = (c, s, 0). For e = (0, 1, 0) that is 0.3, 0, 0, 1.7, 0,
                // 0.3.
                const float r[7] = {1.0f, perp + d * c * c, d * c * s, 0.0f, perp + d * s * s, 0.0f, perp};
                std::memcpy(&row[std::size_t(x) * 7], r, sizeof r);
            }
            out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size() * 4));
        }
    }
}

// Never returns null: a failed step leaves its message in error and returns the scene as far as it
// got, which GetScene checks before handing it out.
std::unique_ptr<Scene> MakeScene() {
    auto s = std::make_unique<Scene>();
    if (!gltest::CreateHeadlessDevice(512, 512, &s->context, &s->device, &s->error)) {
        return s;
    }
    s->media = std::make_unique<particles::MediaFolder>();
    s->path = s->media->path() + "/swirl.dti";
    // The stream closes when WriteTensors returns, so the file is complete before LoadProject
    // opens it.
    WriteTensors(s->path, 128, 128, 64);
    s->project = std::make_unique<BenchTensorProject>();
    BenchTensorProject& p = *s->project;
    p.SetParticleCount(64, 64);
    gfx::SurfaceDesc desc;
    desc.Width = desc.Height = 512;
    if (FAILED(p.OnCreateDevice(s->device.get(), &desc)) ||
        FAILED(p.OnResetDevice(s->device.get(), &desc))) {
        s->error = "tensor project: " + s->device->GetLastErrorMessage();
        return s;
    }
    if (!p.LoadProject(s->path.c_str())) {
        s->error = "tensor project: the dataset did not load";
        return s;
    }
    p.SetStepSize(0.5f);
    return s;
}

// The scene is built on the first call and shared by both benchmarks and all their repeated runs.
// A failed setup is not tried again; each later run is skipped with the same message.
Scene* GetScene(benchmark::State& state) {
    static std::unique_ptr<Scene> scene = MakeScene();
    if (!scene->error.empty()) {
        state.SkipWithError(scene->error.c_str());
        return nullptr;
    }
    return scene.get();
}

// Finish lies inside the timed span, so that GL work f has merely queued is counted too.
template <class F> double SecondsOf(gfx::Device& dev, F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    dev.Finish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/// A bare pass: two 3D fetches of 64^3 half textures at the particle's position, the position
/// and direction texels, three float outputs.
struct BarePass {
    // Plain GL names without a destructor: a copy refers to the same objects, and whoever calls
    // MakeBarePass must delete them while the context is current.
    GLuint program = 0, vao = 0, fbo = 0, targets[3] = {}, inputs[2] = {}, volumes[2] = {};
    int size = 0;
};

BarePass MakeBarePass(int size) {
    // The corners come from gl_VertexID alone: 0 to 3 give (-1,-1), (1,-1), (-1,1), (1,1), a strip
    // that fills the viewport without a vertex buffer.
    static const char* vs = R"(#version 450 core
void main() {
    vec2 p = vec2(gl_VertexID & 1, gl_VertexID >> 1) * 2.0 - 1.0;
    gl_Position = vec4(p, 0.0, 1.0);
}
)";
    // Each fetched value reaches an output, otherwise the GLSL compiler could drop the fetch and
    // the pass would cost less than it claims.
    static const char* fs = R"(#version 450 core
layout(binding = 0) uniform sampler2D tPos;
layout(binding = 1) uniform sampler2D tDir;
layout(binding = 2) uniform sampler3D tA;
layout(binding = 3) uniform sampler3D tB;
layout(location = 0) out vec4 o0;
layout(location = 1) out vec4 o1;
layout(location = 2) out vec4 o2;
void main() {
    ivec2 t = ivec2(gl_FragCoord.xy);
    vec4 p = texelFetch(tPos, t, 0);
    vec4 d = texelFetch(tDir, t, 0);
    vec4 a = textureLod(tA, p.xyz, 0.0), b = textureLod(tB, p.xyz, 0.0);
    o0 = p + 1e-3 * a;
    o1 = b;
    o2 = d + 1e-3 * (a + b);
}
)";
    BarePass f;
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
    // The array object stays without attributes, but a core profile refuses to draw unless one is
    // bound.
    glCreateVertexArrays(1, &f.vao);
    glCreateTextures(GL_TEXTURE_2D, 3, f.targets);
    glCreateTextures(GL_TEXTURE_2D, 2, f.inputs);
    glCreateTextures(GL_TEXTURE_3D, 2, f.volumes);
    glCreateFramebuffers(1, &f.fbo);
    // The random texels double as 3D texture coordinates, so neighbouring fragments read scattered
    // parts of the volumes. Both input textures receive the same values.
    std::vector<float> seeds(std::size_t(size) * size * 4);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        seeds[i] = float(os::rand()) / 32767.0f;
    }
    for (int i = 0; i < 3; ++i) {
        glTextureStorage2D(f.targets[i], 1, GL_RGBA32F, size, size);
        glNamedFramebufferTexture(f.fbo, GL_COLOR_ATTACHMENT0 + GLenum(i), f.targets[i], 0);
    }
    for (int i = 0; i < 2; ++i) {
        glTextureStorage2D(f.inputs[i], 1, GL_RGBA32F, size, size);
        glTextureSubImage2D(f.inputs[i], 0, 0, 0, size, size, GL_RGBA, GL_FLOAT, seeds.data());
        glTextureParameteri(f.inputs[i], GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTextureParameteri(f.inputs[i], GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTextureStorage3D(f.volumes[i], 1, GL_RGBA16F, 128, 128, 64);
        glTextureParameteri(f.volumes[i], GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTextureParameteri(f.volumes[i], GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    const GLenum buffers[3] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};
    // A framebuffer object writes to attachment 0 alone by default; without this call o1 and o2
    // would be discarded.
    glNamedFramebufferDrawBuffers(f.fbo, 3, buffers);
    return f;
}

// Sets the GL state it needs directly, bypassing gfx::Device, so the caller must call
// InvalidateState before using the device again.
double BarePassSeconds(const BarePass& f) {
    const auto t0 = std::chrono::steady_clock::now();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glUseProgram(f.program);
    glBindVertexArray(f.vao);
    // A sampler object left on a unit would override the filters set on the textures; 0 brings the
    // textures' own parameters back.
    for (GLuint u = 0; u < 4; ++u) {
        glBindSampler(u, 0);
    }
    glViewport(0, 0, f.size, f.size);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, f.fbo);
    glBindTextureUnit(0, f.inputs[0]);
    glBindTextureUnit(1, f.inputs[1]);
    glBindTextureUnit(2, f.volumes[0]);
    glBindTextureUnit(3, f.volumes[1]);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    for (GLuint u = 0; u < 4; ++u) {
        glBindTextureUnit(u, 0);
    }
    glFinish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Each iteration times one OnFrameMove and then one bare pass, so both sums cover the same
// iterations and share the machine's conditions.
void BM_TensorAdvect(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (s == nullptr) {
        return;
    }
    BenchTensorProject& p = *s->project;
    gfx::Device& dev = *s->device;
    const int n = int(state.range(0));
    // The project is shared, so the count changes only when the size does: 4096 particles from
    // MakeScene, then 65536 for 256 and 1048576 for 1024.
    if (p.GetParticleCount() != n * n) {
        os::srand(1);
        p.SetParticleCount(n, n);
    }
    p.SetColorMapScheme(3);
    p.m_bDeflectDirection = true;
    p.SetDrawMode(0);
    p.SetAdvect(true);
    BarePass bare = MakeBarePass(n);
    // As in the frame move: the particle passes run without a depth buffer.
    dev.SetDepthStencilSurface(nullptr);
    // One untimed run of each keeps first-use work, such as building shader code for these states,
    // out of the sums.
    SecondsOf(dev, [&] { p.OnFrameMove(&dev, 0.0, 0.0f); });
    BarePassSeconds(bare);
    dev.InvalidateState();
    double ours = 0, floor = 0;
    for (auto _ : state) {
        const double t = SecondsOf(dev, [&] { p.OnFrameMove(&dev, 0.0, 0.0f); });
        state.SetIterationTime(t);
        ours += t;
        floor += BarePassSeconds(bare);
        dev.InvalidateState(); // GL changed behind the device
        // Done again outside the timed span, so that every iteration starts without a depth
        // buffer, like the first.
        dev.SetDepthStencilSurface(nullptr);
    }
    // The ratio needs no division by the iterations, as both sums have the same count: 0.030 s
    // against 0.020 s over 10 iterations gives 3 ms, 2 ms and 1.5.
    const double it = double(state.iterations());
    state.counters["ours_ms"] = ours / it * 1e3;
    state.counters["bare_ms"] = floor / it * 1e3;
    state.counters["ratio_to_bare"] = floor > 0 ? ours / floor : 0.0;
    state.SetLabel(fmt::format("pass {}", p.AdvectPass(false)));
    glDeleteProgram(bare.program);
    glDeleteVertexArrays(1, &bare.vao);
    glDeleteFramebuffers(1, &bare.fbo);
    glDeleteTextures(3, bare.targets);
    glDeleteTextures(2, bare.inputs);
    glDeleteTextures(2, bare.volumes);
}
// With manual time the library reports, and counts towards MinTime, just what SetIterationTime
// receives; the bare passes stay out of it.
BENCHMARK(BM_TensorAdvect)->Arg(256)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.3);

// The timed part is a new project's whole life on the shared device: creation, load, release and
// destructor. It ends when those calls return, without the Finish that SecondsOf adds.
void BM_TensorLoad(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (s == nullptr) {
        return;
    }
    double ours = 0, plain = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        {
            ParticleSystem3DTensor fresh;
            gfx::SurfaceDesc desc;
            desc.Width = desc.Height = 512;
            fresh.OnCreateDevice(s->device.get(), &desc);
            fresh.LoadProject(s->path.c_str());
            fresh.OnDestroyDevice();
        }
        const auto t1 = std::chrono::steady_clock::now();
        {
            std::ifstream in(s->path, std::ios::binary);
            // istreambuf_iterator reads raw bytes without skipping whitespace. The extra
            // parentheses keep the line from being parsed as a function declaration.
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::vector<char> copy(bytes);
            benchmark::DoNotOptimize(copy.data());
        }
        const auto t2 = std::chrono::steady_clock::now();
        const double a = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(a);
        ours += a;
        plain += std::chrono::duration<double>(t2 - t1).count();
    }
    const double it = double(state.iterations());
    state.counters["ours_ms"] = ours / it * 1e3;
    state.counters["read_copy_ms"] = plain / it * 1e3;
    state.counters["ratio_to_read_copy"] = plain > 0 ? ours / plain : 0.0;
}
BENCHMARK(BM_TensorLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
