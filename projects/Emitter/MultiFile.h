#pragma once
// The ".multi" multi-source project file: the emitters, the external force, the acceleration
// and the sample matrix in one little-endian record of 360 + 48 n bytes with no signature, and
// the naming of its sprite ("<base>_sprite.dds" beside it, stored without a folder).
//
//   offset     bytes   field
//   0          260     sprite name (8-bit Windows-1252, zero-terminated)
//   260        4       n, the emitter count (uint32)
//   264        48 n    the emitters in list order (12 float32 each, see Emitter)
//   264 + 48n  16      external force (float32[4])
//   280 + 48n  16      acceleration (float32[4])
//   296 + 48n  64      sample matrix, row by row
#include "platform/math/Math.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// One emitter: a box of start positions around a centre and a box of start directions around
/// a main direction. The disturbances are the full widths of the boxes, per component.
struct Emitter {
    float direction[3] = {0.0f, 0.0f, 0.0f};
    float directionDisturbance[3] = {0.0f, 0.0f, 0.0f};
    float position[3] = {0.5f, 0.5f, 0.5f};
    float positionDisturbance[3] = {1.0f, 1.0f, 1.0f};
};
static_assert(sizeof(Emitter) == 48, "an emitter is stored as 12 floats");

inline constexpr std::size_t kMultiNameField = 260;
inline constexpr std::size_t kMultiFixedSize = 360;
inline constexpr std::size_t kMultiEmitterSize = 48;

/// Everything a ".multi" file holds. The sprite name is UTF-8 in memory.
struct MultiRecord {
    std::string spriteName;
    std::vector<Emitter> emitters;
    math::Vector4 f4ExtForce{0.0f, 0.0f, 0.0f, 1.0f};
    math::Vector4 f4ExtAcc{0.0f, 0.0f, 0.0f, 1.0f};
    math::Matrix mSample = math::MatrixIdentity();
};

/// Reads a record from the bytes of a file. Refuses (false, with the reason in `pWhy`) a file
/// shorter than the count, a length other than 360 + 48 n for the n it announces (checked
/// before anything is reserved), a name field without a zero and a non-finite value. `*pOut`
/// is written only on success.
bool ParseMultiRecord(const std::uint8_t* pData, std::size_t size, MultiRecord* pOut,
                      std::string* pWhy);

/// The 360 + 48 n bytes of a record. False (and `pWhy`) when the sprite name does not fit its
/// field in the 8-bit code page (259 bytes and the terminator) or there are 2^32 emitters or
/// more; characters the code page lacks become '_'. The name field is zero-filled.
bool SerializeMultiRecord(const MultiRecord& record, std::vector<std::uint8_t>* pOut,
                          std::string* pWhy);

/// The file name of the path (after its last '\' or '/') without its last six characters
/// (".multi"); "" when the name is shorter.
std::string MultiBaseName(std::string_view projectPath);
/// The sprite's file name for a project path: its base name followed by "_sprite.dds".
std::string MultiSpriteName(std::string_view projectPath);
/// The save path for a path chosen in the save dialog: ".multi" appended unless it already
/// ends in exactly ".multi" (case-sensitive).
std::string MultiSavePath(std::string_view chosenPath);
