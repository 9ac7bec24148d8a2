// The velocimetry object on the GPU beyond the correlation: outlier replacement, accumulating
// smoothing, the stages each change re-runs, the 16-bit copy, view images, image loading and
// its refusals, the device life cycle and ".vf" files.
#include "numerics/PIV/PIVField.h"
#include "numerics/PIV/VFFile.h"
#include "platform/assets/Image.h"
#include "platform/math/Math.h"
#include "platform/os/Debug.h"
#include "platform/os/Memory.h"
#include "platform/os/Modal.h"
#include "tests/numerics/PIV/PIVTestSupport.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

using pivtest::MakePIV;
using pivtest::Release;

// Builds a g x g field in the layout of the result texture: four floats per vector holding dx, dy,
// the correlation peak and the length. The peak is the same 0.2 everywhere, so a field can be
// compared whole after a stage has run.
std::vector<float> Uniform(int g, float dx, float dy) {
    std::vector<float> f(4 * static_cast<size_t>(g) * g);
    for (int i = 0; i < g * g; ++i) {
        f[4 * i] = dx;
        f[4 * i + 1] = dy;
        f[4 * i + 2] = 0.2f;
        f[4 * i + 3] = std::hypot(dx, dy);
    }
    return f;
}

// Overwrites one vector in row-major order: with g = 8, (0, 7) starts at float 4 * 56 = 224. The
// length is recomputed to stay consistent with dx and dy, while the peak keeps its old value, so a
// repaired field can equal a uniform one in all four channels.
void Put(std::vector<float>& f, int g, int x, int y, float dx, float dy) {
    float* t = &f[4 * (static_cast<size_t>(y) * g + x)];
    t[0] = dx;
    t[1] = dy;
    t[3] = std::hypot(dx, dy);
}

// The tests make their own objects and share the image files. s_keep is used by none of them; it
// stays alive for the suite so that the compiled effects do too, and each further object is cheap
// to make.
class PIVPostProcessGLTest : public gltest::GLTest {
public:
    static void SetUpTestSuite() {
        GLTest::SetUpTestSuite();
        // An empty sink swallows the debug trace of the whole suite. It is set before the first
        // object is made and taken away again after that object is released.
        os::SetDebugTraceSink([](std::string_view) {});
        piv::ParticleRecipe r;
        r.size = 64;
        s_files =
            pivtest::WritePair("post", piv::MakeParticleImagePair(r, piv::UniformShift(1, 0)));
        s_keep = MakePIV(device(), s_files, {8, false, true});
    }
    static void TearDownTestSuite() {
        // The object was made on the suite's device, so it has to go before the base class tears
        // down.
        Release(s_keep);
        os::SetDebugTraceSink({});
        GLTest::TearDownTestSuite();
    }

protected:
    void SetUp() override {
        GLTest::SetUp();
        // Messages go to a recorder that tests can inspect. The pointer refers to a member of the
        // fixture, so TearDown must clear it before the fixture is destroyed.
        os::SetModal(&m_modal);
    }
    void TearDown() override {
        os::SetModal(nullptr);
        GLTest::TearDown();
    }
    // Reads the statistics texture as a flat list of floats, indexed by the piv::kStat constants.
    // The range output is required by the call but not used here.
    static std::vector<float> Stats(PIV& p) {
        float range = 0.0f;
        return readbackAs<float>(p.GetStatisticsTexture(&range));
    }
    // Stops at the first differing float, since one wrong texel usually means many. A failed
    // ASSERT leaves this helper but not the calling test, which goes on.
    static void ExpectField(const std::vector<float>& got, const std::vector<float>& want,
                            double tol) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_NEAR(got[i], want[i], tol) << "texel " << i / 4 << " channel " << i % 4;
        }
    }
    // Counts the object's own draws. Those of its FFT have a separate counter and would have to be
    // added for a run that correlates.
    std::uint64_t Draws(PIV& p) const { return p.GetDrawCount(); }

    os::ScriptedModal m_modal;
    static inline pivtest::PairFiles s_files;
    static inline std::unique_ptr<PIV> s_keep;
};

