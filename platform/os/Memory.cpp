/*
 * Reports physical memory from the kernel's meminfo text and holds an adjustable texture budget.
 * GetMemoryStatus only fetches the text; ParseMemInfo does the work line by line through
 * ReadField, which makes it usable on any text. The budget is a separate atomic that the memory
 * figures do not influence.
 */
#include "platform/os/Memory.h"

#include <atomic>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace os {

namespace {

constinit std::atomic<std::uint64_t> g_textureBudget{kDefaultTextureMemoryBudget};

// The value of a "Key:   1234 kB" line in bytes, if `line` is that key.
bool ReadField(std::string_view line, std::string_view key, std::uint64_t& bytes) {
    // The colon must follow the key at once and matching starts at the line's beginning, so
    // "SwapCached:" is not taken for "Cached".
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') {
        return false;
    }
    std::string_view rest = line.substr(key.size() + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
        rest.remove_prefix(1);
    }
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc()) {
        return false;
    }
    std::string_view unit(ptr, static_cast<std::size_t>(rest.data() + rest.size() - ptr));
    while (!unit.empty() && unit.front() == ' ') {
        unit.remove_prefix(1);
    }
    // "MemTotal:  16318412 kB" gives 16318412 * 1024 = 16710053888; without the unit the number
    // counts as bytes.
    bytes = unit.substr(0, 2) == "kB" ? value * 1024 : value;
    return true;
}

} // namespace

bool ParseMemInfo(std::string_view text, MemoryStatus& status) {
    status = MemoryStatus{};
    bool haveTotal = false, haveAvailable = false;
    std::uint64_t memFree = 0, buffers = 0, cached = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // With no '\n' left, end is npos and substr takes the whole remainder, so an unterminated
        // last line still counts.
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::uint64_t v = 0;
        if (ReadField(line, "MemTotal", v)) {
            status.totalPhysical = v;
            haveTotal = true;
        } else if (ReadField(line, "MemAvailable", v)) {
            status.availablePhysical = v;
            haveAvailable = true;
        } else if (ReadField(line, "MemFree", v)) {
            memFree = v;
        } else if (ReadField(line, "Buffers", v)) {
            buffers = v;
        } else if (ReadField(line, "Cached", v)) {
            cached = v;
        }
    }
    // Fields missing from the sum count as 0.
    if (!haveAvailable) {
        status.availablePhysical = memFree + buffers + cached;
    }
    // Clears an available figure already found, so failure returns zeros throughout.
    if (!haveTotal) {
        status = MemoryStatus{};
    }
    return haveTotal;
}

bool GetMemoryStatus(MemoryStatus& status) {
    std::ifstream in("/proc/meminfo");
    if (!in) {
        status = MemoryStatus{};
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParseMemInfo(text.str(), status);
}

// Relaxed order is enough because no other data is published along with the budget.
std::uint64_t TextureMemoryBudget() { return g_textureBudget.load(std::memory_order_relaxed); }

void SetTextureMemoryBudget(std::uint64_t bytes) {
    g_textureBudget.store(bytes, std::memory_order_relaxed);
}

} // namespace os
