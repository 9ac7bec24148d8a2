/*
 * Adds an index format to Buffer; the constructor is private, so outside the class only its friend
 * Device can create one.
 */
#pragma once
// An index buffer of 16- or 32-bit indices (Format::Index16 / Index32).
#include <cstdint>

#include "platform/gfx/Buffer.h"

namespace gfx {

struct IndexBufferDesc {
    // The gfx:: prefix is needed because the member has the same name as its type.
    gfx::Format Format = gfx::Format::Index16;
    ResourceType Type = ResourceType::IndexBuffer;
    std::uint32_t Usage = 0;
    gfx::Pool Pool = gfx::Pool::Default;
    std::uint32_t Size = 0; // bytes
};

class IndexBuffer final : public Buffer {
public:
    HRESULT GetDesc(IndexBufferDesc* pDesc) const;
    Format GetFormat() const { return m_format; }

private:
    friend class Device;
    IndexBuffer(Device* pDevice, Pool pool, std::uint32_t usage, std::uint32_t size,
                Format format);
    Format m_format;
};

} // namespace gfx
