// The maximum reduction on llvmpipe against the CPU maximum of A8R8G8B8 images, with the largest
// value placed in every corner, the last row and the last column, on square powers of two and on
// sides that are neither square nor powers of two. The work targets start as all-0xFF sentinels,
// so a pass that reads outside the image (or skips texels) shows as 255.
#include "core/TexReduce.h"
#include "tests/support/GLTest.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

constexpr std::uint8_t kSentinel[4] = {0xFF, 0xFF, 0xFF, 0xFF};

struct ReduceCase {
    std::uint32_t width, height;
    bool sourceIsQ; ///< as the multi-block project calls it: the source is work target Q
};

class TexReduceGLTest : public gltest::GLTest, public ::testing::WithParamInterface<ReduceCase> {
public:
    static void SetUpTestSuite() {
        GLTest::SetUpTestSuite();
        if (device() != nullptr) {
            s_reduce = std::make_unique<TexReduce>();
            s_created = s_reduce->OnCreateDevice(device());
        }
    }
    static void TearDownTestSuite() {
        s_reduce.reset();
        GLTest::TearDownTestSuite();
    }

protected:
    void SetUp() override {
        GLTest::SetUp();
        ASSERT_EQ(s_created, S_OK) << "TexReduce.fx did not load";
        gfx::Device* d = device();
        m_target1x1 = renderTarget(1, 1, gfx::Format::A8R8G8B8, kSentinel);
        ASSERT_TRUE(SUCCEEDED(m_target1x1->GetSurfaceLevel(0, m_target1x1Surface.Put())));
        ASSERT_TRUE(SUCCEEDED(d->CreateTexture(1, 1, 1, 0, gfx::Format::A8R8G8B8,
                                               gfx::Pool::SystemMem, m_sysMem.Put())));
        ASSERT_TRUE(SUCCEEDED(m_sysMem->GetSurfaceLevel(0, m_sysMemSurface.Put())));
    }
    void TearDown() override {
        gfx::Ref<gfx::Surface> backBuffer;
        device()->GetBackBuffer(0, 0, backBuffer.Put());
        device()->SetRenderTarget(0, backBuffer);
        GLTest::TearDown();
    }

    /// A reproducible image: blue below 100, green and red anything (the result is the blue
    /// byte alone), alpha opaque.
    static std::vector<std::uint8_t> BaseImage(std::uint32_t w, std::uint32_t h) {
        std::vector<std::uint8_t> bytes(std::size_t(w) * h * 4);
        std::uint32_t state = 12345u;
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            state = state * 1664525u + 1013904223u;
            bytes[i + 0] = std::uint8_t((state >> 24) % 100);
            bytes[i + 1] = std::uint8_t(state >> 8);
            bytes[i + 2] = std::uint8_t(state >> 16);
            bytes[i + 3] = 0xFF;
        }
        return bytes;
    }
    static std::uint8_t CpuMaxBlue(const std::vector<std::uint8_t>& bytes) {
        std::uint8_t m = 0;
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            m = std::max(m, bytes[i]);
        }
        return m;
    }

    /// Reduces `image` (w x h) with fresh sentinel work targets; source = Q when asked.
    std::uint8_t Reduce(const std::vector<std::uint8_t>& image, std::uint32_t w, std::uint32_t h,
                        bool sourceIsQ) {
        gfx::Ref<gfx::Texture> p = renderTarget(w, h, gfx::Format::A8R8G8B8, kSentinel);
        gfx::Ref<gfx::Texture> q =
            sourceIsQ ? upload(w, h, gfx::Format::A8R8G8B8, image, gfx::Usage::RenderTarget)
                      : renderTarget(w, h, gfx::Format::A8R8G8B8, kSentinel);
        gfx::Ref<gfx::Texture> source = sourceIsQ ? q : upload(w, h, gfx::Format::A8R8G8B8, image);
        gfx::Ref<gfx::Surface> ps, qs;
        EXPECT_TRUE(SUCCEEDED(p->GetSurfaceLevel(0, ps.Put())));
        EXPECT_TRUE(SUCCEEDED(q->GetSurfaceLevel(0, qs.Put())));
        device()->ColorFill(m_target1x1Surface, nullptr, 0xFFFFFFFFu);
        return s_reduce->ReduceMax(device(), source, ps, p, qs, q, m_target1x1Surface,
                                   m_sysMemSurface, m_sysMem, w, h);
    }

    static std::unique_ptr<TexReduce> s_reduce;
    static HRESULT s_created;
    gfx::Ref<gfx::Texture> m_target1x1;
    gfx::Ref<gfx::Surface> m_target1x1Surface;
    gfx::Ref<gfx::Texture> m_sysMem;
    gfx::Ref<gfx::Surface> m_sysMemSurface;
};

std::unique_ptr<TexReduce> TexReduceGLTest::s_reduce;
HRESULT TexReduceGLTest::s_created = E_FAIL;

TEST_P(TexReduceGLTest, FindsTheLargestBlueByteWhereverItIs) {
    const ReduceCase c = GetParam();
    const std::uint32_t w = c.width, h = c.height;
    const std::vector<std::uint8_t> base = BaseImage(w, h);
    EXPECT_EQ(Reduce(base, w, h, c.sourceIsQ), CpuMaxBlue(base)) << "the image as it is";

    struct Spot {
        const char* where;
        std::uint32_t x, y;
    };
    const Spot spots[] = {
        {"top left", 0, 0},         {"top right", w - 1, 0},
        {"bottom left", 0, h - 1},  {"bottom right", w - 1, h - 1},
        {"last row", w / 2, h - 1}, {"last column", w - 1, h / 2},
    };
    std::uint8_t peak = 150;
    for (const Spot& s : spots) {
        SCOPED_TRACE(s.where);
        std::vector<std::uint8_t> image = base;
        image[(std::size_t(s.y) * w + s.x) * 4] = ++peak;
        ASSERT_EQ(CpuMaxBlue(image), peak);
        EXPECT_EQ(Reduce(image, w, h, c.sourceIsQ), peak);
    }
}

// clang-format off
const ReduceCase kCases[] = {
    {2, 2, false},
    {128, 128, true},
    {512, 512, false},
    {1, 1, false},
    {64, 16, false},   // wider than high: the short side reaches 1 first
    {8, 2, false},     // ... after one halving, with the last image 2 x 1 in a 2-row target
    {16, 64, true},    // higher than wide
    {100, 37, false},  // neither side a power of two
    {3, 3, true},
    {1, 7, false},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Images, TexReduceGLTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReduceCase>& param) {
                             const ReduceCase& c = param.param;
                             return std::to_string(c.width) + "x" + std::to_string(c.height) +
                                    (c.sourceIsQ ? "_sourceQ" : "");
                         });

TEST_F(TexReduceGLTest, ReadsTheBlueByteOfTheMaximumPerChannel) {
    // Green and red saturate everywhere; only blue counts.
    std::vector<std::uint8_t> image(8 * 8 * 4, 0);
    for (std::size_t i = 0; i < image.size(); i += 4) {
        image[i + 1] = image[i + 2] = image[i + 3] = 0xFF;
    }
    image[(5 * 8 + 3) * 4] = 7;
    EXPECT_EQ(Reduce(image, 8, 8, false), 7);
}

} // namespace
