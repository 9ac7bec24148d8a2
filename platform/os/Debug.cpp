/*
 * Sends trace text to an installed sink or, without one, to stderr, with one mutex guarding both
 * paths.
 */
#include "platform/os/Debug.h"

#include <cstdio>
#include <mutex>

namespace os {

namespace {

std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(std::string_view)>& Sink() {
    static std::function<void(std::string_view)> sink;
    return sink;
}

} // namespace

void DebugTrace(std::string_view text) {
    // Held while the sink runs, so a sink must not call DebugTrace or SetDebugTraceSink itself.
    std::lock_guard lock(SinkMutex());
    if (Sink()) {
        Sink()(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void SetDebugTraceSink(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(SinkMutex());
    Sink() = std::move(sink);
}

} // namespace os
