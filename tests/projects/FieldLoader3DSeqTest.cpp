// The ".3dseq" reader: the description, the frame checks, the budgets and the slot ring, with
// injected memory and texture budgets.
#include "projects/FieldLoader3DSeq.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/os/Memory.h"
#include "platform/os/Modal.h"

namespace {

namespace fs = std::filesystem;

// 500 MiB that the loader holds back from the available memory before it counts frames. Tests add
// it to the room they want to offer.
constexpr std::uint64_t kReserved = 500ull << 20;

class FieldLoader3DSeqTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("strevane_seq_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir / "frames");
        // From here on messages are recorded in m_modal, where LastMessage finds them.
        os::SetModal(&m_modal);
        // The texture budget is global state, so the old value is kept for TearDown; otherwise a
        // tiny budget set by one test would reach the tests after it.
        m_oldTexture = os::TextureMemoryBudget();
        os::SetTextureMemoryBudget(256ull << 20);
        // The lambda reads m_available when it is called, so a test can change the field after
        // SetUp and the next Load sees the new amount. Capturing this is fine because the loader
        // is a member of the same fixture.
        m_loader.SetAvailableMemorySource([this] { return m_available; });
    }
    void TearDown() override {
        os::SetTextureMemoryBudget(m_oldTexture);
        // Cleared before the fixture is destroyed, as m_modal goes away with it.
        os::SetModal(nullptr);
        fs::remove_all(m_dir);
    }

