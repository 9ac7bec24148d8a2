#pragma once
// A vertex buffer; the FVF it was created with is recorded (the vertex layout of a draw comes
// from SetFVF or SetVertexDeclaration).
#include <cstdint>

#include "platform/gfx/Buffer.h"

namespace gfx {

struct VertexBufferDesc {
    ResourceType Type = ResourceType::VertexBuffer;
    std::uint32_t Usage = 0;
    gfx::Pool Pool = gfx::Pool::Default;
    std::uint32_t Size = 0; // bytes
    std::uint32_t FVF = 0;
};

class VertexBuffer final : public Buffer {
public:
    HRESULT GetDesc(VertexBufferDesc* pDesc) const;

private:
    friend class Device;
    VertexBuffer(Device* pDevice, Pool pool, std::uint32_t usage, std::uint32_t size,
                 std::uint32_t fvf);
    std::uint32_t m_fvf;
};

} // namespace gfx
