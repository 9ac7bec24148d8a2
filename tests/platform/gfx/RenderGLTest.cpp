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

// The value is exact in 32-bit float, so untouched texels of float targets can be compared with it
// by equality. It lies far from the values the tests draw, so finding it means the texel was not
// written. Half floats step by 1 at this size and round it, so there it serves as fill only.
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

// Fixture for the drawing tests. Tests change targets, textures, render states and stage 0
// sampling freely and rely on TearDown to put them back; what TearDown does not reset, such as
// transforms, a test has to restore itself.
class RenderGLTest : public gltest::GLTest {
protected:
    // Puts the device back to its defaults through the device's own setters, so that state set by
    // one test does not reach the next. It also runs after a failed ASSERT, which is why the tests
    // do not clean up these states at their end.
    void TearDown() override {
        device()->SetProgram(0);
        // Empties stages 0 to 3. A test that binds a texture to a higher stage has to unbind it
        // itself.
        for (unsigned i = 0; i < 4; ++i) {
            device()->SetTexture(i, nullptr);
        }
        // The extra targets are detached with null. Slot 0 is not treated this way: it gets the
        // back buffer below, so the device keeps a colour target.
        for (unsigned i = 1; i < gfx::kMaxRenderTargets; ++i) {
            device()->SetRenderTarget(i, nullptr);
        }
        Ref<Surface> bb;
        device()->GetBackBuffer(0, 0, bb.Put());
        device()->SetRenderTarget(0, bb);
        Ref<Surface> depth;
        device()->SetDepthStencilSurface(nullptr);
        // The walk runs up to Count, so a state added before Count in the enumeration is reset
        // without a change here.
        for (std::size_t i = 0; i < std::size_t(RenderState::Count); ++i) {
            const auto s = static_cast<RenderState>(i);
            device()->SetRenderState(s, gfx::DefaultRenderState(s));
        }
        // Sampler states are reset for stage 0 alone, the stage the tests here configure. A test
        // that calls setLinearClamp with another stage has to restore that stage.
        for (std::size_t i = 0; i < std::size_t(SamplerState::Count); ++i) {
            const auto s = static_cast<SamplerState>(i);
            device()->SetSamplerState(0, s, gfx::DefaultSamplerState(s));
        }
        // The base class comes last because the lines above still need its device.
        GLTest::TearDown();
    }

    /// A program of the quad vertex stage and a fragment body (device constants included).
    std::unique_ptr<gfx::Program> quadProgram(const std::string& fragment,
                                              const char* vertex = kQuadVS) {
        // The same constants text goes in front of both stages, which is where dxHalfPixel,
        // dxPoint, dxTarget and dxAlphaTest come from. A shader passed in must not carry a
        // #version line, since GLSL accepts that only ahead of other code.
        auto p = compile(std::string(deviceConstantsGLSL()) + vertex,
                         std::string(deviceConstantsGLSL()) + fragment);
        // On success the new program is also made current, so a test can draw straight away. After
        // a failed compile the result is null and the device keeps the program it had. The caller
        // holds the returned pointer for as long as it draws.
        if (p) {
            device()->SetProgram(p->Name());
        }
        return p;
    }

    // Reads the texture back as 32-bit floats in row order. For a target W wide with four
    // channels, channel c of texel (x, y) is at (y * W + x) * 4 + c; single-channel targets are
    // indexed by y * W + x.
    static std::vector<float> floats(Texture* t) { return readbackAs<float>(t); }

    // Sets bilinear filtering with clamped edges. W is clamped as well so that volume textures
    // behave the same on their third axis; the mip filter is left as it is.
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
    // The three fields must agree: channels times 2 bytes for half formats, or times 4 for float
    // formats, has to equal BytesPerPixel(format), because the sentinel buffer is sized by the
    // latter and filled by the former.
    Format format;
    int channels;
    bool half;
};

class FloatTargetGLTest : public RenderGLTest, public ::testing::WithParamInterface<FloatCase> {};

// The value every pixel (x, y) (memory row y) writes into channel c; 0.1 * x is not exact in
// half precision, so 16-bit targets are checked within one half-float step.
float Expected(int c, int x, int y) {
    // This mirrors the fragment shader of RendersEveryTexelAndReadsBack and has to change together
    // with it. Channels count r, g, b, a, and narrower formats use just the first ones. Texel (3,
    // 2), for example, gives 0.55, -3, 23 and -1.625.
    switch (c) {
    case 0: return 0.1f * float(x) + 0.25f;
    case 1: return -1.5f * float(y);
    case 2: return float(x) + 10.0f * float(y);
    default: return 0.125f * float(x) - 2.0f;
    }
}

// Draws a position-dependent pattern into each listed format and compares the raw bytes that come
// back. The 5 by 3 size makes width and height differ, so swapped axes or wrong row lengths change
// the result.
TEST_P(FloatTargetGLTest, RendersEveryTexelAndReadsBack) {
    const FloatCase c = GetParam();
    constexpr int kW = 5, kH = 3;
    const std::uint32_t bpp = gfx::BytesPerPixel(c.format);
    // The fill texel is assembled in the target's own format, channel by channel, because
    // renderTarget takes it as raw bytes.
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
    // gl_FragCoord lies at pixel centres, such as 2.5 for column 2, so floor gives the integer
    // column and row that Expected takes.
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
    // The read-back must be tightly packed, without row padding, because the offsets computed
    // below assume exactly kW texels per row. Checking the size first also keeps those reads
    // within the vector.
    ASSERT_EQ(bytes.size(), std::size_t(kW) * kH * bpp);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            for (int ch = 0; ch < c.channels; ++ch) {
                // Byte offset of the texel. In a four-channel half format (8 bytes), texel (2, 1)
                // starts at (1 * 5 + 2) * 8 = 56 and its fourth channel is at 62. The values are
                // copied out with memcpy because the vector holds plain bytes.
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
                // A half float has 10 fraction bits, so its step is at most the value divided by
                // 1024. For 24 the allowance is 24 / 1024 = 0.023 and the real step is 16 / 1024 =
                // 0.016. Values below 1 use 1 / 1024. Float targets get no tolerance, so Expected
                // and the shader must keep the same arithmetic.
                const float tolerance = c.half ? std::max(std::fabs(want), 1.0f) / 1024.0f : 0.0f;
                EXPECT_NEAR(v, want, tolerance) << "texel " << x << "," << y << " channel " << ch;
            }
        }
    }
}

