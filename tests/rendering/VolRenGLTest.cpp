// The volume renderer on llvmpipe: a constant 8³ volume (8- and 16-bit) composited through the
// slices against the analytic result of "over" blending, and the covered pixels of an oblique
// view against the box's silhouette.
#include "platform/math/Math.h"
#include "rendering/VolRen.h"
#include "tests/support/GLTest.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Fills a volume with one value, draws its slices into a float target and checks the pixels
// against a result worked out on the CPU. ConstantVolume() prepares the shared renderer, the test
// then sets the slice count, and RenderInto() hands over the matrices before it draws. Because the
// renderer outlives each test, format, resolution, voxels, table and slice count are set anew
// every time.
constexpr int kSize = int(gltest::GLTest::kBackBufferSize);
constexpr int kEdge = 8;

class VolRenGLTest : public gltest::GLTest {
public:
    static void TearDownTestSuite() {
        // The renderer goes before the base class tears down, since it was created on that class's
        // device.
        s_renderer.reset();
        GLTest::TearDownTestSuite();
    }

protected:
    /// The suite's renderer (one effect compile), holding a constant volume of `value` whose
    /// transfer table maps only that value to `entry` (R, G, B, A).
    static VolRen& ConstantVolume(int format, int value, const std::uint8_t entry[4]) {
        if (!s_renderer) {
            s_renderer = std::make_unique<VolRen>();
            EXPECT_EQ(s_renderer->OnCreateDevice(device()), S_OK);
        }
        VolRen& vr = *s_renderer;
        // At this position the box spans 0..1 on each axis, which the projections and expected
        // plane counts rely on.
        vr.m_vPosition = math::Vector3(0.5f);
        vr.SetFormat(format);
        // Format and resolution come before the voxel loop because they fix how much it may write:
        // 512 bytes for 8-bit voxels and 1024 for 16-bit ones.
        vr.SetResolution(kEdge, kEdge, kEdge);
        const int voxels = kEdge * kEdge * kEdge;
        for (int i = 0; i < voxels; ++i) {
            if (format == 1) {
                const std::uint16_t v = std::uint16_t(value);
                // The voxel store is a byte array, so the 16-bit value is copied in as two bytes
                // in the machine's own order.
                std::memcpy(&vr.m_pVoxels[2 * std::size_t(i)], &v, 2);
            } else {
                vr.m_pVoxels[std::size_t(i)] = std::uint8_t(value);
            }
        }
        vr.UploadVolume();
        // All other entries are transparent black, so a sample that reads any other value adds
        // nothing and shows up as a missing layer. `value` must be below TransferEntries().
        std::memset(vr.m_pTransferTable.get(), 0, vr.TransferEntries() * 4);
        std::memcpy(&vr.m_pTransferTable[4 * std::size_t(value)], entry, 4);
        vr.UpdateTransferFunction();
        return vr;
    }

    /// Renders the slices into a float target cleared to zero; returns its RGBA floats.
    static std::vector<float> RenderInto(VolRen& vr, const math::Matrix& slice,
                                         const math::Matrix& proj) {
        const float zero[4] = {0, 0, 0, 0};
        // Floats are needed because an 8-bit target moves in steps of 1/255, about 0.0039, which
        // is already more than the tolerance of 0.002.
        gfx::Ref<gfx::Texture> target =
            renderTarget(kSize, kSize, gfx::Format::A32B32G32R32F, zero);
        setTarget(target);
        EXPECT_EQ(vr.OnFrameMove(slice, proj), S_OK);
        vr.Render();
        return readbackAs<float>(target);
    }

    static std::unique_ptr<VolRen> s_renderer;
};

std::unique_ptr<VolRen> VolRenGLTest::s_renderer;

struct ConstantCase {
    const char* name;
    int format;
    int value;
    int slices;
};

class VolRenConstantGLTest : public VolRenGLTest,
                             public ::testing::WithParamInterface<ConstantCase> {};

TEST_P(VolRenConstantGLTest, MatchesAnalyticCompositing) {
    const ConstantCase& c = GetParam();
    // An alpha of 6/255 is small enough that each further layer still changes the result. The
    // three colours differ, so swapped channels would be noticed.
    const std::uint8_t entry[4] = {255, 128, 0, 6};
    VolRen& vr = ConstantVolume(c.format, c.value, entry);
    vr.SetSliceCount(c.slices);
    // Looking along +z at the unit box: every plane covers every pixel.
    const math::Matrix proj = math::MatrixOrthoOffCenterLH(0, 1, 0, 1, -1, 2);
    const std::vector<float> rgba = RenderInto(vr, math::MatrixIdentity(), proj);

    // Planes are √3 / slices apart, √3 being the unit box's diagonal, and one lies on the far
    // face. With 100 slices that is 57.7 steps, so 58 planes; with 40 it is 23.09, so 24.
    const int planes = int(std::floor(1.0f / (std::sqrt(3.0f) / float(c.slices)))) + 1;
    ASSERT_EQ(vr.m_iVertexCount, planes * 6);
    // "Over" blending of `planes` identical layers onto zero; the target's alpha is kept.
    const float a = entry[3] / 255.0f;
    float expected[4] = {0, 0, 0, 0};
    for (int p = 0; p < planes; ++p) {
        for (int k = 0; k < 3; ++k) {
            expected[k] = a * (entry[k] / 255.0f) + (1 - a) * expected[k];
        }
    }
    // Red comes to about 0.75 for 58 planes and 0.44 for 24, so an image left at zero could not
    // pass.
    ASSERT_GT(expected[0], 0.3f);
    // The outermost pixels are left out because the box's edges fall exactly on the target's edges
    // there.
    for (int y = 1; y < kSize - 1; ++y) {
        for (int x = 1; x < kSize - 1; ++x) {
            const float* px = &rgba[(std::size_t(y) * kSize + x) * 4];
            for (int k = 0; k < 4; ++k) {
                ASSERT_NEAR(px[k], expected[k], 2e-3f) << "pixel " << x << "," << y << " ch " << k;
            }
        }
    }
}

