// Formats, vertex layouts, format acceptance and the reference holder, without GL.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gfx/Caps.h"
#include "platform/gfx/GLFormat.h"
#include "platform/gfx/Resource.h"
#include "platform/gfx/VertexDeclaration.h"
#include "platform/gfx/VertexFormat.h"
#include "platform/math/Math.h"

namespace {

using gfx::Format;

// Pitch is bytes per row without padding: L8 at width 7 gives 7, not 8. DXT formats count blocks
// of 4 by 4 texels, 8 bytes each for DXT1 and 16 for DXT3 and DXT5, rounding partial blocks up.
// DXT1 at 5 by 5 needs 2 blocks across and 2 down: pitch 16, 2 rows, 32 bytes.
TEST(Format, RowPitchAndRegionSizes) {
    struct Case {
        Format format;
        std::uint32_t w, h, d;
        std::uint32_t pitch, rows;
        // Pitch times rows times depth: the 2 by 2 by 3 volume takes 16 * 2 * 3 = 96.
        std::size_t bytes;
    };
    const Case cases[] = {
        {Format::A8R8G8B8, 3, 2, 1, 12, 2, 24},       {Format::A8L8, 5, 1, 1, 10, 1, 10},
        {Format::L8, 7, 3, 1, 7, 3, 21},              {Format::A16B16G16R16F, 2, 2, 3, 16, 2, 96},
        {Format::A32B32G32R32F, 1, 1, 1, 16, 1, 16},  {Format::R32F, 9, 1, 1, 36, 1, 36},
        {Format::DXT1, 1, 1, 1, 8, 1, 8},             {Format::DXT1, 5, 5, 1, 16, 2, 32},
        {Format::DXT3, 4, 8, 1, 16, 2, 32},           {Format::DXT5, 8, 3, 1, 32, 1, 32},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gfx::FormatRowPitch(c.format, c.w), c.pitch) << gfx::FormatName(c.format);
        EXPECT_EQ(gfx::FormatRowCount(c.format, c.h), c.rows) << gfx::FormatName(c.format);
        EXPECT_EQ(gfx::FormatRegionBytes(c.format, c.w, c.h, c.d), c.bytes)
            << gfx::FormatName(c.format) << " " << c.w << "x" << c.h << "x" << c.d;
    }
}

TEST(Format, FillColoursInTheOriginalByteOrder) {
    // Four different channel values make a swapped order visible: A8R8G8B8 is stored low byte
    // first as 00 40 FF 80. The luminance formats are expected to take red, 255 here, not a
    // weighted mix.
    const std::uint32_t argb = 0x80FF4000; // a 128, r 255, g 64, b 0
    struct Case {
        Format format;
        std::vector<std::uint8_t> bytes;
    };
    // Results are compared as bytes without tolerance, so the expected channel has to be the very
    // same float, such as 64 / 255.0f.
    auto floats = [](std::initializer_list<float> f) {
        std::vector<std::uint8_t> b(f.size() * 4);
        std::memcpy(b.data(), f.begin(), b.size());
        return b;
    };
    auto halves = [](std::initializer_list<float> f) {
        std::vector<std::uint8_t> b;
        for (float v : f) {
            const std::uint16_t h = math::Float32To16(v);
            b.push_back(std::uint8_t(h));
            b.push_back(std::uint8_t(h >> 8));
        }
        return b;
    };
    // R5G6B5 packs 31 << 11 | 16 << 5 into 0xFA00, stored as 00 FA. The empty lists are formats
    // for which EncodeColor must return 0.
    const Case cases[] = {
        {Format::A8R8G8B8, {0x00, 0x40, 0xFF, 0x80}},
        {Format::A8B8G8R8, {0xFF, 0x40, 0x00, 0x80}},
        {Format::A8L8, {0xFF, 0x80}},
        {Format::L8, {0xFF}},
        {Format::A8, {0x80}},
        {Format::R5G6B5, {0x00, 0xFA}}, // r 31, g 16, b 0
        {Format::R32F, floats({1.0f})},
        {Format::A32B32G32R32F, floats({1.0f, 64 / 255.0f, 0.0f, 128 / 255.0f})},
        {Format::G16R16F, halves({1.0f, 64 / 255.0f})},
        {Format::A16B16G16R16F, halves({1.0f, 64 / 255.0f, 0.0f, 128 / 255.0f})},
        {Format::DXT1, {}},
        {Format::D24S8, {}},
    };
    for (const Case& c : cases) {
        // Sixteen bytes fit the widest case, the four floats of A32B32G32R32F.
        std::uint8_t out[16] = {};
        const std::size_t n = gfx::EncodeColor(c.format, argb, out);
        ASSERT_EQ(n, c.bytes.size()) << gfx::FormatName(c.format);
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + n), c.bytes) << gfx::FormatName(c.format);
    }
}

