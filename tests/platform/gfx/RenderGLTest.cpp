// Drawing through the device: float targets, MRT, sampling conventions (row 0 = v 0, the half
// pixel, trilinear volumes, byte orders), point sprites, blending, culling and the vertex
// input paths, each against a CPU reference on a tiny target filled with a sentinel first.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/Device.h"
#include "platform/math/Math.h"
#include "tests/support/GLTest.h"

namespace {

using gfx::Format;
using gfx::Pool;
using gfx::Ref;
using gfx::RenderState;
using gfx::SamplerState;
using gfx::Surface;
using gfx::Texture;

constexpr float kSentinel = -1234.5f;
const float kSentinel4[4] = {kSentinel, kSentinel, kSentinel, kSentinel};

// The quad's vertex stage: XYZ at location 0, TEXCOORD0 at location 4, the half pixel added.
constexpr const char* kQuadVS = R"(
layout(location = 0) in vec3 aPosition;
layout(location = 4) in vec2 aTexCoord;
out vec2 vTexCoord;
uniform vec2 uTexCoordOffset;
void main() {
    gl_Position = dxHalfPixel(vec4(aPosition, 1.0));
    vTexCoord = aTexCoord + uTexCoordOffset;
}
)";

class RenderGLTest : public gltest::GLTest {
protected:
    void TearDown() override {
        device()->SetProgram(0);
        for (unsigned i = 0; i < 4; ++i) {
            device()->SetTexture(i, nullptr);
        }
        for (unsigned i = 1; i < gfx::kMaxRenderTargets; ++i) {
            device()->SetRenderTarget(i, nullptr);
        }
        Ref<Surface> bb;
        device()->GetBackBuffer(0, 0, bb.Put());
        device()->SetRenderTarget(0, bb);
        Ref<Surface> depth;
        device()->SetDepthStencilSurface(nullptr);
        for (std::size_t i = 0; i < std::size_t(RenderState::Count); ++i) {
            const auto s = static_cast<RenderState>(i);
            device()->SetRenderState(s, gfx::DefaultRenderState(s));
        }
        for (std::size_t i = 0; i < std::size_t(SamplerState::Count); ++i) {
            const auto s = static_cast<SamplerState>(i);
            device()->SetSamplerState(0, s, gfx::DefaultSamplerState(s));
        }
        GLTest::TearDown();
    }

    /// A program of the quad vertex stage and a fragment body (device constants included).
    std::unique_ptr<gfx::Program> quadProgram(const std::string& fragment,
                                              const char* vertex = kQuadVS) {
        auto p = compile(std::string(deviceConstantsGLSL()) + vertex,
                         std::string(deviceConstantsGLSL()) + fragment);
        if (p) {
            device()->SetProgram(p->Name());
        }
        return p;
    }

    static std::vector<float> floats(Texture* t) { return readbackAs<float>(t); }

    static void setLinearClamp(unsigned stage) {
        for (auto s : {SamplerState::AddressU, SamplerState::AddressV, SamplerState::AddressW}) {
            device()->SetSamplerState(stage, s, gfx::Address::Clamp);
        }
        device()->SetSamplerState(stage, SamplerState::MagFilter, gfx::Filter::Linear);
        device()->SetSamplerState(stage, SamplerState::MinFilter, gfx::Filter::Linear);
    }
};

// --- float targets ------------------------------------------------------------------------

struct FloatCase {
    Format format;
    int channels;
    bool half;
};

class FloatTargetGLTest : public RenderGLTest, public ::testing::WithParamInterface<FloatCase> {};

// The value every pixel (x, y) (memory row y) writes into channel c; 0.1 * x is not exact in
// half precision, so 16-bit targets are checked within one half-float step.
float Expected(int c, int x, int y) {
    switch (c) {
    case 0: return 0.1f * float(x) + 0.25f;
    case 1: return -1.5f * float(y);
    case 2: return float(x) + 10.0f * float(y);
    default: return 0.125f * float(x) - 2.0f;
    }
}

