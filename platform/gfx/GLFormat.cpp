/*
 * Maps each Format to its GL description, works out memory sizes, and moves texel data between
 * memory and GL textures. Make, Depth and Compressed fill the records that Lookup chooses, and
 * GLFormatOf caches them in a table on its first call. UploadRegion and DownloadLevelData take
 * their GL enums from that table and pass tightly packed data, so both reset the pixel-store state
 * first and leave it reset. Those transfers need a current context, while the lookup, size and
 * encoding functions make no GL calls.
 */
#include "platform/gfx/GLFormat.h"

#include <epoxy/gl.h>

#include <cstring>

#include "platform/math/Math.h"

namespace gfx {

namespace {

// Callers that want the identity mapping leave the last four arguments out. GL_ZERO is 0, so a
// swizzle made of four GL_ZERO values could not be told apart from that default.
GLFormatInfo Make(unsigned internalFormat, unsigned transferFormat, unsigned transferType,
                  bool renderable, int r = 0, int g = 0, int b = 0, int a = 0) {
    GLFormatInfo info;
    info.internalFormat = internalFormat;
    info.transferFormat = transferFormat;
    info.transferType = transferType;
    info.renderable = renderable;
    info.swizzle[0] = r;
    info.swizzle[1] = g;
    info.swizzle[2] = b;
    info.swizzle[3] = a;
    // One nonzero entry is enough: A8 passes three GL_ZERO values and GL_RED, and still counts as
    // swizzled.
    info.swizzled = (r | g | b | a) != 0;
    return info;
}

// Passes false for renderable because that flag speaks of colour targets only; depth formats are
// recognised by the depth flag.
GLFormatInfo Depth(unsigned internalFormat, unsigned transferFormat, unsigned transferType,
                   bool stencil) {
    GLFormatInfo info = Make(internalFormat, transferFormat, transferType, false);
    info.depth = true;
    info.stencil = stencil;
    return info;
}

// The transfer format and type stay 0 because compressed uploads and downloads go by the internal
// format or the texture's own storage.
GLFormatInfo Compressed(unsigned internalFormat) {
    GLFormatInfo info = Make(internalFormat, 0, 0, false);
    info.compressed = true;
    return info;
}

// Unknown and the index formats reach the default case and get internalFormat 0, which marks them
// as having no texture form.
GLFormatInfo Lookup(Format f) {
    // clang-format off
    switch (f) {
    case Format::A8R8G8B8:      return Make(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, true);
    // The fourth byte is still uploaded and stored; the swizzle only replaces it with 1 when the
    // texture is sampled.
    case Format::X8R8G8B8:      return Make(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, true,
                                            GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
    case Format::A8B8G8R8:      return Make(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, true);
    case Format::R5G6B5:        return Make(GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, true);
    // Alpha is stored in the red channel of a one-channel texture, and the swizzle moves it back
    // to alpha with black colour.
    case Format::A8:            return Make(GL_R8, GL_RED, GL_UNSIGNED_BYTE, false,
                                            GL_ZERO, GL_ZERO, GL_ZERO, GL_RED);
    case Format::L8:            return Make(GL_R8, GL_RED, GL_UNSIGNED_BYTE, false,
                                            GL_RED, GL_RED, GL_RED, GL_ONE);
    // Luminance lands in red and alpha in green, following their order in memory, so green feeds
    // the sampled alpha.
    case Format::A8L8:          return Make(GL_RG8, GL_RG, GL_UNSIGNED_BYTE, false,
                                            GL_RED, GL_RED, GL_RED, GL_GREEN);
    case Format::L16:           return Make(GL_R16, GL_RED, GL_UNSIGNED_SHORT, false,
                                            GL_RED, GL_RED, GL_RED, GL_ONE);
    case Format::R16F:          return Make(GL_R16F, GL_RED, GL_HALF_FLOAT, true,
                                            GL_RED, GL_ONE, GL_ONE, GL_ONE);
    case Format::G16R16F:       return Make(GL_RG16F, GL_RG, GL_HALF_FLOAT, true,
                                            GL_RED, GL_GREEN, GL_ONE, GL_ONE);
    case Format::A16B16G16R16F: return Make(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, true);
    case Format::R32F:          return Make(GL_R32F, GL_RED, GL_FLOAT, true,
                                            GL_RED, GL_ONE, GL_ONE, GL_ONE);
    case Format::G32R32F:       return Make(GL_RG32F, GL_RG, GL_FLOAT, true,
                                            GL_RED, GL_GREEN, GL_ONE, GL_ONE);
    case Format::A32B32G32R32F: return Make(GL_RGBA32F, GL_RGBA, GL_FLOAT, true);
    case Format::DXT1:          return Compressed(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT);
    case Format::DXT3:          return Compressed(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT);
    case Format::DXT5:          return Compressed(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT);
    case Format::D16:           return Depth(GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT,
                                             GL_UNSIGNED_SHORT, false);
    case Format::D24S8:         return Depth(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL,
                                             GL_UNSIGNED_INT_24_8, true);
    // Shares the packed 24/8 storage of D24S8, so the transfer type is the same, but the stencil
    // flag stays false.
    case Format::D24X8:         return Depth(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL,
                                             GL_UNSIGNED_INT_24_8, false);
    case Format::D32F:          return Depth(GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT,
                                             GL_FLOAT, false);
    default:                    return GLFormatInfo{};
    }
    // clang-format on
}

// Depends on Index32 being the last enumerator and on the values running without gaps from 0.
// Index32 is 23, which gives 24 entries; a format added after it would fall outside the table.
constexpr int kFormatCount = static_cast<int>(Format::Index32) + 1;

} // namespace

// The table is built once, by a thread-safe static initialiser, and the returned reference stays
// valid until static destruction. Values outside the enum get the empty record instead of an
// out-of-range read; the i >= 0 test catches large unsigned values that turn negative in the cast.
const GLFormatInfo& GLFormatOf(Format format) {
    static const auto table = [] {
        struct Table {
            GLFormatInfo entries[kFormatCount];
        } t;
        for (int i = 0; i < kFormatCount; ++i) {
            t.entries[i] = Lookup(static_cast<Format>(i));
        }
        return t;
    }();
    static const GLFormatInfo none;
    const auto i = static_cast<int>(format);
    return i >= 0 && i < kFormatCount ? table.entries[i] : none;
}

// Compressed widths round up to whole blocks: a DXT1 width of 10 gives (10 + 3) / 4 = 3 blocks of
// 8 bytes, so 24 bytes. Unknown gives 0.
std::uint32_t FormatRowPitch(Format format, std::uint32_t width) {
    if (IsCompressed(format)) {
        return ((width + 3) / 4) * BytesPerBlock(format);
    }
    return width * BytesPerPixel(format);
}

std::uint32_t FormatRowCount(Format format, std::uint32_t height) {
    return IsCompressed(format) ? (height + 3) / 4 : height;
}

// Widens to size_t before multiplying, so the product is not cut to 32 bits where size_t is
// larger. A 5 x 5 x 1 DXT5 region takes 2 blocks of 16 bytes in each of 2 block rows, 64 bytes in
// all.
std::size_t FormatRegionBytes(Format format, std::uint32_t w, std::uint32_t h, std::uint32_t d) {
    return std::size_t(FormatRowPitch(format, w)) * FormatRowCount(format, h) * d;
}


// The caller provides room for one texel, up to 16 bytes for A32B32G32R32F. Single-channel colour
// formats take the red component, not a weighted brightness.
std::size_t EncodeColor(Format format, std::uint32_t argb, std::uint8_t* out) {
    const std::uint8_t a = std::uint8_t(argb >> 24), r = std::uint8_t(argb >> 16),
                       g = std::uint8_t(argb >> 8), b = std::uint8_t(argb);
    const float rf = r / 255.0f, gf = g / 255.0f, bf = b / 255.0f, af = a / 255.0f;
    // Copying with memcpy lets out have any alignment; the value is written in the host's byte
    // order.
    auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(out + at, &v, 2); };
    auto putF = [&](std::size_t at, float v) { std::memcpy(out + at, &v, 4); };
    switch (format) {
    case Format::A8R8G8B8:
    case Format::X8R8G8B8:
        out[0] = b, out[1] = g, out[2] = r, out[3] = a;
        return 4;
    case Format::A8B8G8R8:
        out[0] = r, out[1] = g, out[2] = b, out[3] = a;
        return 4;
    case Format::R5G6B5:
        // Drops the low bits of each component: 0xFF8040C0 has r 128, g 64 and b 192, which become
        // 16, 16 and 24 and pack to 0x8218.
        put16(0, std::uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)));
        return 2;
    case Format::A8: out[0] = a; return 1;
    case Format::L8: out[0] = r; return 1;
    case Format::A8L8: out[0] = r, out[1] = a; return 2;
    // Multiplying by 257 repeats the byte in both halves, so 0x80 becomes 0x8080 and 255 reaches
    // the full 65535.
    case Format::L16: put16(0, std::uint16_t(r * 257)); return 2;
    case Format::R16F: put16(0, math::Float32To16(rf)); return 2;
    case Format::G16R16F:
        put16(0, math::Float32To16(rf)), put16(2, math::Float32To16(gf));
        return 4;
    case Format::A16B16G16R16F:
        put16(0, math::Float32To16(rf)), put16(2, math::Float32To16(gf));
        put16(4, math::Float32To16(bf)), put16(6, math::Float32To16(af));
        return 8;
    case Format::R32F: putF(0, rf); return 4;
    case Format::G32R32F: putF(0, rf), putF(4, gf); return 8;
    case Format::A32B32G32R32F:
        putF(0, rf), putF(4, gf), putF(8, bf), putF(12, af);
        return 16;
    default: return 0;
    }
}

