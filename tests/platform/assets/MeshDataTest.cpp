/*
 * Exercises meshes in plain memory, with no device: vertex layouts worked out from format bits, .x
 * text read into a MeshData, and the operations that change or query one. The reading tests load
 * small fixtures, or text altered from them, and compare the result with literal values. The
 * operation tests start from a loaded mesh or from one built in place. Vertices are raw bytes, so
 * elements are found by asking LayoutOf for an offset and copying from there. The failure test
 * writes damaged files to a temporary directory and expects an error code, a message holding the
 * path and an untouched mesh.
 */
#include "platform/assets/MeshData.h"

#include "platform/assets/Status.h"
#include "platform/gfx/VertexFormat.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using assets::MeshData;
using math::Vector3;

// Starts from the location of this source file, so with an absolute __FILE__ the working directory
// does not matter, but the source tree must still stand where it was compiled.
std::string Fixture(const char* name) {
    return (fs::path(__FILE__).parent_path() / "../../data/assets" / name).lexically_normal();
}

// Copies 12 bytes instead of casting, as a byte array promises no alignment for floats. The mesh
// must have normals: LayoutOf gives -1 for an absent element, and the copy would then start one
// byte before the vertex.
Vector3 NormalOf(const MeshData& mesh, std::uint32_t v) {
    const assets::FvfLayout l = assets::LayoutOf(mesh.fvf);
    Vector3 n;
    std::memcpy(&n, mesh.vertices.data() + v * l.stride + l.normal, 12);
    return n;
}

// Reads coordinate set 0 as two floats, so that set must be present and hold at least two
// components.
math::Vector2 UvOf(const MeshData& mesh, std::uint32_t v) {
    const assets::FvfLayout l = assets::LayoutOf(mesh.fvf);
    math::Vector2 uv;
    std::memcpy(&uv, mesh.vertices.data() + v * l.stride + l.texCoord[0], 8);
    return uv;
}

TEST(FvfLayout, ElementsFollowTheOriginalOrder) {
    using namespace gfx;
    // clang-format off
    struct Case { std::uint32_t fvf; std::uint32_t stride; int normal, diffuse, tex0, tex1; };
    // Offsets are running sums of the element sizes, and -1 marks an absent element. In the fourth
    // case the position takes 12 bytes, the normal 12, the diffuse colour 4, set 0 its default two
    // floats and set 1 three, so the offsets are 12, 24, 28 and 36 and the stride is 48. In the
    // last case point size and specular take 4 bytes each, which puts the single-float set 0 at 20
    // and the end at 24.
    const Case cases[] = {
        {FVF_XYZ,                                   12, -1, -1, -1, -1},
        {FVF_XYZ | FVF_NORMAL,                      24, 12, -1, -1, -1},
        {FVF_XYZ | FVF_DIFFUSE | FVF_TEX1,          24, -1, 12, 16, -1},
        {FVF_XYZ | FVF_NORMAL | FVF_DIFFUSE | FVF_TEX2 | FVF_TEXCOORDSIZE3(1),
                                                    48, 12, 24, 28, 36},
        {FVF_XYZRHW | FVF_DIFFUSE,                  20, -1, 16, -1, -1},
        {FVF_XYZ | FVF_PSIZE | FVF_SPECULAR | FVF_TEX1 | FVF_TEXCOORDSIZE1(0),
                                                    24, -1, -1, 20, -1},
    };
    // clang-format on
    for (const Case& c : cases) {
        const assets::FvfLayout l = assets::LayoutOf(c.fvf);
        EXPECT_EQ(l.stride, c.stride) << std::hex << c.fvf;
        EXPECT_EQ(l.normal, c.normal) << std::hex << c.fvf;
        EXPECT_EQ(l.diffuse, c.diffuse) << std::hex << c.fvf;
        EXPECT_EQ(l.texCoord[0], c.tex0) << std::hex << c.fvf;
        EXPECT_EQ(l.texCoord[1], c.tex1) << std::hex << c.fvf;
    }
}

