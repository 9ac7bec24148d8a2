// Writes the sample live Navier-Stokes project: samples/channel.nsp with its scene
// samples/channel.nsc. A 2 x 1 channel of 126 x 62 cells with no-slip top and bottom walls, an
// inflow of u = 1 through the upper half of the left wall, an open right end and a round
// obstacle in the stream; Re = 200. Tracer is injected near the inlet, and a few pressure
// emitters stir the flow.
//
// Usage: MakeNSSample [output folder, default "samples"]
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "numerics/navierstokes/NS2DData.h"
#include "numerics/navierstokes/NS2DFile.h"
#include "numerics/navierstokes/NSProject.h"

namespace {

bool WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "cannot create %s\n", path.string().c_str());
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir = argc > 1 ? argv[1] : "samples";
    std::filesystem::create_directories(dir);

    NS2DFile f;
    f.width = 2.0f;
    f.height = 1.0f;
    f.imax = 126;
    f.jmax = 62;
    f.Re = 200.0f;
    f.dtbase = NS2DData::DefaultTimeStepBound(f.Re, f.width / float(f.imax),
                                              f.height / float(f.jmax));
    f.tau = 0.5f;
    f.cgIterations = 4;
    f.boundary[0] = 0; // top: no slip
    f.boundary[1] = 2; // right: outflow
    f.boundary[2] = 0; // bottom: no slip
    f.boundary[3] = 0; // left: wall, with the inflow of the scenario
    f.scenario = 2;
    f.tracerDt = 0.5f;
    f.diffuse = 0.002f;
    f.tracerCoefficient = -2000.0f;
    f.brightness = 1.0f;
    f.name1 = "Channel";
    f.name2 = "Obstacle";
    // Row 0 (magnitudes): dark blue through cyan and yellow to white; row 1 (signed): a
    // neutral ramp, tinted blue to red by the view.
    for (int i = 0; i < 256; ++i) {
        const float t = float(i) / 255.0f;
        const auto byte = [](float v) { return std::uint8_t(std::lround(255.0f * std::fmin(1.0f, std::fmax(0.0f, v)))); };
        std::uint8_t* row0 = &f.palette[std::size_t(i) * 4];
        row0[0] = byte(1.2f - 1.2f * t + 0.4f);             // blue
        row0[1] = byte(2.0f * t - 0.2f);                     // green
        row0[2] = byte(3.0f * t - 1.2f);                     // red
        row0[3] = 0;
        std::uint8_t* row1 = &f.palette[1024 + std::size_t(i) * 4];
        row1[0] = row1[1] = row1[2] = byte(0.4f + 0.6f * std::fabs(2.0f * t - 1.0f));
        row1[3] = 0;
    }
    const int tw = f.imax + 2, th = f.jmax + 2;
    f.obstacles.assign(std::size_t(tw) * th * 4, 0.0f);
    for (int y = 0; y < th; ++y) {
        for (int x = 0; x < tw; ++x) {
            const bool frame = x == 0 || y == 0 || x == tw - 1 || y == th - 1;
            // A disc of radius 0.08 at (0.5, 0.3) of the domain (y from the top).
            const float px = (float(x) - 0.5f) * f.width / float(f.imax);
            const float py = (float(y) - 0.5f) * f.height / float(f.jmax);
            const bool disc = std::hypot(px - 0.5f, py - 0.3f) < 0.08f;
            f.obstacles[(std::size_t(y) * tw + x) * 4] = frame || disc ? 1.0f : 0.0f;
        }
    }
    // A soft round pressure brush of 9 x 9 cells.
    f.brushPresent = true;
    f.brushWidth = f.brushHeight = 9;
    f.brush.resize(81);
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 9; ++x) {
            const float r2 = float((x - 4) * (x - 4) + (y - 4) * (y - 4)) / 16.0f;
            f.brush[std::size_t(y) * 9 + x] = std::exp(-2.0f * r2);
        }
    }
    f.brushScale = 0.5f;

    NSProject p;
    p.m_fTracerX = 0.05f;
    p.m_fTracerY = 0.25f;
    p.m_bEmittersOn = true;
    p.SetEmitterCount(6);
    const float margins[4] = {0.1f, 0.3f, 0.1f, 0.1f};
    std::copy(margins, margins + 4, p.m_fMargins);
    p.m_iLifeMin = 100;
    p.m_iLifeMax = 400;
    p.m_iFadeIn = 30;
    p.m_iFadeOut = 60;

    const bool ok = WriteFile(dir / "channel.nsc", SerializeNS2DFile(f)) &&
                    WriteFile(dir / "channel.nsp", p.Serialize());
    return ok ? 0 : 1;
}
