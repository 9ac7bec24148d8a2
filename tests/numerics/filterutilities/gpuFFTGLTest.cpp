// The block FFT on the GPU against a direct DFT with the same sign, whole-texture and block-wise,
// square and not; forward then inverse; Parseval; the shifted first pass; the exchange of
// textures. One FFT object stays alive for the suite, so "fft.fx" compiles once.
#include "numerics/filterutilities/gpuFFT.h"
#include "tests/support/GLTest.h"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {

using Complex = std::complex<double>;

// One transform to test: texture size in texels, then block lengths. The fields are filled by
// position in kCases and in calls such as Make({W, W, L, L}), so their order matters. {64, 64, 8,
// 8} stands for 64 separate 8 x 8 transforms.
struct Case {
    int width, height, lengthX, lengthY;
};

// Two complex values per texel: (r + i g) and (b + i a).
struct Plane {
    int w = 0, h = 0;
    // Both arrays are row-major with stride w and begin empty; at() does no range check, so they
    // must hold w * h values before it is used.
    std::vector<Complex> v[2];
    Complex& at(int c, int x, int y) { return v[c][static_cast<size_t>(y) * w + x]; }
    const Complex& at(int c, int x, int y) const { return v[c][static_cast<size_t>(y) * w + x]; }
};

// Needs 4 * w * h floats in t. Texel 1, for example, sends t[4], t[5] to v[0][1] and t[6], t[7] to
// v[1][1].
Plane FromTexels(const std::vector<float>& t, int w, int h) {
    Plane p{w, h, {}};
    for (int c = 0; c < 2; ++c) {
        p.v[c].resize(static_cast<size_t>(w) * h);
    }
    for (int i = 0; i < w * h; ++i) {
        p.v[0][i] = Complex(t[4 * i], t[4 * i + 1]);
        p.v[1][i] = Complex(t[4 * i + 2], t[4 * i + 3]);
    }
    return p;
}

// Separable block DFT with exp(sign 2 pi i kn / L) along x then y.
Plane BlockDft(const Plane& in, int lx, int ly, double sign) {
    // The copies just give both planes the right size; their values are all overwritten below. The
    // second pass reads tmp, so it works on finished row sums.
    Plane tmp = in, out = in;
    for (int c = 0; c < 2; ++c) {
        for (int y = 0; y < in.h; ++y) {
            for (int x = 0; x < in.w; ++x) {
                // Start of the block that holds x; x - s0 is then the frequency within it. With lx
                // = 8, x = 13 gives s0 = 8 and frequency 5. The length must divide the side, or s0
                // + n would run past the row.
                const int s0 = (x / lx) * lx;
                Complex sum = 0.0;
                for (int n = 0; n < lx; ++n) {
                    // The sum is left unscaled, so a forward and an inverse pass together multiply
                    // the input by lx * ly.
                    sum += in.at(c, s0 + n, y) *
                           std::polar(1.0, sign * 2.0 * std::numbers::pi * (x - s0) * n / lx);
                }
                tmp.at(c, x, y) = sum;
            }
        }
        for (int y = 0; y < in.h; ++y) {
            for (int x = 0; x < in.w; ++x) {
                const int s0 = (y / ly) * ly;
                Complex sum = 0.0;
                for (int n = 0; n < ly; ++n) {
                    sum += tmp.at(c, x, s0 + n) *
                           std::polar(1.0, sign * 2.0 * std::numbers::pi * (y - s0) * n / ly);
                }
                out.at(c, x, y) = sum;
            }
        }
    }
    return out;
}

// A fixed seed repeats the same values in [-1, 1) on each run, so a failure can be reproduced.
std::vector<float> RandomTexels(int w, int h, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> t(4 * static_cast<size_t>(w) * h);
    for (float& x : t) {
        x = dist(gen);
    }
    return t;
}

// Gives 0 for a plane without values, which is why the caller puts a floor under the tolerance.
double MaxAbs(const Plane& p) {
    double m = 0.0;
    for (int c = 0; c < 2; ++c) {
        for (const Complex& z : p.v[c]) {
            m = std::max(m, std::abs(z));
        }
    }
    return m;
}

// The tolerance follows the largest expected magnitude, with a floor of 1, so small bins are not
// held to their own size. Sizes come from got, and want must match. A failed ASSERT leaves this
// helper, not the calling test, so later checks still run.
void ExpectPlanesNear(const Plane& got, const Plane& want, double relTol, const char* what) {
    const double tol = relTol * std::max(1.0, MaxAbs(want));
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < got.w * got.h; ++i) {
            ASSERT_LE(std::abs(got.v[c][i] - want.v[c][i]), tol)
                << what << ": value " << c << " of texel (" << i % got.w << ", " << i / got.w
                << ")";
        }
    }
}