void PixelStoreTight() {
    // With GL's default alignment of 4, a 3-texel row of L8 would be taken as 4 bytes instead of
    // 3.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_IMAGES, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_IMAGES, 0);
    // While a pixel buffer is bound, GL reads the data pointer as an offset into that buffer, so
    // both bindings must be cleared before client memory is passed.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

// A zero texture name makes the call do nothing. The 2D paths ignore z, and d should be 1 there
// because the compressed byte count still multiplies by it. Offsets into compressed levels have to
// fall on 4-texel block boundaries.
void UploadRegion(unsigned glName, bool volume, std::uint32_t level, Format format,
                  std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w,
                  std::uint32_t h, std::uint32_t d, const void* data) {
    if (glName == 0) {
        return;
    }
    const GLFormatInfo& info = GLFormatOf(format);
    PixelStoreTight();
    if (info.compressed) {
        const auto bytes = GLsizei(FormatRegionBytes(format, w, h, d));
        if (volume) {
            glCompressedTextureSubImage3D(glName, GLint(level), GLint(x), GLint(y), GLint(z),
                                          GLsizei(w), GLsizei(h), GLsizei(d),
                                          info.internalFormat, bytes, data);
        } else {
            glCompressedTextureSubImage2D(glName, GLint(level), GLint(x), GLint(y), GLsizei(w),
                                          GLsizei(h), info.internalFormat, bytes, data);
        }
    } else if (volume) {
        glTextureSubImage3D(glName, GLint(level), GLint(x), GLint(y), GLint(z), GLsizei(w),
                            GLsizei(h), GLsizei(d), info.transferFormat, info.transferType,
                            data);
    } else {
        glTextureSubImage2D(glName, GLint(level), GLint(x), GLint(y), GLsizei(w), GLsizei(h),
                            info.transferFormat, info.transferType, data);
    }
}

// The bytes argument is the capacity of out; GL reports an error instead of writing past it when
// the level needs more.
void DownloadLevelData(unsigned glName, std::uint32_t level, Format format, void* out,
                       std::size_t bytes) {
    if (glName == 0) {
        return;
    }
    const GLFormatInfo& info = GLFormatOf(format);
    PixelStoreTight();
    if (info.compressed) {
        glGetCompressedTextureImage(glName, GLint(level), GLsizei(bytes), out);
    } else {
        glGetTextureImage(glName, GLint(level), info.transferFormat, info.transferType,
                          GLsizei(bytes), out);
    }
}

} // namespace gfx