// Uploads a field in place of a correlation result, so the outliers are known exactly: one in the
// interior and two in corners, where fewer neighbours are at hand to judge and replace them.
TEST_F(PIVPostProcessGLTest, InjectedOutliersAreReplaced) {
    auto p = MakePIV(device(), s_files, {8, false, true});
    const int g = p->GetGridSize();
    ASSERT_EQ(g, 8);
    std::vector<float> field = Uniform(g, 1.5f, -0.5f);
    Put(field, g, 3, 3, 9.0f, 4.0f);
    Put(field, g, 0, 7, -6.0f, 2.0f);
    Put(field, g, 7, 0, 0.0f, -8.0f);
    p->SetRemoveOutliers(true);
    ASSERT_EQ(p->UploadRawField(field.data()), S_OK);
    p->Process(device());
    // All three must come back as the value around them, and the 61 good vectors must stay as they
    // were.
    ExpectField(pivtest::ReadField(*p), Uniform(g, 1.5f, -0.5f), 1e-5);
    const std::vector<float> stats = Stats(*p);
    // The statistics describe the raw field, outliers included: (91.5 + 9 - 6) / 64 = 1.4765625
    // and not the 1.5 of the repaired field.
    EXPECT_NEAR(stats[piv::kStatMeanDx], (61 * 1.5 + 9 - 6 + 0) / 64.0, 1e-5);
    EXPECT_GT(stats[piv::kStatOutlierLimit], 0.0f);
    EXPECT_FLOAT_EQ(stats[piv::kStatScale], std::hypot(9.0f, 4.0f)); // the largest length
    // Off again: the raw field with its outliers is the result.
    p->SetRemoveOutliers(false);
    p->Process(device());
    // Replacement must leave the uploaded field intact, because switching it off brings the field
    // back without another upload.
    ExpectField(pivtest::ReadField(*p), field, 1e-6);
    Release(p);
}

// Neither field has any spread, which makes divisions by a deviation or by the largest length a
// risk. Non-finite values would show up in the result, the statistics or the 16-bit copy.
TEST_F(PIVPostProcessGLTest, ZeroAndUniformFieldsStayFinite) {
    auto p = MakePIV(device(), s_files, {8, true, true});
    const int g = p->GetGridSize();
    ASSERT_EQ(g, 16);
    for (const auto& field : {Uniform(g, 0.0f, 0.0f), Uniform(g, 2.0f, -1.0f)}) {
        p->SetRemoveOutliers(true);
        ASSERT_EQ(p->UploadRawField(field.data()), S_OK);
        p->Process(device());
        // The outlier limit is 0 for such a field, and still no vector may be taken for an outlier
        // and changed.
        ExpectField(pivtest::ReadField(*p), field, 1e-6);
        for (float s : Stats(*p)) {
            EXPECT_TRUE(std::isfinite(s));
        }
        EXPECT_EQ(Stats(*p)[piv::kStatOutlierLimit], 0.0f);
        bool valid = false;
        // The 16-bit copy is decoded with the scale, the largest length, which is 0 for the zero
        // field. A division by it would appear here as infinity or NaN.
        const std::vector<std::uint16_t> h = readbackAs<std::uint16_t>(p->GetResultTexture(&valid));
        for (std::uint16_t v : h) {
            EXPECT_TRUE(std::isfinite(math::Float16To32(v)));
        }
    }
    Release(p);
}

