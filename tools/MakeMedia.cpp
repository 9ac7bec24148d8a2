// Generates the program's media: the particle sprite, the arrow sprite of the image-velocimetry
// view, the glyph meshes of the sprite atlases, the sequence buttons of the settings dialog and
// the two palettes of the velocimetry view. Everything is computed here, nothing is copied.
//
//   MakeMedia [root]     writes root/media/... and root/ui/... (root defaults to ".")
//
// The output is deterministic, so running the tool again reproduces the committed files.
#include "platform/assets/Image.h"
#include "platform/assets/PixelConvert.h"
#include "platform/math/Types.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using math::Vector2;
using math::Vector3;
using math::Vector4;

constexpr float kPi = 3.14159265358979f;

// ---- images ---------------------------------------------------------------------------------

/// An 8-bit image in the A8R8G8B8 layout from a function of the texel centre (u, v in 0..1,
/// v = 0 at the top) returning RGBA in 0..1; `samples` x `samples` points per texel.
assets::Image Paint(std::uint32_t w, std::uint32_t h, int samples,
                    const std::function<Vector4(float, float)>& colour) {
    std::vector<Vector4> texels(static_cast<std::size_t>(w) * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            Vector4 sum(0.0f);
            for (int j = 0; j < samples; ++j) {
                for (int i = 0; i < samples; ++i) {
                    const float u = (static_cast<float>(x) + (i + 0.5f) / samples) / w;
                    const float v = (static_cast<float>(y) + (j + 0.5f) / samples) / h;
                    sum += colour(u, v);
                }
            }
            texels[static_cast<std::size_t>(y) * w + x] =
                sum / static_cast<float>(samples * samples);
        }
    }
    assets::Image image;
    image.format = gfx::Format::A8R8G8B8;
    image.width = w;
    image.height = h;
    image.levels.push_back(assets::EncodeLevel(texels, {w, h, 1}, gfx::Format::A8R8G8B8));
    return image;
}

/// The point sprite: white, alpha falling smoothly from 1 at the centre to 0 at the rim.
assets::Image Sprite() {
    assets::Image image = Paint(32, 32, 4, [](float u, float v) {
        const float dx = 2.0f * u - 1.0f, dy = 2.0f * v - 1.0f;
        const float r2 = dx * dx + dy * dy;
        const float a = r2 < 1.0f ? (1.0f - r2) * (1.0f - r2) : 0.0f;
        return Vector4(1.0f, 1.0f, 1.0f, a);
    });
    assets::GenerateMips(image, assets::FullMipCount(32, 32));
    return image;
}

bool InTriangle(Vector2 p, Vector2 a, Vector2 b, Vector2 c) {
    auto side = [](Vector2 p0, Vector2 p1, Vector2 q) {
        return (p1.x - p0.x) * (q.y - p0.y) - (p1.y - p0.y) * (q.x - p0.x);
    };
    const float s0 = side(a, b, p), s1 = side(b, c, p), s2 = side(c, a, p);
    return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
}

bool InBox(Vector2 p, float x0, float y0, float x1, float y1) {
    return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1;
}

/// The velocimetry arrow: a white arrow pointing along +u on opaque black, which the loader's
/// colour key turns transparent.
assets::Image BlackArrow() {
    return Paint(32, 32, 4, [](float u, float v) {
        const Vector2 p(u * 32.0f, v * 32.0f);
        const bool arrow = InBox(p, 3.0f, 14.0f, 20.0f, 18.0f) ||
                           InTriangle(p, {18.0f, 7.0f}, {29.0f, 16.0f}, {18.0f, 25.0f});
        const float c = arrow ? 1.0f : 0.0f;
        return Vector4(c, c, c, 1.0f);
    });
}