// clang-format off
const ConstantCase kConstantCases[] = {
    {"eightBit",          0, 200,    100},
    {"sixteenBit",        1, 0x1234, 100},
    {"sixteenBitFewer",   1, 0xfe01, 40},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, VolRenConstantGLTest, ::testing::ValuesIn(kConstantCases),
                         [](const auto& p) { return std::string(p.param.name); });

/// Signed area of the turn a -> b -> p (positive when p lies left of a -> b, y down).
float Cross(math::Vector2 a, math::Vector2 b, math::Vector2 p) {
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

std::vector<math::Vector2> ConvexHull(std::vector<math::Vector2> pts) {
    // Sorting by x, then y, lets two sweeps build the hull, one chain in each direction. The list
    // must not be empty, since pts.size() - 1 is unsigned.
    std::sort(pts.begin(), pts.end(),
              [](auto l, auto r) { return l.x < r.x || (l.x == r.x && l.y < r.y); });
    std::vector<math::Vector2> hull(2 * pts.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        // Zero counts as a turn to remove, which drops repeated points and points along an edge.
        while (k >= 2 && Cross(hull[k - 2], hull[k - 1], pts[i]) <= 0) {
            --k;
        }
        hull[k++] = pts[i];
    }
    // The limit t protects the finished first chain from being popped by the second.
    for (std::size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && Cross(hull[k - 2], hull[k - 1], pts[i - 1]) <= 0) {
            --k;
        }
        hull[k++] = pts[i - 1];
    }
    // The second sweep ends on the starting point, so the last entry is a duplicate.
    hull.resize(k - 1);
    return hull;
}

TEST_F(VolRenGLTest, ObliqueViewCoversTheBoxSilhouette) {
    // With full alpha a single plane is enough to bring a pixel to 1, so this tests coverage and
    // not blending.
    const std::uint8_t white[4] = {255, 255, 255, 255};
    VolRen& vr = ConstantVolume(0, 77, white);
    vr.SetSliceCount(300);
    // The rotations act first. They keep the box within √3 of the origin, so after the shift its
    // depths stay inside 0.27..3.73 and the 0..5 range clips nothing.
    const math::Matrix slice = math::MatrixRotationY(0.6f) * math::MatrixRotationX(0.5f) *
                               math::MatrixTranslation(0.0f, 0.0f, 2.0f);
    const float l = -1.0f, r = 2.0f, b = -1.0f, t = 2.0f;
    const math::Matrix proj = math::MatrixOrthoOffCenterLH(l, r, b, t, 0.0f, 5.0f);
    const std::vector<float> rgba = RenderInto(vr, slice, proj);

    std::vector<math::Vector2> corners;
    for (const math::Vector4& c : vr.m_vCorners) {
        // The corners are read after the frame, when they hold the box under the slicing matrix.
        // The mapping to pixels turns y round, as rows run downwards.
        corners.emplace_back((c.x - l) / (r - l) * kSize, (t - c.y) / (t - b) * kSize);
    }
    const std::vector<math::Vector2> hull = ConvexHull(corners);
    ASSERT_GE(hull.size(), 4u);
    // The sign makes distances positive inside the hull whichever way it runs.
    const float orientation = Cross(hull[0], hull[1], hull[2]) > 0 ? 1.0f : -1.0f;
    int inside = 0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const math::Vector2 p(x + 0.5f, y + 0.5f);
            float minDistance = 1e9f;
            for (std::size_t i = 0; i < hull.size(); ++i) {
                const math::Vector2 a = hull[i], e = hull[(i + 1) % hull.size()];
                // Dividing by the edge length turns the area into a distance in pixels, and the
                // smallest one belongs to the nearest edge line.
                minDistance =
                    std::min(minDistance, orientation * Cross(a, e, p) / math::Vec2Length(e - a));
            }
            const float red = rgba[(std::size_t(y) * kSize + x) * 4];
            // Pixels between 1 outside and 2 inside the outline are not judged, because the
            // stepped edges of the slices fall there.
            if (minDistance > 2.0f) {
                ++inside;
                EXPECT_NEAR(red, 1.0f, 1e-4f) << "uncovered inside the box at " << x << "," << y;
            } else if (minDistance < -1.0f) {
                EXPECT_EQ(red, 0.0f) << "covered outside the box at " << x << "," << y;
            }
        }
    }
    // Enough pixels must have been tested inside for the loop to mean anything.
    EXPECT_GT(inside, 300);
}

} // namespace
