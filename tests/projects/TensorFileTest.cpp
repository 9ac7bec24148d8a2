// The ".dti" reader and the tensor arithmetic that the GPU passes mirror.
#include "projects/TensorFile.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "platform/math/Math.h"

namespace {

namespace fs = std::filesystem;

// Names of parameterised tests contain a slash, as in
// "SizesAreCheckedBeforeAnyAllocation/one_voxel". Left in, it would point into a folder that does
// not exist, so it becomes an underscore.
fs::path TempPath(const std::string& name) {
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& ch : test) {
        ch = ch == '/' ? '_' : ch;
    }
    return fs::temp_directory_path() / (test + "_" + name);
}

// The temporary stream closes at the end of the statement, so the file is complete when the path
// is returned. The caller removes it.
std::string WriteBytes(const std::string& name, const std::vector<char>& bytes) {
    const fs::path p = TempPath(name);
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return p.string();
}

// The file starts with three 32-bit sizes, 12 bytes in the byte order of the machine. They are
// signed, so a test can write negative sizes.
std::vector<char> Header(std::int32_t x, std::int32_t y, std::int32_t z) {
    std::vector<char> b(12);
    const std::int32_t h[3] = {x, y, z};
    std::memcpy(b.data(), h, 12);
    return b;
}

// One file to read: the sizes its header claims and the bytes that really follow. The two are set
// apart so that a header can promise more or less than the file holds.
struct FileCase {
    const char* name;
    std::int32_t x, y, z;
    long long recordBytes; ///< bytes written after the header
    tensor::ReadResult expected;
};

class TensorFileReadTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(TensorFileReadTest, SizesAreCheckedBeforeAnyAllocation) {
    const FileCase& c = GetParam();
    std::vector<char> bytes = Header(c.x, c.y, c.z);
    bytes.resize(12 + std::size_t(c.recordBytes), 0);
    const std::string path = WriteBytes("f.dti", bytes);
    // Marker values that no case has as its result, so any write by a refused read shows up.
    std::array<int, 3> size{7, 7, 7};
    std::vector<float> data{42.0f};
    EXPECT_EQ(tensor::ReadTensorFile(path, size, data), c.expected) << c.name;
    if (c.expected != tensor::ReadResult::Ok) {
        // A refused file leaves what the caller held.
        EXPECT_EQ(size, (std::array<int, 3>{7, 7, 7}));
        EXPECT_EQ(data, std::vector<float>{42.0f});
    } else {
        EXPECT_EQ(size, (std::array<int, 3>{c.x, c.y, c.z}));
        // Seven floats per voxel: sizes 2, 4, 8 give 64 * 7 = 448 values, and the 5 extra bytes of
        // that case add none.
        EXPECT_EQ(data.size(), std::size_t(c.x) * c.y * c.z * 7);
    }
    fs::remove(path);
}

// A record is 7 floats, 28 bytes. A voxel count of zero or below is WrongFormat: -2 * 2 * 2 = -8.
// Two negative sizes multiply to a plausible 8 that even fits the file, so the sign of each size
// matters. 65536 * 65536 * 2 = 2^33 would wrap to 0 in 32 bits and look like the zero case;
// Invalid shows that it did not. 1024^3 fits in 32 bits but needs far more than the 28 bytes
// present.
INSTANTIATE_TEST_SUITE_P(
    Cases, TensorFileReadTest,
    ::testing::Values(
        FileCase{"one voxel", 1, 1, 1, 28, tensor::ReadResult::Ok},
        FileCase{"extra bytes ignored", 2, 4, 8, 28 * 64 + 5, tensor::ReadResult::Ok},
        FileCase{"zero size", 0, 4, 4, 0, tensor::ReadResult::WrongFormat},
        FileCase{"one byte short", 2, 2, 2, 28 * 8 - 1, tensor::ReadResult::Invalid},
        FileCase{"two negative sizes", -2, -2, 2, 28 * 8, tensor::ReadResult::Invalid},
        FileCase{"one negative size", -2, 2, 2, 28 * 8, tensor::ReadResult::WrongFormat},
        FileCase{"product beyond 32 bits", 65536, 65536, 2, 28, tensor::ReadResult::Invalid},
        FileCase{"product beyond the file", 1024, 1024, 1024, 28, tensor::ReadResult::Invalid}),
    [](const ::testing::TestParamInfo<FileCase>& param) {
        // GoogleTest accepts only letters, digits and underscores in test names, so the blanks of
        // the readable case names are replaced.
        std::string n = param.param.name;
        for (char& ch : n) {
            // The cast matters because isalnum is undefined for negative char values.
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return n;
    });

TEST(TensorFileTest, ShortHeaderIsWrongFormatAndMissingFileNotOpened) {
    // Six bytes, half a header: the file opens, but its sizes cannot be read.
    const std::string path = WriteBytes("short.dti", {1, 0, 0, 0, 1, 0});
    std::array<int, 3> size{};
    std::vector<float> data;
    EXPECT_EQ(tensor::ReadTensorFile(path, size, data), tensor::ReadResult::WrongFormat);
    EXPECT_EQ(tensor::ReadTensorFile(TempPath("none.dti").string(), size, data),
              tensor::ReadResult::NotOpened);
    fs::remove(path);
}

TEST(TensorFileTest, RecordsAreReadInFileOrder) {
    std::vector<char> bytes = Header(2, 1, 1);
    // Two voxels of 7 floats, each holding its own index, so a swapped or skipped value shows at
    // its place.
    for (int i = 0; i < 14; ++i) {
        const float v = float(i);
        const char* p = reinterpret_cast<const char*>(&v);
        bytes.insert(bytes.end(), p, p + 4);
    }
    const std::string path = WriteBytes("order.dti", bytes);
    std::array<int, 3> size{};
    std::vector<float> data;
    ASSERT_EQ(tensor::ReadTensorFile(path, size, data), tensor::ReadResult::Ok);
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(data[std::size_t(i)], float(i));
    }
    fs::remove(path);
}

