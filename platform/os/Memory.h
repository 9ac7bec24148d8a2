#pragma once
// Physical memory status from /proc/meminfo and the texture-memory budget (GL has no portable
// query for it, so it is a setting).
#include <cstdint>
#include <string_view>

namespace os {

struct MemoryStatus {
    std::uint64_t totalPhysical = 0;     ///< bytes
    std::uint64_t availablePhysical = 0; ///< bytes
};

/// Reads /proc/meminfo; false (and zeros) when it cannot be read.
bool GetMemoryStatus(MemoryStatus& status);
/// Parses meminfo text ("MemTotal:  16318412 kB" lines). Available memory is MemAvailable, or
/// MemFree + Buffers + Cached on kernels without it. False without MemTotal.
bool ParseMemInfo(std::string_view text, MemoryStatus& status);

inline constexpr std::uint64_t kDefaultTextureMemoryBudget = 512ull << 20;
/// Bytes of texture memory the program may assume (kDefaultTextureMemoryBudget unless set).
std::uint64_t TextureMemoryBudget();
void SetTextureMemoryBudget(std::uint64_t bytes);

} // namespace os
