#pragma once
// The velocimetry's correlation on the CPU, step for step as the GPU passes compute it (block
// means over the pixels inside the image, conj(F0) F1 with the FFT's sign, the block swap, the
// maximum nearest the block centre, the 3-point Gaussian fit with the parabola as fallback, the
// overlap combination). One thread, double precision. Tests compare the GPU with it; the
// benchmark uses it as the CPU peer.
#include "numerics/PIV/SyntheticImages.h"

#include <vector>

namespace piv {

struct CpuOptions {
    int blockSize = 32;
    bool removeAverage = true;
    bool overlap = false;
};

/// The raw field: G x G texels of four floats (numerics/PIV/PIVField.h), row 0 first, G = N or
/// 2N with overlap.
std::vector<float> CpuCorrelate(const ImagePair& pair, const CpuOptions& options);

} // namespace piv
