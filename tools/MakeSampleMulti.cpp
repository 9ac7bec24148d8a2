// Writes the sample multi-source project with its sprite:
//
//   jets.multi   two jets, from the left and the right at a third of the height, aimed at each
//                other and a little upwards, meeting in the middle under a small downward force
//
// "jets_sprite.dds" beside it is a 32 x 32 round sprite.
//
// Usage: MakeSampleMulti [output folder, default "samples"]
#include "platform/assets/Image.h"
#include "projects/Emitter/MultiFile.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

/// A white disc whose alpha falls off towards its rim (A8R8G8B8: B, G, R, A bytes).
assets::Image Sprite() {
    assets::Image image;
    image.format = gfx::Format::A8R8G8B8;
    image.width = image.height = 32;
    image.levels.assign(1, std::vector<std::uint8_t>(32 * 32 * 4));
    std::uint8_t* p = image.levels[0].data();
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x, p += 4) {
            const float dx = (float(x) + 0.5f) / 16.0f - 1.0f;
            const float dy = (float(y) + 0.5f) / 16.0f - 1.0f;
            const float a = std::fmax(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy));
            p[0] = p[1] = p[2] = 255;
            p[3] = std::uint8_t(std::lround(std::fmin(1.0f, 2.0f * a) * 255.0f));
        }
    }
    return image;
}

/// A jet at (x, 0.3, 0.5) aimed along (dx, 0.5, 0) field units per step.
Emitter Jet(float x, float dx) {
    Emitter e;
    const float direction[3] = {dx, 0.5f, 0.0f};
    const float spread[3] = {0.15f, 0.15f, 0.15f};
    const float position[3] = {x, 0.3f, 0.5f};
    const float box[3] = {0.12f, 0.12f, 0.12f};
    for (int c = 0; c < 3; ++c) {
        e.direction[c] = direction[c];
        e.directionDisturbance[c] = spread[c];
        e.position[c] = position[c];
        e.positionDisturbance[c] = box[c];
    }
    return e;
}

} // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path("samples");
    std::error_code ec;
    fs::create_directories(folder, ec);

    const std::string project = (folder / "jets.multi").string();
    MultiRecord r;
    r.spriteName = MultiSpriteName(project);
    r.emitters = {Jet(0.1f, 0.6f), Jet(0.9f, -0.6f)};
    r.f4ExtForce = {0.0f, -0.004f, 0.0f, 1.0f};
    r.f4ExtAcc = {0.0f, 0.0f, 0.0f, 1.0f};
    r.mSample = math::MatrixIdentity();

    std::vector<std::uint8_t> bytes;
    std::string why;
    if (!SerializeMultiRecord(r, &bytes, &why)) {
        std::fprintf(stderr, "jets: %s\n", why.c_str());
        return 1;
    }
    std::FILE* f = std::fopen(project.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot create %s\n", project.c_str());
        return 1;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (ok) {
        ok = SUCCEEDED(assets::SaveDds((folder / r.spriteName).string(), Sprite(), &why));
    }
    if (!ok) {
        std::fprintf(stderr, "jets: cannot write the project or its sprite in %s %s\n",
                     folder.string().c_str(), why.c_str());
    }
    return ok ? 0 : 1;
}
