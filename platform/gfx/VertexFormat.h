#pragma once
// Flexible vertex formats under the original bit values, and the fixed attribute locations that
// every vertex shader uses for the original semantics.
#include <cstdint>

namespace gfx {

// clang-format off
inline constexpr std::uint32_t FVF_XYZ      = 0x002;
inline constexpr std::uint32_t FVF_XYZRHW   = 0x004;
inline constexpr std::uint32_t FVF_NORMAL   = 0x010;
inline constexpr std::uint32_t FVF_PSIZE    = 0x020;
inline constexpr std::uint32_t FVF_DIFFUSE  = 0x040;
inline constexpr std::uint32_t FVF_SPECULAR = 0x080;
inline constexpr std::uint32_t FVF_TEXCOUNT_SHIFT = 8;
inline constexpr std::uint32_t FVF_TEXCOUNT_MASK  = 0xF00;
inline constexpr std::uint32_t FVF_TEX0 = 0x000, FVF_TEX1 = 0x100, FVF_TEX2 = 0x200,
                               FVF_TEX3 = 0x300, FVF_TEX4 = 0x400;
/// Number of floats (1..4) of texture coordinate set `index`; the default is 2.
constexpr std::uint32_t FVF_TEXCOORDSIZE1(int index) { return 3u << (index * 2 + 16); }
constexpr std::uint32_t FVF_TEXCOORDSIZE2(int) { return 0u; }
constexpr std::uint32_t FVF_TEXCOORDSIZE3(int index) { return 1u << (index * 2 + 16); }
constexpr std::uint32_t FVF_TEXCOORDSIZE4(int index) { return 2u << (index * 2 + 16); }

// Attribute locations; shaders declare `layout(location = N) in` with these numbers.
inline constexpr unsigned kAttribPosition  = 0;
inline constexpr unsigned kAttribNormal    = 1;
inline constexpr unsigned kAttribColor0    = 2;  // 4 bytes B, G, R, A in memory; arrives as rgba
inline constexpr unsigned kAttribColor1    = 3;
inline constexpr unsigned kAttribTexCoord0 = 4;  // TEXCOORDn at 4 + n, n < 8
inline constexpr unsigned kAttribPSize     = 12;
// clang-format on

} // namespace gfx