TEST(XFile, PositionsWindingAndTextureCoordinatesStayAsWritten) {
    MeshData mesh;
    std::vector<assets::Material> materials;
    std::string error;
    ASSERT_EQ(assets::ReadMeshX(Fixture("twoMaterials.x"), mesh, &materials, &error), S_OK)
        << error;
    EXPECT_EQ(mesh.fvf, gfx::FVF_XYZ | gfx::FVF_TEX1); // the file has no normals
    ASSERT_EQ(mesh.FaceCount(), 3u);                   // a triangle and a quad as a fan
    EXPECT_EQ(mesh.VertexCount(), 7u);                 // corners shared again

    // The file's vertices, in its (clockwise, left-handed) order per face.
    const Vector3 file[7] = {{0.1f, 0.2f, -0.3f}, {0.1f, 1.2f, -0.3f}, {1.1f, 0.2f, -0.3f},
                             {2.0f, 0.0f, 0.7f},  {2.0f, 1.0f, 0.7f},  {3.0f, 1.0f, 0.7f},
                             {3.0f, 0.0f, 0.7f}};
    const math::Vector2 uv[7] = {{0.1f, 0.2f}, {0.1f, 0.9f}, {0.8f, 0.2f}, {0.0f, 0.0f},
                                 {0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}};
    // The quad 3,4,5,6 is cut into a fan around its first corner, giving 3,4,5 and 3,5,6. The
    // three triangles have nine corners but only seven distinct vertices, as 3 and 5 are used
    // twice.
    const int faces[3][3] = {{0, 1, 2}, {3, 4, 5}, {3, 5, 6}};
    for (int f = 0; f < 3; ++f) {
        for (int k = 0; k < 3; ++k) {
            // Compares through the index buffer, corner by corner, so the test fixes the winding
            // and the corner order of each face but not the order in which vertices are stored.
            const std::uint32_t v = mesh.indices[3 * f + k];
            EXPECT_EQ(mesh.Position(v), file[faces[f][k]]) << "face " << f << " corner " << k;
            // v is the file's up to one rounding step of 1 - (1 - v).
            EXPECT_NEAR(UvOf(mesh, v).x, uv[faces[f][k]].x, 0.0f);
            EXPECT_NEAR(UvOf(mesh, v).y, uv[faces[f][k]].y, 1e-7f);
        }
    }

    // Two materials, two attribute ids, faces sorted by them.
    EXPECT_EQ(mesh.attributes, (std::vector<std::uint32_t>{0, 1, 1}));
    // Each run of equal attribute ids becomes one range: ids 0,1,1 give id 0 with one face from
    // face 0, and id 1 with two faces from face 1.
    const auto table = assets::BuildAttributeTable(mesh);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].FaceStart, 0u);
    EXPECT_EQ(table[0].FaceCount, 1u);
    EXPECT_EQ(table[1].AttribId, 1u);
    EXPECT_EQ(table[1].FaceStart, 1u);
    EXPECT_EQ(table[1].FaceCount, 2u);

    ASSERT_EQ(materials.size(), 2u);
    EXPECT_FLOAT_EQ(materials[0].Diffuse.r, 0.9f);
    EXPECT_FLOAT_EQ(materials[0].Diffuse.g, 0.2f);
    EXPECT_FLOAT_EQ(materials[0].Power, 12.5f);
    EXPECT_FLOAT_EQ(materials[0].Specular.g, 0.4f);
    EXPECT_FLOAT_EQ(materials[0].Emissive.r, 0.1f);
    EXPECT_EQ(materials[0].TextureFilename, "warm.png");
    EXPECT_FLOAT_EQ(materials[1].Diffuse.a, 0.5f);
    EXPECT_FLOAT_EQ(materials[1].Emissive.b, 0.2f);
    EXPECT_EQ(materials[1].TextureFilename, "");
    // The .x material has no ambient entry, so this stays black instead of being copied from the
    // diffuse colour.
    EXPECT_EQ(materials[1].Ambient.r, 0.0f);
}

