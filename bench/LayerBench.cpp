// The cost of our graphics layer over bare GL: one 1024x1024 RGBA32F full-screen pass with one
// trilinear fetch from a 128^3 half-float volume, drawn once through Effect + Device and once
// with plain GL calls on equivalent objects, in the same process. glFinish ends every pass, so
// the times are GPU work plus submission. BM_LayerRatio alternates both and reports their
// ratio (target: at most 1.10).
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/gfx/HeadlessContext.h"
#include "tests/support/GLTest.h"
#include "platform/math/Math.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <epoxy/gl.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// kBareVertex spells this size out as 1024.0 in its half-pixel shift, so a new value has to be
// entered there as well.
constexpr unsigned kTargetSize = 1024;
constexpr unsigned kVolumeSize = 128;

constexpr const char* kEffect =
    R"(#pragma parameter texture tVField3D type=3d filter=linear address=clamp
#pragma parameter float fSlice
#pragma technique tFetch
#pragma pass vs=vsQuad fs=psFetch zenable=off zwrite=off cull=none
#ifdef VERTEX_SHADER
ATTR_POSITION vec4 aPos;
ATTR_TEXCOORD0 vec2 aTex;
VARYING vec2 vTex;
void vsQuad() { gl_Position = vec4(aPos.xyz, 1.0); vTex = aTex; }
#endif
#ifdef FRAGMENT_SHADER
VARYING vec2 vTex;
vec4 psFetch() { return tex3D(tVField3D, vec3(vTex, fSlice)); }
#endif
)";

// The same work in plain GLSL.
constexpr const char* kBareVertex = R"(#version 450 core
layout(location = 0) in vec3 aPos;
layout(location = 4) in vec2 aTex;
out vec2 vTex;
// The effects' half pixel (see the generated vertex main), for a 1024x1024 target.
void main() {
    gl_Position = vec4(aPos, 1.0);
    gl_Position.xy += vec2(1.0 / 1024.0, -0.994140625 / 1024.0);
    vTex = aTex;
}
)";
// Binding 0 is the unit to which DrawBare binds both the volume and the sampler.
constexpr const char* kBareFragment = R"(#version 450 core
layout(binding = 0) uniform sampler3D tVField3D;
uniform float fSlice;
in vec2 vTex;
layout(location = 0) out vec4 color;
void main() { color = texture(tVField3D, vec3(vTex, fSlice)); }
)";

// Five packed floats, 20 bytes, with the texture coordinate at byte 12. The FVF flags of the layer
// path and the attribute formats of the bare path both depend on this layout.
struct QuadVertex {
    float x, y, z, u, v;
};
// Strip order: top left, top right, bottom left, bottom right. v is 0 at the top edge, where y is
// 1.
constexpr QuadVertex kQuad[4] = {
    {-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};

// The Ref members are declared after the device and so are released before it. The bare members
// are plain GL names, valid as long as the context lives.
struct Scene {
    std::unique_ptr<gfx::HeadlessContext> context;
    std::unique_ptr<gfx::Device> device;
    gfx::Ref<gfx::Texture> target;
    gfx::Ref<gfx::Surface> targetSurface;
    gfx::Ref<gfx::VolumeTexture> volume;
    gfx::Ref<gfx::Effect> effect;
    gfx::EffectHandle hTechnique, hVolume, hSlice;

    GLuint bareVolume = 0, bareTarget = 0, bareFbo = 0, bareProgram = 0, bareSampler = 0;
    GLuint bareVao = 0, bareVbo = 0;
    // GL silently ignores a uniform write to location -1.
    GLint bareSliceLocation = -1;

    // Empty means the scene can be used; the first benchmark to ask for a broken scene, and those
    // after it, are skipped with this text.
    std::string error;
};

// Returns the program name even when linking failed; the caller learns of that from the error
// text.
GLuint CompileBare(std::string& error) {
    GLuint vs = glCreateShader(GL_VERTEX_SHADER);
    GLuint fs = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(vs, 1, &kBareVertex, nullptr);
    glShaderSource(fs, 1, &kBareFragment, nullptr);
    glCompileShader(vs);
    glCompileShader(fs);
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    // The shaders are still attached, so GL merely marks them and frees them together with the
    // program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    // Checking the link is enough to notice a failed compile too, because a program with an
    // uncompiled shader does not link.
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        error = "bare GL program did not link";
    }
    return p;
}

