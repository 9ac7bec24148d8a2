// Slicing of the volume box on the CPU: polygon counts and coverage for known view
// directions, the slice buffer's bound for planes through corners, texture coordinates, and the
// small helpers.
#include "rendering/VolRen.h"

#include "platform/math/Math.h"
#include "rendering/VolumeFiles.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

float SignedArea(const SliceVertex& a, const SliceVertex& b, const SliceVertex& c) {
    return 0.5f * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
}

/// Slices a box with `slices` planes for the slicing matrix.
void Slice(VolRen& vr, int slices, const math::Matrix& m) {
    vr.m_vPosition = math::Vector3(0.5f);
    vr.SetSliceCount(slices);
    vr.UpdateBox(m);
    vr.BuildSlices();
}

TEST(VolRenSliceTest, AxisViewGivesRectanglesFromTheFarFace) {
    VolRen vr;
    Slice(vr, 100, math::MatrixIdentity());
    const float step = std::sqrt(3.0f) / 100.0f;
    const int planes = int(std::floor(1.0f / step)) + 1;
    ASSERT_EQ(vr.m_iVertexCount, planes * 6);
    const SliceVertex* v = vr.GetSliceVertices();
    EXPECT_FLOAT_EQ(v[0].z, 1.0f); // the first plane is the far face
    for (int p = 0; p < planes; ++p) {
        float area = 0.0f;
        for (int t = 0; t < 2; ++t) {
            const SliceVertex* tri = v + 6 * p + 3 * t;
            const float a = SignedArea(tri[0], tri[1], tri[2]);
            EXPECT_GT(a, 0.0f) << "triangles run counter-clockwise about the lowest point";
            area += a;
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(tri[k].z, 1.0f - float(p) * step, 1e-5f);
            }
        }
        EXPECT_NEAR(area, 1.0f, 1e-5f) << "plane " << p << " covers the whole face";
    }
}

