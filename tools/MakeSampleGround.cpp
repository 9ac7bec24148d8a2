// Writes the sample height-field projects with their side files:
//
//   hill.ground   a round hill on a 64 x 64 map: particles start around its top and roll down
//                 on every side under a downward force
//   slope.ground  a plane falling along x with a ridge across it on a 65 x 33 map (sides that
//                 are not powers of two): particles run down the slope and over the ridge
//
// Each project has "<name>_height.png" (the height in red), "<name>_palette.png" (256 x 1,
// green valleys to white tops), "<name>_detail.png" (a 32 x 32 grain) and "<name>_sprite.dds"
// (a 32 x 32 round sprite).
//
// Usage: MakeSampleGround [output folder, default "samples"]
#include "platform/assets/Image.h"
#include "platform/os/Rand.h"
#include "projects/GroundFile.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

/// An A8R8G8B8 image (B, G, R, A bytes) from a function giving 0xAARRGGBB per texel.
assets::Image MakeImage(int w, int h, const std::function<std::uint32_t(int, int)>& argb) {
    assets::Image image;
    image.format = gfx::Format::A8R8G8B8;
    image.width = std::uint32_t(w);
    image.height = std::uint32_t(h);
    image.levels.assign(1, std::vector<std::uint8_t>(std::size_t(w) * std::size_t(h) * 4));
    std::uint8_t* p = image.levels[0].data();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x, p += 4) {
            const std::uint32_t c = argb(x, y);
            p[0] = std::uint8_t(c);
            p[1] = std::uint8_t(c >> 8);
            p[2] = std::uint8_t(c >> 16);
            p[3] = std::uint8_t(c >> 24);
        }
    }
    return image;
}

std::uint32_t Grey(float v) {
    const auto b = std::uint32_t(std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f));
    return 0xFF000000u | (b << 16) | (b << 8) | b;
}

/// The height map: red = height, the other channels as a viewer would expect a grey image.
assets::Image HeightMap(int w, int h, const std::function<float(float, float)>& height) {
    return MakeImage(w, h, [&](int x, int y) {
        return Grey(height(float(x) / float(w - 1), float(y) / float(h - 1)));
    });
}

assets::Image Palette() {
    return MakeImage(256, 1, [](int i, int) {
        const float t = float(i) / 255.0f;
        // Dark green through brown to white.
        const float r = t < 0.6f ? 0.15f + t : 0.75f + (t - 0.6f) * 0.6f;
        const float g = t < 0.6f ? 0.45f + 0.3f * t : 0.63f + (t - 0.6f) * 0.9f;
        const float b = t < 0.6f ? 0.1f + 0.2f * t : 0.22f + (t - 0.6f) * 1.9f;
        auto byte = [](float c) { return std::uint32_t(std::lround(std::fmin(c, 1.0f) * 255.0f)); };
        return 0xFF000000u | (byte(r) << 16) | (byte(g) << 8) | byte(b);
    });
}

assets::Image Detail() {
    os::srand(5);
    return MakeImage(32, 32,
                     [](int, int) { return Grey(0.8f + 0.2f * float(os::rand()) / 32767.0f); });
}

assets::Image Sprite() {
    return MakeImage(32, 32, [](int x, int y) {
        const float dx = (float(x) + 0.5f) / 16.0f - 1.0f, dy = (float(y) + 0.5f) / 16.0f - 1.0f;
        const float a = std::fmax(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy));
        const auto alpha = std::uint32_t(std::lround(std::fmin(1.0f, 2.0f * a) * 255.0f));
        return (alpha << 24) | 0x00FFFFFFu;
    });
}

bool WriteProject(const fs::path& folder, const std::string& name, const assets::Image& height,
                  GroundRecord record) {
    record.names = GroundSideNames(name);
    std::vector<std::uint8_t> bytes;
    std::string why;
    if (!SerializeGroundRecord(record, &bytes, &why)) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
        return false;
    }
    const std::string project = (folder / (name + ".ground")).string();
    std::FILE* f = std::fopen(project.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot create %s\n", project.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    const assets::Image sides[3] = {height, Palette(), Detail()};
    for (int i = 0; i < 3 && ok; ++i) {
        const std::string path = (folder / record.names[std::size_t(i)]).string();
        ok = SUCCEEDED(assets::SaveImageFile(path, assets::SaveFormat::Png, sides[i], &why));
    }
    if (ok) {
        ok = SUCCEEDED(assets::SaveDds((folder / record.names[3]).string(), Sprite(), &why));
    }
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
    }
    return ok;
}

GroundRecord Settings() {
    GroundRecord r;
    r.iReductionX = r.iReductionY = 1;
    r.fHeightScale = 0.3f;
    r.fAttenuation = 0.3f;
    r.f4ParticleDirection = {0.0f, 0.0f, 0.0f, 1.0f};
    r.f4DirectionDisturbance = {0.3f, 0.0f, 0.3f, 0.0f};
    r.f4ExtForce = {0.0f, -1.0f, 0.0f, 0.3f}; // w: the height scale
    r.f4ExtAcc = {0.0f, 0.0f, 0.0f, 1.0f};
    r.f4LightDir = {0.3f, 0.8f, 0.5f, 1.0f};
    r.f4DetailScale = {8.0f, 8.0f, 0.0f, 0.0f};
    r.mSample = math::MatrixIdentity();
    r.iParticleTexWidth = 64;
    r.iParticleTexHeight = 64;
    r.iParticleVertexCount = 64 * 64;
    r.fLifetime = 300.0f;
    r.fPointSize = 4.0f;
    r.fTransparency = 1.0f;
    r.bAdvect = false;
    r.bPointSprites = false;
    r.bUseColor = true;
    return r;
}

} // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path("samples");
    std::error_code ec;
    fs::create_directories(folder, ec);

    GroundRecord hill = Settings();
    hill.fHeightScale = 0.5f;
    hill.f4ExtForce.w = 0.5f;
    // Seeds in the middle third of the map, around the top.
    hill.mSample =
        math::MatrixScaling(0.33f, 1.0f, 0.33f) * math::MatrixTranslation(0.33f, 0.0f, 0.33f);
    const assets::Image hillMap = HeightMap(64, 64, [](float u, float v) {
        const float du = u - 0.5f, dv = v - 0.5f;
        return 0.05f + 0.9f * std::exp(-(du * du + dv * dv) / 0.06f);
    });

    GroundRecord slope = Settings();
    slope.fHeightScale = 0.5f;
    slope.f4ExtForce.w = 0.5f;
    // Seeds along the high edge (small x).
    slope.mSample = math::MatrixScaling(0.15f, 1.0f, 1.0f);
    const assets::Image slopeMap = HeightMap(65, 33, [](float u, float v) {
        const float ridge = 0.25f * std::exp(-(u - 0.6f) * (u - 0.6f) / 0.004f) * (0.6f + 0.4f * v);
        return 0.9f - 0.8f * u + ridge;
    });

    const bool ok = WriteProject(folder, "hill", hillMap, hill) &&
                    WriteProject(folder, "slope", slopeMap, slope);
    return ok ? 0 : 1;
}