// Builds the same volume, target and quad twice, once through the device and once in bare GL. It
// returns a scene in all cases; a failure leaves its text in error.
std::unique_ptr<Scene> MakeScene() {
    auto s = std::make_unique<Scene>();
    // The back buffer can be small because both paths draw into textures of their own.
    if (!gltest::CreateHeadlessDevice(64, 64, &s->context, &s->device, &s->error)) {
        return s;
    }
    gfx::Device& dev = *s->device;

    // A smooth field in half floats, the same bytes for both paths.
    std::vector<math::Float16> voxels(std::size_t(kVolumeSize) * kVolumeSize * kVolumeSize * 4);
    // i counts channels, with x running fastest. For i = 515 the voxel is 128, so x = 0, y = 1, z
    // = 0 and channel 3, and the phase is 0.07 + 3 = 3.07.
    for (std::size_t i = 0; i < voxels.size(); ++i) {
        const std::size_t voxel = i / 4, x = voxel % kVolumeSize,
                          y = voxel / kVolumeSize % kVolumeSize,
                          z = voxel / kVolumeSize / kVolumeSize;
        const float phase = 0.05f * float(x) + 0.07f * float(y) + 0.03f * float(z) + float(i % 4);
        voxels[i] = math::Float32To16(std::sin(phase));
    }
    // One mip level, as in the bare volume, so filtering blends the eight nearest voxels and never
    // two levels.
    if (FAILED(dev.CreateVolumeTexture(kVolumeSize, kVolumeSize, kVolumeSize, 1, 0,
                                       gfx::Format::A16B16G16R16F, gfx::Pool::Managed,
                                       s->volume.Put()))) {
        s->error = "volume texture: " + dev.GetLastErrorMessage();
        return s;
    }
    gfx::LockedBox box;
    if (FAILED(s->volume->LockBox(0, &box, nullptr, 0))) {
        s->error = "LockBox failed";
        return s;
    }
    // A single copy for the whole volume relies on rows of 128 * 8 = 1,024 bytes that follow one
    // another without gaps, as they do in voxels.
    std::memcpy(box.pBits, voxels.data(), voxels.size() * sizeof(math::Float16));
    s->volume->UnlockBox(0);
    if (FAILED(dev.CreateTexture(kTargetSize, kTargetSize, 1, gfx::Usage::RenderTarget,
                                 gfx::Format::A32B32G32R32F, gfx::Pool::Default,
                                 s->target.Put())) ||
        FAILED(s->target->GetSurfaceLevel(0, s->targetSurface.Put()))) {
        s->error = "render target: " + dev.GetLastErrorMessage();
        return s;
    }
    std::string msgs;
    if (FAILED(
            gfx::CreateEffect(&dev, kEffect, "layerbench.fx", nullptr, s->effect.Put(), &msgs))) {
        s->error = "effect: " + msgs;
        return s;
    }
    // Looked up once here, so the timed draws use handles and do no search by name.
    s->hTechnique = s->effect->GetTechniqueByName("tFetch");
    s->hVolume = s->effect->GetParameterByName("tVField3D");
    s->hSlice = s->effect->GetParameterByName("fSlice");

    // Bare GL objects of the same formats and sampling.
    glCreateTextures(GL_TEXTURE_3D, 1, &s->bareVolume);
    glTextureStorage3D(s->bareVolume, 1, GL_RGBA16F, kVolumeSize, kVolumeSize, kVolumeSize);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTextureSubImage3D(s->bareVolume, 0, 0, 0, 0, kVolumeSize, kVolumeSize, kVolumeSize, GL_RGBA,
                        GL_HALF_FLOAT, voxels.data());
    // A bound sampler object takes the place of the texture's own parameters, so filtering and
    // clamping are set here in one place.
    glCreateSamplers(1, &s->bareSampler);
    glSamplerParameteri(s->bareSampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(s->bareSampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R}) {
        glSamplerParameteri(s->bareSampler, wrap, GL_CLAMP_TO_EDGE);
    }
    glCreateTextures(GL_TEXTURE_2D, 1, &s->bareTarget);
    glTextureStorage2D(s->bareTarget, 1, GL_RGBA32F, kTargetSize, kTargetSize);
    glCreateFramebuffers(1, &s->bareFbo);
    glNamedFramebufferTexture(s->bareFbo, GL_COLOR_ATTACHMENT0, s->bareTarget, 0);
    // A link failure does not stop the setup; it is recorded in error, which GetScene tests before
    // any benchmark draws.
    s->bareProgram = CompileBare(s->error);
    s->bareSliceLocation = glGetUniformLocation(s->bareProgram, "fSlice");
    glCreateBuffers(1, &s->bareVbo);
    // Flags of 0 make the buffer immutable to the client: the quad is uploaded once and never
    // mapped or rewritten.
    glNamedBufferStorage(s->bareVbo, sizeof(kQuad), kQuad, 0);
    glCreateVertexArrays(1, &s->bareVao);
    glVertexArrayVertexBuffer(s->bareVao, 0, s->bareVbo, 0, sizeof(QuadVertex));
    glEnableVertexArrayAttrib(s->bareVao, 0);
    // Attributes 0 and 4 are the locations declared in kBareVertex; both read from buffer binding
    // 0.
    glEnableVertexArrayAttrib(s->bareVao, 4);
    glVertexArrayAttribFormat(s->bareVao, 0, 3, GL_FLOAT, GL_FALSE, 0);
    glVertexArrayAttribFormat(s->bareVao, 4, 2, GL_FLOAT, GL_FALSE, 3 * sizeof(float));
    glVertexArrayAttribBinding(s->bareVao, 0, 0);
    glVertexArrayAttribBinding(s->bareVao, 4, 0);
    return s;
}