class gpuFFTGLTest : public gltest::GLTest {
public:
    // This static function hides the one of the base class, which is therefore called by hand, and
    // first, because the device is used right after it.
    static void SetUpTestSuite() {
        GLTest::SetUpTestSuite();
        s_keep = std::make_unique<gpuFFT>(8, 8, 8, 8);
        ASSERT_EQ(s_keep->OnCreateDevice(device()), S_OK);
        ASSERT_EQ(s_keep->OnResetDevice(device()), S_OK);
    }
    // Undoes the setup in reverse: the FFT lets go of its device objects before the base class is
    // torn down.
    static void TearDownTestSuite() {
        s_keep->OnLostDevice();
        s_keep->OnDestroyDevice();
        s_keep.reset();
        GLTest::TearDownTestSuite();
    }

protected:
    // EXPECT is used because ASSERT needs a function that returns void; a failing call is reported
    // and the object is still returned.
    static std::unique_ptr<gpuFFT> Make(const Case& c) {
        auto fft = std::make_unique<gpuFFT>(c.width, c.height, c.lengthX, c.lengthY);
        EXPECT_EQ(fft->OnCreateDevice(device()), S_OK);
        EXPECT_EQ(fft->OnResetDevice(device()), S_OK);
        return fft;
    }
    // Four floats per texel match RandomTexels. The render-target usage is needed because the
    // tests pass the same texture as source and destination.
    static gfx::Ref<gfx::Texture> Upload(const std::vector<float>& t, int w, int h) {
        return upload(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                      gfx::Format::A32B32G32R32F, t, gfx::Usage::RenderTarget, gfx::Pool::Default);
    }
    static Plane Read(gfx::Texture* t, int w, int h) {
        return FromTexels(readbackAs<float>(t), w, h);
    }
    // Takes the pointer by reference and leaves it null, after the lost and destroy calls in the
    // same order as the suite teardown.
    static void Release(std::unique_ptr<gpuFFT>& fft) {
        fft->OnLostDevice();
        fft->OnDestroyDevice();
        fft.reset();
    }

    static std::unique_ptr<gpuFFT> s_keep;
};
std::unique_ptr<gpuFFT> gpuFFTGLTest::s_keep;

// GoogleTest runs the suite setup and teardown once for this suite and once for the plain fixture,
// so s_keep is built anew for each.
class gpuFFTCaseGLTest : public gpuFFTGLTest, public ::testing::WithParamInterface<Case> {};

TEST_P(gpuFFTCaseGLTest, MatchesTheDirectDftBothWays) {
    const Case c = GetParam();
    auto fft = Make(c);
    // The seed depends on the width alone: both 64 x 64 cases use seed 75 and so transform the
    // same texels with different block lengths.
    const std::vector<float> texels = RandomTexels(c.width, c.height, 11u + c.width);
    const Plane input = FromTexels(texels, c.width, c.height);
    // Rounding error grows with the number of stages, so the tolerance does too: 1e-5 for L = 2
    // and 9e-5 for L = 512.
    const double tol =
        1e-5 * std::max(1.0, std::log2(static_cast<double>(std::max(c.lengthX, c.lengthY))));

    gfx::Ref<gfx::Texture> tex = Upload(texels, c.width, c.height);
    ASSERT_EQ(fft->FFT2D(tex, tex, 0, 1.0f, 1.0f), S_OK);
    const Plane forward = Read(tex, c.width, c.height);
    // Direction 0 is the transform with the plus sign in the exponent; direction 1 below has the
    // minus sign.
    const Plane expected = BlockDft(input, c.lengthX, c.lengthY, +1.0);
    ExpectPlanesNear(forward, expected, tol, "forward");

    // Parseval, per block pair of values: sum |X|^2 = Lx Ly sum |x|^2 over the texture.
    double energyIn = 0.0, energyOut = 0.0;
    for (int k = 0; k < 2; ++k) {
        for (size_t i = 0; i < input.v[k].size(); ++i) {
            energyIn += std::norm(input.v[k][i]);
            energyOut += std::norm(forward.v[k][i]);
        }
    }
    // The factor is the same in each block, so one ratio serves the whole texture. With 8 x 8
    // blocks the energy must grow 64 times.
    EXPECT_NEAR(energyOut / (energyIn * c.lengthX * c.lengthY), 1.0, 1e-4);

    // The inverse with 1/L per axis undoes the forward transform.
    ASSERT_EQ(fft->FFT2D(tex, tex, 1, 1.0f / c.lengthX, 1.0f / c.lengthY), S_OK);
    ExpectPlanesNear(Read(tex, c.width, c.height), input, tol, "forward then inverse");

    // The inverse alone against the DFT with the minus sign.
    gfx::Ref<gfx::Texture> tex2 = Upload(texels, c.width, c.height);
    // Starts from a fresh upload, since tex now holds the round trip. Factors of 1 leave the sums
    // unscaled, as BlockDft does.
    ASSERT_EQ(fft->FFT2D(tex2, tex2, 1, 1.0f, 1.0f), S_OK);
    ExpectPlanesNear(Read(tex2, c.width, c.height), BlockDft(input, c.lengthX, c.lengthY, -1.0),
                     tol, "inverse");
    Release(fft);
}

