#pragma once
// Saving without leaving a half-written file: the bytes go to a temporary file beside the target,
// which then replaces the target in one rename.
#include <cstddef>
#include <string_view>

namespace os {

/// Writes `size` bytes to `path` (resolved as a file about to be written). False, with the old
/// file untouched and no temporary left behind, when any step fails.
bool SaveFileReplacing(std::string_view path, const void* data, std::size_t size);

} // namespace os
