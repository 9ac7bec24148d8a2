// The focus+context renderer on llvmpipe: a context quad behind a smaller focus quad, looked at
// straight on, with the hot spot at a known place; region checks of the composite, a user
// fragment that does not compile (the view keeps working) and one that does, and the meshes'
// boxes.
#include "platform/math/Math.h"
#include "platform/os/Modal.h"
#include "rendering/Vistrel.h"
#include "tests/support/GLTest.h"

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// Draws a blue-dominated context quad and a green-dominated focus quad through one Vistrel and
// samples single pixels of the result. The first SetUp builds that renderer and the tests share
// it; SetUp also puts the switches, weight, spot size and hot spot back before each test, but not
// the meshes or fragments, so a test that changes those leaves them for the next. Frame() runs
// OnFrameMove, RenderMeshes and Composite in that order and reads the back buffer. Window() and
// At() turn mesh coordinates into pixels, which IsFocus() and IsContext() then sort by colour.
constexpr int kSize = int(gltest::GLTest::kBackBufferSize);

/// A text .x quad in the plane z at x0..x1, y0..y1, facing -z; without normals when asked.
std::string QuadX(float x0, float x1, float y0, float y1, float z, bool normals = true) {
    // Both triangles run clockwise as seen from -z with y up, so the cross product of their first
    // two edges points along -z and agrees with the normal written below. The doubled braces are
    // format escapes for single ones.
    std::string s = fmt::format("xof 0303txt 0032\nMesh Quad {{\n 4;\n {0};{2};{4};,\n "
                                "{1};{2};{4};,\n {1};{3};{4};,\n {0};{3};{4};;\n 2;\n "
                                "3;0,3,2;,\n 3;0,2,1;;\n",
                                x0, x1, y0, y1, z);
    // One normal serves all corners: both faces name index 0 three times. The block has to come
    // before the closing brace of the mesh, because it is nested inside it.
    if (normals) {
        s += " MeshNormals {\n  1;\n  0.0;0.0;-1.0;;\n  2;\n  3;0,0,0;,\n  3;0,0,0;;\n }\n";
    }
    return s + "}\n";
}

class VistrelGLTest : public gltest::GLTest {
public:
    static void TearDownTestSuite() {
        // The renderer and the surfaces go before the base class tears down, since they were made
        // from its device. The folder is kept until here because a device change in a test reads
        // the mesh files again.
        s_vistrel.reset();
        s_depth = nullptr;
        s_backBuffer = nullptr;
        std::filesystem::remove_all(Dir());
        GLTest::TearDownTestSuite();
    }

protected:
    static std::filesystem::path Dir() {
        // The process id keeps test processes that run at the same time out of each other's files.
        return std::filesystem::temp_directory_path() /
               ("strevane_vistrel_" + std::to_string(::getpid()));
    }
    static std::string WriteFile(const std::string& name, const std::string& text) {
        std::filesystem::create_directories(Dir());
        const std::string path = (Dir() / name).string();
        // The temporary stream closes at the end of this statement, so the file is complete when
        // the path is returned. Binary mode keeps line ends as given.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    void SetUp() override {
        GLTest::SetUp();
        os::SetModal(&m_modal);
        // Built on first use rather than in a suite-wide setup, so that it runs after the base
        // SetUp; later tests skip the effect compile and the mesh loads.
        if (!s_vistrel) {
            ASSERT_TRUE(SUCCEEDED(device()->GetBackBuffer(0, 0, s_backBuffer.Put())));
            ASSERT_TRUE(SUCCEEDED(device()->CreateDepthStencilSurface(
                kSize, kSize, gfx::Format::D24S8, 0, 0, false, s_depth.Put())));
            BindBackBuffer();
            s_vistrel = std::make_unique<Vistrel>();
            ASSERT_EQ(s_vistrel->OnCreateDevice(device()), S_OK);
            ASSERT_TRUE(s_vistrel->HasEffect());
            ASSERT_EQ(s_vistrel->OnResetDevice(kSize, kSize), S_OK);
            // The context lies at z 0.6 and the focus at 0.4. Under Frame()'s projection, with
            // near -1 and far 2, these become depths 0.533 and 0.467, so the focus quad is the
            // nearer one.
            ASSERT_TRUE(
                s_vistrel->LoadContextMesh(WriteFile("context.x", QuadX(0, 1, 0, 1, 0.6f))));
            ASSERT_TRUE(s_vistrel->LoadFocusMesh(
                WriteFile("focus.x", QuadX(0.3f, 0.7f, 0.3f, 0.7f, 0.4f))));
        }
        Vistrel& v = *s_vistrel;
        v.m_bAutofocus = v.m_bBorder = false;
        v.SetUseContextShader(false);
        v.SetUseFocusShader(false);
        v.m_fContextWeight = 0.5f;
        // The size is a radius in window heights. As the window spans 1.1 mesh units, 0.2 is 0.22
        // in mesh units, and the spot around (0.4, 0.5) reaches from x 0.18 to 0.62.
        v.m_fFocusSize = 0.2f;
        // The hot spot is held in window units: mesh point (0.4, 0.5) becomes about (0.409, 0.5).
        v.m_vHotSpot = Window(0.4f, 0.5f);
    }
    void TearDown() override {
        // m_modal is a member of the fixture and dies with it after each test, so the global
        // pointer must be cleared first.
        os::SetModal(nullptr);
        GLTest::TearDown();
    }