TEST(XFile, TemplateDeclarationsInTheHeaderAreAccepted) {
    std::ifstream in(Fixture("twoMaterials.x"), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The declaration goes in after the first line break, because the "xof" header has to stay at
    // the very start. It declares a template called Mesh, so a reader that took the word alone for
    // mesh data would trip over it; the face count below must be the same as without it.
    text.insert(text.find('\n') + 1, R"(
template Mesh {
 <3D82AB44-62DA-11cf-AB39-0020AF71E433>
 DWORD nVertices;
 array Vector vertices[nVertices];
 DWORD nFaces;
 array MeshFace faces[nFaces];
 [...]
}
)");
    MeshData mesh;
    std::string error;
    ASSERT_EQ(assets::ReadMeshXMemory(reinterpret_cast<const std::uint8_t*>(text.data()),
                                      text.size(), "templates.x", mesh, nullptr, &error),
              S_OK)
        << error;
    EXPECT_EQ(mesh.FaceCount(), 3u);
}

TEST(XFile, PathsResolveWithBackslashesAndAnyCase) {
    // "Media\\arrow.x" style: a backslash before the name and another case.
    std::string path = Fixture("twoMaterials.x");
    // Swaps the last slash and the file name for a single backslash and the name in capitals. On a
    // file system that tells case apart, no such file exists by that spelling, so the reader has
    // to search for it.
    path.replace(path.rfind('/'), std::string::npos, "\\TWOMATERIALS.X");
    MeshData mesh;
    std::string error;
    ASSERT_EQ(assets::ReadMeshX(path, mesh, nullptr, &error), S_OK) << error;
    EXPECT_EQ(mesh.FaceCount(), 3u);
}

TEST(XFile, FrameTransformsApplyInnerFirst) {
    MeshData mesh;
    std::string error;
    ASSERT_EQ(assets::ReadMeshX(Fixture("framed.x"), mesh, nullptr, &error), S_OK) << error;
    ASSERT_EQ(mesh.FaceCount(), 1u);
    // (1,0,0) -> inner turns +x into +y -> (0,1,0) -> outer moves by 10 in x.
    const Vector3 expected[3] = {{10, 1, 0}, {9, 0, 0}, {10, 0, 1}};
    // The order of the two transforms shows in the result: moving first would take (1,0,0) to
    // (11,0,0) and the turn would then give (0,11,0). The tolerance leaves room for rounding in
    // the matrix products.
    for (int k = 0; k < 3; ++k) {
        const Vector3 p = mesh.Position(mesh.indices[k]);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(p[c], expected[k][c], 1e-6f) << "corner " << k;
        }
    }
}

TEST(XFile, FileNormalsAndColoursAreKept) {
    MeshData mesh;
    std::string error;
    ASSERT_EQ(assets::ReadMeshX(Fixture("normals.x"), mesh, nullptr, &error), S_OK) << error;
    EXPECT_EQ(mesh.fvf, gfx::FVF_XYZ | gfx::FVF_NORMAL | gfx::FVF_DIFFUSE);
    ASSERT_EQ(mesh.FaceCount(), 2u);
    // Face normals differ, so the shared corners 0 and 2 are split: 6 vertices.
    EXPECT_EQ(mesh.VertexCount(), 6u);
    // Entries 0 and 3 of the index list are the first corners of the two faces, so each line
    // checks the normal of one face.
    EXPECT_EQ(NormalOf(mesh, mesh.indices[0]), Vector3(0, 0, -1));
    EXPECT_EQ(NormalOf(mesh, mesh.indices[3]), Vector3(0, 0.6f, -0.8f));
    // Vertex 3 of the file (third corner listed as 0,3,2 -> second corner) is white, alpha 0.5.
    const std::uint32_t v = mesh.indices[1];
    EXPECT_EQ(mesh.Position(v), Vector3(0, 1, 0));
    const assets::FvfLayout l = assets::LayoutOf(mesh.fvf);
    const std::uint8_t* colour = mesh.vertices.data() + v * l.stride + l.diffuse;
    // The alpha of 0.5 is 127.5 on the byte scale and is rounded up to 128.
    EXPECT_EQ(std::vector<std::uint8_t>(colour, colour + 4),
              (std::vector<std::uint8_t>{255, 255, 255, 128})); // B, G, R, A
}