    std::string WriteText(const std::string& name, const std::string& text) {
        const fs::path p = m_dir / name;
        // The temporary stream closes at the end of this statement, so the text is complete on
        // disk before the path is returned.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    /// A 2x2x2 float frame (4 components) whose x component is `value` everywhere.
    std::string WriteFrame(const std::string& name, float value, int type = 0, int components = 4,
                           int size = 2) {
        const fs::path p = m_dir / name;
        std::ofstream out(p, std::ios::binary);
        // The header is six 32-bit integers, 24 bytes: three sizes, the component count, a zero
        // and the type, where 0 stands for float and 1 for half. The sizes are equal, so the frame
        // is a cube.
        const std::int32_t h[6] = {size, size, size, components, 0, type};
        out.write(reinterpret_cast<const char*>(h), sizeof h);
        const int n = size * size * size * components;
        for (int i = 0; i < n; ++i) {
            if (type == 1) {
                // The first component of a point is at an index divisible by the component count.
                // With four components, indices 0, 4, 8 and so on get the value and the others get
                // zero.
                const math::Float16 v = math::Float32To16(i % components == 0 ? value : 0.0f);
                out.write(reinterpret_cast<const char*>(&v), sizeof v);
            } else {
                const float v = i % components == 0 ? value : 0.0f;
                out.write(reinterpret_cast<const char*>(&v), sizeof v);
            }
        }
        return p.string();
    }
    // Frame i carries the number i in its x component, so reading one point with SlotX tells which
    // file a slot was really filled from.
    void WriteFrames(int count) {
        for (int i = 0; i < count; ++i) {
            WriteFrame("frames/f_" + std::to_string(i) + ".field", float(i));
        }
    }
    // Writes the description as five lines: first number, last number, step, folder and name
    // pattern. It overwrites run.3dseq on every call, so the returned path stays the same while
    // its content changes.
    std::string Sequence(int first, int last, int step, const std::string& folder = "frames",
                         const std::string& pattern = "f_%d.field") {
        return WriteText("run.3dseq", std::to_string(first) + "\n" + std::to_string(last) + "\n" +
                                          std::to_string(step) + "\n" + folder + "\n" + pattern + "\n");
    }
    // Joins caption and text of the newest message, for example "Warning: ...". It returns an
    // empty string when there was none, so failed expectations can print it without a check.
    std::string LastMessage() const {
        const auto r = m_modal.records();
        return r.empty() ? std::string() : r.back().caption + ": " + r.back().text;
    }
    // Reads x of the first point in a slot. Small whole numbers are exact in half precision, so
    // the frame number survives the conversion.
    float SlotX(int slot) {
        math::Float16 h[4];
        const int zero = 0;
        m_loader.GetSlotElementHalf4(h, slot, zero, zero, zero);
        return math::Float16To32(h[0]);
    }

    fs::path m_dir;
    os::ScriptedModal m_modal;
    std::uint64_t m_oldTexture = 0;
    // 8 GiB, plenty for the small frames, so main memory limits the ring only in tests that lower
    // this value.
    std::uint64_t m_available = 8ull << 30;
    FieldLoader3DSeq m_loader;
};

struct CountCase {
    int first, last, step;
    int frames; ///< -1: the description is refused
    // Expected file names from frame 0 on; left empty where there is no frame to name.
    std::vector<std::string> names;
};

class FieldLoader3DSeqCountTest : public FieldLoader3DSeqTest,
                                  public ::testing::WithParamInterface<CountCase> {};

// Separates two outcomes: a zero or negative step makes the description itself invalid, while a
// first number beyond the last gives a valid description with no frames, which only Load refuses.
// For 0 to 10 in steps of 4 the numbers are 0, 4 and 8, so three frames, and 10 is not reached.
TEST_P(FieldLoader3DSeqCountTest, CountsFramesOrRefuses) {
    const CountCase& c = GetParam();
    // Frames 0 to 10 cover the numbers in the cases, so a failing Load cannot come from an absent
    // file.
    WriteFrames(11);
    const HRESULT hr = m_loader.OpenSequence(Sequence(c.first, c.last, c.step));
    if (c.frames < 0) {
        EXPECT_TRUE(FAILED(hr));
        // The message has to mention the step, so that the user knows which line to correct.
        EXPECT_NE(LastMessage().find("step"), std::string::npos) << LastMessage();
        return;
    }
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(m_loader.GetFrameCount(), c.frames);
    for (std::size_t i = 0; i < c.names.size(); ++i) {
        EXPECT_EQ(m_loader.GetFrameName(int(i)), c.names[i]);
    }
    // A sequence without frames is refused when its frames are loaded, and nothing indexes one.
    const HRESULT load = m_loader.Load(Sequence(c.first, c.last, c.step), nullptr);
    EXPECT_EQ(SUCCEEDED(load), c.frames > 0) << LastMessage();
    if (c.frames == 0) {
        EXPECT_NE(LastMessage().find("no frames"), std::string::npos);
        // After the refusal the ring is empty, and the playback calls must return false instead of
        // taking a remainder by zero or indexing a slot.
        EXPECT_EQ(m_loader.GetSlotCount(), 0);
        EXPECT_FALSE(m_loader.CheckPrefetch());
        EXPECT_FALSE(m_loader.NextFrame());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, FieldLoader3DSeqCountTest,
    ::testing::Values(CountCase{5, 5, 1, 1, {"f_5.field"}}, CountCase{6, 5, 1, 0, {}},
                      CountCase{0, 10, 4, 3, {"f_0.field", "f_4.field", "f_8.field"}},
                      CountCase{0, 10, 0, -1, {}}, CountCase{0, 10, -2, -1, {}}),
    [](const ::testing::TestParamInfo<CountCase>& p) {
        const CountCase& c = p.param;
        // A minus sign is not allowed in a test name, so -2 is written as m2 and the case ends in
        // "_stepm2".
        auto n = [](int v) { return v < 0 ? "m" + std::to_string(-v) : std::to_string(v); };
        return "first" + n(c.first) + "_last" + n(c.last) + "_step" + n(c.step);
    });

// Relative folders are joined to the folder of the description, while paths starting with a slash
// or a drive letter stand alone. Backslashes become slashes, outer blanks are dropped, and the
// result ends in one slash whether or not the line had one.
TEST_F(FieldLoader3DSeqTest, FoldersAreJoinedByTheFolderRule) {
    const std::string seqDir = m_dir.string() + "/";
    struct {
        std::string folder, expected;
    } cases[] = {
        {"frames", seqDir + "frames/"},
        {"frames\\sub", seqDir + "frames/sub/"},
        {"/abs/data", "/abs/data/"},
        {"E:\\data", "E:/data/"},
        {"  frames/  ", seqDir + "frames/"},
    };
    for (const auto& c : cases) {
        // OpenSequence reads only the description, so the folders named here need not exist.
        ASSERT_EQ(m_loader.OpenSequence(Sequence(0, 1, 1, c.folder)), S_OK) << c.folder;
        EXPECT_EQ(m_loader.GetFramePath(1), c.expected + "f_1.field") << c.folder;
    }
}

TEST_F(FieldLoader3DSeqTest, PatternsAreCheckedAndFormattedWithoutPrintf) {
    struct {
        const char* pattern;
        int number;
        const char* expected; ///< nullptr: refused
    } cases[] = {
        {"flow_%03i.field", 7, "flow_007.field"},
        {"f%d.field", -12, "f-12.field"},
        {"a%%b%5d.field", 42, "a%b   42.field"},
        {"a%-4db", 3, "a3   b"},
        {"%+.3d", 5, "+005"},
        {"%s.field", 1, nullptr},
        {"%n.field", 1, nullptr},
        {"%ld.field", 1, nullptr},
        {"%*d.field", 1, nullptr},
        {"%x.field", 1, nullptr},
        {"%d_%d.field", 1, nullptr},
        {"plain.field", 1, nullptr},
        {"trailing%", 1, nullptr},
    };
    for (const auto& c : cases) {
        // CheckPattern returns the reason for a refusal, and an empty string means the pattern is
        // usable. It must run before FormatPattern, which is called here only on accepted
        // patterns.
        const std::string why = FieldLoader3DSeq::CheckPattern(c.pattern);
        if (c.expected == nullptr) {
            EXPECT_FALSE(why.empty()) << c.pattern;
        } else {
            ASSERT_TRUE(why.empty()) << c.pattern << ": " << why;
            // Flags, width and precision follow printf: "%+.3d" with 5 gives "+005", because the
            // precision counts digits without the sign, and "%-4d" with 3 pads on the right to "3
            // ".
            EXPECT_EQ(FieldLoader3DSeq::FormatPattern(c.pattern, c.number), c.expected);
        }
    }
    // 250 letters and the eight characters of "%d.field" make 258, so a pattern with a valid
    // conversion is still refused for its length.
    EXPECT_FALSE(FieldLoader3DSeq::CheckPattern(std::string(250, 'a') + "%d.field").empty());

    // The frames exist, so the failure of the Load below can only be due to the pattern.
    WriteFrames(2);
    EXPECT_TRUE(FAILED(m_loader.Load(Sequence(0, 1, 1, "frames", "f_%s.field"), nullptr)));
    EXPECT_NE(LastMessage().find("run.3dseq"), std::string::npos) << LastMessage();
    // A refused Load leaves no half-read description behind.
    EXPECT_EQ(m_loader.GetFrameCount(), 0);
}

TEST_F(FieldLoader3DSeqTest, DescriptionFaultsNameTheFile) {
    // Good frames are in place, so the refusals that follow come from the description files.
    WriteFrames(2);
    // Wrong extension.
    EXPECT_EQ(m_loader.Load(WriteText("run.seq", "0\n1\n1\nframes\nf_%d.field\n"), nullptr),
              E_INVALIDARG);
    EXPECT_EQ(LastMessage(), "Warning: File has inappropriate extension");
    // Missing and empty files: no frames, refused.
    EXPECT_TRUE(FAILED(m_loader.Load((m_dir / "absent.3dseq").string(), nullptr)));
    EXPECT_NE(LastMessage().find("absent.3dseq"), std::string::npos);
    EXPECT_TRUE(FAILED(m_loader.Load(WriteText("empty.3dseq", ""), nullptr)));
    EXPECT_NE(LastMessage().find("empty.3dseq"), std::string::npos);
    // A folder line over 255 characters.
    EXPECT_TRUE(FAILED(m_loader.Load(Sequence(0, 1, 1, std::string(300, 'd')), nullptr)));
    EXPECT_NE(LastMessage().find("255"), std::string::npos);
    // Missing pattern.
    EXPECT_TRUE(FAILED(m_loader.Load(WriteText("nopat.3dseq", "0\n1\n1\nframes\n"), nullptr)));
    // The text has four lines and ends after the folder, so the fifth value is reported as missing
    // instead of being taken as an empty pattern.
    EXPECT_NE(LastMessage().find("missing"), std::string::npos);
}

TEST_F(FieldLoader3DSeqTest, CrLfUpperCaseExtensionAndBlankLinesLoad) {
    WriteFrames(3);
    const std::string path =
        WriteText("RUN.3DSEQ", "0\r\n\r\n  2\r\n1\r\n   frames\r\nf_%d.field   trailing words\r\n");
    ASSERT_EQ(m_loader.Load(path, nullptr), S_OK) << LastMessage();
    EXPECT_EQ(m_loader.GetFrameCount(), 3);
    EXPECT_EQ(m_loader.GetFramePath(2), m_dir.string() + "/frames/f_2.field");
    // Accepting these variations must not produce a warning either.
    EXPECT_TRUE(m_modal.records().empty());
}

TEST_F(FieldLoader3DSeqTest, FramesUnlikeFrameZeroAreRefusedBeforeAnySlotFills) {
    struct {
        const char* what;
        int type, components, size;
        bool truncate;
        const char* message;
    } cases[] = {
        {"type", 1, 4, 2, false, "FAILED Different Vector field types.\nField f_1.field: (half/raw)\n"
                                 "Type should be: float/raw"},
        {"sizes", 0, 4, 3, false, "FAILED Different Vector field sizes \nField f_1.field: (3x3x3)\n"
                                  "Size should be: (2x2x2)"},
        {"components", 0, 3, 2, false, "FAILED Different Vector field dimesions.\nField f_1.field: "
                                       "(3 components)\nDimension should be: 4"},
        {"short", 0, 4, 2, true, "File too short"},
    };
    for (const auto& c : cases) {
        // Rewrites the frames for each case, because the previous case left f_1 with a wrong
        // layout.
        WriteFrames(3);
        // Only frame 1 is replaced. Frame 0 stays 2x2x2 with four float components and sets the
        // layout that the others are measured against.
        const std::string p1 = WriteFrame("frames/f_1.field", 1.0f, c.type, c.components, c.size);
        if (c.truncate) {
            // A full frame here is 24 + 128 = 152 bytes. Cutting it to 40 keeps the header intact,
            // so the fault shows only when the file length is compared with what the header
            // promises.
            fs::resize_file(p1, 40);
        }
        // LastMessage must not find the text of an earlier case.
        m_modal.clearRecords();
        EXPECT_EQ(m_loader.Load(Sequence(0, 2, 1), nullptr), E_FAIL) << c.what;
        EXPECT_NE(LastMessage().find(c.message), std::string::npos) << c.what << ": " << LastMessage();
        // No slots and no frames after the failure: the loader is back to its empty state and the
        // next case starts from there.
        EXPECT_EQ(m_loader.GetSlotCount(), 0) << c.what;
        EXPECT_EQ(m_loader.GetFrameCount(), 0) << c.what;
    }
}

TEST_F(FieldLoader3DSeqTest, MissingOldLayoutAndHugeCountsAreRefused) {
    WriteFrames(2);
    // 2^31 - 1 frames described, two on disk: the third is reported, nothing was allocated for
    // the others.
    EXPECT_EQ(m_loader.Load(Sequence(0, 2147483646, 1), nullptr), E_FAIL);
    // Frames 0 and 1 pass their checks, so the first file named in a message is f_2.
    EXPECT_EQ(LastMessage(), "Warning: FAILED loading vector field.\nFile: " + m_dir.string() +
                                 "/frames/f_2.field");
    // 2^31 frames cannot be counted in an int.
    EXPECT_TRUE(FAILED(m_loader.Load(Sequence(-2147483647 - 1, 0, 1), nullptr)));
    // Frame 0 in the old header-less layout.
    {
        // The surrounding braces close the stream before Load opens the same file.
        std::ofstream out(m_dir / "frames/f_0.field", std::ios::binary | std::ios::trunc);
        const std::int32_t sizes[3] = {2, 2, 2};
        out.write(reinterpret_cast<const char*>(sizes), sizeof sizes);
        // The old layout is 12 bytes of sizes followed directly by float3 data, 12 + 96 = 108
        // bytes. It must be recognized and named as deprecated, not read with a header made of
        // sample values.
        const std::vector<float> values(2 * 2 * 2 * 3, 1.0f);
        out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * 4));
    }
    EXPECT_EQ(m_loader.Load(Sequence(0, 1, 1), nullptr), E_FAIL);
    EXPECT_NE(LastMessage().find("ERROR: Deprecated .field format"), std::string::npos);
}