// The cases cover one, two and four channels in both widths. The number in each case is the
// channel count and the flag selects half-float decoding.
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
    // Depth plays no part here, so no depth surface is bound. One smaller than the targets would
    // make the draw fail, as DepthBufferSmallerThanTheTargetFailsTheDraw shows.
    device()->SetDepthStencilSurface(nullptr);
    // The same four-output shader runs with two and then with four targets. With two bound, o2 and
    // o3 have no target and GL drops them, which must not disturb o0 and o1.
    for (int count : {2, 4}) {
        std::vector<Ref<Texture>> targets;
        for (int i = 0; i < count; ++i) {
            targets.push_back(renderTarget(kW, kH, Format::A32B32G32R32F, kSentinel4));
            Ref<Surface> s;
            // A texture is attached through the surface of its level 0. The vector keeps the
            // textures alive for the read-back after the draw.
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
                    // One row per target, in slot order. At texel (2, 1) target 0 holds (2, 1, 0,
                    // 1) and target 3, with its axes swapped, holds (1, 2, 5, 6), so results that
                    // land in the wrong slot are told apart. The negated zeros of target 1 still
                    // compare equal to 0.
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
        // The extra slots are released before the textures go out of scope. Slot 0 stays bound
        // until the next round or TearDown replaces it.
        for (int i = 1; i < count; ++i) {
            device()->SetRenderTarget(std::uint32_t(i), nullptr);
        }
    }
}

// --- sampling conventions -----------------------------------------------------------------

