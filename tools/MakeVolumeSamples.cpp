// Generates the sample scalar volume that opens with the vortex field: a ball's distance field
// (255 at the centre of the box, 0 at a radius of half the box and beyond) as a volume header,
// its raw 8-bit voxels and a transfer function, and a user shader fragment for the
// focus+context view. Everything is computed here.
//
//   MakeVolumeSamples [root]   writes root/samples/vortex.dat, vortex.raw, vortex.pal and
//                              fieldSpeed.fx (root defaults to ".")
//
// The output is deterministic, so running the tool again reproduces the committed files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kEdge = 32;

bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

std::string Voxels() {
    std::string bytes;
    bytes.reserve(std::size_t(kEdge) * kEdge * kEdge);
    for (int z = 0; z < kEdge; ++z) {
        for (int y = 0; y < kEdge; ++y) {
            for (int x = 0; x < kEdge; ++x) {
                auto c = [](int i) { return (i + 0.5f) / kEdge - 0.5f; };
                const float d = std::sqrt(c(x) * c(x) + c(y) * c(y) + c(z) * c(z));
                const float v = std::clamp(1.0f - d / 0.5f, 0.0f, 1.0f);
                bytes.push_back(char(std::lround(255.0f * v)));
            }
        }
    }
    return bytes;
}

/// Two shells: a faint blue one at a third of the radius from the rim, an orange core.
std::string TransferFunction() {
    std::string text;
    for (int i = 0; i < 256; ++i) {
        auto bump = [i](float centre, float width) {
            const float t = (float(i) - centre) / width;
            return std::exp(-t * t);
        };
        const float shell = bump(85.0f, 12.0f), core = bump(200.0f, 25.0f);
        const int r = int(std::lround(255.0f * std::min(1.0f, 0.3f * shell + core)));
        const int g = int(std::lround(255.0f * std::min(1.0f, 0.5f * shell + 0.6f * core)));
        const int b = int(std::lround(255.0f * std::min(1.0f, shell + 0.1f * core)));
        const int a = int(std::lround(255.0f * std::min(1.0f, 0.08f * shell + 0.3f * core)));
        text += fmt::format("{} {} {} {}\r\n", r, g, b, a);
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path root = argc > 1 ? argv[1] : ".";
    const std::filesystem::path samples = root / "samples";
    std::error_code ec;
    std::filesystem::create_directories(samples, ec);
    const std::string header = fmt::format(
        "ObjectFileName: vortex.raw\r\nResolution: {0} {0} {0}\r\nFormat: UCHAR\r\n", kEdge);
    const std::string fragment =
        "// Focus+context user fragment: the mesh lit, brighter where the field is fast\r\n"
        "// (the field's fourth component is its speed).\r\n"
        "color = vec4(lightingColor.rgb * (0.4 + 0.6 * min(fieldValue.w, 1.0)), 1.0);\r\n";
    int failures = 0;
    for (const auto& [name, bytes] : {std::pair<const char*, std::string>{"vortex.dat", header},
                                      {"vortex.raw", Voxels()},
                                      {"vortex.pal", TransferFunction()},
                                      {"fieldSpeed.fx", fragment}}) {
        if (!WriteFile(samples / name, bytes)) {
            std::fprintf(stderr, "MakeVolumeSamples: cannot write %s\n", name);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
