/*
 * Reads the limits of the current GL context once, in the GLAdapter constructor, and answers
 * capability and format questions from them. CheckDeviceFormat asks FormatSupported first, which
 * works from the caps and the format table, and then lets the driver veto what the table allows.
 * An adapter index other than 0 is an invalid call, while a device type other than Hal or an
 * unusable format is merely not available.
 */
#include "platform/gfx/Caps.h"

#include <epoxy/gl.h>

#include <algorithm>

#include "platform/gfx/Device.h"
#include "platform/gfx/GLFormat.h"

namespace gfx {

namespace {

bool IsTextureType(ResourceType type) {
    return type == ResourceType::Texture || type == ResourceType::Surface ||
           type == ResourceType::VolumeTexture || type == ResourceType::Volume;
}

bool IsVolumeType(ResourceType type) {
    return type == ResourceType::VolumeTexture || type == ResourceType::Volume;
}

// The display formats that CheckDeviceFormat accepts as the format of the adapter; with another
// one the answer is kErrNotAvailable whatever the checked format is.
bool IsAdapterFormat(Format f) {
    return f == Format::X8R8G8B8 || f == Format::A8R8G8B8 || f == Format::R5G6B5;
}

} // namespace

HRESULT Adapter::GetAdapterDisplayMode(std::uint32_t, DisplayMode*) const {
    return kErrNotAvailable;
}

// Each test can only rule a combination out, and what passes them all is supported. Vertex buffers
// have no format to check, so they pass at once.
bool FormatSupported(const Caps& caps, std::uint32_t usage, ResourceType type, Format format) {
    if (type == ResourceType::IndexBuffer) {
        return format == Format::Index16 || format == Format::Index32;
    }
    if (type == ResourceType::VertexBuffer) {
        return true;
    }
    if (!IsTextureType(type)) {
        return false;
    }
    const GLFormatInfo& info = GLFormatOf(format);
    // An internal format of 0 marks a table entry that has no GL texture format.
    if (info.internalFormat == 0) {
        return false;
    }
    // Volumes need the VolumeMap cap and a plain colour format, and cannot be render targets or
    // depth-stencil surfaces.
    if (IsVolumeType(type)) {
        if ((caps.TextureCaps & TextureCaps::VolumeMap) == 0 || info.compressed || info.depth ||
            (usage & (Usage::RenderTarget | Usage::DepthStencil)) != 0) {
            return false;
        }
    }
    if ((usage & Usage::RenderTarget) && !info.renderable) {
        return false;
    }
    if ((usage & Usage::DepthStencil) && !info.depth) {
        return false;
    }
    if ((usage & (Usage::QueryFilter | Usage::QueryVertexTexture)) && info.depth) {
        return false;
    }
    if ((usage & Usage::QueryVertexTexture) && info.compressed) {
        return false;
    }
    if ((usage & Usage::QueryPostPixelShaderBlending) && !info.renderable) {
        return false;
    }
    return true;
}

// The locals start at 0, so a query that GL rejects leaves a limit of 0 instead of a random one.
GLAdapter::GLAdapter() {
    GLint maxTexture = 0, max3D = 0, maxDrawBuffers = 0, maxAttachments = 0, maxStride = 0,
          maxBindings = 0, maxUnits = 0;
    GLfloat pointRange[2] = {1.0f, 1.0f};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &max3D);
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &maxDrawBuffers);
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &maxAttachments);
    glGetIntegerv(GL_MAX_VERTEX_ATTRIB_STRIDE, &maxStride);
    glGetIntegerv(GL_MAX_VERTEX_ATTRIB_BINDINGS, &maxBindings);
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &maxUnits);
    glGetFloatv(GL_POINT_SIZE_RANGE, pointRange);

    m_caps.DeviceType = DeviceType::Hal;
    m_caps.DevCaps = DevCaps::HWTransformAndLight | DevCaps::PureDevice;
    // The volume flags depend on the driver reporting a 3D size; FormatSupported refuses volumes
    // without them.
    m_caps.TextureCaps = TextureCaps::Alpha | TextureCaps::MipMap |
                         (max3D > 0 ? TextureCaps::VolumeMap | TextureCaps::MipVolumeMap : 0u);
    m_caps.MaxTextureWidth = std::uint32_t(maxTexture);
    m_caps.MaxTextureHeight = std::uint32_t(maxTexture);
    m_caps.MaxVolumeExtent = std::uint32_t(max3D);
    m_caps.MaxPointSize = pointRange[1];
    m_caps.MaxPrimitiveCount = 0x7FFFFFFF;
    m_caps.MaxVertexIndex = 0x7FFFFFFF;
    // The smaller of what the driver offers and the number of slots the device keeps.
    m_caps.MaxStreams = std::min<std::uint32_t>(kMaxStreams, std::uint32_t(maxBindings));
    m_caps.MaxStreamStride = std::uint32_t(maxStride);
    m_caps.VertexShaderVersion = VertexShaderVersion(3, 0);
    m_caps.PixelShaderVersion = PixelShaderVersion(3, 0);
    m_caps.MaxVertexShaderConst = 256;
    // A render target needs both a draw buffer and an attachment point, so the lower limit counts.
    m_caps.NumSimultaneousRTs = std::min<std::uint32_t>(
        kMaxRenderTargets, std::uint32_t(std::min(maxDrawBuffers, maxAttachments)));
    m_caps.MaxSimultaneousTextures =
        std::min<std::uint32_t>(kMaxTextureStages, std::uint32_t(maxUnits));
}