TEST_F(RenderGLTest, TrilinearSamplingOfAHalfFloatVolume) {
    constexpr int kX = 4, kY = 3, kZ = 2;
    // The x * x and z * x terms make the values nonlinear in x and different along each axis, so a
    // wrong neighbour or a swapped axis shows. The largest value is at (3, 2, 1): 9 + 6 + 15 = 30,
    // which is the range the tolerance below is derived from.
    auto value = [](int x, int y, int z) { return float(x * x) + 3.0f * float(y) + 5.0f * float(z * x); };
    Ref<gfx::VolumeTexture> volume;
    ASSERT_EQ(device()->CreateVolumeTexture(kX, kY, kZ, 1, 0, Format::A16B16G16R16F,
                                            Pool::Managed, volume.Put()),
              S_OK);
    gfx::LockedBox box;
    ASSERT_EQ(volume->LockBox(0, &box, nullptr, 0), S_OK);
    // Four half floats make 8 bytes per texel, so the locked box must be packed: 4 * 8 = 32 bytes
    // per row and 4 * 3 * 8 = 96 bytes per slice.
    EXPECT_EQ(box.RowPitch, kX * 8);
    EXPECT_EQ(box.SlicePitch, kX * kY * 8);
    for (int z = 0; z < kZ; ++z) {
        for (int y = 0; y < kY; ++y) {
            auto* row = reinterpret_cast<std::uint16_t*>(static_cast<std::uint8_t*>(box.pBits) +
                                                         z * box.SlicePitch + y * box.RowPitch);
            for (int x = 0; x < kX; ++x) {
                const float v = value(x, y, z);
                for (int ch = 0; ch < 4; ++ch) {
                    // Red, green and blue hold 1, 2 and 3 times the value, and alpha is 1. The
                    // largest number stored is 90, and half floats represent whole numbers of that
                    // size exactly, so the upload itself adds no rounding error.
                    row[x * 4 + ch] = math::Float32To16(ch == 3 ? 1.0f : v * float(ch + 1));
                }
            }
        }
    }
    ASSERT_EQ(volume->UnlockBox(0), S_OK);

    // Each of 16 pixels samples one point of the volume (a spread that includes the clamped
    // border and exact texel centres).
    constexpr int kN = 16;
    // The CPU copy of the coordinates that the shader below computes; both must be kept in step.
    // Over the 16 pixels x runs from -0.1 to 1.1 and so leaves the volume on both sides, y runs
    // from 0.9 down to 0.1, and z cycles through 0.2, 0.4, 0.6 and 0.8.
    auto coord = [](int i) {
        const float t = float(i) / float(kN - 1);
        return std::array<float, 3>{-0.1f + 1.2f * t, 0.9f - 0.8f * t, 0.2f + 0.6f * float(i % 4) / 3.0f};
    };
    Ref<Texture> target = renderTarget(kN, 1, Format::A32B32G32R32F, kSentinel4);
    setTarget(target);
    // Clamping has to be set because some coordinates lie outside 0..1; with wrapping, the border
    // samples would blend in the opposite face and differ from the reference.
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

    // Clamps the texel index on each axis before looking up the value, which is how clamp
    // addressing acts on the eight neighbours of a linear sample.
    auto fetch = [&](int x, int y, int z) {
        x = std::clamp(x, 0, kX - 1), y = std::clamp(y, 0, kY - 1), z = std::clamp(z, 0, kZ - 1);
        return value(x, y, z);
    };
    for (int i = 0; i < kN; ++i) {
        const auto p = coord(i);
        // Texel centres lie at (i + 0.5) / N, so subtracting 0.5 turns a coordinate into a
        // position between texel indices. Sample 0 has p = (-0.1, 0.9, 0.2), which gives tx =
        // -0.9, ty = 2.2 and tz = -0.1. Both x neighbours, both y neighbours and both z neighbours
        // clamp to 0, 2 and 0, so the result is 6.
        const float tx = p[0] * kX - 0.5f, ty = p[1] * kY - 0.5f, tz = p[2] * kZ - 0.5f;
        // floor is needed because positions can be negative: -0.9 must give index -1 with a
        // fraction of 0.1, while a plain cast would give 0 and a negative weight.
        const int x0 = int(std::floor(tx)), y0 = int(std::floor(ty)), z0 = int(std::floor(tz));
        const float fx = tx - float(x0), fy = ty - float(y0), fz = tz - float(z0);
        float want = 0;
        for (int dz = 0; dz < 2; ++dz) {
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    // The weight is the product of one factor per axis, and the eight weights add
                    // up to 1.
                    const float w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy) * (dz ? fz : 1 - fz);
                    want += w * fetch(x0 + dx, y0 + dy, z0 + dz);
                }
            }
        }
        // GPU filter weights are quantised (about 8 bits): allow a small part of the range.
        const float tolerance = 30.0f / 128.0f;
        EXPECT_NEAR(px[std::size_t(i) * 4 + 0], want, tolerance) << "sample " << i;
        // Green stores twice the value, so its filter error may be twice as large too. Alpha is 1
        // in the whole volume, so blending it must give exactly 1 whatever the weights are.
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
            // Tens count rows and units count columns, so a wrong result shows which texel was
            // read. One column shifts the value by 1 and one row by 10.
            source[std::size_t(y * kW + x)] = float(x) + 10.0f * float(y);
        }
    }
    // Filtering is linear on purpose: a sample that misses the texel centre picks up its
    // neighbours and changes the value, while nearest filtering would hide small shifts.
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
    // The same program draws twice, with and without the half-texel offset. Each round gets a new
    // target filled with the sentinel, so the second cannot pass on pixels left by the first.
    for (bool halfTexel : {true, false}) {
        std::vector<float> sentinel(kW * kH, kSentinel);
        Ref<Texture> fresh = upload(kW, kH, Format::R32F, sentinel, gfx::Usage::RenderTarget);
        setTarget(fresh);
        // Half a texel in texture coordinates: 0.5 / 5 = 0.1 across and 0.5 / 3 = 0.167 down. This
        // moves the sample from a texel's corner to its centre.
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
                    // A sample on a texel's corner takes a quarter of each of the four texels that
                    // meet there. Pixel (2, 1) gets (1 + 2 + 11 + 12) / 4 = 6.5, against 12 when
                    // centred. At the border the indices clamp, so pixel (0, 0) averages texel (0,
                    // 0) with itself.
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

// Memory row 0 is v = 0 and clip y = +1: an uploaded image keeps its rows through sampling,
// rendering and read-back, and geometry in the upper half of clip space lands in the first rows.
TEST_F(RenderGLTest, RowZeroIsTheTopAfterUploadRenderAndReadBack) {
    constexpr int kW = 2, kH = 4;
    std::vector<std::uint8_t> image(kW * kH * 4);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            std::uint8_t* p = &image[std::size_t((y * kW + x) * 4)];
            // Blue encodes the row and green the column, so a vertical flip or a shifted column
            // breaks the byte comparison.
            p[0] = std::uint8_t(10 * y), p[1] = std::uint8_t(x), p[2] = 200, p[3] = 255; // B G R A
        }
    }
    Ref<Texture> source = upload(kW, kH, Format::A8R8G8B8, image);
    const std::uint8_t sentinel[4] = {1, 2, 3, 4};
    Ref<Texture> target = renderTarget(kW, kH, Format::A8R8G8B8, sentinel);
    setTarget(target);
    device()->SetTexture(0, source);
    auto program = quadProgram(R"(
in vec2 vTexCoord;
layout(binding = 0) uniform sampler2D tSource;
layout(location = 0) out vec4 oColor;
void main() { oColor = texture(tSource, vTexCoord); }
)");
    // The offset puts each sample on a texel centre, so the image must come back byte for byte.
    program->SetFloat2("uTexCoordOffset", 0.5f / kW, 0.5f / kH);
    ASSERT_EQ(drawFullScreenQuad(), S_OK);
    EXPECT_EQ(readback(target), image) << "rows in the same order after sampling and rendering";

    // Only the upper half of clip space: rows 0 and 1.
    Ref<Texture> half = renderTarget(kW, kH, Format::A8R8G8B8, sentinel);
    setTarget(half);
    auto solid = quadProgram(R"(
layout(location = 0) out vec4 oColor;
void main() { oColor = vec4(1.0, 0.0, 0.0, 1.0); }
)");
    struct Vertex {
        float x, y, z, u, v;
    };
    // The strip spans clip y from 1 down to 0 at full width. In a target of four rows, y = 0 is
    // the border between rows 1 and 2. The texture coordinates are zero because the solid shader
    // does not read them.
    const Vertex upper[4] = {{-1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {-1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}};
    // The layout has to match Vertex, three position floats and two coordinates, since
    // DrawPrimitiveUP steps through the array by sizeof(Vertex), 20 bytes.
    device()->SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
    ASSERT_EQ(device()->DrawPrimitiveUP(gfx::PrimitiveType::TriangleStrip, 2, upper, sizeof(Vertex)),
              S_OK);
    const std::vector<std::uint8_t> px = readback(half);
    for (int y = 0; y < kH; ++y) {
        // The first pixel stands for its row, because the strip covers full rows. Bytes are in B G
        // R A order, so red is p[2] and the sentinel's first byte is the blue 1.
        const std::uint8_t* p = &px[std::size_t(y * kW * 4)];
        if (y < 2) {
            EXPECT_EQ(p[2], 255) << "row " << y << " red";
            EXPECT_EQ(p[0], 0);
        } else {
            EXPECT_EQ(p[0], 1) << "row " << y << " keeps the sentinel";
        }
    }
}

// What a shader reads from one texel of each format, given the original's memory bytes.
struct SampleCase {
    // The name becomes the test's name suffix and appears in failure messages, so it must be
    // unique and made of letters and digits.
    const char* name;
    Format format;
    // One texel as it lies in memory, in the format's byte order; its length has to be the
    // format's size. The expected values are in shader order r, g, b, a instead.
    std::vector<std::uint8_t> bytes;
    std::array<float, 4> expected;
};

