// The GPU linear algebra against double-precision CPU references on small and odd sizes:
// vector arithmetic, reductions, scalars, band products, the Poisson matrix and conjugate
// gradients in both modes. One context, one pool and one instance of each effect serve the
// whole suite (a vector and a scalar are kept alive so the effects load once).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "numerics/linalg/CpuReference.h"
#include "numerics/linalg/clCGSolver.h"
#include "numerics/linalg/clFloat.h"
#include "numerics/linalg/clPoissonMatrix.h"
#include "numerics/linalg/clUnpackedVector.h"
#include "tests/support/GLTest.h"

namespace {

using linalg::Field;

// The same seed gives the same values on each run. The conjugate gradient tests pass a narrower
// range for some starting vectors.
std::vector<float> RandomValues(int n, unsigned seed, float lo = -1.0f, float hi = 1.0f) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) {
        x = dist(gen);
    }
    return v;
}

// Every float has an exact double value, so comparisons with a tolerance of 0 remain meaningful
// after this conversion.
Field ToField(const std::vector<float>& v) { return Field(v.begin(), v.end()); }

class LinalgGLTest : public gltest::GLTest {
public:
    static void SetUpTestSuite() {
        GLTest::SetUpTestSuite();
        // The context has to exist before the first vector or scalar is built, and it needs the
        // device that the base setup provides.
        ASSERT_EQ(clClass::InitContext(device()), S_OK);
        s_keepVector = std::make_unique<clUnpackedVector>(device(), 1, 1);
        s_keepScalar = std::make_unique<clFloat>();
    }
    static void TearDownTestSuite() {
        // Scalar and vector go before the context, and the context before the device: the reverse
        // of the setup.
        s_keepScalar.reset();
        s_keepVector.reset();
        clClass::ReleaseContext();
        GLTest::TearDownTestSuite();
    }

protected:
    /// A render-target vector filled with `values` (or a sentinel of 12345 when empty).
    static std::unique_ptr<clUnpackedVector> MakeVector(int w, int h,
                                                        const std::vector<float>& values = {}) {
        auto v = std::make_unique<clUnpackedVector>(device(), w, h);
        // The sentinel lies far from any result expected in these tests, so an operation that
        // writes nothing fails the comparison.
        std::vector<float> data =
            values.empty() ? std::vector<float>(static_cast<size_t>(w) * h, 12345.0f) : values;
        EXPECT_EQ(v->SetData(data.data()), S_OK);
        return v;
    }
    static std::vector<float> Read(clFragmentVector* v) {
        // Filled with -777 so that elements the read-back leaves untouched stand out.
        std::vector<float> out(static_cast<size_t>(v->GetSize()), -777.0f);
        EXPECT_EQ(v->GetData(out.data()), S_OK);
        return out;
    }
    static std::unique_ptr<clFloat> MakeScalar(float value) {
        auto s = std::make_unique<clFloat>();
        s->Set(value);
        return s;
    }
    // The tolerance mixes absolute and relative error: with tol = 1e-6 an expected 0 allows 1e-6
    // and an expected 99 allows 1e-4. A tol of 0 asks for equality. Sizes are checked first, so
    // the loop cannot index past expected.
    static void ExpectNear(const std::vector<float>& got, const Field& expected, double tol,
                           const char* what) {
        ASSERT_EQ(got.size(), expected.size()) << what;
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_NEAR(got[i], expected[i], tol * (1.0 + std::abs(expected[i])))
                << what << ", element " << i;
        }
    }

    static std::unique_ptr<clUnpackedVector> s_keepVector;
    static std::unique_ptr<clFloat> s_keepScalar;
};

std::unique_ptr<clUnpackedVector> LinalgGLTest::s_keepVector;
std::unique_ptr<clFloat> LinalgGLTest::s_keepScalar;

struct Size {
    int width, height;
};

// Joins the shared fixture with a grid size; the tests below run once per size, including single
// rows, single columns and odd sides.
class VectorSizes : public LinalgGLTest, public ::testing::WithParamInterface<Size> {};

