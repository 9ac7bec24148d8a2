// The height-field project on the headless GL, each figure beside a bare baseline run in the
// same process:
//   BM_TerrainDraw     the terrain of a 1024^2 map at reduction 1 (1M vertices, 1,023 strip
//                      draws) beside a trivial program drawing the same buffers with the same
//                      draws (ratio_to_bare)
//   BM_Advect2DHF      one advection step of 1024^2 particles beside a bare pass of that size
//                      that makes the same texel fetches and writes both targets (ratio_to_bare)
//   BM_TerrainRebuild  rebuilding the height/normal map and the terrain of a 1024^2 map (what a
//                      map or reduction change costs) beside a plain copy of its texels
//                      (ratio_to_copy)
// Ratios compare the fastest iteration of each side, which other work on a shared machine
// disturbs least.
#include "platform/assets/Image.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/HeadlessContext.h"
#include "platform/gfx/Program.h"
#include "platform/os/Rand.h"
#include "projects/GroundFile.h"
#include "projects/ParticleSystem2DHF.h"
#include "tests/support/particles/ParticleFixture.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Side of the square height map in texels. WriteProject uses it for the pixel buffer, both loops
// and the PNG size, so these stay in step when it changes.
constexpr int kMap = 1024;

// Republishes inherited members as public, so that the baselines can bind the very buffers,
// textures and surfaces the project draws with. It adds no state or behaviour of its own.
class BenchProject : public ParticleSystem2DHF {
public:
    using ParticleSystem2DHF::m_iDirectionIndex;
    using ParticleSystem2DHF::m_iPositionIndex;
    using ParticleSystem2DHF::m_pDirectionSurface;
    using ParticleSystem2DHF::m_pDirectionTexture;
    using ParticleSystem2DHF::m_pGeometryIB;
    using ParticleSystem2DHF::m_pGeometryVB;
    using ParticleSystem2DHF::m_pHeightMap;
    using ParticleSystem2DHF::m_pPositionSurface;
    using ParticleSystem2DHF::m_pPositionTexture;
    using ParticleSystem2DHF::m_pQuadVB;
    using ParticleSystem2DHF::m_pStartDirTexture;
    using ParticleSystem2DHF::m_pStartPosTexture;
};

// Members are destroyed in reverse order: the programs and the project go first, then the media
// folder, the device and last the context. Keep this order, since GL objects have to be released
// while their context still exists.
struct Scene {
    std::unique_ptr<gfx::HeadlessContext> context;
    std::unique_ptr<gfx::Device> device;
    std::unique_ptr<particles::MediaFolder> media;
    std::unique_ptr<BenchProject> project;
    std::unique_ptr<gfx::Program> bareTerrain, bareAdvect;
    // Holds the full product world * view * projection, not a view matrix alone. BM_TerrainDraw
    // feeds its rows to the bare program.
    math::Matrix view;
    // Empty means the scene is usable; GetScene skips the benchmark with this text otherwise.
    std::string error;
};

