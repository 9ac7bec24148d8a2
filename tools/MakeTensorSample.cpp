// Writes the diffusion-tensor sample "fibres.dti" (64 x 64 x 32 voxels) with its scene mesh
// "fibres.x" beside it: two curved fibre bundles crossing in an isotropic background inside an
// ellipsoidal mask; voxels outside the mask hold a zero tensor of confidence 0.
//
//   MakeTensorSample [output folder]     (default: samples)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kX = 64, kY = 64, kZ = 32;
constexpr float kParallel = 1.7f;      // diffusivity along a fibre
constexpr float kPerpendicular = 0.3f; // across it
constexpr float kIsotropic = 0.7f;     // the background's diffusivity

struct Tensor {
    float xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
};

/// Adds w (l_perp I + (l_par - l_perp) t t^T) for the unit tangent t.
void AddFibre(Tensor& d, float w, float tx, float ty, float tz) {
    const float len = std::sqrt(tx * tx + ty * ty + tz * tz);
    tx /= len;
    ty /= len;
    tz /= len;
    const float a = kParallel - kPerpendicular;
    d.xx += w * (kPerpendicular + a * tx * tx);
    d.yy += w * (kPerpendicular + a * ty * ty);
    d.zz += w * (kPerpendicular + a * tz * tz);
    d.xy += w * a * tx * ty;
    d.xz += w * a * tx * tz;
    d.yz += w * a * ty * tz;
}

/// Weight of a tube of the given radius at distance r from its axis: 1 inside, a smooth edge.
float TubeWeight(float r, float radius) {
    const float t = (r - radius) / 1.5f;
    return t <= 0.0f ? 1.0f : (t >= 1.0f ? 0.0f : 1.0f - t * t * (3.0f - 2.0f * t));
}