/// The sequence buttons: five 25 x 25 icons (rewind, pause, play, step, loop) at x 0, 25, 50,
/// 75, 100; the row at y 0 is the normal state, the row at y 30 the pressed one.
assets::Image SeqButtons() {
    return Paint(128, 64, 4, [](float u, float v) {
        const float x = u * 128.0f, y = v * 64.0f;
        const int column = static_cast<int>(x / 25.0f);
        const int row = y < 25.0f ? 0 : (y >= 30.0f && y < 55.0f ? 1 : -1);
        if (column > 4 || row < 0) {
            return Vector4(0.0f, 0.0f, 0.0f, 1.0f);
        }
        // Cell coordinates 0..25 with the origin at the cell's top left.
        const Vector2 p(x - 25.0f * column, y - (row == 0 ? 0.0f : 30.0f));
        const float shade = 1.0f - p.y / 25.0f;
        const Vector4 back =
            row == 0
                ? Vector4(0.55f + 0.25f * shade, 0.6f + 0.25f * shade, 0.7f + 0.25f * shade, 1.0f)
                : Vector4(0.2f + 0.15f * shade, 0.25f + 0.15f * shade, 0.4f + 0.15f * shade, 1.0f);
        const Vector4 ink = row == 0 ? Vector4(0.08f, 0.1f, 0.15f, 1.0f) : Vector4(1.0f);
        const bool border = p.x < 1.0f || p.x >= 24.0f || p.y < 1.0f || p.y >= 24.0f;
        if (border) {
            return row == 0 ? Vector4(0.3f, 0.35f, 0.45f, 1.0f) : Vector4(0.1f, 0.1f, 0.2f, 1.0f);
        }
        bool on = false;
        switch (column) {
        case 0: // rewind: a bar and two triangles pointing left
            on = InBox(p, 5, 7, 7, 18) || InTriangle(p, {13, 7}, {13, 18}, {7.5f, 12.5f}) ||
                 InTriangle(p, {19, 7}, {19, 18}, {13.5f, 12.5f});
            break;
        case 1: // pause
            on = InBox(p, 8, 7, 11, 18) || InBox(p, 14, 7, 17, 18);
            break;
        case 2: // play
            on = InTriangle(p, {9, 6}, {9, 19}, {18, 12.5f});
            break;
        case 3: // step: a triangle and a bar
            on = InTriangle(p, {7, 7}, {7, 18}, {15, 12.5f}) || InBox(p, 16, 7, 18, 18);
            break;
        case 4: { // loop: a ring with a gap at the top right and an arrow head there
            const Vector2 d = p - Vector2(12.5f, 12.5f);
            const float r = std::sqrt(d.x * d.x + d.y * d.y);
            const bool gap = d.x > 0.0f && d.y < 0.0f && -d.y > d.x * 0.4f && -d.y < d.x * 2.5f;
            on = (r >= 5.0f && r <= 7.5f && !gap) ||
                 InTriangle(p, {15.5f, 3.5f}, {15.5f, 11.5f}, {20.5f, 7.5f});
            break;
        }
        default:
            break;
        }
        return on ? ink : back;
    });
}

/// A 256 x 1 palette through the given colour stops (equally spaced).
assets::Image Palette(const std::vector<Vector3>& stops) {
    return Paint(256, 1, 1, [&stops](float u, float) {
        const float t = std::clamp((u * 256.0f - 0.5f) / 255.0f, 0.0f, 1.0f) *
                        static_cast<float>(stops.size() - 1);
        const std::size_t i = std::min(static_cast<std::size_t>(t), stops.size() - 2);
        const float f = t - static_cast<float>(i);
        const Vector3 c = stops[i] * (1.0f - f) + stops[i + 1] * f;
        return Vector4(c, 1.0f);
    });
}

// ---- meshes ---------------------------------------------------------------------------------

struct Vertex {
    Vector3 position;
    Vector3 normal;
    Vector2 uv;
};

struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices; // triangles
};

// Adds a triangle, clockwise seen from the side its vertices' normals face (the front face of
// the left-handed convention the files use).
void AddTriangle(Mesh& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const Vector3 pa = mesh.vertices[a].position, pb = mesh.vertices[b].position,
                  pc = mesh.vertices[c].position;
    const Vector3 faceNormal = glm::cross(pb - pa, pc - pa);
    const Vector3 vertexNormal =
        mesh.vertices[a].normal + mesh.vertices[b].normal + mesh.vertices[c].normal;
    if (glm::dot(faceNormal, vertexNormal) < 0.0f) {
        std::swap(b, c);
    }
    mesh.indices.insert(mesh.indices.end(), {a, b, c});
}

/// A band of a surface of revolution about the x axis between two profile points (x, radius),
/// with the given normals in the profile plane (nx, nr); `segments` around.
void AddBand(Mesh& mesh, Vector2 p0, Vector2 n0, Vector2 p1, Vector2 n1, int segments, float v0,
             float v1) {
    const std::uint32_t base = static_cast<std::uint32_t>(mesh.vertices.size());
    for (int s = 0; s <= segments; ++s) {
        const float a = 2.0f * kPi * static_cast<float>(s) / static_cast<float>(segments);
        const float cy = std::cos(a), cz = std::sin(a);
        const float u = static_cast<float>(s) / static_cast<float>(segments);
        auto ring = [&](Vector2 p, Vector2 n, float v) {
            const Vector3 normal = glm::normalize(Vector3(n.x, n.y * cy, n.y * cz));
            mesh.vertices.push_back({{p.x, p.y * cy, p.y * cz}, normal, {u, v}});
        };
        ring(p0, n0, v0);
        ring(p1, n1, v1);
    }
    for (int s = 0; s < segments; ++s) {
        const std::uint32_t i0 = base + 2 * s, i1 = i0 + 1, i2 = i0 + 2, i3 = i0 + 3;
        // A band that closes to a point (radius 0 at one end) needs one triangle per segment.
        if (p0.y > 0.0f) {
            AddTriangle(mesh, i0, i2, i1);
        }
        if (p1.y > 0.0f) {
            AddTriangle(mesh, i1, i2, i3);
        }
    }
}

