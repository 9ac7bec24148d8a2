// The field sequence project without a device: frame timing on a fake clock (the elapsed
// seconds handed to the frame move), the switch rule, wrap, loop, step and rewind with the
// loader's turns run by the test; then a real loader thread on files.
#include "projects/ParticleSystem3DSeq.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/os/Memory.h"
#include "platform/os/Modal.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kReserved = 500ull << 20;
constexpr std::uint64_t kFrameBytes = 2 * 2 * 2 * 16; // a 2^3 float frame in memory

/// The project with its loader thread optional: without it the test runs the loader's turns.
class SeqProject : public ParticleSystem3DSeq {
public:
    explicit SeqProject(bool threaded, std::uint64_t slots) : m_bThreaded(threaded) {
        m_FieldLoader.SetAvailableMemorySource(
            [slots] { return kReserved + slots * kFrameBytes + 1; });
    }
    void StartLoader() override {
        if (m_bThreaded) {
            ParticleSystem3DSeq::StartLoader();
        }
    }
    void LoaderTurn() { m_FieldLoader.LoadPendingFrame(); }
    /// One frame move of `dt` seconds, the loader's turn after it unless held.
    void Move(float dt, bool runLoader = true) {
        OnFrameMove(nullptr, 0.0, dt);
        if (runLoader && !m_bThreaded) {
            LoaderTurn();
        }
    }

private:
    bool m_bThreaded;
};

class ParticleSystem3DSeqTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("strevane_seqproj_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir / "frames");
        os::SetModal(&m_modal);
        m_oldTexture = os::TextureMemoryBudget();
        os::SetTextureMemoryBudget(6 * kFrameBytes); // three frame textures
    }
    void TearDown() override {
        os::SetTextureMemoryBudget(m_oldTexture);
        os::SetModal(nullptr);
        fs::remove_all(m_dir);
    }
    std::string WriteSequence(int frames) {
        for (int i = 0; i < frames; ++i) {
            std::ofstream out(m_dir / "frames" / ("flow_" + std::to_string(100 + i).substr(1) + ".field"),
                              std::ios::binary);
            const std::int32_t h[6] = {2, 2, 2, 4, 0, 0};
            out.write(reinterpret_cast<const char*>(h), sizeof h);
            for (int k = 0; k < 8; ++k) {
                const float v[4] = {float(i), 0.0f, 0.0f, float(i)};
                out.write(reinterpret_cast<const char*>(v), sizeof v);
            }
        }
        const fs::path p = m_dir / "run.3dseq";
        std::ofstream(p) << "0\n" << frames - 1 << "\n1\nframes\nflow_%02d.field\n";
        return p.string();
    }
    std::unique_ptr<SeqProject> Load(int frames, std::uint64_t slots, bool threaded = false) {
        auto p = std::make_unique<SeqProject>(threaded, slots);
        EXPECT_TRUE(p->LoadProject(WriteSequence(frames).c_str()));
        return p;
    }

    fs::path m_dir;
    os::ScriptedModal m_modal;
    std::uint64_t m_oldTexture = 0;
};

TEST_F(ParticleSystem3DSeqTest, LoadedPausedOnFrameZero) {
    auto p = Load(10, 4);
    EXPECT_TRUE(p->IsLoaded());
    EXPECT_FALSE(p->IsPlaying());
    EXPECT_EQ(p->GetSequenceLabel(), "Sequence Field [flow_00]");
    EXPECT_EQ(p->GetTextureCount(), 3);
    EXPECT_EQ(p->GetTextureA(), 0);
    EXPECT_EQ(p->GetTextureB(), 1);
    EXPECT_FLOAT_EQ(p->GetLerpFactor(), 0.0f);
    // Paused: the factor does not move.
    p->Move(0.5f);
    p->Move(0.5f);
    EXPECT_FLOAT_EQ(p->GetLerpFactor(), 0.0f);
    EXPECT_TRUE(m_modal.records().empty());
}