TEST_F(FieldLoader3DSeqTest, FrameZeroFaultsAreReportedWithItsPath) {
    WriteFrames(2);
    const std::string f0 = (m_dir / "frames/f_0.field").string();
    struct {
        const char* what;
        std::int32_t x, y, z;
        std::uint64_t fileBytes; ///< 0: as written
        const char* message;
    } cases[] = {
        {"zero sizes", 0, 2, 2, 0, "Invalid field size"},
        {"header cut", 2, 2, 2, 10, "too short for a .field header"},
        // 2^29 points of four floats: 8 GiB in memory (a sparse file).
        {"beyond 32 bits", 1024, 1024, 512, 24 + (8ull << 30), "more than 4 GiB"},
    };
    for (const auto& c : cases) {
        {
            // Truncating drops what the previous case left in the file, including its resized
            // length. The braces flush the header before resize_file changes the size.
            std::ofstream out(f0, std::ios::binary | std::ios::trunc);
            const std::int32_t h[6] = {c.x, c.y, c.z, 4, 0, 0};
            out.write(reinterpret_cast<const char*>(h), sizeof h);
        }
        if (c.fileBytes != 0) {
            // Resizing works in both directions: 10 bytes cut into the 24-byte header, while 24
            // bytes plus 8 GiB extend the file to the length its header promises, so the refusal
            // is about the memory form and not about a short file.
            fs::resize_file(f0, c.fileBytes);
        }
        m_modal.clearRecords();
        EXPECT_EQ(m_loader.Load(Sequence(0, 0, 1), nullptr), E_FAIL) << c.what;
        EXPECT_NE(LastMessage().find(c.message), std::string::npos) << c.what << ": " << LastMessage();
        EXPECT_NE(LastMessage().find("f_0.field"), std::string::npos) << c.what;
        EXPECT_EQ(m_loader.GetSlotCount(), 0);
    }
}

