// Writes the sample extrusion project: samples/extrusion.extr and its two slices, the
// Navier-Stokes projects extrusion_front.nsp/.nsc and extrusion_back.nsp/.nsc, in one folder.
// Both slices are 2 x 1 channels of 96 x 46 cells with no-slip top and bottom walls, an inflow
// of u = 1 through the left wall and an open right end; the front slice has a round obstacle
// in the upper half near the inlet, the back slice a square one in the lower half further
// downstream, so the flow differs across the depth. Re = 150.
//
// Usage: MakeExtrusionSample [output folder, default "samples"]
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "numerics/navierstokes/NS2DData.h"
#include "numerics/navierstokes/NS2DFile.h"
#include "numerics/navierstokes/NSProject.h"
#include "projects/ExtrusionFile.h"

namespace {

namespace fs = std::filesystem;

bool WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "cannot create %s\n", path.string().c_str());
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::uint8_t Byte(float v) { return std::uint8_t(std::lround(255.0f * std::fmin(1.0f, std::fmax(0.0f, v)))); }

/// A channel scene; `obstacle` (x, y in domain units, y from the top) says which cells are solid.
NS2DFile Channel(const std::function<bool(float, float)>& obstacle) {
    NS2DFile f;
    f.width = 2.0f;
    f.height = 1.0f;
    f.imax = 96;
    f.jmax = 46;
    f.Re = 150.0f;
    f.dtbase = NS2DData::DefaultTimeStepBound(f.Re, f.width / float(f.imax),
                                              f.height / float(f.jmax));
    f.tau = 0.5f;
    f.cgIterations = 4;
    f.boundary[0] = 0; // top: no slip
    f.boundary[1] = 2; // right: outflow
    f.boundary[2] = 0; // bottom: no slip
    f.boundary[3] = 0; // left: wall with the scenario's inflow
    f.scenario = 2;
    f.tracerDt = 0.5f;
    f.diffuse = 0.002f;
    f.tracerCoefficient = -2000.0f;
    f.brightness = 1.0f;
    f.name1 = "Channel";
    f.name2 = "Obstacle";
    for (int i = 0; i < 256; ++i) {
        const float t = float(i) / 255.0f;
        std::uint8_t* row0 = &f.palette[std::size_t(i) * 4];
        row0[0] = Byte(1.6f - 1.2f * t);
        row0[1] = Byte(2.0f * t - 0.2f);
        row0[2] = Byte(3.0f * t - 1.2f);
        row0[3] = 0;
        std::uint8_t* row1 = &f.palette[1024 + std::size_t(i) * 4];
        row1[0] = row1[1] = row1[2] = Byte(0.4f + 0.6f * std::fabs(2.0f * t - 1.0f));
        row1[3] = 0;
    }
    const int tw = f.imax + 2, th = f.jmax + 2;
    f.obstacles.assign(std::size_t(tw) * th * 4, 0.0f);
    for (int y = 0; y < th; ++y) {
        for (int x = 0; x < tw; ++x) {
            const bool frame = x == 0 || y == 0 || x == tw - 1 || y == th - 1;
            const float px = (float(x) - 0.5f) * f.width / float(f.imax);
            const float py = (float(y) - 0.5f) * f.height / float(f.jmax);
            f.obstacles[(std::size_t(y) * tw + x) * 4] = frame || obstacle(px, py) ? 1.0f : 0.0f;
        }
    }
    f.brushPresent = true;
    f.brushWidth = f.brushHeight = 7;
    f.brush.resize(49);
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 7; ++x) {
            const float r2 = float((x - 3) * (x - 3) + (y - 3) * (y - 3)) / 9.0f;
            f.brush[std::size_t(y) * 7 + x] = std::exp(-2.0f * r2);
        }
    }
    f.brushScale = 0.5f;
    return f;
}

std::vector<std::uint8_t> Emitters(float tracerY) {
    NSProject p;
    p.m_fTracerX = 0.05f;
    p.m_fTracerY = tracerY;
    p.m_bEmittersOn = true;
    p.SetEmitterCount(4);
    const float margins[4] = {0.15f, 0.3f, 0.1f, 0.1f};
    std::copy(margins, margins + 4, p.m_fMargins);
    p.m_iLifeMin = 100;
    p.m_iLifeMax = 300;
    p.m_iFadeIn = 30;
    p.m_iFadeOut = 60;
    return p.Serialize();
}

} // namespace

int main(int argc, char** argv) {
    const fs::path dir = argc > 1 ? argv[1] : "samples";
    fs::create_directories(dir);

    const NS2DFile front = Channel([](float x, float y) { return std::hypot(x - 0.45f, y - 0.3f) < 0.09f; });
    const NS2DFile back = Channel([](float x, float y) {
        return std::fabs(x - 1.1f) < 0.08f && std::fabs(y - 0.68f) < 0.08f;
    });

    ExtrusionRecord r;
    r.subprojects = {(dir / "extrusion_front.nsp").string(), (dir / "extrusion_back.nsp").string()};
    r.mSample = math::MatrixIdentity();
    r.iParticleTexWidth = 128;
    r.iParticleTexHeight = 128;
    r.iParticleVertexCount = 128 * 128;
    r.fLifetime = 400.0f;
    r.fPointSize = 50.0f;
    r.fTransparency = 1.0f;
    r.bUseColor = true;
    // Blue through green to red, opaque (bytes blue, green, red, alpha).
    for (int i = 0; i < kExtrusionPaletteSize; ++i) {
        const float t = float(i) / 255.0f;
        r.palette[std::size_t(i)] = std::uint32_t(Byte(1.0f - 2.0f * t)) |
                                    std::uint32_t(Byte(1.0f - std::fabs(2.0f * t - 1.0f))) << 8 |
                                    std::uint32_t(Byte(2.0f * t - 1.0f)) << 16 | 0xFF000000u;
    }
    std::string why;
    const bool ok = WriteFile(dir / "extrusion_front.nsc", SerializeNS2DFile(front)) &&
                    WriteFile(dir / "extrusion_front.nsp", Emitters(0.3f)) &&
                    WriteFile(dir / "extrusion_back.nsc", SerializeNS2DFile(back)) &&
                    WriteFile(dir / "extrusion_back.nsp", Emitters(0.7f)) &&
                    WriteExtrusionRecord((dir / "extrusion.extr").string(), r, &why);
    if (!ok && !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
    }
    return ok ? 0 : 1;
}
