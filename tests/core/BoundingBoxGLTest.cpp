// Box edges and the axes gizmo drawn on llvmpipe, against the corners and axis ends projected on
// the CPU; the shared effects' lost/reset marks with several boxes.
#include "core/BoundingBox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/math/Math.h"
#include "tests/support/GLTest.h"

namespace {

struct Pixel {
    float x, y;
};

class BoundingBoxGLTest : public gltest::GLTest {
protected:
    static constexpr int kSize = static_cast<int>(kBackBufferSize);

    void SetUp() override {
        GLTest::SetUp();
        gfx::Device* d = device();
        ASSERT_TRUE(SUCCEEDED(d->GetBackBuffer(0, 0, m_backBuffer.Put())));
        ASSERT_TRUE(SUCCEEDED(d->CreateDepthStencilSurface(kSize, kSize, gfx::Format::D24S8, 0, 0,
                                                           false, m_depth.Put())));
        d->SetRenderTarget(0, m_backBuffer.Get());
        d->SetDepthStencilSurface(m_depth.Get());
    }
    void TearDown() override {
        device()->SetDepthStencilSurface(nullptr);
        m_depth = nullptr;
        m_backBuffer = nullptr;
        GLTest::TearDown();
    }

    void Clear(float z = 1.0f) {
        device()->Clear(0, nullptr, gfx::ClearFlag::Target | gfx::ClearFlag::ZBuffer, 0xFF000000u,
                        z, 0);
    }
    std::vector<std::uint8_t> Read() {
        std::vector<std::uint8_t> rgba;
        EXPECT_TRUE(SUCCEEDED(device()->ReadBackBuffer(rgba)));
        return rgba;
    }
    static const std::uint8_t* At(const std::vector<std::uint8_t>& rgba, int x, int y) {
        return &rgba[(static_cast<std::size_t>(y) * kSize + x) * 4];
    }
    /// Clip space to pixel coordinates (x right, y down, pixel centres at .5).
    static Pixel Project(const math::Vector3& p, const math::Matrix& m) {
        const math::Vector3 ndc = math::Vec3TransformCoord(p, m);
        return Pixel{(ndc.x + 1.0f) * 0.5f * kSize, (1.0f - ndc.y) * 0.5f * kSize};
    }
    static float DistanceToSegment(Pixel p, Pixel a, Pixel b) {
        const float dx = b.x - a.x, dy = b.y - a.y;
        const float len2 = dx * dx + dy * dy;
        float t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0f;
        t = std::clamp(t, 0.0f, 1.0f);
        const float ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
        return std::sqrt(ex * ex + ey * ey);
    }
    /// True when a pixel within one of (x, y) has the colour.
    template <class Pred>
    static bool Near(const std::vector<std::uint8_t>& rgba, Pixel p, Pred pred) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int x = static_cast<int>(p.x) + dx, y = static_cast<int>(p.y) + dy;
                if (x >= 0 && y >= 0 && x < kSize && y < kSize && pred(At(rgba, x, y))) {
                    return true;
                }
            }
        }
        return false;
    }

    /// An oblique view of the unit cube that keeps it inside the target.
    static math::Matrix ObliqueViewProj() {
        const math::Matrix view =
            math::MatrixLookAtLH({2.2f, 1.7f, -2.5f}, {0.5f, 0.5f, 0.5f}, {0.0f, 1.0f, 0.0f});
        return view * math::MatrixPerspectiveFovLH(math::kPi / 3, 1.0f, 0.1f, 20.0f);
    }

    /// Draws `box`, then checks that every edge of `corners` is covered in the box colour
    /// (green here) and that no green pixel lies away from the edges.
    void ExpectEdges(const std::vector<std::uint8_t>& rgba, const LineVertex* corners,
                     const math::Matrix& viewProj) {
        auto green = [](const std::uint8_t* p) { return p[1] > 200 && p[0] < 60 && p[2] < 60; };
        std::vector<std::pair<Pixel, Pixel>> edges;
        for (int e = 0; e < 12; ++e) {
            const LineVertex& a = corners[boundingBox::kEdgeIndices[2 * e]];
            const LineVertex& b = corners[boundingBox::kEdgeIndices[2 * e + 1]];
            edges.emplace_back(Project({a.x, a.y, a.z}, viewProj),
                               Project({b.x, b.y, b.z}, viewProj));
        }
        for (const auto& [a, b] : edges) {
            const float length = std::hypot(b.x - a.x, b.y - a.y);
            if (length < 3.0f) {
                continue; // an edge seen end-on (or of zero length) covers no run of pixels
            }
            for (float t : {0.2f, 0.4f, 0.6f, 0.8f}) {
                const Pixel p{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
                EXPECT_TRUE(Near(rgba, p, green)) << "no edge pixel near " << p.x << "," << p.y;
            }
        }
        int covered = 0;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                if (!green(At(rgba, x, y))) {
                    continue;
                }
                ++covered;
                float d = 1e9f;
                for (const auto& [a, b] : edges) {
                    d = std::min(d, DistanceToSegment({x + 0.5f, y + 0.5f}, a, b));
                }
                EXPECT_LT(d, 1.5f) << "box colour away from every edge at " << x << "," << y;
            }
        }
        EXPECT_GT(covered, 40);
    }

    gfx::Ref<gfx::Surface> m_backBuffer;
    gfx::Ref<gfx::Surface> m_depth;
};

