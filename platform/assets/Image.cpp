/*
 * Moves pictures between files and CPU images, and does the size arithmetic for mip levels and
 * rows that goes with them. Loading reads the file into memory, sends DDS data to its own reader
 * by its magic bytes, and decodes the rest through stb into a single A8R8G8B8 level. Saving runs
 * the other way: DDS is written from the image as it stands, while the other types go through
 * 8-bit RGBA and an stb encoder that fills a byte vector. Failures come back as an HRESULT, with a
 * message starting with the path or name when the caller gave a string for it. Results are built
 * in locals, so a caller's image is replaced only on success.
 */
#include "platform/assets/Image.h"

#include "platform/assets/Dds.h"
#include "platform/assets/PixelConvert.h"
#include "platform/os/Paths.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <stb_image.h>
#include <stb_image_write.h>

namespace assets {
namespace {

// The largest texture side the device offers; larger PNG, JPG, BMP or TGA images are refused.
constexpr int kMaxImageExtent = 16384;

// Lets a failing path set the message and return in one statement; a null error just drops the
// text.
HRESULT Fail(std::string* error, HRESULT hr, const std::string& what) {
    if (error) {
        *error = what;
    }
    return hr;
}

// The signatures are tested before the name, so a PNG called x.tga is still reported as Png. Each
// size test comes first in its condition, which keeps short data from being read past its end.
ImageFileType SniffType(const std::uint8_t* data, std::size_t size, const std::string& name) {
    if (size >= 8 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G') {
        return ImageFileType::Png;
    }
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        return ImageFileType::Jpg;
    }
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
        return ImageFileType::Bmp;
    }
    // TGA has no signature; trust the name.
    if (os::LowerExtension(name) == ".tga") {
        return ImageFileType::Tga;
    }
    return ImageFileType::Other;
}

// Reads a whole file; the path is resolved first.
HRESULT ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string* error) {
    const std::string resolved = os::ResolvePath(path);
    // Opening a folder as a stream can succeed on Linux and fail only on reading, so folders are
    // turned away here with a clearer message.
    if (os::IsDirectory(resolved)) {
        return Fail(error, kErrFileNotFound, fmt::format("{}: is a folder, not a file", path));
    }
    std::ifstream in(resolved, std::ios::binary);
    if (!in) {
        return Fail(error, kErrFileNotFound, fmt::format("{}: file not found", path));
    }
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    in.seekg(0, std::ios::beg);
    // tellg gives -1 when the stream cannot report a position; without this test the cast below
    // would turn that into a huge size.
    if (length < 0) {
        return Fail(error, E_FAIL, fmt::format("{}: cannot read the file", path));
    }
    bytes.resize(static_cast<std::size_t>(length));
    // An empty file skips the read and succeeds with no bytes; LoadImageMemory is what rejects it.
    if (length > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), length)) {
        return Fail(error, E_FAIL, fmt::format("{}: cannot read the file", path));
    }
    return S_OK;
}

HRESULT WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                  std::string* error) {
    const std::string resolved = os::ResolvePath(path);
    std::ofstream out(resolved, std::ios::binary | std::ios::trunc);
    if (!out ||
        !out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size))) {
        return Fail(error, E_FAIL, fmt::format("{}: cannot write the file", path));
    }
    // The stream buffers, so a full disk may show only when the last bytes are flushed. Closing
    // here, rather than in the destructor, lets that failure be reported.
    out.close();
    if (!out) {
        return Fail(error, E_FAIL, fmt::format("{}: cannot write the file", path));
    }
    return S_OK;
}

// The stb write callback: it may be called many times for one image, and context is the byte
// vector the pieces are appended to in order.
void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* p = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

// Level 0, slice 0 of any image as R, G, B, A bytes.
std::vector<std::uint8_t> ToRgba8(const Image& image) {
    const std::vector<math::Vector4> texels = DecodeLevel(image, 0);
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    std::vector<std::uint8_t> rgba(count * 4);
    const std::vector<std::uint8_t> encoded =
        EncodeLevel(texels, {image.width, image.height, 1}, gfx::Format::A8R8G8B8);
    // A8R8G8B8 lies in memory as B, G, R, A, so bytes 0 and 2 of each texel trade places: encoded
    // 10, 20, 30, 255 becomes 30, 20, 10, 255. Only the first width * height texels are taken.
    for (std::size_t i = 0; i < count; ++i) {
        rgba[4 * i + 0] = encoded[4 * i + 2];
        rgba[4 * i + 1] = encoded[4 * i + 1];
        rgba[4 * i + 2] = encoded[4 * i + 0];
        rgba[4 * i + 3] = encoded[4 * i + 3];
    }
    return rgba;
}

} // namespace

