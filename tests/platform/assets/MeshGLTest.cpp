// Meshes on the device: buffers as loaded, subsets drawn one by one, format clones with
// normals, adjacency and the attribute sort.
#include "platform/assets/Mesh.h"
#include "platform/assets/Status.h"
#include "tests/support/GLTest.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using assets::Mesh;
using gfx::Ref;

std::string Fixture(const char* name) {
    return (fs::path(__FILE__).parent_path() / "../../data/assets" / name).lexically_normal();
}

class MeshGLTest : public gltest::GLTest {
protected:
    // Puts back what the subset test changes on the device: program, render target and cull mode.
    // The test's local references to its program and target are gone by now, so the device is
    // pointed away from them before the base class tears down.
    void TearDown() override {
        device()->SetProgram(0);
        Ref<gfx::Surface> bb;
        device()->GetBackBuffer(0, 0, bb.Put());
        device()->SetRenderTarget(0, bb);
        device()->SetRenderState(gfx::RenderState::CullMode,
                                 gfx::DefaultRenderState(gfx::RenderState::CullMode));
        GLTest::TearDown();
    }
};

TEST_F(MeshGLTest, BuffersHoldTheFileAsRead) {
    Ref<Mesh> mesh;
    std::vector<std::uint32_t> adjacency;
    std::vector<assets::Material> materials;
    std::uint32_t numMaterials = 0;
    std::string error;
    ASSERT_EQ(assets::LoadMeshFromX(Fixture("twoMaterials.x"), assets::MeshOption::Managed,
                                    device(), &adjacency, &materials, &numMaterials, mesh.Put(),
                                    &error),
              S_OK)
        << error;
    EXPECT_EQ(mesh->GetFVF(), gfx::FVF_XYZ | gfx::FVF_TEX1);
    EXPECT_EQ(mesh->GetNumVertices(), 7u);
    EXPECT_EQ(mesh->GetNumFaces(), 3u);
    // 12 bytes of position and 8 of texture coordinates.
    EXPECT_EQ(mesh->GetNumBytesPerVertex(), 20u);
    EXPECT_EQ(numMaterials, 2u);
    EXPECT_EQ(materials.size(), 2u);

    assets::MeshData cpu;
    ASSERT_EQ(assets::ReadMeshX(Fixture("twoMaterials.x"), cpu, nullptr), S_OK);
    Ref<gfx::VertexBuffer> vb;
    ASSERT_EQ(mesh->GetVertexBuffer(vb.Put()), S_OK);
    gfx::VertexBufferDesc desc;
    vb->GetDesc(&desc);
    EXPECT_EQ(desc.Size, 7u * 20u);
    EXPECT_EQ(desc.Pool, gfx::Pool::Managed);
    void* data = nullptr;
    ASSERT_EQ(mesh->LockVertexBuffer(gfx::Lock::ReadOnly, &data), S_OK);
    // A byte comparison with a separate read of the same file: loading onto the device must
    // neither reorder nor convert the vertices.
    EXPECT_EQ(std::memcmp(data, cpu.vertices.data(), cpu.vertices.size()), 0);
    mesh->UnlockVertexBuffer();
    ASSERT_EQ(mesh->LockIndexBuffer(gfx::Lock::ReadOnly, &data), S_OK);
    // Seven vertices fit 16-bit indices, and the cast relies on that; wide indices would be
    // misread here.
    const auto* indices = static_cast<const std::uint16_t*>(data);
    for (std::size_t i = 0; i < cpu.indices.size(); ++i) {
        EXPECT_EQ(indices[i], cpu.indices[i]) << i;
    }
    mesh->UnlockIndexBuffer();

    std::uint32_t count = 0;
    // Called twice: with a null table it reports only the number of ranges, which is checked
    // before the fixed array of two is filled.
    mesh->GetAttributeTable(nullptr, &count);
    ASSERT_EQ(count, 2u);
    assets::AttributeRange table[2];
    mesh->GetAttributeTable(table, &count);
    EXPECT_EQ(table[1].AttribId, 1u);
    EXPECT_EQ(table[1].FaceStart, 1u);
    EXPECT_EQ(table[1].FaceCount, 2u);

    // The quad's two fan triangles share the diagonal from its first to its third corner.
    ASSERT_EQ(adjacency.size(), 9u);
    // Face 1 is (3,4,5) and its edge 2 runs from 5 back to 3; face 2 is (3,5,6) and its edge 0
    // runs from 3 to 5. They are the same diagonal, so each face names the other.
    EXPECT_EQ(adjacency[3 * 1 + 2], 2u);
    EXPECT_EQ(adjacency[3 * 2 + 0], 1u);
    EXPECT_EQ(adjacency[0], assets::kNoNeighbour);
    std::vector<std::uint32_t> fromReps(9);
    // With null in place of representatives the indices alone decide, which is enough here because
    // the corners on the diagonal share their vertices.
    ASSERT_EQ(mesh->ConvertPointRepsToAdjacency(nullptr, fromReps.data()), S_OK);
    EXPECT_EQ(fromReps, adjacency);
}

