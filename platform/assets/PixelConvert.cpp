/*
 * Turns the stored bytes of image levels into RGBA float texels and back, with resizing, mip
 * filtering and colour keying done on the floats in between. DecodeLevel and EncodeLevel are the
 * two gates, and each picks 4x4 DXT blocks or single texels by the format. ConvertImage chains
 * them level by level; GenerateMips decodes, filters and encodes one new level after another.
 * Texel (x, y, z) sits at (z * height + y) * width + x in the float buffers, so a buffer and the
 * extent passed with it must agree.
 */
#include "platform/assets/PixelConvert.h"

#include "platform/math/Math.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <stb_dxt.h>

namespace assets {
namespace {

using math::Vector4;

float HalfToFloat(std::uint16_t h) { return math::Float16To32(h); }

std::uint16_t FloatToHalf(float f) { return math::Float32To16(f); }

// Builds the value from single bytes, low byte first, so it works at any address and does not
// depend on the machine's byte order.
std::uint16_t Load16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void Store16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// memcpy allows an unaligned address; unlike in Load16, the bytes are taken in the machine's own
// order.
float LoadFloat(const std::uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

void StoreFloat(std::uint8_t* p, float f) { std::memcpy(p, &f, 4); }

float Unorm8(std::uint8_t v) { return static_cast<float>(v) / 255.0f; }

// Clamps to 0..1 and rounds to nearest: 0.5 gives 127.5 + 0.5 = 128. Thanks to the rounding, a
// byte that went through Unorm8 comes back the same, which ApplyColorKey relies on to match stored
// colours.
std::uint8_t ToUnorm8(float v) {
    if (!(v > 0.0f)) {
        return 0; // also NaN
    }
    if (v >= 1.0f) {
        return 255;
    }
    return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

std::uint16_t ToUnorm16(float v) {
    // Negated so that NaN, for which v > 0 is false, ends here and not in the integer cast.
    if (!(v > 0.0f)) {
        return 0;
    }
    if (v >= 1.0f) {
        return 65535;
    }
    return static_cast<std::uint16_t>(v * 65535.0f + 0.5f);
}

// Rec. 709 luma weights, used when a colour becomes a luminance format.
float Luminance(const Vector4& c) { return 0.2125f * c.r + 0.7154f * c.g + 0.0721f * c.b; }

// Reads one texel as RGBA. The 8-bit format names list channels from the high byte down, so in
// A8R8G8B8 the first byte is blue and p[2] is red. Channels a format lacks become 1, except that
// A8 gets black colour and luminance is repeated in r, g and b. A format not listed gives all
// zeros.
Vector4 DecodeTexel(gfx::Format format, const std::uint8_t* p) {
    using gfx::Format;
    switch (format) {
    case Format::A8R8G8B8:
        return {Unorm8(p[2]), Unorm8(p[1]), Unorm8(p[0]), Unorm8(p[3])};
    case Format::X8R8G8B8:
        return {Unorm8(p[2]), Unorm8(p[1]), Unorm8(p[0]), 1.0f};
    case Format::A8B8G8R8:
        return {Unorm8(p[0]), Unorm8(p[1]), Unorm8(p[2]), Unorm8(p[3])};
    case Format::R5G6B5: {
        const std::uint16_t v = Load16(p);
        return {static_cast<float>(v >> 11) / 31.0f, static_cast<float>((v >> 5) & 63) / 63.0f,
                static_cast<float>(v & 31) / 31.0f, 1.0f};
    }
    case Format::A8:
        return {0.0f, 0.0f, 0.0f, Unorm8(p[0])};
    case Format::L8:
        return {Unorm8(p[0]), Unorm8(p[0]), Unorm8(p[0]), 1.0f};
    case Format::A8L8:
        return {Unorm8(p[0]), Unorm8(p[0]), Unorm8(p[0]), Unorm8(p[1])};
    case Format::L16: {
        const float l = static_cast<float>(Load16(p)) / 65535.0f;
        return {l, l, l, 1.0f};
    }
    case Format::R16F:
        return {HalfToFloat(Load16(p)), 1.0f, 1.0f, 1.0f};
    case Format::G16R16F:
        return {HalfToFloat(Load16(p)), HalfToFloat(Load16(p + 2)), 1.0f, 1.0f};
    case Format::A16B16G16R16F:
        return {HalfToFloat(Load16(p)), HalfToFloat(Load16(p + 2)), HalfToFloat(Load16(p + 4)),
                HalfToFloat(Load16(p + 6))};
    case Format::R32F:
        return {LoadFloat(p), 1.0f, 1.0f, 1.0f};
    case Format::G32R32F:
        return {LoadFloat(p), LoadFloat(p + 4), 1.0f, 1.0f};
    case Format::A32B32G32R32F:
        return {LoadFloat(p), LoadFloat(p + 4), LoadFloat(p + 8), LoadFloat(p + 12)};
    default:
        return {0.0f, 0.0f, 0.0f, 0.0f};
    }
}

// Counterpart of DecodeTexel; channels the format has no room for are dropped. Integer formats
// clamp to 0..1, while the float formats are not clamped here, so values above 1 can be kept. A
// format not listed writes nothing, which leaves the zeros EncodeLevel put there.
void EncodeTexel(gfx::Format format, const Vector4& c, std::uint8_t* p) {
    using gfx::Format;
    switch (format) {
    case Format::A8R8G8B8:
    case Format::X8R8G8B8:
        p[0] = ToUnorm8(c.b);
        p[1] = ToUnorm8(c.g);
        p[2] = ToUnorm8(c.r);
        // The unused byte is set to 255, so the texel also reads as opaque when taken as A8R8G8B8.
        p[3] = format == Format::X8R8G8B8 ? 255 : ToUnorm8(c.a);
        break;
    case Format::A8B8G8R8:
        p[0] = ToUnorm8(c.r);
        p[1] = ToUnorm8(c.g);
        p[2] = ToUnorm8(c.b);
        p[3] = ToUnorm8(c.a);
        break;
    case Format::R5G6B5: {
        // Rounds to the nearest step of the channel: 0.5 becomes 16 of 31 for red and blue, and 32
        // of 63 for green.
        auto q = [](float v, float scale) {
            return static_cast<std::uint16_t>(std::clamp(v, 0.0f, 1.0f) * scale + 0.5f);
        };
        Store16(p, static_cast<std::uint16_t>(q(c.r, 31) << 11 | q(c.g, 63) << 5 | q(c.b, 31)));
        break;
    }
    case Format::A8:
        p[0] = ToUnorm8(c.a);
        break;
    case Format::L8:
        p[0] = ToUnorm8(Luminance(c));
        break;
    case Format::A8L8:
        p[0] = ToUnorm8(Luminance(c));
        p[1] = ToUnorm8(c.a);
        break;
    case Format::L16:
        Store16(p, ToUnorm16(Luminance(c)));
        break;
    case Format::R16F:
        Store16(p, FloatToHalf(c.r));
        break;
    case Format::G16R16F:
        Store16(p, FloatToHalf(c.r));
        Store16(p + 2, FloatToHalf(c.g));
        break;
    case Format::A16B16G16R16F:
        Store16(p, FloatToHalf(c.r));
        Store16(p + 2, FloatToHalf(c.g));
        Store16(p + 4, FloatToHalf(c.b));
        Store16(p + 6, FloatToHalf(c.a));
        break;
    case Format::R32F:
        StoreFloat(p, c.r);
        break;
    case Format::G32R32F:
        StoreFloat(p, c.r);
        StoreFloat(p + 4, c.g);
        break;
    case Format::A32B32G32R32F:
        StoreFloat(p, c.r);
        StoreFloat(p + 4, c.g);
        StoreFloat(p + 8, c.b);
        StoreFloat(p + 12, c.a);
        break;
    default:
        break;
    }
}

// 5:6:5 colour to 8-bit channels by bit replication, as decoders do.
void Expand565(std::uint16_t c, std::uint8_t rgb[3]) {
    // The top bits are repeated in the low ones so that the full range is reached: 31 gives 248 |
    // 7 = 255, where a plain shift would stop at 248.
    const unsigned r = c >> 11, g = (c >> 5) & 63, b = c & 31;
    rgb[0] = static_cast<std::uint8_t>(r << 3 | r >> 2);
    rgb[1] = static_cast<std::uint8_t>(g << 2 | g >> 4);
    rgb[2] = static_cast<std::uint8_t>(b << 3 | b >> 2);
}

// Decodes 8 bytes, two 5:6:5 end colours and sixteen 2-bit palette indices, into 16 RGBA texels in
// row order. Alpha is written too, so a caller with its own alpha must fill it in afterwards.
void DecodeColorBlock(const std::uint8_t* block, bool allowThreeColor, std::uint8_t rgba[64]) {
    const std::uint16_t c0 = Load16(block), c1 = Load16(block + 2);
    std::uint8_t palette[4][4];
    Expand565(c0, palette[0]);
    Expand565(c1, palette[1]);
    palette[0][3] = palette[1][3] = 255;
    // The order of the end colours selects the mode: c0 above c1 means four opaque colours,
    // otherwise three colours and a transparent black. DXT3 and DXT5 pass false and get four
    // colours in either order.
    const bool fourColor = c0 > c1 || !allowThreeColor;
    for (int ch = 0; ch < 3; ++ch) {
        const int a = palette[0][ch], b = palette[1][ch];
        if (fourColor) {
            // Thirds in integer arithmetic: ends of 255 and 0 give 170 and 85.
            palette[2][ch] = static_cast<std::uint8_t>((2 * a + b) / 3);
            palette[3][ch] = static_cast<std::uint8_t>((a + 2 * b) / 3);
        } else {
            palette[2][ch] = static_cast<std::uint8_t>((a + b) / 2);
            palette[3][ch] = 0;
        }
    }
    palette[2][3] = 255;
    palette[3][3] = fourColor ? 255 : 0;
    // Texel 0 uses the lowest two bits and texel 15 the highest. The last byte is cast before its
    // shift, as it can reach the sign bit of an int.
    const std::uint32_t indices =
        block[4] | block[5] << 8 | block[6] << 16 | static_cast<std::uint32_t>(block[7]) << 24;
    for (int i = 0; i < 16; ++i) {
        std::memcpy(rgba + 4 * i, palette[(indices >> (2 * i)) & 3], 4);
    }
}

} // namespace

// Expands one 4x4 block to 8-bit RGBA. DXT1 is just a colour block; DXT3 and DXT5 put 8 bytes of
// alpha before it, hence block + 8. The colour is decoded first because it sets alpha to 255,
// which the alpha loops then replace.
void DecodeDxtBlock(gfx::Format format, const std::uint8_t* block, std::uint8_t rgba[64]) {
    switch (format) {
    case gfx::Format::DXT1:
        DecodeColorBlock(block, true, rgba);
        break;
    case gfx::Format::DXT3:
        DecodeColorBlock(block + 8, false, rgba);
        for (int i = 0; i < 16; ++i) {
            // Two texels share a byte, the even one in the low four bits. Multiplying by 17
            // spreads 0..15 over 0..255, as 15 * 17 = 255.
            const unsigned a = (block[i / 2] >> (4 * (i & 1))) & 15;
            rgba[4 * i + 3] = static_cast<std::uint8_t>(a * 17);
        }
        break;
    case gfx::Format::DXT5: {
        DecodeColorBlock(block + 8, false, rgba);
        const int a0 = block[0], a1 = block[1];
        int alpha[8] = {a0, a1};
        // Here too the order picks the mode. With a0 above a1 there are six steps between them:
        // 210 and 0 yield 180, 150 and so on down to 30. Otherwise there are four steps, and the
        // last two entries are exactly 0 and 255.
        if (a0 > a1) {
            for (int k = 1; k < 7; ++k) {
                alpha[k + 1] = ((7 - k) * a0 + k * a1) / 7;
            }
        } else {
            for (int k = 1; k < 5; ++k) {
                alpha[k + 1] = ((5 - k) * a0 + k * a1) / 5;
            }
            alpha[6] = 0;
            alpha[7] = 255;
        }
        // Sixteen 3-bit indices fill 48 bits and cross byte borders, so the six bytes are gathered
        // in one integer first.
        std::uint64_t bits = 0;
        for (int k = 0; k < 6; ++k) {
            bits |= static_cast<std::uint64_t>(block[2 + k]) << (8 * k);
        }
        for (int i = 0; i < 16; ++i) {
            rgba[4 * i + 3] = static_cast<std::uint8_t>(alpha[(bits >> (3 * i)) & 7]);
        }
        break;
    }
    default:
        std::memset(rgba, 0, 64);
        break;
    }
}

// Returns width * height * depth texels for the level. levels.at throws std::out_of_range for a
// level the image does not hold.
std::vector<Vector4> DecodeLevel(const Image& image, std::uint32_t level) {
    const LevelExtent e = image.Extent(level);
    const std::vector<std::uint8_t>& data = image.levels.at(level);
    std::vector<Vector4> out(static_cast<std::size_t>(e.width) * e.height * e.depth);
    if (gfx::IsCompressed(image.format)) {
        // Sizes are rounded up to whole blocks: a width of 5 needs 2 blocks.
        const std::uint32_t blocksX = (e.width + 3) / 4, blocksY = (e.height + 3) / 4;
        const std::uint32_t blockBytes = gfx::BytesPerBlock(image.format);
        std::uint8_t rgba[64];
        for (std::uint32_t z = 0; z < e.depth; ++z) {
            for (std::uint32_t by = 0; by < blocksY; ++by) {
                for (std::uint32_t bx = 0; bx < blocksX; ++bx) {
                    const std::size_t offset =
                        ((static_cast<std::size_t>(z) * blocksY + by) * blocksX + bx) * blockBytes;
                    DecodeDxtBlock(image.format, data.data() + offset, rgba);
                    // Blocks at the right and bottom edges can reach past the image, and their
                    // extra texels are dropped. With width 5, the second block gives only column
                    // 4.
                    for (std::uint32_t py = 0; py < 4 && by * 4 + py < e.height; ++py) {
                        for (std::uint32_t px = 0; px < 4 && bx * 4 + px < e.width; ++px) {
                            const std::uint8_t* t = rgba + 4 * (py * 4 + px);
                            out[(static_cast<std::size_t>(z) * e.height + by * 4 + py) * e.width +
                                bx * 4 + px] = {Unorm8(t[0]), Unorm8(t[1]), Unorm8(t[2]),
                                                Unorm8(t[3])};
                        }
                    }
                }
            }
        }
        return out;
    }
    const std::uint32_t bpp = gfx::BytesPerPixel(image.format);
    assert(data.size() >= out.size() * bpp);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = DecodeTexel(image.format, data.data() + i * bpp);
    }
    return out;
}

namespace {

// DXT blocks: edge blocks repeat the last row and column of the image.
std::vector<std::uint8_t> EncodeDxt(const std::vector<Vector4>& texels, LevelExtent e,
                                    gfx::Format format) {
    const std::uint32_t blocksX = (e.width + 3) / 4, blocksY = (e.height + 3) / 4;
    const std::uint32_t blockBytes = gfx::BytesPerBlock(format);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(blocksX) * blocksY * e.depth *
                                  blockBytes);
    std::uint8_t rgba[64];
    // dst moves on by one block per step, so the loops must nest as DecodeLevel computes its
    // offsets: x fastest, then y, then z.
    std::uint8_t* dst = out.data();
    for (std::uint32_t z = 0; z < e.depth; ++z) {
        for (std::uint32_t by = 0; by < blocksY; ++by) {
            for (std::uint32_t bx = 0; bx < blocksX; ++bx) {
                for (std::uint32_t py = 0; py < 4; ++py) {
                    for (std::uint32_t px = 0; px < 4; ++px) {
                        // With width 5, the second block reads column 4 four times, so the padding
                        // brings no foreign colour into the block. The extent must be at least 1,
                        // or the subtraction wraps around.
                        const std::uint32_t x = std::min(bx * 4 + px, e.width - 1);
                        const std::uint32_t y = std::min(by * 4 + py, e.height - 1);
                        const Vector4& t =
                            texels[(static_cast<std::size_t>(z) * e.height + y) * e.width + x];
                        std::uint8_t* p = rgba + 4 * (py * 4 + px);
                        p[0] = ToUnorm8(t.r);
                        p[1] = ToUnorm8(t.g);
                        p[2] = ToUnorm8(t.b);
                        p[3] = ToUnorm8(t.a);
                    }
                }
                if (format == gfx::Format::DXT1) {
                    // The third argument chooses the output: 0 writes an 8-byte colour block, 1
                    // puts an 8-byte alpha block before it. The size has to match blockBytes, by
                    // which dst advances.
                    stb_compress_dxt_block(dst, rgba, 0, STB_DXT_HIGHQUAL);
                } else if (format == gfx::Format::DXT5) {
                    stb_compress_dxt_block(dst, rgba, 1, STB_DXT_HIGHQUAL);
                } else {
                    // Explicit 4-bit alpha, then a colour block.
                    for (int i = 0; i < 16; i += 2) {
                        // Rounds 0..255 to 0..15: 128 gives (1920 + 127) / 255 = 8, which
                        // DecodeDxtBlock turns into 136. The order of the halves matches the
                        // decoder, even texel low.
                        const unsigned a0 = (rgba[4 * i + 3] * 15u + 127u) / 255u;
                        const unsigned a1 = (rgba[4 * i + 7] * 15u + 127u) / 255u;
                        dst[i / 2] = static_cast<std::uint8_t>(a0 | a1 << 4);
                    }
                    stb_compress_dxt_block(dst + 8, rgba, 0, STB_DXT_HIGHQUAL);
                }
                dst += blockBytes;
            }
        }
    }
    return out;
}

} // namespace

// Counterpart of DecodeLevel. texels may hold more than the extent needs, and the rest is ignored,
// but it must not hold fewer.
std::vector<std::uint8_t> EncodeLevel(const std::vector<Vector4>& texels, LevelExtent extent,
                                      gfx::Format format) {
    const std::size_t count = static_cast<std::size_t>(extent.width) * extent.height * extent.depth;
    if (gfx::IsCompressed(format)) {
        assert(texels.size() >= count);
        return EncodeDxt(texels, extent, format);
    }
    const std::uint32_t bpp = gfx::BytesPerPixel(format);
    assert(texels.size() >= count && bpp > 0);
    std::vector<std::uint8_t> out(count * bpp);
    for (std::size_t i = 0; i < count; ++i) {
        EncodeTexel(format, texels[i], out.data() + i * bpp);
    }
    return out;
}

// Decodes each level to floats and encodes it again at its own size, with no filtering between
// levels. When it returns false, out is left as it was.
bool ConvertImage(const Image& in, gfx::Format format, Image& out) {
    // An equal format is a plain copy, which avoids the loss of another round of DXT compression.
    if (format == in.format) {
        out = in;
        return true;
    }
    if (!IsImageFormat(format)) {
        return false;
    }
    Image result;
    result.format = format;
    result.width = in.width;
    result.height = in.height;
    result.depth = in.depth;
    result.volume = in.volume;
    result.levels.reserve(in.levels.size());
    for (std::uint32_t level = 0; level < in.LevelCount(); ++level) {
        result.levels.push_back(EncodeLevel(DecodeLevel(in, level), in.Extent(level), format));
    }
    // Assigned only after the last level is done, so in and out may be the same image.
    out = std::move(result);
    return true;
}

namespace {

// Weights of a triangle filter from `from` samples to `to` samples along one axis: each output
// sample centre maps into the source, and the tent is as wide as one output sample (at least
// one source texel).
struct Tap {
    std::uint32_t index;
    float weight;
};

// Lists for each output sample the source indices and their weights, which add up to 1. From 4 to
// 2, scale and radius are 2; output 0 has its centre at 0.5 and reaches samples -1 to 2 with 0.25,
// 0.75, 0.75 and 0.25, each then divided by their total of 2.
std::vector<std::vector<Tap>> FilterTaps(std::uint32_t from, std::uint32_t to) {
    std::vector<std::vector<Tap>> taps(to);
    const float scale = static_cast<float>(from) / static_cast<float>(to);
    const float radius = std::max(1.0f, scale);
    for (std::uint32_t o = 0; o < to; ++o) {
        const float centre = (static_cast<float>(o) + 0.5f) * scale - 0.5f;
        // The + 1 here and the - 1 below leave out samples exactly on the ends of the tent, where
        // the weight is 0.
        const int first = static_cast<int>(std::floor(centre - radius)) + 1;
        const int last = static_cast<int>(std::ceil(centre + radius)) - 1;
        float total = 0.0f;
        for (int s = first; s <= last; ++s) {
            const float w = 1.0f - std::abs(static_cast<float>(s) - centre) / radius;
            if (w <= 0.0f) {
                continue;
            }
            // Samples outside the source count as the edge texel. The same index can then appear
            // in several taps, as with samples -1 and 0, and their weights add up.
            const auto index =
                static_cast<std::uint32_t>(std::clamp(s, 0, static_cast<int>(from) - 1));
            taps[o].push_back({index, w});
            total += w;
        }
        if (taps[o].empty()) {
            // Guarantees at least one tap, so that the division by total below has a divisor other
            // than 0.
            taps[o].push_back(
                {std::min(static_cast<std::uint32_t>(std::max(0.0f, centre)), from - 1), 1.0f});
            total = 1.0f;
        }
        // Dividing by the sum keeps a flat colour flat at any scale, up to float rounding.
        for (Tap& t : taps[o]) {
            t.weight /= total;
        }
    }
    return taps;
}

} // namespace

// Resizes one axis at a time, so the work per texel grows with the sum of the tap counts and not
// with their product. An axis that keeps its size is skipped.
std::vector<Vector4> Resample(const std::vector<Vector4>& texels, LevelExtent from,
                              LevelExtent to) {
    if (from.width == to.width && from.height == to.height && from.depth == to.depth) {
        return texels;
    }
    // Three separable passes: x, then y, then z.
    std::vector<Vector4> current = texels;
    LevelExtent e = from;
    if (to.width != e.width) {
        const auto taps = FilterTaps(e.width, to.width);
        std::vector<Vector4> next(static_cast<std::size_t>(to.width) * e.height * e.depth);
        // The rows of all slices are handled alike, as filtering in x stays within a row.
        for (std::size_t row = 0; row < static_cast<std::size_t>(e.height) * e.depth; ++row) {
            for (std::uint32_t x = 0; x < to.width; ++x) {
                Vector4 sum(0.0f);
                for (const Tap& t : taps[x]) {
                    sum += current[row * e.width + t.index] * t.weight;
                }
                next[row * to.width + x] = sum;
            }
        }
        current.swap(next);
        // e follows the size of current, and the later passes compute their indices and buffer
        // sizes from it.
        e.width = to.width;
    }
    if (to.height != e.height) {
        const auto taps = FilterTaps(e.height, to.height);
        std::vector<Vector4> next(static_cast<std::size_t>(e.width) * to.height * e.depth);
        for (std::uint32_t z = 0; z < e.depth; ++z) {
            for (std::uint32_t y = 0; y < to.height; ++y) {
                for (std::uint32_t x = 0; x < e.width; ++x) {
                    Vector4 sum(0.0f);
                    for (const Tap& t : taps[y]) {
                        sum +=
                            current[(static_cast<std::size_t>(z) * e.height + t.index) * e.width +
                                    x] *
                            t.weight;
                    }
                    next[(static_cast<std::size_t>(z) * to.height + y) * e.width + x] = sum;
                }
            }
        }
        current.swap(next);
        e.height = to.height;
    }
    if (to.depth != e.depth) {
        const auto taps = FilterTaps(e.depth, to.depth);
        // The z pass mixes the same position i of different slices, so x and y need no loops of
        // their own.
        const std::size_t slice = static_cast<std::size_t>(e.width) * e.height;
        std::vector<Vector4> next(slice * to.depth);
        for (std::uint32_t z = 0; z < to.depth; ++z) {
            for (std::size_t i = 0; i < slice; ++i) {
                Vector4 sum(0.0f);
                for (const Tap& t : taps[z]) {
                    sum += current[t.index * slice + i] * t.weight;
                }
                next[z * slice + i] = sum;
            }
        }
        current.swap(next);
    }
    return current;
}

namespace {

// Average of 2x2(x2) texels where a dimension halves; a dimension already at 1 is kept.
std::vector<Vector4> BoxHalve(const std::vector<Vector4>& texels, LevelExtent from,
                              LevelExtent to) {
    // Each factor is 2 or 1, as GenerateMips calls this only when Halves holds for all three axes.
    // Going from 4x4x1 to 2x2x1 averages 2 * 2 * 1 texels, with a scale of 0.25.
    const std::uint32_t sx = from.width / to.width, sy = from.height / to.height,
                        sz = from.depth / to.depth;
    const float scale = 1.0f / static_cast<float>(sx * sy * sz);
    std::vector<Vector4> out(static_cast<std::size_t>(to.width) * to.height * to.depth);
    for (std::uint32_t z = 0; z < to.depth; ++z) {
        for (std::uint32_t y = 0; y < to.height; ++y) {
            for (std::uint32_t x = 0; x < to.width; ++x) {
                Vector4 sum(0.0f);
                for (std::uint32_t k = 0; k < sz; ++k) {
                    for (std::uint32_t j = 0; j < sy; ++j) {
                        for (std::uint32_t i = 0; i < sx; ++i) {
                            sum += texels[((static_cast<std::size_t>(z) * sz + k) * from.height +
                                           y * sy + j) *
                                              from.width +
                                          x * sx + i];
                        }
                    }
                }
                out[(static_cast<std::size_t>(z) * to.height + y) * to.width + x] = sum * scale;
            }
        }
    }
    return out;
}

// 4 to 2 passes and so does 1 to 1, but 5 to 2 does not: boxes of two texels would leave the fifth
// out.
bool Halves(std::uint32_t from, std::uint32_t to) {
    return from == to * 2 || (from == 1 && to == 1);
}

} // namespace

// Appends levels until levelCount, capped at the full chain, is reached. Existing levels are kept,
// and an image that has enough is untouched. With box set, plain averaging is used for the steps
// where each axis halves exactly or stays at 1; the other steps go through Resample.
void GenerateMips(Image& image, std::uint32_t levelCount, bool box) {
    assert(!image.levels.empty());
    levelCount = std::min(levelCount, FullMipCount(image.width, image.height, image.depth));
    if (image.LevelCount() >= levelCount) {
        return;
    }
    std::vector<Vector4> previous = DecodeLevel(image, image.LevelCount() - 1);
    while (image.LevelCount() < levelCount) {
        // The count before the push is the index of the new level.
        const std::uint32_t level = image.LevelCount();
        const LevelExtent from = image.Extent(level - 1), to = image.Extent(level);
        const bool halving = Halves(from.width, to.width) && Halves(from.height, to.height) &&
                             Halves(from.depth, to.depth);
        const std::vector<Vector4> next =
            box && halving ? BoxHalve(previous, from, to) : Resample(previous, from, to);
        // Has to come before the DecodeLevel call below, which reads this level from the image.
        image.levels.push_back(EncodeLevel(next, to, image.format));
        // Filter the next level from the stored values, as from a file's levels.
        previous = DecodeLevel(image, level);
    }
}

// Turns texels equal to the key into transparent black. The comparison is made on 8-bit channels
// with alpha included, so the key 0xFF00FF00 matches opaque green but not a half-transparent
// green.
void ApplyColorKey(std::vector<Vector4>& texels, std::uint32_t argb) {
    const std::uint8_t a = static_cast<std::uint8_t>(argb >> 24);
    const std::uint8_t r = static_cast<std::uint8_t>(argb >> 16);
    const std::uint8_t g = static_cast<std::uint8_t>(argb >> 8);
    const std::uint8_t b = static_cast<std::uint8_t>(argb);
    for (Vector4& t : texels) {
        if (ToUnorm8(t.a) == a && ToUnorm8(t.r) == r && ToUnorm8(t.g) == g && ToUnorm8(t.b) == b) {
            t = Vector4(0.0f);
        }
    }
}

} // namespace assets