TEST_F(ParticleSystem3DSeqTest, LerpRisesByOneOver110PerFrameAt100HzAndSwitchesAt1Point1) {
    auto p = Load(10, 4);
    p->Move(0.01f); // the timing restart
    p->Play();
    float t = 0.0f;
    int frames = 0;
    while (t < 1.1f) {
        t += 0.01f;
        ++frames;
        p->Move(0.01f);
        if (t < 1.1f) {
            ASSERT_EQ(p->GetSequenceIndex(), 0) << frames;
            EXPECT_NEAR(p->GetLerpFactor(), float(frames) / 110.0f, 1e-5f);
        }
    }
    EXPECT_EQ(p->GetSequenceIndex(), 1) << "switched on the first move at 1.1 s or beyond";
    EXPECT_FLOAT_EQ(p->GetTimeOnFrame(), 0.0f);
    EXPECT_EQ(p->GetSequenceLabel(), "Sequence Field [flow_01]");
    EXPECT_EQ(p->GetSequenceLoader().GetCurrentFrame(), 1);
    EXPECT_EQ(p->GetTextureA(), 1);
    EXPECT_EQ(p->GetTextureB(), 2);
}

TEST_F(ParticleSystem3DSeqTest, DynamicDurationFollowsTheLoadingTime) {
    // Three slots for ten frames: the load of frame 3 starts on frame 1.
    auto p = Load(10, 3);
    p->SetAdaptiveDuration(true);
    p->Move(0.01f);
    p->Play();
    while (p->GetSequenceIndex() == 0) {
        p->Move(0.01f);
    }
    // Each switch moves the duration halfway towards the time the loading took; from 1.1 s
    // again: on frame 1 the look-ahead load is marked, it takes 0.29 s, its upload one frame.
    p->SetFrameDuration(1.1f);
    p->Move(0.01f, false);
    ASSERT_TRUE(p->GetSequenceLoader().IsLoadPending());
    for (int i = 0; i < 29; ++i) {
        p->Move(0.01f, false);
    }
    p->LoaderTurn();
    while (p->GetSequenceIndex() == 1) {
        p->Move(0.01f);
    }
    EXPECT_NEAR(p->GetFrameDuration(), 0.7f, 0.006f);

    // A frame whose successor is late: the duration grows to the time spent, 1.6 s.
    p->SetFrameDuration(1.1f);
    p->Move(0.01f, false); // marks the load of frame 4
    ASSERT_TRUE(p->GetSequenceLoader().IsLoadPending());
    for (int i = 0; i < 159; ++i) {
        p->Move(0.01f, false);
    }
    EXPECT_EQ(p->GetSequenceIndex(), 2);
    EXPECT_NEAR(p->GetFrameDuration(), 1.6f, 1e-3f);
    EXPECT_FLOAT_EQ(p->GetLerpFactor(), 1.0f);
}

TEST_F(ParticleSystem3DSeqTest, WithoutDynamicALateFrameKeepsTheEnteredDuration) {
    auto p = Load(10, 3);
    p->Move(0.01f);
    p->Play();
    while (p->GetSequenceIndex() == 0) {
        p->Move(0.01f);
    }
    p->Move(0.01f, false);
    for (int i = 0; i < 150; ++i) {
        p->Move(0.01f, false);
    }
    EXPECT_EQ(p->GetSequenceIndex(), 1) << "the switch waits for the load";
    EXPECT_FLOAT_EQ(p->GetFrameDuration(), 1.1f);
    p->LoaderTurn();
    p->Move(0.01f);
    p->Move(0.01f);
    EXPECT_EQ(p->GetSequenceIndex(), 2);
}

TEST_F(ParticleSystem3DSeqTest, TenFramesInFourSlotsWrapPausesOrLoops) {
    for (bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "loop" : "no loop");
        auto p = Load(10, 4);
        p->SetLoop(loop);
        p->SetFrameDuration(0.05f);
        p->Move(0.01f);
        p->Play();
        int switches = 0;
        int last = 0;
        for (int i = 0; i < 2000 && switches < 10; ++i) {
            p->Move(0.01f);
            if (p->GetSequenceIndex() != last) {
                ++switches;
                last = p->GetSequenceIndex();
                EXPECT_EQ(p->GetSequenceLoader().GetCurrentFrame(), last);
                const int slot = p->GetSequenceLoader().GetCurrentSlot();
                EXPECT_EQ(p->GetSequenceLoader().GetFrameInSlot(slot), last);
                EXPECT_EQ(p->GetTextureFrame(p->GetTextureA()), last);
                EXPECT_EQ(p->GetTextureFrame(p->GetTextureB()), (last + 1) % 10);
            }
        }
        ASSERT_EQ(switches, 10);
        EXPECT_EQ(p->GetSequenceIndex(), 0);
        EXPECT_EQ(p->GetSequenceLoader().GetCurrentFrame(), 0);
        EXPECT_EQ(p->IsPlaying(), loop);
    }
}