// Writes three images and the record that names them into the folder, and returns the path of the
// record for LoadProject. The images take their file names from the record itself, so the two
// cannot disagree.
std::string WriteProject(const std::string& folder) {
    GroundRecord r;
    r.names = GroundSideNames("bench");
    r.fHeightScale = 0.3f;
    r.f4ExtForce = {0.0f, -1.0f, 0.0f, 0.3f};
    r.f4DirectionDisturbance = {0.5f, 0.0f, 0.5f, 0.0f};
    // The vertex count is the product of the two sides. BM_Advect2DHF later replaces this small
    // set by its own particle count.
    r.iParticleTexWidth = r.iParticleTexHeight = 64;
    r.iParticleVertexCount = 64 * 64;
    r.fLifetime = 500.0f;
    r.fPointSize = 2.0f;
    // Filled with 255 so that the loop has to set just the first channel of a texel; the other
    // three stay at 255.
    std::vector<std::uint8_t> rgba(std::size_t(kMap) * kMap * 4, 255);
    for (int y = 0; y < kMap; ++y) {
        for (int x = 0; x < kMap; ++x) {
            const float u = float(x) / kMap, v = float(y) / kMap;
            // The sine and cosine product lies in [-1, 1], so the value stays within 7 to 247 and
            // the conversion to a byte cannot overflow. At x = y = 0 the sine is 0 and the byte is
            // 127.
            rgba[(std::size_t(y) * kMap + std::size_t(x)) * 4] =
                std::uint8_t(127.0f + 120.0f * std::sin(9.0f * u) * std::cos(7.0f * v));
        }
    }
    assets::SavePng(folder + "/" + r.names[0], kMap, kMap, rgba.data());
    // One row of 256 RGBA texels, the same grey in each; both remaining images share it.
    std::vector<std::uint8_t> palette(256 * 4, 200);
    assets::SavePng(folder + "/" + r.names[1], 256, 1, palette.data());
    assets::SavePng(folder + "/" + r.names[2], 256, 1, palette.data());
    std::vector<std::uint8_t> bytes;
    SerializeGroundRecord(r, &bytes, nullptr);
    const std::string path = folder + "/bench.ground";
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the path is returned and the project opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// The baselines: the same vertex input and the same texel fetches, nothing else.
constexpr const char* kBareTerrainVS = R"(#version 450 core
layout(location = 0) in vec3 inPosition;
layout(location = 4) in vec2 inTex;
uniform vec4 r0, r1, r2, r3;
out vec2 vTex;
void main() {
    gl_Position = inPosition.x * r0 + inPosition.y * r1 + inPosition.z * r2 + r3;
    vTex = inTex;
}
)";
// Uses vTex in the output, so the interpolated coordinate remains part of the work being measured.
constexpr const char* kBareTerrainFS = R"(#version 450 core
in vec2 vTex;
out vec4 c0;
void main() { c0 = vec4(vTex, 0.5, 1.0); }
)";
// Takes the position alone; the fragment shader addresses its texels by gl_FragCoord and needs no
// texture coordinate.
constexpr const char* kBareAdvectVS = R"(#version 450 core
layout(location = 0) in vec3 inPosition;
void main() { gl_Position = vec4(inPosition.xy, 0.5, 1.0); }
)";
// Makes 24 fetches per particle: one from each of the four particle textures and 5 * 4 = 20 from
// the height map. All of them feed c0 or c1, because a fetch whose result is unused could be
// removed by the shader compiler and would make the baseline too cheap.
constexpr const char* kBareAdvectFS = R"(#version 450 core
layout(binding = 0) uniform sampler2D tPos;
layout(binding = 1) uniform sampler2D tDir;
layout(binding = 2) uniform sampler2D tStart;
layout(binding = 3) uniform sampler2D tStartDir;
layout(binding = 4) uniform sampler2D tHeight;
layout(location = 0) out vec4 c0;
layout(location = 1) out vec4 c1;
void main() {
    ivec2 t = ivec2(gl_FragCoord.xy);
    vec4 p = texelFetch(tPos, t, 0);
    vec4 d = texelFetch(tDir, t, 0);
    vec4 s = texelFetch(tStart, t, 0) + texelFetch(tStartDir, t, 0);
    // Five bilinear heights of four fetches each, as the step makes them.
    ivec2 size = textureSize(tHeight, 0) - 2;
    ivec2 h = clamp(ivec2(p.xz * vec2(size)), ivec2(1), size - 1);
    float sum = 0.0;
    for (int k = 0; k < 5; ++k) {
        ivec2 o = h + ivec2(k - 2, (k & 1));
        sum += texelFetch(tHeight, o, 0).r + texelFetch(tHeight, o + ivec2(1, 0), 0).r +
               texelFetch(tHeight, o + ivec2(0, 1), 0).r + texelFetch(tHeight, o + ivec2(1, 1), 0).r;
    }
    c0 = p + vec4(sum) + s;
    c1 = d + vec4(sum);
}
)";

// Returns a scene in all cases, never null. A failure is told by its error text, and the members
// not yet built at that point stay null.
std::unique_ptr<Scene> MakeScene() {
    auto s = std::make_unique<Scene>();
    if (!gltest::CreateHeadlessDevice(512, 512, &s->context, &s->device, &s->error)) {
        return s;
    }
    s->media = std::make_unique<particles::MediaFolder>();
    const std::string path = WriteProject(s->media->path());
    s->project = std::make_unique<BenchProject>();
    BenchProject& p = *s->project;
    gfx::SurfaceDesc desc;
    desc.Width = desc.Height = 512;
    // The || chain stops at the first failure, so the project is loaded only after the device
    // callbacks have both succeeded.
    if (FAILED(p.OnCreateDevice(s->device.get(), &desc)) ||
        FAILED(p.OnResetDevice(s->device.get(), &desc)) || !p.LoadProject(path.c_str())) {
        s->error = "height-field project: " + s->device->GetLastErrorMessage() + p.GetLoadError();
        return s;
    }
    // Looking down on the terrain at an angle; it covers most of the target.
    const math::Matrix world = math::MatrixTranslation(-0.5f, 0.0f, -0.5f);
    // The eye is one unit up and one unit back from the origin, so it looks down at 45 degrees.
    const math::Matrix view =
        math::MatrixLookAtLH(math::Vector3(0.0f, 1.0f, -1.0f), math::Vector3(0.0f, 0.0f, 0.0f),
                             math::Vector3(0.0f, 1.0f, 0.0f));
    // Aspect ratio 1 goes with the 512 x 512 target.
    const math::Matrix proj = math::MatrixPerspectiveFovLH(0.9f, 1.0f, 0.1f, 10.0f);
    p.SetWorldViewMatrices(world, view);
    p.SetProjectionMatrix(proj);
    // Multiplied in row-vector order, which is why kBareTerrainVS scales the rows r0, r1 and r2 by
    // x, y and z and adds r3.
    s->view = world * view * proj;
    std::string log;
    s->bareTerrain = gfx::Program::Create(kBareTerrainVS, kBareTerrainFS, "bare terrain", &log);
    s->bareAdvect = gfx::Program::Create(kBareAdvectVS, kBareAdvectFS, "bare advect", &log);
    if (!s->bareTerrain || !s->bareAdvect) {
        s->error = "baseline programs: " + log;
    }
    return s;
}