// Tells by the number of draws which stages run again after a change. An uploaded field stands in
// for the correlation, so the counts cover just the stages behind it.
TEST_F(PIVPostProcessGLTest, SmoothingAccumulatesAndChangesRerunTheirStages) {
    auto p = MakePIV(device(), s_files, {8, false, true});
    const int g = p->GetGridSize();
    const std::vector<float> constant = Uniform(g, 2.0f, 1.0f);
    p->SetRemoveOutliers(true);
    ASSERT_EQ(p->UploadRawField(constant.data()), S_OK);
    p->Process(device());
    EXPECT_TRUE(m_modal.records().empty());
    p->EnableFilter(true); // no filter object yet: nothing
    const int params[] = {3};
    ASSERT_TRUE(p->SetFilter(nullptr, 0, params, 1, 1));
    int count = -1;
    EXPECT_FALSE(p->GetFilterPassCount(&count)); // set, not yet enabled
    // Each EnableFilter(true) asks for one more pass on top of the smoothed field, so the count
    // climbs 1, 2, 3. A constant field must survive all of them, also at the border, where part of
    // the filter window lies outside.
    for (int pass = 1; pass <= 3; ++pass) {
        p->EnableFilter(true);
        p->Process(device());
        EXPECT_TRUE(p->GetFilterPassCount(&count));
        EXPECT_EQ(count, pass);
        ExpectField(pivtest::ReadField(*p), constant, 1e-5);
    }
    gfx::Texture* filtered = nullptr;
    EXPECT_TRUE(p->GetFilteredTexture(&filtered));
    // Once a pass has run, the smoothed texture is what callers get as the current result.
    EXPECT_EQ(filtered, p->GetCurrentResultTexture());

    // The statistics are reduced by halving the grid, 8 -> 4 -> 2 -> 1, one draw each.
    const int statistics = 3; // log2 8
    std::uint64_t before = Draws(*p);
    p->SetOutliersThreshold(1.5f); // statistics, outliers (2), one smoothing, views, 16-bit
    p->Process(device());
    // 3 + 2 + 1 + 1 + 1 = 8 draws. The input of the smoothing has changed, so the three
    // accumulated passes are dropped and a single one is made, which the count of 1 below
    // confirms.
    EXPECT_EQ(Draws(*p) - before, static_cast<std::uint64_t>(statistics + 2 + 1 + 1 + 1));
    EXPECT_TRUE(p->GetFilterPassCount(&count));
    EXPECT_EQ(count, 1);
    before = Draws(*p);
    p->SetMeasurementError(1e-4f); // all but the statistics
    p->Process(device());
    // Two outlier draws, one smoothing, the views and the 16-bit copy. The measurement error
    // doesn't enter the statistics, so their three draws are saved.
    EXPECT_EQ(Draws(*p) - before, 5u);
    before = Draws(*p);
    p->SetVectorLength(3.0f); // the views only
    p->Process(device());
    EXPECT_EQ(Draws(*p) - before, 1u);
    before = Draws(*p);
    // Nothing has changed since the last run, so Process must cost no draw.
    p->Process(device());
    EXPECT_EQ(Draws(*p), before);

    // A refused selection leaves the filter not set; enabling it then warns.
    const int params9[] = {9};
    EXPECT_FALSE(p->SetFilter(nullptr, 0, params9, 1, 1));
    // Drops earlier records so that the size check below counts the warning alone.
    m_modal.clearRecords();
    p->EnableFilter(true);
    ASSERT_EQ(m_modal.records().size(), 1u);
    EXPECT_EQ(m_modal.records()[0].text, "Filter is not set");
    EXPECT_EQ(m_modal.records()[0].caption, "Warning");
    Release(p);
}

TEST_F(PIVPostProcessGLTest, SixteenBitCopyDecodesWithinHalfPrecision) {
    piv::ParticleRecipe r;
    r.size = 64;
    r.seed = 9;
    const auto files =
        pivtest::WritePair("half", piv::MakeParticleImagePair(r, piv::UniformShift(2.3, -1.1)));
    auto p = MakePIV(device(), files, {16, true, true});
    p->Process(device());
    const std::vector<float> field = pivtest::ReadField(*p);
    bool valid = false;
    const std::vector<std::uint16_t> h = readbackAs<std::uint16_t>(p->GetResultTexture(&valid));
    ASSERT_TRUE(valid);
    // The copy can be decoded only with the scale of the same run, so both are read after one
    // Process.
    const float scale = Stats(*p)[piv::kStatScale];
    ASSERT_EQ(h.size(), field.size());
    // The tolerance of |v| / 512 is twice the relative step of 2^-10, about 0.0045 for a dx of
    // 2.3. The added 1e-6 covers values at or near zero, where a relative bound would vanish.
    for (size_t i = 0; i < h.size(); ++i) {
        // llvmpipe truncates to half: one step of relative 2^-10.
        EXPECT_NEAR(piv::Decode16(math::Float16To32(h[i]), scale), field[i],
                    std::abs(field[i]) / 512.0 + 1e-6)
            << i;
    }
    Release(p);
}

