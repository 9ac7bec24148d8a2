#pragma once
// The readers of a multi-block field: the ".mblock" list of boxes and the block file of each.
//
// ".mblock" (text): entries of seven white-space separated items until the end of the file,
// line breaks meaning nothing of their own:
//
//     xmin ymin zmin  xmax ymax zmax  name
//
// the box corners as decimal numbers (exponents allowed), the block file as one word relative to
// the folder of the ".mblock" file ('/' or '\' may separate its folders).
//
// Block file (little-endian):
//
//     offset  uint32 nx, ny, nz
//     12      nx * ny * nz samples as float4 (x, y, z, w), in file order
//
// A file too short for nx * ny * nz float4 records is read from offset 12 again as float3
// records (12 bytes each), w = |(x, y, z)|; samples it does not supply stay (0, 0, 0, 0).
//
// Block hulls: each box is drawn from its eight corners and twelve triangles (see
// GetBlockCorners and kBlockBoxIndices), corners of block b at 8 b .. 8 b + 7.
#include "platform/math/Math.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// One entry of a ".mblock" list.
struct MultiBlockEntry {
    math::Vector3 vBoxMin{0.0f, 0.0f, 0.0f};
    math::Vector3 vBoxMax{0.0f, 0.0f, 0.0f};
    std::string strName; ///< the block file as written (relative to the list's folder)
};

/// A ".mblock" list as far as it could be read.
struct MultiBlockList {
    std::vector<MultiBlockEntry> entries; ///< every complete entry before the first bad one
    /// 1-based number of the entry that ended reading (malformed, cut off, or a bound that is
    /// not a finite number); 0 when the whole text was read.
    std::size_t nBadEntry = 0;
};

/// Reads the entries of a ".mblock" text. Blank lines, CR LF and entries on one line are all
/// the same; reading stops at the first entry that is not six finite numbers and a name.
MultiBlockList ParseMultiBlockList(std::string_view text);

/// The folder of a project path including its last separator ('/' or '\'), "" without one.
std::string ProjectFolder(std::string_view path);

/// Bytes of memory a block may take: the physical memory available now (unlimited when it
/// cannot be read).
std::uint64_t BlockMemoryBudget();

class FieldBlock {
public:
    /// Reads the block file at `path` into memory. A file that does not open or is shorter than
    /// its 12-byte header leaves the block unloaded (silently); so does one whose samples would
    /// take more than `budgetBytes` (or overflow 64 bits), after a "Warning" box naming it, and
    /// before anything is allocated.
    FieldBlock(float fMinX, float fMinY, float fMinZ, float fMaxX, float fMaxY, float fMaxZ,
               const std::string& path, std::uint64_t budgetBytes = BlockMemoryBudget());
    FieldBlock(const FieldBlock&) = delete;
    FieldBlock& operator=(const FieldBlock&) = delete;
    virtual ~FieldBlock();

    /// nx * ny * nz as the header gives it (0 when the file did not open).
    std::uint64_t GetSampleCount() const;

    std::uint32_t m_nSamplesX = 0;
    std::uint32_t m_nSamplesY = 0;
    std::uint32_t m_nSamplesZ = 0;
    math::Vector3 m_vBoxMin{0.0f, 0.0f, 0.0f};
    math::Vector3 m_vBoxMax{0.0f, 0.0f, 0.0f};
    std::vector<math::Vector4> m_Samples; ///< nx * ny * nz, x fastest (file order)
    bool m_bLoaded = false;
};

// ---- block hulls --------------------------------------------------------------------------

/// The corners of a box, with (x0, y0, z0) its minimum and (x1, y1, z1) its maximum:
///
///          7-------6          0 (x0,y0,z0)  1 (x1,y0,z0)  2 (x1,y1,z0)  3 (x0,y1,z0)
///         /|      /|          4 (x0,y0,z1)  5 (x1,y0,z1)  6 (x1,y1,z1)  7 (x0,y1,z1)
///        3-------2 |
///        | 4-----|-5          y up, x right, z into the page
///        |/      |/
///        0-------1
void GetBlockCorners(const math::Vector3& vMin, const math::Vector3& vMax, math::Vector3 out[8]);

/// The twelve triangles of one box over its corners (two per face).
extern const std::uint16_t kBlockBoxIndices[36];

/// 16-bit indices serve up to this many blocks (36 indices each, 36 * 1820 = 65520), 32-bit
/// indices beyond.
inline constexpr std::size_t kMaxBlocks16BitIndices = 1820;

/// The indices of n boxes: kBlockBoxIndices of block b, each plus 8 b.
template <class Index> void FillBlockIndices(std::size_t nBlocks, Index* out) {
    for (std::size_t b = 0; b < nBlocks; ++b) {
        for (std::size_t i = 0; i < 36; ++i) {
            out[36 * b + i] = static_cast<Index>(kBlockBoxIndices[i] + 8 * b);
        }
    }
}
