#pragma once
// Font files for text drawing: Liberation Sans (metric-compatible with the original's "Arial"),
// DejaVu Sans where it is missing.
#include <string>
#include <vector>

namespace assets {

enum class FontWeight { Regular, Bold };

/// The path of a TrueType file for the program's sans-serif face, or "" when none is installed.
/// Looks in the usual folders first, then anywhere under `fontRoot`.
std::string FindSansFont(FontWeight weight, const std::string& fontRoot = "/usr/share/fonts");

/// The file names tried, best first (for messages).
std::vector<std::string> SansFontCandidates(FontWeight weight);

} // namespace assets
