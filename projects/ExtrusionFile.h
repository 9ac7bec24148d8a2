#pragma once
// The ".extr" extrusion project file: 267 lines of 8-bit Windows-1252 text, read as a sequence
// of tokens split at any white space (so line ends, CR LF included, carry no meaning).
//
//   line     content
//   1        first subproject's ".nsp"     name relative to the file's folder, "%" when absent
//   2        second subproject's ".nsp"    the same
//   3        start-geometry mesh           the same
//   4-7      sample matrix, one row a line "%g %g %g %g"
//   8        particle texture width, height, particle vertex count   "%i %i %i"
//   9        lifetime, point size          "%g %g"
//   10       transparency                  "%g"
//   11       use colour                    "%i", on exactly when 1
//   12-267   palette entries 0..255        "%i %i %i %i": blue, green, red, alpha (the bytes of an
//                                          A8R8G8B8 texel in memory order)
//
// Numbers are read and written independently of the C locale. Names are written with '/' and,
// for files outside the project's folder, as paths relative to it; a name cannot hold white
// space, since the reader would split it.
#include "platform/math/Math.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int kExtrusionPaletteSize = 256;

/// Everything an ".extr" file holds. Paths are UTF-8 and complete (the project's folder joined
/// with the stored name); an empty path is a name the file leaves out ("%").
struct ExtrusionRecord {
    std::array<std::string, 2> subprojects; ///< ".nsp" of the first and second slice
    std::string startGeometry;
    math::Matrix mSample = math::MatrixIdentity();
    int iParticleTexWidth = 0;
    int iParticleTexHeight = 0;
    int iParticleVertexCount = 0;
    float fLifetime = 0.0f;
    float fPointSize = 0.0f;
    float fTransparency = 1.0f;
    bool bUseColor = false;
    std::array<std::uint32_t, kExtrusionPaletteSize> palette{}; ///< 0xAARRGGBB
};

/// Reads a record from the text of a file whose folder is `folder` ("" for the working folder).
/// Refuses (false, with the reason in `pWhy`) a file that ends early, a token that is not the
/// number its place needs, an absent subproject, a particle texture size that cannot be made
/// (below 1 or beyond the device's limits) and a value that is not a finite number. Palette
/// values keep their low byte. Tokens after the last palette entry are ignored. `*pOut` is
/// written only on success; whether the named files exist is not checked here.
bool ParseExtrusionRecord(std::string_view text, std::string_view folder, ExtrusionRecord* pOut,
                          std::string* pWhy);

/// The text of a record saved into `folder`. False (and `pWhy`) when a name holds white space,
/// which the reader would split; characters outside the 8-bit code page become '_'.
bool FormatExtrusionRecord(const ExtrusionRecord& record, std::string_view folder,
                           std::string* pOut, std::string* pWhy);

/// The file at `path` read and parsed, and both subproject files present. `*pOut` is written only
/// on success.
bool ReadExtrusionRecord(std::string_view path, ExtrusionRecord* pOut, std::string* pWhy);
/// The record written to `path` through a temporary file beside it, which then replaces `path`:
/// a save that fails leaves the old file as it was. Nothing is written when the record cannot be
/// formatted.
bool WriteExtrusionRecord(std::string_view path, const ExtrusionRecord& record, std::string* pWhy);

/// ReadExtrusionRecord, and on failure the message box "Error loading project." ("Load Error")
/// with a line naming the file and what is wrong with it.
bool LoadExtrusionRecord(std::string_view path, ExtrusionRecord* pOut);
/// WriteExtrusionRecord, and on failure a message box ("File Error") saying what was not saved
/// and why.
bool SaveExtrusionRecord(std::string_view path, const ExtrusionRecord& record);

/// The text of the load-failure message for `path`.
std::string ExtrusionLoadErrorText(std::string_view path, std::string_view why);

/// The folder of an ".extr" path: everything before its last '\' or '/' ("" without one).
std::string ExtrusionFolder(std::string_view projectPath);
/// The save path for a path chosen in the save dialog: ".extr" appended unless it already ends
/// in exactly ".extr" (case counts).
std::string ExtrusionSavePath(std::string_view chosenPath);
/// The name a file is stored under in a project saved into `folder`: the bare name for a file in
/// that folder, else the path relative to it, with '/' between components.
std::string ExtrusionStoredName(std::string_view path, std::string_view folder);
