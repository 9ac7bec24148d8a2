#pragma once
// Reader of ".dti" diffusion-tensor files and the tensor arithmetic the GPU passes mirror.
//
//   offset 0   int32 X, Y, Z (voxels along x, y, z)
//   offset 12  X*Y*Z records of seven float32, x fastest, then y, then z:
//              c (confidence), Dxx, Dxy, Dxz, Dyy, Dyz, Dzz
//
// Bytes after the last record are ignored. There is no signature.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tensor {

/// Floats per voxel record.
inline constexpr int kRecordFloats = 7;

enum class ReadResult {
    Ok,
    NotOpened,   ///< the file cannot be opened (no message)
    WrongFormat, ///< shorter than its header, or a size product below 1
    Invalid,     ///< negative sizes, a product beyond 32 bits, or fewer records than it names
};

/// Reads a whole ".dti" file. The sizes are checked in 64 bits against the file's length before
/// anything is allocated; on any result but Ok, `size` and `data` are left untouched.
ReadResult ReadTensorFile(const std::string& path, std::array<int, 3>& size,
                          std::vector<float>& data);

/// The upper triangle (Dxx, Dxy, Dxz, Dyy, Dyz, Dzz) of a symmetric tensor.
using Sym3 = std::array<float, 6>;

/// The largest eigenvalue by the trigonometric closed form, with r / p clamped to [-1, 1];
/// tensors that are not positive semi-definite, and isotropic ones, give their mean.
float LargestEigenvalue(const Sym3& t);

/// The texture scale: 2 / max so that the dataset's largest eigenvalue maps to 2. Without a
/// positive finite maximum (all-zero or negative data) the scale is 1: values stay as stored.
float TensorScale(float maxEigenvalue);

/// All three eigenvalues (descending) and the unit eigenvector of the largest, as the GPU pass
/// computes them: the closed form with the ratio clamped, the eigenvector as the largest cross
/// product of two rows of (D - l1 I). Isotropic or non-finite tensors give (m, m, m) and e1 =
/// (1, 0, 0); non-finite components count as 0.
void Eigen(const Sym3& t, float lambda[3], float e1[3]);

/// Fractional and relative anisotropy of three eigenvalues (0 for all-zero ones).
float FractionalAnisotropy(const float lambda[3]);
float RelativeAnisotropy(const float lambda[3]);

} // namespace tensor