TEST_F(FieldLoader3DSeqTest, TooFewGpuFramesRefuseTheSequence) {
    // Ten frames of 64 MiB in memory form (4 Mi float points; sparse files), 160 MiB of texture
    // memory: half of it holds one frame.
    for (int i = 0; i < 10; ++i) {
        const fs::path p = m_dir / "frames" / ("f_" + std::to_string(i) + ".field");
        {
            std::ofstream out(p, std::ios::binary);
            // 256 x 128 x 128 is 4194304 points, and at 16 bytes each that gives the 64 MiB per
            // frame.
            const std::int32_t h[6] = {256, 128, 128, 4, 0, 0};
            out.write(reinterpret_cast<const char*>(h), sizeof h);
        }
        fs::resize_file(p, 24 + (64ull << 20));
    }
    // Half of 160 MiB is 80 MiB, which holds one frame of 64 MiB, while playback needs three
    // textures. Main memory is left at its default, so only the texture budget can refuse.
    os::SetTextureMemoryBudget(160ull << 20);
    EXPECT_EQ(m_loader.Load(Sequence(0, 9, 1), nullptr), E_FAIL);
    EXPECT_EQ(LastMessage(),
              "Error: Can't store 3 vector field in GPU memory, Press OK to close application");
    EXPECT_EQ(m_loader.GetSlotCount(), 0);
}

