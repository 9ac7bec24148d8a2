// The filter passes against a CPU convolution with the same border rule (edge texels repeat):
// box, Gauss and kernel filters on an impulse near a corner and in the middle, on a constant,
// and the statistics variant on a 16-bit-scaled field. One filter object serves the suite.
#include "numerics/PIV/PIVField.h"
#include "numerics/filterutilities/CNonSeparableFilter.h"
#include "tests/support/GLTest.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <vector>

namespace {

// Draws small float images through a shared CNonSeparableFilter and compares the pixels read back
// with a CPU reference. Impulses supplies the input, Run uploads it, applies the current selection
// and reads the target, and ExpectNear sets that against Convolve, which takes its weights from
// Weights1D or from a given kernel. The filter is static and outlives a single test, so each test
// makes its own selection before using it.
constexpr int kW = 11, kH = 9;

// Returns raw integer weights and leaves normalising to Convolve: 1 2 1 sums to 4, so the 2D Gauss
// of size 3 divides by 16. Outside the box type, sizes other than 3 and 5 get the 7-tap row, so a
// new size needs its own row here.
std::vector<double> Weights1D(int type, int size) {
    if (type == 0) {
        return std::vector<double>(static_cast<size_t>(size), 1.0);
    }
    if (size == 3) {
        return {1, 2, 1};
    }
    if (size == 5) {
        return {1, 4, 6, 4, 1};
    }
    return {1, 6, 15, 20, 15, 6, 1};
}

// RGBA texels, clamped borders; `kernel` (size x size, row by row) replaces the weights when
// given and is applied unnormalised.
std::vector<float> Convolve(const std::vector<float>& in, int type, int size,
                            const std::vector<float>& kernel) {
    std::vector<float> out(in.size());
    const int r = size / 2;
    const std::vector<double> w1 = Weights1D(type, size);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            for (int c = 0; c < 4; ++c) {
                double sum = 0.0, weights = 0.0;
                for (int j = -r; j <= r; ++j) {
                    for (int i = -r; i <= r; ++i) {
                        // Clamping repeats edge texels. For a 3 x 3 box at (1, 0), j = -1 and j =
                        // 0 both read row 0, so the impulse there counts twice: its first channel,
                        // 1.0, gives 2/9, about 0.222.
                        const int xx = std::clamp(x + i, 0, kW - 1);
                        const int yy = std::clamp(y + j, 0, kH - 1);
                        // The kernel is not mirrored: its first value weighs the texel at (x - r,
                        // y - r). For size 3, i = 1 and j = -1 pick index 2.
                        const double w = kernel.empty()
                                             ? w1[i + r] * w1[j + r]
                                             : kernel[static_cast<size_t>((j + r) * size + i + r)];
                        sum += w * in[4 * static_cast<size_t>(yy * kW + xx) + c];
                        weights += w;
                    }
                }
                out[4 * static_cast<size_t>(y * kW + x) + c] =
                    static_cast<float>(kernel.empty() ? sum / weights : sum);
            }
        }
    }
    return out;
}

// Each impulse has four different channel values, so swapped channels show. The one at (6, 4) lies
// far enough inside that a 7 x 7 filter spreads it over x 3 to 9 and y 1 to 7 without touching an
// edge.
std::vector<float> Impulses() {
    std::vector<float> t(4 * kW * kH, 0.0f);
    auto put = [&](int x, int y, float a, float b, float c, float d) {
        float* p = &t[4 * static_cast<size_t>(y * kW + x)];
        p[0] = a;
        p[1] = b;
        p[2] = c;
        p[3] = d;
    };
    put(1, 0, 1.0f, -2.0f, 0.5f, 3.0f); // next to the top edge
    put(6, 4, 2.0f, 1.0f, -1.0f, 0.25f);
    return t;
}

struct FilterCase {
    const char* name;
    int type, size;
    bool kernel;
};