// ---- eigenvalues ----------------------------------------------------------------------------

struct EigenCase {
    const char* name;
    // The upper triangle row by row: xx, xy, xz, yy, yz, zz.
    tensor::Sym3 t;
    float largest;
};

class LargestEigenvalueTest : public ::testing::TestWithParam<EigenCase> {};

TEST_P(LargestEigenvalueTest, ClosedFormWithClampedRatio) {
    const EigenCase& c = GetParam();
    const float l = tensor::LargestEigenvalue(c.t);
    EXPECT_TRUE(std::isfinite(l)) << c.name;
    // The tolerance is relative for values above 1 and absolute below, so that the zero case does
    // not demand an exact match.
    EXPECT_NEAR(l, c.largest, 1e-5f * std::max(1.0f, std::fabs(c.largest))) << c.name;
}

// The two "mean" cases are not positive semi-definite, and there the function gives a third of the
// trace instead of the true largest eigenvalue. Diagonal -1, 2, 2 gives 3 / 3 = 1, not 2. With xz
// = 2 the minor is 1 * 1 - 2 * 2 = -3, and the result is 1, not 3. The isotropic and zero tensors
// have no spread between eigenvalues, which must not end in a division by zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, LargestEigenvalueTest,
    ::testing::Values(
        EigenCase{"diag321", {3, 0, 0, 2, 0, 1}, 3.0f},
        // Two equal eigenvalues put r / p on the edge of acos's domain.
        EigenCase{"diag311", {3, 0, 0, 1, 0, 1}, 3.0f},
        EigenCase{"diag331", {3, 0, 0, 3, 0, 1}, 3.0f},
        EigenCase{"isotropic", {1, 0, 0, 1, 0, 1}, 1.0f},
        EigenCase{"negative diagonal gives the mean", {-1, 0, 0, 2, 0, 2}, 1.0f},
        EigenCase{"xz minor negative gives the mean", {1, 0, 2, 1, 0, 1}, 1.0f},
        EigenCase{"zero", {0, 0, 0, 0, 0, 0}, 0.0f},
        EigenCase{"off-diagonal", {2, 1, 0, 2, 0, 1}, 3.0f}),
    [](const ::testing::TestParamInfo<EigenCase>& param) {
        std::string n = param.param.name;
        for (char& ch : n) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return n;
    });