TEST(XFile, MeshesWithoutNormalsBesideOnesWithThemGetComputedNormals) {
    MeshData mesh;
    std::string error;
    ASSERT_EQ(assets::ReadMeshX(Fixture("mixedNormals.x"), mesh, nullptr, &error), S_OK) << error;
    // The merged mesh has a single vertex format, so one part with normals gives every vertex a
    // place for them, and the part without has to have its own filled in.
    EXPECT_EQ(mesh.fvf, gfx::FVF_XYZ | gfx::FVF_NORMAL);
    ASSERT_EQ(mesh.FaceCount(), 2u);
    for (int k = 0; k < 3; ++k) {
        // The file's normal, kept although it does not match the face.
        EXPECT_EQ(NormalOf(mesh, mesh.indices[k]), Vector3(1, 0, 0));
        // (5,0,2), (5,0,3), (5,1,2): clockwise seen from -x.
        const Vector3 n = NormalOf(mesh, mesh.indices[3 + k]);
        // The edges from the first corner are (0,0,1) and (0,1,0), and their cross product is
        // (-1,0,0), towards the side from which the corners run clockwise.
        EXPECT_NEAR(n.x, -1.0f, 1e-6f);
        EXPECT_NEAR(n.y, 0.0f, 1e-6f);
        EXPECT_NEAR(n.z, 0.0f, 1e-6f);
    }
}

TEST(MeshOps, NormalsOfClockwiseFacesPointAtTheViewer) {
    // The two triangles of twoMaterials' quad lie in z = 0.7, clockwise seen from -z.
    MeshData mesh;
    ASSERT_EQ(assets::ReadMeshX(Fixture("twoMaterials.x"), mesh, nullptr), S_OK);
    // The source vertex has 20 bytes, 12 of position and 8 of texture coordinates. The normal adds
    // 12 and goes in between, so the coordinates move from offset 12 to 24 and the clone has to
    // copy element by element.
    MeshData lit = assets::CloneWithFvf(mesh, mesh.fvf | gfx::FVF_NORMAL);
    EXPECT_EQ(lit.Stride(), 32u);
    for (std::uint32_t v = 0; v < lit.VertexCount(); ++v) {
        EXPECT_EQ(lit.Position(v), mesh.Position(v));
        EXPECT_EQ(UvOf(lit, v), UvOf(mesh, v));
        EXPECT_EQ(NormalOf(lit, v), Vector3(0.0f)); // new elements start at zero
    }
    assets::ComputeNormals(lit);
    for (std::uint32_t v = 0; v < lit.VertexCount(); ++v) {
        const Vector3 n = NormalOf(lit, v);
        EXPECT_NEAR(n.x, 0.0f, 1e-6f);
        EXPECT_NEAR(n.y, 0.0f, 1e-6f);
        EXPECT_NEAR(n.z, -1.0f, 1e-6f) << v;
    }
}