TEST_F(MeshGLTest, EachSubsetDrawsOnlyItsFaces) {
    Ref<Mesh> mesh;
    ASSERT_EQ(assets::LoadMeshFromX(Fixture("twoMaterials.x"), assets::MeshOption::Managed,
                                    device(), nullptr, nullptr, nullptr, mesh.Put()),
              S_OK);
    // x 0..3.2 and y 0..1.2 of the file onto the target; the colour names the subset.
    auto program = compile(std::string(deviceConstantsGLSL()) + R"(
layout(location = 0) in vec3 aPosition;
void main() {
    gl_Position = dxHalfPixel(vec4(aPosition.x / 1.6 - 1.0, aPosition.y / 0.6 - 1.0, 0.5, 1.0));
}
)",
                           std::string(deviceConstantsGLSL()) + R"(
uniform vec4 uColor;
layout(location = 0) out vec4 oColor;
void main() { oColor = uColor; }
)");
    ASSERT_TRUE(program);
    const std::uint8_t sentinel[4] = {0, 0, 0, 0};
    // The target starts at zero in all channels, so a channel at 255 can only come from a draw. At
    // 32 by 12 pixels, one unit of the file is 10 pixels in both directions.
    Ref<gfx::Texture> target = renderTarget(32, 12, gfx::Format::A8R8G8B8, sentinel);
    setTarget(target);
    device()->SetProgram(program->Name());
    // With culling off, a missing pixel points to the wrong range of faces and not to the winding.
    device()->SetRenderState(gfx::RenderState::CullMode, gfx::Cull::None);
    program->SetFloat4("uColor", 1, 0, 0, 1);
    ASSERT_EQ(mesh->DrawSubset(0), S_OK);
    program->SetFloat4("uColor", 0, 1, 0, 1);
    ASSERT_EQ(mesh->DrawSubset(1), S_OK);
    program->SetFloat4("uColor", 0, 0, 1, 1);
    ASSERT_EQ(mesh->DrawSubset(7), S_OK); // no such subset: nothing drawn

    const std::vector<std::uint8_t> px = readback(target);
    int red = 0, green = 0, blue = 0;
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 32; ++x) {
            const std::uint8_t* p = &px[(y * 32 + x) * 4]; // B, G, R, A
            if (p[2] == 255) {
                ++red;
                // The triangle spans x 0.1 to 1.1, pixels 1 to 11, and the quad x 2 to 3, pixels
                // 20 to 30. The gap between them shows at once if a draw takes in faces of the
                // other subset.
                EXPECT_LT(x, 12) << "triangle pixel at " << x << "," << y;
            }
            if (p[1] == 255) {
                ++green;
                EXPECT_GE(x, 19) << "quad pixel at " << x << "," << y;
            }
            blue += p[0] == 255;
        }
    }
    EXPECT_GT(red, 10);
    // The quad covers x 2..3, y 0..1 of the file: 10 x 10 pixels.
    EXPECT_EQ(green, 100);
    // Blue was set only for the draw of subset 7, so one blue pixel would mean that an unknown id
    // still draws something.
    EXPECT_EQ(blue, 0);
}

TEST_F(MeshGLTest, CloneWithNormalsAndComputeThem) {
    Ref<Mesh> mesh;
    ASSERT_EQ(assets::LoadMeshFromX(Fixture("twoMaterials.x"), assets::MeshOption::Managed,
                                    device(), nullptr, nullptr, nullptr, mesh.Put()),
              S_OK);
    ASSERT_EQ(mesh->GetFVF() & gfx::FVF_NORMAL, 0u);
    // The mesh is not converted behind the caller's back: a format without normals is an error,
    // and the caller has to clone into one that has them.
    EXPECT_EQ(assets::ComputeNormals(mesh), E_FAIL); // no place for normals

    Ref<Mesh> lit;
    ASSERT_EQ(mesh->CloneMeshFVF(assets::MeshOption::Managed, mesh->GetFVF() | gfx::FVF_NORMAL,
                                 device(), lit.Put()),
              S_OK);
    EXPECT_EQ(lit->GetNumBytesPerVertex(), 32u);
    EXPECT_EQ(lit->GetNumFaces(), 3u);
    ASSERT_EQ(assets::ComputeNormals(lit), S_OK);
    assets::MeshData data;
    ASSERT_EQ(lit->GetData(data), S_OK);
    for (std::uint32_t v = 0; v < data.VertexCount(); ++v) {
        math::Vector3 n;
        // The normal follows the 12 bytes of position in the 32-byte vertex.
        std::memcpy(&n, data.vertices.data() + v * 32 + 12, 12);
        EXPECT_NEAR(n.z, -1.0f, 1e-6f) << v; // both pieces face -z, clockwise from there
    }
    // The clone keeps the attribute table.
    std::uint32_t count = 0;
    lit->GetAttributeTable(nullptr, &count);
    EXPECT_EQ(count, 2u);
}