/// A flat disk at x facing `nx` (+1 or -1), radius r.
void AddDisk(Mesh& mesh, float x, float r, float nx, int segments) {
    AddBand(mesh, {x, 0.0f}, {nx, 0.0f}, {x, r}, {nx, 0.0f}, segments, 0.0f, 1.0f);
}

/// The arrow of the aligned sprites: along +x from -0.5 to 0.5, a shaft and a cone.
Mesh Arrow() {
    Mesh mesh;
    constexpr int kSegments = 24;
    constexpr float kShaft = 0.06f, kHead = 0.16f, kNeck = 0.15f;
    AddDisk(mesh, -0.5f, kShaft, -1.0f, kSegments);
    AddBand(mesh, {-0.5f, kShaft}, {0, 1}, {kNeck, kShaft}, {0, 1}, kSegments, 0.0f, 0.6f);
    AddBand(mesh, {kNeck, kShaft}, {-1, 0}, {kNeck, kHead}, {-1, 0}, kSegments, 0.6f, 0.65f);
    const Vector2 slope = glm::normalize(Vector2(kHead, 0.5f - kNeck)); // cone normal (x, r)
    AddBand(mesh, {kNeck, kHead}, slope, {0.5f, 0.0f}, slope, kSegments, 0.65f, 1.0f);
    return mesh;
}

/// A cylinder along x from -0.5 to 0.5 of radius 0.25, closed at both ends.
Mesh Cylinder() {
    Mesh mesh;
    constexpr int kSegments = 32;
    constexpr float kRadius = 0.25f;
    AddDisk(mesh, -0.5f, kRadius, -1.0f, kSegments);
    AddBand(mesh, {-0.5f, kRadius}, {0, 1}, {0.5f, kRadius}, {0, 1}, kSegments, 0.0f, 1.0f);
    AddDisk(mesh, 0.5f, kRadius, 1.0f, kSegments);
    return mesh;
}

/// A sphere of radius 0.5 about the origin, poles on the x axis; rings share their vertices.
Mesh Sphere() {
    Mesh mesh;
    constexpr int kSegments = 24, kStacks = 12;
    for (int k = 0; k <= kStacks; ++k) {
        const float a = kPi * static_cast<float>(k) / kStacks;
        for (int s = 0; s <= kSegments; ++s) {
            const float b = 2.0f * kPi * static_cast<float>(s) / kSegments;
            const Vector3 n(-std::cos(a), std::sin(a) * std::cos(b), std::sin(a) * std::sin(b));
            mesh.vertices.push_back(
                {n * 0.5f,
                 n,
                 {static_cast<float>(s) / kSegments, static_cast<float>(k) / kStacks}});
        }
    }
    for (int k = 0; k < kStacks; ++k) {
        for (int s = 0; s < kSegments; ++s) {
            const std::uint32_t i0 = k * (kSegments + 1) + s, i1 = i0 + 1;
            const std::uint32_t i2 = i0 + kSegments + 1, i3 = i2 + 1;
            if (k > 0) {
                AddTriangle(mesh, i0, i1, i2);
            }
            if (k + 1 < kStacks) {
                AddTriangle(mesh, i1, i3, i2);
            }
        }
    }
    return mesh;
}

/// The mesh scaled about the origin, then moved by `offset` (the focus+context meshes sit in
/// the field's unit box).
Mesh Placed(Mesh mesh, Vector3 scale, Vector3 offset) {
    for (auto& v : mesh.vertices) {
        v.position = v.position * scale + offset;
        v.normal = glm::normalize(v.normal / scale);
    }
    return mesh;
}

// Numbers as the text format writes them; "-0.000000" becomes "0.000000".
std::string Num(float v) {
    std::string s = fmt::format("{:.6f}", v);
    return s == "-0.000000" ? "0.000000" : s;
}