// Offsets are running sums in a fixed order: position, normal, point size, diffuse, specular,
// texture coordinates. In the last case 16 bytes of position and 4 each for size and two colours
// put set 0 at 28; its four floats lead to 44, and one more float to 48.
TEST(VertexLayout, FVFCodesGiveTheOriginalOffsets) {
    struct Element {
        gfx::DeclUsage usage;
        std::uint8_t index;
        std::uint16_t offset;
        gfx::DeclType type;
    };
    struct Case {
        std::uint32_t fvf;
        std::uint32_t size;
        std::vector<Element> elements;
    };
    using U = gfx::DeclUsage;
    using T = gfx::DeclType;
    // A texture set is two floats unless a size flag says otherwise: FVF_TEX1 adds 8 bytes, or 12
    // together with FVF_TEXCOORDSIZE3(0). Specular is Color with index 1.
    const Case cases[] = {
        {gfx::FVF_XYZ, 12, {{U::Position, 0, 0, T::Float3}}},
        {gfx::FVF_XYZ | gfx::FVF_TEX1, 20, {{U::Position, 0, 0, T::Float3}, {U::TexCoord, 0, 12, T::Float2}}},
        {gfx::FVF_XYZ | gfx::FVF_DIFFUSE, 16, {{U::Position, 0, 0, T::Float3}, {U::Color, 0, 12, T::D3DColor}}},
        {gfx::FVF_XYZ | gfx::FVF_TEX1 | gfx::FVF_TEXCOORDSIZE3(0), 24,
         {{U::Position, 0, 0, T::Float3}, {U::TexCoord, 0, 12, T::Float3}}},
        {gfx::FVF_XYZ | gfx::FVF_NORMAL | gfx::FVF_TEX1, 32,
         {{U::Position, 0, 0, T::Float3}, {U::Normal, 0, 12, T::Float3}, {U::TexCoord, 0, 24, T::Float2}}},
        {gfx::FVF_XYZRHW | gfx::FVF_PSIZE | gfx::FVF_DIFFUSE | gfx::FVF_SPECULAR | gfx::FVF_TEX2 |
             gfx::FVF_TEXCOORDSIZE4(0) | gfx::FVF_TEXCOORDSIZE1(1),
         48,
         {{U::Position, 0, 0, T::Float4}, {U::PSize, 0, 16, T::Float1}, {U::Color, 0, 20, T::D3DColor},
          {U::Color, 1, 24, T::D3DColor}, {U::TexCoord, 0, 28, T::Float4}, {U::TexCoord, 1, 44, T::Float1}}},
    };
    for (const Case& c : cases) {
        std::vector<gfx::VertexElement> elements;
        ASSERT_TRUE(gfx::ElementsFromFVF(c.fvf, &elements)) << std::hex << c.fvf;
        EXPECT_EQ(gfx::FVFVertexSize(c.fvf), c.size) << std::hex << c.fvf;
        ASSERT_EQ(elements.size(), c.elements.size()) << std::hex << c.fvf;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            EXPECT_EQ(elements[i].Usage, c.elements[i].usage) << std::hex << c.fvf << " #" << i;
            EXPECT_EQ(elements[i].UsageIndex, c.elements[i].index);
            EXPECT_EQ(elements[i].Offset, c.elements[i].offset) << std::hex << c.fvf << " #" << i;
            EXPECT_EQ(elements[i].Type, c.elements[i].type);
        }
    }
    EXPECT_FALSE(gfx::ElementsFromFVF(0x006, nullptr)) << "blend-weight positions";
    EXPECT_FALSE(gfx::ElementsFromFVF(gfx::FVF_XYZ | 0x1000, nullptr)) << "unknown bits";
    // 0x900 puts 9 in the texture count, one more than the eight sets that have attribute
    // locations; size 0 marks the code as refused.
    EXPECT_EQ(gfx::FVFVertexSize(gfx::FVF_XYZ | 0x900), 0u) << "nine texture sets";
}

TEST(VertexLayout, SemanticsMapToTheFixedLocations) {
    using U = gfx::DeclUsage;
    EXPECT_EQ(gfx::AttribLocation(U::Position, 0), int(gfx::kAttribPosition));
    EXPECT_EQ(gfx::AttribLocation(U::Normal, 0), int(gfx::kAttribNormal));
    EXPECT_EQ(gfx::AttribLocation(U::Color, 1), int(gfx::kAttribColor1));
    EXPECT_EQ(gfx::AttribLocation(U::TexCoord, 7), int(gfx::kAttribTexCoord0 + 7));
    EXPECT_EQ(gfx::AttribLocation(U::PSize, 0), int(gfx::kAttribPSize));
    // Minus one means the semantic has no slot: texture sets end at index 7, colours at 1, and
    // there is a single position.
    EXPECT_EQ(gfx::AttribLocation(U::TexCoord, 8), -1);
    EXPECT_EQ(gfx::AttribLocation(U::Color, 2), -1);
    EXPECT_EQ(gfx::AttribLocation(U::Position, 1), -1);
}