class SampleFormatGLTest : public RenderGLTest, public ::testing::WithParamInterface<SampleCase> {};

// Copies the floats' own bytes, four per value, so the texel holds exactly the numbers written in
// the case table.
std::vector<std::uint8_t> Bytes(std::initializer_list<float> floats) {
    std::vector<std::uint8_t> out(floats.size() * 4);
    std::memcpy(out.data(), floats.begin(), out.size());
    return out;
}

std::vector<std::uint8_t> Halves(std::initializer_list<float> floats) {
    std::vector<std::uint8_t> out;
    for (float f : floats) {
        const std::uint16_t h = math::Float32To16(f);
        // The low byte goes first, as 16-bit values lie in texture memory. For example, 0.5 is
        // 0x3800 as a half float and becomes the bytes 00 38.
        out.push_back(std::uint8_t(h & 0xFF));
        out.push_back(std::uint8_t(h >> 8));
    }
    return out;
}

TEST_P(SampleFormatGLTest, ShaderSeesTheOriginalChannels) {
    const SampleCase& c = GetParam();
    // Both pools are tried because a texture must read the same whichever pool it was created in.
    // Sampling the middle of a single texel makes the result independent of the filter and address
    // modes.
    for (Pool pool : {Pool::Managed, Pool::Default}) {
        Ref<Texture> texture = upload(1, 1, c.format, c.bytes.data(), 0, pool);
        ASSERT_TRUE(texture);
        Ref<Texture> target = renderTarget(1, 1, Format::A32B32G32R32F, kSentinel4);
        setTarget(target);
        device()->SetTexture(0, texture);
        auto program = quadProgram(R"(
layout(binding = 0) uniform sampler2D tSource;
layout(location = 0) out vec4 oColor;
void main() { oColor = texture(tSource, vec2(0.5)); }
)");
        ASSERT_EQ(drawFullScreenQuad(), S_OK);
        const std::vector<float> px = floats(target);
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_NEAR(px[std::size_t(ch)], c.expected[std::size_t(ch)], 1e-5f)
                << c.name << " channel " << ch << (pool == Pool::Managed ? " managed" : " default");
        }
    }
}

// Byte order and missing channels are what differ here. Bytes 10, 20, 30, 40 read as red 30 in
// A8R8G8B8 but as red 10 in A8B8G8R8. Luminance is repeated in r, g and b, A8 gives black, and
// channels absent from the float formats read as 1. The L16 bytes 00 80 form 0x8000, which is
// 32768 / 65535.
INSTANTIATE_TEST_SUITE_P(
    Formats, SampleFormatGLTest,
    ::testing::Values(
        SampleCase{"A8R8G8B8", Format::A8R8G8B8, {10, 20, 30, 40},
                   {30 / 255.f, 20 / 255.f, 10 / 255.f, 40 / 255.f}},
        SampleCase{"X8R8G8B8", Format::X8R8G8B8, {10, 20, 30, 40},
                   {30 / 255.f, 20 / 255.f, 10 / 255.f, 1}},
        SampleCase{"A8B8G8R8", Format::A8B8G8R8, {10, 20, 30, 40},
                   {10 / 255.f, 20 / 255.f, 30 / 255.f, 40 / 255.f}},
        SampleCase{"A8L8", Format::A8L8, {50, 60}, {50 / 255.f, 50 / 255.f, 50 / 255.f, 60 / 255.f}},
        SampleCase{"L8", Format::L8, {70}, {70 / 255.f, 70 / 255.f, 70 / 255.f, 1}},
        SampleCase{"A8", Format::A8, {80}, {0, 0, 0, 80 / 255.f}},
        SampleCase{"L16", Format::L16, {0x00, 0x80},
                   {32768 / 65535.f, 32768 / 65535.f, 32768 / 65535.f, 1}},
        SampleCase{"R32F", Format::R32F, Bytes({-1.5f}), {-1.5f, 1, 1, 1}},
        SampleCase{"G32R32F", Format::G32R32F, Bytes({2.5f, -3}), {2.5f, -3, 1, 1}},
        SampleCase{"A32B32G32R32F", Format::A32B32G32R32F, Bytes({1, 2, 3, 4}), {1, 2, 3, 4}},
        SampleCase{"R16F", Format::R16F, Halves({0.5f}), {0.5f, 1, 1, 1}},
        SampleCase{"G16R16F", Format::G16R16F, Halves({0.25f, 8}), {0.25f, 8, 1, 1}},
        SampleCase{"A16B16G16R16F", Format::A16B16G16R16F, Halves({1, -2, 0.125f, 64}),
                   {1, -2, 0.125f, 64}}),
    [](const ::testing::TestParamInfo<SampleCase>& param) { return std::string(param.param.name); });

TEST_F(RenderGLTest, A8R8G8B8TargetsStoreBlueGreenRedAlpha) {
    const std::uint8_t sentinel[4] = {1, 2, 3, 4};
    Ref<Texture> target = renderTarget(2, 1, Format::A8R8G8B8, sentinel);
    setTarget(target);
    auto program = quadProgram(R"(
layout(location = 0) out vec4 oColor;
void main() { oColor = vec4(0.2, 0.4, 0.6, 0.8); }
)");
    ASSERT_EQ(drawFullScreenQuad(), S_OK);
    // The colours are multiples of 1 / 5 and so fall on whole bytes: 0.2 is 51, 0.4 is 102, 0.6 is
    // 153 and 0.8 is 204. Blue comes first in memory, so each of the two pixels reads 153, 102,
    // 51, 204.
    const std::vector<std::uint8_t> want = {153, 102, 51, 204, 153, 102, 51, 204};
    EXPECT_EQ(readback(target), want);
}

// --- points, blending, culling ------------------------------------------------------------

