// The correlation pipeline on the GPU: against its CPU copy on small pairs (every block size
// from 8 to the image, with and without mean removal and overlap), the draws each run makes,
// and the accuracy on 512 x 512 synthetic pairs of known displacement. One velocimetry object
// stays alive for the suite, so the effects compile once.
#include "numerics/PIV/PIVCpu.h"
#include "platform/os/Debug.h"
#include "tests/numerics/PIV/PIVTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using pivtest::MakePIV;
using pivtest::Options;
using pivtest::Release;

class PIVCorrelationGLTest : public gltest::GLTest {
public:
    static void SetUpTestSuite() {
        GLTest::SetUpTestSuite();
        piv::ParticleRecipe r;
        r.size = 16;
        s_keepFiles =
            pivtest::WritePair("keep", piv::MakeParticleImagePair(r, piv::UniformShift(0, 0)));
        s_keep = MakePIV(device(), s_keepFiles, {8, false, true});
    }
    static void TearDownTestSuite() {
        Release(s_keep);
        GLTest::TearDownTestSuite();
    }

protected:
    static inline pivtest::PairFiles s_keepFiles;
    static inline std::unique_ptr<PIV> s_keep;
};

int Log2(int n) {
    int p = 0;
    while ((1 << p) < n) {
        ++p;
    }
    return p;
}

struct CpuCase {
    const char* name;
    int block;
    bool removeAverage;
    bool overlap;
    double dx, dy;
};

// The cases run in one test of one suite (rather than one test each), so that the effects
// compile once for all of them.
void CheckCpuCopy(gfx::Device* device, const CpuCase& c) {
    piv::ParticleRecipe r;
    r.size = 64;
    r.seed = 3;
    r.density = 0.05;
    const piv::ImagePair pair = piv::MakeParticleImagePair(r, piv::UniformShift(c.dx, c.dy));
    const auto files = pivtest::WritePair(std::string("cpu_") + c.name, pair);
    auto p = MakePIV(device, files, {c.block, c.overlap, c.removeAverage});
    const int n = 64 / c.block;
    const int g = c.overlap ? 2 * n : n;
    EXPECT_EQ(p->GetBlockSize(), c.block);
    EXPECT_EQ(p->GetGridSize(), g);

    const std::uint64_t before = p->GetDrawCount() + p->GetFFT()->GetDrawCount();
    p->Process(device);
    bool valid = false;
    gfx::Texture* t16 = p->GetResultTexture(&valid);
    ASSERT_TRUE(valid);
    ASSERT_NE(t16, nullptr);
    gfx::SurfaceDesc desc;
    t16->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, static_cast<std::uint32_t>(g));
    EXPECT_EQ(desc.Format, gfx::Format::A16B16G16R16F);

    // Draws of one run: combine, block means (log2 b), mean removal, FFT (P + 1 per axis),
    // product, inverse FFT, swap, maximum (1 + log2 b), peak fit; then statistics
    // (max(1, log2 G)), views and the 16-bit copy.
    const int L = Log2(c.block);
    const int run =
        1 + (c.removeAverage ? L + 1 : 0) + 2 * (L + 1) + 1 + 2 * (L + 1) + 1 + (1 + L) + 1;
    const int post = std::max(1, Log2(g)) + 1 + 1;
    EXPECT_EQ(p->GetDrawCount() + p->GetFFT()->GetDrawCount() - before,
              static_cast<std::uint64_t>((c.overlap ? 2 * run + 1 : run) + post));

    const std::vector<float> gpu = pivtest::ReadField(*p);
    const std::vector<float> cpu = piv::CpuCorrelate(pair, {c.block, c.removeAverage, c.overlap});
    ASSERT_EQ(gpu.size(), cpu.size());
    for (size_t i = 0; i < gpu.size() / 4; ++i) {
        // Vectors built from the shifted blocks of the last row or column (half of each lies
        // beyond the image) rest on a weak correlation whose fit can take the other branch on
        // a rounding difference; they only need to agree roughly.
        const int x = static_cast<int>(i) % g, y = static_cast<int>(i) / g;
        const bool edge = c.overlap && (x / 2 == n - 1 || y / 2 == n - 1) && (x % 2 || y % 2);
        const double tol = edge ? 0.5 : 1e-3;
        EXPECT_NEAR(gpu[4 * i], cpu[4 * i], tol) << "dx of vector " << i;
        EXPECT_NEAR(gpu[4 * i + 1], cpu[4 * i + 1], tol) << "dy of vector " << i;
        EXPECT_NEAR(gpu[4 * i + 2], cpu[4 * i + 2], 1e-4) << "peak of vector " << i;
        EXPECT_NEAR(gpu[4 * i + 3], std::hypot(gpu[4 * i], gpu[4 * i + 1]), 1e-4);
    }
    // A second Process without changes draws nothing.
    const std::uint64_t after = p->GetDrawCount();
    p->Process(device);
    EXPECT_EQ(p->GetDrawCount(), after);
    Release(p);
}

