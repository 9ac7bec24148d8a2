#pragma once
// The scalar volume's files: the ".dat" header that names a raw voxel file and gives its
// resolution and voxel type, and the ".pal" transfer function (one "R G B A" line per voxel
// value). Parsing only; VolRen reads the files and owns the data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// What a volume header says.
struct VolumeHeader {
    std::string rawPath;           ///< the raw file: the header's folder + OBJECTFILENAME's value
    int resolution[3] = {0, 0, 0}; ///< voxels along x, y, z
    int format = 0;                ///< 0 = 8-bit voxels, 1 = 16-bit voxels
};

/// Only this many bytes of a header are read.
inline constexpr std::size_t kVolumeHeaderBytes = 10000;

/// Parses the text of a header read from `headerPath`. Keys (OBJECTFILENAME, RESOLUTION,
/// FORMAT) are matched by prefix without regard to case, each followed by any run of blanks,
/// tabs and colons; the last RESOLUTION and FORMAT win, as does the last OBJECTFILENAME. The
/// raw file's name keeps its case (the path resolver matches it without regard to case). False
/// when a key is missing; text past kVolumeHeaderBytes is ignored.
bool ParseVolumeHeader(std::string_view text, std::string_view headerPath, VolumeHeader* pOut);

/// Voxel count x*y*z and the raw file's byte count for the format, or false when a size is
/// not positive or the voxel count does not fit a signed 32-bit integer.
bool VolumeByteCount(const int resolution[3], int format, std::size_t* pVoxels,
                     std::size_t* pBytes);

/// The value clamped to 0..255.
int ClampByte(int value);

/// Reads `entries` transfer-table entries (4 bytes R, G, B, A each) from the text of a ".pal"
/// file into `table`: per entry four integers separated by runs of the space character (only
/// that character separates values), each clamped to 0..255, then the rest of the line is
/// skipped. Returns the number of entries read; fewer than `entries` means the text ended
/// early (the entries read have been written).
std::size_t ParseTransferFunction(std::string_view text, std::size_t entries, std::uint8_t* table);