std::string CubeMesh(float x0, float y0, float z0, float s) {
    std::string out = "xof 0303txt 0032\n\n// A marker beside the tensor sample, made by MakeTensorSample.\n\n";
    out += "Material Marker {\n 0.800000;0.800000;0.200000;1.000000;;\n 20.000000;\n"
           " 1.000000;1.000000;1.000000;;\n 0.000000;0.000000;0.000000;;\n}\n\n";
    // Six faces of four vertices each, with their own normals.
    const int faces[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    std::vector<float> v, n;
    for (const auto& f : faces) {
        const int axis = f[0] != 0 ? 0 : (f[1] != 0 ? 1 : 2);
        const int u = (axis + 1) % 3, w = (axis + 2) % 3;
        const float side = (f[axis] > 0) ? 1.0f : 0.0f;
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto& c : corners) {
            float p[3];
            p[axis] = side;
            p[u] = c[0];
            p[w] = c[1];
            v.insert(v.end(), {x0 + s * p[0], y0 + s * p[1], z0 + s * p[2]});
            n.insert(n.end(), {float(f[0]), float(f[1]), float(f[2])});
        }
    }
    auto num = [](float x) {
        char b[32];
        std::snprintf(b, sizeof b, "%f", double(x));
        return std::string(b);
    };
    auto vec3list = [&](const std::vector<float>& a) {
        std::string text;
        for (std::size_t i = 0; i < a.size() / 3; ++i) {
            text += "  " + num(a[3 * i]) + ";" + num(a[3 * i + 1]) + ";" + num(a[3 * i + 2]) + ";" +
                 (i + 1 < a.size() / 3 ? ",\n" : ";\n");
        }
        return text;
    };
    std::string faceList;
    for (int f = 0; f < 12; ++f) {
        const int q = f / 2;
        const int a = 4 * q, b = f % 2 == 0 ? 4 * q + 1 : 4 * q + 2, c = f % 2 == 0 ? 4 * q + 2 : 4 * q + 3;
        faceList += "  3;" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) +
                    ";" + (f + 1 < 12 ? ",\n" : ";\n");
    }
    out += "Mesh Marker {\n 24;\n" + vec3list(v) + " 12;\n" + faceList;
    out += " MeshNormals {\n  24;\n" + vec3list(n) + "  12;\n" + faceList + " }\n";
    out += " MeshMaterialList {\n  1;\n  12;\n";
    for (int f = 0; f < 12; ++f) {
        out += std::string("  0") + (f + 1 < 12 ? ",\n" : ";\n");
    }
    out += "  { Marker }\n }\n}\n";
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path root = argc > 1 ? argv[1] : "samples";
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    std::vector<float> records;
    records.reserve(std::size_t(kX) * kY * kZ * 7);
    for (int z = 0; z < kZ; ++z) {
        for (int y = 0; y < kY; ++y) {
            for (int x = 0; x < kX; ++x) {
                const float px = x + 0.5f, py = y + 0.5f, pz = z + 0.5f;
                const float ex = (px - 32.0f) / 31.0f, ey = (py - 32.0f) / 31.0f,
                            ez = (pz - 16.0f) / 15.5f;
                const bool inside = ex * ex + ey * ey + ez * ez <= 1.0f;
                Tensor d;
                float c = 0.0f;
                if (inside) {
                    c = 1.0f;
                    // Bundle A: an arc in the x-y plane about (32, -8), radius 40.
                    const float ax = px - 32.0f, ay = py + 8.0f;
                    const float ar = std::sqrt(ax * ax + ay * ay);
                    const float da = std::sqrt((ar - 40.0f) * (ar - 40.0f) + (pz - 16.0f) * (pz - 16.0f));
                    const float wa = TubeWeight(da, 6.0f);
                    // Bundle B: a wave along y through the middle, x = 32 + 10 sin(pi y / 64),
                    // rising in z with it.
                    const float bx = 32.0f + 10.0f * std::sin(3.14159265f * py / 64.0f);
                    const float bz = 12.0f + 8.0f * py / 64.0f;
                    const float db = std::sqrt((px - bx) * (px - bx) + (pz - bz) * (pz - bz));
                    const float wb = TubeWeight(db, 5.0f);
                    const float total = wa + wb;
                    const float background = total < 1.0f ? 1.0f - total : 0.0f;
                    d.xx = d.yy = d.zz = background * kIsotropic;
                    if (wa > 0.0f) {
                        AddFibre(d, total > 1.0f ? wa / total : wa, -ay, ax, 0.0f);
                    }
                    if (wb > 0.0f) {
                        const float dxdy = 10.0f * 3.14159265f / 64.0f * std::cos(3.14159265f * py / 64.0f);
                        AddFibre(d, total > 1.0f ? wb / total : wb, dxdy, 1.0f, 8.0f / 64.0f);
                    }
                }
                records.insert(records.end(), {c, d.xx, d.xy, d.xz, d.yy, d.yz, d.zz});
            }
        }
    }
    const std::filesystem::path dti = root / "fibres.dti";
    std::ofstream out(dti, std::ios::binary | std::ios::trunc);
    const std::int32_t header[3] = {kX, kY, kZ};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out.write(reinterpret_cast<const char*>(records.data()),
              std::streamsize(records.size() * sizeof(float)));
    if (!out) {
        std::fprintf(stderr, "MakeTensorSample: cannot write %s\n", dti.string().c_str());
        return 1;
    }
    out.close();
    // The field spans the unit box scaled (1, 1, 0.5); the marker sits beside it on x.
    std::ofstream mesh(root / "fibres.x", std::ios::binary | std::ios::trunc);
    mesh << CubeMesh(1.05f, 0.0f, 0.0f, 0.2f);
    if (!mesh) {
        std::fprintf(stderr, "MakeTensorSample: cannot write the scene mesh\n");
        return 1;
    }
    std::printf("wrote %s and fibres.x\n", dti.string().c_str());
    return 0;
}