TEST_F(FieldLoader3DSeqTest, TenFramesInFourSlotsRingAndPrefetch) {
    WriteFrames(10);
    // Eight points of four floats, 128 bytes per frame.
    const std::uint64_t frame = 2 * 2 * 2 * 16;
    m_available = kReserved + 4 * frame + 1; // room for four frames
    // Half of 768 bytes is 384, room for three frames of 128 bytes.
    os::SetTextureMemoryBudget(6 * frame);   // half of it: three textures
    ASSERT_EQ(m_loader.Load(Sequence(0, 9, 1), nullptr), S_OK) << LastMessage();
    EXPECT_EQ(m_loader.GetSlotCount(), 4);
    EXPECT_EQ(m_loader.GetGPUFrameCount(), 3);
    EXPECT_FALSE(m_loader.AllFramesOnGPU());
    EXPECT_FALSE(m_loader.AllFramesInMemory());
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(m_loader.GetFrameInSlot(s), s);
        EXPECT_FLOAT_EQ(SlotX(s), float(s));
    }
    // The frame wanted is two ahead of the current one, in the slot two ahead. At frame 0 that is
    // frame 2 in slot 2, which Load has already filled.
    EXPECT_FALSE(m_loader.CheckPrefetch()); // slot 2 holds frame 2
    m_loader.NextFrame();
    m_loader.NextFrame();
    // Now at frame 2, the loader wants frame 4 in slot (2 + 2) mod 4 = 0. That slot still holds
    // frame 0, so a load is requested.
    ASSERT_TRUE(m_loader.CheckPrefetch());
    EXPECT_TRUE(m_loader.IsLoadPending());
    const float quarter = 0.25f;
    // Times added while a load is pending are summed: two quarters give 0.5.
    m_loader.AddFrameTime(&quarter);
    m_loader.AddFrameTime(&quarter);
    EXPECT_FLOAT_EQ(m_loader.GetFrameTime(), 0.5f);
    EXPECT_FALSE(m_loader.CheckPrefetch()); // already pending
    // The read happens here and not in CheckPrefetch, which only marks the frame as wanted.
    // Success clears the pending state and relabels the slot.
    EXPECT_EQ(m_loader.LoadPendingFrame(), S_OK);
    EXPECT_FALSE(m_loader.IsLoadPending());
    EXPECT_EQ(m_loader.GetFrameInSlot(0), 4);
    EXPECT_FLOAT_EQ(SlotX(0), 4.0f);

    // Ten switches with a load before each: back at frame 0 in slot 2 (10 mod 4).
    for (int i = 0; i < 8; ++i) {
        // The result is ignored because the first round has nothing to request: frame 4 is already
        // in slot 0. LoadPendingFrame then returns S_OK without any work.
        m_loader.CheckPrefetch();
        ASSERT_EQ(m_loader.LoadPendingFrame(), S_OK);
        const bool wrapped = m_loader.NextFrame();
        // The loop starts at frame 2, so the eighth switch goes from frame 9 to frame 0 and is the
        // only one that reports a wrap.
        EXPECT_EQ(wrapped, i == 7);
        const int cur = m_loader.GetCurrentFrame();
        // The invariant of the ring: the current slot holds the current frame after every switch.
        // The label and the data are checked separately, since a slot could be relabelled without
        // being filled.
        EXPECT_EQ(m_loader.GetFrameInSlot(m_loader.GetCurrentSlot()), cur);
        EXPECT_FLOAT_EQ(SlotX(m_loader.GetCurrentSlot()), float(cur));
    }
    EXPECT_TRUE(m_loader.IsFirstFrame());
    EXPECT_EQ(m_loader.GetCurrentSlot(), 2);

    // After the wrap frame 0 sat in slot 2. Rewind reloads the ring so that slot s holds frame s
    // again, with slot 0 current.
    ASSERT_EQ(m_loader.Rewind(), S_OK);
    EXPECT_EQ(m_loader.GetCurrentSlot(), 0);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(m_loader.GetFrameInSlot(s), s);
    }
}