    static void BindBackBuffer() {
        device()->SetRenderTarget(0, s_backBuffer);
        // Slot 1 is emptied too, so that no second target stays bound beside the back buffer.
        device()->SetRenderTarget(1, nullptr);
        device()->SetDepthStencilSurface(s_depth);
    }
    /// Window units of a mesh point: the box -0.05..1.05 fills the target, y up.
    static math::Vector2 Window(float x, float y) {
        // This must match the projection in Frame(). For example (0.9, 0.1) gives 0.95 / 1.1 =
        // 0.864 for both coordinates; y is turned round because window rows run downwards.
        return {(x + 0.05f) / 1.1f, (1.05f - y) / 1.1f};
    }
    /// One frame: background black, mesh pass, nothing drawn by a project, composite.
    std::vector<std::uint8_t> Frame() {
        Vistrel& v = *s_vistrel;
        BindBackBuffer();
        device()->Clear(0, nullptr, gfx::ClearFlag::Target | gfx::ClearFlag::ZBuffer, 0xFF000000u,
                        1.0f, 0);
        const math::Matrix proj = math::MatrixOrthoOffCenterLH(-0.05f, 1.05f, -0.05f, 1.05f, -1, 2);
        const math::Matrix identity = math::MatrixIdentity();
        // The order matters: OnFrameMove decides from the view whether the meshes need drawing,
        // RenderMeshes acts on that, and Composite leaves m_bRedraw false.
        v.OnFrameMove(proj, identity, identity);
        const math::Vector4 black(0, 0, 0, 1);
        v.RenderMeshes(black, black);
        v.Composite();
        // Bound again so that the read does not depend on which targets the renderer left in
        // place.
        BindBackBuffer();
        std::vector<std::uint8_t> rgba;
        // EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_TRUE(SUCCEEDED(device()->ReadBackBuffer(rgba)));
        return rgba;
    }
    /// The pixel at a mesh point.
    static const std::uint8_t* At(const std::vector<std::uint8_t>& rgba, float x, float y) {
        // Points must lie inside the -0.05..1.05 box, as the index is not clamped; 1.05 itself
        // would already be one pixel past the edge in x. The pointer refers into the caller's
        // vector and ends with its next assignment.
        const math::Vector2 w = Window(x, y);
        const int px = int(w.x * kSize), py = int(w.y * kSize);
        return &rgba[(std::size_t(py) * kSize + px) * 4];
    }
    // The two tests exclude each other, since green must be above 200 here and below 140 for the
    // context. A pixel can fail both, as the faint context inside the spot does.
    static bool IsFocus(const std::uint8_t* p) { return p[1] > 200 && p[2] < 150 && p[0] > 60; }
    static bool IsContext(const std::uint8_t* p) { return p[2] > 150 && p[1] < 140 && p[0] < 140; }

    static std::unique_ptr<Vistrel> s_vistrel;
    static gfx::Ref<gfx::Surface> s_backBuffer, s_depth;
    os::ScriptedModal m_modal;
};

std::unique_ptr<Vistrel> VistrelGLTest::s_vistrel;
gfx::Ref<gfx::Surface> VistrelGLTest::s_backBuffer, VistrelGLTest::s_depth;