// A tent of two faces meeting at a ridge, built directly; four vertices, two at the ridge.
MeshData Tent(bool splitRidge) {
    // The ridge runs along z from (0,0,0) to (0,0,1), and the sides fall away to x = -1 and x = 1.
    // The cross products of the two faces are (1,-1,0) and (-1,-1,0), so they cancel in x when
    // added.
    MeshData mesh;
    mesh.fvf = gfx::FVF_XYZ | gfx::FVF_NORMAL;
    std::vector<Vector3> positions = {{0, 0, 0}, {0, 0, 1}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
    if (splitRidge) { // copies of the ridge vertices for the second face
        positions.push_back({0, 0, 0});
        positions.push_back({0, 0, 1});
    }
    for (const Vector3& p : positions) {
        const float v[6] = {p.x, p.y, p.z, 0, 0, 0};
        const auto* b = reinterpret_cast<const std::uint8_t*>(v);
        // Six floats make the 24 bytes of a position and a normal; the normal is left at zero for
        // ComputeNormals to fill.
        mesh.vertices.insert(mesh.vertices.end(), b, b + 24);
    }
    const std::uint32_t a = splitRidge ? 4 : 0, b = splitRidge ? 5 : 1;
    // The second face runs along the ridge the other way, b before a, which keeps both faces wound
    // alike and lets their edges pair up as neighbours.
    mesh.indices = {0, 1, 2, b, a, 3};
    mesh.attributes = {0, 0};
    return mesh;
}

TEST(MeshOps, SharedVerticesAverageTheirFacesAndSplitOnesDoNot) {
    MeshData shared = Tent(false);
    assets::ComputeNormals(shared);
    const Vector3 ridge = NormalOf(shared, 0);
    EXPECT_NEAR(ridge.x, 0.0f, 1e-6f);
    EXPECT_NEAR(glm::length(ridge), 1.0f, 1e-6f);
    EXPECT_GT(std::abs(ridge.y), 0.99f);

    MeshData split = Tent(true);
    assets::ComputeNormals(split);
    // Without sharing, vertex 0 gets the normalised (1,-1,0), whose x is about 0.71, and its copy,
    // vertex 4, gets the mirror image.
    EXPECT_GT(std::abs(NormalOf(split, 0).x), 0.5f); // only its own face
    EXPECT_EQ(NormalOf(split, 0).x, -NormalOf(split, 4).x);
    // Vertices at the same position now pool their faces although their indices differ. The
    // results of the call before are replaced, not added to, or x would not come back to zero.
    assets::ComputeNormals(split, /*sharePositions=*/true);
    EXPECT_NEAR(NormalOf(split, 0).x, 0.0f, 1e-6f);
    EXPECT_EQ(NormalOf(split, 0), NormalOf(split, 4));
}

TEST(MeshOps, AdjacencyFindsTheFaceAcrossEachEdge) {
    // Entry 3 * f + e names the face across edge e of face f, where edge e runs from corner e to
    // the next one; 0xFFFFFFFF means there is none.
    MeshData shared = Tent(false);
    // Face 0 = (0,1,2): edge (0,1) meets face 1's edge (1,0).
    EXPECT_EQ(
        assets::ComputeAdjacency(shared),
        (std::vector<std::uint32_t>{1, 0xFFFFFFFF, 0xFFFFFFFF, 1 - 1, 0xFFFFFFFF, 0xFFFFFFFF}));
    // Split ridge: no neighbours by index, but point representatives join them again.
    MeshData split = Tent(true);
    EXPECT_EQ(assets::ComputeAdjacency(split), std::vector<std::uint32_t>(6, 0xFFFFFFFF));
    // Vertices 4 and 5 are represented by 0 and 1, so the second face's edge (5,4) counts as (1,0)
    // and meets edge (0,1) of the first.
    const std::uint32_t reps[6] = {0, 1, 2, 3, 0, 1};
    const auto joined = assets::ComputeAdjacency(split, reps);
    EXPECT_EQ(joined[0], 1u);
    EXPECT_EQ(joined[3], 0u);
}

TEST(MeshOps, SortingByAttributeIsStableAndReportsTheRemap) {
    MeshData mesh;
    mesh.fvf = gfx::FVF_XYZ;
    mesh.vertices.assign(12 * 6, 0);
    mesh.indices = {0, 1, 2, 3, 4, 5, 0, 2, 4, 1, 3, 5};
    mesh.attributes = {2, 0, 2, 0};
    std::vector<std::uint32_t> remap;
    const auto table = assets::SortByAttribute(mesh, &remap);
    // The remap is indexed by new face and holds the old one: faces 1 and 3 with id 0 come first,
    // then 0 and 2 with id 2, each pair in its old order.
    EXPECT_EQ(remap, (std::vector<std::uint32_t>{1, 3, 0, 2}));
    EXPECT_EQ(mesh.attributes, (std::vector<std::uint32_t>{0, 0, 2, 2}));
    EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{3, 4, 5, 1, 3, 5, 0, 1, 2, 0, 2, 4}));
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].AttribId, 0u);
    // A vertex range spans the lowest to the highest index used, gaps included. The faces with id
    // 0 use 1, 3, 4 and 5, so the range starts at 1 and counts 5 although vertex 2 is not used.
    EXPECT_EQ(table[0].VertexStart, 1u);
    EXPECT_EQ(table[0].VertexCount, 5u);
    EXPECT_EQ(table[1].AttribId, 2u);
    EXPECT_EQ(table[1].FaceStart, 2u);
    EXPECT_EQ(table[1].VertexStart, 0u);
    EXPECT_EQ(table[1].VertexCount, 5u);
}