TEST_F(RenderGLTest, PointSpriteSizeFromTheShaderAndUpperLeftCoordinates) {
    constexpr int kN = 8;
    Ref<Texture> target = renderTarget(kN, kN, Format::A32B32G32R32F, kSentinel4);
    setTarget(target);
    // The sprite switch reaches the shader as dxPoint.w, and the point size as dxPoint.x, which
    // the vertex stage writes to gl_PointSize. Float-valued states are passed through FloatState.
    device()->SetRenderState(RenderState::PointSpriteEnable, 1);
    device()->SetRenderState(RenderState::PointSize, gfx::FloatState(4.0f));
    device()->SetRenderState(RenderState::PointSizeMax, gfx::FloatState(64.0f));
    auto program = quadProgram(R"(
layout(location = 0) out vec4 oColor;
void main() { oColor = vec4(gl_PointCoord, dxPoint.w, 1.0); }
)",
                               R"(
layout(location = 0) in vec3 aPosition;
void main() {
    gl_Position = dxHalfPixel(vec4(aPosition, 1.0));
    gl_PointSize = dxPoint.x;
}
)");
    ASSERT_TRUE(program);
    // The original puts the point's centre at screen (3.5, 3.5): pixels 2..5 are covered.
    const float point[3] = {3.5f / 4.0f - 1.0f, 1.0f - 3.5f / 4.0f, 0.0f};
    // The point's clip position is (-0.125, 0.125), which maps to 3.5 on the 8-pixel target.
    // dxHalfPixel moves it to 4.0 in GL's terms, so a point of size 4 spans 2 to 6. The stride of
    // 12 is three floats.
    device()->SetFVF(gfx::FVF_XYZ);
    ASSERT_EQ(device()->DrawPrimitiveUP(gfx::PrimitiveType::PointList, 1, point, 12), S_OK);
    const std::vector<float> px = floats(target);
    for (int y = 0; y < kN; ++y) {
        for (int x = 0; x < kN; ++x) {
            const float* p = &px[std::size_t((y * kN + x) * 4)];
            if (x >= 2 && x < 6 && y >= 2 && y < 6) {
                // The sprite coordinate is taken at pixel centres: column 2 gives 0.5 / 4 = 0.125
                // and column 5 gives 3.5 / 4 = 0.875.
                EXPECT_NEAR(p[0], (float(x - 2) + 0.5f) / 4.0f, 1e-3f) << x << "," << y;
                EXPECT_NEAR(p[1], (float(y - 2) + 0.5f) / 4.0f, 1e-3f) << "top row has t near 0";
                EXPECT_EQ(p[2], 1.0f) << "dxPoint.w = sprites on";
            } else {
                EXPECT_EQ(p[0], kSentinel) << "outside the sprite " << x << "," << y;
            }
        }
    }
}

TEST_F(RenderGLTest, AdditiveBlendingIntoAFloatTargetDoesNotClamp) {
    Ref<Texture> target = renderTarget(2, 2, Format::A32B32G32R32F, kSentinel4);
    setTarget(target);
    // The target starts at the sentinel, which blending would add to the sum, so it is cleared to
    // zero first.
    ASSERT_EQ(device()->Clear(0, nullptr, gfx::ClearFlag::Target, 0, 1.0f, 0), S_OK);
    device()->SetRenderState(RenderState::AlphaBlendEnable, 1);
    device()->SetRenderState(RenderState::SrcBlend, gfx::Blend::One);
    device()->SetRenderState(RenderState::DestBlend, gfx::Blend::One);
    auto program = quadProgram(R"(
uniform vec4 uColor;
layout(location = 0) out vec4 oColor;
void main() { oColor = uColor; }
)");
    // Three additions of this colour give 2.25, -1.5, 6 and 0.75. The sums leave 0..1 on both
    // sides, so clamping of the source or of the target would show, and the numbers are exact in
    // binary.
    program->SetFloat4("uColor", 0.75f, -0.5f, 2.0f, 0.25f);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(drawFullScreenQuad(), S_OK);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const std::vector<float> px = floats(target);
        EXPECT_FLOAT_EQ(px[i * 4 + 0], 2.25f);
        EXPECT_FLOAT_EQ(px[i * 4 + 1], -1.5f);
        EXPECT_FLOAT_EQ(px[i * 4 + 2], 6.0f);
        EXPECT_FLOAT_EQ(px[i * 4 + 3], 0.75f);
    }
}

TEST_F(RenderGLTest, CullModesFollowTheOriginalWinding) {
    struct Case {
        std::uint32_t cull;
        bool clockwise;
        bool drawn;
    };
    // The cull mode names the winding that is thrown away: CCW keeps clockwise triangles, CW keeps
    // counter-clockwise ones, and None keeps both.
    const Case cases[] = {{gfx::Cull::CCW, true, true},   {gfx::Cull::CCW, false, false},
                          {gfx::Cull::CW, true, false},   {gfx::Cull::CW, false, true},
                          {gfx::Cull::None, true, true},  {gfx::Cull::None, false, true}};
    auto program = quadProgram(R"(
layout(location = 0) out vec4 oColor;
void main() { oColor = vec4(1.0); }
)");
    // Top left, top right, bottom left: clockwise on the screen (y down).
    const float cw[9] = {-1, 1, 0, 1, 1, 0, -1, -1, 0};
    // The same triangle with its last two corners swapped, so both arrays cover the same pixels
    // and differ in winding alone.
    const float ccw[9] = {-1, 1, 0, -1, -1, 0, 1, 1, 0};
    for (const Case& c : cases) {
        // A new target for each case, so a culled triangle is compared with the sentinel and not
        // with the white of the case before.
        Ref<Texture> target = renderTarget(2, 2, Format::R32F, &kSentinel);
        setTarget(target);
        device()->SetRenderState(RenderState::CullMode, c.cull);
        device()->SetFVF(gfx::FVF_XYZ);
        ASSERT_EQ(device()->DrawPrimitiveUP(gfx::PrimitiveType::TriangleList, 1,
                                            c.clockwise ? cw : ccw, 12),
                  S_OK);
        // Pixel 0 is the top left one, which lies inside the triangle, so it tells whether the
        // triangle was drawn.
        EXPECT_EQ(floats(target)[0], c.drawn ? 1.0f : kSentinel)
            << "cull " << c.cull << (c.clockwise ? " clockwise" : " counter-clockwise");
    }
}

