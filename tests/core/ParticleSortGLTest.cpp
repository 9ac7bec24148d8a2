// The particle system's sorts and collisions on 8 x 8 particles: after a depth sort the
// particles draw back to front for a known camera and every particle texture (positions,
// colours, directions, start records) still describes the same particles, also over a device
// reset; the collision pass separates close pairs as the shader's response says.
#include "core/BitonicGeometrySorter.h"
#include "core/DataProjector.h"
#include "platform/math/Math.h"
#include "tests/support/particles/ParticleFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

using math::Vector3;
using math::Vector4;

// The using declarations lift base class members into a public section, so the tests can fill and
// read the particle textures directly and call the collision steps one at a time.
class SortProject : public particles::TestProject {
public:
    using ParticleSystem::BuildCollisionCells;
    using ParticleSystem::CollideParticles;
    using ParticleSystem::m_bAlignedSprites;
    using ParticleSystem::m_fCollisionDistance;
    using ParticleSystem::m_iDirectionIndex;
    using ParticleSystem::m_pCellSorter;
    using ParticleSystem::m_pColorSurface;
    using ParticleSystem::m_pDepthSorter;
    using ParticleSystem::m_pDirectionSurface;
    using ParticleSystem::m_pStartPosSurface;
    using ParticleSystem::m_pTimeDependentSurface;
    using ParticleSystem::m_pTimeDependentTexture;
    /// Keeps the time-dependent record (two ping-pong targets) while its colouring is on.
    bool SupportsTimeDependentData() const override { return true; }
};

// Texel i of a readback lies in row i / 8, column i % 8; texel 19, for instance, is row 2, column
// 3. The collision tests split the 64 particles into 32 pairs, so the count has to stay even.
constexpr int kSide = 8;
constexpr int kCount = kSide * kSide;

// One project is shared by the tests of a suite, because it is held in static members. A test that
// changes the particle count or the time-dependent colouring must therefore put it back itself;
// SetUp resets just the few settings it names.
class ParticleSortGLTest : public gltest::GLTest {
public:
    static void SetUpTestSuite() {
        GLTest::SetUpTestSuite();
        s_media = std::make_unique<particles::MediaFolder>();
        s_project = std::make_unique<SortProject>();
        s_project->SetParticleCount(kSide, kSide);
        gfx::SurfaceDesc desc;
        desc.Width = desc.Height = kBackBufferSize;
        // The reset runs only after a successful create. A failure is not reported here but by the
        // pointer checks in SetUp, which stop the test body from running.
        if (SUCCEEDED(s_project->OnCreateDevice(device(), &desc))) {
            s_project->OnResetDevice(device(), &desc);
        }
        s_project->LoadProject("test");
    }
    // Teardown runs in the reverse order of setup: the project lets go of its device objects, then
    // the media folder goes, then the base fixture ends. The null check covers a setup that
    // stopped before the project was made.
    static void TearDownTestSuite() {
        if (s_project) {
            s_project->OnLostDevice();
            s_project->OnDestroyDevice();
            s_project.reset();
        }
        s_media.reset();
        GLTest::TearDownTestSuite();
    }

protected:
    void SetUp() override {
        GLTest::SetUp();
        ASSERT_NE(s_project, nullptr);
        ASSERT_NE(s_project->m_pDepthSorter, nullptr);
        ASSERT_NE(s_project->m_pCellSorter, nullptr);
        ASSERT_NE(s_project->m_pStartPosTexture.Get(), nullptr);
        // Tests change these three settings on the shared project: the direction case turns shaded
        // points on, the flat field test zeroes an extent, and others change the collision
        // distance. Setting them here makes the tests independent of their order.
        s_project->SetShadedPoints(false);
        s_project->m_f4FieldSize = Vector4(1, 1, 1, 0);
        s_project->m_fCollisionDistance = 0.05f;
    }

