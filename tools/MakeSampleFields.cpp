// Writes the sample ".field" projects: small analytic flows whose answers are known.
//
//   rotation.field  solid-body rotation about the z axis, v = Omega x r with Omega = 1 (one turn
//                   every 2*pi time units; lambda-2 is exactly -Omega^2 everywhere)
//   uniform.field   uniform flow (1, 0, 0)
//   drain.field     a spiral drain: v = (-v' - u'/10, u' - v'/10, 0.15), u', v' centred in [-0.5, 0.5)
//   vortex.field    a Burgers vortex: swirl around z with a Gaussian core, axial stretching
//
// With --broken it also writes files that must be refused: truncated, zero-sized, inconsistent
// and of the old header-less layout.
//
// Usage: MakeSampleFields [--broken] [output folder, default "samples"]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/math/Math.h"

namespace {

using Flow = std::function<math::Vector3(float u, float v, float w)>;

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

/// A three-component half-float field of n^3 points; u, v, w are the point's coordinates in
/// [-0.5, 0.5) (x fastest).
std::vector<std::uint8_t> MakeField(int n, const Flow& flow) {
    std::vector<std::uint8_t> bytes;
    const std::int32_t header[6] = {n, n, n, 3, 16, 1};
    Append(bytes, header, sizeof header);
    for (int z = 0; z < n; ++z) {
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const math::Vector3 v =
                    flow(float(x) / float(n) - 0.5f, float(y) / float(n) - 0.5f, float(z) / float(n) - 0.5f);
                const math::Float16 h[3] = {math::Float32To16(v.x), math::Float32To16(v.y),
                                            math::Float32To16(v.z)};
                Append(bytes, h, sizeof h);
            }
        }
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    bool broken = false;
    std::filesystem::path dir = "samples";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--broken") == 0) {
            broken = true;
        } else {
            dir = argv[i];
        }
    }
    std::filesystem::create_directories(dir);

    bool ok = true;
    ok &= WriteFile(dir / "rotation.field",
                    MakeField(32, [](float u, float v, float) { return math::Vector3(-v, u, 0); }));
    ok &= WriteFile(dir / "uniform.field",
                    MakeField(16, [](float, float, float) { return math::Vector3(1, 0, 0); }));
    ok &= WriteFile(dir / "drain.field", MakeField(48, [](float u, float v, float) {
                        return math::Vector3(-v - u / 10, u - v / 10, 0.15f);
                    }));
    ok &= WriteFile(dir / "vortex.field", MakeField(48, [](float u, float v, float w) {
                        // Burgers vortex: azimuthal speed G/(2 pi r) (1 - exp(-r^2/rc^2)) with
                        // radial inflow -a r/2 and axial outflow a w.
                        const float a = 0.5f, rc = 0.12f, gamma = 1.0f;
                        const float r2 = u * u + v * v;
                        const float swirl = r2 > 0 ? gamma / (2 * math::kPi * r2) * (1 - std::exp(-r2 / (rc * rc))) : 0;
                        return math::Vector3(-swirl * v - a * u / 2, swirl * u - a * v / 2, a * w);
                    }));

    if (broken) {
        std::vector<std::uint8_t> truncated = MakeField(8, [](float, float, float) {
            return math::Vector3(1, 0, 0);
        });
        truncated.resize(truncated.size() - 7);
        ok &= WriteFile(dir / "broken_truncated.field", truncated);

        const std::int32_t zero[6] = {0, 8, 8, 3, 16, 1};
        std::vector<std::uint8_t> zeroBytes;
        Append(zeroBytes, zero, sizeof zero);
        ok &= WriteFile(dir / "broken_zerosize.field", zeroBytes);

        const std::int32_t badComponents[6] = {2, 2, 2, 7, 16, 0};
        std::vector<std::uint8_t> badBytes;
        Append(badBytes, badComponents, sizeof badComponents);
        badBytes.resize(badBytes.size() + 8 * 7 * 4);
        ok &= WriteFile(dir / "broken_components.field", badBytes);

        std::vector<std::uint8_t> old;
        const std::int32_t sizes[3] = {2, 2, 2};
        Append(old, sizes, sizeof sizes);
        for (int i = 0; i < 8 * 3; ++i) {
            const float value = 0.25f * float(i + 1);
            Append(old, &value, sizeof value);
        }
        ok &= WriteFile(dir / "broken_oldlayout.field", old);
    }
    return ok ? 0 : 1;
}
