/*
 * Holds the mip levels of a 2D or volume texture and keeps CPU copies ("shadows") in step with an
 * OpenGL texture. Init must succeed before anything else: it sizes the levels and, outside the
 * system-memory pool, creates the GL object. LockLevel hands out a pointer into a level's shadow,
 * and UnlockLevel uploads the locked box. The pool decides how long a shadow lives: managed and
 * system-memory textures keep theirs, while default-pool textures have one only during a lock.
 */
#include "platform/gfx/BaseTexture.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/gfx/Device.h"
#include "platform/gfx/GLFormat.h"

namespace gfx {

namespace {

// Number of levels down to 1x1x1, halving the largest side and rounding down: 256x64 gives 9, and
// a largest side of 5 gives 3 (5, 2, 1).
std::uint32_t FullChainLength(std::uint32_t w, std::uint32_t h, std::uint32_t d) {
    std::uint32_t n = 1;
    for (std::uint32_t m = std::max({w, h, d}); m > 1; m >>= 1) {
        ++n;
    }
    return n;
}

} // namespace

BaseTexture::BaseTexture(Device* pDevice, ResourceType type, Pool pool, Format format,
                         std::uint32_t usage)
    : Resource(pDevice, type, pool), m_format(format), m_usage(usage) {}

// The qualified call names this class's own version, the one that fits once the derived parts are
// already destroyed.
BaseTexture::~BaseTexture() { BaseTexture::ReleaseGL(); }

std::size_t BaseTexture::RegionBytes(std::uint32_t w, std::uint32_t h, std::uint32_t d) const {
    return FormatRegionBytes(m_format, w, h, d);
}

bool BaseTexture::Init(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                       std::uint32_t levels) {
    const std::uint32_t chain = FullChainLength(width, height, depth);
    // Zero asks for the full chain; a larger request than the chain allows is cut to it.
    const std::uint32_t count = levels == 0 ? chain : std::min(levels, chain);
    m_levels.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        Level& l = m_levels[i];
        // Sides stop at 1 while the longer one still shrinks: level 7 of 256x64 is 2x1, since 64
        // >> 7 would be 0.
        l.width = std::max(1u, width >> i);
        l.height = std::max(1u, height >> i);
        l.depth = GetType() == ResourceType::VolumeTexture ? std::max(1u, depth >> i) : 1u;
        if (GetPool() != Pool::Default) {
            l.shadow.assign(RegionBytes(l.width, l.height, l.depth), 0);
        }
    }
    // System-memory textures live in their shadows alone, so m_glName stays 0 and the format needs
    // no GL counterpart.
    if (GetPool() == Pool::SystemMem) {
        return true;
    }
    const GLFormatInfo& info = GLFormatOf(m_format);
    if (info.internalFormat == 0) {
        return false;
    }
    const bool volume = GetType() == ResourceType::VolumeTexture;
    m_glTarget = volume ? GL_TEXTURE_3D : GL_TEXTURE_2D;
    // The direct-state-access calls work on the name itself and leave the current texture bindings
    // alone. The storage is immutable: size, format and level count cannot change afterwards.
    glCreateTextures(m_glTarget, 1, &m_glName);
    if (volume) {
        glTextureStorage3D(m_glName, GLsizei(count), info.internalFormat, GLsizei(width),
                           GLsizei(height), GLsizei(depth));
    } else {
        glTextureStorage2D(m_glName, GLsizei(count), info.internalFormat, GLsizei(width),
                           GLsizei(height));
    }
    if (info.swizzled) {
        glTextureParameteriv(m_glName, GL_TEXTURE_SWIZZLE_RGBA, info.swizzle);
    }
    ApplyLabel();
    if (GetPool() == Pool::Managed) {
        // Managed textures start with the (zero) contents of their shadow.
        for (std::uint32_t i = 0; i < count; ++i) {
            const Level& l = m_levels[i];
            UploadBox(i, Box{0, 0, l.width, l.height, 0, l.depth}, l.shadow.data());
        }
    }
    return true;
}