    static SortProject* P() { return s_project.get(); }
    // Uploads one value per texel through a system memory texture. T must have the size of one
    // texel of the format, and data must hold kCount values, since its full length is copied. A
    // failed ASSERT leaves this helper but not the calling test.
    template <class T>
    static void Fill(gfx::Surface* pTarget, gfx::Format format, const std::vector<T>& data) {
        gfx::Ref<gfx::Texture> staging;
        gfx::Ref<gfx::Surface> surface;
        ASSERT_EQ(device()->CreateTexture(kSide, kSide, 1, 0, format, gfx::Pool::SystemMem,
                                          staging.Put()),
                  S_OK);
        gfx::LockedRect locked;
        ASSERT_EQ(staging->LockRect(0, &locked, nullptr, 0), S_OK);
        // The block is copied in one go, which takes the rows to be contiguous: with Vector4 that
        // is 8 x 16 = 128 bytes per row and 1024 bytes in total.
        std::memcpy(locked.pBits, data.data(), data.size() * sizeof(T));
        staging->UnlockRect(0);
        staging->GetSurfaceLevel(0, surface.Put());
        ASSERT_EQ(device()->UpdateSurface(surface, nullptr, pTarget, nullptr), S_OK);
    }
    /// Current positions; w carries each particle's number (nothing advects here).
    static std::vector<Vector4> Positions() {
        // The index is looked up at the time of the call, so after a sort or a collision pass this
        // reads whichever target has become current.
        return readbackAs<Vector4>(P()->m_pPositionTexture[P()->m_iPositionIndex]);
    }
    // Writes the current target alone; the other one keeps its old contents. Call it before the
    // sort or collision pass that is to read the scene.
    static void SetPositions(const std::vector<Vector4>& p) {
        Fill(P()->m_pPositionSurface[P()->m_iPositionIndex], gfx::Format::A32B32G32R32F, p);
    }
    /// The start record of each texel as one 64-bit pattern.
    static std::vector<std::uint64_t> StartRecords() {
        // Comparing integers makes the later equality checks exact to the bit, with no floating
        // point rules for special values in the way.
        return readbackAs<std::uint64_t>(P()->m_pStartPosTexture);
    }

    static inline std::unique_ptr<particles::MediaFolder> s_media;
    static inline std::unique_ptr<SortProject> s_project;
};

// A fixed seed gives the same scene on every run. Since w equals the index in the returned vector,
// scene[id] is the original of any particle found later, and the small whole numbers are exact as
// floats.
std::vector<Vector4> ShuffledScene(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<Vector4> p;
    for (int i = 0; i < kCount; ++i) {
        p.push_back(Vector4(u(rng), u(rng), u(rng), float(i)));
    }
    return p;
}

// The view matrices here are left-handed, so a larger result means farther from the camera.
float ViewZ(const Vector4& p, const math::Matrix& view) {
    return math::Vec3Transform(Vector3(p.x, p.y, p.z), view).z;
}

struct SortCase {
    bool reorder; // the full sort, or each row by itself
    // Turns shaded points on, which makes the system keep a direction per particle.
    bool directions;
};

class ParticleDepthSort : public ParticleSortGLTest,
                          public ::testing::WithParamInterface<SortCase> {};

