#pragma once
// Synchronous modal windows (message boxes, file and colour dialogs) behind one interface.
// Implementations: the interactive one (the framework's nested loop), HeadlessModal (the
// default: message boxes go to stderr, dialogs are cancelled, everything is recorded) and
// ScriptedModal (tests: queued answers, everything recorded).
#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

enum class MessageIcon { None, Error, Warning, Information, Question };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageResult { Ok, Cancel, Yes, No };
struct FileFilter {
    std::string description;
    std::string pattern; ///< "*.field;*.3dseq"
};

class ModalService {
public:
    virtual ~ModalService() = default;
    virtual MessageResult MessageBox(std::string_view text, std::string_view caption,
                                     MessageIcon icon, MessageButtons buttons) = 0;
    /// The chosen path, or nothing when cancelled. `save` asks for a file to write (an existing
    /// one needs confirming); otherwise the file must exist.
    virtual std::optional<std::string>
    FileDialog(std::string_view title, const std::vector<FileFilter>& filters, bool save) = 0;
    /// The chosen colour 0xAARRGGBB (alpha kept from initialArgb), or nothing when cancelled.
    /// `customColors` (same 0xAARRGGBB form) is the dialog's table of custom colours, which
    /// the dialog may change.
    virtual std::optional<std::uint32_t>
    ColorDialog(std::uint32_t initialArgb, std::array<std::uint32_t, 16>& customColors) = 0;
};

/// The current service (headless by default).
ModalService& Modal();
/// Makes `service` current (not owned); nullptr restores the headless one.
void SetModal(ModalService* service);

/// One modal call as a recorder saw it.
struct ModalRecord {
    enum class Kind { Message, File, Color };
    Kind kind = Kind::Message;
    // Message boxes
    std::string text;
    std::string caption;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
    MessageResult result = MessageResult::Ok;
    // File dialogs (the title is kept in `caption`)
    std::vector<FileFilter> filters;
    bool save = false;
    std::optional<std::string> path;
    // Colour dialogs
    std::uint32_t initialArgb = 0;
    std::optional<std::uint32_t> color;
};

/// Shared recording for the headless and scripted services; safe to call from any thread.
class RecordingModal : public ModalService {
public:
    std::vector<ModalRecord> records() const;
    void clearRecords();

protected:
    void record(ModalRecord r);

private:
    mutable std::mutex m_mutex;
    std::vector<ModalRecord> m_records;
};

/// Message boxes go to stderr as "caption: text" and answer with their first button (Ok or
/// Yes); file and colour dialogs are cancelled.
class HeadlessModal : public RecordingModal {
public:
    MessageResult MessageBox(std::string_view text, std::string_view caption, MessageIcon icon,
                             MessageButtons buttons) override;
    std::optional<std::string>
    FileDialog(std::string_view title, const std::vector<FileFilter>& filters, bool save) override;
    std::optional<std::uint32_t> ColorDialog(std::uint32_t initialArgb,
                                             std::array<std::uint32_t, 16>& customColors) override;
};

/// Answers from queues, in order. With an empty queue it answers as HeadlessModal does (without
/// printing) and counts the call in unanswered().
class ScriptedModal : public RecordingModal {
public:
    void PushMessageResult(MessageResult result);
    void PushFile(std::optional<std::string> path);
    void PushColor(std::optional<std::uint32_t> argb);
    int unanswered() const;

    MessageResult MessageBox(std::string_view text, std::string_view caption, MessageIcon icon,
                             MessageButtons buttons) override;
    std::optional<std::string>
    FileDialog(std::string_view title, const std::vector<FileFilter>& filters, bool save) override;
    std::optional<std::uint32_t> ColorDialog(std::uint32_t initialArgb,
                                             std::array<std::uint32_t, 16>& customColors) override;

private:
    mutable std::mutex m_queueMutex;
    std::deque<MessageResult> m_messages;
    std::deque<std::optional<std::string>> m_files;
    std::deque<std::optional<std::uint32_t>> m_colors;
    int m_unanswered = 0;
};

/// The answer a message box gives when nobody chooses: its first button.
MessageResult DefaultMessageResult(MessageButtons buttons);

} // namespace os