// clang-format off
const CpuCase kCpuCases[] = {
    {"b8", 8, true, false, 1.3, -0.6},
    {"b8_overlap", 8, true, true, 1.3, -0.6},
    {"b32", 32, true, false, 2.7, 1.2},
    {"b32_no_mean_removal", 32, false, false, 2.7, 1.2},
    {"b32_overlap", 32, true, true, -3.4, 0.8},
    {"b32_overlap_no_mean_removal", 32, false, true, -3.4, 0.8},
    {"b64_whole_image", 64, true, false, 4.2, -2.5},
};
// clang-format on
TEST_F(PIVCorrelationGLTest, GpuMatchesTheCpuCopyAndDrawsItsPasses) {
    for (const CpuCase& c : kCpuCases) {
        SCOPED_TRACE(c.name);
        CheckCpuCopy(device(), c);
    }
}

TEST_F(PIVCorrelationGLTest, RunTracesItsStepsInOrder) {
    std::vector<std::string> lines;
    os::SetDebugTraceSink([&](std::string_view t) { lines.emplace_back(t); });
    s_keep->SetOverlap(true);
    s_keep->Process(device());
    s_keep->SetOverlap(false);
    os::SetDebugTraceSink({});
    std::vector<std::string> steps;
    for (const std::string& l : lines) {
        if (l.rfind("=====", 0) == 0 || l.rfind("9999", 0) == 0 || l == "Remove average\n") {
            steps.push_back(l);
        }
    }
    const std::vector<std::string> run = {"================== PIVrun\n",
                                          "Remove average\n",
                                          "================== CombineParticleImages\n",
                                          "================== BlockAvg\n",
                                          "================== RemoveAvg\n",
                                          "================== ComplexConjugateMultiplyImages\n",
                                          "================== SwapingCorrelationResult\n",
                                          "================== BlockMax\n",
                                          "================== PeakFit\n"};
    std::vector<std::string> expected = {"9999999999999999 PIVprocess\n",
                                         "================== PIV::PIVprocess\n"};
    expected.insert(expected.end(), run.begin(), run.end());
    expected.push_back("============= Make overlap\n");
    expected.insert(expected.end(), run.begin(), run.end());
    expected.push_back("================== OverlapCombine\n");
    expected.push_back("================== RenderViewTextures\n");
    EXPECT_EQ(steps, expected);
}

// --- accuracy --------------------------------------------------------------------------------

struct AccuracyCase {
    const char* name;
    piv::Displacement field;
    double maxRms;      // pixels
    double maxOutliers; // fraction of the interior vectors
};

// 512 x 512, 8-bit, 32 x 32 blocks with 50 % overlap: the RMS error over the (2N - 1)^2
// interior vectors within 1 px of the truth; vectors farther off count as outliers.
void CheckAccuracy(gfx::Device* device, const AccuracyCase& c) {
    piv::ParticleRecipe r;
    r.size = 512;
    r.seed = 17;
    const piv::ImagePair pair = piv::MakeParticleImagePair(r, c.field);
    const auto files = pivtest::WritePair(std::string("acc_") + c.name, pair);
    auto p = MakePIV(device, files, {32, true, true});
    p->Process(device);
    const std::vector<float> f = pivtest::ReadField(*p);
    const int g = p->GetGridSize();
    ASSERT_EQ(g, 32);
    double sum = 0.0;
    int used = 0, outliers = 0;
    for (int y = 0; y < g - 1; ++y) {
        for (int x = 0; x < g - 1; ++x) {
            const double px = x * 16.0 + 16.0, py = y * 16.0 + 16.0;
            const auto truth = c.field(px, py);
            const float* v = &f[4 * (static_cast<size_t>(y) * g + x)];
            const double e2 =
                (v[0] - truth[0]) * (v[0] - truth[0]) + (v[1] - truth[1]) * (v[1] - truth[1]);
            if (e2 > 1.0) {
                ++outliers;
            } else {
                sum += e2;
                ++used;
            }
        }
    }
    const double rms = std::sqrt(sum / std::max(used, 1));
    const double outlierFraction = static_cast<double>(outliers) / ((g - 1) * (g - 1));
    std::printf("[ accuracy ] %-10s RMS %.4f px, outliers %.2f %%\n", c.name, rms,
                100.0 * outlierFraction);
    EXPECT_LE(rms, c.maxRms);
    EXPECT_LE(outlierFraction, c.maxOutliers);
    Release(p);
}

// clang-format off
const AccuracyCase kAccuracyCases[] = {
    {"x0_25", piv::UniformShift(0.25, 0.0), 0.027, 0.0},
    {"x0_5", piv::UniformShift(0.5, 0.0), 0.049, 0.0},
    {"x0_75", piv::UniformShift(0.75, 0.0), 0.044, 0.0},
    {"x2_3", piv::UniformShift(2.3, 0.0), 0.052, 0.0},
    {"zero", piv::UniformShift(0.0, 0.0), 0.01, 0.0},
    {"negative", piv::UniformShift(-1.6, 0.0), 0.052, 0.0},
    {"y", piv::UniformShift(0.0, 3.4), 0.06, 0.0},
    {"diagonal", piv::UniformShift(-2.2, 1.7), 0.07, 0.0},
    // At most one vector of the 961 (0.1 %) beyond 1 px.
    {"vortex", piv::LambOseenVortex(256.0, 256.0, 60.0, 5.0), 0.143, 1.5 / 961.0},
};
// clang-format on
TEST_F(PIVCorrelationGLTest, ErrorAgainstTheKnownDisplacement) {
    for (const AccuracyCase& c : kAccuracyCases) {
        SCOPED_TRACE(c.name);
        CheckAccuracy(device(), c);
    }
}

} // namespace
