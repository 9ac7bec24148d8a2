#pragma once
// Render and sampler states with the original meanings and enumerant values. Float-valued
// states (point sizes, alpha reference as a byte) are stored in the 32-bit value as the
// original did: floats by their bit pattern (see FloatState).
#include <bit>
#include <cstdint>

namespace gfx {

enum class RenderState : std::uint32_t {
    ZEnable,            // 0/1
    ZWriteEnable,       // 0/1
    ZFunc,              // Cmp
    AlphaBlendEnable,   // 0/1
    SrcBlend,           // Blend
    DestBlend,          // Blend
    BlendOp,            // BlendOp
    AlphaTestEnable,    // 0/1
    AlphaRef,           // 0..255
    AlphaFunc,          // Cmp
    CullMode,           // Cull
    FillMode,           // Fill
    PointSpriteEnable,  // 0/1
    PointScaleEnable,   // 0/1
    PointSize,          // float bits
    PointSizeMin,       // float bits
    PointSizeMax,       // float bits
    ColorWriteEnable,   // bit 0 red, 1 green, 2 blue, 3 alpha
    StencilEnable,      // 0/1
    ScissorTestEnable,  // 0/1
    Lighting,           // 0/1, recorded only (no fixed-function lighting)
    Count
};

enum class SamplerState : std::uint32_t {
    AddressU,   // Address
    AddressV,   // Address
    AddressW,   // Address
    MagFilter,  // Filter
    MinFilter,  // Filter
    MipFilter,  // Filter
    Count
};

/// Fixed-function texture-stage states: recorded only; the device's stand-in program for draws
/// without a program outputs the vertex diffuse colour (the SelectArg1/Diffuse set-up).
enum class TextureStageState : std::uint32_t {
    ColorOp = 1,
    ColorArg1 = 2,
    ColorArg2 = 3,
    AlphaOp = 4,
    AlphaArg1 = 5,
    AlphaArg2 = 6,
};
namespace TextureOp {
inline constexpr std::uint32_t Disable = 1, SelectArg1 = 2, SelectArg2 = 3, Modulate = 4;
}
namespace TextureArg {
inline constexpr std::uint32_t Diffuse = 0, Current = 1, Texture = 2;
}

namespace Blend {
inline constexpr std::uint32_t Zero = 1, One = 2, SrcColor = 3, InvSrcColor = 4, SrcAlpha = 5,
                               InvSrcAlpha = 6, DestAlpha = 7, InvDestAlpha = 8, DestColor = 9,
                               InvDestColor = 10;
}
namespace BlendOp {
inline constexpr std::uint32_t Add = 1, Subtract = 2, RevSubtract = 3, Min = 4, Max = 5;
}
namespace Cmp {
inline constexpr std::uint32_t Never = 1, Less = 2, Equal = 3, LessEqual = 4, Greater = 5,
                               NotEqual = 6, GreaterEqual = 7, Always = 8;
}
namespace Cull {
inline constexpr std::uint32_t None = 1, CW = 2, CCW = 3;
}
namespace Fill {
inline constexpr std::uint32_t Point = 1, Wireframe = 2, Solid = 3;
}
namespace Address {
inline constexpr std::uint32_t Wrap = 1, Mirror = 2, Clamp = 3, Border = 4;
}
namespace Filter {
inline constexpr std::uint32_t None = 0, Point = 1, Linear = 2;
}

constexpr std::uint32_t FloatState(float f) { return std::bit_cast<std::uint32_t>(f); }
constexpr float StateFloat(std::uint32_t v) { return std::bit_cast<float>(v); }

/// The values a freshly created (or reset) device starts with.
constexpr std::uint32_t DefaultRenderState(RenderState s) {
    switch (s) {
    case RenderState::ZEnable: return 1;
    case RenderState::ZWriteEnable: return 1;
    case RenderState::ZFunc: return Cmp::LessEqual;
    case RenderState::SrcBlend: return Blend::One;
    case RenderState::DestBlend: return Blend::Zero;
    case RenderState::BlendOp: return BlendOp::Add;
    case RenderState::AlphaFunc: return Cmp::Always;
    case RenderState::CullMode: return Cull::CCW;
    case RenderState::FillMode: return Fill::Solid;
    case RenderState::PointSize: return FloatState(1.0f);
    case RenderState::PointSizeMin: return FloatState(1.0f);
    case RenderState::PointSizeMax: return FloatState(64.0f);
    case RenderState::ColorWriteEnable: return 0xF;
    case RenderState::Lighting: return 1;
    default: return 0;
    }
}

constexpr std::uint32_t DefaultSamplerState(SamplerState s) {
    switch (s) {
    case SamplerState::AddressU: case SamplerState::AddressV: case SamplerState::AddressW:
        return Address::Wrap;
    case SamplerState::MagFilter: case SamplerState::MinFilter: return Filter::Point;
    default: return Filter::None;
    }
}

} // namespace gfx
