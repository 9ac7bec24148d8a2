// Writes the sample ".3dseq" project: a vortex whose centre circles the middle of the box once
// over the sequence.
//
//   vortex_seq.3dseq                 frames 0 ... 15, step 1, folder "vortex_seq"
//   vortex_seq/vortex_00.field ...   32^3 points, three half-float components each
//
// Frame k has its centre at (0.2 cos(2 pi k / 16), 0.2 sin(2 pi k / 16)) in coordinates centred
// in [-0.5, 0.5); around it the swirl of a vortex with a Gaussian core (core radius 0.1, at most
// about 2 voxels per unit time), and a slow axial flow of 0.3 along z.
//
// Usage: MakeSequenceSample [output folder, default "samples"]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/math/Math.h"

namespace {

constexpr int kFrames = 16;
constexpr int kSize = 32;

bool WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "cannot create %s\n", path.string().c_str());
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

void Append(std::vector<std::uint8_t>& bytes, const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
}

std::vector<std::uint8_t> MakeFrame(int k) {
    const float pi = 3.14159265358979f;
    const float angle = 2.0f * pi * float(k) / float(kFrames);
    const float cx = 0.2f * std::cos(angle), cy = 0.2f * std::sin(angle);
    const float core = 0.1f, strength = 0.3f;
    std::vector<std::uint8_t> bytes;
    const std::int32_t header[6] = {kSize, kSize, kSize, 3, 16, 1};
    Append(bytes, header, sizeof header);
    for (int z = 0; z < kSize; ++z) {
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                const float dx = float(x) / kSize - 0.5f - cx;
                const float dy = float(y) / kSize - 0.5f - cy;
                const float r2 = dx * dx + dy * dy;
                const float swirl = r2 > 1e-8f ? strength * (1.0f - std::exp(-r2 / (core * core))) / r2 : 0.0f;
                const math::Float16 h[3] = {math::Float32To16(-dy * swirl * kSize / 16.0f),
                                            math::Float32To16(dx * swirl * kSize / 16.0f),
                                            math::Float32To16(0.3f)};
                Append(bytes, h, sizeof h);
            }
        }
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path out = argc > 1 ? argv[1] : "samples";
    std::error_code ec;
    std::filesystem::create_directories(out / "vortex_seq", ec);
    if (ec) {
        std::fprintf(stderr, "cannot create %s\n", (out / "vortex_seq").string().c_str());
        return 1;
    }
    for (int k = 0; k < kFrames; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "vortex_%02d.field", k);
        if (!WriteFile(out / "vortex_seq" / name, MakeFrame(k))) {
            return 1;
        }
    }
    const std::string text = "0\n" + std::to_string(kFrames - 1) + "\n1\nvortex_seq\nvortex_%02d.field\n";
    return WriteFile(out / "vortex_seq.3dseq", std::vector<std::uint8_t>(text.begin(), text.end())) ? 0 : 1;
}