TEST_F(ParticleSystem3DSeqTest, StepPlaysTheRestOfTheFrameAndPauses) {
    auto p = Load(10, 4);
    p->Move(0.01f);
    p->Play();
    for (int i = 0; i < 50; ++i) {
        p->Move(0.01f);
    }
    p->Pause();
    p->Step();
    int moves = 0;
    while (p->IsPlaying() && moves < 1000) {
        p->Move(0.01f);
        ++moves;
    }
    EXPECT_EQ(p->GetSequenceIndex(), 1);
    EXPECT_NEAR(float(moves), 60.0f, 2.0f);
    for (int i = 0; i < 200; ++i) {
        p->Move(0.01f);
    }
    EXPECT_EQ(p->GetSequenceIndex(), 1);
}

TEST_F(ParticleSystem3DSeqTest, RewindReturnsToFrameZeroAndKeepsPlaying) {
    auto p = Load(10, 4);
    p->SetFrameDuration(0.05f);
    p->Move(0.01f);
    p->Play();
    while (p->GetSequenceIndex() < 6) {
        p->Move(0.01f);
    }
    p->RequestRewind();
    p->Move(0.01f);
    EXPECT_EQ(p->GetSequenceIndex(), 0);
    EXPECT_EQ(p->GetSequenceLoader().GetCurrentFrame(), 0);
    EXPECT_FLOAT_EQ(p->GetLerpFactor(), 0.0f);
    EXPECT_TRUE(p->IsPlaying());
    EXPECT_EQ(p->GetSequenceLabel(), "Sequence Field [flow_00]");
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(p->GetSequenceLoader().GetFrameInSlot(s), s);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p->GetTextureFrame(i), i);
    }
}

TEST_F(ParticleSystem3DSeqTest, OneFrameIsAStillField) {
    auto p = Load(1, 4);
    EXPECT_EQ(p->GetTextureCount(), 1);
    p->Move(0.01f);
    p->Play();
    for (int i = 0; i < 300; ++i) {
        p->Move(0.01f);
    }
    EXPECT_EQ(p->GetSequenceIndex(), 0);
    EXPECT_TRUE(p->IsPlaying());
}

TEST_F(ParticleSystem3DSeqTest, RefusedSequenceLeavesTheProjectUnloaded) {
    auto p = std::make_unique<SeqProject>(true, 4);
    const fs::path seq = m_dir / "bad.3dseq";
    std::ofstream(seq) << "0\n9\n0\nframes\nflow_%02d.field\n";
    EXPECT_FALSE(p->LoadProject(seq.string().c_str()));
    EXPECT_FALSE(p->IsLoaded());
    EXPECT_FALSE(p->HasLoaderThread());
    EXPECT_EQ(p->GetTextureCount(), 0);
    p->Move(0.01f);
    ASSERT_EQ(m_modal.records().size(), 1u);
    EXPECT_NE(m_modal.records()[0].text.find("bad.3dseq"), std::string::npos);
}

// ---- the dialog ---------------------------------------------------------------------------