/// A text .x file: one mesh with normals, texture coordinates and one material.
std::string XFile(const Mesh& mesh, const std::string& name) {
    std::string out = "xof 0303txt 0032\n\n";
    out += fmt::format("// {} for the sprite atlases, generated by MakeMedia.\n\n", name);
    out += "Material Glyph {\n 0.800000;0.800000;0.800000;1.000000;;\n 20.000000;\n"
           " 1.000000;1.000000;1.000000;;\n 0.000000;0.000000;0.000000;;\n}\n\n";
    const std::size_t nv = mesh.vertices.size(), nf = mesh.indices.size() / 3;
    auto list = [](std::size_t n, const std::function<std::string(std::size_t)>& item) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) {
            s += "  " + item(i) + (i + 1 < n ? ",\n" : ";\n");
        }
        return s;
    };
    auto face = [&mesh](std::size_t f) {
        return fmt::format("3;{},{},{};", mesh.indices[3 * f], mesh.indices[3 * f + 1],
                           mesh.indices[3 * f + 2]);
    };
    out += fmt::format("Mesh {} {{\n {};\n", name, nv);
    out += list(nv, [&mesh](std::size_t i) {
        const Vector3& p = mesh.vertices[i].position;
        return fmt::format("{};{};{};", Num(p.x), Num(p.y), Num(p.z));
    });
    out += fmt::format(" {};\n", nf);
    out += list(nf, face);
    out += fmt::format(" MeshNormals {{\n  {};\n", nv);
    out += list(nv, [&mesh](std::size_t i) {
        const Vector3& n = mesh.vertices[i].normal;
        return fmt::format("{};{};{};", Num(n.x), Num(n.y), Num(n.z));
    });
    out += fmt::format("  {};\n", nf);
    out += list(nf, face);
    out += " }\n";
    out += fmt::format(" MeshTextureCoords {{\n  {};\n", nv);
    out += list(nv, [&mesh](std::size_t i) {
        const Vector2& uv = mesh.vertices[i].uv;
        return fmt::format("{};{};", Num(uv.x), Num(uv.y));
    });
    out += " }\n";
    out += fmt::format(" MeshMaterialList {{\n  1;\n  {};\n", nf);
    out += list(nf, [](std::size_t) { return std::string("0"); });
    out += "  { Glyph }\n }\n}\n";
    return out;
}

bool WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path root = argc > 1 ? argv[1] : ".";
    std::error_code ec;
    std::filesystem::create_directories(root / "media", ec);
    std::filesystem::create_directories(root / "ui", ec);
    int failures = 0;
    auto save = [&](const char* relative, assets::SaveFormat format, const assets::Image& image) {
        std::string error;
        if (FAILED(assets::SaveImageFile((root / relative).string(), format, image, &error))) {
            std::fprintf(stderr, "MakeMedia: %s\n", error.c_str());
            ++failures;
        }
    };
    auto saveMesh = [&](const char* relative, const Mesh& mesh, const char* name) {
        if (!WriteText(root / relative, XFile(mesh, name))) {
            std::fprintf(stderr, "MakeMedia: cannot write %s\n", relative);
            ++failures;
        }
    };
    save("media/sprite.dds", assets::SaveFormat::Dds, Sprite());
    save("media/blackArrowPIV.dds", assets::SaveFormat::Dds, BlackArrow());
    save("media/SeqButtons.jpg", assets::SaveFormat::Jpg, SeqButtons());
    saveMesh("media/arrow.x", Arrow(), "Arrow");
    saveMesh("media/sphere.x", Sphere(), "Sphere");
    saveMesh("media/cylinder.x", Cylinder(), "Cylinder");
    // The focus+context view's sample meshes and 2D texture: a ball filling most of the
    // field's box as the context, a tube through its middle as the focus.
    saveMesh("media/vistrelContext.x",
             Placed(Sphere(), Vector3(0.9f), Vector3(0.5f)), "VistrelContext");
    saveMesh("media/vistrelFocus.x",
             Placed(Cylinder(), Vector3(0.8f, 0.6f, 0.6f), Vector3(0.5f)), "VistrelFocus");
    save("media/vistrelStripes.png", assets::SaveFormat::Png,
         Paint(64, 64, 2, [](float u, float v) {
             const bool on = (int(u * 8.0f) + int(v * 8.0f)) % 2 == 0;
             return on ? Vector4(1.0f, 1.0f, 1.0f, 1.0f) : Vector4(0.2f, 0.3f, 0.6f, 1.0f);
         }));
    // Velocity magnitude: dark blue, blue, cyan, green, yellow, red.
    save("ui/velpal.png", assets::SaveFormat::Png,
         Palette({{0, 0, 0.5f}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}));
    // Rotation: blue for one sense, white for none, red for the other.
    save("ui/rotpal.png", assets::SaveFormat::Png, Palette({{0, 0, 1}, {1, 1, 1}, {1, 0, 0}}));
    return failures == 0 ? 0 : 1;
}
