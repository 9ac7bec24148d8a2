#pragma once
// Paths are UTF-8 strings. Every file the program opens goes through ResolvePath, which reads
// '\' as a separator and, where the exact name does not exist, matches each component without
// regard to (ASCII) case, so "Shader\particle.fx", "MEDIA/x.png" and lower-cased project paths
// still find shader/particle.fx, media/x.png and the project's files.
#include <string>
#include <string_view>

namespace os {

/// '\' read as '/', repeated separators collapsed; nothing else changes.
std::string NormalizePath(std::string_view path);

/// The existing file or folder that `path` names, matching components case-insensitively where
/// the exact name does not exist. When every folder resolves but the last component does not
/// exist, the resolved folder plus the given last name (a file about to be written); when a
/// folder does not resolve, the normalised input. Relative to the working folder only.
std::string ResolveLocalPath(std::string_view path);

/// ResolveLocalPath, and for a path into the program's data folders ("shader/...", "media/...",
/// "ui/...", "samples/...") that the working folder does not hold, the first data root that
/// holds it (see DataFolders.h). Anything else, and anything found nowhere, as ResolveLocalPath.
std::string ResolvePath(std::string_view path);

/// A regular file (after resolving) that opens for reading; folders are not files.
bool IsReadableFile(std::string_view path);
/// IsReadableFile relative to the working folder only (ResolveLocalPath).
bool IsReadableLocalFile(std::string_view path);
/// An existing folder (after resolving).
bool IsDirectory(std::string_view path);

/// ASCII lower case (paths and extensions; other bytes unchanged).
std::string ToLower(std::string_view text);
/// The last component: "a/b/c.fx" -> "c.fx" ('\' counts as a separator).
std::string FileName(std::string_view path);
/// The last component without its extension: "a/b/c.tar.gz" -> "c.tar".
std::string StemName(std::string_view path);
/// The extension of the last component including the dot, as written: "a/B.FX" -> ".FX";
/// "" when there is none (also for ".hidden" names).
std::string Extension(std::string_view path);
/// Extension() lower-cased, for dispatch on file types.
std::string LowerExtension(std::string_view path);
/// Everything before the last separator, normalised: "a\b\c.fx" -> "a/b", "c.fx" -> "",
/// "/c" -> "/".
std::string DirName(std::string_view path);
/// `dir` + '/' + `name` (no separator added when either is empty or dir ends in one).
std::string JoinPath(std::string_view dir, std::string_view name);

} // namespace os