LevelExtent MipExtent(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                      std::uint32_t level) {
    // Shifting a 32-bit value by 32 or more is undefined in C++, hence the separate case. A 10 x 3
    // image gives 5 x 1 at level 1 and 2 x 1 at level 2, as no side drops below 1.
    auto shrink = [level](std::uint32_t v) { return level >= 32 ? 1u : std::max(1u, v >> level); };
    return {shrink(width), shrink(height), shrink(depth)};
}

// Counts the halvings of the largest side until it reaches 1, plus level 0: 10, 5, 2, 1 makes 4
// levels. The 1u in the maximum makes a size of all zeros count as one level.
std::uint32_t FullMipCount(std::uint32_t width, std::uint32_t height, std::uint32_t depth) {
    std::uint32_t largest = std::max({width, height, depth, 1u});
    std::uint32_t count = 1;
    while (largest > 1) {
        largest >>= 1;
        ++count;
    }
    return count;
}

std::size_t RowBytes(gfx::Format format, std::uint32_t width) {
    if (gfx::IsCompressed(format)) {
        // Partial blocks are rounded up to whole ones: a DXT1 row 10 texels wide takes (10 + 3) /
        // 4 = 3 blocks of 8 bytes, 24 in all.
        return static_cast<std::size_t>((width + 3) / 4) * gfx::BytesPerBlock(format);
    }
    return static_cast<std::size_t>(width) * gfx::BytesPerPixel(format);
}

std::uint32_t RowCount(gfx::Format format, std::uint32_t height) {
    return gfx::IsCompressed(format) ? (height + 3) / 4 : height;
}

// Block rows, not texel rows, are multiplied: a 10 x 5 DXT1 level is 24 bytes times 2 block rows,
// or 48 bytes per slice.
std::size_t LevelBytes(gfx::Format format, LevelExtent extent) {
    return RowBytes(format, extent.width) * RowCount(format, extent.height) * extent.depth;
}

LevelExtent Image::Extent(std::uint32_t level) const {
    return MipExtent(width, height, depth, level);
}

std::size_t Image::RowPitch(std::uint32_t level) const {
    return RowBytes(format, Extent(level).width);
}

std::size_t Image::SlicePitch(std::uint32_t level) const {
    const LevelExtent e = Extent(level);
    return RowBytes(format, e.width) * RowCount(format, e.height);
}

// clang-format off
bool IsImageFormat(gfx::Format format) {
    using gfx::Format;
    // SaveImageFile refuses formats outside this list before it tries to decode them.
    switch (format) {
    case Format::A8R8G8B8: case Format::X8R8G8B8: case Format::A8B8G8R8: case Format::R5G6B5:
    case Format::A8: case Format::L8: case Format::A8L8: case Format::L16: case Format::R16F:
    case Format::G16R16F: case Format::A16B16G16R16F: case Format::R32F: case Format::G32R32F:
    case Format::A32B32G32R32F: case Format::DXT1: case Format::DXT3: case Format::DXT5:
        return true;
    default:
        return false;
    }
}

// clang-format on

HRESULT LoadImageMemory(const std::uint8_t* data, std::size_t size, const std::string& name,
                        Image& out, std::string* error) {
    // Must come before any byte is looked at, since data may be null for an empty vector.
    if (size == 0) {
        return Fail(error, kErrInvalidData, fmt::format("{}: empty file", name));
    }
    // DDS branches off before the size limit below, which exists only because stb takes lengths as
    // int.
    if (size >= 4 && data[0] == 'D' && data[1] == 'D' && data[2] == 'S' && data[3] == ' ') {
        Image image;
        const HRESULT hr = ReadDds(data, size, name, image, error);
        if (SUCCEEDED(hr)) {
            image.fileType = ImageFileType::Dds;
            out = std::move(image);
        }
        return hr;
    }
    if (size > static_cast<std::size_t>(INT_MAX)) {
        return Fail(error, kErrInvalidData, fmt::format("{}: file too large", name));
    }
    int w = 0, h = 0, channels = 0;
    // A header can claim any size, and formats like TGA decode garbage for missing data, so a
    // few kilobytes could ask for gigabytes. Nothing larger than a texture can be is read.
    if (stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &channels) &&
        (w > kMaxImageExtent || h > kMaxImageExtent)) {
        return Fail(error, kErrInvalidData,
                    fmt::format("{}: a {} x {} image is larger than {} texels on a side", name, w,
                                h, kMaxImageExtent));
    }
    // The final 4 makes stb expand its output to R, G, B, A whatever the file holds, so the copy
    // loop can step by 4; channels still receives the file's own count. The smart pointer frees
    // the pixels on every return.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 4), stbi_image_free);
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        return Fail(
            error, kErrInvalidData,
            fmt::format("{}: not a readable image ({})", name, reason ? reason : "unknown format"));
    }
    if (w <= 0 || h <= 0) {
        return Fail(error, kErrInvalidData, fmt::format("{}: empty image", name));
    }
    Image image;
    image.format = gfx::Format::A8R8G8B8;
    image.width = static_cast<std::uint32_t>(w);
    image.height = static_cast<std::uint32_t>(h);
    image.fileType = SniffType(data, size, name);
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(w) * h * 4);
    const stbi_uc* p = pixels.get();
    // Reorders stb's R, G, B, A into the B, G, R, A memory order of A8R8G8B8.
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        bgra[i + 0] = p[i + 2];
        bgra[i + 1] = p[i + 1];
        bgra[i + 2] = p[i + 0];
        bgra[i + 3] = p[i + 3];
    }
    image.levels.push_back(std::move(bgra));
    out = std::move(image);
    return S_OK;
}