TEST_F(VistrelGLTest, FocusInsideTheHotSpotContextOutside) {
    const std::vector<std::uint8_t> rgba = Frame();
    EXPECT_TRUE(IsFocus(At(rgba, 0.45f, 0.5f))) << "focus mesh inside the spot";
    EXPECT_TRUE(IsFocus(At(rgba, 0.4f, 0.62f)));
    // This point is on the focus quad, which ends at 0.7, but 0.26 from the spot's centre and so
    // beyond the radius of 0.22.
    EXPECT_TRUE(IsContext(At(rgba, 0.66f, 0.5f))) << "focus mesh outside the spot is covered";
    EXPECT_TRUE(IsContext(At(rgba, 0.9f, 0.1f))) << "context alone outside the spot";
    // Inside the spot where there is no focus mesh, the context is faint.
    const std::uint8_t* faint = At(rgba, 0.25f, 0.5f);
    EXPECT_LT(int(faint[0]) + faint[1] + faint[2], 120);
    // Some blue must remain: on the black background it tells a faint context from none at all.
    EXPECT_GT(faint[2], 0);
    EXPECT_FALSE(s_vistrel->m_bRedraw);
    EXPECT_TRUE(m_modal.records().empty());
}

TEST_F(VistrelGLTest, UnchangedViewReusesTheMeshTargets) {
    Frame();
    // A second frame with the same view does not draw the meshes again but shows the same.
    const std::vector<std::uint8_t> first = Frame();
    // The matrices equal those in Frame(), so the flag stays false and the next frame composites
    // the mesh targets already there. That is why the images can be compared byte for byte.
    s_vistrel->OnFrameMove(math::MatrixOrthoOffCenterLH(-0.05f, 1.05f, -0.05f, 1.05f, -1, 2),
                           math::MatrixIdentity(), math::MatrixIdentity());
    EXPECT_FALSE(s_vistrel->m_bRedraw);
    const std::vector<std::uint8_t> second = Frame();
    EXPECT_EQ(first, second);
}

TEST_F(VistrelGLTest, AutofocusShowsTheWholeFocusMeshAndBorderOutlinesTheSpot) {
    s_vistrel->m_bAutofocus = true;
    std::vector<std::uint8_t> rgba = Frame();
    // The same point shows the context when autofocus is off, so here the hot spot no longer
    // limits the focus mesh.
    EXPECT_TRUE(IsFocus(At(rgba, 0.66f, 0.5f)));
    EXPECT_TRUE(IsContext(At(rgba, 0.9f, 0.1f)));

    s_vistrel->m_bAutofocus = false;
    s_vistrel->m_bBorder = true;
    rgba = Frame();
    // The circle of radius 0.2 of the window height around the spot, on its right.
    const math::Vector2 spot = s_vistrel->m_vHotSpot;
    // The target is square, so 0.2 of its height is also 0.2 of its width. The loop looks at four
    // neighbouring pixels because rounding may move the thin line off the computed column.
    const int px = int((spot.x + 0.2f) * kSize), py = int(spot.y * kSize);
    bool ring = false;
    for (int dx = -2; dx <= 1; ++dx) {
        const std::uint8_t* p = &rgba[(std::size_t(py) * kSize + px + dx) * 4];
        ring = ring || (p[0] > 200 && p[1] > 170 && p[2] < 120);
    }
    EXPECT_TRUE(ring) << "no border at the spot's edge";
}

TEST_F(VistrelGLTest, BrokenFragmentShowsTheCompilerAndKeepsTheView) {
    gfx::Effect* before = s_vistrel->m_pEffect;
    EXPECT_TRUE(FAILED(s_vistrel->SetFocusShaderFragment("color = vec4(1.0 +;")));
    const auto records = m_modal.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].caption, "HLSL Compile Error");
    EXPECT_NE(records[0].text.find("vistrel.fx"), std::string::npos) << records[0].text;
    // The same effect object is still in place, so a failed compile replaces neither the effect
    // nor the stored text. The default text below also relies on no earlier test having set a
    // focus fragment.
    EXPECT_EQ(s_vistrel->m_pEffect.Get(), before);
    EXPECT_EQ(s_vistrel->m_strFocusFragment, "color = lightingColor;");
    // The default fragment passes the lighting colour through, so the user shader can be on and
    // the quad still look as usual.
    s_vistrel->SetUseFocusShader(true);
    const std::vector<std::uint8_t> rgba = Frame();
    EXPECT_TRUE(IsFocus(At(rgba, 0.45f, 0.5f)));
    EXPECT_TRUE(IsContext(At(rgba, 0.9f, 0.1f)));
}