TEST_F(BoundingBoxGLTest, EdgesProjectWhereTheCpuPutsThem) {
    const struct {
        const char* name;
        float x0, x1, y0, y1, z0, z1;
    } cases[] = {
        {"unit cube", 0, 1, 0, 1, 0, 1},
        {"flat in x", 0.5f, 0.5f, 0, 1, 0, 1}, // its x edges vanish, the rest still draw
        {"thin slab", 0.1f, 0.9f, 0.4f, 0.45f, 0, 1},
    };
    const math::Matrix viewProj = ObliqueViewProj();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boundingBox box(0xFF00FF00u, c.x0, c.x1, c.y0, c.y1, c.z0, c.z1);
        ASSERT_EQ(box.OnCreateDevice(device()), S_OK);
        ASSERT_EQ(box.OnResetDevice(device()), S_OK);
        Clear();
        ASSERT_EQ(box.Render(device(), viewProj, true), S_OK);
        LineVertex corners[8];
        box.GetVertices(corners);
        ExpectEdges(Read(), corners, viewProj);
        box.OnLostDevice();
        box.OnDestroyDevice();
    }
}

TEST_F(BoundingBoxGLTest, FirstPassIsDepthTestedSecondOverlays) {
    boundingBox box(0xFF00FF00u, 0, 1, 0, 1, 0, 1);
    ASSERT_EQ(box.OnCreateDevice(device()), S_OK);
    ASSERT_EQ(box.OnResetDevice(device()), S_OK);
    const math::Matrix viewProj = ObliqueViewProj();
    auto greenPixels = [&] {
        int n = 0;
        const std::vector<std::uint8_t> rgba = Read();
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            n += rgba[i + 1] > 200 && rgba[i] < 60 ? 1 : 0;
        }
        return n;
    };
    // A depth buffer cleared to 0 hides everything that is depth-tested.
    Clear(0.0f);
    box.Render(device(), viewProj, true);
    EXPECT_EQ(greenPixels(), 0);
    Clear(0.0f);
    box.Render(device(), viewProj, false);
    EXPECT_GT(greenPixels(), 40);
    box.OnLostDevice();
    box.OnDestroyDevice();
}