// The particle number in w survives the sort, so it links a sorted texel to its source. Each texel
// is looked up by that number and its colour, start record and direction are compared with what
// the particle had before.
TEST_P(ParticleDepthSort, DrawsBackToFrontAndEveryTextureFollowsItsParticle) {
    const SortCase c = GetParam();
    SortProject* p = P();
    // This comes before the direction target is filled, because the setting decides whether
    // particle directions are needed at all.
    p->SetShadedPoints(c.directions);
    ASSERT_EQ(p->NeedsParticleDirections(), c.directions);
    const std::vector<Vector4> scene = ShuffledScene(c.reorder ? 4 : 5);
    SetPositions(scene);
    std::vector<std::uint32_t> colors;
    std::vector<Vector4> directions;
    for (int i = 0; i < kCount; ++i) {
        // Red is 3i and green is i, so the 64 colours differ and stay within a byte: the last
        // particle gets 189 and 63.
        colors.push_back(math::ColorARGB(255, std::uint32_t(i * 3), std::uint32_t(i), 9));
        directions.push_back(Vector4(float(i), -float(i), 0.5f, 1.0f));
    }
    Fill(p->m_pColorSurface, gfx::Format::A8R8G8B8, colors);
    Fill(p->m_pDirectionSurface[p->m_iDirectionIndex], gfx::Format::A32B32G32R32F, directions);
    // Taken before the sort, while texel i still belongs to particle i; afterwards the same
    // texture holds the moved records.
    const std::vector<std::uint64_t> starts = StartRecords();

    const math::Matrix view = math::MatrixLookAtLH(Vector3(2.0f, 1.5f, -3.0f),
                                                   Vector3(0.5f, 0.5f, 0.5f), Vector3(0, 1, 0));
    p->SetWorldViewMatrices(math::MatrixIdentity(), view);
    gfx::Texture* before = p->m_pPositionTexture[p->m_iPositionIndex];
    if (c.reorder) {
        EXPECT_EQ(p->DepthSortParticles(), S_OK);
    } else {
        EXPECT_EQ(p->DepthSortParticlesNoReorder(), S_OK);
    }
    // The sorted result must sit in a different texture from the input, and that texture must be
    // the current one, or Positions() below would read the unsorted scene.
    EXPECT_NE(p->m_pPositionTexture[p->m_iPositionIndex].Get(), before);

    const std::vector<Vector4> got = Positions();
    const auto gotColors = readbackAs<std::uint32_t>(p->m_pColorTexture);
    const auto gotDirections = readbackAs<Vector4>(p->m_pDirectionTexture[p->m_iDirectionIndex]);
    const std::vector<std::uint64_t> gotStarts = StartRecords();
    std::vector<int> seen(kCount, 0);
    for (int i = 0; i < kCount; ++i) {
        // The range check has to come before the number is used as an index, as a damaged texel
        // could hold anything.
        const int id = int(got[std::size_t(i)].w);
        ASSERT_TRUE(id >= 0 && id < kCount);
        ++seen[std::size_t(id)];
        // Exact equality is intended: a sort moves texels and must not alter their values.
        EXPECT_EQ(Vector3(got[std::size_t(i)]), Vector3(scene[std::size_t(id)]));
        EXPECT_EQ(gotColors[std::size_t(i)], colors[std::size_t(id)]) << "colour of " << id;
        EXPECT_EQ(gotStarts[std::size_t(i)], starts[std::size_t(id)]) << "start of " << id;
        if (c.directions) {
            EXPECT_EQ(gotDirections[std::size_t(i)].x, float(id)) << "direction of " << id;
        }
        // In the rows-only case each row is a run of its own, so texel 8 is not compared with
        // texel 7. In the full sort the order continues across rows and just texel 0 has no
        // predecessor.
        const bool sameRun = c.reorder || i % kSide != 0;
        if (i > 0 && sameRun) {
            // Equal depths are accepted, since the order of two particles at the same depth does
            // not matter.
            EXPECT_GE(ViewZ(got[std::size_t(i - 1)], view), ViewZ(got[std::size_t(i)], view))
                << "texel " << i << " is drawn after a nearer one";
        }
    }
    // Each number must occur exactly once. Without this, a sort that duplicated one particle and
    // lost another would pass the checks above, because a copy still matches its source.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kCount);
}

INSTANTIATE_TEST_SUITE_P(Sorts, ParticleDepthSort,
                         ::testing::Values(SortCase{true, false}, SortCase{false, false},
                                           SortCase{true, true}),
                         [](const ::testing::TestParamInfo<SortCase>& param) {
                             // Produces Full, RowsOnly and FullWithDirections; test names within a
                             // suite must be unique.
                             return std::string(param.param.reorder ? "Full" : "RowsOnly") +
                                    (param.param.directions ? "WithDirections" : "");
                         });

// The time-dependent records (both targets of the ping-pong) move with their particles through
// either sort, so a colour mode that reads last frame's record reads the particle's own.
enum class SortKind { Depth, DepthRowsOnly, Cells };

// Runs the same check for both depth sorts and for the cell sort of the collision pass.
class TimeDependentSort : public ParticleSortGLTest,
                          public ::testing::WithParamInterface<SortKind> {};

