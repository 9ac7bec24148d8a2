/*
 * Serves a 2D image in one of two ways, chosen by whether m_pTexture is set. A texture level
 * forwards its GL name, locks and unlocks to the texture and holds a reference on it until the
 * destructor. A standalone surface uses its own GL texture or, in system memory, the bytes in
 * m_data, where m_locked admits one lock at a time.
 */
#include "platform/gfx/Surface.h"

#include <epoxy/gl.h>

#include <cstring>

#include "platform/gfx/Device.h"
#include "platform/gfx/GLFormat.h"
#include "platform/gfx/Texture.h"

namespace gfx {

Surface::Surface(Device* pDevice, Pool pool, const SurfaceDesc& desc)
    : Resource(pDevice, ResourceType::Surface, pool), m_desc(desc) {}

Surface::~Surface() {
    // The base destructor can no longer reach this override, so the GL texture has to be freed
    // here.
    Surface::ReleaseGL();
    if (m_pTexture) {
        // The texture's slot is cleared before the Release, which may destroy the texture together
        // with m_surfaces.
        if (m_level < m_pTexture->m_surfaces.size()) {
            m_pTexture->m_surfaces[m_level] = nullptr;
        }
        m_pTexture->Release();
    }
}

const char* Surface::KindName() const { return "Surface"; }

void Surface::ApplyLabel() {
    if (m_glName != 0) {
        LabelObject(GL_TEXTURE, m_glName, DisplayName());
    }
}

void Surface::ReleaseGL() {
    if (m_glName != 0) {
        if (Device* pDevice = GetDevice()) {
            pDevice->ForgetAttachment(GetSerial());
        }
        glDeleteTextures(1, &m_glName);
        m_glName = 0;
    }
}

bool Surface::CountsAsDefaultPool() const {
    if (m_pTexture || GetPool() != Pool::Default) {
        return false; // a texture level: its texture counts
    }
    // One reference is allowed for the device itself; a count of 2 or more means something else
    // still holds the surface.
    return m_deviceOwned ? GetRefCount() > 1 : true;
}

unsigned Surface::GLName() const { return m_pTexture ? m_pTexture->GLName() : m_glName; }

HRESULT Surface::GetDesc(SurfaceDesc* pDesc) const {
    if (!pDesc) {
        return kErrInvalidCall;
    }
    *pDesc = m_desc;
    return S_OK;
}

HRESULT Surface::GetContainer(Texture** ppTexture) const {
    if (!ppTexture) {
        return kErrInvalidCall;
    }
    *ppTexture = m_pTexture;
    if (!m_pTexture) {
        return E_FAIL;
    }
    m_pTexture->AddRef();
    return S_OK;
}

HRESULT Surface::LockRect(LockedRect* pLocked, const Rect* pRect, std::uint32_t flags) {
    if (m_pTexture) {
        return m_pTexture->LockRect(m_level, pLocked, pRect, flags);
    }
    if (!pLocked || GetPool() != Pool::SystemMem || m_locked) {
        return GetDevice() ? GetDevice()->Fail(kErrInvalidCall,
                                               "lock of '" + DisplayName() +
                                                   "': only unlocked system-memory surfaces "
                                                   "and texture levels can be locked")
                           : kErrInvalidCall;
    }
    Rect r = pRect ? *pRect
                   : Rect{0, 0, std::int32_t(m_desc.Width), std::int32_t(m_desc.Height)};
    // Empty rectangles fail here too: right must exceed left and bottom must exceed top.
    if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top ||
        r.right > std::int32_t(m_desc.Width) || r.bottom > std::int32_t(m_desc.Height)) {
        return kErrInvalidCall;
    }
    const Format f = m_desc.Format;
    const std::uint32_t pitch = FormatRowPitch(f, m_desc.Width);
    // Compressed formats are addressed in 4x4 blocks: left 8 and top 4 with 8-byte blocks give x =
    // 16 and y = 1, so pBits lies one pitch plus 16 bytes into m_data.
    const std::size_t x = IsCompressed(f) ? std::size_t(r.left / 4) * BytesPerBlock(f)
                                          : std::size_t(r.left) * BytesPerPixel(f);
    const std::size_t y = IsCompressed(f) ? std::size_t(r.top / 4) : std::size_t(r.top);
    m_locked = true;
    pLocked->Pitch = std::int32_t(pitch);
    pLocked->pBits = m_data.data() + y * pitch + x;
    return S_OK;
}

HRESULT Surface::UnlockRect() {
    if (m_pTexture) {
        return m_pTexture->UnlockRect(m_level);
    }
    if (!m_locked) {
        return kErrInvalidCall;
    }
    m_locked = false;
    return S_OK;
}

} // namespace gfx