TEST_P(VectorSizes, ArithmeticMatchesTheCpu) {
    const auto [w, h] = GetParam();
    const int n = w * h;
    const std::vector<float> a = RandomValues(n, 11), b = RandomValues(n, 12);
    auto va = MakeVector(w, h, a), vb = MakeVector(w, h, b), out = MakeVector(w, h);
    auto scalar = MakeScalar(-0.75f);
    // Builds the expected result from the CPU copies a and b, so it remains valid after va has
    // been overwritten by the in-place step.
    auto expect = [&](auto f) {
        Field e(n);
        for (int i = 0; i < n; ++i) {
            e[i] = f(static_cast<double>(a[i]), static_cast<double>(b[i]));
        }
        return e;
    };
    const double tol = 1e-6;

    va->Add(vb.get(), out.get(), 0.5f, 2.0f);
    ExpectNear(Read(out.get()), expect([](double x, double y) { return 0.5 * x + 2.0 * y; }), tol,
               "Add");
    va->Sub(vb.get(), out.get(), 1.5f, 0.25f);
    ExpectNear(Read(out.get()), expect([](double x, double y) { return 1.5 * x - 0.25 * y; }),
               tol, "Sub");
    // The factor is the constant times the scalar, 2 * -0.75 = -1.5, hence x - 1.5 y here and x +
    // 1.5 y for the subtraction below.
    va->AddScaledBy(vb.get(), out.get(), 2.0f, scalar.get());
    ExpectNear(Read(out.get()), expect([](double x, double y) { return x - 1.5 * y; }), tol,
               "AddScaledBy");
    va->SubScaledBy(vb.get(), out.get(), 2.0f, scalar.get());
    ExpectNear(Read(out.get()), expect([](double x, double y) { return x + 1.5 * y; }), tol,
               "SubScaledBy");
    const std::vector<float> before = Read(out.get());
    // out still holds the result of SubScaledBy. An op that is not known must leave it exactly as
    // it was.
    for (int op : {0, 3, -1}) {
        va->AddOrSub(op, vb.get(), out.get(), 1.0f, 1.0f);
        ExpectNear(Read(out.get()), ToField(before), 0.0, "AddOrSub with an unknown op");
    }
    va->AddOrSub(2, vb.get(), out.get(), 1.0f, 1.0f);
    ExpectNear(Read(out.get()), expect([](double x, double y) { return x - y; }), tol,
               "AddOrSub 2");
    out->CopyFrom(vb.get());
    ExpectNear(Read(out.get()), ToField(b), 0.0, "CopyFrom");
    // Works on the copy of b made just before, so the expected value uses y and ignores x.
    out->Scale(-3.0f);
    ExpectNear(Read(out.get()), expect([](double, double y) { return -3.0 * y; }), tol, "Scale");
    // In place: the operand is also the output.
    va->Add(vb.get(), va.get(), 1.0f, 1.0f);
    ExpectNear(Read(va.get()), expect([](double x, double y) { return x + y; }), tol,
               "Add in place");
    out->Clear();
    ExpectNear(Read(out.get()), Field(n, 0.0), 0.0, "Clear");
}

TEST_P(VectorSizes, ReductionsMatchTheCpu) {
    const auto [w, h] = GetParam();
    const int n = w * h;
    const std::vector<float> a = RandomValues(n, 21), b = RandomValues(n, 22);
    auto va = MakeVector(w, h, a), vb = MakeVector(w, h, b);
    double absSum = 0.0, absDot = 0.0;
    for (int i = 0; i < n; ++i) {
        // Signed terms can cancel to a sum near zero while the rounding error stays the size of
        // the terms. The tolerances therefore use the sum of magnitudes, not the sum itself.
        absSum += std::abs(a[i]);
        absDot += std::abs(double(a[i]) * b[i]);
    }
    const double sum = linalg::Sum(ToField(a)), dot = linalg::Dot(ToField(a), ToField(b));
    EXPECT_NEAR(va->Sum(), sum, 1e-6 * absSum + 1e-7);
    EXPECT_NEAR(va->Dot(vb.get()), dot, 1e-6 * absDot + 1e-7);
    // A vector dotted with itself reads one texture as both operands. The squares are at most 1,
    // so n bounds the sum.
    EXPECT_NEAR(va->Dot(va.get()), linalg::Dot(ToField(a), ToField(a)), 1e-6 * n);

    // Starts at 999, and later still holds the sum when DotInto runs, so a reduction that added to
    // its target would show.
    auto result = MakeScalar(999.0f);
    va->SumInto(result.get());
    EXPECT_NEAR(result->Value(), sum, 1e-6 * absSum + 1e-7);
    va->DotInto(vb.get(), result.get());
    EXPECT_NEAR(result->Value(), dot, 1e-6 * absDot + 1e-7);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Small, VectorSizes, ::testing::Values(
    Size{1, 1}, Size{2, 2}, Size{5, 3}, Size{3, 5}, Size{16, 16}, Size{64, 32}, Size{32, 64},
    Size{1, 9}, Size{17, 1}, Size{7, 13}),
    [](const auto& param) {
        return std::to_string(param.param.width) + "x" + std::to_string(param.param.height);
    });
// clang-format on

TEST_F(LinalgGLTest, OnesSumToTheElementCountInEitherOrientation) {
    // clang-format off
    const struct { int w, h; float sum; } cases[] = {
        {128, 128, 16384.0f}, {256, 128, 32768.0f}, {128, 256, 32768.0f}, {100, 3, 300.0f}};
    // clang-format on
    for (const auto& c : cases) {
        auto v = MakeVector(c.w, c.h, std::vector<float>(static_cast<size_t>(c.w) * c.h, 1.0f));
        // Whole numbers up to 2^24 are exact in float, and the largest sum here is 32768, so
        // equality is required.
        EXPECT_EQ(v->Sum(), c.sum) << c.w << "x" << c.h;
        EXPECT_EQ(v->Dot(v.get()), c.sum) << c.w << "x" << c.h;
    }
}

