// Writes the sample multi-block project "cylinder.mblock": steady potential flow around a
// cylinder along z, split into 3 x 2 x 2 blocks of 16^3 samples that tile the unit cube.
//
//   cylinder axis (0.5, 0.5, z), radius R = 0.15, free stream U = 1 along +x:
//   u = U (1 - R^2 (x'^2 - y'^2) / r^4),  v = -2 U R^2 x' y' / r^4,  w = 0,
//   x' = x - 0.5, y' = y - 0.5, r^2 = x'^2 + y'^2; zero inside the cylinder.
//
// Samples sit at the cell centres of their block (x fastest). Every block is stored as float4
// with w = |v|, except block (1, 0, 0), stored as float3 as older writers did, which readers
// widen with w = |v| themselves. The list names the blocks relative to its own folder.
//
// Usage: MakeMultiBlockSample [output folder, default "samples"]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kBlocks[3] = {3, 2, 2};
constexpr int kSamples = 16;
constexpr float kRadius = 0.15f;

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

void CylinderFlow(float x, float y, float out[3]) {
    const float dx = x - 0.5f, dy = y - 0.5f;
    const float r2 = dx * dx + dy * dy;
    if (r2 < kRadius * kRadius) {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    const float a = kRadius * kRadius / (r2 * r2);
    out[0] = 1.0f - a * (dx * dx - dy * dy);
    out[1] = -2.0f * a * dx * dy;
    out[2] = 0.0f;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path out = argc > 1 ? argv[1] : "samples";
    const std::filesystem::path blockDir = out / "cylinder";
    std::error_code ec;
    std::filesystem::create_directories(blockDir, ec);

    std::string list;
    bool ok = true;
    for (int bz = 0; bz < kBlocks[2]; ++bz) {
        for (int by = 0; by < kBlocks[1]; ++by) {
            for (int bx = 0; bx < kBlocks[0]; ++bx) {
                const float x0 = float(bx) / kBlocks[0], x1 = float(bx + 1) / kBlocks[0];
                const float y0 = float(by) / kBlocks[1], y1 = float(by + 1) / kBlocks[1];
                const float z0 = float(bz) / kBlocks[2], z1 = float(bz + 1) / kBlocks[2];
                const bool float3 = bx == 1 && by == 0 && bz == 0;
                std::vector<std::uint8_t> bytes;
                const std::uint32_t header[3] = {kSamples, kSamples, kSamples};
                Append(bytes, header, sizeof header);
                for (int k = 0; k < kSamples; ++k) {
                    for (int j = 0; j < kSamples; ++j) {
                        for (int i = 0; i < kSamples; ++i) {
                            float v[4];
                            CylinderFlow(x0 + (x1 - x0) * (i + 0.5f) / kSamples,
                                         y0 + (y1 - y0) * (j + 0.5f) / kSamples, v);
                            v[3] = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                            Append(bytes, v, (float3 ? 3 : 4) * sizeof(float));
                        }
                    }
                }
                const std::string name = "block_" + std::to_string(bx) + std::to_string(by) +
                                         std::to_string(bz) + ".blk";
                ok = WriteFile(blockDir / name, bytes) && ok;
                char entry[256];
                std::snprintf(entry, sizeof entry, "%.6g %.6g %.6g %.6g %.6g %.6g cylinder/%s\n",
                              x0, y0, z0, x1, y1, z1, name.c_str());
                list += entry;
            }
        }
    }
    std::vector<std::uint8_t> text(list.begin(), list.end());
    ok = WriteFile(out / "cylinder.mblock", text) && ok;
    return ok ? 0 : 1;
}
