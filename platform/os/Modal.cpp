/*
 * Answers message, file and colour dialogs without showing a window, and keeps a record of each
 * request with its answer. Modal() returns the service set by SetModal, or a shared HeadlessModal
 * that gives fixed answers. ScriptedModal takes its answers from three queues filled beforehand,
 * one per kind of dialog, and counts requests that found their queue empty. Records and queues
 * have separate mutexes, which are not held together.
 */
#include "platform/os/Modal.h"

#include <atomic>
#include <cstdio>
#include <fmt/format.h>

namespace os {

namespace {

HeadlessModal& DefaultModal() {
    // Created on first use and kept until the program ends, so its records build up across callers
    // unless cleared.
    static HeadlessModal headless;
    return headless;
}

constinit std::atomic<ModalService*> g_current{nullptr};

ModalRecord MessageRecord(std::string_view text, std::string_view caption, MessageIcon icon,
                          MessageButtons buttons, MessageResult result) {
    ModalRecord r;
    r.kind = ModalRecord::Kind::Message;
    r.text = text;
    r.caption = caption;
    r.icon = icon;
    r.buttons = buttons;
    r.result = result;
    return r;
}

// The title goes into the caption field, and an empty path stands for a cancelled dialog.
ModalRecord FileRecord(std::string_view title, const std::vector<FileFilter>& filters, bool save,
                       const std::optional<std::string>& path) {
    ModalRecord r;
    r.kind = ModalRecord::Kind::File;
    r.caption = title;
    r.filters = filters;
    r.save = save;
    r.path = path;
    return r;
}

ModalRecord ColorRecord(std::uint32_t initialArgb, std::optional<std::uint32_t> color) {
    ModalRecord r;
    r.kind = ModalRecord::Kind::Color;
    r.initialArgb = initialArgb;
    r.color = color;
    return r;
}

} // namespace

ModalService& Modal() {
    ModalService* current = g_current.load();
    return current ? *current : DefaultModal();
}

// The service is not owned: it must stay alive while it is current and while a caller still uses
// the reference from Modal().
void SetModal(ModalService* service) { g_current.store(service); }

// Gives the affirmative answer: Yes where the buttons offer it, otherwise Ok. The break leads to
// the shared return, which also covers a value outside the enumeration.
MessageResult DefaultMessageResult(MessageButtons buttons) {
    switch (buttons) {
    case MessageButtons::YesNo:
    case MessageButtons::YesNoCancel:
        return MessageResult::Yes;
    case MessageButtons::Ok:
    case MessageButtons::OkCancel:
        break;
    }
    return MessageResult::Ok;
}

// Returns a copy made under the lock, so the caller can walk it while other threads add records.
std::vector<ModalRecord> RecordingModal::records() const {
    std::lock_guard lock(m_mutex);
    return m_records;
}

void RecordingModal::clearRecords() {
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

void RecordingModal::record(ModalRecord r) {
    std::lock_guard lock(m_mutex);
    m_records.push_back(std::move(r));
}

MessageResult HeadlessModal::MessageBox(std::string_view text, std::string_view caption,
                                        MessageIcon icon, MessageButtons buttons) {
    const MessageResult result = DefaultMessageResult(buttons);
    fmt::print(stderr, "{}: {}\n", caption, text);
    std::fflush(stderr);
    record(MessageRecord(text, caption, icon, buttons, result));
    return result;
}

// Answers as if the user had cancelled; the request is still recorded.
std::optional<std::string> HeadlessModal::FileDialog(std::string_view title,
                                                     const std::vector<FileFilter>& filters,
                                                     bool save) {
    record(FileRecord(title, filters, save, std::nullopt));
    return std::nullopt;
}

std::optional<std::uint32_t> HeadlessModal::ColorDialog(std::uint32_t initialArgb,
                                                        std::array<std::uint32_t, 16>&) {
    record(ColorRecord(initialArgb, std::nullopt));
    return std::nullopt;
}

void ScriptedModal::PushMessageResult(MessageResult result) {
    std::lock_guard lock(m_queueMutex);
    m_messages.push_back(result);
}

// An empty path scripts a cancelled dialog. Unlike a missing answer, it uses up a queue entry and
// does not raise the unanswered count.
void ScriptedModal::PushFile(std::optional<std::string> path) {
    std::lock_guard lock(m_queueMutex);
    m_files.push_back(std::move(path));
}

void ScriptedModal::PushColor(std::optional<std::uint32_t> argb) {
    std::lock_guard lock(m_queueMutex);
    m_colors.push_back(argb);
}

int ScriptedModal::unanswered() const {
    std::lock_guard lock(m_queueMutex);
    return m_unanswered;
}

MessageResult ScriptedModal::MessageBox(std::string_view text, std::string_view caption,
                                        MessageIcon icon, MessageButtons buttons) {
    // The default stands when the queue is empty, so a script need only list the answers that
    // matter.
    MessageResult result = DefaultMessageResult(buttons);
    {
        std::lock_guard lock(m_queueMutex);
        if (m_messages.empty()) {
            ++m_unanswered;
        } else {
            // Answers are used in the order they were pushed, whatever buttons the box offers: a
            // queued Yes is returned even for an Ok box.
            result = m_messages.front();
            m_messages.pop_front();
        }
    }
    record(MessageRecord(text, caption, icon, buttons, result));
    return result;
}

std::optional<std::string> ScriptedModal::FileDialog(std::string_view title,
                                                     const std::vector<FileFilter>& filters,
                                                     bool save) {
    std::optional<std::string> path;
    {
        std::lock_guard lock(m_queueMutex);
        if (m_files.empty()) {
            ++m_unanswered;
        } else {
            // The entry is popped right after the move, so the emptied string is not seen again.
            path = std::move(m_files.front());
            m_files.pop_front();
        }
    }
    record(FileRecord(title, filters, save, path));
    return path;
}

// The array of sixteen colours is ignored and left unchanged. An empty queue returns no colour, as
// a scripted cancel does, but also counts as unanswered.
std::optional<std::uint32_t> ScriptedModal::ColorDialog(std::uint32_t initialArgb,
                                                        std::array<std::uint32_t, 16>&) {
    std::optional<std::uint32_t> color;
    {
        std::lock_guard lock(m_queueMutex);
        if (m_colors.empty()) {
            ++m_unanswered;
        } else {
            color = m_colors.front();
            m_colors.pop_front();
        }
    }
    record(ColorRecord(initialArgb, color));
    return color;
}

} // namespace os