TEST_F(PIVPostProcessGLTest, ViewImagesAreDrawnWithAndWithoutStatistics) {
    auto p = MakePIV(device(), s_files, {8, false, true});
    // Both variants run on the same object, so the second round also covers switching after views
    // have been drawn.
    for (bool statistics : {false, true}) {
        ASSERT_EQ(p->SetViewTextures(statistics), S_OK);
        p->Process(device());
        for (int i = 0; i < 3; ++i) {
            bool valid = false;
            gfx::Texture* view = p->GetViewTexture(&valid, i);
            ASSERT_TRUE(valid && view);
            const std::vector<std::uint8_t> px = readback(view);
            // Starts at the alpha byte of the first texel and steps by texel. An alpha of 255
            // throughout shows that the drawing covers the whole view.
            for (size_t k = 3; k < px.size(); k += 4) {
                ASSERT_EQ(px[k], 255) << "view " << i << " texel " << k / 4;
            }
        }
    }
    bool valid = false;
    // Indices 3 and 4 are valid besides the three drawn views; 5 is past the end and gives null.
    EXPECT_NE(p->GetViewTexture(&valid, 3), nullptr);
    EXPECT_NE(p->GetViewTexture(&valid, 4), nullptr);
    EXPECT_EQ(p->GetViewTexture(&valid, 5), nullptr);
    Release(p);
}

TEST_F(PIVPostProcessGLTest, BlockSizeLimitsWithImages) {
    auto p = MakePIV(device(), s_files, {8, false, true});
    // Sizes outside the range from 8 to the image width are not taken over: 4 leaves 8, and 128
    // ends at the 64 of the image. A block as large as the image gives a grid of 64 / 64 = 1.
    p->SetBlockSize(4);
    EXPECT_EQ(p->GetBlockSize(), 8);
    p->SetBlockSize(128);
    EXPECT_EQ(p->GetBlockSize(), 64);
    EXPECT_EQ(p->GetGridSize(), 1);
    p->Process(device());
    bool valid = false;
    EXPECT_NE(p->GetResultTexture(&valid), nullptr);
    const std::vector<float> f = pivtest::ReadField(*p);
    // One vector of four floats is the smallest field the later stages have to handle. It should
    // still find the shift of 1 pixel.
    ASSERT_EQ(f.size(), 4u);
    EXPECT_NEAR(f[0], 1.0, 0.2);
    Release(p);
}

// --- loading -------------------------------------------------------------------------------

struct BadInput {
    const char* name;
    // Called inside the test rather than when the table is built, so files are written, and the
    // memory budget lowered, just for the case that needs it.
    std::function<pivtest::PairFiles()> make;
    const char* reason; // part of the message
};

// Contents don't matter to the loading tests, so the two images are of unshifted particles and
// differ between calls in size alone.
piv::ImagePair Pair(int size) {
    piv::ParticleRecipe r;
    r.size = size;
    return piv::MakeParticleImagePair(r, piv::UniformShift(0, 0));
}