TEST_P(FloatTargetGLTest, RendersEveryTexelAndReadsBack) {
    const FloatCase c = GetParam();
    constexpr int kW = 5, kH = 3;
    const std::uint32_t bpp = gfx::BytesPerPixel(c.format);
    std::vector<std::uint8_t> sentinel(bpp);
    for (int ch = 0; ch < c.channels; ++ch) {
        if (c.half) {
            const std::uint16_t h = math::Float32To16(kSentinel);
            std::memcpy(&sentinel[ch * 2], &h, 2);
        } else {
            std::memcpy(&sentinel[ch * 4], &kSentinel, 4);
        }
    }
    Ref<Texture> target = renderTarget(kW, kH, c.format, sentinel.data());
    ASSERT_TRUE(target);
    setTarget(target);
    auto program = quadProgram(R"(
in vec2 vTexCoord;
layout(location = 0) out vec4 oColor;
void main() {
    vec2 p = floor(gl_FragCoord.xy);
    oColor = vec4(0.1 * p.x + 0.25, -1.5 * p.y, p.x + 10.0 * p.y, 0.125 * p.x - 2.0);
}
)");
    ASSERT_TRUE(program);
    ASSERT_EQ(drawFullScreenQuad(), S_OK);
    const std::vector<std::uint8_t> bytes = readback(target);
    ASSERT_EQ(bytes.size(), std::size_t(kW) * kH * bpp);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            for (int ch = 0; ch < c.channels; ++ch) {
                const std::size_t at = (std::size_t(y) * kW + x) * bpp;
                float v = 0;
                if (c.half) {
                    std::uint16_t h;
                    std::memcpy(&h, &bytes[at + ch * 2], 2);
                    v = math::Float16To32(h);
                } else {
                    std::memcpy(&v, &bytes[at + ch * 4], 4);
                }
                const float want = Expected(ch, x, y);
                const float tolerance = c.half ? std::max(std::fabs(want), 1.0f) / 1024.0f : 0.0f;
                EXPECT_NEAR(v, want, tolerance) << "texel " << x << "," << y << " channel " << ch;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FloatTargetGLTest,
                         ::testing::Values(FloatCase{Format::R32F, 1, false},
                                           FloatCase{Format::G32R32F, 2, false},
                                           FloatCase{Format::A32B32G32R32F, 4, false},
                                           FloatCase{Format::R16F, 1, true},
                                           FloatCase{Format::G16R16F, 2, true},
                                           FloatCase{Format::A16B16G16R16F, 4, true}));

// --- multiple render targets --------------------------------------------------------------

TEST_F(RenderGLTest, WritesTwoAndFourTargetsInOnePass) {
    constexpr int kW = 3, kH = 2;
    device()->SetDepthStencilSurface(nullptr);
    for (int count : {2, 4}) {
        std::vector<Ref<Texture>> targets;
        for (int i = 0; i < count; ++i) {
            targets.push_back(renderTarget(kW, kH, Format::A32B32G32R32F, kSentinel4));
            Ref<Surface> s;
            targets.back()->GetSurfaceLevel(0, s.Put());
            ASSERT_EQ(device()->SetRenderTarget(std::uint32_t(i), s), S_OK);
        }
        auto program = quadProgram(R"(
layout(location = 0) out vec4 o0;
layout(location = 1) out vec4 o1;
layout(location = 2) out vec4 o2;
layout(location = 3) out vec4 o3;
void main() {
    vec2 p = floor(gl_FragCoord.xy);
    o0 = vec4(p, 0.0, 1.0);
    o1 = vec4(-p, 1.0, 2.0);
    o2 = vec4(p * 2.0, 3.0, 4.0);
    o3 = vec4(p.yx, 5.0, 6.0);
}
)");
        ASSERT_TRUE(program);
        ASSERT_EQ(drawFullScreenQuad(), S_OK);
        for (int i = 0; i < count; ++i) {
            const std::vector<float> px = floats(targets[std::size_t(i)]);
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    const float fx = float(x), fy = float(y);
                    const std::array<std::array<float, 4>, 4> want = {{{fx, fy, 0, 1},
                                                                       {-fx, -fy, 1, 2},
                                                                       {2 * fx, 2 * fy, 3, 4},
                                                                       {fy, fx, 5, 6}}};
                    for (int ch = 0; ch < 4; ++ch) {
                        EXPECT_EQ(px[std::size_t((y * kW + x) * 4 + ch)],
                                  want[std::size_t(i)][std::size_t(ch)])
                            << count << " targets, target " << i << " texel " << x << "," << y;
                    }
                }
            }
        }
        for (int i = 1; i < count; ++i) {
            device()->SetRenderTarget(std::uint32_t(i), nullptr);
        }
    }
}

// --- sampling conventions -----------------------------------------------------------------

