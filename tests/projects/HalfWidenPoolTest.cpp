// The widening threads of three-component half frames: the same bits as the one-thread
// widening for any count and thread count, short reads, one pool shared by callers.
#include "projects/HalfWidenPool.h"

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "projects/FieldLoader3D.h"

namespace {

/// `points` points of three halves of any finite bit pattern (a seeded generator).
std::vector<math::Float16> RandomHalves(std::size_t points, std::uint32_t seed) {
    // Three halves per point, stored one point after another, as WidenHalf3Points takes them.
    std::vector<math::Float16> values(points * 3);
    for (auto& h : values) {
        seed = seed * 1664525u + 1013904223u;
        h = math::Float16(seed >> 16);
        // Turns infinities and NaNs into finite values by clearing the exponent: 0x7E01 becomes
        // 0x0201.
        if ((h & 0x7C00u) == 0x7C00u) {
            h = math::Float16(h & 0x83FFu);
        }
    }
    return values;
}

// The reference result, made on the calling thread without a pool: three halves in, four out for
// each point.
std::vector<math::Float16> WidenedAlone(const std::vector<math::Float16>& values) {
    std::vector<math::Float16> out(values.size() / 3 * 4);
    WidenHalf3Points(values.data(), out.data(), values.size() / 3);
    return out;
}

/// Reads `values` (as a file's bytes, optionally cut to `bytes`) through the pool.
bool ReadThroughPool(HalfWidenPool& pool, std::vector<math::Float16> values, std::size_t points,
                     std::vector<math::Float16>& out, std::size_t bytes = SIZE_MAX) {
    // 0xFFFF is a NaN pattern that finite input does not produce, so a point the pool skipped
    // stands out in the comparison.
    out.assign(points * 4, math::Float16(0xFFFF));
    // Presents the memory as a file. The vector is a copy, so the stream has a writable buffer of
    // its own, and the cap keeps it from reaching past the values.
    std::FILE* f = fmemopen(values.data(), std::min(bytes, values.size() * 2), "rb");
    if (f == nullptr) {
        ADD_FAILURE() << "fmemopen failed";
        return false;
    }
    const bool ok = pool.ReadAndWiden(f, points, out.data());
    // Closing at once demands that no thread of the pool still uses the stream after the call has
    // returned.
    std::fclose(f);
    return ok;
}

struct PoolCase {
    std::size_t points;
    int threads;
};

class HalfWidenPoolCountTest : public ::testing::TestWithParam<PoolCase> {};

TEST_P(HalfWidenPoolCountTest, MatchesTheOneThreadWideningBitForBit) {
    const PoolCase c = GetParam();
    HalfWidenPool pool(c.threads);
    // A request for 0 threads still gives a pool with one.
    EXPECT_EQ(pool.GetThreadCount(), std::max(c.threads, 1));
    const std::vector<math::Float16> values = RandomHalves(c.points, 99u + unsigned(c.points));
    const std::vector<math::Float16> expected = WidenedAlone(values);
    // Twice: the buffers and threads are reused from one frame to the next.
    for (int round = 0; round < 2; ++round) {
        std::vector<math::Float16> out;
        ASSERT_TRUE(ReadThroughPool(pool, values, c.points, out));
        EXPECT_TRUE(out == expected) << "round " << round;
    }
}

constexpr std::size_t kPiece = HalfWidenPool::kPiecePoints;
// The points that fill all buffers once; a larger count makes the pool use a buffer again within
// one call.
constexpr std::size_t kRing = HalfWidenPool::kPiecePoints * HalfWidenPool::kBuffers;

// Covers no points, less than a piece, exactly one, a piece with a remainder, and more than two
// rounds of the buffers.
INSTANTIATE_TEST_SUITE_P(
    Counts, HalfWidenPoolCountTest,
    ::testing::Values(PoolCase{0, 2}, PoolCase{1, 2}, PoolCase{13, 1}, PoolCase{kPiece, 2},
                      PoolCase{kPiece + 3, 2}, PoolCase{2 * kRing + 5, 1},
                      PoolCase{2 * kRing + 5, 3}, PoolCase{3 * kPiece, 0}));

TEST(HalfWidenPoolTest, AShortReadFailsKeepsThePiecesBeforeItAndLeavesThePoolUsable) {
    HalfWidenPool pool(2);
    const std::size_t points = kRing + kPiece + 100; // more pieces than buffers
    const std::vector<math::Float16> values = RandomHalves(points, 7);
    const std::vector<math::Float16> expected = WidenedAlone(values);
    // A point takes 6 bytes, so kPiece * 6 * 5 + 1 ends one byte into the sixth piece. The last
    // row drops one half from the final 100 points; the 9 whole pieces before it are the buffers
    // plus one, so that number depends on kBuffers being 8.
    struct {
        std::size_t bytes;
        std::size_t wholePieces; ///< pieces read in full before the short one
    } cuts[] = {{0, 0}, {5, 0}, {kPiece * 6, 1}, {kPiece * 6 * 5 + 1, 5}, {points * 6 - 2, 9}};
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.bytes);
        std::vector<math::Float16> out;
        EXPECT_FALSE(ReadThroughPool(pool, values, points, out, cut.bytes));
        // Four halves per widened point. What lies after the whole pieces is left unchecked.
        const std::size_t good = cut.wholePieces * kPiece * 4;
        EXPECT_EQ(std::memcmp(out.data(), expected.data(), good * 2), 0);
    }
    std::vector<math::Float16> out;
    ASSERT_TRUE(ReadThroughPool(pool, values, points, out));
    EXPECT_TRUE(out == expected);
}

TEST(HalfWidenPoolTest, CallersOnSeveralThreadsShareOnePool) {
    HalfWidenPool pool(2);
    const std::size_t points = kRing + 777;
    std::vector<std::vector<math::Float16>> inputs, expected, outputs(3);
    for (unsigned k = 0; k < 3; ++k) {
        inputs.push_back(RandomHalves(points, 1000 + k));
        expected.push_back(WidenedAlone(inputs.back()));
    }
    std::vector<std::thread> callers;
    // Separate ints, so each thread writes memory of its own; the bits of a vector<bool> would
    // share words.
    std::vector<int> ok(3, 0);
    for (std::size_t k = 0; k < 3; ++k) {
        // k is captured by value because the loop changes it while the threads are already
        // running.
        callers.emplace_back([&, k] {
            for (int round = 0; round < 3; ++round) {
                ok[k] += ReadThroughPool(pool, inputs[k], points, outputs[k]) ? 1 : 0;
            }
        });
    }
    for (auto& t : callers) {
        t.join();
    }
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(ok[k], 3);
        EXPECT_TRUE(outputs[k] == expected[k]) << k;
    }
}

// hardware_concurrency may return 0 when the number is unknown, which is treated like a single
// core. Otherwise at least one core stays free of pool threads: two cores allow just one.
TEST(HalfWidenPoolTest, AThreadCountIsOfferedOnlyWhereThereIsASecondCore) {
    const unsigned cores = std::thread::hardware_concurrency();
    const int n = HalfWidenPool::DefaultThreadCount();
    if (cores <= 1) {
        EXPECT_EQ(n, 0);
    } else {
        EXPECT_GE(n, 1);
        EXPECT_LT(n, int(cores));
    }
}

} // namespace