TEST_F(FieldLoader3DSeqTest, MemoryBudgetsUnderWhatTheRingNeedsAreRefused) {
    WriteFrames(10);
    const std::uint64_t frame = 2 * 2 * 2 * 16;
    // Enough for three textures, so the refusals below come from main memory.
    os::SetTextureMemoryBudget(6 * frame);
    struct {
        // The three amounts are below the reserve, half a frame above it, and just over two frames
        // above it. Even two slots are too few, because the current frame and the two after it
        // must fit together.
        std::uint64_t available;
    } cases[] = {{kReserved / 2}, {kReserved + frame / 2}, {kReserved + 2 * frame + 1}};
    for (const auto& c : cases) {
        m_available = c.available;
        m_modal.clearRecords();
        EXPECT_EQ(m_loader.Load(Sequence(0, 9, 1), nullptr), E_OUTOFMEMORY) << c.available;
        EXPECT_NE(LastMessage().find("Not enough memory"), std::string::npos) << LastMessage();
        EXPECT_EQ(m_loader.GetSlotCount(), 0);
        EXPECT_EQ(m_loader.GetFrameCount(), 0);
    }
}

TEST_F(FieldLoader3DSeqTest, AllFramesOnTheGpuUseOneSlot) {
    WriteFrames(5);
    // Five frames of 128 bytes fit easily into half of the default 256 MiB texture budget, so the
    // ring shrinks to one slot that serves only as a staging place.
    ASSERT_EQ(m_loader.Load(Sequence(0, 4, 1), nullptr), S_OK) << LastMessage();
    EXPECT_TRUE(m_loader.AllFramesOnGPU());
    EXPECT_EQ(m_loader.GetGPUFrameCount(), 5);
    EXPECT_EQ(m_loader.GetSlotCount(), 1);
    EXPECT_FALSE(m_loader.AllFramesInMemory());
    // The single slot still reads the frame two ahead before each switch.
    EXPECT_TRUE(m_loader.CheckPrefetch());
    EXPECT_EQ(m_loader.LoadPendingFrame(), S_OK);
    // With one slot the slot two ahead is slot 0 itself, so frame 2 replaces what was there.
    EXPECT_EQ(m_loader.GetFrameInSlot(0), 2);
}