TEST_F(BoundingBoxGLTest, SharedEffectIsLostAndResetOncePerEventAndReleasedOnce) {
    boundingBox a(0xFF00FF00u, 0, 1, 0, 1, 0, 1), b(0xFFFF0000u, 0, 1, 0, 1, 0, 1),
        c(0xFFFFFF00u, 0, 1, 0, 1, 0, 1);
    boundingBox* boxes[] = {&a, &b, &c};
    EXPECT_TRUE(boundingBox::s_bEffectLost); // as at program start
    for (boundingBox* box : boxes) {
        ASSERT_EQ(box->OnCreateDevice(device()), S_OK);
    }
    gfx::Effect* shared = boundingBox::s_pEffect;
    ASSERT_NE(shared, nullptr);

    for (int cycle = 0; cycle < 2; ++cycle) {
        a.OnResetDevice(device());
        EXPECT_FALSE(boundingBox::s_bEffectLost); // the first reset resets the effect
        b.OnResetDevice(device());
        c.OnResetDevice(device());
        EXPECT_FALSE(boundingBox::s_bEffectLost);
        for (boundingBox* box : boxes) {
            EXPECT_TRUE(box->HasDeviceObjects());
        }
        a.OnLostDevice();
        EXPECT_TRUE(boundingBox::s_bEffectLost); // the first loss loses it
        b.OnLostDevice();
        c.OnLostDevice();
        EXPECT_FALSE(a.HasDeviceObjects());
        EXPECT_EQ(boundingBox::s_pEffect, shared);
    }
    // Every box forwards the destroy event; the effect goes once and a new device loads it anew.
    for (boundingBox* box : boxes) {
        box->OnDestroyDevice();
        EXPECT_EQ(boundingBox::s_pEffect, nullptr);
    }
    ASSERT_EQ(a.OnCreateDevice(device()), S_OK);
    EXPECT_NE(boundingBox::s_pEffect, nullptr);
    ASSERT_EQ(a.OnResetDevice(device()), S_OK);
    Clear();
    EXPECT_EQ(a.Render(device(), ObliqueViewProj(), true), S_OK);
    a.OnLostDevice();
    a.OnDestroyDevice();
    // Without the effect or the buffers nothing is drawn and nothing crashes.
    EXPECT_EQ(a.Render(device(), ObliqueViewProj(), true), E_FAIL);
}

TEST_F(BoundingBoxGLTest, AxesRunFromWhiteToTheirColours) {
    Orienter axes;
    ASSERT_EQ(axes.OnCreateDevice(device()), S_OK);
    ASSERT_EQ(axes.OnResetDevice(), S_OK);
    EXPECT_FALSE(Orienter::s_bEffectLost);
    // Turned so that no axis is seen end-on, shrunk into the target, depth inside 0..1.
    const math::Matrix m = math::MatrixRotationY(0.6f) * math::MatrixRotationX(0.5f) *
                           math::MatrixScaling(0.8f, 0.8f, 0.3f) *
                           math::MatrixTranslation(0.0f, 0.0f, 0.5f);
    Clear();
    ASSERT_EQ(axes.Render(device(), m), S_OK);
    const std::vector<std::uint8_t> rgba = Read();
    const struct {
        const char* name;
        math::Vector3 end;
        bool (*colour)(const std::uint8_t*);
    } cases[] = {
        {"x red", {0.9f, 0, 0}, [](const std::uint8_t* p) { return p[0] > 200 && p[1] < 70 && p[2] < 70; }},
        {"y green", {0, 0.9f, 0}, [](const std::uint8_t* p) { return p[1] > 100 && p[1] < 160 && p[0] < 70 && p[2] < 70; }},
        {"z blue", {0, 0, 0.9f}, [](const std::uint8_t* p) { return p[2] > 200 && p[0] < 70 && p[1] < 70; }},
        {"-x white", {-0.9f, 0, 0}, [](const std::uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(Near(rgba, Project(c.end, m), c.colour)) << c.name;
    }
    axes.OnLostDevice();
    EXPECT_TRUE(Orienter::s_bEffectLost);
    axes.OnLostDevice(); // a second loss changes nothing
    EXPECT_TRUE(Orienter::s_bEffectLost);
    axes.OnDestroyDevice();
    EXPECT_EQ(Orienter::s_pEffect, nullptr);
    EXPECT_EQ(axes.Render(device(), m), E_FAIL);
}

} // namespace
