/*
 * Keeps a CPU copy of each vertex or index buffer and mirrors it to the GPU. Init zero-fills
 * m_data and, outside the system-memory pool, creates a GL buffer of the same size from it. Lock
 * hands out a pointer into m_data and records the range; Unlock uploads that range, so the GPU
 * sees a write no sooner than Unlock. One lock can be open at a time.
 */
#include "platform/gfx/Buffer.h"

#include <epoxy/gl.h>

#include <string>

#include "platform/gfx/Device.h"
#include "platform/gfx/IndexBuffer.h"
#include "platform/gfx/VertexBuffer.h"

namespace gfx {

Buffer::Buffer(Device* pDevice, ResourceType type, Pool pool, std::uint32_t usage,
               std::uint32_t size)
    : Resource(pDevice, type, pool), m_usage(usage), m_size(size) {}

// A destructor does not dispatch to overrides of derived classes; the qualified name spells that
// out.
Buffer::~Buffer() { Buffer::ReleaseGL(); }

const char* Buffer::KindName() const {
    return GetType() == ResourceType::IndexBuffer ? "IndexBuffer" : "VertexBuffer";
}

bool Buffer::Init() {
    m_data.assign(m_size, 0);
    if (GetPool() == Pool::SystemMem) {
        return true;
    }
    glCreateBuffers(1, &m_glName);
    // GL_DYNAMIC_STORAGE_BIT is needed because this storage is immutable: without the bit, the
    // glNamedBufferSubData in Unlock would be a GL error.
    glNamedBufferStorage(m_glName, GLsizeiptr(m_size), m_data.data(), GL_DYNAMIC_STORAGE_BIT);
    ApplyLabel();
    return m_glName != 0;
}

void Buffer::ApplyLabel() {
    if (m_glName != 0) {
        LabelObject(GL_BUFFER, m_glName, DisplayName());
    }
}

void Buffer::ReleaseGL() {
    if (m_glName != 0) {
        glDeleteBuffers(1, &m_glName);
        m_glName = 0;
    }
}

HRESULT Buffer::Lock(std::uint32_t offset, std::uint32_t size, void** ppData,
                     std::uint32_t flags) {
    auto fail = [&](const std::string& why) {
        return GetDevice() ? GetDevice()->Fail(kErrInvalidCall,
                                               "lock of '" + DisplayName() + "': " + why)
                           : kErrInvalidCall;
    };
    if (!ppData) {
        return fail("no output pointer");
    }
    *ppData = nullptr;
    if (m_locked) {
        return fail("already locked");
    }
    // Size 0 means the rest of the buffer: offset 16 of 64 bytes locks 48. The offset is checked
    // first because the unsigned subtraction would wrap.
    if (size == 0) {
        if (offset > m_size) {
            return fail("offset beyond the end");
        }
        size = m_size - offset;
    }
    // The sum is taken in 64 bits, so an offset near 2^32 cannot wrap and pass.
    if (std::uint64_t(offset) + size > m_size) {
        return fail("range " + std::to_string(offset) + "+" + std::to_string(size) +
                    " beyond " + std::to_string(m_size) + " bytes");
    }
    m_locked = true;
    m_readOnlyLock = (flags & Lock::ReadOnly) != 0;
    m_lockOffset = offset;
    m_lockSize = size;
    *ppData = m_data.data() + offset;
    return S_OK;
}

HRESULT Buffer::Unlock() {
    if (!m_locked) {
        return kErrInvalidCall;
    }
    m_locked = false;
    // A lock that starts exactly at the end has size 0 and uploads nothing.
    if (m_glName != 0 && !m_readOnlyLock && m_lockSize > 0) {
        glNamedBufferSubData(m_glName, GLintptr(m_lockOffset), GLsizeiptr(m_lockSize),
                             m_data.data() + m_lockOffset);
    }
    return S_OK;
}

VertexBuffer::VertexBuffer(Device* pDevice, Pool pool, std::uint32_t usage, std::uint32_t size,
                           std::uint32_t fvf)
    : Buffer(pDevice, ResourceType::VertexBuffer, pool, usage, size), m_fvf(fvf) {}

HRESULT VertexBuffer::GetDesc(VertexBufferDesc* pDesc) const {
    if (!pDesc) {
        return kErrInvalidCall;
    }
    pDesc->Type = ResourceType::VertexBuffer;
    pDesc->Usage = m_usage;
    pDesc->Pool = GetPool();
    pDesc->Size = m_size;
    pDesc->FVF = m_fvf;
    return S_OK;
}

IndexBuffer::IndexBuffer(Device* pDevice, Pool pool, std::uint32_t usage, std::uint32_t size,
                         Format format)
    : Buffer(pDevice, ResourceType::IndexBuffer, pool, usage, size), m_format(format) {}

HRESULT IndexBuffer::GetDesc(IndexBufferDesc* pDesc) const {
    if (!pDesc) {
        return kErrInvalidCall;
    }
    pDesc->Format = m_format;
    pDesc->Type = ResourceType::IndexBuffer;
    pDesc->Usage = m_usage;
    pDesc->Pool = GetPool();
    pDesc->Size = m_size;
    return S_OK;
}

} // namespace gfx
