#pragma once
// The ".ground" height-field project file: one fixed record of 1,243 little-endian bytes with no
// signature, and the naming of its four side files ("<base>_height.png", "_palette.png",
// "_detail.png", "_sprite.dds", stored without a folder and resolved against the project's).
//
//   offset  bytes  field
//   0       260    height-map name   (8-bit Windows-1252, zero-terminated)
//   260     260    palette name
//   520     260    detail-texture name
//   780     260    sprite name
//   1040    4+4    reduction x, y          (int32, powers of two)
//   1048    4+4    height scale, attenuation (float32)
//   1056    6x16   particle direction, direction disturbance, external force, acceleration,
//                  light direction, detail scale (float32[4] each)
//   1152    64     sample matrix, row by row
//   1216    4x3    particle texture width, height, particle vertex count (int32)
//   1228    4x3    lifetime, point size, transparency (float32)
//   1240    1x3    advect, point sprites, use colour (uint8 0/1)
#include "platform/math/Math.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kGroundFileSize = 1243;
inline constexpr std::size_t kGroundNameField = 260;

/// Everything a ".ground" file holds. Names are UTF-8 in memory.
struct GroundRecord {
    enum Side { Height = 0, Palette = 1, Detail = 2, Sprite = 3 };
    std::array<std::string, 4> names;
    std::int32_t iReductionX = 1;
    std::int32_t iReductionY = 1;
    float fHeightScale = 1.0f;
    float fAttenuation = 0.5f;
    math::Vector4 f4ParticleDirection{0.0f, 0.0f, 0.0f, 1.0f};
    math::Vector4 f4DirectionDisturbance{0.0f, 0.0f, 0.0f, 0.0f};
    math::Vector4 f4ExtForce{0.0f, 0.0f, 0.0f, 1.0f};
    math::Vector4 f4ExtAcc{0.0f, 0.0f, 0.0f, 1.0f};
    math::Vector4 f4LightDir{0.0f, 0.7f, 0.7f, 1.0f};
    math::Vector4 f4DetailScale{20.0f, 20.0f, 0.0f, 0.0f};
    math::Matrix mSample = math::MatrixIdentity();
    std::int32_t iParticleTexWidth = 0;
    std::int32_t iParticleTexHeight = 0;
    std::int32_t iParticleVertexCount = 0;
    float fLifetime = 0.0f;
    float fPointSize = 0.0f;
    float fTransparency = 1.0f;
    bool bAdvect = false;
    bool bPointSprites = false;
    bool bUseColor = false;
};

/// Reads a record from the bytes of a file. Refuses (false, with the reason in `pWhy`) a size
/// other than kGroundFileSize, a name field without a zero, an empty height-map name, a
/// reduction that is not a power of two from 1 to 16384, a particle texture side below 1 and a
/// non-finite float. A vertex count outside 0 .. width x height is clamped into that range and
/// flag bytes other than 0 read as on. `*pOut` is written only on success.
bool ParseGroundRecord(const std::uint8_t* pData, std::size_t size, GroundRecord* pOut,
                       std::string* pWhy);

/// The 1,243 bytes of a record. False (and `pWhy`) when a name does not fit its field in the
/// 8-bit code page (259 bytes and the terminator); characters the code page lacks become '_'.
/// Name fields are zero-filled after the terminator.
bool SerializeGroundRecord(const GroundRecord& record, std::vector<std::uint8_t>* pOut,
                           std::string* pWhy);

/// UTF-8 to Windows-1252; characters outside it become '_'.
std::string Utf8ToAnsiReplacing(std::string_view text);

/// The project folder of a path: everything up to and including its last '\' or '/' ("" when
/// there is none).
std::string GroundProjectFolder(std::string_view projectPath);
/// The file name of the path (after its last '\' or '/') without its last seven characters
/// (".ground"); "" when the name is shorter.
std::string GroundBaseName(std::string_view projectPath);
/// The four side-file names of a base name: _height.png, _palette.png, _detail.png, _sprite.dds.
std::array<std::string, 4> GroundSideNames(std::string_view baseName);
/// The save path for a path chosen in the save dialog: ".ground" appended unless it already
/// ends in exactly ".ground" (case-sensitive).
std::string GroundSavePath(std::string_view chosenPath);
