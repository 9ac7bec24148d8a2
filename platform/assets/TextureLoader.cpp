/*
 * Turns image files or decoded images into 2D and volume textures, and reads textures back into
 * images for mip filtering and saving. Creation settles size, format and level count, checks the
 * device's limits, builds the converted image in Prepare, then creates a texture with that image's
 * level count and copies the rows in, directly or through a staging texture. Reading goes the
 * other way: each level becomes tightly packed bytes, which FilterTexture cuts short, refilters
 * and writes back, and SaveTextureToFile hands to the image writer. Failures travel as an HRESULT
 * with an optional explanation, and no state is kept between calls.
 */
#include "platform/assets/TextureLoader.h"

#include "platform/assets/PixelConvert.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace assets {
namespace {

using math::Vector4;

// Returns `hr` unchanged so a failing check can be written as one return statement. The text is
// dropped when the caller passed no string; on success the string is not written here, so callers
// must test the HRESULT and not the text.
HRESULT Fail(std::string* error, HRESULT hr, std::string what) {
    if (error) {
        *error = std::move(what);
    }
    return hr;
}

// Doubles from 1 until `v` is reached: 300 gives 512, 256 stays 256, and 0 gives 1. The second
// loop condition stops at 2^31, since one more shift would wrap `p` to 0 and the loop would never
// end; larger inputs therefore return 2^31, which is below `v`.
std::uint32_t NextPow2(std::uint32_t v) {
    std::uint32_t p = 1;
    while (p < v && p < (1u << 31)) {
        p <<= 1;
    }
    return p;
}

// Resolves one requested dimension. Zero and kDefault round the file's size up to a power of two,
// kDefaultNonPow2 keeps it, and an explicit number is used as given without rounding. For a file
// 300 wide that makes 512, 300 and, for a request of 100, 100.
std::uint32_t ChooseSize(std::uint32_t requested, std::uint32_t fromFile) {
    if (requested == 0 || requested == kDefault) {
        return NextPow2(fromFile);
    }
    if (requested == kDefaultNonPow2) {
        return fromFile;
    }
    return requested;
}

// Resolves the level count, capped at `full`, the chain length of the final size and not of the
// file. With kFromFile, a 1024 x 1024 file of 11 levels loaded at 64 x 64 gets 7. An explicit
// request may exceed the file's count; GenerateMips supplies the difference.
std::uint32_t ChooseLevels(std::uint32_t requested, std::uint32_t inFile, std::uint32_t full) {
    if (requested == 0 || requested == kDefault) {
        return full;
    }
    if (requested == kFromFile) {
        return std::min(inFile, full);
    }
    return std::min(requested, full);
}

// Resizes float texels with one of the loader's filters.
std::vector<Vector4> Resize(const std::vector<Vector4>& texels, LevelExtent from, LevelExtent to,
                            std::uint32_t filter) {
    // Equal extents skip the filter choice altogether, so the texels come back unchanged whatever
    // filter was asked for.
    if (from.width == to.width && from.height == to.height && from.depth == to.depth) {
        return texels;
    }
    // None does not scale: texels keep their coordinates, so a larger target is padded at the
    // right, bottom and back, and a smaller one is cropped. Point picks one source texel per
    // target texel. Any other filter value falls through to the triangle filter in Resample.
    if (filter == ImageFilter::None || filter == ImageFilter::Point) {
        std::vector<Vector4> out(static_cast<std::size_t>(to.width) * to.height * to.depth,
                                 Vector4(0.0f));
        for (std::uint32_t z = 0; z < to.depth; ++z) {
            for (std::uint32_t y = 0; y < to.height; ++y) {
                for (std::uint32_t x = 0; x < to.width; ++x) {
                    std::uint32_t sx = x, sy = y, sz = z;
                    if (filter == ImageFilter::Point) {
                        // The division rounds down, which keeps the index below the source size:
                        // going from 4 to 8 texels, x = 5 reads 5 * 4 / 8 = 2, and the last, x =
                        // 7, reads 3. The product is taken in 64 bits so that large extents cannot
                        // wrap it.
                        sx = static_cast<std::uint32_t>(std::uint64_t(x) * from.width / to.width);
                        sy = static_cast<std::uint32_t>(std::uint64_t(y) * from.height / to.height);
                        sz = static_cast<std::uint32_t>(std::uint64_t(z) * from.depth / to.depth);
                    } else if (sx >= from.width || sy >= from.height || sz >= from.depth) {
                        continue; // padding stays transparent black
                    }
                    // Both arrays store slices one after another, each as rows of `width` texels,
                    // so source and target need their own height and width in the index.
                    out[(static_cast<std::size_t>(z) * to.height + y) * to.width + x] =
                        texels[(static_cast<std::size_t>(sz) * from.height + sy) * from.width + sx];
                }
            }
        }
        return out;
    }
    return Resample(texels, from, to);
}

// The image a texture of the given shape is filled from: level 0 converted, keyed and resized;
// when the size is kept, the file's other levels too; the rest generated.
HRESULT Prepare(const Image& image, const std::string& name, LevelExtent size, std::uint32_t levels,
                gfx::Format format, std::uint32_t filter, std::uint32_t mipFilter,
                std::uint32_t colorKey, Image& out, std::string* error) {
    if (image.levels.empty() || !IsImageFormat(image.format)) {
        return Fail(error, kErrInvalidData, fmt::format("{}: no image data", name));
    }
    if (!IsImageFormat(format)) {
        return Fail(
            error, E_INVALIDARG,
            fmt::format("{}: cannot make a {} texture from an image", name, FormatName(format)));
    }
    // Depth is part of the comparison, so a 2D texture made from a volume of several slices counts
    // as a change of size and takes the last branch below, even when width and height match.
    const bool sameSize =
        size.width == image.width && size.height == image.height && size.depth == image.depth;
    Image prepared;
    prepared.format = format;
    prepared.width = size.width;
    prepared.height = size.height;
    prepared.depth = size.depth;
    prepared.volume = size.depth > 1 || image.volume;
    prepared.fileType = image.fileType;
    // A colour key of 0 means no key. Copying bytes avoids a decode and encode round trip, which
    // would lose quality in DXT blocks. Only levels that the file has are taken: with 3 in the
    // file and 7 wanted, 3 are copied here and 4 are generated at the end.
    if (sameSize && format == image.format && colorKey == 0) {
        // The file's bytes as they are, compressed blocks included.
        const std::uint32_t keep = std::min(levels, image.LevelCount());
        prepared.levels.assign(image.levels.begin(), image.levels.begin() + keep);
    } else if (sameSize) {
        const std::uint32_t keep = std::min(levels, image.LevelCount());
        // Each stored level is decoded from its own bytes, so the key has to be applied to every
        // one of them; keying level 0 alone would leave the key colour visible in the smaller
        // mips.
        for (std::uint32_t level = 0; level < keep; ++level) {
            std::vector<Vector4> texels = DecodeLevel(image, level);
            if (colorKey != 0) {
                ApplyColorKey(texels, colorKey);
            }
            prepared.levels.push_back(EncodeLevel(texels, image.Extent(level), format));
        }
    } else {
        // The file's smaller levels do not fit the new size, so only level 0 is used and the rest
        // of the chain is generated from the resized result.
        std::vector<Vector4> texels = DecodeLevel(image, 0);
        // Keying comes before resizing because the match is exact. A filter blends key-coloured
        // texels with their neighbours, and the blended colours would no longer equal the key.
        if (colorKey != 0) {
            ApplyColorKey(texels, colorKey);
        }
        // A 2D texture from a volume file takes slice 0.
        LevelExtent from = image.Extent(0);
        // Slices are stored one after another with slice 0 first, so cutting the vector to width *
        // height texels leaves exactly that slice. `from.depth` must drop to 1 with it, or the
        // resize would index past the shortened vector.
        if (size.depth == 1 && from.depth > 1) {
            texels.resize(static_cast<std::size_t>(from.width) * from.height);
            from.depth = 1;
        }
        texels = Resize(texels, from, size, filter);
        prepared.levels.push_back(EncodeLevel(texels, size, format));
    }
    // Both 0 and kDefault select the box filter; any other value except Box itself selects the
    // triangle filter.
    const bool box = mipFilter == kDefault || mipFilter == 0 || mipFilter == ImageFilter::Box;
    // Extends whatever the branches above stored and leaves those levels alone, so mips supplied
    // by the file survive. The filter choice thus matters only for levels that were not stored.
    GenerateMips(prepared, levels, box);
    // Assigned last, so `out` is untouched when one of the checks above fails.
    out = std::move(prepared);
    return S_OK;
}

// An explicit format wins. Otherwise the file's format is kept, except for a compressed image
// whose texels change: a 300 x 300 DXT1 file rounded up to 512 x 512 becomes A8R8G8B8, while a 256
// x 256 one without a colour key stays DXT1. `mustDecode` has to agree with the branch Prepare
// will take, so callers pass true for a resize or a colour key.
gfx::Format ChooseFormat(gfx::Format requested, const Image& image, bool mustDecode) {
    if (requested != gfx::Format::Unknown) {
        return requested;
    }
    // A compressed file that must be decoded (resized or keyed) stays compressed only when asked.
    if (mustDecode && gfx::IsCompressed(image.format)) {
        return gfx::Format::A8R8G8B8;
    }
    return image.format;
}

// Describes the image as loaded, before any resize, format change or mip generation, so the values
// can differ from those of the texture made from it.
ImageInfo InfoOf(const Image& image) {
    ImageInfo info;
    info.Width = image.width;
    info.Height = image.height;
    info.Depth = image.depth;
    info.MipLevels = image.LevelCount();
    info.Format = image.format;
    info.ResourceType =
        image.volume ? gfx::ResourceType::VolumeTexture : gfx::ResourceType::Texture;
    info.ImageFileFormat = image.fileType;
    return info;
}

// Copies every level of `image` into the texture, which must have the same format and extents and
// at least as many levels; the callers ensure this by creating it from the prepared image. Returns
// at the first failure, leaving the levels before it already written.
HRESULT FillTexture(gfx::Texture* pTexture, const Image& image) {
    for (std::uint32_t level = 0; level < image.LevelCount(); ++level) {
        gfx::LockedRect locked;
        HRESULT hr = pTexture->LockRect(level, &locked, nullptr, 0);
        if (FAILED(hr)) {
            return hr;
        }
        const std::size_t rowBytes = image.RowPitch(level);
        // The format is needed besides the height because a DXT row is a row of 4x4 blocks and
        // covers four texel rows.
        const std::uint32_t rows = RowCount(image.format, image.Extent(level).height);
        // The image's rows are packed without gaps, while the locked memory advances by its own
        // Pitch, which may be larger. One copy of the whole level would shift every row after the
        // first as soon as the two differ.
        for (std::uint32_t row = 0; row < rows; ++row) {
            std::memcpy(static_cast<std::uint8_t*>(locked.pBits) +
                            static_cast<std::size_t>(row) * locked.Pitch,
                        image.levels[level].data() + row * rowBytes, rowBytes);
        }
        hr = pTexture->UnlockRect(level);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// The volume counterpart of FillTexture, with the same demands on format, extents and level count.
HRESULT FillVolume(gfx::VolumeTexture* pTexture, const Image& image) {
    for (std::uint32_t level = 0; level < image.LevelCount(); ++level) {
        gfx::LockedBox locked;
        HRESULT hr = pTexture->LockBox(level, &locked, nullptr, 0);
        if (FAILED(hr)) {
            return hr;
        }
        const LevelExtent e = image.Extent(level);
        const std::size_t rowBytes = image.RowPitch(level);
        const std::uint32_t rows = RowCount(image.format, e.height);
        for (std::uint32_t z = 0; z < e.depth; ++z) {
            for (std::uint32_t row = 0; row < rows; ++row) {
                // The target has separate slice and row strides; the source is packed, so row
                // `row` of slice `z` is simply packed row z * rows + row. With 16 rows per slice,
                // row 3 of slice 2 is packed row 35.
                std::memcpy(static_cast<std::uint8_t*>(locked.pBits) +
                                static_cast<std::size_t>(z) * locked.SlicePitch +
                                static_cast<std::size_t>(row) * locked.RowPitch,
                            image.levels[level].data() +
                                (static_cast<std::size_t>(z) * rows + row) * rowBytes,
                            rowBytes);
            }
        }
        hr = pTexture->UnlockBox(level);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Default-pool textures cannot be locked: they are filled through a system-memory copy.
bool NeedsStaging(gfx::Pool pool, std::uint32_t usage) {
    // Dynamic textures are the exception in the default pool: they can be locked and are filled
    // directly, like those of the other pools.
    return pool == gfx::Pool::Default && (usage & gfx::Usage::Dynamic) == 0;
}

// The device's size limits, checked before any texel is resampled (a request of 2^20 texels
// square must fail, not allocate).
bool WithinLimits(gfx::Device* pDevice, LevelExtent size, bool volume) {
    gfx::Caps caps;
    if (FAILED(pDevice->GetDeviceCaps(&caps))) {
        return true; // the device decides at creation
    }
    if (volume) {
        const std::uint32_t limit = caps.MaxVolumeExtent;
        // A limit of 0 is read as no limit. Volumes are held to a single limit on all three axes,
        // whereas 2D textures have one for width and one for height.
        return limit == 0 || (size.width <= limit && size.height <= limit && size.depth <= limit);
    }
    return (caps.MaxTextureWidth == 0 || size.width <= caps.MaxTextureWidth) &&
           (caps.MaxTextureHeight == 0 || size.height <= caps.MaxTextureHeight);
}

// The fallback keeps the callers' messages, which end in this text after a colon, from stopping at
// the colon when the device has nothing to say.
std::string DeviceMessage(gfx::Device* pDevice) {
    const std::string& m = pDevice->GetLastErrorMessage();
    return m.empty() ? std::string("the device refused it") : m;
}

} // namespace

// Works from an image already in memory; `name` starts the error messages and becomes the
// texture's debug name. With kDefault sizes and levels, a 300 x 200 image becomes a 512 x 256
// texture with the full chain of 10 levels.
HRESULT CreateTextureFromImage(gfx::Device* pDevice, const Image& image, const std::string& name,
                               std::uint32_t width, std::uint32_t height, std::uint32_t mipLevels,
                               std::uint32_t usage, gfx::Format format, gfx::Pool pool,
                               std::uint32_t filter, std::uint32_t mipFilter,
                               std::uint32_t colorKey, gfx::Texture** ppTexture,
                               std::string* error) {
    // The slot is checked and cleared before anything else, so every later failure leaves the
    // caller with null and not a stale pointer.
    if (!ppTexture) {
        return Fail(error, E_INVALIDARG, fmt::format("{}: no texture slot", name));
    }
    *ppTexture = nullptr;
    if (!pDevice) {
        return Fail(error, E_INVALIDARG, fmt::format("{}: no device", name));
    }
    if (image.levels.empty()) {
        return Fail(error, kErrInvalidData, fmt::format("{}: no image data", name));
    }
    const LevelExtent size{ChooseSize(width, image.width), ChooseSize(height, image.height), 1};
    // An image with more than one slice counts as resized even at equal width and height, because
    // Prepare must decode it to cut out slice 0. ChooseFormat needs to know this for compressed
    // images.
    const bool resized =
        size.width != image.width || size.height != image.height || image.depth != 1;
    if (!WithinLimits(pDevice, size, false)) {
        return Fail(error, E_INVALIDARG,
                    fmt::format("{}: a {} x {} texture exceeds the device's limits", name,
                                size.width, size.height));
    }
    const gfx::Format target = ChooseFormat(format, image, resized || colorKey != 0);
    const std::uint32_t levels =
        ChooseLevels(mipLevels, image.LevelCount(), FullMipCount(size.width, size.height));
    Image prepared;
    HRESULT hr =
        Prepare(image, name, size, levels, target, filter, mipFilter, colorKey, prepared, error);
    if (FAILED(hr)) {
        return hr;
    }
    gfx::Ref<gfx::Texture> texture;
    // The level count comes from the prepared image and not from the request, so each level that
    // exists in the texture has data to fill it.
    hr = pDevice->CreateTexture(size.width, size.height, prepared.LevelCount(), usage, target, pool,
                                texture.Put());
    if (FAILED(hr)) {
        return Fail(error, hr,
                    fmt::format("{}: cannot create a {} x {} {} texture: {}", name, size.width,
                                size.height, FormatName(target), DeviceMessage(pDevice)));
    }
    texture->SetDebugName(name);
    if (NeedsStaging(pool, usage)) {
        gfx::Ref<gfx::Texture> staging;
        // The staging texture repeats the size, level count and format of the real one, so levels
        // correspond one to one in UpdateTexture. It gets usage 0, whatever usage the caller asked
        // for, and is needed only until the update is done.
        hr = pDevice->CreateTexture(size.width, size.height, prepared.LevelCount(), 0, target,
                                    gfx::Pool::SystemMem, staging.Put());
        if (SUCCEEDED(hr)) {
            hr = FillTexture(staging, prepared);
        }
        if (SUCCEEDED(hr)) {
            hr = pDevice->UpdateTexture(staging, texture);
        }
    } else {
        hr = FillTexture(texture, prepared);
    }
    if (FAILED(hr)) {
        return Fail(error, hr,
                    fmt::format("{}: cannot fill the texture: {}", name, DeviceMessage(pDevice)));
    }
    *ppTexture = texture.Detach();
    return S_OK;
}

// Loads the file, reports on it, then leaves all texture work to CreateTextureFromImage, with the
// path serving as the name.
HRESULT CreateTextureFromFileEx(gfx::Device* pDevice, const std::string& path, std::uint32_t width,
                                std::uint32_t height, std::uint32_t mipLevels, std::uint32_t usage,
                                gfx::Format format, gfx::Pool pool, std::uint32_t filter,
                                std::uint32_t mipFilter, std::uint32_t colorKey, ImageInfo* pInfo,
                                gfx::Texture** ppTexture, std::string* error) {
    // Cleared here as well, because a file that fails to load returns before
    // CreateTextureFromImage could do it. A null slot is tolerated at this point and rejected
    // there.
    if (ppTexture) {
        *ppTexture = nullptr;
    }
    Image image;
    const HRESULT hr = LoadImageFile(path, image, error);
    if (FAILED(hr)) {
        return hr;
    }
    // Filled as soon as the file has loaded, so the caller gets the file's properties even when
    // creating the texture fails afterwards.
    if (pInfo) {
        *pInfo = InfoOf(image);
    }
    return CreateTextureFromImage(pDevice, image, path, width, height, mipLevels, usage, format,
                                  pool, filter, mipFilter, colorKey, ppTexture, error);
}

// The defaults mean: sizes rounded up to powers of two, a full mip chain with box-filtered levels,
// the format picked from the file and no colour key. The managed pool can be locked, so no staging
// copy is made.
HRESULT CreateTextureFromFile(gfx::Device* pDevice, const std::string& path,
                              gfx::Texture** ppTexture, std::string* error) {
    return CreateTextureFromFileEx(pDevice, path, kDefault, kDefault, kDefault, 0,
                                   gfx::Format::Unknown, gfx::Pool::Managed, kDefault, kDefault, 0,
                                   nullptr, ppTexture, error);
}

// Follows the same steps as the 2D path, but keeps all slices. Slot and device are checked before
// the file is read, so a bad call costs no file access.
HRESULT CreateVolumeTextureFromFileEx(gfx::Device* pDevice, const std::string& path,
                                      std::uint32_t width, std::uint32_t height,
                                      std::uint32_t depth, std::uint32_t mipLevels,
                                      std::uint32_t usage, gfx::Format format, gfx::Pool pool,
                                      std::uint32_t filter, std::uint32_t mipFilter,
                                      std::uint32_t colorKey, ImageInfo* pInfo,
                                      gfx::VolumeTexture** ppTexture, std::string* error) {
    if (!ppTexture) {
        return Fail(error, E_INVALIDARG, fmt::format("{}: no texture slot", path));
    }
    *ppTexture = nullptr;
    if (!pDevice) {
        return Fail(error, E_INVALIDARG, fmt::format("{}: no device", path));
    }
    Image image;
    HRESULT hr = LoadImageFile(path, image, error);
    if (FAILED(hr)) {
        return hr;
    }
    if (pInfo) {
        *pInfo = InfoOf(image);
    }
    // Depth follows the same rules as width and height: by default a file of 5 slices is resampled
    // to 8, while an image of depth 1 stays one slice deep.
    const LevelExtent size{ChooseSize(width, image.width), ChooseSize(height, image.height),
                           ChooseSize(depth, image.depth)};
    const bool resized =
        size.width != image.width || size.height != image.height || size.depth != image.depth;
    if (!WithinLimits(pDevice, size, true)) {
        return Fail(error, E_INVALIDARG,
                    fmt::format("{}: a {} x {} x {} volume texture exceeds the device's limits",
                                path, size.width, size.height, size.depth));
    }
    // Here depth counts as resized only when it changes, so a compressed volume that keeps its
    // size and has no colour key can be passed on as its original blocks.
    const gfx::Format target = ChooseFormat(format, image, resized || colorKey != 0);
    // Depth takes part in the chain length: a 4 x 4 x 16 volume has 5 levels, set by its longest
    // axis.
    const std::uint32_t levels = ChooseLevels(mipLevels, image.LevelCount(),
                                              FullMipCount(size.width, size.height, size.depth));
    Image prepared;
    hr = Prepare(image, path, size, levels, target, filter, mipFilter, colorKey, prepared, error);
    if (FAILED(hr)) {
        return hr;
    }
    gfx::Ref<gfx::VolumeTexture> texture;
    hr = pDevice->CreateVolumeTexture(size.width, size.height, size.depth, prepared.LevelCount(),
                                      usage, target, pool, texture.Put());
    if (FAILED(hr)) {
        return Fail(error, hr,
                    fmt::format("{}: cannot create a {} x {} x {} {} volume texture: {}", path,
                                size.width, size.height, size.depth, FormatName(target),
                                DeviceMessage(pDevice)));
    }
    texture->SetDebugName(path);
    if (NeedsStaging(pool, usage)) {
        gfx::Ref<gfx::VolumeTexture> staging;
        hr =
            pDevice->CreateVolumeTexture(size.width, size.height, size.depth, prepared.LevelCount(),
                                         0, target, gfx::Pool::SystemMem, staging.Put());
        if (SUCCEEDED(hr)) {
            hr = FillVolume(staging, prepared);
        }
        if (SUCCEEDED(hr)) {
            hr = pDevice->UpdateTexture(staging, texture);
        }
    } else {
        hr = FillVolume(texture, prepared);
    }
    if (FAILED(hr)) {
        return Fail(error, hr,
                    fmt::format("{}: cannot fill the texture: {}", path, DeviceMessage(pDevice)));
    }
    *ppTexture = texture.Detach();
    return S_OK;
}

// Uses the same defaults as CreateTextureFromFile, with depth also rounded up to a power of two.
HRESULT CreateVolumeTextureFromFile(gfx::Device* pDevice, const std::string& path,
                                    gfx::VolumeTexture** ppTexture, std::string* error) {
    return CreateVolumeTextureFromFileEx(pDevice, path, kDefault, kDefault, kDefault, kDefault, 0,
                                         gfx::Format::Unknown, gfx::Pool::Managed, kDefault,
                                         kDefault, 0, nullptr, ppTexture, error);
}

// Copies all levels into an image of the texture's own format, without converting. A texture that
// can be locked is read in place; a render target in the default pool is first copied to system
// memory; other default-pool textures are refused. `out` is written only after every level has
// been read.
HRESULT ReadTexture(gfx::Texture* pTexture, Image& out, std::string* error) {
    if (!pTexture) {
        return Fail(error, E_INVALIDARG, "no texture to read");
    }
    const std::string& name = pTexture->GetDebugName();
    gfx::SurfaceDesc desc;
    HRESULT hr = pTexture->GetLevelDesc(0, &desc);
    if (FAILED(hr)) {
        return Fail(error, hr, fmt::format("texture '{}': no level 0", name));
    }
    Image image;
    image.format = desc.Format;
    image.width = desc.Width;
    image.height = desc.Height;
    if (!IsImageFormat(image.format)) {
        return Fail(error, E_FAIL,
                    fmt::format("texture '{}': {} texels cannot be read as an image", name,
                                FormatName(image.format)));
    }
    // The reverse of the NeedsStaging rule: outside the default pool, or dynamic. When it holds,
    // the direct lock is used even for a render target.
    const bool lockable = desc.Pool != gfx::Pool::Default || (desc.Usage & gfx::Usage::Dynamic);
    const bool renderTarget = (desc.Usage & gfx::Usage::RenderTarget) != 0;
    if (!lockable && !renderTarget) {
        return Fail(error, E_FAIL,
                    fmt::format("texture '{}': a default-pool texture cannot be read", name));
    }
    for (std::uint32_t level = 0; level < pTexture->GetLevelCount(); ++level) {
        const LevelExtent e = image.Extent(level);
        std::vector<std::uint8_t> bytes(LevelBytes(image.format, e));
        const std::size_t rowBytes = RowBytes(image.format, e.width);
        const std::uint32_t rows = RowCount(image.format, e.height);
        // Shared by both ways of reading. It drops the padding between locked rows, since an image
        // expects them packed: with 12 bytes per row and a Pitch of 16, row 2 moves from offset 32
        // to offset 24.
        auto copyRows = [&](const gfx::LockedRect& locked) {
            for (std::uint32_t row = 0; row < rows; ++row) {
                std::memcpy(bytes.data() + row * rowBytes,
                            static_cast<const std::uint8_t*>(locked.pBits) +
                                static_cast<std::size_t>(row) * locked.Pitch,
                            rowBytes);
            }
        };
        gfx::LockedRect locked;
        if (lockable) {
            hr = pTexture->LockRect(level, &locked, nullptr, gfx::Lock::ReadOnly);
            if (SUCCEEDED(hr)) {
                copyRows(locked);
                hr = pTexture->UnlockRect(level);
            }
        } else {
            // Each step runs only if the one before succeeded, so `hr` ends up holding the first
            // failure, and a null device is caught before it is used.
            gfx::Device* pDevice = pTexture->GetDevice();
            gfx::Ref<gfx::Surface> source, copy;
            hr = pDevice ? pTexture->GetSurfaceLevel(level, source.Put()) : E_FAIL;
            if (SUCCEEDED(hr)) {
                // The copy is created anew for every level with that level's size and format, so
                // the row size and row count worked out above hold for it too.
                hr = pDevice->CreateOffscreenPlainSurface(e.width, e.height, image.format,
                                                          gfx::Pool::SystemMem, copy.Put());
            }
            if (SUCCEEDED(hr)) {
                hr = pDevice->GetRenderTargetData(source, copy);
            }
            if (SUCCEEDED(hr)) {
                hr = copy->LockRect(&locked, nullptr, gfx::Lock::ReadOnly);
            }
            if (SUCCEEDED(hr)) {
                copyRows(locked);
                hr = copy->UnlockRect();
            }
        }
        if (FAILED(hr)) {
            return Fail(error, hr, fmt::format("texture '{}': cannot read level {}", name, level));
        }
        image.levels.push_back(std::move(bytes));
    }
    out = std::move(image);
    return S_OK;
}

// Unlike ReadTexture this has no detour for render targets: a volume in the default pool is
// readable only when dynamic. As there, `out` keeps its old content on failure.
HRESULT ReadVolumeTexture(gfx::VolumeTexture* pTexture, Image& out, std::string* error) {
    if (!pTexture) {
        return Fail(error, E_INVALIDARG, "no texture to read");
    }
    const std::string& name = pTexture->GetDebugName();
    gfx::VolumeDesc desc;
    HRESULT hr = pTexture->GetLevelDesc(0, &desc);
    if (FAILED(hr)) {
        return Fail(error, hr, fmt::format("volume texture '{}': no level 0", name));
    }
    if (desc.Pool == gfx::Pool::Default && (desc.Usage & gfx::Usage::Dynamic) == 0) {
        return Fail(
            error, E_FAIL,
            fmt::format("volume texture '{}': a default-pool texture cannot be read", name));
    }
    Image image;
    image.format = desc.Format;
    image.width = desc.Width;
    image.height = desc.Height;
    image.depth = desc.Depth;
    image.volume = true;
    if (!IsImageFormat(image.format)) {
        return Fail(error, E_FAIL,
                    fmt::format("volume texture '{}': {} texels cannot be read as an image", name,
                                FormatName(image.format)));
    }
    for (std::uint32_t level = 0; level < pTexture->GetLevelCount(); ++level) {
        const LevelExtent e = image.Extent(level);
        std::vector<std::uint8_t> bytes(LevelBytes(image.format, e));
        const std::size_t rowBytes = RowBytes(image.format, e.width);
        const std::uint32_t rows = RowCount(image.format, e.height);
        gfx::LockedBox locked;
        hr = pTexture->LockBox(level, &locked, nullptr, gfx::Lock::ReadOnly);
        if (FAILED(hr)) {
            return Fail(error, hr,
                        fmt::format("volume texture '{}': cannot read level {}", name, level));
        }
        for (std::uint32_t z = 0; z < e.depth; ++z) {
            for (std::uint32_t row = 0; row < rows; ++row) {
                // Slices are packed back to back, the layout that FillVolume and FilterTexture
                // expect when they write the bytes out again.
                std::memcpy(bytes.data() + (static_cast<std::size_t>(z) * rows + row) * rowBytes,
                            static_cast<const std::uint8_t*>(locked.pBits) +
                                static_cast<std::size_t>(z) * locked.SlicePitch +
                                static_cast<std::size_t>(row) * locked.RowPitch,
                            rowBytes);
            }
        }
        pTexture->UnlockBox(level);
        image.levels.push_back(std::move(bytes));
    }
    out = std::move(image);
    return S_OK;
}

// Recomputes the levels after `sourceLevel` in system memory and writes them back; that level and
// the ones before it are not written. Default-pool textures are refused, dynamic ones included. If
// the source is the last level, nothing is written and the call succeeds. A failure part way
// leaves the earlier levels already replaced.
HRESULT FilterTexture(gfx::BaseTexture* pTexture, std::uint32_t sourceLevel,
                      std::uint32_t mipFilter, std::string* error) {
    if (!pTexture) {
        return Fail(error, E_INVALIDARG, "no texture to filter");
    }
    const bool volume = pTexture->GetType() == gfx::ResourceType::VolumeTexture;
    if (pTexture->GetPool() == gfx::Pool::Default) {
        return Fail(error, E_FAIL,
                    fmt::format("texture '{}': a default-pool texture cannot be filtered",
                                pTexture->GetDebugName()));
    }
    const std::uint32_t levels = pTexture->GetLevelCount();
    // This check also guarantees that the resize below shortens the list of levels or keeps its
    // length, and never adds empty ones.
    if (sourceLevel >= levels) {
        return Fail(error, E_INVALIDARG,
                    fmt::format("texture '{}': no level {} to filter from",
                                pTexture->GetDebugName(), sourceLevel));
    }
    Image image;
    HRESULT hr = volume
                     ? ReadVolumeTexture(static_cast<gfx::VolumeTexture*>(pTexture), image, error)
                     : ReadTexture(static_cast<gfx::Texture*>(pTexture), image, error);
    if (FAILED(hr)) {
        return hr;
    }
    // GenerateMips keeps the levels it finds, so the old ones must be dropped or nothing would be
    // recomputed. With 5 levels and `sourceLevel` 1, levels 0 and 1 stay and 2, 3 and 4 are built,
    // each from the one before.
    image.levels.resize(sourceLevel + 1);
    const bool box = mipFilter == kDefault || mipFilter == 0 || mipFilter == ImageFilter::Box;
    GenerateMips(image, levels, box);
    // Write only the recomputed levels.
    for (std::uint32_t level = sourceLevel + 1; level < levels; ++level) {
        const std::vector<std::uint8_t>& bytes = image.levels[level];
        const LevelExtent e = image.Extent(level);
        const std::size_t rowBytes = RowBytes(image.format, e.width);
        const std::uint32_t rows = RowCount(image.format, e.height);
        if (volume) {
            auto* t = static_cast<gfx::VolumeTexture*>(pTexture);
            gfx::LockedBox locked;
            hr = t->LockBox(level, &locked, nullptr, 0);
            if (FAILED(hr)) {
                return Fail(error, hr, "cannot lock a level to filter");
            }
            // Same addressing as in FillVolume: pitches on the locked side, packed rows on the
            // image side.
            for (std::uint32_t z = 0; z < e.depth; ++z) {
                for (std::uint32_t row = 0; row < rows; ++row) {
                    std::memcpy(static_cast<std::uint8_t*>(locked.pBits) +
                                    static_cast<std::size_t>(z) * locked.SlicePitch +
                                    static_cast<std::size_t>(row) * locked.RowPitch,
                                bytes.data() +
                                    (static_cast<std::size_t>(z) * rows + row) * rowBytes,
                                rowBytes);
                }
            }
            hr = t->UnlockBox(level);
        } else {
            auto* t = static_cast<gfx::Texture*>(pTexture);
            gfx::LockedRect locked;
            hr = t->LockRect(level, &locked, nullptr, 0);
            if (FAILED(hr)) {
                return Fail(error, hr, "cannot lock a level to filter");
            }
            for (std::uint32_t row = 0; row < rows; ++row) {
                std::memcpy(static_cast<std::uint8_t*>(locked.pBits) +
                                static_cast<std::size_t>(row) * locked.Pitch,
                            bytes.data() + row * rowBytes, rowBytes);
            }
            hr = t->UnlockRect(level);
        }
        if (FAILED(hr)) {
            return Fail(error, hr, "cannot write a filtered level");
        }
    }
    return S_OK;
}

// Reads the whole texture first and opens the way to the file only if that worked, so a texture
// that cannot be read fails before SaveImageFile is called. The limits of ReadTexture and
// ReadVolumeTexture on default-pool textures therefore apply to saving too.
HRESULT SaveTextureToFile(const std::string& path, SaveFormat format, gfx::BaseTexture* pTexture,
                          std::string* error) {
    if (!pTexture) {
        return Fail(error, E_INVALIDARG, fmt::format("{}: no texture to save", path));
    }
    Image image;
    // The reader's message names only the texture, so it is caught here and passed on with the
    // path in front.
    std::string why;
    HRESULT hr;
    if (pTexture->GetType() == gfx::ResourceType::VolumeTexture) {
        hr = ReadVolumeTexture(static_cast<gfx::VolumeTexture*>(pTexture), image, &why);
    } else {
        hr = ReadTexture(static_cast<gfx::Texture*>(pTexture), image, &why);
    }
    if (FAILED(hr)) {
        return Fail(error, hr, fmt::format("{}: {}", path, why));
    }
    return SaveImageFile(path, format, image, error);
}

} // namespace assets