class CFilterGLTest : public gltest::GLTest, public ::testing::WithParamInterface<FilterCase> {
public:
    // The base goes first because device() is needed next. Googletest treats the parameterised and
    // the plain tests as separate suites, so this runs once for each.
    static void SetUpTestSuite() {
        GLTest::SetUpTestSuite();
        s_filter = std::make_unique<CNonSeparableFilter>();
        ASSERT_EQ(s_filter->OnCreateDevice(device()), S_OK);
        ASSERT_EQ(s_filter->OnResetDevice(device()), S_OK);
    }
    static void TearDownTestSuite() {
        s_filter->OnLostDevice();
        s_filter->OnDestroyDevice();
        s_filter.reset();
        GLTest::TearDownTestSuite();
    }

protected:
    // The target starts at -999 in each channel, so texels the pass leaves undrawn fail the
    // comparison. When stats is given, range must point to four floats.
    static std::vector<float> Run(const std::vector<float>& in, gfx::Texture* stats = nullptr,
                                  const float* range = nullptr) {
        gfx::Ref<gfx::Texture> src = upload(kW, kH, gfx::Format::A32B32G32R32F, in,
                                            gfx::Usage::RenderTarget, gfx::Pool::Default);
        const float sentinel[4] = {-999.0f, -999.0f, -999.0f, -999.0f};
        gfx::Ref<gfx::Texture> dst = renderTarget(kW, kH, gfx::Format::A32B32G32R32F, sentinel);
        if (stats) {
            EXPECT_EQ(s_filter->ApplyEx(src, dst, range[0], range[1], range[2], range[3], stats),
                      S_OK);
        } else {
            EXPECT_EQ(s_filter->Apply(src, dst), S_OK);
        }
        return readbackAs<float>(dst);
    }
    static void ExpectNear(const std::vector<float>& got, const std::vector<float>& want,
                           double tol) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // The tolerance is relative above 1 and absolute below: with 1e-6, a wanted 3.0 allows
            // 3e-6 and a wanted 0.25 allows 1e-6. A failure leaves only this helper; the calling
            // test goes on.
            ASSERT_NEAR(got[i], want[i], tol * std::max(1.0f, std::abs(want[i])))
                << "texel " << i / 4 << " channel " << i % 4;
        }
    }
    static std::unique_ptr<CNonSeparableFilter> s_filter;
};
std::unique_ptr<CNonSeparableFilter> CFilterGLTest::s_filter;

TEST_P(CFilterGLTest, ImpulseAndConstantMatchTheCpuConvolution) {
    const FilterCase c = GetParam();
    std::vector<float> kernel;
    if (c.kernel) {
        // Seeding with the size repeats the same kernel on each run, so a failure can be
        // reproduced.
        std::mt19937 gen(static_cast<unsigned>(c.size));
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        for (int i = 0; i < c.size * c.size; ++i) {
            kernel.push_back(dist(gen));
        }
        s_filter->SelectKernel(device(), kernel.data(), c.size * c.size);
    } else {
        const int params[] = {c.size};
        s_filter->SelectFilterParams(device(), nullptr, 0, params, 1, c.type);
    }
    ASSERT_TRUE(s_filter->IsSet());
    ASSERT_EQ(s_filter->GetFilterSize(), c.size);

    const std::vector<float> impulses = Impulses();
    ExpectNear(Run(impulses), Convolve(impulses, c.type, c.size, kernel), 1e-6);
    // Normalised weights must return a constant unchanged, even at the edges. Kernels are left out
    // because they would scale 0.75 by the sum of their values.
    if (!c.kernel) {
        const std::vector<float> constant(4 * kW * kH, 0.75f);
        ExpectNear(Run(constant), constant, 1e-6);
    }
}

// clang-format off
const FilterCase kFilterCases[] = {
    {"Box3", 0, 3, false}, {"Box5", 0, 5, false},
    {"Gauss3", 1, 3, false}, {"Gauss5", 1, 5, false}, {"Gauss7", 1, 7, false},
    {"Kernel3", 2, 3, true}, {"Kernel5", 2, 5, true}, {"Kernel7", 2, 7, true},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Filters, CFilterGLTest, ::testing::ValuesIn(kFilterCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(CFilterGLTest, PassesOfTheSelection) {
    gfx::EffectHandle technique;
    int pass = -1;
    const int p5[] = {5}, p3[] = {3};
    // The pass depends on both the selection and the statistics flag: a Gauss of size 5 uses pass
    // 1, or pass 3 with statistics, and a box of size 3 uses pass 0.
    s_filter->SelectFilterParams(device(), nullptr, 0, p5, 1, 1);
    s_filter->GetPassFor(false, &technique, &pass);
    EXPECT_EQ(pass, 1);
    s_filter->GetPassFor(true, &technique, &pass);
    EXPECT_EQ(pass, 3);
    s_filter->SelectFilterParams(device(), nullptr, 0, p3, 1, 0);
    s_filter->GetPassFor(false, &technique, &pass);
    EXPECT_EQ(pass, 0);
    EXPECT_TRUE(static_cast<bool>(technique));
}

TEST_F(CFilterGLTest, StatisticsPassFiltersTheDecodedField) {
    const int p3[] = {3};
    s_filter->SelectFilterParams(device(), nullptr, 0, p3, 1, 1);
    const float scale = 4.0f;
    const float stats[4] = {0.0f, 0.0f, 0.0f, scale};
    gfx::Ref<gfx::Texture> statsTex = upload(1, 1, gfx::Format::A32B32G32R32F, stats,
                                             gfx::Usage::RenderTarget, gfx::Pool::Default);
    std::vector<float> field = Impulses();
    std::vector<float> stored(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // Encoded but kept in 32-bit floats, so no half rounding enters and the 1e-5 tolerance can
        // hold.
        stored[i] = piv::Encode16(field[i], scale);
    }
    const std::vector<float> got = Run(stored, statsTex, piv::k16BitRange);
    std::vector<float> decoded(got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // The pass writes its result still encoded, so it is decoded with the same scale before
        // being compared.
        decoded[i] = piv::Decode16(got[i], scale);
    }
    ExpectNear(decoded, Convolve(field, 1, 3, {}), 1e-5);
}

} // namespace
