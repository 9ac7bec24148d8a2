#pragma once
// Debug-output traces: to stderr, or to a sink a test installs.
#include <functional>
#include <string_view>

namespace os {

/// Writes `text` as given (callers add their own line ends); safe from any thread.
void DebugTrace(std::string_view text);
/// Replaces the destination (an empty function restores stderr).
void SetDebugTraceSink(std::function<void(std::string_view)> sink);

} // namespace os