TEST_F(ParticleSystem3DSeqTest, DialogFollowsItsTable) {
    SeqProject p(false, 4);
    CDXUTDialog& d = p.GetSettingsDialog();
    EXPECT_EQ(d.GetWidth(), 350);
    EXPECT_EQ(d.GetHeight(), 320);
    EXPECT_STREQ(d.GetCaptionText(), "3D Vectorfield Project Settings");
    struct Row {
        int id, x, y, w, h;
    };
    const Row rows[] = {
        {1005, 10, 10, 150, 24},  {1006, 160, 10, 170, 24}, {1000, 10, 40, 210, 30},
        {1010, 150, 40, 100, 24}, {1001, 10, 70, 110, 30},  {1002, 120, 70, 60, 30},
        {1003, 180, 70, 60, 30},  {1004, 240, 70, 60, 30},  {1013, 10, 100, 110, 30},
        {1014, 120, 100, 60, 30}, {1015, 180, 100, 60, 30}, {1016, 240, 100, 60, 30},
        {1007, 10, 135, 140, 24}, {1008, 150, 135, 140, 24}, {1009, 150, 165, 250, 24},
        {1011, 10, 165, 120, 22}, {1012, 10, 185, 100, 22}, {1021, 5, 215, 25, 25},
        {1018, 30, 215, 25, 25},  {1017, 55, 215, 25, 25},  {1019, 80, 215, 25, 25},
        {1022, 105, 215, 25, 25}, {1023, 135, 212, 60, 30}, {1020, 200, 212, 55, 30},
        {1024, 260, 215, 75, 24}, {1027, 0, 245, 350, 24},  {1028, 12, 260, 326, 22},
        {1025, 10, 300, 70, 24},  {1026, 80, 300, 120, 24},
    };
    ASSERT_EQ(d.GetNumControls(), std::size(rows));
    for (unsigned i = 0; i < std::size(rows); ++i) {
        const CDXUTControl* c = d.GetControlByIndex(i);
        const Row& r = rows[i];
        EXPECT_EQ(c->GetID(), r.id) << "row " << i;
        EXPECT_EQ(c->GetRect().left, r.x) << r.id;
        EXPECT_EQ(c->GetRect().top, r.y) << r.id;
        EXPECT_EQ(c->GetWidth(), r.w) << r.id;
        EXPECT_EQ(c->GetHeight(), r.h) << r.id;
    }
    ASSERT_NE(d.GetTexture(1000), nullptr);
    EXPECT_EQ(*d.GetTexture(1000), "media/SeqButtons.jpg");
    EXPECT_EQ(d.GetEditBox(1023)->GetText(), std::string("1.10000"));
    EXPECT_EQ(d.GetStatic(1020)->GetText(), std::string("(1.10000)"));
    EXPECT_EQ(d.GetComboBox(1026)->GetSelectedIndex(), 3);
}

TEST_F(ParticleSystem3DSeqTest, DialogEventsFollowTheirTable) {
    auto p = Load(10, 4);
    CDXUTDialog& d = p->GetSettingsDialog();
    auto event = [&](int id) { p->OnGUIEvent(0, id, d.GetControl(id)); };
    auto image = [&](int id) {
        const RECT r = d.GetControl(id)->GetElement(0)->rcTexture;
        return std::vector<int>{int(r.left), int(r.top), int(r.right), int(r.bottom)};
    };
    EXPECT_EQ(d.GetSlider(1028)->GetValue(), 1);

    // Play and pause: their images, the slider's state and the playback.
    event(1017);
    EXPECT_TRUE(p->IsPlaying());
    EXPECT_EQ(image(1017), (std::vector<int>{50, 30, 75, 55}));
    EXPECT_EQ(image(1018), (std::vector<int>{25, 0, 50, 25}));
    EXPECT_EQ(image(1019), (std::vector<int>{75, 30, 100, 55}));
    EXPECT_FALSE(d.GetSlider(1028)->GetEnabled());
    event(1018);
    EXPECT_FALSE(p->IsPlaying());
    EXPECT_EQ(image(1017), (std::vector<int>{50, 0, 75, 25}));
    EXPECT_EQ(image(1018), (std::vector<int>{25, 30, 50, 55}));
    EXPECT_TRUE(d.GetSlider(1028)->GetEnabled());

    // Loop toggles with its image.
    event(1022);
    EXPECT_EQ(image(1022), (std::vector<int>{100, 30, 125, 55}));
    event(1022);
    EXPECT_EQ(image(1022), (std::vector<int>{100, 0, 125, 25}));

    // The duration box ignores the transient texts of typing "0.5".
    CDXUTEditBox* box = d.GetEditBox(1023);
    for (const char* text : {"", "0", "0.", "abc"}) {
        box->SetText(text);
        event(1023);
        EXPECT_FLOAT_EQ(p->GetFrameDuration(), 1.1f) << '"' << text << '"';
    }
    box->SetText("0.5");
    event(1023);
    EXPECT_FLOAT_EQ(p->GetFrameDuration(), 0.5f);
    EXPECT_EQ(d.GetStatic(1020)->GetText(), std::string("(0.5000)"));
    box->SetText("0.000001");
    event(1023);
    EXPECT_FLOAT_EQ(p->GetFrameDuration(), 0.00001f);

    // The max-error slider reads the mini-window check box by its id.
    d.GetCheckBox(1005)->SetChecked(true);
    event(1012);
    EXPECT_TRUE(p->GetMiniWindow());
    EXPECT_TRUE(d.GetComboBox(1006)->GetEnabled());

    // A colour mode switches the time-dependent colouring on, "Age" off again; while the
    // truncation-error colours are shown no mode switches it on and the choice shows "Age".
    d.GetComboBox(1026)->SetSelectedByIndex(1);
    event(1026);
    EXPECT_TRUE(p->IsTimeDependentColoring());
    EXPECT_EQ(d.GetComboBox(1026)->GetSelectedIndex(), 1);
    d.GetComboBox(1026)->SetSelectedByIndex(3);
    event(1026);
    EXPECT_FALSE(p->IsTimeDependentColoring());
    p->SetShowRKError(true);
    d.GetComboBox(1026)->SetSelectedByIndex(0);
    event(1026);
    EXPECT_FALSE(p->IsTimeDependentColoring());
    EXPECT_EQ(d.GetComboBox(1026)->GetSelectedIndex(), 3);
    p->SetShowRKError(false);

    // Step only while paused; the rewind request is served by the next move.
    p->SetFrameDuration(0.05f);
    p->Move(0.01f);
    event(1019);
    EXPECT_TRUE(p->IsPlaying());
    for (int i = 0; i < 20; ++i) {
        p->Move(0.01f);
    }
    EXPECT_FALSE(p->IsPlaying());
    EXPECT_EQ(p->GetSequenceIndex(), 1);
    EXPECT_EQ(d.GetSlider(1028)->GetValue(), 2);
    EXPECT_EQ(d.GetStatic(1027)->GetText(), std::string("Sequence Field [flow_01]"));
    event(1021);
    p->Move(0.01f);
    EXPECT_EQ(p->GetSequenceIndex(), 0);
    EXPECT_EQ(d.GetSlider(1028)->GetValue(), 1);
}

