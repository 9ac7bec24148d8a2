/*
 * Pins down the exact results of the random number generator, the number parsers and the bounded
 * string functions. The generator keeps one sequence for the whole process, so each of its tests
 * seeds it before drawing, and the order of calls after that decides the expected values. The
 * parsing and copying tests are tables and small buffers that fix what happens on malformed,
 * overflowing or oversized input.
 */
#include "platform/os/Crt.h"

#include "platform/os/Rand.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

TEST(Rand, SequenceOfTheOriginalRuntime) {
    os::srand(1);
    for (int expected : {41, 18467, 6334, 26500, 19169}) {
        EXPECT_EQ(os::rand(), expected);
    }
    os::srand(0); // cluster nodes seed with 0
    for (int expected : {38, 7719, 21238}) {
        EXPECT_EQ(os::rand(), expected);
    }
    os::srand(0xFFFFFFFFu);
    // The bounds start at the opposite extremes so that the draws must pull them apart. Both 0 and
    // kRandMax have to turn up, which makes the range inclusive at each end.
    int lo = os::kRandMax, hi = 0;
    for (int i = 0; i < 100000; ++i) {
        const int r = os::rand();
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, os::kRandMax);
}

TEST(Rand, ThreadsShareOneSequenceWithoutLosingSteps) {
    constexpr int kThreads = 4, kEach = 5000;
    os::srand(7);
    // Which thread gets which value is unpredictable, so only the collection of values is
    // compared. A multiset keeps repeats: a step lost to a race would return one value twice and
    // change the counts.
    std::multiset<int> expected;
    for (int i = 0; i < kThreads * kEach; ++i) {
        expected.insert(os::rand());
    }
    os::srand(7);
    std::vector<std::vector<int>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread appends only to its own inner vector, and the outer one was sized
        // beforehand, so the threads share nothing but the generator.
        threads.emplace_back([&drawn, t] {
            for (int i = 0; i < kEach; ++i) {
                drawn[t].push_back(os::rand());
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::multiset<int> got;
    for (const auto& d : drawn) {
        got.insert(d.begin(), d.end());
    }
    EXPECT_EQ(got, expected);
}

TEST(Rand, FillGivesTheValuesOfSingleCallsAndContinuesTheSequence) {
    os::srand(1);
    int block[5] = {};
    os::RandFill(block, 3);
    EXPECT_EQ(block[0], 41);
    EXPECT_EQ(block[1], 18467);
    EXPECT_EQ(block[2], 6334);
    EXPECT_EQ(os::rand(), 26500);
    // A count of 0 must not advance the sequence; the next single call still returns the fifth
    // value.
    os::RandFill(block, 0);
    EXPECT_EQ(os::rand(), 19169);
    // Beside single calls from other threads, a block stays one unbroken run of the sequence.
    os::srand(9);
    std::vector<int> sequence(20000);
    for (int& r : sequence) {
        r = os::rand();
    }
    os::srand(9);
    std::vector<int> blockValues(1000);
    std::thread other([] {
        // 19000 single calls and a block of 1000 use up exactly the 20000 values recorded above,
        // so the block lies within them wherever it falls.
        for (int i = 0; i < 19000; ++i) {
            os::rand();
        }
    });
    os::RandFill(blockValues.data(), blockValues.size());
    other.join();
    const auto at = std::search(sequence.begin(), sequence.end(), blockValues.begin(),
                                blockValues.end());
    EXPECT_NE(at, sequence.end());
}

TEST(Crt, ParseDoubleLikeAtof) {
    struct Case {
        const char* text;
        double value;
    };
    // Parsing skips leading white space, takes the longest valid decimal prefix and gives 0 when
    // there is none. So "1e" is 1, a comma ends the number, and "0x10" stops after its 0.
    const Case cases[] = {
        {"3.5", 3.5},
        {"  -2.5e2xyz", -250},
        {"\t+.5", 0.5},
        {"abc", 0},
        {"", 0},
        {"12abc", 12},
        {"--5", 0},
        {"+-5", 0},
        {" 7.", 7},
        {"1,5", 1},
        {"0x10", 0},
        {"1e-999", 0},
        {"\n\r 0.125 9", 0.125},
        {"-0", 0},
        {"1e", 1},
        {"- 3", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os::ParseDouble(c.text), c.value) << '"' << c.text << '"';
    }
    EXPECT_EQ(os::ParseDouble("1e999"), HUGE_VAL);
    EXPECT_EQ(os::ParseDouble("-1e999"), -HUGE_VAL);
    EXPECT_EQ(os::ParseDouble("inf"), HUGE_VAL);
    EXPECT_TRUE(std::isnan(os::ParseDouble("nan")));
    // The table cannot show this, because -0.0 == 0 is true.
    EXPECT_TRUE(std::signbit(os::ParseDouble("-0")));
    EXPECT_EQ(os::ParseFloat("0.1"), 0.1f);
    const char notTerminated[] = {'4', '2', '5'};
    // The view covers two characters of an array without a terminator, so reading on to the '5'
    // would give 425.
    EXPECT_EQ(os::ParseDouble(std::string_view(notTerminated, 2)), 42);
}

TEST(Crt, ParseIntLikeAtoi) {
    struct Case {
        const char* text;
        int value;
    };
    // Values outside the range of int stop at INT_MAX or INT_MIN instead of wrapping, even when
    // they have far more digits than any integer type holds.
    const Case cases[] = {
        {"42", 42},
        {"  -17xyz", -17},
        {"+8", 8},
        {"x1", 0},
        {"", 0},
        {"3.9", 3},
        {"- 3", 0},
        {"007", 7},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-99999999999999999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os::ParseInt(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(Crt, CopyAndFormatIntoFixedBuffers) {
    char four[4];
    // The result counts the characters stored without the terminator, which always takes one place
    // of a non-empty buffer.
    EXPECT_EQ(os::CopyString(four, "abcdef"), 3u);
    EXPECT_STREQ(four, "abc");
    EXPECT_EQ(os::CopyString(four, "ab"), 2u);
    EXPECT_STREQ(four, "ab");
    // 'a', then a two-byte sequence that does not fit whole.
    EXPECT_EQ(os::CopyString(four, "ab\xC3\xA9"), 2u);
    EXPECT_STREQ(four, "ab");
    char one[1] = {'x'};
    EXPECT_EQ(os::CopyString(one, "abc"), 0u);
    EXPECT_EQ(one[0], '\0');
    char untouched = 'x';
    // With a capacity of 0 there is no room even for the terminator, so nothing may be written.
    EXPECT_EQ(os::CopyString(&untouched, 0, "abc"), 0u);
    EXPECT_EQ(untouched, 'x');

    char name[10];
    EXPECT_EQ(os::FormatTo(name, "{}.nsc", "flow"), 8u);
    EXPECT_STREQ(name, "flow.nsc");
    // "Step 0.25" is 9 characters and fills the buffer together with its terminator; the rest of
    // the text is dropped.
    os::FormatTo(name, "{} {:g}{}", "Step", 0.25, " s and more");
    EXPECT_STREQ(name, "Step 0.25");
}
