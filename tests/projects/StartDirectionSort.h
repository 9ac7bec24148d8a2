#pragma once
// Shared by the GPU tests of the projects whose particles carry their own start direction: a
// depth or cell sort that permutes the particles must carry each particle's start direction and
// start record with it, so that a particle restarting after the sort takes its own direction.
#include "platform/math/Math.h"
#include "tests/support/GLTest.h"

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace startdirsort {

enum class Sort { Depth, Cell };
struct Case {
    Sort sort;
    const char* name;
};
inline constexpr Case kCases[] = {{Sort::Depth, "DepthSort"}, {Sort::Cell, "CellSort"}};
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
inline std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

/// Overwrites a four-float render target with `data` through a system-memory copy.
inline void Fill(gfx::Surface* pTarget, const std::vector<math::Vector4>& data) {
    ASSERT_NE(pTarget, nullptr);
    gfx::Ref<gfx::Texture> staging;
    gfx::Ref<gfx::Surface> surface;
    ASSERT_EQ(gltest::GLTest::device()->CreateTexture(pTarget->GetWidth(), pTarget->GetHeight(), 1,
                                                      0, gfx::Format::A32B32G32R32F,
                                                      gfx::Pool::SystemMem, staging.Put()),
              S_OK);
    ASSERT_EQ(std::size_t(pTarget->GetWidth()) * pTarget->GetHeight(), data.size());
    gfx::LockedRect locked;
    ASSERT_EQ(staging->LockRect(0, &locked, nullptr, 0), S_OK);
    std::memcpy(locked.pBits, data.data(), data.size() * sizeof(math::Vector4));
    staging->UnlockRect(0);
    ASSERT_EQ(staging->GetSurfaceLevel(0, surface.Put()), S_OK);
    ASSERT_EQ(gltest::GLTest::device()->UpdateSurface(surface, nullptr, pTarget, nullptr), S_OK);
}

/// Gives every particle of the loaded project `p` a scattered position in the unit cube whose w
/// holds its number, runs `sort` and checks texel by texel that the start direction and the
/// start record are those the particle now there had before. Then every particle restarts
/// (w = 0) and `step` advects once: each particle's new direction must be its own start
/// direction.
template <class Project, class Step>
void ExpectStartDirectionsFollowTheSort(Project& p, Sort sort, Step step) {
    using gltest::GLTest;
    using math::Vector3;
    using math::Vector4;
    ASSERT_NE(p.m_pStartDirTexture.Get(), nullptr);
    const std::size_t n =
        GLTest::readbackAs<Vector4>(p.m_pPositionTexture[p.m_iPositionIndex]).size();
    ASSERT_GE(n, 16u);
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(0.05f, 0.95f);
    std::vector<Vector4> scene;
    for (std::size_t i = 0; i < n; ++i) {
        scene.push_back(Vector4(u(rng), u(rng), u(rng), float(i + 1)));
    }
    Fill(p.m_pPositionSurface[p.m_iPositionIndex], scene);
    const auto startDirs = GLTest::readbackAs<Vector4>(p.m_pStartDirTexture);
    const auto starts = GLTest::readbackAs<std::uint64_t>(p.m_pStartPosTexture);
    ASSERT_EQ(startDirs.size(), n);
    ASSERT_EQ(starts.size(), n);

    if (sort == Sort::Depth) {
        p.SetWorldViewMatrices(math::MatrixIdentity(),
                               math::MatrixLookAtLH(Vector3(2.0f, 1.5f, -3.0f),
                                                    Vector3(0.5f, 0.5f, 0.5f), Vector3(0, 1, 0)));
        ASSERT_EQ(p.DepthSortParticles(), S_OK);
    } else {
        // A few cells per side, so that the particles change places.
        p.m_fCollisionDistance = p.m_f4FieldSize.x / 8.0f;
        p.BuildCollisionCells();
    }

    std::vector<Vector4> sorted =
        GLTest::readbackAs<Vector4>(p.m_pPositionTexture[p.m_iPositionIndex]);
    const auto gotStartDirs = GLTest::readbackAs<Vector4>(p.m_pStartDirTexture);
    const auto gotStarts = GLTest::readbackAs<std::uint64_t>(p.m_pStartPosTexture);
    ASSERT_EQ(sorted.size(), n);
    ASSERT_EQ(gotStartDirs.size(), n);
    std::vector<std::size_t> id(n);
    std::size_t moved = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float w = sorted[i].w;
        ASSERT_TRUE(w >= 1.0f && w <= float(n)) << "texel " << i;
        id[i] = std::size_t(w) - 1;
        moved += id[i] != i ? 1 : 0;
        EXPECT_EQ(gotStartDirs[i], startDirs[id[i]]) << "start direction of particle " << id[i];
        EXPECT_EQ(gotStarts[i], starts[id[i]]) << "start record of particle " << id[i];
    }
    ASSERT_GT(moved, n / 2) << "the sort hardly permuted the particles";

    for (Vector4& s : sorted) {
        s.w = 0.0f; // no life left: the next step restarts every particle
    }
    Fill(p.m_pPositionSurface[p.m_iPositionIndex], sorted);
    step();
    const auto dirs = GLTest::readbackAs<Vector4>(p.m_pDirectionTexture[p.m_iDirectionIndex]);
    ASSERT_EQ(dirs.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(Vector3(dirs[i]), Vector3(startDirs[id[i]]))
            << "particle " << id[i] << " restarted with another direction";
    }
}

} // namespace startdirsort
