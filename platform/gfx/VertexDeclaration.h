#pragma once
// Vertex declarations: a list of elements (stream, byte offset, type, semantic) ended by
// DeclEnd(). Semantics map to the fixed attribute locations of VertexFormat.h.
#include <cstdint>
#include <vector>

#include "platform/gfx/Resource.h"

namespace gfx {

// Original enumerant values.
enum class DeclType : std::uint8_t {
    Float1 = 0,
    Float2 = 1,
    Float3 = 2,
    Float4 = 3,
    D3DColor = 4, // 4 bytes B, G, R, A; arrives as normalised rgba
    UByte4 = 5,   // 4 unsigned bytes, not normalised
    Unused = 17,
};

enum class DeclUsage : std::uint8_t {
    Position = 0,
    BlendWeight = 1,
    BlendIndices = 2,
    Normal = 3,
    PSize = 4,
    TexCoord = 5,
    Tangent = 6,
    Binormal = 7,
    Color = 10,
};

struct VertexElement {
    std::uint16_t Stream = 0;
    std::uint16_t Offset = 0;
    DeclType Type = DeclType::Float3;
    std::uint8_t Method = 0;
    DeclUsage Usage = DeclUsage::Position;
    std::uint8_t UsageIndex = 0;
};

/// The element that ends a declaration.
constexpr VertexElement DeclEnd() { return {0xFF, 0, DeclType::Unused, 0, DeclUsage::Position, 0}; }

/// Bytes of one element of a type (0 for Unused).
constexpr std::uint32_t DeclTypeSize(DeclType t) {
    switch (t) {
    case DeclType::Float1: return 4;
    case DeclType::Float2: return 8;
    case DeclType::Float3: return 12;
    case DeclType::Float4: return 16;
    case DeclType::D3DColor: case DeclType::UByte4: return 4;
    default: return 0;
    }
}

/// The attribute location of a semantic, or -1 when the layer has none for it.
/// Position 0, Normal 1, Color n 2+n (n < 2), TexCoord n 4+n (n < 8), PSize 12,
/// Tangent 13, Binormal 14, BlendWeight 15.
int AttribLocation(DeclUsage usage, unsigned usageIndex);

/// The elements an FVF code describes, in the original memory order (position, normal, point
/// size, diffuse, specular, texture coordinates); false for codes the layer does not support.
bool ElementsFromFVF(std::uint32_t fvf, std::vector<VertexElement>* pElements);
/// Bytes of one vertex of an FVF code (0 for unsupported codes).
std::uint32_t FVFVertexSize(std::uint32_t fvf);

class VertexDeclaration final : public Resource {
public:
    /// The elements, including the final DeclEnd().
    HRESULT GetDeclaration(VertexElement* pElements, std::uint32_t* pCount) const;
    const std::vector<VertexElement>& Elements() const { return m_elements; }

private:
    friend class Device;
    VertexDeclaration(Device* pDevice, std::vector<VertexElement> elements);
    ~VertexDeclaration() override;
    const char* KindName() const override { return "VertexDeclaration"; }
    std::vector<VertexElement> m_elements; // without DeclEnd()
};

} // namespace gfx