// Declared ahead because CheckSamePicture draws with both.
void DrawThroughLayer(Scene& s, float slice);
void DrawBare(Scene& s, float slice);

/// Both paths must draw the same picture, or the comparison means nothing.
void CheckSamePicture(Scene& s) {
    // After a failed setup the objects needed for drawing may be missing.
    if (!s.error.empty()) {
        return;
    }
    DrawThroughLayer(s, 0.5f);
    DrawBare(s, 0.5f);
    // The bare draw changed GL state without the device's knowledge, so its record of that state
    // has to be dropped before it is used again.
    s.device->InvalidateState();
    const std::size_t floats = std::size_t(kTargetSize) * kTargetSize * 4;
    std::vector<float> layer(floats), bare(floats);
    glGetTextureImage(s.target->GLName(), 0, GL_RGBA, GL_FLOAT, GLsizei(floats * sizeof(float)),
                      layer.data());
    glGetTextureImage(s.bareTarget, 0, GL_RGBA, GL_FLOAT, GLsizei(floats * sizeof(float)),
                      bare.data());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < floats; ++i) {
        // The field is a sine, so values lie between -1 and 1, and 0.01 leaves room for rounding
        // in filtering and coordinates. A single value beyond it fails the scene.
        differing += std::abs(layer[i] - bare[i]) > 0.01f ? 1 : 0;
    }
    if (differing > 0) {
        s.error = "the layer and bare GL draw different pictures (" + std::to_string(differing) +
                  " of " + std::to_string(floats) + " values differ)";
    }
}

// The scene is built and its pictures compared once, on the first call, before any timing. The
// result, good or bad, is kept for all three benchmarks; the caller must return on null.
Scene* GetScene(benchmark::State& state) {
    static std::unique_ptr<Scene> scene = [] {
        auto s = MakeScene();
        CheckSamePicture(*s);
        return s;
    }();
    if (!scene->error.empty()) {
        state.SkipWithError(scene->error.c_str());
        return nullptr;
    }
    return scene.get();
}

