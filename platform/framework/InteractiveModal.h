#pragma once
// The modal windows of a program with a real display: message boxes, file open/save dialogs and
// the colour dialog, each a synchronous nested loop that draws ImGui over the last frame until
// the user answers. File dialogs use `zenity` when it is on the PATH, else an ImGui browser.
#include "platform/os/Modal.h"

#include <functional>

struct SDL_Window;

namespace framework {

class InteractiveModal final : public os::ModalService {
public:
    explicit InteractiveModal(SDL_Window* window);

    os::MessageResult MessageBox(std::string_view text, std::string_view caption,
                                 os::MessageIcon icon, os::MessageButtons buttons) override;
    std::optional<std::string> FileDialog(std::string_view title,
                                          const std::vector<os::FileFilter>& filters,
                                          bool save) override;
    std::optional<std::uint32_t> ColorDialog(std::uint32_t initialArgb,
                                             std::array<std::uint32_t, 16>& customColors) override;

    /// Runs frames until `frame` returns false; `frame` issues ImGui calls for one frame. The
    /// window being closed ends the loop too (closeRequested is then set).
    void RunLoop(const std::function<bool()>& frame);
    bool closeRequested() const { return m_closeRequested; }

private:
    std::optional<std::string>
    ZenityFileDialog(std::string_view title, const std::vector<os::FileFilter>& filters, bool save);
    SDL_Window* m_window;
    bool m_closeRequested = false;
};

/// Whether a file name matches a pattern list like "*.field;*.3dseq" (case-insensitive).
bool MatchesFilter(std::string_view fileName, std::string_view patterns);

} // namespace framework