class XFileBad : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's
        // directories; whatever an earlier run left under the same name is cleared first.
        m_dir = fs::temp_directory_path() / ("strevane_xfiles_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string Write(const std::string& name, const std::string& text) {
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the path is handed out.
        std::ofstream(m_dir / name, std::ios::binary) << text;
        return (m_dir / name).string();
    }
    fs::path m_dir;
};

TEST_F(XFileBad, MissingTruncatedAndMalformedFilesFailWithTheirName) {
    std::ifstream in(Fixture("twoMaterials.x"), std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty text would make the edits below throw, since replace rejects the position that a
    // failed find returns.
    ASSERT_FALSE(good.empty());
    // Changes the first match in a fresh copy, so each case has one fault only. The text to
    // replace must occur in the fixture.
    auto edit = [&good](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    std::ifstream lit(Fixture("normals.x"), std::ios::binary);
    const std::string withNormals((std::istreambuf_iterator<char>(lit)),
                                  std::istreambuf_iterator<char>());
    std::string negativeNormal = withNormals;
    negativeNormal.replace(negativeNormal.find("3;1,1,1;"), 8, "3;1,-5,1;");
    std::string colourIndex = withNormals;
    colourIndex.replace(colourIndex.find("3;1.0;1.0;1.0;0.5"), 3, "9;");

    struct Case {
        const char* what;
        std::string path;
        HRESULT hr;
    };
    // The files are written while this table is built, so all of them exist before the loop
    // starts, and each needs a name of its own.
    const Case cases[] = {
        {"missing", (m_dir / "none.x").string(), assets::kErrFileNotFound},
        {"folder", m_dir.string(), assets::kErrFileNotFound},
        {"empty", Write("empty.x", ""), assets::kErrInvalidData},
        {"not a .x file", Write("obj.x", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"),
         assets::kErrInvalidData},
        {"header only", Write("header.x", "xof 0303txt 0032\n"), assets::kErrInvalidData},
        {"cut in the middle", Write("cut.x", good.substr(0, good.size() / 2)),
         assets::kErrInvalidData},
        {"index beyond the vertices", Write("index.x", edit("3;0,1,2;", "3;0,1,9;")),
         assets::kErrInvalidData},
        // Inputs that crash or mislead the importer unless they are caught first.
        {"stray byte for a brace", Write("brace.x", edit("{ Warm }", "\xFB Warm }")),
         assets::kErrInvalidData},
        {"negative normal index", Write("negative.x", negativeNormal), assets::kErrInvalidData},
        {"material index beyond the list", Write("material.x", edit("  0,\n  1;;", "  0,\n  5;;")),
         assets::kErrInvalidData},
        {"colour for a missing vertex", Write("colour.x", colourIndex), assets::kErrInvalidData},
        {"count larger than the data", Write("count.x", edit(" 7;\n", " 70;\n")),
         assets::kErrInvalidData},
    };
    for (const Case& c : cases) {
        MeshData mesh;
        mesh.fvf = 0x123; // must stay untouched
        std::string error;
        EXPECT_EQ(assets::ReadMeshX(c.path, mesh, nullptr, &error), c.hr) << c.what;
        // The message must hold the path as it was passed in, so that a caller can tell which file
        // failed.
        EXPECT_NE(error.find(c.path), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(mesh.fvf, 0x123u) << c.what;
    }
}

} // namespace