TEST_F(RenderGLTest, DepthBufferSmallerThanTheTargetFailsTheDraw) {
    Ref<Texture> target = renderTarget(8, 8, Format::R32F, &kSentinel);
    target->SetDebugName("wide target");
    setTarget(target);
    Ref<Surface> depth;
    // The depth surface is 4 wide and 8 high against a target of 8 by 8, so it is too small in
    // width alone. Binding it succeeds; the mismatch is reported when drawing.
    ASSERT_EQ(device()->CreateDepthStencilSurface(4, 8, Format::D24S8, 0, 0, true, depth.Put()),
              S_OK);
    depth->SetDebugName("small depth");
    ASSERT_EQ(device()->SetDepthStencilSurface(depth), S_OK);
    auto program = quadProgram(R"(
layout(location = 0) out vec4 oColor;
void main() { oColor = vec4(1.0); }
)");
    EXPECT_NE(drawFullScreenQuad(), S_OK);
    // The message has to carry the surface's debug name and its size, which is what lets someone
    // find the wrong surface among many.
    const std::string message = device()->GetLastErrorMessage();
    EXPECT_NE(message.find("small depth"), std::string::npos) << message;
    EXPECT_NE(message.find("4x8"), std::string::npos) << message;
    EXPECT_EQ(floats(target)[0], kSentinel) << "nothing drawn";
    // Clearing depth with the mismatched pair must fail just as the draw does.
    EXPECT_NE(device()->Clear(0, nullptr, gfx::ClearFlag::ZBuffer, 0, 1, 0), S_OK);

    Ref<Surface> big;
    ASSERT_EQ(device()->CreateDepthStencilSurface(16, 8, Format::D24S8, 0, 0, true, big.Put()),
              S_OK);
    device()->SetDepthStencilSurface(big);
    // A new depth surface has no defined contents, so it is cleared to the far value 1.0 before
    // the draw.
    ASSERT_EQ(device()->Clear(0, nullptr, gfx::ClearFlag::ZBuffer | gfx::ClearFlag::Stencil, 0,
                              1.0f, 0),
              S_OK);
    EXPECT_EQ(drawFullScreenQuad(), S_OK) << "a larger depth buffer is fine";
    EXPECT_EQ(floats(target)[0], 1.0f);
}

// --- vertex input -------------------------------------------------------------------------

TEST_F(RenderGLTest, DiffuseColourAndFixedFunctionStandIn) {
    Ref<Texture> target = renderTarget(2, 2, Format::A32B32G32R32F, kSentinel4);
    setTarget(target);
    device()->SetProgram(0);
    struct Vertex {
        float x, y, z;
        std::uint32_t color;
    };
    const std::uint32_t argb = gfx::ColorARGB(0xFF, 0x33, 0x66, 0x99);
    // Scaled into clip space by the world transform, which the stand-in applies.
    const Vertex quad[4] = {
        {-2, 2, 0, argb}, {2, 2, 0, argb}, {-2, -2, 0, argb}, {2, -2, 0, argb}};
    // A uniform scale by 0.5. The corners at -2 and 2 land on -1 and 1, the edges of clip space.
    // The matrix starts zeroed, so m[3][3] has to be set to keep w at 1.
    math::Matrix half{};
    half.m[0][0] = half.m[1][1] = half.m[2][2] = 0.5f;
    half.m[3][3] = 1.0f;
    device()->SetTransform(gfx::TransformType::World, half);
    device()->SetFVF(gfx::FVF_XYZ | gfx::FVF_DIFFUSE);
    ASSERT_EQ(device()->DrawPrimitiveUP(gfx::PrimitiveType::TriangleStrip, 2, quad, sizeof(Vertex)),
              S_OK);
    // The identity is put back by hand because RenderGLTest::TearDown does not reset transforms.
    device()->SetTransform(gfx::TransformType::World, math::Matrix{{{1, 0, 0, 0}, {0, 1, 0, 0},
                                                                    {0, 0, 1, 0}, {0, 0, 0, 1}}});
    const std::vector<float> px = floats(target);
    for (std::size_t i = 0; i < 4; ++i) {
        // The packed colour is alpha, red, green, blue from the top byte, and the shader side must
        // see it as r = 0x33, g = 0x66, b = 0x99, a = 1.
        EXPECT_NEAR(px[i * 4 + 0], 0x33 / 255.0f, 1e-6f);
        EXPECT_NEAR(px[i * 4 + 1], 0x66 / 255.0f, 1e-6f);
        EXPECT_NEAR(px[i * 4 + 2], 0x99 / 255.0f, 1e-6f);
        EXPECT_NEAR(px[i * 4 + 3], 1.0f, 1e-6f);
    }
}

