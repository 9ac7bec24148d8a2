/*
 * Checks the process-wide service behind message boxes, file dialogs and colour dialogs, and its
 * two test-friendly implementations. The headless one answers at once with a fixed result, while
 * the scripted one takes answers from queues filled beforehand and uses the same fixed result once
 * a queue is empty. Both keep a list of records in call order, which the tests read back to see
 * what was asked and what was answered.
 */
#include "platform/os/Modal.h"

#include <gtest/gtest.h>
#include <thread>

using os::MessageButtons;
using os::MessageIcon;
using os::MessageResult;
using os::ModalRecord;

TEST(Modal, HeadlessByDefaultAndRestoredByNull) {
    os::ScriptedModal scripted;
    os::ModalService* const headless = &os::Modal();
    EXPECT_NE(dynamic_cast<os::HeadlessModal*>(headless), nullptr);
    // The service keeps the pointer it is given, not a copy, so the null call below has to come
    // before the local object goes out of scope.
    os::SetModal(&scripted);
    EXPECT_EQ(&os::Modal(), &scripted);
    os::SetModal(nullptr);
    EXPECT_EQ(&os::Modal(), headless);
}

TEST(Modal, HeadlessPrintsRecordsAndCancelsDialogs) {
    os::HeadlessModal modal;
    testing::internal::CaptureStderr();
    const MessageResult r =
        modal.MessageBox("Critical Error: File 'a.fx' not found.", "Critical Error",
                         MessageIcon::Error, MessageButtons::Ok);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, MessageResult::Ok);
    // The line is the caption, a colon and the text. The words appear twice because the text
    // itself starts with the caption.
    EXPECT_EQ(err, "Critical Error: Critical Error: File 'a.fx' not found.\n");
    std::array<std::uint32_t, 16> custom{};
    custom[3] = 0xFF112233u;
    EXPECT_FALSE(modal.FileDialog("Open Project", {{"Field", "*.field;*.3dseq"}}, false));
    EXPECT_FALSE(modal.ColorDialog(0xFF00FF00u, custom));
    // A cancelled colour dialog must leave the caller's custom colours as they were, so slot 3 is
    // marked beforehand.
    EXPECT_EQ(custom[3], 0xFF112233u);

    const std::vector<ModalRecord> records = modal.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].kind, ModalRecord::Kind::Message);
    EXPECT_EQ(records[0].caption, "Critical Error");
    EXPECT_EQ(records[0].icon, MessageIcon::Error);
    EXPECT_EQ(records[1].kind, ModalRecord::Kind::File);
    EXPECT_EQ(records[1].caption, "Open Project");
    ASSERT_EQ(records[1].filters.size(), 1u);
    EXPECT_EQ(records[1].filters[0].pattern, "*.field;*.3dseq");
    EXPECT_FALSE(records[1].save);
    EXPECT_EQ(records[2].kind, ModalRecord::Kind::Color);
    EXPECT_EQ(records[2].initialArgb, 0xFF00FF00u);
    modal.clearRecords();
    EXPECT_TRUE(modal.records().empty());
}

TEST(Modal, DefaultAnswerIsTheFirstButton) {
    const std::pair<MessageButtons, MessageResult> cases[] = {
        {MessageButtons::Ok, MessageResult::Ok},
        {MessageButtons::OkCancel, MessageResult::Ok},
        {MessageButtons::YesNo, MessageResult::Yes},
        {MessageButtons::YesNoCancel, MessageResult::Yes},
    };
    for (const auto& [buttons, result] : cases) {
        EXPECT_EQ(os::DefaultMessageResult(buttons), result);
    }
}

TEST(Modal, ScriptedAnswersInOrderThenFallsBack) {
    os::ScriptedModal modal;
    // Each kind of dialog has its own queue, so the order of pushes matters only within one kind.
    modal.PushMessageResult(MessageResult::No);
    modal.PushMessageResult(MessageResult::Cancel);
    modal.PushFile(std::string("media/palette.dds"));
    modal.PushFile(std::nullopt);
    modal.PushColor(0xFF0075BAu);

    EXPECT_EQ(modal.MessageBox("Save?", "Palette", MessageIcon::Question, MessageButtons::YesNo),
              MessageResult::No);
    EXPECT_EQ(modal.MessageBox("t", "c", MessageIcon::None, MessageButtons::OkCancel),
              MessageResult::Cancel);
    EXPECT_EQ(modal.MessageBox("t", "c", MessageIcon::None, MessageButtons::YesNoCancel),
              MessageResult::Yes); // queue empty
    EXPECT_EQ(modal.FileDialog("Save Palette", {}, true), "media/palette.dds");
    EXPECT_EQ(modal.FileDialog("Load Palette", {}, false), std::nullopt);
    EXPECT_EQ(modal.FileDialog("Load Palette", {}, false), std::nullopt); // queue empty
    std::array<std::uint32_t, 16> custom{};
    EXPECT_EQ(modal.ColorDialog(0, custom), 0xFF0075BAu);
    EXPECT_EQ(modal.ColorDialog(0, custom), std::nullopt); // queue empty
    // One message, one file and one colour call found an empty queue. The pushed nullopt counts as
    // an answer, a scripted cancel, and is not among the three.
    EXPECT_EQ(modal.unanswered(), 3);

    const std::vector<ModalRecord> records = modal.records();
    // Three messages, three file dialogs and two colour dialogs share one list, so index 3 is the
    // first file dialog and index 6 the first colour dialog.
    ASSERT_EQ(records.size(), 8u);
    EXPECT_EQ(records[0].text, "Save?");
    EXPECT_EQ(records[0].result, MessageResult::No);
    EXPECT_EQ(records[0].buttons, MessageButtons::YesNo);
    EXPECT_TRUE(records[3].save);
    EXPECT_EQ(records[3].path, "media/palette.dds");
    EXPECT_EQ(records[6].color, 0xFF0075BAu);
}

TEST(Modal, RecordsCallsFromSeveralThreads) {
    os::ScriptedModal modal;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&modal] {
            for (int i = 0; i < 50; ++i) {
                modal.MessageBox("loading", "Load Error", MessageIcon::Error, MessageButtons::Ok);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // Four threads make 50 calls each. An unguarded list or counter could lose some of them, and
    // as nothing was pushed, each call also counts as unanswered.
    EXPECT_EQ(modal.records().size(), 200u);
    EXPECT_EQ(modal.unanswered(), 200);
}
