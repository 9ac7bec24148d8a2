// Generates the samples of the joystick and the palette editor:
//
//   MakeJoystickSamples [root]   writes into root/samples (root defaults to "."):
//     joystick.dat     assignments for a common two-stick gamepad with a hat and four face
//                      buttons, as SDL reports it (axes: left x, left y, left trigger, right x,
//                      right y, right trigger; hat 0; buttons A, B, X, Y = 0 … 3)
//     rainbow.dds      a 256 x 1 palette: hue round the colour wheel, alpha rising from 0
//     ramp16.png       a 16 x 16 palette image, read row by row: black to orange to white,
//                      opaque
//     focusTint.fx     a focus+context fragment: the lit mesh tinted by its texture coordinates
//
// To try joystick.dat, start the program from a folder holding it (it is read from the
// working folder). The output is deterministic.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <vector>

#include "platform/assets/Image.h"

namespace {

bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

struct Action {
    int id, input;
    bool button, repeat;
    const char* name;
};

std::string JoystickDat() {
    // Axis inputs index the input vector (0 … 5 axes, 6 and 7 sliders, 8 … 15 hat x and y);
    // button inputs are button numbers.
    const Action actions[] = {
        {0, 4, false, false, "Rotate X"},          {1, 3, false, false, "Rotate Y"},
        {2, 8, false, false, "Rotate Z"},          {3, 0, false, false, "Move/Scale X"},
        {4, 1, false, false, "Move/Scale Y"},      {5, 9, false, false, "Move/Scale Z"},
        {100, 0, true, false, "Move Sample Mode"}, {101, 1, true, false, "Scale Sample Mode"},
        {102, 2, true, false, "Move Scene Mode"},  {103, 3, true, false, "Advection"},
    };
    std::string out = fmt::format("{}\r\n", std::size(actions));
    for (const Action& a : actions) {
        out += fmt::format("{}\r\n{}\r\n{}\r\n{}\r\n{}\r\n", a.id, a.input, a.button ? 1 : 0,
                           a.repeat ? 1 : 0, a.name);
    }
    return out;
}

// Hue h in 0 … 1 to red, green, blue bytes (full saturation and value).
void Hue(float h, std::uint8_t rgb[3]) {
    const float k[3] = {5.0f, 3.0f, 1.0f};
    for (int c = 0; c < 3; ++c) {
        const float t = std::fmod(k[c] + h * 6.0f, 6.0f);
        const float v = 1.0f - std::max(0.0f, std::min({t, 4.0f - t, 1.0f}));
        rgb[c] = std::uint8_t(std::lround(255.0f * v));
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path root = argc > 1 ? argv[1] : ".";
    const std::filesystem::path samples = root / "samples";
    std::error_code ec;
    std::filesystem::create_directories(samples, ec);

    bool ok = WriteFile(samples / "joystick.dat", JoystickDat());

    assets::Image palette;
    palette.format = gfx::Format::A8R8G8B8;
    palette.width = 256;
    palette.height = 1;
    palette.levels.assign(1, std::vector<std::uint8_t>(256 * 4));
    for (int i = 0; i < 256; ++i) {
        std::uint8_t rgb[3];
        Hue(float(i) / 256.0f, rgb);
        std::uint8_t* t = &palette.levels[0][std::size_t(4 * i)];
        t[0] = rgb[2]; // A8R8G8B8 lies in memory as blue, green, red, alpha
        t[1] = rgb[1];
        t[2] = rgb[0];
        t[3] = std::uint8_t(i);
    }
    ok = SUCCEEDED(assets::SaveDds((samples / "rainbow.dds").string(), palette)) && ok;

    std::vector<std::uint8_t> rgba(16 * 16 * 4);
    for (int i = 0; i < 256; ++i) {
        const float t = float(i) / 255.0f;
        rgba[std::size_t(4 * i + 0)] = std::uint8_t(std::lround(255.0f * std::min(1.0f, 2.0f * t)));
        rgba[std::size_t(4 * i + 1)] = std::uint8_t(std::lround(255.0f * std::clamp(2.0f * t - 0.5f, 0.0f, 1.0f)));
        rgba[std::size_t(4 * i + 2)] = std::uint8_t(std::lround(255.0f * std::clamp(2.0f * t - 1.0f, 0.0f, 1.0f)));
        rgba[std::size_t(4 * i + 3)] = 255;
    }
    ok = SUCCEEDED(assets::SavePng((samples / "ramp16.png").string(), 16, 16, rgba.data())) && ok;

    ok = WriteFile(samples / "focusTint.fx",
                   "// Focus+context user fragment: the lit mesh tinted by its texture\n"
                   "// coordinates (red across, green up).\n"
                   "color = vec4(lightingColor.rgb * vec3(0.5 + 0.5 * fract(texCoord.x),\n"
                   "             0.5 + 0.5 * fract(texCoord.y), 0.5), 1.0);\n") &&
         ok;
    if (!ok) {
        std::fprintf(stderr, "MakeJoystickSamples: cannot write into %s\n", samples.string().c_str());
        return 1;
    }
    return 0;
}