HRESULT GLAdapter::GetDeviceCaps(std::uint32_t adapter, DeviceType type, Caps* pCaps) const {
    if (!pCaps || adapter != 0) {
        return kErrInvalidCall;
    }
    if (type != DeviceType::Hal) {
        return kErrNotAvailable;
    }
    *pCaps = m_caps;
    return S_OK;
}

HRESULT GLAdapter::CheckDeviceFormat(std::uint32_t adapter, DeviceType deviceType,
                                     Format adapterFormat, std::uint32_t usage,
                                     ResourceType type, Format checkFormat) const {
    if (adapter != 0) {
        return kErrInvalidCall;
    }
    if (deviceType != DeviceType::Hal || !IsAdapterFormat(adapterFormat) ||
        !FormatSupported(m_caps, usage, type, checkFormat)) {
        return kErrNotAvailable;
    }
    const GLFormatInfo& info = GLFormatOf(checkFormat);
    if (info.internalFormat != 0) {
        // Ask the driver too: the table states what GL 4.5 guarantees, the driver what it has.
        const GLenum target = IsVolumeType(type) ? GL_TEXTURE_3D : GL_TEXTURE_2D;
        // Preset to supported, so a query that writes nothing does not reject the format.
        GLint supported = GL_TRUE;
        glGetInternalformativ(target, info.internalFormat, GL_INTERNALFORMAT_SUPPORTED, 1,
                              &supported);
        if (supported != GL_TRUE) {
            return kErrNotAvailable;
        }
        if (usage & Usage::RenderTarget) {
            GLint renderable = GL_FULL_SUPPORT;
            glGetInternalformativ(target, info.internalFormat, GL_FRAMEBUFFER_RENDERABLE, 1,
                                  &renderable);
            // Support with a caveat is accepted; GL_NONE alone refuses.
            if (renderable == GL_NONE) {
                return kErrNotAvailable;
            }
        }
    }
    return S_OK;
}

HRESULT GLAdapter::GetAdapterDisplayMode(std::uint32_t adapter, DisplayMode* pMode) const {
    if (adapter != 0 || !pMode) {
        return kErrInvalidCall;
    }
    *pMode = m_mode;
    return S_OK;
}

} // namespace gfx