TEST_F(FieldLoader3DSeqTest, AFrameThatShrinksDuringPlaybackFailsItsReadAndStaysPending) {
    WriteFrames(10);
    const std::uint64_t frame = 2 * 2 * 2 * 16;
    m_available = kReserved + 4 * frame + 1;
    os::SetTextureMemoryBudget(6 * frame);
    ASSERT_EQ(m_loader.Load(Sequence(0, 9, 1), nullptr), S_OK);
    m_loader.NextFrame();
    m_loader.NextFrame();
    // Done after Load, which checks the frame lengths and would have refused the sequence. The 30
    // bytes left are the header and 6 bytes of data.
    fs::resize_file(m_dir / "frames/f_4.field", 30);
    ASSERT_TRUE(m_loader.CheckPrefetch());
    EXPECT_TRUE(FAILED(m_loader.LoadPendingFrame()));
    EXPECT_TRUE(m_loader.LoadFailed());
    // The request stays open after the failure, so the frame is not silently skipped.
    EXPECT_TRUE(m_loader.IsLoadPending());
    EXPECT_EQ(m_loader.GetLoadFailure(), m_dir.string() + "/frames/f_4.field");
    // A slot must not carry the number of a frame that was not read completely, or playback would
    // show stale or partial data under that number.
    EXPECT_NE(m_loader.GetFrameInSlot(0), 4);
    // Removing the file proves that Rewind does not touch frame 4: any attempt to open it would
    // fail.
    fs::remove(m_dir / "frames/f_4.field");
    // Rewind needs frames 0 to 3 only.
    EXPECT_EQ(m_loader.Rewind(), S_OK);
    // Rewind drops the old request together with its failure, so playback can start again from a
    // clean state.
    EXPECT_FALSE(m_loader.IsLoadPending());
    EXPECT_FALSE(m_loader.LoadFailed());
}

} // namespace