std::string WriteBytes(const std::string& name, const std::string& bytes) {
    const std::string path = pivtest::TempPath(name);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the path is handed out.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Particle recipes have a single size and yield square images; this writes a flat grey image of
// any width and height.
std::string WriteRgbaPng(const std::string& name, std::uint32_t w, std::uint32_t h) {
    const std::string path = pivtest::TempPath(name);
    std::vector<std::uint8_t> rgba(4 * static_cast<size_t>(w) * h, 128);
    EXPECT_EQ(assets::SavePng(path, w, h, rgba.data()), S_OK);
    return path;
}

// Loading needs no effect: a suite of its own, without the compiled velocimetry object.
class PIVLoadGLTest : public gltest::GLTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(PIVLoadGLTest, BadPairsAreRefusedWithAReason) {
    const BadInput& c = GetParam();
    const pivtest::PairFiles files = c.make();
    PIV p;
    // Must come before the load, which compares the image width with the block: 16 is too narrow
    // for 32, while the other sizes in the table pass this check.
    p.SetBlockSize(32);
    const HRESULT hr = p.Load2PIVImages_Unsafe(device(), files.path0.c_str(), files.path1.c_str());
    // Restored right after the load and before any check, so the case that lowers the budget can't
    // affect the tests that follow.
    os::SetTextureMemoryBudget(os::kDefaultTextureMemoryBudget);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_FALSE(p.IsLoaded());
    EXPECT_NE(p.GetLastError().find(c.reason), std::string::npos) << p.GetLastError();
    bool valid = true;
    EXPECT_EQ(p.GetViewTexture(&valid, 3), nullptr);
}

// Each entry breaks one condition and keeps the others, so that the expected part of the message
// points to the check that refused the pair.
const BadInput kBadInputs[] = {
    {"Missing",
     [] {
         return pivtest::PairFiles{pivtest::TempPath("none_0.png"),
                                   pivtest::TempPath("none_1.png")};
     },
     "none_0.png"},
    {"NotAnImage",
     [] {
         // The first file is a good image, so the message has to name the second.
         auto f = pivtest::WritePair("ok64", Pair(64));
         return pivtest::PairFiles{f.path0, WriteBytes("text.png", "not an image at all")};
     },
     "text.png"},
    {"Truncated",
     [] {
         // Half of a valid PNG keeps its signature and header, so the failure comes while decoding
         // rather than from an unknown format.
         auto f = pivtest::WritePair("trunc", Pair(64));
         std::ifstream in(f.path1, std::ios::binary);
         std::string bytes((std::istreambuf_iterator<char>(in)), {});
         return pivtest::PairFiles{f.path0,
                                   WriteBytes("trunc_cut.png", bytes.substr(0, bytes.size() / 2))};
     },
     "trunc_cut.png"},
    {"SizesDiffer",
     [] {
         // Both files load on their own; what is wrong is their combination, 64 against 128.
         auto a = pivtest::WritePair("a64", Pair(64));
         auto b = pivtest::WritePair("b128", Pair(128));
         return pivtest::PairFiles{a.path0, b.path1};
     },
     "differ"},
    {"NotSquare",
     [] {
         // 128 and 64 are both powers of two, which leaves the shape as the sole reason.
         return pivtest::PairFiles{WriteRgbaPng("wide_0.png", 128, 64),
                                   WriteRgbaPng("wide_1.png", 128, 64)};
     },
     "square"},
    {"NotPowerOfTwo",
     [] {
         // 96 is square, wider than the block of 32 and a multiple of it, yet not a power of two.
         return pivtest::PairFiles{WriteRgbaPng("npot_0.png", 96, 96),
                                   WriteRgbaPng("npot_1.png", 96, 96)};
     },
     "power-of-two"},
    {"NarrowerThanTheBlock", [] { return pivtest::WritePair("p16", Pair(16)); }, "narrower"},
    {"BeyondTheMemoryBudget",
     [] {
         os::SetTextureMemoryBudget(1u << 20);
         return pivtest::WritePair("p256", Pair(256));
     },
     "at most"},
};
// The entry's name becomes part of the test name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Inputs, PIVLoadGLTest, ::testing::ValuesIn(kBadInputs),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(PIVPostProcessGLTest, SingleImagesMustMatchTheirPartner) {
    const auto small = pivtest::WritePair("single32", Pair(32));
    PIV p;
    p.SetBlockSize(8);
    ASSERT_EQ(p.Load2PIVImages_Unsafe(device(), s_files.path0.c_str(), s_files.path1.c_str()),
              S_OK);
    EXPECT_TRUE(p.IsLoaded());
    EXPECT_EQ(p.GetImageSize(), 64);
    // A single image of another size is accepted, but the pair no longer matches and counts as not
    // loaded. The size already follows the new image, giving a grid of 32 / 8 = 4, and loading its
    // partner completes the pair.
    ASSERT_EQ(p.LoadSingleImage_Unsafe(device(), small.path1.c_str(), 1), S_OK);
    EXPECT_FALSE(p.IsLoaded());
    EXPECT_EQ(p.GetImageSize(), 32);
    EXPECT_EQ(p.GetGridSize(), 4);
    ASSERT_EQ(p.LoadSingleImage_Unsafe(device(), small.path0.c_str(), 0), S_OK);
    EXPECT_TRUE(p.IsLoaded());
    // Just 0 and 1 are image indices.
    EXPECT_EQ(p.LoadSingleImage_Unsafe(device(), small.path0.c_str(), 2), E_INVALIDARG);
}