// Builds the scene on the first call and shares it among all benchmarks here, so setup is paid
// once and stays outside the timed loops. A failed setup is remembered too: each benchmark is then
// skipped, and the caller must return on null.
Scene* GetScene(benchmark::State& state) {
    static std::unique_ptr<Scene> scene = MakeScene();
    if (!scene->error.empty()) {
        state.SkipWithError(scene->error.c_str());
        return nullptr;
    }
    return scene.get();
}

/// The fastest of the times seen.
struct Fastest {
    // Starts far above any real time, so the first Add always replaces it.
    double seconds = 1e30;
    void Add(double t) { seconds = std::min(seconds, t); }
};

// Finish comes before the second clock reading, so the interval covers the completed GPU work and
// not just its submission. Nothing is drained before the first reading: work queued earlier, such
// as a Clear, can fall into the interval.
template <class F> double SecondsOf(gfx::Device& dev, F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    dev.Finish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_TerrainDraw(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (s == nullptr) {
        return;
    }
    BenchProject& p = *s->project;
    gfx::Device& dev = *s->device;
    gfx::Ref<gfx::Surface> back, depth;
    dev.GetBackBuffer(0, 0, back.Put());
    dev.GetDepthStencilSurface(depth.Put());
    // A is the number of vertices in a row and B the number of rows.
    const auto A = std::uint32_t(p.GetTerrainVertexCountX());
    const auto B = std::uint32_t(p.GetTerrainVertexCountY());
    const gfx::Program& bare = *s->bareTerrain;
    const math::Matrix& m = s->view;
    // The matrix is the same for all iterations, so it is uploaded once, outside the timing.
    for (int r = 0; r < 4; ++r) {
        bare.SetFloat4("r" + std::to_string(r), m.m[r][0], m.m[r][1], m.m[r][2], m.m[r][3]);
    }
    Fastest ours, baseline;
    for (auto _ : state) {
        dev.SetRenderTarget(0, back);
        dev.SetDepthStencilSurface(depth);
        dev.Clear(0, nullptr, gfx::ClearFlag::Target | gfx::ClearFlag::ZBuffer, 0, 1.0f, 0);
        const double t = SecondsOf(dev, [&] { p.RenderHeightField(&dev); });
        // Only the project's draw is reported as the iteration time; the baseline shows up in
        // ratio_to_bare alone.
        state.SetIterationTime(t);
        ours.Add(t);
        // Clears again so that the bare draw starts from the same empty depth buffer. The depths
        // left by the first draw would otherwise reject its fragments.
        dev.Clear(0, nullptr, gfx::ClearFlag::Target | gfx::ClearFlag::ZBuffer, 0, 1.0f, 0);
        baseline.Add(SecondsOf(dev, [&] {
            dev.SetRenderState(gfx::RenderState::ZEnable, 1);
            dev.SetRenderState(gfx::RenderState::ZWriteEnable, 1);
            dev.SetRenderState(gfx::RenderState::CullMode, gfx::Cull::None);
            dev.SetProgram(bare.Name());
            dev.SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
            // The stride of 20 bytes is three position floats and two texture floats.
            dev.SetStreamSource(0, p.m_pGeometryVB, 0, 20);
            dev.SetIndices(p.m_pGeometryIB);
            // One strip joins rows r and r + 1. With A = 1024 it has 2,048 indices and 2,046
            // triangles, its vertices start at r * 1024 and its indices at r * 2048. B rows give B
            // - 1 strips.
            for (std::uint32_t r = 0; r + 1 < B; ++r) {
                dev.DrawIndexedPrimitive(gfx::PrimitiveType::TriangleStrip, 0, r * A, 2 * A,
                                         2 * r * A, 2 * (A - 1));
            }
            // Unbinds what the baseline bound, so the project's next draw does not start with it.
            dev.SetProgram(0);
            dev.SetIndices(nullptr);
            dev.SetStreamSource(0, nullptr, 0, 0);
        }));
    }
    state.counters["vertices"] = double(A) * B;
    state.counters["strip_draws"] = double(B - 1);
    state.counters["ratio_to_bare"] = ours.seconds / baseline.seconds;
}
// Manual time is needed because the loop body also runs the clears and the baseline.
BENCHMARK(BM_TerrainDraw)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Advect2DHF(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (s == nullptr) {
        return;
    }
    BenchProject& p = *s->project;
    gfx::Device& dev = *s->device;
    const int n = int(state.range(0));
    // The library may call this function several times while it settles on an iteration count; the
    // particles are rebuilt only when their number changes. The fixed seed makes any numbers drawn
    // from os rand repeat from run to run.
    if (p.GetParticleCount() != n * n) {
        os::srand(1);
        p.SetParticleCount(n, n);
    }
    // These passes write particle textures of n x n and use no depth test.
    dev.SetDepthStencilSurface(nullptr);
    Fastest ours, baseline;
    for (auto _ : state) {
        const double t = SecondsOf(dev, [&] {
            p.Advect(&dev, true);
            // The benchmark flips the position index itself after the step, so that the next
            // Advect starts from the other position texture.
            p.m_iPositionIndex = 1 - p.m_iPositionIndex;
        });
        state.SetIterationTime(t);
        ours.Add(t);
        baseline.Add(SecondsOf(dev, [&] {
            // Writes the half of each pair that is not being read, since a pass must not sample
            // the texture it renders to. The current positions therefore survive the baseline.
            dev.SetRenderTarget(0, p.m_pPositionSurface[1 - p.m_iPositionIndex]);
            dev.SetRenderTarget(1, p.m_pDirectionSurface[1 - p.m_iDirectionIndex]);
            dev.SetRenderState(gfx::RenderState::ZEnable, 0);
            dev.SetRenderState(gfx::RenderState::CullMode, gfx::Cull::None);
            dev.SetProgram(s->bareAdvect->Name());
            // Units 0 to 4 match the binding numbers in kBareAdvectFS.
            dev.SetTexture(0, p.m_pPositionTexture[p.m_iPositionIndex]);
            dev.SetTexture(1, p.m_pDirectionTexture[p.m_iDirectionIndex]);
            dev.SetTexture(2, p.m_pStartPosTexture);
            dev.SetTexture(3, p.m_pStartDirTexture);
            dev.SetTexture(4, p.m_pHeightMap);
            dev.SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
            dev.SetStreamSource(0, p.m_pQuadVB, 0, 20);
            dev.DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
            dev.SetRenderTarget(1, nullptr);
            dev.SetProgram(0);
            // Releases the textures, because the next step may render to one of them.
            for (std::uint32_t u = 0; u < 5; ++u) {
                dev.SetTexture(u, nullptr);
            }
        }));
    }
    // The library multiplies this count by the iterations and divides by the manual time. At n =
    // 1024 and 10 ms a step, that is about 105 million particle steps per second.
    state.counters["particle_steps_per_s"] =
        benchmark::Counter(double(n) * n, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ratio_to_bare"] = ours.seconds / baseline.seconds;
}
BENCHMARK(BM_Advect2DHF)
    ->Arg(256)
    ->Arg(1024)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

void BM_TerrainRebuild(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (s == nullptr) {
        return;
    }
    BenchProject& p = *s->project;
    gfx::Device& dev = *s->device;
    // Allocated before the loop, so the baseline times the copy and not the allocation. The
    // rebuild must leave the number of texels as it is.
    std::vector<std::uint32_t> copy(p.GetHeightNormalTexels().size());
    Fastest ours, baseline;
    double normals = 0, total = 0;
    for (auto _ : state) {
        // The two halves are timed apart, each with its own Finish, to get normal_map_share; their
        // sum is the reported time. The normals come first, then the geometry.
        const double tn = SecondsOf(dev, [&] { p.CreateNormalMap(); });
        const double t = tn + SecondsOf(dev, [&] { p.CreateGeometry(&dev); });
        normals += tn;
        total += t;
        state.SetIterationTime(t);
        ours.Add(t);
        baseline.Add(SecondsOf(dev, [&] {
            std::memcpy(copy.data(), p.GetHeightNormalTexels().data(), copy.size() * 4);
            // Makes the copied data count as used, or the compiler could drop the memcpy.
            benchmark::DoNotOptimize(copy.data());
        }));
    }
    state.counters["ratio_to_copy"] = ours.seconds / baseline.seconds;
    // A share of the summed times over all iterations, unlike the ratio, which takes the fastest
    // iteration of each side.
    state.counters["normal_map_share"] = total > 0 ? normals / total : 0.0;
}
BENCHMARK(BM_TerrainRebuild)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.3);

} // namespace

BENCHMARK_MAIN();