// Draws one full pass through Effect and Device and waits for it. After bare GL calls,
// InvalidateState has to come first.
void DrawThroughLayer(Scene& s, float slice) {
    gfx::Device& dev = *s.device;
    dev.SetRenderTarget(0, s.targetSurface);
    dev.SetDepthStencilSurface(nullptr);
    dev.BeginScene();
    s.effect->SetTechnique(s.hTechnique);
    // The parameters are set before Begin and BeginPass, so the pass starts with this draw's
    // values.
    s.effect->SetTexture(s.hVolume, s.volume);
    s.effect->SetFloat(s.hSlice, slice);
    unsigned passes = 0;
    s.effect->Begin(&passes, 0);
    s.effect->BeginPass(0);
    dev.SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
    // The quad comes from client memory at each draw, 80 bytes, while DrawBare reads it from a
    // static buffer; the difference counts towards the layer.
    dev.DrawPrimitiveUP(gfx::PrimitiveType::TriangleStrip, 2, kQuad, sizeof(QuadVertex));
    s.effect->EndPass();
    s.effect->End();
    dev.EndScene();
    glFinish();
}

// Sets the framebuffer, viewport, tests and bindings itself, so it can follow a layer draw
// directly. It does not restore them, which leaves the device's view of GL out of date.
void DrawBare(Scene& s, float slice) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.bareFbo);
    glViewport(0, 0, kTargetSize, kTargetSize);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glUseProgram(s.bareProgram);
    glProgramUniform1f(s.bareProgram, s.bareSliceLocation, slice);
    glBindTextureUnit(0, s.bareVolume);
    glBindSampler(0, s.bareSampler);
    glBindVertexArray(s.bareVao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glFinish();
}

// Walks through 17 slices from 0.1 to 0.9 and starts over: i = 0 gives 0.1, i = 8 gives 0.5, i =
// 17 gives 0.1 again. The uniform thus changes from draw to draw in both paths.
float Slice(std::size_t i) { return 0.1f + 0.8f * static_cast<float>(i % 17) / 16.0f; }

void BM_EffectPass(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (!s) {
        return;
    }
    // Bare GL may have run before this benchmark.
    s->device->InvalidateState();
    std::size_t i = 0;
    // An untimed first draw takes the costs of first use out of the loop.
    DrawThroughLayer(*s, Slice(i++));
    for (auto _ : state) {
        DrawThroughLayer(*s, Slice(i++));
    }
}

void BM_BareGLPass(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (!s) {
        return;
    }
    std::size_t i = 0;
    DrawBare(*s, Slice(i++));
    for (auto _ : state) {
        DrawBare(*s, Slice(i++));
    }
    // Hands GL back to the device for whichever benchmark runs next.
    s->device->InvalidateState();
}

/// Both paths in turn, so that both see the same machine load; reports the mean times and
/// their ratio.
void BM_LayerRatio(benchmark::State& state) {
    Scene* s = GetScene(state);
    if (!s) {
        return;
    }
    using Clock = std::chrono::steady_clock;
    double layerSeconds = 0, bareSeconds = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        // Both paths get the same slice, so they sample the same part of the volume.
        float slice = Slice(i++);
        s->device->InvalidateState(); // the bare path changed GL behind the device
        // Read after InvalidateState, so that call is not timed, but any state the device must set
        // again during the draw is counted for the layer.
        auto t0 = Clock::now();
        DrawThroughLayer(*s, slice);
        auto t1 = Clock::now();
        DrawBare(*s, slice);
        auto t2 = Clock::now();
        layerSeconds += std::chrono::duration<double>(t1 - t0).count();
        bareSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["layer_ms"] = layerSeconds / n * 1e3;
    state.counters["bare_ms"] = bareSeconds / n * 1e3;
    // Summed times are compared, so the ratio equals that of the two means.
    state.counters["ratio"] = bareSeconds > 0 ? layerSeconds / bareSeconds : 0.0;
    s->device->InvalidateState();
}

} // namespace

// Wall-clock time is used because CPU time of the calling thread would leave out the work that
// glFinish waits for elsewhere.
BENCHMARK(BM_EffectPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareGLPass)->Unit(benchmark::kMillisecond)->UseRealTime();
// The longer minimum time averages the ratio over more pairs of draws.
BENCHMARK(BM_LayerRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