TEST_F(LinalgGLTest, WritingSwapsTheTextureAndThePoolGetsTheOldOneBack) {
    auto x = MakeVector(8, 4, RandomValues(32, 1));
    auto p = MakeVector(8, 4, RandomValues(32, 2));
    // Kept as a plain pointer to compare identities: first with the texture x has after the write,
    // then with the one the pool hands out.
    gfx::Texture* before = x->GetTexture();
    x->Add(p.get(), x.get(), 1.0f, 0.5f);
    // A texture cannot be read and drawn to in the same pass, so the in-place sum is written to
    // another one, which x then takes over.
    EXPECT_NE(x->GetTexture(), before);
    // The next request of the key gets the former texture.
    clTextureKey key;
    x->GetKey(&key);
    gfx::Ref<gfx::Texture> t;
    gfx::Ref<gfx::Surface> s;
    const int index = clClass::s_pMemMan->GetRenderTarget(t, s, key);
    EXPECT_EQ(t.Get(), before);
    // The target was borrowed for the check alone; giving the index back keeps it available to
    // later requests.
    clClass::s_pMemMan->FreeRenderTarget(index);
}

TEST_F(LinalgGLTest, PlainVectorsUploadReduceAndClear) {
    clUnpackedVector plain;
    // Built empty and set up by Init, unlike the vectors of MakeVector, to show that upload,
    // reduction and clearing work on this path too.
    ASSERT_EQ(plain.Init(device(), 5, 3, true, gfx::Format::R32F), S_OK);
    const std::vector<float> a = RandomValues(15, 5);
    ASSERT_EQ(plain.SetData(a.data()), S_OK);
    ExpectNear(Read(&plain), ToField(a), 0.0, "upload");
    EXPECT_NEAR(plain.Sum(), linalg::Sum(ToField(a)), 1e-5);
    plain.Clear();
    ExpectNear(Read(&plain), Field(15, 0.0), 0.0, "Clear");
}

TEST_F(LinalgGLTest, TextFormsAndLengthSizesOnTheDevice) {
    auto v = MakeVector(4, 1, {0.0f, 0.5f, 0.0f, -2.0f});
    // Zeros at positions 0 and 2 are left out and the others carry their index. ToString below
    // prints every element without one.
    EXPECT_EQ(v->ToStringNonZero(1), "1:0.50000\t 3:-2.00000\t ");
    EXPECT_EQ(v->ToString(0), "0.00000\t 0.50000\t 0.00000\t -2.00000\n");
    clUnpackedVector fromLength;
    // Only a length is given; 16384 elements become a square of 128 x 128.
    ASSERT_EQ(fromLength.InitFromLength(device(), 16384, false, gfx::Format::R32F), S_OK);
    EXPECT_EQ(fromLength.GetWidth(), 128);
    EXPECT_EQ(fromLength.GetHeight(), 128);
    EXPECT_EQ(fromLength.GetName(), std::string("clUnpackedVector"));
}

TEST_F(LinalgGLTest, OperationsLeaveTheDeviceTargetsAsTheyFoundThem) {
    // References are held to the current target and depth surface, so the comparison at the end is
    // between live objects.
    gfx::Ref<gfx::Surface> rt0, depth;
    ASSERT_EQ(device()->GetRenderTarget(0, rt0.Put()), S_OK);
    device()->GetDepthStencilSurface(depth.Put());
    // The device's own 64 x 64 depth-stencil surface is smaller than the vectors below.
    ASSERT_TRUE(depth);
    {
        // The vectors and the scalar live in an inner scope, so the checks after it also cover
        // what their destructors do to the device.
        auto a = MakeVector(128, 128, RandomValues(128 * 128, 3));
        auto b = MakeVector(128, 128, RandomValues(128 * 128, 4));
        auto s = MakeScalar(1.0f);
        a->Dot(b.get());
        a->DotInto(b.get(), s.get());
        a->AddScaledBy(b.get(), a.get(), 1.0f, s.get());
        s->MulScalar(2.0f);
        a->Clear();
        b->CopyFrom(a.get());
    }
    gfx::Ref<gfx::Surface> rt0After, depthAfter;
    ASSERT_EQ(device()->GetRenderTarget(0, rt0After.Put()), S_OK);
    device()->GetDepthStencilSurface(depthAfter.Put());
    // Pointer equality: the same surface must be bound again, not just one of the same size.
    EXPECT_EQ(rt0After.Get(), rt0.Get());
    EXPECT_EQ(depthAfter.Get(), depth.Get());
    gfx::Viewport viewport;
    ASSERT_EQ(device()->GetViewport(&viewport), S_OK);
    // The work ran on 128 x 128 and 1 x 1 targets, so a viewport left over from it would differ
    // from the size of the restored target.
    EXPECT_EQ(viewport.Width, rt0->GetWidth());
    EXPECT_EQ(viewport.Height, rt0->GetHeight());
}

// --- scalars ------------------------------------------------------------------------------

TEST_F(LinalgGLTest, ScalarSetThenValueRoundTrips) {
    auto s = MakeScalar(2.5f);
    EXPECT_EQ(s->Value(), 2.5f);
    EXPECT_EQ(s->ToString(), "2.5");
}