// ---- a real loader thread -----------------------------------------------------------------

/// Moves until `done` or two seconds of real time have passed.
template <typename F>
bool MoveUntil(SeqProject& p, F done) {
    const auto end = Clock::now() + std::chrono::seconds(2);
    while (!done()) {
        if (Clock::now() > end) {
            return false;
        }
        p.Move(0.01f);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

TEST_F(ParticleSystem3DSeqTest, LoaderThreadStreamsParksForRewindAndAnotherProjectStartsAtZero) {
    auto p = Load(10, 3, true);
    ASSERT_TRUE(p->HasLoaderThread());
    p->SetLoop(true);
    p->SetFrameDuration(0.02f);
    p->Move(0.01f);
    p->Play();
    ASSERT_TRUE(MoveUntil(*p, [&] { return p->GetSequenceIndex() == 7; }));
    EXPECT_EQ(p->GetSequenceLoader().GetCurrentFrame(), 7);
    EXPECT_EQ(p->GetTextureFrame(p->GetTextureA()), 7);

    p->RequestRewind();
    p->Move(0.01f);
    EXPECT_EQ(p->GetSequenceIndex(), 0);
    EXPECT_FALSE(p->IsLoaderParked()) << "resumed after the rewind";
    ASSERT_TRUE(MoveUntil(*p, [&] { return p->GetSequenceIndex() == 5; }));

    // The application parks the loader before it deletes a project; the next sequence must
    // stream from its frame 0 all the same.
    p->OnLostDevice();
    EXPECT_TRUE(p->IsLoaderParked());
    p.reset();
    auto q = Load(10, 3, true);
    q->SetFrameDuration(0.02f);
    q->Move(0.01f);
    q->Play();
    EXPECT_EQ(q->GetSequenceIndex(), 0);
    ASSERT_TRUE(MoveUntil(*q, [&] { return q->GetSequenceIndex() == 6; }));
    EXPECT_TRUE(m_modal.records().empty());
}

TEST_F(ParticleSystem3DSeqTest, ClosingWhileTheLoaderReadsTakesLessThanHalfASecond) {
    auto p = Load(10, 3, true);
    p->SetFrameDuration(0.01f);
    p->Move(0.01f);
    p->Play();
    // Stop in the middle of streaming, with loads being marked and read.
    for (int i = 0; i < 20; ++i) {
        p->Move(0.01f);
    }
    const auto start = Clock::now();
    p.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(ParticleSystem3DSeqTest, AFrameThatVanishesWhilePlayingPausesWithItsPath) {
    auto p = Load(10, 3, true);
    p->SetFrameDuration(0.02f);
    p->Move(0.01f);
    p->Play();
    fs::remove(m_dir / "frames" / "flow_05.field");
    ASSERT_TRUE(MoveUntil(*p, [&] { return !p->IsPlaying(); }));
    EXPECT_EQ(p->GetSequenceIndex(), 3) << "stays on the frame before the missing one's turn";
    ASSERT_EQ(m_modal.records().size(), 1u);
    EXPECT_EQ(m_modal.records()[0].caption, "Error Loading file, Aborting");
    EXPECT_EQ(m_modal.records()[0].text, (m_dir / "frames" / "flow_05.field").string());
    // Nothing more is reported while paused.
    for (int i = 0; i < 20; ++i) {
        p->Move(0.01f);
    }
    EXPECT_EQ(m_modal.records().size(), 1u);
}

} // namespace

namespace {

// Structures of length 100 while playing: after the m-th frame move since play the ring has
// m columns (0 ... m - 1) and draws m - 2 segments from column 0; from the 100th on it is full
// and draws 98 segments from the second-oldest column to the newest. Paused, the whole
// structure of the current frame is drawn.
TEST(ParticleSystem3DSeqStructureTest, RingDrawCountsFollowTheFrameMovesSincePlay) {
    struct Case {
        int moves;    // frame moves since play; -1 paused
        int first;    // ring column of vertex 0
        int segments; // line strip
        int balls;
        int ribbonTriangles;
    } cases[] = {
        {1, 0, 0, 1, 0},        {2, 0, 0, 2, 0},        {3, 0, 1, 3, 0},
        {5, 0, 3, 5, 2},        {50, 0, 48, 50, 92},    {99, 0, 97, 99, 190},
        {100, 1, 98, 100, 192}, {101, 2, 98, 100, 192}, {199, 0, 98, 100, 192},
        {250, 51, 98, 100, 192}, {-1, 0, 99, 100, 196},
    };
    constexpr int L = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "moves " << c.moves);
        const bool playing = c.moves >= 0;
        const int step = playing ? c.moves % L : 0;
        const bool full = playing && c.moves >= L;
        const ParticleSystem3DSeq::StructureDraw d =
            ParticleSystem3DSeq::GetStructureDraw(L, step, full, playing);
        EXPECT_EQ(d.iFirstColumn, c.first);
        EXPECT_EQ(d.nLineSegments, c.segments);
        EXPECT_EQ(d.nBalls, c.balls);
        EXPECT_EQ(d.nRibbonTriangles, c.ribbonTriangles);
    }
    // Degenerate lengths draw nothing.
    for (int length : {0, 1, 2}) {
        const ParticleSystem3DSeq::StructureDraw d =
            ParticleSystem3DSeq::GetStructureDraw(length, 0, true, true);
        EXPECT_LE(d.nLineSegments, 0) << length;
        EXPECT_LE(d.nRibbonTriangles, 0) << length;
    }
}

TEST(ParticleSystem3DSeqColourTest, ColourSwitchesWithoutDeviceOrTargetsDoNothing) {
    // Settings reach a project before its device exists: every switch-off path (which copies
    // the particles' own colours back) must then leave it alone.
    SeqProject p(false, 4);
    EXPECT_TRUE(p.SupportsTimeDependentData());
    p.SetTimeDependentColoring(nullptr, true, 1);
    EXPECT_TRUE(p.IsTimeDependentColoring());
    p.SetTimeDependentColoring(nullptr, false, 3);
    EXPECT_FALSE(p.IsTimeDependentColoring());
    p.SetShowRKError(true); // with the truncation-error colours every request takes the copy path
    p.SetTimeDependentColoring(nullptr, true, 0);
    p.SetTimeDependentColoring(nullptr, false, 3);
    EXPECT_FALSE(p.IsTimeDependentColoring());
    p.SetShowRKError(false);
    p.SetTimeDependentColoring(nullptr, true, 2);
    p.SetUseColor(false);
    EXPECT_FALSE(p.IsTimeDependentColoring());
    p.SetUseColor(true);
    p.SetTimeDependentColoring(nullptr, true, 0);
    p.SetUseColor(true); // any change of "Use Color" switches the colouring off, colours stay
    EXPECT_FALSE(p.IsTimeDependentColoring());
    p.ComputeTimeDependentData(nullptr);
    p.ResetColorMode();
    EXPECT_FALSE(p.IsTimeDependentColoring());
}

} // namespace