TEST(FormatSupport, AcceptanceWithFakeCaps) {
    // The two capability sets differ in the VolumeMap bit alone, so the opposite answers for an
    // A16B16G16R16F volume come from that bit.
    gfx::Caps withVolumes;
    withVolumes.TextureCaps = gfx::TextureCaps::VolumeMap;
    const gfx::Caps noVolumes;
    using gfx::ResourceType;
    namespace Usage = gfx::Usage;
    struct Case {
        const gfx::Caps* caps;
        std::uint32_t usage;
        ResourceType type;
        Format format;
        bool supported;
    };
    // Acceptance hangs on the combination: DXT1 passes as a plain texture but not for vertex
    // texture queries or volumes, and D24S8 serves as depth but not as render target. Unknown is
    // refused even when no usage is asked for.
    const Case cases[] = {
        {&withVolumes, Usage::RenderTarget, ResourceType::Texture, Format::A32B32G32R32F, true},
        {&withVolumes, Usage::RenderTarget, ResourceType::Texture, Format::G16R16F, true},
        {&withVolumes, Usage::RenderTarget, ResourceType::Texture, Format::A8L8, false},
        {&withVolumes, Usage::RenderTarget, ResourceType::Texture, Format::DXT5, false},
        {&withVolumes, 0, ResourceType::Texture, Format::DXT1, true},
        {&withVolumes, Usage::QueryVertexTexture, ResourceType::Texture, Format::A32B32G32R32F, true},
        {&withVolumes, Usage::QueryVertexTexture, ResourceType::Texture, Format::DXT1, false},
        {&withVolumes, Usage::QueryFilter, ResourceType::Texture, Format::A32B32G32R32F, true},
        {&withVolumes, Usage::DepthStencil, ResourceType::Surface, Format::D24S8, true},
        {&withVolumes, Usage::DepthStencil, ResourceType::Surface, Format::A8R8G8B8, false},
        {&withVolumes, Usage::RenderTarget, ResourceType::Surface, Format::D24S8, false},
        {&withVolumes, 0, ResourceType::VolumeTexture, Format::A16B16G16R16F, true},
        {&withVolumes, 0, ResourceType::VolumeTexture, Format::DXT1, false},
        {&noVolumes, 0, ResourceType::VolumeTexture, Format::A16B16G16R16F, false},
        {&noVolumes, 0, ResourceType::Texture, Format::Unknown, false},
        {&noVolumes, 0, ResourceType::IndexBuffer, Format::Index16, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gfx::FormatSupported(*c.caps, c.usage, c.type, c.format), c.supported)
            << gfx::FormatName(c.format) << " usage " << std::hex << c.usage << " type "
            << std::dec << int(c.type);
    }
}

// A resource without a device, to see the reference holder at work.
class Counted final : public gfx::Resource {
public:
    explicit Counted(int* pDestroyed)
        : Resource(nullptr, gfx::ResourceType::Texture, gfx::Pool::Managed),
          m_pDestroyed(pDestroyed) {}

private:
    // Being private, it keeps the test from deleting the object or placing it on the stack, so its
    // life ends through the reference count. It writes to the test's counter, which must outlive
    // the object.
    ~Counted() override { ++*m_pDestroyed; }
    const char* KindName() const override { return "Counted"; }
    int* m_pDestroyed;
};

TEST(Ref, HoldsAndReleasesReferences) {
    int destroyed = 0;
    auto* raw = new Counted(&destroyed);
    {
        // Adopt wraps the pointer without adding a reference; counting it again would leave one
        // over, and the object would not be destroyed at the end of the block.
        gfx::Ref<Counted> adopted = gfx::Ref<Counted>::Adopt(raw);
        EXPECT_EQ(raw->GetRefCount(), 1u) << "Adopt takes the creation reference over";
        gfx::Ref<Counted> copy = adopted;
        EXPECT_EQ(raw->GetRefCount(), 2u);
        gfx::Ref<gfx::Resource> base = copy;
        EXPECT_EQ(raw->GetRefCount(), 3u);
        // A move hands the reference over, so the count stays at 3 and the source ends up empty.
        gfx::Ref<Counted> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(raw->GetRefCount(), 3u);
        moved.Reset();
        EXPECT_EQ(raw->GetRefCount(), 2u);
        // Put exposes the holder's own pointer, so a store through it is not counted and needs the
        // AddRef below. The Reset before it means no held reference is overwritten.
        Counted** slot = moved.Put();
        *slot = raw;
        raw->AddRef(); // what a Get call would do
        EXPECT_EQ(raw->GetRefCount(), 3u);
        // rfind starting at 0 tests for a prefix, leaving open what follows the #. A debug name
        // then replaces this generated name.
        EXPECT_EQ(raw->DisplayName().rfind("Counted#", 0), 0u);
        raw->SetDebugName("named");
        EXPECT_EQ(raw->DisplayName(), "named");
    }
    // The three references left at the end of the block belonged to adopted, base and moved; copy
    // was emptied by the move.
    EXPECT_EQ(destroyed, 1) << "the last release destroys it";

    auto* other = new Counted(&destroyed);
    // SafeRelease drops the creation reference, the sole one here, and nulls p. The variable other
    // keeps the old address and must not be used afterwards.
    gfx::Resource* p = other;
    gfx::SafeRelease(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(destroyed, 2);
}

} // namespace