TEST_F(VistrelGLTest, UserFragmentsColourTheirSideOnly) {
    // Windows line ends and a comment, as a fragment file would hold them.
    const std::string fragment =
        PrepareShaderFragment("// the context in red\r\ncolor = vec4(1.0, 0.0, 0.0, 1.0);\r\n");
    ASSERT_EQ(s_vistrel->SetContextShaderFragment(fragment), S_OK);
    // The setter stores the text just as it was handed over; blanking the comment was done by
    // PrepareShaderFragment beforehand.
    EXPECT_EQ(s_vistrel->m_strContextFragment, fragment);
    EXPECT_EQ(s_vistrel->m_strFocusFragment, "color = lightingColor;");
    s_vistrel->SetUseContextShader(true);
    s_vistrel->SetContextAxis(2);
    std::vector<std::uint8_t> rgba = Frame();
    const std::uint8_t* context = At(rgba, 0.9f, 0.1f);
    EXPECT_GT(context[0], 240);
    EXPECT_LT(context[1] + context[2], 20);
    EXPECT_TRUE(IsFocus(At(rgba, 0.45f, 0.5f)));

    // A device change compiles the stored fragments again, each for its own side, and reloads
    // the meshes from their paths.
    s_vistrel->OnLostDevice();
    s_vistrel->OnDestroyDevice();
    // Destroying the device drops the mesh, so finding the focus quad again further down proves
    // that it was reloaded.
    EXPECT_FALSE(s_vistrel->m_pFocusMesh);
    BindBackBuffer();
    ASSERT_EQ(s_vistrel->OnCreateDevice(device()), S_OK);
    ASSERT_EQ(s_vistrel->OnResetDevice(kSize, kSize), S_OK);
    EXPECT_EQ(s_vistrel->m_strContextFragment, fragment);
    rgba = Frame();
    EXPECT_GT(At(rgba, 0.9f, 0.1f)[0], 240);
    EXPECT_TRUE(IsFocus(At(rgba, 0.45f, 0.5f)));

    // Only the switch is turned back. The red fragment stays installed, and later tests do not see
    // it because SetUp switches the context shader off.
    s_vistrel->SetUseContextShader(false);
    rgba = Frame();
    EXPECT_TRUE(IsContext(At(rgba, 0.9f, 0.1f)));
}

TEST_F(VistrelGLTest, MeshBoxesAndFailures) {
    Vistrel& v = *s_vistrel;
    // Ranges are stored as min and max pairs for x, y and z. The quad's 0..1 gains a margin of
    // 0.05 on both sides.
    EXPECT_FLOAT_EQ(v.m_vContextBoxRange[0], -0.05f);
    EXPECT_FLOAT_EQ(v.m_vContextBoxRange[1], 1.05f);
    // Index 4 is the lower z bound. The focus quad lies at 0.4, yet the bound is 0 less the
    // margin, not 0.35.
    EXPECT_FLOAT_EQ(v.m_vFocusBoxRange[4], -0.05f);

    gfx::Ref<assets::Mesh> mesh;
    std::uint32_t subsets = 0;
    float bounds[6];
    ASSERT_EQ(v.NormalizeMesh(WriteFile("wide.x", QuadX(0.5f, 2.0f, 0, 1, 0.5f, false)), mesh.Put(),
                              &subsets, bounds),
              S_OK);
    // NormalizeMesh gives bounds without the margin. The upper one follows the mesh to 2.0, while
    // the lower one is 0 although the quad starts at 0.5.
    EXPECT_FLOAT_EQ(bounds[1], 2.0f);
    EXPECT_FLOAT_EQ(bounds[0], 0.0f);
    EXPECT_EQ(subsets, 1u);
    EXPECT_TRUE(mesh->GetFVF() & gfx::FVF_NORMAL) << "normals are computed when missing";

    const std::string missing = (Dir() / "missing.x").string();
    EXPECT_FALSE(v.LoadFocusMesh(missing));
    ASSERT_EQ(m_modal.records().size(), 1u);
    EXPECT_EQ(m_modal.records()[0].text, missing);
    EXPECT_EQ(m_modal.records()[0].caption, "Could not load mesh");
    EXPECT_TRUE(v.m_pFocusMesh) << "the previous mesh stays";
    EXPECT_FALSE(v.LoadFocusTexture(missing));
    EXPECT_EQ(m_modal.records().size(), 1u) << "a texture that does not load shows nothing";
}

} // namespace