// The scale is 2 divided by the largest eigenvalue, and 1 whenever that value is not positive or
// the quotient is of no use.
TEST(TensorFileTest, ScaleStaysFiniteWithoutAPositiveEigenvalue) {
    EXPECT_FLOAT_EQ(tensor::TensorScale(3.0f), 2.0f / 3.0f);
    // All-zero or negative data, or the untouched start value: values stay as stored.
    EXPECT_FLOAT_EQ(tensor::TensorScale(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(tensor::TensorScale(-1000.0f), 1.0f);
    // Dividing by infinity would give 0 and wipe out all values, so this case needs the fallback
    // as well.
    EXPECT_FLOAT_EQ(tensor::TensorScale(std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_FLOAT_EQ(tensor::TensorScale(std::numeric_limits<float>::quiet_NaN()), 1.0f);
    EXPECT_FLOAT_EQ(tensor::TensorScale(1e-40f), 1.0f); // 2 / denormal overflows
}

/// R diag(l) R^T as the upper triangle.
tensor::Sym3 Rotated(const math::Matrix& R, float l1, float l2, float l3) {
    const float l[3] = {l1, l2, l3};
    float D[3][3] = {};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                // Column k of R is the eigenvector that belongs to l[k]; the tests compare against
                // these columns.
                D[i][j] += R(i, k) * l[k] * R(j, k);
            }
        }
    }
    return {D[0][0], D[0][1], D[0][2], D[1][1], D[1][2], D[2][2]};
}

TEST(TensorFileTest, EigenRecoversKnownRotationsAndEigenvalues) {
    // Each row is in descending order because Eigen returns its values that way and they are
    // compared by index. The rows cover a repeated smallest value, three distinct ones, a repeated
    // largest and a zero.
    const float values[][3] = {{1.7f, 0.3f, 0.3f}, {2.0f, 1.0f, 0.5f}, {1.0f, 1.0f, 0.2f},
                               {0.9f, 0.5f, 0.0f}};
    for (int r = 0; r < 12; ++r) {
        const math::Matrix R = math::MatrixRotationYawPitchRoll(0.4f * r, 0.7f * r - 1.0f, 0.3f + 0.2f * r);
        for (const auto& v : values) {
            float l[3], e[3];
            tensor::Eigen(Rotated(R, v[0], v[1], v[2]), l, e);
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(l[k], v[k], 1e-4f) << r;
            }
            if (v[2] > 0.0f) {
                // (A zero eigenvalue can round the determinant below 0: such a tensor is not
                // positive semi-definite for the scan, which then takes its mean.)
                EXPECT_NEAR(l[0], tensor::LargestEigenvalue(Rotated(R, v[0], v[1], v[2])), 1e-5f);
            }
            // With a repeated largest value, as in 1, 1, 0.2, any direction in a whole plane is an
            // eigenvector, so there is no single one to compare with.
            if (v[0] > v[1]) {
                // e1 is the first column of R, up to its sign.
                const float dot = e[0] * R(0, 0) + e[1] * R(1, 0) + e[2] * R(2, 0);
                // Allows half a degree between the directions. The absolute value is needed
                // because an eigenvector and its negative are equally right.
                EXPECT_GT(std::fabs(dot), std::cos(0.5f * 3.14159265f / 180.0f)) << r;
            }
        }
    }
}

TEST(TensorFileTest, DegenerateAndNonFiniteTensorsGiveFiniteRecords) {
    float l[3], e[3];
    // Every direction is an eigenvector of the identity; the test fixes the choice to the x axis,
    // so the result stays predictable.
    tensor::Eigen({1, 0, 0, 1, 0, 1}, l, e);
    EXPECT_EQ(l[0], 1.0f);
    EXPECT_EQ(l[2], 1.0f);
    EXPECT_EQ(e[0], 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One NaN or infinite entry would spread through the arithmetic to all results, so the outputs
    // must be replaced by finite ones.
    tensor::Eigen({nan, 0, 0, std::numeric_limits<float>::infinity(), 0, 2}, l, e);
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(std::isfinite(l[k]));
        EXPECT_TRUE(std::isfinite(e[k]));
    }
}

TEST(TensorFileTest, AnisotropyMeasures) {
    const float line[3] = {1, 0, 0}, iso[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
    EXPECT_FLOAT_EQ(tensor::FractionalAnisotropy(line), 1.0f);
    EXPECT_FLOAT_EQ(tensor::FractionalAnisotropy(iso), 0.0f);
    // Both the spread and the size of a zero tensor are 0; the measure must give 0 and not the NaN
    // of 0 / 0.
    EXPECT_FLOAT_EQ(tensor::FractionalAnisotropy(zero), 0.0f);
    EXPECT_FLOAT_EQ(tensor::RelativeAnisotropy(iso), 0.0f);
    // Unlike the fractional measure, this one is not scaled to end at 1. For 1, 0, 0 the mean is
    // 1/3 and the squared deviations sum to 2/3; sqrt(2/3) / (sqrt(3) * 1/3) = sqrt(2).
    EXPECT_NEAR(tensor::RelativeAnisotropy(line), std::sqrt(2.0f), 1e-6f);
    const float cigar[3] = {1.7f, 0.3f, 0.3f};
    // The mean is 0.7667, the squared deviations sum to 1.3067 and the squares to 3.07: sqrt(1.5 *
    // 1.3067 / 3.07) = 0.7990.
    EXPECT_NEAR(tensor::FractionalAnisotropy(cigar), 0.7990f, 1e-4f);
}

} // namespace