void BaseTexture::ApplyLabel() {
    if (m_glName != 0) {
        LabelObject(GL_TEXTURE, m_glName, DisplayName());
    }
}

// May be called repeatedly, since the name is zeroed after deletion. The shadows are not touched.
void BaseTexture::ReleaseGL() {
    if (m_glName != 0) {
        if (Device* pDevice = GetDevice()) {
            // Done before the deletion, because GL may give the same name to a new texture and a
            // remembered attachment would then be mistaken for it.
            pDevice->ForgetAttachment(GetSerial());
        }
        glDeleteTextures(1, &m_glName);
        m_glName = 0;
    }
}

// The box's right, bottom and back are exclusive, so the differences are the sizes. The data must
// hold just this box, without gaps between rows.
void BaseTexture::UploadBox(std::uint32_t level, const Box& box, const void* data) {
    UploadRegion(m_glName, GetType() == ResourceType::VolumeTexture, level, m_format, box.Left,
                 box.Top, box.Front, box.Right - box.Left, box.Bottom - box.Top,
                 box.Back - box.Front, data);
}

void BaseTexture::DownloadLevel(std::uint32_t level, void* out, std::size_t bytes) const {
    DownloadLevelData(m_glName, level, m_format, out, bytes);
}

// Runs all its checks before changing anything, so a refused lock leaves the level and the output
// parameters as they were. The pointer returned is the box's first byte, but the pitches are those
// of the whole level.
HRESULT BaseTexture::LockLevel(std::uint32_t level, const Box* pBox, std::uint32_t flags,
                               std::int32_t* pRowPitch, std::int32_t* pSlicePitch,
                               void** ppBits) {
    Device* pDevice = GetDevice();
    // Reports through the device when there is one; otherwise only the error code is returned.
    auto fail = [&](const std::string& why) {
        return pDevice ? pDevice->Fail(kErrInvalidCall, "lock of '" + DisplayName() + "': " + why)
                       : kErrInvalidCall;
    };
    if (level >= m_levels.size()) {
        return fail("level " + std::to_string(level) + " does not exist");
    }
    Level& l = m_levels[level];
    if (l.locked) {
        return fail("level " + std::to_string(level) + " is already locked");
    }
    if (GetPool() == Pool::Default && (m_usage & Usage::Dynamic) == 0) {
        return fail("default-pool textures can be locked only with dynamic usage");
    }
    if (IsDepthFormat(m_format)) {
        return fail("depth formats cannot be locked");
    }
    Box box = pBox ? *pBox : Box{0, 0, l.width, l.height, 0, l.depth};
    // Also guards the unsigned subtractions made later, which would wrap for a reversed box.
    if (box.Left >= box.Right || box.Top >= box.Bottom || box.Front >= box.Back ||
        box.Right > l.width || box.Bottom > l.height || box.Back > l.depth) {
        return fail("the region is empty or outside the level");
    }
    // Compressed data is addressed in 4x4 blocks. A right or bottom edge off the grid is allowed
    // only at the level's own edge: in a level 10 wide, Right may be 8 or 10 but not 6.
    if (IsCompressed(m_format) &&
        (box.Left % 4 != 0 || box.Top % 4 != 0 || (box.Right % 4 != 0 && box.Right != l.width) ||
         (box.Bottom % 4 != 0 && box.Bottom != l.height))) {
        return fail("a compressed region must be aligned to 4x4 blocks");
    }
    // Builds a temporary shadow for this lock. Without the discard flag it is read back from GL,
    // so bytes the caller leaves alone are uploaded unchanged; with it the caller starts from
    // zeros.
    if (GetPool() == Pool::Default) {
        l.shadow.assign(RegionBytes(l.width, l.height, l.depth), 0);
        if ((flags & Lock::Discard) == 0) {
            DownloadLevel(level, l.shadow.data(), l.shadow.size());
        }
    }
    const std::uint32_t rowPitch = FormatRowPitch(m_format, l.width);
    const std::uint32_t slicePitch = rowPitch * FormatRowCount(m_format, l.height);
    // Byte offset of the box within a row. For a compressed format with 8 bytes per block, Left =
    // 8 is block 2, so 16 bytes, and Top = 4 is block row 1.
    const std::size_t xBytes = IsCompressed(m_format)
                                   ? std::size_t(box.Left / 4) * BytesPerBlock(m_format)
                                   : std::size_t(box.Left) * BytesPerPixel(m_format);
    const std::size_t yRows = IsCompressed(m_format) ? box.Top / 4 : box.Top;
    l.locked = true;
    // Flag and box are kept for UnlockLevel, which uploads only that box, and nothing after a
    // read-only lock.
    l.readOnlyLock = (flags & Lock::ReadOnly) != 0;
    l.lockBox = box;
    *pRowPitch = std::int32_t(rowPitch);
    if (pSlicePitch) {
        *pSlicePitch = std::int32_t(slicePitch);
    }
    *ppBits = l.shadow.data() + std::size_t(box.Front) * slicePitch + yRows * rowPitch + xBytes;
    return S_OK;
}