// clang-format off
const Case kCases[] = {
    {2, 2, 2, 2},       // L = 2: one stage and the reorder
    {16, 16, 2, 2},     // block-wise, smallest blocks
    {8, 8, 8, 8},       // whole texture
    {64, 64, 8, 8},     // block-wise
    {64, 64, 64, 64},
    {128, 128, 32, 32}, // the velocimetry's usual block
    {256, 16, 256, 16},
    {512, 4, 512, 4},   // L = 512 along x on a texture that is not square
    {32, 64, 16, 64},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Sizes, gpuFFTCaseGLTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) {
                             // GoogleTest accepts letters, digits and underscores in these names
                             // and needs them to be unique, hence all four numbers, as in
                             // 64x64_8x8.
                             const Case& c = param.param;
                             return std::to_string(c.width) + "x" + std::to_string(c.height) + "_" +
                                    std::to_string(c.lengthX) + "x" + std::to_string(c.lengthY);
                         });

TEST_F(gpuFFTGLTest, ShiftedTransformIsTheTransformOfTheShiftedZeroPaddedInput) {
    const int W = 64, L = 16, s = L / 2;
    auto fft = Make({W, W, L, L});
    const std::vector<float> texels = RandomTexels(W, W, 5);
    Plane shifted = FromTexels(texels, W, W);
    const Plane input = shifted;
    for (int c = 0; c < 2; ++c) {
        for (int y = 0; y < W; ++y) {
            for (int x = 0; x < W; ++x) {
                // Moves the input 8 texels towards the origin on both axes. x = 55 still reads
                // column 63, while x = 56 would need column 64 and gets zero.
                const bool inside = x + s < W && y + s < W;
                shifted.at(c, x, y) = inside ? input.at(c, x + s, y + s) : Complex(0.0);
            }
        }
    }
    gfx::Ref<gfx::Texture> tex = Upload(texels, W, W);
    // The shift is passed as a fraction of the texture side, here 8 / 64 = 0.125, not in texels or
    // block lengths.
    const float f = static_cast<float>(s) / W;
    ASSERT_EQ(fft->FFT2DShift(tex, tex, f, f, 1.0f, 1.0f), S_OK);
    ExpectPlanesNear(Read(tex, W, W), BlockDft(shifted, L, L, +1.0), 1e-5 * 5, "shifted");
    // The shift is not sticky: a plain transform afterwards reads the input where it is.
    gfx::Ref<gfx::Texture> tex2 = Upload(texels, W, W);
    ASSERT_EQ(fft->FFT2D(tex2, tex2, 0, 1.0f, 1.0f), S_OK);
    ExpectPlanesNear(Read(tex2, W, W), BlockDft(input, L, L, +1.0), 1e-5 * 5, "after shift");
    Release(fft);
}

TEST_F(gpuFFTGLTest, ExchangeKeepsThreeDistinctTexturesAndCountsPasses) {
    auto fft = Make({512, 512, 32, 32});
    // One pass for each factor of two in the block length: 32 = 2^5, whatever the texture width.
    EXPECT_EQ(fft->GetPassCount(0), 5);
    gfx::Ref<gfx::Texture> tex = Upload(RandomTexels(512, 512, 3), 512, 512);
    const std::uint64_t before = fft->GetDrawCount();
    ASSERT_EQ(fft->FFT2D(tex, tex, 0, 1.0f, 1.0f), S_OK);
    EXPECT_EQ(fft->GetDrawCount() - before, 12u); // 5 stages + reorder, per axis
    // A second transform makes the textures change places again before the pointers are compared;
    // its values are not checked here.
    ASSERT_EQ(fft->FFT2D(tex, tex, 1, 1.0f, 1.0f), S_OK);
    gfx::Texture* a = tex;
    gfx::Texture* b = fft->GetWorkTarget(0);
    gfx::Texture* c = fft->GetWorkTarget(1);
    ASSERT_TRUE(a && b && c);
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(b, c);
    gfx::SurfaceDesc desc;
    ASSERT_EQ(fft->GetTable(0)->GetLevelDesc(0, &desc), S_OK);
    EXPECT_EQ(desc.Width, 512u);
    // Two directions of 5 stage rows, the reorder row and one empty row: 2 * 5 + 2 = 12.
    EXPECT_EQ(desc.Height, 12u);
    // A new block length keeps the texture size.
    ASSERT_EQ(fft->Resize(device(), 8, 8), S_OK);
    EXPECT_EQ(fft->GetPassCount(0), 3);
    ASSERT_EQ(fft->GetTable(0)->GetLevelDesc(0, &desc), S_OK);
    EXPECT_EQ(desc.Width, 512u);
    // With L = 8 there are 3 stages, so 2 * 3 + 2 = 8 rows.
    EXPECT_EQ(desc.Height, 8u);
    Release(fft);
}

} // namespace