TEST_F(LinalgGLTest, ScalarSubInPlaceChangesTheHandleAndFreesTheOldOne) {
    auto a = MakeScalar(5.0f), b = MakeScalar(3.0f);
    gfx::Texture* before = a->GetTexture();
    // 1 * 5 - 1 * 3 = 2, with a as both operand and output, so the result needs a second texture.
    a->Sub(b.get(), 1.0f, 1.0f);
    EXPECT_EQ(a->Value(), 2.0f);
    EXPECT_NE(a->GetTexture(), before);
    gfx::Ref<gfx::Texture> t;
    gfx::Ref<gfx::Surface> s;
    // Scalars are 1 x 1 R32F targets and share this one key, so the texture that a gave up is the
    // next one handed out.
    const int index = clClass::s_pMemMan->GetRenderTarget(
        t, s, clTextureKey{1, 1, gfx::Format::R32F, gfx::Usage::RenderTarget});
    EXPECT_EQ(t.Get(), before);
    clClass::s_pMemMan->FreeRenderTarget(index);
}

TEST_F(LinalgGLTest, ScalarOperationsMatchTheCpu) {
    const float A = 6.0f, B = -1.5f;
    struct Case {
        const char* name;
        // Each entry leaves its result in out. Operations that change a itself are followed by
        // a->AddTo(a, o, 1, 0), which copies 1 * a + 0 * a to out. The arguments differ in role:
        // DivTo with 1 and 2 gives 6 / (2 * -1.5) = -2, SubScaledFrom gives -1.5 - 2 * 6 = -13.5,
        // and MulDivScalar divides by its number, 6 * -1.5 / 3 = -3.
        void (*run)(clFloat* a, clFloat* b, clFloat* out);
        float expected;
    };
    // clang-format off
    const Case cases[] = {
        {"AddScalarTo",   [](clFloat* a, clFloat*, clFloat* o) { a->AddScalarTo(0.5f, o); },        6.5f},
        {"SubScalar",     [](clFloat* a, clFloat*, clFloat* o) { a->SubScalar(0.5f); a->AddTo(a, o, 1, 0); }, 5.5f},
        {"AddTo",         [](clFloat* a, clFloat* b, clFloat* o) { a->AddTo(b, o, 2.0f, 4.0f); },   6.0f},
        {"SubTo",         [](clFloat* a, clFloat* b, clFloat* o) { a->SubTo(b, o, 1.0f, 2.0f); },   9.0f},
        {"MulScalarTo",   [](clFloat* a, clFloat*, clFloat* o) { a->MulScalarTo(-2.0f, o); },       -12.0f},
        {"MulTo",         [](clFloat* a, clFloat* b, clFloat* o) { a->MulTo(b, o, 0.5f); },         -4.5f},
        {"DivTo",         [](clFloat* a, clFloat* b, clFloat* o) { a->DivTo(b, o, 1.0f, 2.0f); },   -2.0f},
        {"DivZTo",        [](clFloat* a, clFloat* b, clFloat* o) { a->DivZTo(b, o, 1.0f, 1.0f); },  -4.0f},
        {"InvertTo",      [](clFloat* a, clFloat*, clFloat* o) { a->InvertTo(o, 3.0f, 1.0f); },     0.5f},
        {"SubScaledFrom", [](clFloat* a, clFloat* b, clFloat* o) { a->SubScaledFrom(2.0f, b); a->AddTo(a, o, 1, 0); }, -13.5f},
        {"MulDivScalar",  [](clFloat* a, clFloat* b, clFloat* o) { a->MulDivScalar(3.0f, b); a->AddTo(a, o, 1, 0); }, -3.0f},
        {"DivScalar",     [](clFloat* a, clFloat*, clFloat* o) { a->DivScalar(4.0f); a->AddTo(a, o, 1, 0); }, 1.5f},
        {"Div",           [](clFloat* a, clFloat* b, clFloat* o) { a->Div(b, 3.0f, 1.0f); a->AddTo(a, o, 1, 0); }, -12.0f},
        {"Invert",        [](clFloat* a, clFloat*, clFloat* o) { a->Invert(1.0f, 2.0f); a->AddTo(a, o, 1, 0); }, 1.0f / 12.0f},
        {"Mul in place",  [](clFloat* a, clFloat*, clFloat* o) { a->Mul(a, 1.0f); a->AddTo(a, o, 1, 0); }, 36.0f},
    };
    // clang-format on
    for (const Case& c : cases) {
        // New scalars for each case, because several entries overwrite a.
        auto a = MakeScalar(A), b = MakeScalar(B), out = MakeScalar(777.0f);
        c.run(a.get(), b.get(), out.get());
        EXPECT_FLOAT_EQ(out->Value(), c.expected) << c.name;
    }
}

TEST_F(LinalgGLTest, ZeroSafeDivisionGivesZeroForAZeroDivisor) {
    auto a = MakeScalar(0.0f), zero = MakeScalar(0.0f), out = MakeScalar(5.0f);
    // 0 / 0 would be NaN in plain arithmetic; this form must give 0, and the same for 3 / 0 below.
    a->DivZTo(zero.get(), out.get(), 1.0f, 1.0f);
    EXPECT_EQ(out->Value(), 0.0f);
    auto three = MakeScalar(3.0f);
    three->DivZTo(zero.get(), out.get(), 1.0f, 1.0f);
    EXPECT_EQ(out->Value(), 0.0f);
    // The plain division does not guard.
    three->DivTo(zero.get(), out.get(), 1.0f, 1.0f);
    // 3 / 0 is infinity in floating point, which sets the plain form apart from the zero-safe one.
    EXPECT_TRUE(std::isinf(out->Value()));
}