// The path doubles as the name, which matters for TGA: its type is recognised by extension alone.
HRESULT LoadImageFile(const std::string& path, Image& out, std::string* error) {
    std::vector<std::uint8_t> bytes;
    const HRESULT hr = ReadFile(path, bytes, error);
    if (FAILED(hr)) {
        return hr;
    }
    return LoadImageMemory(bytes.data(), bytes.size(), path, out, error);
}

HRESULT SaveDds(const std::string& path, const Image& image, std::string* error) {
    std::vector<std::uint8_t> bytes;
    std::string why;
    if (!WriteDds(image, bytes, &why)) {
        return Fail(error, E_FAIL, fmt::format("{}: cannot write DDS: {}", path, why));
    }
    return WriteFile(path, bytes.data(), bytes.size(), error);
}

HRESULT SavePng(const std::string& path, std::uint32_t width, std::uint32_t height,
                const std::uint8_t* rgba, std::string* error) {
    // stb takes sizes and the row stride as int, so width * 4 must fit as well; that is why width
    // has the tighter limit.
    if (width == 0 || height == 0 || !rgba || width > INT_MAX / 4 || height > INT_MAX) {
        return Fail(error, E_INVALIDARG,
                    fmt::format("{}: cannot write a {} x {} PNG", path, width, height));
    }
    std::vector<std::uint8_t> bytes;
    // Encoding to memory first means the target file is not truncated unless there is a complete
    // PNG to put in it.
    const int ok =
        stbi_write_png_to_func(AppendBytes, &bytes, static_cast<int>(width),
                               static_cast<int>(height), 4, rgba, static_cast<int>(width * 4));
    if (!ok) {
        return Fail(error, E_FAIL, fmt::format("{}: PNG encoding failed", path));
    }
    return WriteFile(path, bytes.data(), bytes.size(), error);
}

HRESULT SaveImageFile(const std::string& path, SaveFormat format, const Image& image,
                      std::string* error) {
    // DDS has to leave before the RGBA conversion, which would lose its other levels, slices and
    // stored format.
    if (format == SaveFormat::Dds) {
        return SaveDds(path, image, error);
    }
    if (image.levels.empty() || !IsImageFormat(image.format) || image.width == 0 ||
        image.height == 0 || image.width > INT_MAX / 4 || image.height > INT_MAX) {
        return Fail(error, E_INVALIDARG, fmt::format("{}: no image to write", path));
    }
    const std::vector<std::uint8_t> rgba = ToRgba8(image);
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    std::vector<std::uint8_t> bytes;
    int ok = 0;
    switch (format) {
    case SaveFormat::Png:
        ok = stbi_write_png_to_func(AppendBytes, &bytes, w, h, 4, rgba.data(), w * 4);
        break;
    case SaveFormat::Jpg:
        // 95 is stb's JPEG quality, on a scale from 1 to 100.
        ok = stbi_write_jpg_to_func(AppendBytes, &bytes, w, h, 4, rgba.data(), 95);
        break;
    case SaveFormat::Bmp:
        ok = stbi_write_bmp_to_func(AppendBytes, &bytes, w, h, 4, rgba.data());
        break;
    case SaveFormat::Tga:
        ok = stbi_write_tga_to_func(AppendBytes, &bytes, w, h, 4, rgba.data());
        break;
    // Already handled at the top; ok stays 0, so arriving here would end as an encoding failure.
    case SaveFormat::Dds:
        break;
    }
    if (!ok) {
        return Fail(error, E_FAIL, fmt::format("{}: image encoding failed", path));
    }
    return WriteFile(path, bytes.data(), bytes.size(), error);
}

} // namespace assets
