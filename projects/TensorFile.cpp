/*
 * Loads a grid of tensor records from a binary file and computes eigenvalues, the main direction
 * and anisotropy measures of symmetric 3x3 tensors. A tensor's six values a to f stand for the
 * rows (a b c), (b d e), (c e f). LargestEigenvalue and Eigen both solve the characteristic
 * equation in closed form from the values Invariants returns. The largest eigenvalue can feed
 * TensorScale, and the three from Eigen can feed the anisotropy functions. The functions keep no
 * state between calls.
 */
#include "projects/TensorFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tensor {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// A NaN or infinity counts as 0, so one bad component does not spread through the invariants into
// every eigenvalue.
double Clean(float v) { return std::isfinite(v) ? double(v) : 0.0; }

} // namespace

ReadResult ReadTensorFile(const std::string& path, std::array<int, 3>& size,
                          std::vector<float>& data) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        return ReadResult::NotOpened;
    }
    std::int32_t header[3] = {0, 0, 0};
    const std::size_t words = std::fread(header, sizeof(std::int32_t), 3, f.get());
    (void)words; // missing words stay 0, which the product check refuses
    const std::int64_t product = std::int64_t(header[0]) * header[1] * header[2];
    // The product's sign decides the result: sizes -2, 3, 4 give -24 and WrongFormat, while -2,
    // -3, 4 give 24 and Invalid.
    if (header[0] < 0 || header[1] < 0 || header[2] < 0) {
        return product < 1 ? ReadResult::WrongFormat : ReadResult::Invalid;
    }
    if (product < 1) {
        return ReadResult::WrongFormat;
    }
    if (product > std::int64_t(INT32_MAX)) {
        return ReadResult::Invalid;
    }
    // The records must be in the file before the memory for them is asked for.
    if (std::fseek(f.get(), 0, SEEK_END) != 0) {
        return ReadResult::Invalid;
    }
    const long length = std::ftell(f.get());
    // The 12 bytes are the three header words. A longer file is accepted and its tail ignored; the
    // last test also moves the position back from the end to the first record.
    const std::int64_t needed = 12 + product * std::int64_t(kRecordFloats * sizeof(float));
    if (length < 0 || std::int64_t(length) < needed || std::fseek(f.get(), 12, SEEK_SET) != 0) {
        return ReadResult::Invalid;
    }
    std::vector<float> records(std::size_t(product) * kRecordFloats);
    const std::size_t read = std::fread(records.data(), kRecordFloats * sizeof(float),
                                        std::size_t(product), f.get());
    if (read != std::size_t(product)) {
        return ReadResult::Invalid;
    }
    // The outputs are assigned only here, so a failed read leaves the caller's size and data as
    // they were.
    size = {header[0], header[1], header[2]};
    data = std::move(records);
    return ReadResult::Ok;
}

namespace {

/// m, q and r of the closed form, from the tensor's invariants.
void Invariants(const double a, const double b, const double c, const double d, const double e,
                const double f, double* m, double* q, double* r, double* det) {
    // With m the mean eigenvalue, q is a sixth of the summed squared deviations from m and r is
    // half the determinant of the tensor minus m I. Eigenvalues 3, 2, 1 give m = 2, q = 1/3, r =
    // 0.
    const double T = a + d + f;
    *m = T / 3.0;
    const double I2 = a * d + d * f + a * f - b * b - c * c - e * e;
    const double I3 = a * d * f + 2.0 * b * c * e - a * e * e - f * b * b - d * c * c;
    *q = *m * *m - I2 / 3.0;
    *r = *m * *m * *m + (I3 - *m * I2) * 0.5;
    *det = I3;
}

} // namespace

float LargestEigenvalue(const Sym3& t) {
    const double a = t[0], b = t[1], c = t[2], d = t[3], e = t[4], f = t[5];
    double m, q, r, I3;
    Invariants(a, b, c, d, e, f, &m, &q, &r, &I3);
    // All principal minors must be non-negative. Otherwise the mean of the diagonal is returned,
    // not an eigenvalue: diagonal 3, 0, -1 gives 2/3. A NaN component fails a comparison and takes
    // the same way out.
    const bool psd = a >= 0 && d >= 0 && f >= 0 && a * d - b * b >= 0 && a * f - c * c >= 0 &&
                     d * f - e * e >= 0 && I3 >= 0;
    if (!psd || !(q > 0.0)) {
        return float(m);
    }
    const double p = std::sqrt(q) * q;
    // Rounding can push the ratio just past 1, where acos would give NaN.
    const double ratio = std::clamp(r / p, -1.0, 1.0);
    return float(m + 2.0 * std::sqrt(q) * std::cos(std::acos(ratio) / 3.0));
}

