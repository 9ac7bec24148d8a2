// The program's own media files, as committed: they load, and have the shapes and layouts the
// program relies on.
#include "platform/assets/Image.h"
#include "platform/assets/MeshData.h"
#include "platform/gfx/VertexFormat.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using math::Vector3;

std::string Media(const char* relative) {
    return (fs::path(__FILE__).parent_path() / "../../.." / relative).lexically_normal();
}

struct Bounds {
    Vector3 lo{1e30f}, hi{-1e30f};
};

Bounds BoundsOf(const assets::MeshData& mesh) {
    Bounds b;
    for (std::uint32_t v = 0; v < mesh.VertexCount(); ++v) {
        b.lo = glm::min(b.lo, mesh.Position(v));
        b.hi = glm::max(b.hi, mesh.Position(v));
    }
    return b;
}

class MediaMesh : public ::testing::TestWithParam<const char*> {};

TEST_P(MediaMesh, HasNormalsFrontFacesOutwardAndLiesAlongX) {
    assets::MeshData mesh;
    std::vector<assets::Material> materials;
    std::string error;
    ASSERT_EQ(assets::ReadMeshX(Media(GetParam()), mesh, &materials, &error), S_OK) << error;
    EXPECT_TRUE(mesh.fvf & gfx::FVF_NORMAL);
    EXPECT_EQ(materials.size(), 1u);
    EXPECT_GT(mesh.FaceCount(), 50u);

    // Every face is clockwise seen from the side its normals face.
    const assets::FvfLayout l = assets::LayoutOf(mesh.fvf);
    for (std::uint32_t f = 0; f < mesh.FaceCount(); ++f) {
        const std::uint32_t* t = &mesh.indices[3 * f];
        const Vector3 face = glm::cross(mesh.Position(t[1]) - mesh.Position(t[0]),
                                        mesh.Position(t[2]) - mesh.Position(t[0]));
        Vector3 normals(0.0f);
        for (int k = 0; k < 3; ++k) {
            Vector3 n;
            std::memcpy(&n, mesh.vertices.data() + t[k] * l.stride + l.normal, 12);
            EXPECT_NEAR(glm::length(n), 1.0f, 1e-4f);
            normals += n;
        }
        ASSERT_GT(glm::dot(face, normals), 0.0f) << GetParam() << " face " << f;
    }

    // Centred on the origin within the unit cube; x is the longest axis, or tied for it.
    const Bounds b = BoundsOf(mesh);
    const Vector3 size = b.hi - b.lo;
    EXPECT_NEAR(b.lo.x, -0.5f, 1e-5f);
    EXPECT_NEAR(b.hi.x, 0.5f, 1e-5f);
    EXPECT_GE(size.x, size.y);
    EXPECT_GE(size.x, size.z);
    EXPECT_NEAR(b.lo.y, -b.hi.y, 1e-5f);
    EXPECT_NEAR(b.lo.z, -b.hi.z, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Files, MediaMesh,
                         ::testing::Values("media/arrow.x", "media/sphere.x", "media/cylinder.x"));

TEST(Media, TheArrowPointsAlongPlusX) {
    assets::MeshData mesh;
    ASSERT_EQ(assets::ReadMeshX(Media("media/arrow.x"), mesh, nullptr), S_OK);
    // The tip (largest x) is a point on the axis; the tail end is a disk.
    float tipRadius = 0.0f, tailRadius = 0.0f;
    for (std::uint32_t v = 0; v < mesh.VertexCount(); ++v) {
        const Vector3 p = mesh.Position(v);
        const float r = std::sqrt(p.y * p.y + p.z * p.z);
        if (p.x > 0.49f) {
            tipRadius = std::max(tipRadius, r);
        }
        if (p.x < -0.49f) {
            tailRadius = std::max(tailRadius, r);
        }
    }
    EXPECT_LT(tipRadius, 1e-5f);
    EXPECT_GT(tailRadius, 0.02f);
    // Longer than wide by far, so the atlas never turns it.
    const Vector3 size = BoundsOf(mesh).hi - BoundsOf(mesh).lo;
    EXPECT_GT(size.x, 2.5f * size.y);
}

TEST(Media, SpriteIsARoundSoftSpotWithItsMipChain) {
    assets::Image sprite;
    std::string error;
    ASSERT_EQ(assets::LoadImageFile(Media("media/sprite.dds"), sprite, &error), S_OK) << error;
    EXPECT_EQ(sprite.format, gfx::Format::A8R8G8B8);
    EXPECT_EQ(sprite.width, 32u);
    EXPECT_EQ(sprite.height, 32u);
    EXPECT_EQ(sprite.LevelCount(), 6u);
    auto alpha = [&](std::uint32_t x, std::uint32_t y) {
        return sprite.levels[0][(y * 32 + x) * 4 + 3];
    };
    EXPECT_GT(alpha(16, 16), 240);
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(8, 16), alpha(16, 8));  // round
    EXPECT_EQ(alpha(8, 16), alpha(23, 16)); // symmetric about the centre
}

TEST(Media, TheVelocimetryArrowSitsOnTheColourKeyBlack) {
    assets::Image arrow;
    ASSERT_EQ(assets::LoadImageFile(Media("media/blackArrowPIV.dds"), arrow, nullptr), S_OK);
    EXPECT_EQ(arrow.format, gfx::Format::A8R8G8B8);
    EXPECT_EQ(arrow.LevelCount(), 1u);
    const std::uint8_t keyBlack[4] = {0, 0, 0, 255};
    EXPECT_EQ(std::memcmp(arrow.levels[0].data(), keyBlack, 4), 0);
    // The arrow is white on the horizontal midline, pointing right: its right end is further
    // right than any other part.
    const std::uint32_t y = arrow.height / 2;
    std::uint32_t rightmost = 0;
    for (std::uint32_t x = 0; x < arrow.width; ++x) {
        if (arrow.levels[0][(y * arrow.width + x) * 4] > 128) {
            rightmost = x;
        }
    }
    EXPECT_GT(rightmost, arrow.width * 3 / 4);
}

TEST(Media, InterfaceImagesHaveTheirLayouts) {
    assets::Image buttons;
    ASSERT_EQ(assets::LoadImageFile(Media("media/SeqButtons.jpg"), buttons, nullptr), S_OK);
    EXPECT_GE(buttons.width, 125u); // five 25-pixel columns
    EXPECT_GE(buttons.height, 55u); // rows at y 0 and y 30
    for (const char* name : {"ui/velpal.png", "ui/rotpal.png"}) {
        assets::Image palette;
        ASSERT_EQ(assets::LoadImageFile(Media(name), palette, nullptr), S_OK) << name;
        EXPECT_EQ(palette.width, 256u) << name;
        EXPECT_EQ(palette.height, 1u) << name;
    }
}

} // namespace