TEST_F(RenderGLTest, TrilinearSamplingOfAHalfFloatVolume) {
    constexpr int kX = 4, kY = 3, kZ = 2;
    auto value = [](int x, int y, int z) { return float(x * x) + 3.0f * float(y) + 5.0f * float(z * x); };
    Ref<gfx::VolumeTexture> volume;
    ASSERT_EQ(device()->CreateVolumeTexture(kX, kY, kZ, 1, 0, Format::A16B16G16R16F,
                                            Pool::Managed, volume.Put()),
              S_OK);
    gfx::LockedBox box;
    ASSERT_EQ(volume->LockBox(0, &box, nullptr, 0), S_OK);
    EXPECT_EQ(box.RowPitch, kX * 8);
    EXPECT_EQ(box.SlicePitch, kX * kY * 8);
    for (int z = 0; z < kZ; ++z) {
        for (int y = 0; y < kY; ++y) {
            auto* row = reinterpret_cast<std::uint16_t*>(static_cast<std::uint8_t*>(box.pBits) +
                                                         z * box.SlicePitch + y * box.RowPitch);
            for (int x = 0; x < kX; ++x) {
                const float v = value(x, y, z);
                for (int ch = 0; ch < 4; ++ch) {
                    row[x * 4 + ch] = math::Float32To16(ch == 3 ? 1.0f : v * float(ch + 1));
                }
            }
        }
    }
    ASSERT_EQ(volume->UnlockBox(0), S_OK);

    // Each of 16 pixels samples one point of the volume (a spread that includes the clamped
    // border and exact texel centres).
    constexpr int kN = 16;
    auto coord = [](int i) {
        const float t = float(i) / float(kN - 1);
        return std::array<float, 3>{-0.1f + 1.2f * t, 0.9f - 0.8f * t, 0.2f + 0.6f * float(i % 4) / 3.0f};
    };
    Ref<Texture> target = renderTarget(kN, 1, Format::A32B32G32R32F, kSentinel4);
    setTarget(target);
    setLinearClamp(0);
    ASSERT_EQ(device()->SetTexture(0, volume), S_OK);
    auto program = quadProgram(R"(
layout(binding = 0) uniform sampler3D tVolume;
layout(location = 0) out vec4 oColor;
void main() {
    float t = floor(gl_FragCoord.x) / 15.0;
    float i = floor(gl_FragCoord.x);
    vec3 p = vec3(-0.1 + 1.2 * t, 0.9 - 0.8 * t, 0.2 + 0.6 * mod(i, 4.0) / 3.0);
    oColor = texture(tVolume, p);
}
)");
    ASSERT_TRUE(program);
    ASSERT_EQ(drawFullScreenQuad(), S_OK);
    const std::vector<float> px = floats(target);

    auto fetch = [&](int x, int y, int z) {
        x = std::clamp(x, 0, kX - 1), y = std::clamp(y, 0, kY - 1), z = std::clamp(z, 0, kZ - 1);
        return value(x, y, z);
    };
    for (int i = 0; i < kN; ++i) {
        const auto p = coord(i);
        const float tx = p[0] * kX - 0.5f, ty = p[1] * kY - 0.5f, tz = p[2] * kZ - 0.5f;
        const int x0 = int(std::floor(tx)), y0 = int(std::floor(ty)), z0 = int(std::floor(tz));
        const float fx = tx - float(x0), fy = ty - float(y0), fz = tz - float(z0);
        float want = 0;
        for (int dz = 0; dz < 2; ++dz) {
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const float w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy) * (dz ? fz : 1 - fz);
                    want += w * fetch(x0 + dx, y0 + dy, z0 + dz);
                }
            }
        }
        // GPU filter weights are quantised (about 8 bits): allow a small part of the range.
        const float tolerance = 30.0f / 128.0f;
        EXPECT_NEAR(px[std::size_t(i) * 4 + 0], want, tolerance) << "sample " << i;
        EXPECT_NEAR(px[std::size_t(i) * 4 + 1], 2 * want, 2 * tolerance) << "sample " << i;
        EXPECT_EQ(px[std::size_t(i) * 4 + 3], 1.0f);
    }
}

// A full-screen quad with texture coordinates 0..1 and the half pixel of the vertex stage
// samples as the original did: pixel (i, j) at (i / W, j / H), the top-left corner of texel
// (i, j). With the half-texel offset the original's quads carry, every texel is sampled once,
// at its centre.
TEST_F(RenderGLTest, HalfPixelRuleMatchesTheOriginalSamplePositions) {
    constexpr int kW = 5, kH = 3;
    std::vector<float> source(kW * kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            source[std::size_t(y * kW + x)] = float(x) + 10.0f * float(y);
        }
    }
    Ref<Texture> texture = upload(kW, kH, Format::R32F, source);
    setLinearClamp(0);
    device()->SetTexture(0, texture);
    auto program = quadProgram(R"(
in vec2 vTexCoord;
layout(binding = 0) uniform sampler2D tSource;
layout(location = 0) out vec4 oColor;
void main() { oColor = texture(tSource, vTexCoord); }
)");
    ASSERT_TRUE(program);
    for (bool halfTexel : {true, false}) {
        std::vector<float> sentinel(kW * kH, kSentinel);
        Ref<Texture> fresh = upload(kW, kH, Format::R32F, sentinel, gfx::Usage::RenderTarget);
        setTarget(fresh);
        const float du = halfTexel ? 0.5f / kW : 0.0f, dv = halfTexel ? 0.5f / kH : 0.0f;
        program->SetFloat2("uTexCoordOffset", du, dv);
        ASSERT_EQ(drawFullScreenQuad(), S_OK);
        const std::vector<float> px = floats(fresh);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                float want;
                if (halfTexel) {
                    want = source[std::size_t(y * kW + x)];
                } else {
                    auto at = [&](int i, int j) {
                        return source[std::size_t(std::clamp(j, 0, kH - 1) * kW +
                                                  std::clamp(i, 0, kW - 1))];
                    };
                    want = 0.25f * (at(x - 1, y - 1) + at(x, y - 1) + at(x - 1, y) + at(x, y));
                }
                // 0.03: the vertical half pixel falls 3/1024 pixel short (see GLTest), which moves
                // the sample 0.003 texel rows down, 10 units per row here.
                EXPECT_NEAR(px[std::size_t(y * kW + x)], want, 0.05f)
                    << (halfTexel ? "centred" : "plain") << " texel " << x << "," << y;
            }
        }
    }
}

} // namespace