float TensorScale(float maxEigenvalue) {
    if (!(maxEigenvalue > 0.0f) || !std::isfinite(maxEigenvalue)) {
        return 1.0f;
    }
    // Scales the largest eigenvalue to 2, so 4 gives 0.5. A tiny value such as 1e-39 overflows the
    // division to infinity and falls back to 1.
    const float s = 2.0f / maxEigenvalue;
    return std::isfinite(s) ? s : 1.0f;
}

void Eigen(const Sym3& t, float lambda[3], float e1[3]) {
    const double a = Clean(t[0]), b = Clean(t[1]), c = Clean(t[2]), d = Clean(t[3]),
                 e = Clean(t[4]), f = Clean(t[5]);
    double m, q, r, I3;
    Invariants(a, b, c, d, e, f, &m, &q, &r, &I3);
    // This default direction stands when the eigenvalues are nearly equal, and also when every
    // cross product below has zero length.
    e1[0] = 1.0f;
    e1[1] = e1[2] = 0.0f;
    // The threshold grows with m * m once |m| exceeds 1; it also keeps the division by sq * q away
    // from zero.
    if (!(q > 1e-12 * std::max(1.0, m * m))) {
        lambda[0] = lambda[1] = lambda[2] = float(m);
        return;
    }
    const double sq = std::sqrt(q);
    // phi lies between 0 and 60 degrees, which gives the order l1 >= l2 >= l3 apart from rounding.
    // For 3, 2, 1 phi is 30 degrees: l1 = 3, l3 = 1, and l2 = 6 - 3 - 1 = 2 from the trace.
    const double phi = std::acos(std::clamp(r / (sq * q), -1.0, 1.0)) / 3.0;
    const double l1 = m + 2.0 * sq * std::cos(phi);
    const double l3 = m + 2.0 * sq * std::cos(phi + 2.0943951023931957);
    const double l2 = 3.0 * m - l1 - l3;
    lambda[0] = float(l1);
    lambda[1] = float(l2);
    lambda[2] = float(l3);
    // Rows of D - l1 I; the eigenvector is orthogonal to all of them.
    const double r0[3] = {a - l1, b, c}, r1[3] = {b, d - l1, e}, r2[3] = {c, e, f - l1};
    auto cross = [](const double* u, const double* v, double* w) {
        w[0] = u[1] * v[2] - u[2] * v[1];
        w[1] = u[2] * v[0] - u[0] * v[2];
        w[2] = u[0] * v[1] - u[1] * v[0];
    };
    double c0[3], c1[3], c2[3];
    cross(r0, r1, c0);
    cross(r0, r2, c1);
    cross(r1, r2, c2);
    auto n2 = [](const double* w) { return w[0] * w[0] + w[1] * w[1] + w[2] * w[2]; };
    // Parallel or zero rows give a vanishing product, so the longest of the three is used.
    // Diagonal 1, 3, 2 leaves only c1 = (0, -2, 0), hence e1 = (0, -1, 0); the sign carries no
    // meaning.
    const double* best = c0;
    if (n2(c1) > n2(best)) {
        best = c1;
    }
    if (n2(c2) > n2(best)) {
        best = c2;
    }
    const double len = std::sqrt(n2(best));
    if (len > 0.0) {
        for (int k = 0; k < 3; ++k) {
            e1[k] = float(best[k] / len);
        }
    }
}

float FractionalAnisotropy(const float l[3]) {
    const double s = double(l[0]) * l[0] + double(l[1]) * l[1] + double(l[2]) * l[2];
    // All-zero or NaN eigenvalues give 0. Equal ones also give 0, and 3, 0, 0 gives sqrt(0.5 * 18
    // / 9) = 1.
    if (!(s > 0.0)) {
        return 0.0f;
    }
    const double d = (l[0] - l[1]) * double(l[0] - l[1]) + (l[1] - l[2]) * double(l[1] - l[2]) +
                     (l[2] - l[0]) * double(l[2] - l[0]);
    return float(std::sqrt(0.5 * d / s));
}

float RelativeAnisotropy(const float l[3]) {
    const double m = (double(l[0]) + l[1] + l[2]) / 3.0;
    // A zero mean gives 0 even for unequal values such as 1, -1, 0. Otherwise the result is the
    // standard deviation over |m|: 3, 0, 0 gives sqrt(6 / 3) / 1, about 1.414.
    if (!(std::fabs(m) > 0.0)) {
        return 0.0f;
    }
    const double v = (l[0] - m) * (l[0] - m) + (l[1] - m) * (l[1] - m) + (l[2] - m) * (l[2] - m);
    return float(std::sqrt(v / 3.0) / std::fabs(m));
}

} // namespace tensor