namespace {

TEST_F(FieldLoader3DSeqTest, ThreeComponentHalfFramesStreamAsTheFieldLoaderWidensThem) {
    // 40^3 points: a full piece of the read buffer and a remainder; values of any bits.
    const int size = 40;
    const std::size_t points = std::size_t(size) * size * size;
    std::vector<std::string> paths;
    for (int f = 0; f < 5; ++f) {
        std::vector<math::Float16> values(points * 3);
        // A fixed seed per frame makes the data repeatable and different between frames, so a slot
        // filled from the wrong file is noticed.
        std::uint32_t seed = 31u + unsigned(f);
        for (auto& h : values) {
            // A linear congruential generator; unsigned overflow wraps modulo 2^32, which the
            // sequence relies on.
            seed = seed * 1664525u + 1013904223u;
            // Takes the upper half of the state because the low bits of such a generator repeat
            // after short periods.
            h = math::Float16(seed >> 16);
            // An exponent of all ones means infinity or NaN in half precision. Clearing those five
            // bits keeps the sign and mantissa and leaves a zero or a subnormal: 0x7E01 becomes
            // 0x0201.
            if ((h & 0x7C00u) == 0x7C00u) {
                h = math::Float16(h & 0x83FFu);
            }
        }
        const fs::path p = m_dir / "frames" / ("f_" + std::to_string(f) + ".field");
        std::ofstream out(p, std::ios::binary);
        const std::int32_t h[6] = {size, size, size, 3, 0, 1};
        out.write(reinterpret_cast<const char*>(h), sizeof h);
        out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * 2));
        paths.push_back(p.string());
    }
    // In memory a point takes four halves, 8 bytes, although the file stores only three. The
    // budgets count the widened size, 512000 bytes per frame.
    const std::uint64_t frame = points * 8;
    m_available = kReserved + 3 * frame + 1; // a ring of three slots over five frames
    // Half of this holds three of the five frames, so the sequence has to stream through the ring.
    os::SetTextureMemoryBudget(6 * frame);
    ASSERT_EQ(m_loader.Load(Sequence(0, 4, 1), nullptr), S_OK) << LastMessage();
    ASSERT_EQ(m_loader.GetSlotCount(), 3);
    // Compares a slot with the same file read by FieldLoader3D, so both readers must widen three
    // components to four in the same way. An ASSERT in here leaves only the lambda, and the caller
    // goes on.
    auto expectSlotHolds = [&](int slot, int frameIndex) {
        SCOPED_TRACE("frame " + std::to_string(frameIndex));
        ASSERT_EQ(m_loader.GetFrameInSlot(slot), frameIndex);
        FieldLoader3D alone;
        ASSERT_EQ(alone.Load(paths[std::size_t(frameIndex)], nullptr), S_OK);
        for (int z = 0; z < size; ++z) {
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    math::Float16 a[4], b[4];
                    m_loader.GetSlotElementHalf4(a, slot, z, y, x);
                    // The single-frame loader takes a linear index with x running fastest: x 1, y
                    // 2, z 3 is (3 * 40 + 2) * 40 + 1 = 4881.
                    alone.GetElementHalf4(b, unsigned((z * size + y) * size + x));
                    // Compares bits, not values, so a changed sign of zero or an altered subnormal
                    // is caught too.
                    ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << x << " " << y << " " << z;
                }
            }
        }
    };
    // Six switches over five frames pass the end once, so frames beyond the wrap are checked as
    // well.
    for (int step = 0; step < 6; ++step) {
        m_loader.NextFrame();
        if (m_loader.CheckPrefetch()) {
            ASSERT_EQ(m_loader.LoadPendingFrame(), S_OK);
        }
        // After the first switch the current frame and slot are 1, so slot (1 + 2) mod 3 = 0 must
        // hold frame 3. Slots count modulo 3 and frames modulo 5, so a frame lands in a different
        // slot after the wrap.
        const int ahead = (m_loader.GetCurrentSlot() + 2) % 3;
        expectSlotHolds(ahead, (m_loader.GetCurrentFrame() + 2) % 5);
    }
}

} // namespace