TEST_F(PIVPostProcessGLTest, LostAndResetLeakNothingAndRunAgain) {
    // Taken before the object exists, so the suite's own resources are part of the baseline and
    // the comparison after the loss sees this object's alone.
    const std::size_t before = device()->CountLiveDefaultPoolResources();
    auto p = MakePIV(device(), s_files, {8, true, true});
    const gfx::SurfaceDesc bb = device()->GetBackBufferDesc();
    // A second reset without a loss releases what the first one made.
    ASSERT_EQ(p->OnResetDevice(device(), &bb), S_OK);
    const int params[] = {3};
    ASSERT_TRUE(p->SetFilter(nullptr, 0, params, 1, 1));
    // Smoothing, overlap and views with statistics are all on, so that their textures exist too
    // when the device is lost.
    p->EnableFilter(true);
    ASSERT_EQ(p->SetViewTextures(true), S_OK);
    p->Process(device());
    bool valid = false;
    EXPECT_NE(p->GetResultTexture(&valid), nullptr);
    p->OnLostDevice();
    EXPECT_EQ(p->GetResultTexture(&valid), nullptr);
    EXPECT_FALSE(valid);
    EXPECT_EQ(device()->CountLiveDefaultPoolResources(), before)
        << fmt::format("{}", fmt::join(device()->DescribeLiveDefaultPoolResources(), "\n"));
    // Process without targets draws nothing and gives no result.
    p->Process(device());
    EXPECT_EQ(p->GetResultTexture(&valid), nullptr);
    // The images outlive a loss: a reset is enough to run again, without loading them anew.
    ASSERT_EQ(p->OnResetDevice(device(), &bb), S_OK);
    p->Process(device());
    EXPECT_NE(p->GetResultTexture(&valid), nullptr);
    EXPECT_TRUE(valid);
    // Teardown goes in the order lost, then destroyed; coming back takes the reverse, create and
    // then reset.
    p->OnLostDevice();
    p->OnDestroyDevice();
    // A new device creation reloads the released images from their paths.
    ASSERT_EQ(p->OnCreateDevice(device(), &bb), S_OK);
    ASSERT_EQ(p->OnResetDevice(device(), &bb), S_OK);
    p->Process(device());
    EXPECT_NE(p->GetResultTexture(&valid), nullptr);
    Release(p);
}

// --- .vf files -----------------------------------------------------------------------------

