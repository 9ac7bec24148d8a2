/*
 * Translates FVF codes into vertex element lists, maps element usages to attribute locations and
 * holds declarations as counted resources. ElementsFromFVF does the decoding, and FVFVertexSize
 * sums the sizes of the elements it yields, so both accept the same codes. A declaration keeps the
 * list it was given and appends an end marker when GetDeclaration copies it out.
 */
#include "platform/gfx/VertexDeclaration.h"

#include "platform/gfx/Device.h"
#include "platform/gfx/VertexFormat.h"

namespace gfx {

// Returns -1 for a usage or index without a location; colours have two locations and texture
// coordinates eight.
int AttribLocation(DeclUsage usage, unsigned usageIndex) {
    switch (usage) {
    case DeclUsage::Position: return usageIndex == 0 ? int(kAttribPosition) : -1;
    case DeclUsage::Normal: return usageIndex == 0 ? int(kAttribNormal) : -1;
    case DeclUsage::Color: return usageIndex < 2 ? int(kAttribColor0 + usageIndex) : -1;
    case DeclUsage::TexCoord: return usageIndex < 8 ? int(kAttribTexCoord0 + usageIndex) : -1;
    case DeclUsage::PSize: return usageIndex == 0 ? int(kAttribPSize) : -1;
    case DeclUsage::Tangent: return usageIndex == 0 ? 13 : -1;
    case DeclUsage::Binormal: return usageIndex == 0 ? 14 : -1;
    case DeclUsage::BlendWeight: return usageIndex == 0 ? 15 : -1;
    default: return -1;
    }
}

bool ElementsFromFVF(std::uint32_t fvf, std::vector<VertexElement>* pElements) {
    std::vector<VertexElement> out;
    std::uint16_t offset = 0;
    // Each call places its element at the running offset, so the order of the calls below is the
    // memory layout: a Float3 position, a normal and a diffuse colour land at 0, 12 and 24.
    auto add = [&](DeclType type, DeclUsage usage, std::uint8_t index) {
        out.push_back(VertexElement{0, offset, type, 0, usage, index});
        offset = std::uint16_t(offset + DeclTypeSize(type));
    };
    constexpr std::uint32_t kPositionMask = 0x400E;
    constexpr std::uint32_t kXYZW = 0x4002;
    const std::uint32_t known = kPositionMask | FVF_NORMAL | FVF_PSIZE | FVF_DIFFUSE |
                                FVF_SPECULAR | FVF_TEXCOUNT_MASK | 0xFFFF0000u;
    if ((fvf & ~known) != 0) {
        return false;
    }
    switch (fvf & kPositionMask) {
    case 0: break;
    case FVF_XYZ: add(DeclType::Float3, DeclUsage::Position, 0); break;
    case FVF_XYZRHW:
    case kXYZW: add(DeclType::Float4, DeclUsage::Position, 0); break;
    default: return false; // blend-weight positions are not supported
    }
    if (fvf & FVF_NORMAL) {
        add(DeclType::Float3, DeclUsage::Normal, 0);
    }
    if (fvf & FVF_PSIZE) {
        add(DeclType::Float1, DeclUsage::PSize, 0);
    }
    if (fvf & FVF_DIFFUSE) {
        add(DeclType::D3DColor, DeclUsage::Color, 0);
    }
    if (fvf & FVF_SPECULAR) {
        add(DeclType::D3DColor, DeclUsage::Color, 1);
    }
    const std::uint32_t texCount = (fvf & FVF_TEXCOUNT_MASK) >> FVF_TEXCOUNT_SHIFT;
    if (texCount > 8) {
        return false;
    }
    for (std::uint32_t i = 0; i < texCount; ++i) {
        static constexpr DeclType kBySize[4] = {DeclType::Float2, DeclType::Float3,
                                                DeclType::Float4, DeclType::Float1};
        // Each set has two bits from bit 16 up: for set 1, bits 18 and 19 are read, and the value
        // 1 there picks Float3 while 0 picks Float2.
        add(kBySize[(fvf >> (16 + 2 * i)) & 3], DeclUsage::TexCoord, std::uint8_t(i));
    }
    if (pElements) {
        *pElements = std::move(out);
    }
    return true;
}

std::uint32_t FVFVertexSize(std::uint32_t fvf) {
    std::vector<VertexElement> elements;
    // A result of 0 comes both from a refused code and from one without elements, such as 0.
    if (!ElementsFromFVF(fvf, &elements)) {
        return 0;
    }
    std::uint32_t size = 0;
    for (const VertexElement& e : elements) {
        size += DeclTypeSize(e.Type);
    }
    return size;
}

// Pool::Managed keeps declarations out of the default-pool count taken at a reset.
VertexDeclaration::VertexDeclaration(Device* pDevice, std::vector<VertexElement> elements)
    : Resource(pDevice, ResourceType::VertexDeclaration, Pool::Managed),
      m_elements(std::move(elements)) {}

VertexDeclaration::~VertexDeclaration() {
    if (Device* pDevice = GetDevice()) {
        pDevice->ForgetDeclaration(GetSerial());
    }
}

HRESULT VertexDeclaration::GetDeclaration(VertexElement* pElements,
                                          std::uint32_t* pCount) const {
    if (!pCount) {
        return kErrInvalidCall;
    }
    // One more than stored, for the end marker; pElements needs room for that many, and a null
    // pElements just asks for the count.
    const auto count = std::uint32_t(m_elements.size() + 1);
    if (pElements) {
        for (std::size_t i = 0; i < m_elements.size(); ++i) {
            pElements[i] = m_elements[i];
        }
        pElements[m_elements.size()] = DeclEnd();
    }
    *pCount = count;
    return S_OK;
}

} // namespace gfx