TEST_F(LinalgGLTest, ScaledAdditionReadsTheFactorFromTheScalarTexture) {
    auto x = MakeVector(4, 4, std::vector<float>(16, 1.0f));
    auto p = MakeVector(4, 4, RandomValues(16, 9));
    auto alpha = MakeScalar(0.25f);
    // The product 0.25 * 8 = 2 is formed in the texture. Had the addition used the value given to
    // Set, the result would be 1 + 0.25 p instead of 1 + 2 p.
    alpha->MulScalar(8.0f); // 2 on the GPU only
    x->AddScaledBy(p.get(), x.get(), 1.0f, alpha.get());
    const std::vector<float> pv = Read(p.get());
    Field e(16);
    for (int i = 0; i < 16; ++i) {
        e[i] = 1.0 + 2.0 * pv[i];
    }
    ExpectNear(Read(x.get()), e, 1e-6, "x + alpha p");
}

// --- band products and the Poisson matrix --------------------------------------------------

struct BandCase {
    // The shift is the distance from an element to the one of x it is multiplied with. For the 5 x
    // 3 grid with 15 elements, 7 crosses row ends, -14 leaves a partner for element 14 alone, and
    // 15 leaves none.
    int width, height, shift;
    float factor;
};

class BandProducts : public LinalgGLTest, public ::testing::WithParamInterface<BandCase> {};

TEST_P(BandProducts, MatchTheCpuWithAndWithoutAccumulation) {
    const BandCase c = GetParam();
    const int n = c.width * c.height;
    const std::vector<float> band = RandomValues(n, 31), x = RandomValues(n, 32),
                             acc = RandomValues(n, 33);
    auto vBand = MakeVector(c.width, c.height, band);
    auto vx = MakeVector(c.width, c.height, x);
    auto out = MakeVector(c.width, c.height);
    Field expected;
    // The vector the call is made on holds the band, and x is the argument; swapping them changes
    // the result as soon as the shift is not 0.
    vBand->BandProduct(vx.get(), out.get(), c.factor, c.shift);
    linalg::BandProduct(ToField(band), ToField(x), c.shift, c.factor, false, expected);
    ExpectNear(Read(out.get()), expected, 1e-6, "BandProduct");

    // Both sides start from the same accumulator: the GPU adds to what out holds, and the CPU
    // routine, with its flag true, to what expected holds.
    ASSERT_EQ(out->SetData(acc.data()), S_OK);
    expected = ToField(acc);
    vBand->BandProductAdd(vx.get(), out.get(), c.factor, c.shift);
    linalg::BandProduct(ToField(band), ToField(x), c.shift, c.factor, true, expected);
    ExpectNear(Read(out.get()), expected, 1e-6, "BandProductAdd");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Shifts, BandProducts, ::testing::Values(
    BandCase{4, 4, 0, 1.0f}, BandCase{4, 4, 1, 1.0f}, BandCase{4, 4, -1, 1.0f},
    BandCase{4, 4, 4, 1.0f}, BandCase{4, 4, -4, 1.0f}, BandCase{8, 4, 8, 0.5f},
    BandCase{8, 4, -8, 0.5f}, BandCase{8, 4, 0, -2.0f}, BandCase{5, 3, 7, 1.0f},
    BandCase{5, 3, -14, 1.0f}, BandCase{5, 3, 15, 1.0f}, BandCase{1, 1, 0, 3.0f}));
// clang-format on

TEST_F(LinalgGLTest, PoissonOfOnesAndOfAUnitVectorOnA4By4Grid) {
    clPoissonMatrix a(4, 4, device(), 1.0f, 1.0f);
    auto x = MakeVector(4, 4, std::vector<float>(16, 1.0f));
    auto y = MakeVector(4, 4);
    // Op 0 is the plain product and uses no second vector, so a null pointer stands in its place.
    a.Multiply(0, x.get(), nullptr, y.get());
    // clang-format off
    const Field ones = {-2, -1, -1, -2,
                        -1,  0,  0, -1,
                        -1,  0,  0, -1,
                        -2, -1, -1, -2};
    // clang-format on
    ExpectNear(Read(y.get()), ones, 0.0, "A 1");
    std::vector<float> e(16, 0.0f);
    e[0] = 1.0f;
    ASSERT_EQ(x->SetData(e.data()), S_OK);
    // y still holds the product with ones; the plain product has to replace it, not add to it.
    a.Multiply(0, x.get(), nullptr, y.get());
    Field unit(16, 0.0);
    unit[0] = -4.0;
    unit[1] = unit[4] = 1.0;
    ExpectNear(Read(y.get()), unit, 0.0, "A e0");
}

class PoissonGrids : public LinalgGLTest, public ::testing::WithParamInterface<Size> {};