TEST_F(RenderGLTest, IndexedDrawsWithBaseVertexAndDeclarations) {
    constexpr int kN = 4;
    // Vertices 0..3 are junk; the quad's corners start at base vertex 4.
    const float positions[8][2] = {{9, 9}, {9, 9}, {9, 9}, {9, 9},
                                   {-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    Ref<gfx::VertexBuffer> vb;
    ASSERT_EQ(device()->CreateVertexBuffer(sizeof positions, gfx::Usage::WriteOnly, 0,
                                           Pool::Default, vb.Put()),
              S_OK);
    void* p = nullptr;
    // Offset and size of zero lock the whole buffer, which the copy below fills completely.
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), S_OK);
    std::memcpy(p, positions, sizeof positions);
    ASSERT_EQ(vb->Unlock(), S_OK);
    // Two triangles share the edge between corners 1 and 2. The indices are relative to the base
    // vertex, so with base 4 index 0 fetches vertex 4 and index 3 fetches vertex 7, the last one.
    const std::uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    Ref<gfx::IndexBuffer> ib;
    ASSERT_EQ(device()->CreateIndexBuffer(sizeof indices, 0, Format::Index16, Pool::Managed,
                                          ib.Put()),
              S_OK);
    ASSERT_EQ(ib->Lock(0, 0, &p, 0), S_OK);
    std::memcpy(p, indices, sizeof indices);
    ASSERT_EQ(ib->Unlock(), S_OK);
    // One element: two floats for the position at offset 0 of stream 0, closed by the end marker.
    // This matches the stride of 8 given to SetStreamSource and the vec2 input of the vertex
    // stage.
    const gfx::VertexElement elements[] = {
        {0, 0, gfx::DeclType::Float2, 0, gfx::DeclUsage::Position, 0}, gfx::DeclEnd()};
    Ref<gfx::VertexDeclaration> decl;
    ASSERT_EQ(device()->CreateVertexDeclaration(elements, decl.Put()), S_OK);

    Ref<Texture> target = renderTarget(kN, kN, Format::R32F, &kSentinel);
    setTarget(target);
    auto program = quadProgram(R"(
layout(location = 0) out vec4 oColor;
void main() { oColor = vec4(floor(gl_FragCoord.x) + 10.0 * floor(gl_FragCoord.y)); }
)",
                               R"(
layout(location = 0) in vec2 aPosition;
void main() { gl_Position = dxHalfPixel(vec4(aPosition, 0.0, 1.0)); }
)");
    device()->SetVertexDeclaration(decl);
    device()->SetStreamSource(0, vb, 0, 8);
    device()->SetIndices(ib);
    EXPECT_EQ(device()->DrawIndexedPrimitive(gfx::PrimitiveType::TriangleList, 4, 0, 4, 0, 0),
              S_OK)
        << "zero primitives draw nothing and succeed";
    // The sentinel must still be there, which shows that the draw with no primitives touched
    // nothing. This check has to come before the real draw.
    EXPECT_EQ(floats(target)[0], kSentinel);
    ASSERT_EQ(device()->DrawIndexedPrimitive(gfx::PrimitiveType::TriangleList, 4, 0, 4, 0, 2),
              S_OK);
    const std::vector<float> px = floats(target);
    for (int y = 0; y < kN; ++y) {
        for (int x = 0; x < kN; ++x) {
            // The value encodes the pixel's own position, so the comparison covers the whole
            // target. Without the base vertex, the junk corners at (9, 9) would leave the sentinel
            // in place.
            EXPECT_EQ(px[std::size_t(y * kN + x)], float(x + 10 * y)) << x << "," << y;
        }
    }
    // Reads past the end of a buffer fail instead of drawing.
    EXPECT_NE(device()->DrawIndexedPrimitive(gfx::PrimitiveType::TriangleList, 5, 0, 4, 0, 2),
              S_OK);
    // Two triangles starting at index 1 need indices 1 to 6, but the buffer ends at 5. In the draw
    // before, base vertex 5 turns index 3 into vertex 8, one past the last.
    EXPECT_NE(device()->DrawIndexedPrimitive(gfx::PrimitiveType::TriangleList, 4, 0, 4, 1, 2),
              S_OK);
    // A strip of two triangles takes four vertices, here 5 to 8, again one past the end. A count
    // of zero, as in the next line, still succeeds.
    EXPECT_NE(device()->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 5, 2), S_OK);
    EXPECT_EQ(device()->DrawPrimitive(gfx::PrimitiveType::LineStrip, 0, 0), S_OK);
    // The inputs are removed one at a time: first the buffers with the layout still set, then the
    // layout, so that each failure has its own cause.
    device()->SetStreamSource(0, nullptr, 0, 0);
    device()->SetIndices(nullptr);
    EXPECT_NE(device()->DrawPrimitive(gfx::PrimitiveType::PointList, 0, 1), S_OK)
        << "no vertex buffer on stream 0";
    device()->SetVertexDeclaration(nullptr);
    EXPECT_NE(device()->DrawPrimitive(gfx::PrimitiveType::PointList, 0, 1), S_OK)
        << "no vertex layout";
}

TEST_F(RenderGLTest, DeviceConstantsFollowTargetAndStates) {
    Ref<Texture> target = renderTarget(5, 3, Format::A32B32G32R32F, kSentinel4);
    Ref<Texture> second = renderTarget(5, 3, Format::A32B32G32R32F, kSentinel4);
    Ref<Texture> third = renderTarget(5, 3, Format::A32B32G32R32F, kSentinel4);
    Ref<Surface> s1, s2;
    second->GetSurfaceLevel(0, s1.Put());
    third->GetSurfaceLevel(0, s2.Put());
    setTarget(target);
    // Three targets are bound so that a single draw can write out three of the device's constants,
    // one per target.
    device()->SetRenderTarget(1, s1);
    device()->SetRenderTarget(2, s2);
    device()->SetRenderState(RenderState::AlphaTestEnable, 1);
    device()->SetRenderState(RenderState::AlphaRef, 51);
    // The states get values that differ from one another, so a constant that lands in the wrong
    // component shows up.
    device()->SetRenderState(RenderState::AlphaFunc, gfx::Cmp::Greater);
    device()->SetRenderState(RenderState::PointSize, gfx::FloatState(3.0f));
    device()->SetRenderState(RenderState::PointSizeMin, gfx::FloatState(2.0f));
    device()->SetRenderState(RenderState::PointSizeMax, gfx::FloatState(9.0f));
    auto program = quadProgram(R"(
layout(location = 0) out vec4 o0;
layout(location = 1) out vec4 o1;
layout(location = 2) out vec4 o2;
void main() { o0 = dxTarget; o1 = dxAlphaTest; o2 = dxPoint; }
)");
    ASSERT_EQ(drawFullScreenQuad(), S_OK);
    // dxTarget holds 1 / width, 1 / height, width and height. dxAlphaTest holds the switch, the
    // reference divided by 255 (51 gives 0.2) and the compare function. dxPoint holds size,
    // minimum and maximum, with 0 last because point sprites are off.
    const std::array<std::array<float, 4>, 3> want = {{{1 / 5.0f, 1 / 3.0f, 5, 3},
                                                        {1, 51 / 255.0f, float(gfx::Cmp::Greater), 0},
                                                        {3, 2, 9, 0}}};
    const Texture* targets[3] = {target.Get(), second.Get(), third.Get()};
    for (int t = 0; t < 3; ++t) {
        // The constants are the same over the whole quad, so the first texel is enough.
        const std::vector<float> px = floats(const_cast<Texture*>(targets[t]));
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_FLOAT_EQ(px[std::size_t(ch)], want[std::size_t(t)][std::size_t(ch)])
                << "block member " << t << " channel " << ch;
        }
    }
}