// Ends the lock and sends the changes to GL, except for system-memory textures and read-only
// locks.
HRESULT BaseTexture::UnlockLevel(std::uint32_t level) {
    if (level >= m_levels.size() || !m_levels[level].locked) {
        Device* pDevice = GetDevice();
        return pDevice ? pDevice->Fail(kErrInvalidCall, "unlock of '" + DisplayName() +
                                                             "': level " +
                                                             std::to_string(level) +
                                                             " is not locked")
                       : kErrInvalidCall;
    }
    Level& l = m_levels[level];
    l.locked = false;
    if (GetPool() != Pool::SystemMem && !l.readOnlyLock) {
        const Box& b = l.lockBox;
        // A whole-level box already lies in the shadow without gaps, so it is uploaded without a
        // copy.
        if (b.Left == 0 && b.Top == 0 && b.Front == 0 && b.Right == l.width &&
            b.Bottom == l.height && b.Back == l.depth) {
            UploadBox(level, b, l.shadow.data());
        } else {
            // Pack the locked region so that compressed and plain formats upload alike.
            const std::uint32_t rowPitch = FormatRowPitch(m_format, l.width);
            const std::uint32_t rows = FormatRowCount(m_format, l.height);
            // Row length and row count of the box alone; for compressed formats both count blocks,
            // not pixels.
            const std::uint32_t regionPitch = FormatRowPitch(m_format, b.Right - b.Left);
            const std::uint32_t regionRows = FormatRowCount(m_format, b.Bottom - b.Top);
            const std::size_t xBytes = IsCompressed(m_format)
                                           ? std::size_t(b.Left / 4) * BytesPerBlock(m_format)
                                           : std::size_t(b.Left) * BytesPerPixel(m_format);
            const std::size_t y0 = IsCompressed(m_format) ? b.Top / 4 : b.Top;
            std::vector<std::uint8_t> packed(std::size_t(regionPitch) * regionRows *
                                             (b.Back - b.Front));
            std::uint8_t* dst = packed.data();
            for (std::uint32_t z = b.Front; z < b.Back; ++z) {
                for (std::uint32_t y = 0; y < regionRows; ++y) {
                    // Source rows are a full level row apart, while the packed ones follow each
                    // other directly. (z * rows + y0 + y) is the row's index counted from the
                    // start of the shadow.
                    std::memcpy(dst,
                                l.shadow.data() + (std::size_t(z) * rows + y0 + y) * rowPitch +
                                    xBytes,
                                regionPitch);
                    dst += regionPitch;
                }
            }
            UploadBox(level, b, packed.data());
        }
    }
    if (GetPool() == Pool::Default) {
        // Swapping with an empty vector gives the memory back, which clear() need not do. The
        // pointer from LockLevel is invalid from here on.
        std::vector<std::uint8_t>().swap(l.shadow);
    }
    return S_OK;
}

const char* BaseTexture::KindName() const {
    return GetType() == ResourceType::VolumeTexture ? "VolumeTexture" : "Texture";
}

} // namespace gfx