TEST(VolRenSliceTest, FarCornerAloneGivesOneTriangleOfNoArea) {
    VolRen vr;
    const math::Matrix m = math::MatrixRotationY(0.5f) * math::MatrixRotationX(0.4f);
    Slice(vr, 50, m);
    ASSERT_GE(vr.m_iVertexCount, 3);
    const SliceVertex* v = vr.GetSliceVertices();
    EXPECT_NEAR(SignedArea(v[0], v[1], v[2]), 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(v[0].z, vr.m_fMaxDepth);
    // The planes after it have area.
    EXPECT_GT(std::fabs(SignedArea(v[3], v[4], v[5])), 0.0f);
}

TEST(VolRenSliceTest, SliceCountOfOneBuildsAtMostTwoPlanes) {
    VolRen vr;
    Slice(vr, 1, math::MatrixIdentity());
    // The far face (2 triangles), then a plane √3 nearer, which misses the box.
    EXPECT_EQ(vr.m_iVertexCount, 6);
}

TEST(VolRenSliceTest, ShallowBoxStopsAtTheFirstMiss) {
    VolRen vr;
    vr.m_vBoxMax = math::Vector3(1.0f, 1.0f, 0.1f); // the drawn sub-box is 0.1 deep
    Slice(vr, 100, math::MatrixIdentity());
    const float step = std::sqrt(3.0f) / 100.0f;
    EXPECT_EQ(vr.m_iVertexCount, (int(std::floor(0.1f / step)) + 1) * 6);
}

// A view along the box's diagonal with planes exactly through corners (depths 0, 1/√3, 2/√3,
// √3 with three slices): each corner lies on three edges, and the buffer must hold every plane.
TEST(VolRenSliceTest, PlanesThroughCornersStayWithinTheBuffer) {
    const math::Vector3 d = math::Vec3Normalize(math::Vector3(1, 1, 1));
    const math::Vector3 x = math::Vec3Normalize(math::Vec3Cross(math::Vector3(0, 1, 0), d));
    const math::Vector3 y = math::Vec3Cross(d, x);
    math::Matrix m = math::MatrixIdentity();
    for (int r = 0; r < 3; ++r) {
        m.m[r][0] = x[r];
        m.m[r][1] = y[r];
        m.m[r][2] = d[r];
    }
    for (int slices : {1, 2, 3, 4, 6}) {
        VolRen vr;
        Slice(vr, slices, m);
        EXPECT_LE(vr.m_iVertexCount, vr.GetSliceCapacity()) << slices;
        EXPECT_GT(vr.m_iVertexCount, 0) << slices;
        for (int i = 0; i + 2 < vr.m_iVertexCount; i += 3) {
            const SliceVertex* t = vr.GetSliceVertices() + i;
            EXPECT_GE(SignedArea(t[0], t[1], t[2]), -1e-6f);
        }
    }
    // With three slices the plane through the three corners next to the origin is a triangle
    // of area √3/2 · (√2)² / 2 = √3/2.
    VolRen vr;
    Slice(vr, 3, m);
    float area = 0.0f;
    const SliceVertex* v = vr.GetSliceVertices();
    const float depth = 1.0f / std::sqrt(3.0f);
    for (int i = 0; i < vr.m_iVertexCount; i += 3) {
        if (std::fabs(v[i].z - depth) < 1e-4f) {
            area += SignedArea(v[i], v[i + 1], v[i + 2]);
        }
    }
    EXPECT_NEAR(area, std::sqrt(3.0f) / 2.0f, 1e-3f);
}

TEST(VolRenSliceTest, RandomViewsNeverOverflowTheBuffer) {
    for (int i = 0; i < 200; ++i) {
        const math::Matrix m = math::MatrixRotationYawPitchRoll(0.37f * i, 0.21f * i, 0.13f * i) *
                               math::MatrixTranslation(0.1f * (i % 7), 0, 3.0f);
        VolRen vr;
        Slice(vr, 1 + i % 5, m);
        EXPECT_LE(vr.m_iVertexCount, vr.GetSliceCapacity());
        EXPECT_EQ(vr.m_iVertexCount % 3, 0);
    }
}

TEST(VolRenSliceTest, TextureCoordinatesFollowTheWorldPoint) {
    const math::Matrix m = math::MatrixRotationY(0.3f) * math::MatrixTranslation(0.2f, -0.1f, 4.0f);
    const math::Matrix inv = *math::MatrixInverse(m);
    VolRen vr;
    vr.m_vBoxMin = math::Vector3(0.3f, 0.1f, 0.0f);
    vr.m_vBoxMax = math::Vector3(1.3f, 0.6f, 1.0f);
    Slice(vr, 20, m);
    ASSERT_GT(vr.m_iVertexCount, 0);
    for (int i = 0; i < vr.m_iVertexCount; ++i) {
        const SliceVertex& s = vr.GetSliceVertices()[i];
        const math::Vector3 world = math::Vec3TransformCoord(math::Vector3(s.x, s.y, s.z), inv);
        EXPECT_NEAR(s.u, world.x, 1e-4f);
        EXPECT_NEAR(s.v, world.y, 1e-4f);
        EXPECT_NEAR(s.w, world.z, 1e-4f);
        EXPECT_GE(s.u, 0.3f - 1e-4f);
        EXPECT_LE(s.v, 0.6f + 1e-4f);
    }
}

TEST(VolRenSliceTest, SingularSlicingMatrixDrawsNothing) {
    VolRen vr;
    Slice(vr, 10, math::MatrixScaling(1.0f, 0.0f, 1.0f));
    EXPECT_EQ(vr.m_iVertexCount, 0);
}

TEST(VolRenHelpersTest, SmoothStepAndTransform) {
    EXPECT_FLOAT_EQ(SmoothStep(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(SmoothStep(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(SmoothStep(1.0f), 1.0f);
    EXPECT_FLOAT_EQ(SmoothStep(2.0f), -4.0f);
    math::Matrix m;
    for (int i = 0; i < 16; ++i) {
        m.data()[i] = float(i + 1);
    }
    math::Vector4 out;
    EXPECT_EQ(TransformVec4(&out, math::Vector4(0, 0, 0, 1), m), &out);
    EXPECT_EQ(out, math::Vector4(13, 14, 15, 16));
    TransformVec4(&out, math::Vector4(1, 2, 0, 0), m);
    EXPECT_EQ(out, math::Vector4(1 + 10, 2 + 12, 3 + 14, 4 + 16));
    math::Matrix copy{};
    EXPECT_EQ(CopyMatrix(&copy, &m), &copy);
    EXPECT_TRUE(copy == m);
    math::Matrix inv{};
    EXPECT_EQ(InvertMatrix(&inv, m), nullptr); // rows in arithmetic progression: singular
    EXPECT_NE(InvertMatrix(&inv, math::MatrixScaling(2, 4, 8)), nullptr);
    EXPECT_FLOAT_EQ(inv.m[1][1], 0.25f);
    EXPECT_EQ(ClampByte(-1), 0);
    EXPECT_EQ(ClampByte(256), 255);
    EXPECT_EQ(ClampByte(17), 17);
}

} // namespace