TEST_P(TimeDependentSort, BothTimeDependentTargetsFollowTheirParticles) {
    SortProject* p = P();
    // Colouring must be on before the upload, since the two record targets are required to exist
    // from here on.
    p->SetTimeDependentColoring(device(), true, 0);
    ASSERT_TRUE(p->IsTimeDependentColoring());
    ASSERT_NE(p->m_pTimeDependentSurface[0].Get(), nullptr);
    ASSERT_NE(p->m_pTimeDependentSurface[1].Get(), nullptr);
    const std::vector<Vector4> scene = ShuffledScene(33);
    SetPositions(scene);
    std::vector<Vector4> records[2];
    for (int i = 0; i < kCount; ++i) {
        // The two targets get different records, so mixing them up is noticed as well: particle 10
        // has (10, 5, 1, 0) in the first and (-10, 2.5, 0, 1) in the second.
        records[0].push_back(Vector4(float(i), 0.5f * float(i), 1.0f, 0.0f));
        records[1].push_back(Vector4(-float(i), 0.25f * float(i), 0.0f, 1.0f));
    }
    for (int t = 0; t < 2; ++t) {
        Fill(p->m_pTimeDependentSurface[t], gfx::Format::A32B32G32R32F, records[t]);
    }
    const math::Matrix view = math::MatrixLookAtLH(Vector3(-1.0f, 2.0f, -2.5f),
                                                   Vector3(0.5f, 0.5f, 0.5f), Vector3(0, 1, 0));
    p->SetWorldViewMatrices(math::MatrixIdentity(), view);
    switch (GetParam()) {
    case SortKind::Depth: ASSERT_EQ(p->DepthSortParticles(), S_OK); break;
    case SortKind::DepthRowsOnly: ASSERT_EQ(p->DepthSortParticlesNoReorder(), S_OK); break;
    // The cell case sorts without moving particles apart. It uses a larger distance than the
    // default, which SetUp restores for the next test.
    case SortKind::Cells: p->m_fCollisionDistance = 0.2f; p->BuildCollisionCells(); break;
    }
    const std::vector<Vector4> got = Positions();
    int moved = 0;
    for (int t = 0; t < 2; ++t) {
        const std::vector<Vector4> gotRecords = readbackAs<Vector4>(p->m_pTimeDependentTexture[t]);
        ASSERT_EQ(gotRecords.size(), std::size_t(kCount));
        for (int i = 0; i < kCount; ++i) {
            const int id = int(got[std::size_t(i)].w);
            ASSERT_TRUE(id >= 0 && id < kCount);
            // Counted in the first pass alone, so a particle is not counted twice for its two
            // records. The condition adds 0 or 1.
            moved += t == 0 && id != i;
            EXPECT_EQ(gotRecords[std::size_t(i)], records[t][std::size_t(id)])
                << "record " << t << " of particle " << id;
        }
    }
    // If the sort did nothing, the record checks would pass trivially; more than 32 of the 64
    // particles must have changed texel.
    EXPECT_GT(moved, kCount / 2) << "the sort left most particles in place";
    // The project outlives this test, so colouring is switched off again, and the check below
    // confirms that the first record texture is released.
    p->SetTimeDependentColoring(device(), false, 3);
    EXPECT_EQ(p->m_pTimeDependentTexture[0].Get(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sorts, TimeDependentSort,
                         ::testing::Values(SortKind::Depth, SortKind::DepthRowsOnly, SortKind::Cells),
                         [](const ::testing::TestParamInfo<SortKind>& param) {
                             switch (param.param) {
                             case SortKind::Depth: return std::string("Depth");
                             case SortKind::DepthRowsOnly: return std::string("DepthRowsOnly");
                             default: return std::string("Cells");
                             }
                         });

// The start records are read back with the positions at a lost device, so the particles keep
// their seeds over a reset after a sort.
TEST_F(ParticleSortGLTest, SortedStartRecordsSurviveADeviceReset) {
    SortProject* p = P();
    const std::vector<Vector4> scene = ShuffledScene(21);
    SetPositions(scene);
    const std::vector<std::uint64_t> starts = StartRecords();
    // With identity matrices the view depth is simply the z coordinate, which lets the order be
    // checked on the raw positions at the end.
    p->SetWorldViewMatrices(math::MatrixIdentity(), math::MatrixIdentity());
    ASSERT_EQ(p->DepthSortParticles(), S_OK);
    // The device is lost after the sort, so what has to come back is the sorted arrangement, not
    // the one uploaded at the start.
    p->OnLostDevice();
    gfx::SurfaceDesc desc;
    desc.Width = desc.Height = kBackBufferSize;
    ASSERT_EQ(p->OnResetDevice(device(), &desc), S_OK);
    const std::vector<Vector4> got = Positions();
    const std::vector<std::uint64_t> gotStarts = StartRecords();
    for (int i = 0; i < kCount; ++i) {
        const int id = int(got[std::size_t(i)].w);
        ASSERT_TRUE(id >= 0 && id < kCount);
        // Positions and start records must return in the same order; if one of them were restored
        // in the old order, particles would be joined to foreign start records.
        EXPECT_EQ(gotStarts[std::size_t(i)], starts[std::size_t(id)]) << i;
        if (i > 0) {
            EXPECT_GE(got[std::size_t(i - 1)].z, got[std::size_t(i)].z); // farthest first
        }
    }
}

// ---- collisions ---------------------------------------------------------------------------

/// 32 pairs on a coarse lattice; the members of pair k are `gap` apart along a direction of
/// their own (pair 0: at the same place). Particle numbers in w.
std::vector<Vector4> Pairs(float gap) {
    std::vector<Vector4> p;
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int k = 0; k < kCount / 2; ++k) {
        // The centres form a 4 x 4 x 2 lattice, 0.25 apart in x and y and 0.5 in z. Pair 21 lies
        // at (0.375, 0.375, 0.75). With the gaps used here, members of different pairs stay well
        // beyond the collision distance of 0.05.
        const Vector3 c(0.125f + 0.25f * float(k % 4), 0.125f + 0.25f * float((k / 4) % 4),
                        0.25f + 0.5f * float(k / 16));
        Vector3 d(u(rng), u(rng), u(rng));
        // Scaled to unit length, so that half is a true distance and the two members end up
        // exactly gap apart, rounding aside.
        d = d * (1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
        const float half = k == 0 ? 0.0f : 0.5f * gap;
        const Vector3 a = c + d * half, b = c - d * half;
        // Pair k owns the numbers 2k and 2k + 1. The tests rely on this to find partners again
        // after the shuffle and the cell sort.
        p.push_back(Vector4(a.x, a.y, a.z, float(2 * k)));
        p.push_back(Vector4(b.x, b.y, b.z, float(2 * k + 1)));
    }
    // Partners in different rows of the texture, so only the cell sort brings them together.
    std::shuffle(p.begin(), p.end(), rng);
    return p;
}

float Distance(const Vector4& a, const Vector4& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

TEST_F(ParticleSortGLTest, CloseParticlesMoveApartAlongTheirLineAndNoneStayClose) {
    SortProject* p = P();
    const float d = p->m_fCollisionDistance;
    // With the distance of 0.05 the gap is 0.02. To reach 0.05 x 1.001 = 0.05005 each member moves
    // 0.015025; those of pair 0 start together and move 0.025025 each.
    const std::vector<Vector4> scene = Pairs(0.4f * d);
    std::vector<Vector4> byId(kCount);
    for (const Vector4& v : scene) {
        // Scene and result are both indexed by particle number, because the shuffle and the
        // collision pass leave particles in different texels.
        byId[std::size_t(v.w)] = v;
    }
    SetPositions(scene);
    const int current = p->m_iPositionIndex;
    p->HandleCollisions();
    // There are two position targets, and after the pass the other one must be current.
    EXPECT_EQ(p->m_iPositionIndex, 1 - current);
    std::vector<Vector4> after(kCount);
    for (const Vector4& v : Positions()) {
        after[std::size_t(v.w)] = v;
    }
    for (int k = 0; k < kCount / 2; ++k) {
        const Vector4 &a0 = byId[std::size_t(2 * k)], &b0 = byId[std::size_t(2 * k + 1)];
        const Vector4 &a1 = after[std::size_t(2 * k)], &b1 = after[std::size_t(2 * k + 1)];
        // Each moves half the shortfall: the pair ends just over d apart, midpoint in place.
        EXPECT_NEAR(Distance(a1, b1), d * 1.001f, 1e-5f) << "pair " << k;
        // The midpoint shows that the push is shared equally; moving one member by the full amount
        // would give the right distance but shift the middle.
        EXPECT_NEAR((a1.x + b1.x) * 0.5f, (a0.x + b0.x) * 0.5f, 1e-6f);
        EXPECT_NEAR((a1.y + b1.y) * 0.5f, (a0.y + b0.y) * 0.5f, 1e-6f);
        EXPECT_NEAR((a1.z + b1.z) * 0.5f, (a0.z + b0.z) * 0.5f, 1e-6f);
        // Pair 0 has no line between its members, so its original separation cannot give a
        // direction and would make the division below a division by zero. The absolute value
        // leaves open which member goes to which side.
        if (k == 0) {
            EXPECT_NEAR(std::fabs(a1.x - b1.x), d * 1.001f, 1e-5f) << "same place: along x";
        } else {
            // Along the line between them: the separation keeps its direction.
            const float dot = ((a1.x - b1.x) * (a0.x - b0.x) + (a1.y - b1.y) * (a0.y - b0.y) +
                               (a1.z - b1.z) * (a0.z - b0.z)) /
                              (Distance(a1, b1) * Distance(a0, b0));
            // The value is the cosine between the old and new separation. A result of -1 would
            // mean the members had swapped sides.
            EXPECT_NEAR(dot, 1.0f, 1e-4f) << "pair " << k;
        }
    }
    // Compares all 2016 combinations, not just partners, so a push that drives a particle into
    // another pair is caught. The extra 0.1 percent in the separation keeps rounding from dropping
    // a pair below d.
    for (int i = 0; i < kCount; ++i) {
        for (int j = i + 1; j < kCount; ++j) {
            EXPECT_GE(Distance(after[std::size_t(i)], after[std::size_t(j)]), d)
                << i << " and " << j;
        }
    }
}

TEST_F(ParticleSortGLTest, ParticlesFartherThanTheDistanceStayWhereTheyAre) {
    SortProject* p = P();
    // The gap is 0.1, twice the collision distance, so no pair but pair 0 calls for a response.
    const std::vector<Vector4> scene = Pairs(2.0f * p->m_fCollisionDistance);
    SetPositions(scene);
    p->HandleCollisions();
    std::vector<Vector4> byId(kCount), after(kCount);
    for (const Vector4& v : scene) {
        byId[std::size_t(v.w)] = v;
    }
    for (const Vector4& v : Positions()) {
        after[std::size_t(v.w)] = v;
    }
    // Numbers 0 and 1 are left out because pair 0 ignores the gap and is separated even here.
    for (int i = 2; i < kCount; ++i) { // pair 0 starts at one place
        EXPECT_EQ(Vector3(after[std::size_t(i)]), Vector3(byId[std::size_t(i)])) << i;
    }
}

// No positive distance, or no extent along an axis: the step is skipped or still well defined.
TEST_F(ParticleSortGLTest, DegenerateDistancesAndFlatFields) {
    SortProject* p = P();
    // At the usual distance of 0.05 these pairs would be pushed apart, so unchanged positions show
    // that the step really was skipped.
    const std::vector<Vector4> scene = Pairs(0.02f);
    for (float d : {0.0f, -1.0f}) {
        SetPositions(scene);
        p->m_fCollisionDistance = d;
        const int current = p->m_iPositionIndex;
        p->HandleCollisions();
        // An unchanged index means that no pass wrote a new position target.
        EXPECT_EQ(p->m_iPositionIndex, current) << d;
        EXPECT_EQ(Positions().size(), std::size_t(kCount));
        std::vector<Vector4> got = Positions();
        for (int i = 0; i < kCount; ++i) {
            // Here texels are compared directly, not by particle number: a skipped step must not
            // reorder the particles either.
            EXPECT_EQ(Vector3(got[std::size_t(i)]), Vector3(scene[std::size_t(i)])) << d;
        }
    }
    // A flat field: one layer of cells, distances in box units along z.
    p->m_fCollisionDistance = 0.05f;
    // Zero extent in z must not lead to invalid positions: a NaN distance would fail the
    // comparison below, as would a pair left too close.
    p->m_f4FieldSize = Vector4(1, 1, 0, 0);
    SetPositions(Pairs(0.02f));
    p->HandleCollisions();
    std::vector<Vector4> after(kCount);
    for (const Vector4& v : Positions()) {
        after[std::size_t(v.w)] = v;
    }
    for (int k = 0; k < kCount / 2; ++k) {
        EXPECT_GE(Distance(after[std::size_t(2 * k)], after[std::size_t(2 * k + 1)]), 0.05f);
    }
}

} // namespace

// The sorters' pool serves one particle size at a time: after a resize and a sort it holds the
// textures that a pool made afresh for that size holds (as after a device reset), not those of
// the sizes before, and going back and forth does not grow it.
TEST_F(ParticleSortGLTest, ResizingReleasesThePoolTexturesOfTheOldSize) {
    using Key = std::tuple<int, int, int, unsigned>;
    // Lists size, format and usage of the textures the pool holds now. Sorting makes the result
    // independent of pool order, and duplicates are kept, so the number of textures per key is
    // compared too.
    auto liveKeys = [] {
        std::vector<Key> keys;
        const clMemMan* pool = DataProjector::s_pMemMan;
        for (const auto* list : {&pool->RenderTargets(), &pool->SysMemTextures()}) {
            for (const clPoolEntry& e : *list) {
                // An entry may be present without a texture; it is left out here but still counts
                // towards the list sizes checked further down.
                if (e.texture) {
                    keys.emplace_back(e.key.width, e.key.height, int(e.key.format), e.key.usage);
                }
            }
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    // The list mixes growing, shrinking and non-square sizes. 16 x 16 appears twice, so it is
    // reached from a different size as well as repeated at the start of a round.
    const std::pair<int, int> sizes[] = {{16, 16}, {kSide, kSide}, {32, 16}, {16, 16}};
    gfx::SurfaceDesc desc;
    desc.Width = desc.Height = kBackBufferSize;
    std::map<std::pair<int, int>, std::vector<Key>> fresh;
    for (const auto& s : sizes) {
        P()->SetParticleCount(s.first, s.second);
        // The reference for a size is taken after a device reset, so that textures of the previous
        // size cannot be part of it. The sort then fills the pool.
        P()->OnLostDevice();
        ASSERT_EQ(P()->OnResetDevice(device(), &desc), S_OK);
        ASSERT_EQ(P()->DepthSortParticles(), S_OK);
        fresh[s] = liveKeys();
        // An empty reference would make the later comparison meaningless.
        ASSERT_FALSE(fresh[s].empty());
    }
    std::size_t entriesAfterFirstRound = 0;
    for (int round = 0; round < 2; ++round) {
        for (const auto& s : sizes) {
            P()->SetParticleCount(s.first, s.second);
            // This time there is no device reset between sizes, so the resize and sort alone must
            // get rid of the old textures; a leftover would show up as an extra key.
            ASSERT_EQ(P()->DepthSortParticles(), S_OK);
            EXPECT_EQ(liveKeys(), fresh[s]) << s.first << " x " << s.second << ", round " << round;
        }
        const clMemMan* pool = DataProjector::s_pMemMan;
        // Counts entries with and without a texture, which also catches slots piling up although
        // their textures were released.
        const std::size_t entries = pool->RenderTargets().size() + pool->SysMemTextures().size();
        if (round == 0) {
            // The first round may still add entries, so its total serves as the baseline that the
            // second round must match.
            entriesAfterFirstRound = entries;
        } else {
            EXPECT_EQ(entries, entriesAfterFirstRound) << "the pool grows with every resize";
        }
    }
    // The project is shared, and Fill and the expected readback sizes assume 8 x 8, so the
    // original count is restored for the tests that follow.
    P()->SetParticleCount(kSide, kSide);
    EXPECT_EQ(P()->GetParticleCount(), kCount);
}