TEST_P(PoissonGrids, ProductEqualsTheFivePointStencilWithZeroOutside) {
    const auto [w, h] = GetParam();
    const int n = w * h;
    // The two spacings follow different rules, so swapping the axes would show. On a 16 x 16 grid
    // 1 / dx^2 is 256 and 1 / dy^2 is 1024.
    const float dx = 1.0f / static_cast<float>(w), dy = 0.5f / static_cast<float>(h);
    clPoissonMatrix a(w, h, device(), dx, dy);
    const std::vector<float> xv = RandomValues(n, 41), bv = RandomValues(n, 42);
    auto x = MakeVector(w, h, xv), b = MakeVector(w, h, bv), y = MakeVector(w, h);
    const Field ax = linalg::PoissonStencil(w, h, dx, dy, ToField(xv));
    // Error grows with the matrix entries: on the 16 x 16 grid the scale is 1280 and the allowed
    // error about 0.013.
    const double scale = 1.0 / (double(dx) * dx) + 1.0 / (double(dy) * dy);
    // The sign says what the op does with b: 0 leaves it out, 1 adds it and 2 subtracts it, after
    // the product with x.
    auto check = [&](int op, double sign) {
        a.Multiply(op, x.get(), b.get(), y.get());
        const std::vector<float> got = Read(y.get());
        for (int i = 0; i < n; ++i) {
            ASSERT_NEAR(got[i], ax[i] + sign * bv[i], 1e-5 * scale) << "op " << op << " at " << i;
        }
    };
    check(0, 0.0);
    check(1, 1.0);
    check(2, -1.0);
    // out := out + A x
    ASSERT_EQ(y->SetData(bv.data()), S_OK);
    // y was loaded with b, so adding the product to it must give A x + b, the same values as op 1.
    a.MultiplyAdd(0, x.get(), nullptr, y.get());
    const std::vector<float> got = Read(y.get());
    for (int i = 0; i < n; ++i) {
        ASSERT_NEAR(got[i], ax[i] + bv[i], 1e-5 * scale) << "MultiplyAdd at " << i;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Grids, PoissonGrids, ::testing::Values(
    Size{1, 1}, Size{2, 2}, Size{5, 3}, Size{1, 6}, Size{6, 1}, Size{16, 16}, Size{64, 32}),
    [](const auto& param) {
        return std::to_string(param.param.width) + "x" + std::to_string(param.param.height);
    });
// clang-format on

TEST_F(LinalgGLTest, BandsAreFoundByTheirOffsetOnly) {
    clPoissonMatrix a(8, 4, device(), 1.0f, 1.0f);
    const int n = 32;
    EXPECT_EQ(a.GetName(), std::string("clPoissonMatrix"));
    // Bands are looked up by n plus their shift. With n = 32 and width 8, the row above is at 24,
    // the diagonal at 32 and the row below at 40.
    EXPECT_EQ(a.FindBand(n - 8), 0);
    EXPECT_EQ(a.FindBand(n + 8), 4);
    EXPECT_NE(a.GetBand(n), nullptr);
    // No band has a shift of 2, so the lookup gives null; FindBand reports a missing band as -1.
    EXPECT_EQ(a.GetBand(n + 2), nullptr);
    EXPECT_EQ(a.FindBand(0), -1);
    // Undoes that offset: 24 - 32 = -8.
    EXPECT_EQ(a.ShiftOf(n - 8), -8);
    EXPECT_EQ(a.ShiftOf(n + 8), 8);
}

// --- conjugate gradients ------------------------------------------------------------------

struct Problem {
    // Holds the two solvers side by side so that a test can step them together and compare their
    // state.
    std::unique_ptr<clCGSolver> gpu;
    std::unique_ptr<linalg::CpuCG> cpu;
};

/// Both solvers on the same Poisson system, starting from x0.
Problem MakeProblem(gfx::Device* d, int w, int h, float dx, float dy, const std::vector<float>& b,
                    const std::vector<float>& x0) {
    auto* a = new clPoissonMatrix(w, h, d, dx, dy);
    auto* x = new clUnpackedVector(d, w, h);
    auto* vb = new clUnpackedVector(d, w, h);
    // Start vector and right-hand side are filled before the solver gets them. The same float
    // values, widened to double, go to the CPU solver.
    x->SetData(x0.data());
    vb->SetData(b.data());
    Problem p;
    p.gpu = std::make_unique<clCGSolver>(a, x, vb);
    p.cpu = std::make_unique<linalg::CpuCG>(linalg::PoissonBands(w, h, dx, dy), ToField(x0),
                                            ToField(b));
    return p;
}

TEST_F(LinalgGLTest, EigenvectorRightHandSideConvergesInOneIterationInBothModes) {
    const int w = 16, h = 8;
    const Field v = linalg::PoissonEigenvector(w, h, 3, 2);
    const double lambda = linalg::PoissonEigenvalue(w, h, 1.0, 1.0, 3, 2);
    const std::vector<float> b(v.begin(), v.end());
    Field expected(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        // Uses b after rounding to float, since that is the right-hand side the GPU really solves
        // for.
        expected[i] = b[i] / lambda;
    }
    for (bool gpuOnly : {false, true}) {
        Problem p = MakeProblem(device(), w, h, 1.0f, 1.0f, b, std::vector<float>(w * h, 0.0f));
        float rho0 = 0.0f, rho1 = 0.0f;
        if (gpuOnly) {
            // This mode reports no first residual. With x starting at zero the residual is b, so
            // its square can be computed on the CPU.
            rho0 = static_cast<float>(linalg::Dot(ToField(b), ToField(b)));
            SolveOnGPU(*p.gpu, 1);
            rho1 = p.gpu->GetRho()->Value();
        } else {
            // In read-back mode the caller carries rho: each Iterate takes the previous value and
            // returns the next.
            rho0 = p.gpu->InitResidual();
            rho1 = p.gpu->Iterate(rho0);
        }
        // rho is a squared norm, so 1e-10 means the residual fell by a factor of 1e5, a looser
        // demand than the CPU test makes in double.
        EXPECT_LT(rho1, 1e-10f * rho0) << (gpuOnly ? "GPU only" : "read-back");
        ExpectNear(Read(p.gpu->GetX()), expected, 1e-5, gpuOnly ? "x, GPU only" : "x, read-back");
    }
}

TEST_F(LinalgGLTest, RandomRightHandSideFollowsTheDoubleIterates) {
    const int w = 32, h = 16, n = w * h;
    // A starting vector that is not zero makes the first residual depend on the product A x0 and
    // not just on b.
    const std::vector<float> b = RandomValues(n, 51), x0 = RandomValues(n, 52, -0.1f, 0.1f);
    Problem p = MakeProblem(device(), w, h, 1.0f, 1.0f, b, x0);
    double rhoCpu = p.cpu->InitResidual();
    float rhoGpu = p.gpu->InitResidual();
    EXPECT_NEAR(rhoGpu, rhoCpu, 1e-5 * rhoCpu);
    // Float iterates drift from double ones as CG loses orthogonality; after a few iterations
    // they agree to about 1e-4 of the solution's size.
    for (int k = 1; k <= 10; ++k) {
        // Both solvers advance in step, each with its own rho, so errors in the GPU value feed
        // into its later steps as in real use.
        rhoCpu = p.cpu->Iterate(rhoCpu);
        rhoGpu = p.gpu->Iterate(rhoGpu);
        if (k == 1 || k == 2 || k == 5 || k == 10) {
            const std::vector<float> x = Read(p.gpu->GetX());
            double xMax = 0.0;
            for (double v : p.cpu->x()) {
                // Errors are judged against the largest element of the solution, so elements near
                // zero do not get an impossible bound.
                xMax = std::max(xMax, std::abs(v));
            }
            for (int i = 0; i < n; ++i) {
                ASSERT_NEAR(x[i], p.cpu->x()[i], 1e-4 * xMax) << "iteration " << k << " at " << i;
            }
            EXPECT_NEAR(rhoGpu, rhoCpu, 1e-3 * rhoCpu + 1e-6) << "iteration " << k;
        }
    }
}

TEST_F(LinalgGLTest, SolveToARelativeResidualTakesAsManyIterationsAsTheCpu) {
    const int w = 32, h = 32, n = w * h;
    const std::vector<float> b = RandomValues(n, 61);
    Problem p = MakeProblem(device(), w, h, 1.0f / w, 1.0f / h, b, std::vector<float>(n, 0.0f));
    // x starts at zero, so the first residual is b and its square is known without asking either
    // solver.
    const double rho0 = linalg::Dot(ToField(b), ToField(b));
    const double eps = 1e-10 * rho0; // relative residual 1e-5
    const int cpuCount = p.cpu->Solve(1000, eps);
    const int gpuCount = SolveWithReadBack(*p.gpu, 1000, static_cast<float>(eps));
    EXPECT_GT(cpuCount, 5);
    // Rounding can move the float rho across the limit one iteration earlier or later than the
    // double one.
    EXPECT_LE(std::abs(gpuCount - cpuCount), 1) << "cpu " << cpuCount << ", gpu " << gpuCount;
    // The solutions agree to the accuracy the residual allows.
    const std::vector<float> x = Read(p.gpu->GetX());
    double xMax = 0.0;
    for (double v : p.cpu->x()) {
        xMax = std::max(xMax, std::abs(v));
    }
    for (int i = 0; i < n; ++i) {
        ASSERT_NEAR(x[i], p.cpu->x()[i], 1e-3 * xMax) << i;
    }
}

TEST_F(LinalgGLTest, BothModesGiveTheSameSolution) {
    const int w = 16, h = 16, n = w * h;
    const std::vector<float> b = RandomValues(n, 71), x0(n, 0.0f);
    Problem readBack = MakeProblem(device(), w, h, 1.0f, 1.0f, b, x0);
    // A second, separate system, because solving changes x and the residual of the first.
    Problem gpuOnly = MakeProblem(device(), w, h, 1.0f, 1.0f, b, x0);
    float rho = readBack.gpu->InitResidual();
    for (int k = 0; k < 8; ++k) {
        rho = readBack.gpu->Iterate(rho);
    }
    // Runs the same 8 iterations as the loop above, without reading rho back between them.
    SolveOnGPU(*gpuOnly.gpu, 8);
    const std::vector<float> x1 = Read(readBack.gpu->GetX()), x2 = Read(gpuOnly.gpu->GetX());
    double xMax = 0.0;
    for (float v : x1) {
        xMax = std::max(xMax, double(std::abs(v)));
    }
    for (int i = 0; i < n; ++i) {
        ASSERT_NEAR(x1[i], x2[i], 1e-5 * xMax) << i;
    }
    // x and rho have to agree, since rho is what a further iteration would continue from.
    EXPECT_NEAR(gpuOnly.gpu->GetRho()->Value(), rho, 1e-4 * rho);
}

TEST_F(LinalgGLTest, MaxZeroOnlyInitialises) {
    const int w = 8, h = 8, n = 64;
    const std::vector<float> b = RandomValues(n, 81), x0 = RandomValues(n, 82);
    Problem p = MakeProblem(device(), w, h, 1.0f, 1.0f, b, x0);
    // A limit of 0 iterations still computes the first residual and search direction, which the
    // lines below read.
    EXPECT_EQ(SolveWithReadBack(*p.gpu, 0, 0.0f), 0);
    ExpectNear(Read(p.gpu->GetX()), ToField(x0), 0.0, "x unchanged");
    // Called for its effect on r, which serves as the reference for both the residual and the
    // first search direction.
    p.cpu->InitResidual();
    ExpectNear(Read(p.gpu->GetR()), p.cpu->r(), 1e-5, "r = b - A x0");
    ExpectNear(Read(p.gpu->GetP()), p.cpu->r(), 1e-5, "p = r");
}

TEST_F(LinalgGLTest, SystemAtRestStaysAtRestInBothModes) {
    const int w = 8, h = 8, n = 64;
    const std::vector<float> zeros(n, 0.0f);
    Problem p = MakeProblem(device(), w, h, 1.0f, 1.0f, zeros, zeros);
    // rho is already 0, below the limit, so this mode stops before its first iteration.
    EXPECT_EQ(SolveWithReadBack(*p.gpu, 5, 1e-4f), 0);
    // This mode has no stopping test and runs all 3 iterations, although each would divide 0 by 0
    // in the plain formulas.
    EXPECT_EQ(SolveOnGPU(*p.gpu, 3), 3);
    for (float v : Read(p.gpu->GetX())) {
        ASSERT_EQ(v, 0.0f);
    }
    EXPECT_EQ(p.gpu->GetRho()->Value(), 0.0f);
    // Read-back iterations on a zero residual also stay finite.
    float rho = p.gpu->InitResidual();
    // Calling Iterate directly goes past the stopping test, so the zero residual reaches the
    // division in this mode too.
    rho = p.gpu->Iterate(rho);
    EXPECT_EQ(rho, 0.0f);
    for (float v : Read(p.gpu->GetX())) {
        ASSERT_EQ(v, 0.0f);
    }
}

TEST_F(LinalgGLTest, WarmStartAtTheSolutionTakesNoReadBackIteration) {
    const int w = 8, h = 4, n = 32;
    const std::vector<float> xStar = RandomValues(n, 91);
    // b = A x* computed on the GPU, so that the residual is exactly 0 there.
    auto a = std::make_unique<clPoissonMatrix>(w, h, device(), 1.0f, 1.0f);
    auto xs = MakeVector(w, h, xStar), bv = MakeVector(w, h);
    a->Multiply(0, xs.get(), nullptr, bv.get());
    const std::vector<float> b = Read(bv.get());
    Problem p = MakeProblem(device(), w, h, 1.0f, 1.0f, b, xStar);
    // Both products come from the same GPU arithmetic, so they cancel. A right-hand side computed
    // in double would leave a small rounding residual.
    EXPECT_EQ(SolveWithReadBack(*p.gpu, 10, 1e-12f), 0);
    ExpectNear(Read(p.gpu->GetX()), ToField(xStar), 0.0, "x unchanged");
}

TEST_F(LinalgGLTest, ManufacturedSolutionIsRecoveredOnA64By64Grid) {
    const int w = 64, h = 64, n = w * h;
    const std::vector<float> xStar = RandomValues(n, 101);
    const linalg::BandMatrix ref = linalg::PoissonBands(w, h, 1.0, 1.0);
    const Field bd = ref.Apply(ToField(xStar));
    // The exact product is rounded to float here, so the system solved on the GPU differs slightly
    // from the one x* satisfies.
    const std::vector<float> b(bd.begin(), bd.end());
    Problem p = MakeProblem(device(), w, h, 1.0f, 1.0f, b, std::vector<float>(n, 0.0f));
    const double rho0 = linalg::Dot(bd, bd);
    // The limit applies to the squared residual: 1e-10 of the first value is a relative residual
    // of 1e-5.
    const int count = SolveWithReadBack(*p.gpu, 1000, static_cast<float>(1e-10 * rho0));
    EXPECT_LT(count, 1000);
    // The error in x can exceed the relative residual by up to the condition number of the matrix,
    // which grows with the grid, hence a bound much looser than 1e-5.
    ExpectNear(Read(p.gpu->GetX()), ToField(xStar), 2e-3, "x*");
}

} // namespace