TEST_F(MeshGLTest, AttributeSortRemapsFacesAndAdjacency) {
    Ref<Mesh> mesh;
    std::vector<std::uint32_t> adjacency;
    ASSERT_EQ(assets::LoadMeshFromX(Fixture("twoMaterials.x"), assets::MeshOption::Managed,
                                    device(), &adjacency, nullptr, nullptr, mesh.Put()),
              S_OK);
    std::uint32_t* attributes = nullptr;
    ASSERT_EQ(mesh->LockAttributeBuffer(0, &attributes), S_OK);
    // The ids go from 0,1,1 to 1,0,1, which leaves id 1 in two separate runs. The table checked
    // below reflects the edit once the buffer is unlocked.
    attributes[0] = 1;
    attributes[1] = 0;
    ASSERT_EQ(mesh->UnlockAttributeBuffer(), S_OK);
    std::uint32_t count = 0;
    mesh->GetAttributeTable(nullptr, &count);
    EXPECT_EQ(count, 3u); // runs 1, 0, 1

    std::vector<std::uint32_t> adjacencyOut(9), faceRemap(3), vertexRemap(7);
    // Asking for the cache order sorts by attribute as well. Old face 1, the only one with id 0,
    // moves to the front, and 0 and 2 follow, so the ids form two runs again.
    ASSERT_EQ(mesh->OptimizeInplace(assets::MeshOpt::VertexCache, adjacency.data(),
                                    adjacencyOut.data(), faceRemap.data(), vertexRemap.data()),
              S_OK);
    EXPECT_EQ(faceRemap, (std::vector<std::uint32_t>{1, 0, 2}));
    mesh->GetAttributeTable(nullptr, &count);
    EXPECT_EQ(count, 2u);
    // Old faces 1 and 2 were neighbours; they are now faces 0 and 2.
    EXPECT_EQ(adjacencyOut[3 * 0 + 2], 2u);
    // Both the slots and the values have to be remapped: old slot 3 * 2 + 0 held face 1, its face
    // stays at 2, and the value becomes 0, the new place of old face 1.
    EXPECT_EQ(adjacencyOut[3 * 2 + 0], 0u);
    std::vector<std::uint32_t> fresh(9);
    // Adjacency worked out afresh from the reordered mesh must agree with the remapped one. The
    // distance of 0 joins only points at equal positions.
    ASSERT_EQ(mesh->GenerateAdjacency(0.0f, fresh.data()), S_OK);
    EXPECT_EQ(fresh, adjacencyOut);
}

TEST_F(MeshGLTest, LoadFailuresLeaveNoMesh) {
    // Starts as a non-null value that is never dereferenced, so finding null afterwards proves
    // that the failed load wrote to it.
    Mesh* raw = reinterpret_cast<Mesh*>(0x1);
    std::string error;
    const std::string path = Fixture("nothing-here.x");
    EXPECT_EQ(assets::LoadMeshFromX(path, assets::MeshOption::Managed, device(), nullptr, nullptr,
                                    nullptr, &raw, &error),
              assets::kErrFileNotFound);
    EXPECT_EQ(raw, nullptr);
    EXPECT_NE(error.find(path), std::string::npos) << error;
}

TEST_F(MeshGLTest, MoreVerticesThanSixteenBitsGetWideIndices) {
    assets::MeshData data;
    data.fvf = gfx::FVF_XYZ;
    data.vertices.assign(70000u * 12u, 0);
    // Index 69999 does not fit 16 bits: cut down it would become 69999 - 65536 = 4463, and the
    // comparison after GetData would catch it.
    data.indices = {0, 1, 69999};
    data.attributes = {0};
    Ref<Mesh> mesh;
    ASSERT_EQ(Mesh::Create(device(), data, assets::MeshOption::Managed, mesh.Put()), S_OK);
    Ref<gfx::IndexBuffer> ib;
    mesh->GetIndexBuffer(ib.Put());
    EXPECT_EQ(ib->GetFormat(), gfx::Format::Index32);
    assets::MeshData back;
    ASSERT_EQ(mesh->GetData(back), S_OK);
    EXPECT_EQ(back.indices, data.indices);

    // The valid indices are 0 to 69999, so this is the first one past the end. Create must refuse
    // it and leave the reference empty.
    data.indices = {0, 1, 70000}; // beyond the vertices
    Ref<Mesh> bad;
    std::string error;
    EXPECT_EQ(Mesh::Create(device(), data, assets::MeshOption::Managed, bad.Put(), &error),
              E_INVALIDARG);
    EXPECT_FALSE(bad);
}

} // namespace