std::vector<std::uint8_t> FileBytes(const std::string& path) {
    // A file that can't be opened yields an empty vector, which then fails the size checks of the
    // caller.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(PIVPostProcessGLTest, VFFilesOfBothFormatsAndTheirRefusals) {
    piv::ParticleRecipe r;
    r.size = 512;
    const auto files =
        pivtest::WritePair("vf512", piv::MakeParticleImagePair(r, piv::UniformShift(1.2, 0.4)));
    auto p = MakePIV(device(), files, {32, false, true});
    const std::string dir = pivtest::TempPath("vf");
    std::filesystem::create_directories(dir);

    // Before the first run there is no field to write.
    p->SaveVFAs(true, (dir + "/early").c_str());
    EXPECT_FALSE(std::filesystem::exists(dir + "/early.vf"));
    ASSERT_EQ(m_modal.records().size(), 1u);
    EXPECT_EQ(m_modal.records()[0].text, "Impossible to save VF into the specified file");
    EXPECT_EQ(m_modal.records()[0].caption, "Error");
    m_modal.clearRecords();

    // Blocks of 32 on 512 pixels give a grid of 16, and overlap doubles it to 32.
    for (bool overlap : {false, true}) {
        p->SetOverlap(overlap);
        p->Process(device());
        const int g = overlap ? 32 : 16;
        const std::vector<float> field = pivtest::ReadField(*p);
        const std::string base = dir + (overlap ? "/overlap" : "/plain");
        // The first name has no extension and gets ".vf"; the second already ends in it and must
        // not get another. Both are read back under those names.
        p->SaveVFAs(true, base.c_str());
        p->SaveVFAs(false, (base + "16.vf").c_str());
        EXPECT_TRUE(m_modal.records().empty());
        const std::vector<std::uint8_t> b32 = FileBytes(base + ".vf");
        const std::vector<std::uint8_t> b16 = FileBytes(base + "16.vf");
        // 9 header bytes plus g * g * 4 floats: 9 + 4096 = 4105 for a grid of 16, 9 + 16384 =
        // 16393 for 32.
        EXPECT_EQ(b32.size(), overlap ? 16393u : 4105u);
        // Half the texel bytes, plus 16 for the statistics needed to decode them: 9 + 2048 + 16 =
        // 2073 and 9 + 8192 + 16 = 8217.
        EXPECT_EQ(b16.size(), overlap ? 8217u : 2073u);
        // Width and height as little-endian 32-bit numbers, then the bits per channel. Both grids
        // are below 256, so the low byte holds the whole value.
        const std::uint8_t header[9] = {
            static_cast<std::uint8_t>(g), 0, 0, 0, static_cast<std::uint8_t>(g), 0, 0, 0, 32};
        // The comparison below reads nine bytes, so a shorter file has to stop the test first.
        ASSERT_GE(b32.size(), 9u);
        EXPECT_TRUE(std::equal(header, header + 9, b32.begin()));
        EXPECT_EQ(b16[8], 16);
        piv::VFField f;
        ASSERT_TRUE(piv::ReadVF(base + ".vf", f));
        // The 32-bit format stores the floats as they are, so they must match exactly, while the
        // 16-bit values below get the half-precision tolerance.
        EXPECT_EQ(f.texels, field);
        ASSERT_TRUE(piv::ReadVF(base + "16.vf", f));
        const std::vector<float> stats = Stats(*p);
        EXPECT_TRUE(std::equal(stats.begin(), stats.end(), f.statistics));
        for (size_t i = 0; i < field.size(); ++i) {
            EXPECT_NEAR(f.texels[i], field[i], std::abs(field[i]) / 512.0 + 1e-6);
        }
    }

    // One smoothing pass: the 32-bit file holds the smoothed field.
    const int params[] = {3};
    ASSERT_TRUE(p->SetFilter(nullptr, 0, params, 1, 0));
    p->EnableFilter(true);
    p->Process(device());
    p->SaveVFAs(true, (dir + "/smooth.vf").c_str());
    piv::VFField f;
    ASSERT_TRUE(piv::ReadVF(dir + "/smooth.vf", f));
    EXPECT_EQ(f.texels, pivtest::ReadField(*p));

    // A missing folder and a name beyond 256 characters: the message and no file.
    p->SaveVFAs(true, (dir + "/missing/field").c_str());
    // Saving must not create folders that are missing.
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
    // The 260 letters alone exceed the limit, whatever the length of the folder path.
    const std::string longName = dir + "/" + std::string(260, 'n');
    p->SaveVFAs(true, longName.c_str());
    ASSERT_EQ(m_modal.records().size(), 2u);
    for (const auto& rec : m_modal.records()) {
        EXPECT_EQ(rec.text, "Impossible to save VF into the specified file");
    }
    // An empty name writes nothing and says nothing.
    m_modal.clearRecords();
    p->SaveVFAs(true, "");
    p->SaveVFAs(true, nullptr);
    EXPECT_TRUE(m_modal.records().empty());
    Release(p);
}

} // namespace

namespace {

// A device reset before any image (the first pair failed to load) must not leave the object
// unable to run once a pair loads.
TEST_F(PIVPostProcessGLTest, ImagesLoadedAfterTheDeviceCanRun) {
    // Here the reset comes before any image, when the image size is still unknown. No further
    // reset follows the successful load, so the load or Process must itself provide what depends
    // on that size.
    PIV p;
    p.SetBlockSize(8);
    const gfx::SurfaceDesc bb = device()->GetBackBufferDesc();
    ASSERT_EQ(p.OnCreateDevice(device(), &bb), S_OK);
    ASSERT_EQ(p.OnResetDevice(device(), &bb), S_OK);
    // The failed load must leave the object in a state from which the next one succeeds.
    EXPECT_TRUE(FAILED(p.Load2PIVImages_Unsafe(device(), "missing_0.png", "missing_1.png")));
    ASSERT_EQ(p.Load2PIVImages_Unsafe(device(), s_files.path0.c_str(), s_files.path1.c_str()),
              S_OK);
    p.Process(device());
    bool valid = false;
    EXPECT_NE(p.GetResultTexture(&valid), nullptr);
    EXPECT_TRUE(valid);
    p.OnLostDevice();
    p.OnDestroyDevice();
}

} // namespace