// Ping-pong: a texture stays bound to a stage while it is the render target of the next pass
// (the effects restore stage textures at End), then it is sampled. Each frame's read must see
// the write of the pass before, also when that pass wrote alpha only.
TEST_F(RenderGLTest, PingPongReadsSeeThePreviousPassWithATextureLeftBound) {
    Ref<Texture> targets[2] = {renderTarget(4, 4, Format::A32B32G32R32F, kSentinel4),
                               renderTarget(4, 4, Format::A32B32G32R32F, kSentinel4)};
    // texelFetch reads the texel at the pixel's own position, so filtering and the half pixel have
    // no influence. uAdd is added to all four channels; the colour write mask decides which of
    // them are stored.
    auto copy = quadProgram(R"(
layout(binding = 0) uniform sampler2D tSource;
uniform float uAdd;
layout(location = 0) out vec4 oColor;
void main() { oColor = texelFetch(tSource, ivec2(gl_FragCoord.xy), 0) + vec4(uAdd); }
)");
    ASSERT_TRUE(copy);
    for (Ref<Texture>& t : targets) {
        setTarget(t);
        // Both textures start at zero; otherwise the sums would begin at the sentinel.
        ASSERT_EQ(device()->Clear(0, nullptr, gfx::ClearFlag::Target, 0, 1, 0), S_OK);
    }
    // Per frame: next = current + 1; current.a = next.a + 0.5 (alpha only); next = current. So
    // red stays 0 and alpha grows by 1.5 a frame.
    int current = 0;
    // Frame 0 starts from zero: pass 1 gives next = 1 in all channels, pass 2 sets current alpha
    // to 1.5 and leaves its red at 0, and pass 3 copies red 0 and alpha 1.5 to next. Frame 1 goes
    // on from there to alpha 2.5 and then 3.
    for (int frame = 0; frame < 6; ++frame) {
        const int next = 1 - current;
        // Pass 1: next = current + 1, with stage 0 still holding the previous frame's texture.
        setTarget(targets[next]);
        device()->SetTexture(0, targets[current]);
        copy->SetFloat("uAdd", 1.0f);
        device()->SetRenderState(RenderState::ColorWriteEnable, 0xF);
        ASSERT_EQ(drawFullScreenQuad(), S_OK);
        // Pass 2: alpha only into the texture just read (bound at stage 0 while it is the target).
        setTarget(targets[current]);
        device()->SetTexture(0, targets[next]);
        copy->SetFloat("uAdd", 0.5f);
        // Bit 0x8 is alpha. Red would become 1.5 if the mask were ignored, which the check on
        // px[0] would catch.
        device()->SetRenderState(RenderState::ColorWriteEnable, 0x8);
        ASSERT_EQ(drawFullScreenQuad(), S_OK);
        // The full mask has to return before pass 3, which must write red as well as alpha over
        // what pass 1 left in next.
        device()->SetRenderState(RenderState::ColorWriteEnable, 0xF);
        // Pass 3: sample the alpha-only result.
        setTarget(targets[next]);
        device()->SetTexture(0, targets[current]);
        copy->SetFloat("uAdd", 0.0f);
        ASSERT_EQ(drawFullScreenQuad(), S_OK);
        const std::vector<float> px = floats(targets[next]);
        EXPECT_EQ(px[0], 0.0f) << "frame " << frame << ": red untouched by the alpha-only pass";
        // A stale read in pass 3 would miss the alpha just written by pass 2. The alpha grows by
        // 1.5 per frame, up to 9 after the sixth, so an old frame's value cannot be mistaken for
        // the current one.
        EXPECT_EQ(px[3], 1.5f * float(frame + 1)) << "frame " << frame << ": alpha written";
        // The texture that received the last copy is the input of the next frame, and the two swap
        // roles.
        current = next;
    }
}

// GL may hand the name of a deleted texture to the next one created (Mesa counts up, other
// drivers recycle); a stage must not keep believing that name is still bound.
TEST_F(RenderGLTest, ANewTextureWithARecycledNameIsBound) {
    Ref<Texture> target = renderTarget(1, 1, Format::R32F, &kSentinel);
    setTarget(target);
    auto program = quadProgram(R"(
layout(binding = 0) uniform sampler2D tSource;
layout(location = 0) out vec4 oColor;
void main() { oColor = texelFetch(tSource, ivec2(0), 0); }
)");
    // The two textures differ only in value, so the pixel tells which of them was sampled.
    const float one = 1.0f, two = 2.0f;
    Ref<Texture> first = upload(1, 1, Format::R32F, &one);
    device()->SetTexture(0, first);
    ASSERT_EQ(drawFullScreenQuad(), S_OK);
    EXPECT_EQ(floats(target)[0], 1.0f);
    // The stage is emptied before the test drops its own reference, so that the texture can really
    // be deleted and its name becomes free.
    device()->SetTexture(0, nullptr);
    first = nullptr; // deleted: its name is free again
    Ref<Texture> second = upload(1, 1, Format::R32F, &two);
    device()->SetTexture(0, second);
    ASSERT_EQ(drawFullScreenQuad(), S_OK);
    // If the driver reuses the name, a stage that compared names alone would skip the bind and
    // this draw would not read 2. With a fresh name the test passes through the ordinary path.
    EXPECT_EQ(floats(target)[0], 2.0f);
}

} // namespace
