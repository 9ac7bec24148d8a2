#pragma once
// Effect loading and the small file utilities every GPU object uses: the shader search order,
// the missing-file and compiler-message boxes, the open/save dialog with its shared result
// buffer, and the integer helpers of reductions and texture sizing.
#include "platform/gfx/Effect.h"
#include "platform/os/Result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace gfx {
class Device;
}

/// True when `path` (through the path resolver) is a file that opens for reading.
bool FileExists(std::string_view path);

/// The first existing of: dir + name ("shader/" carries its own slash), "./" + name,
/// "../" + name, relative to the working folder as the path resolver finds it; when none
/// exists, dir + name in the first data root that holds it (os::DataRoots: beside the
/// executable or above it, then the installed data folder); empty when none exists.
std::string FindFile(std::string_view dir, std::string_view name);

/// S_OK when `foundPath` names an existing file; otherwise the "Critical Error" box naming
/// `name`, and E_FAIL.
HRESULT CheckFileFound(std::string_view foundPath, std::string_view name);

/// Finds `name` below `dir` (see FindFile) and compiles it with `macros` (null: none); when only
/// the precompiled form (name + "o") exists, that one, without macros. Both forms are looked
/// for relative to the working folder before either is looked for in the data roots. Compiler messages, also
/// mere warnings, are shown in the "HLSL Compile Error" box. Returns S_OK, the compile's failure,
/// or E_FAIL when neither file exists (after the "Critical Error" box naming `name`).
HRESULT LoadEffect(std::string_view name, gfx::Effect** ppEffect, gfx::Device** ppDevice,
                   std::string_view dir, const gfx::EffectMacro* macros);

/// The size of FileDialog's shared result buffer, terminator included.
inline constexpr std::size_t kFileDialogBufferSize = 260;

/// The open (save = false) or save dialog. `filter` is the original's list of pairs, each
/// string ended by '\0' and the list by an extra '\0': "Fields\0*.field;*.3dseq\0All\0*.*\0\0".
/// On confirmation *outPath points to the shared buffer (valid until the next call) and the
/// result is true; on cancel, error, or a path of 260 characters or more, *outPath is null and
/// the result false.
bool FileDialog(std::string_view title, const char* filter, bool save, const char** outPath);

/// Replaces the extension of the path's last component by "dat" ("a/flow.field" ->
/// "a/flow.dat"). A path without an extension, or whose only dot starts its last component,
/// stays as it is; dots in folder names are not extensions.
void SetDatExtension(std::string& path);

/// How often n can be halved before it is 0: floor(log2 n) for n >= 1, 0 for n <= 1.
unsigned ILog2(int n);

/// 1 << (n mod 32), the modulus taken as the bit pattern's low five bits (also for n < 0).
unsigned Pow2(int n);
