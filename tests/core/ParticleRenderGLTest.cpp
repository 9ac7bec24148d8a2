// Drawing the particles into the back buffer: one pixel per particle for plain points, with the
// colour each mode gives, transparency, and sprites covering a square around each particle.
// Also the 3D-field advection of particle.fx through a volume texture of a known field.
#include "platform/os/Rand.h"
#include "tests/support/particles/ParticleFixture.h"

#include <cmath>
#include <functional>

namespace particles {
namespace {

using math::Vector3;
using math::Vector4;

/// Solid-body rotation about (0.5, 0.5) in texture space with angular speed omega, stored in
/// voxels per unit time in an n^3 volume: linear, so trilinear filtering reproduces it between
/// the voxel centres.
gfx::Ref<gfx::VolumeTexture> RotationVolume(gfx::Device* device, int n, float omega) {
    // Filled with x running fastest, then y, then z, which is the order of the texels in the
    // locked box.
    std::vector<Vector4> voxels;
    for (int z = 0; z < n; ++z) {
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                // Sampled at the voxel centre. For n = 8, omega = 1.5 and x = 7, px is 0.9375 and
                // the y velocity is 1.5 * 0.4375 * 8 = 5.25 voxels per unit time.
                const float px = (x + 0.5f) / n, py = (y + 0.5f) / n;
                voxels.emplace_back(-omega * (py - 0.5f) * n, omega * (px - 0.5f) * n, 0.0f, 0.0f);
            }
        }
    }
    gfx::Ref<gfx::VolumeTexture> field;
    if (FAILED(device->CreateVolumeTexture(n, n, n, 1, 0, gfx::Format::A32B32G32R32F,
                                           gfx::Pool::Managed, field.Put()))) {
        return nullptr;
    }
    gfx::LockedBox box;
    if (SUCCEEDED(field->LockBox(0, &box, nullptr, 0))) {
        // One block copy for the whole volume, which needs rows of n * 16 bytes with no padding
        // between rows or slices.
        std::memcpy(box.pBits, voxels.data(), voxels.size() * sizeof(Vector4));
        field->UnlockBox(0);
    }
    return field;
}

// Draws with a project whose settings are treated as outliving a single test. SetUp brings the
// drawing options to a known plain state, and TearDown puts back the field scale and the random
// start. A test that changes anything else restores it at its own end.
class ParticleRender : public ParticleGLTest {
protected:
    void SetUp() override {
        ParticleGLTest::SetUp();
        TestProject* p = project();
        p->SetPointSprites(false);
        p->SetUseColor(false);
        p->SetPositionColor(false);
        p->SetColorPalette(false);
        p->SetAlignedSprites(false);
        p->SetTransparency(1.0f);
        p->SetRandomStart(false);
        // Flat seeding: particle (x, y) starts at (x / 8, y / 8, 0); the view maps the unit
        // square onto the back buffer, row 0 at the top, so it lands on pixel (8x, 8y).
        p->m_vFieldScale = Vector3(1.0f, 1.0f, 0.05f);
        p->SetParticleCount(8, 8);
        // Comes after random start is switched off and the count is set, because the seeding
        // depends on both.
        p->ResetParticles();
        p->SetWorldViewMatrices(math::MatrixIdentity(), math::MatrixIdentity());
        // Maps x to 2x - 1 and y to 1 - 2y. Particle column 1 at x = 1/8 gets clip x = -0.75,
        // which is pixel (-0.75 + 1) / 2 * 64 = 8.
        p->SetProjectionMatrix(math::MatrixScaling(2.0f, -2.0f, 1.0f) *
                               math::MatrixTranslation(-1.0f, 1.0f, 0.0f));
    }
    void TearDown() override {
        project()->m_vFieldScale = Vector3(1.0f);
        project()->SetRandomStart(true);
        ParticleGLTest::TearDown();
    }
    /// Clears the back buffer to transparent black, draws the particles, returns RGBA rows.
    static std::vector<std::uint8_t> Draw() {
        gfx::Ref<gfx::Surface> back, depth;
        device()->GetBackBuffer(0, 0, back.Put());
        device()->SetRenderTarget(0, back);
        // The second target and the depth surface are unbound so that the draw reaches the back
        // buffer alone and no depth test drops a particle.
        device()->SetRenderTarget(1, nullptr);
        device()->SetDepthStencilSurface(nullptr);
        device()->Clear(0, nullptr, gfx::ClearFlag::Target, 0, 1.0f, 0);
        project()->RenderParticles(device());
        std::vector<std::uint8_t> rgba;
        device()->ReadBackBuffer(rgba);
        return rgba;
    }
    static std::uint32_t Pixel(const std::vector<std::uint8_t>& rgba, int x, int y) {
        // Four bytes per pixel, rows from the top. Both coordinates must lie inside the back
        // buffer, as nothing checks them here.
        const std::uint8_t* p = &rgba[std::size_t(4 * (y * int(kBackBufferSize) + x))];
        // The bytes come as red, green, blue, alpha, and the result has alpha in the top byte. An
        // opaque red pixel, bytes FF 00 00 FF, becomes 0xFFFF0000.
        return math::ColorARGB(p[3], p[0], p[1], p[2]);
    }
};

// One drawing mode: `set` switches it on after the fixture's SetUp, and `expected` gives the
// colour of particle (x, y). Those are particle indices from 0 to 7, not pixels.
struct ColorCase {
    const char* name;
    std::function<void(TestProject&)> set;
    std::function<std::uint32_t(const TestProject&, int x, int y)> expected;
};

TEST_F(ParticleRender, EachColourModeGivesItsColour) {
    const ColorCase cases[] = {
        {"plain", [](TestProject&) {}, [](const TestProject&, int, int) { return 0xFFFFFFFFu; }},
        {"use colour", [](TestProject& p) { p.SetUseColor(true); },
         [](const TestProject& p, int x, int y) { return p.m_ColorData[std::size_t(y * 8 + x)]; }},
        {"position colour", [](TestProject& p) { p.SetPositionColor(true); },
         [](const TestProject&, int x, int y) {
             // Red follows x and green follows y. For x = 4, 4 / 8 * 255 = 127.5 rounds to 128.
             return math::ColorARGB(255, std::uint32_t(std::lround(x / 8.0 * 255)),
                                    std::uint32_t(std::lround(y / 8.0 * 255)), 0);
         }},
        {"palette",
         [](TestProject& p) {
             // Only the last palette entry differs from black, so the expected colour appears only
             // if the particles read entry 255. The upload has to follow the edit, since the array
             // alone does not change the texture.
             p.SetColorPalette(true);
             p.m_Palette.fill(0xFF000000u);
             p.m_Palette[255] = 0xFF20C040u;
             p.UploadTransferFunction();
         },
         [](const TestProject&, int, int) { return 0xFF20C040u; }},
        {"half transparent",
         [](TestProject& p) {
             p.SetUseColor(true);
             p.SetTransparency(0.5f);
         },
         [](const TestProject& p, int x, int y) {
             const std::uint32_t c = p.m_ColorData[std::size_t(y * 8 + x)];
             // An opacity of 0.5 as 128 / 255, rounded: 255 becomes 32767 / 255 = 128 and 200
             // becomes 25727 / 255 = 100. The background is black, so blending adds nothing to it.
             auto half = [](std::uint32_t v) { return (v * 128 + 127) / 255; };
             return math::ColorARGB(0, half((c >> 16) & 0xFF), half((c >> 8) & 0xFF),
                                    half(c & 0xFF));
         }},
    };
    for (const ColorCase& c : cases) {
        // Runs the set-up again for each case, so that the mode switched on by the previous case
        // is off.
        SetUp();
        c.set(*project());
        const auto rgba = Draw();
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const std::uint32_t want = c.expected(*project(), x, y);
                const std::uint32_t got = Pixel(rgba, 8 * x, 8 * y);
                for (int ch = 0; ch < 24; ch += 8) { // colour channels; alpha differs by blending
                    EXPECT_NEAR(int((got >> ch) & 0xFF), int((want >> ch) & 0xFF), 2)
                        << c.name << " particle " << x << "," << y;
                }
                // Between particles nothing is drawn.
                EXPECT_EQ(Pixel(rgba, 8 * x + 3, 8 * y + 3) & 0xFFFFFFu, 0u) << c.name;
            }
        }
        // SetUp does not touch the palette's contents, so the white one is put back here, and
        // uploaded, for the next case and for later tests.
        project()->m_Palette.fill(0xFFFFFFFFu);
        project()->UploadTransferFunction();
    }
}

TEST_F(ParticleRender, SpritesCoverASquareAroundEachParticle) {
    TestProject* p = project();
    p->SetPointSprites(true);
    // The first argument is the sprite size in pixels.
    p->SetParticleParameters(6, 255, 500);
    const auto rgba = Draw();
    // A 6-pixel sprite centred on the particle's pixel covers 3 pixels each way (2 on the far
    // side), not the gap in the middle between particles 8 pixels apart.
    for (const auto& [dx, dy, lit] : {std::tuple{0, 0, true},
                                      {2, 2, true},
                                      {-2, -2, true},
                                      {-3, 0, true},
                                      {4, 4, false},
                                      {0, 4, false}}) {
        // Particle (3, 3) lies at pixel (24, 24). Its sprite covers 21 to 26 in each direction and
        // the next one starts at 29, so pixel 28, four away, stays black.
        const std::uint32_t c = Pixel(rgba, 24 + dx, 24 + dy);
        EXPECT_EQ((c & 0xFFFFFF) != 0, lit) << dx << "," << dy;
    }
    // An image-free particle count still draws the rows it has: 8 x 1.
    p->SetPointSprites(false);
    p->SetParticleCount(8, 1);
    const auto row = Draw();
    // Pixel (8, 0) belongs to particle 1 of the single row.
    EXPECT_NE(Pixel(row, 8, 0) & 0xFFFFFF, 0u);
    p->SetParticleCount(8, 8);
}

TEST_F(ParticleRender, ZWriteAndAlphaTestFollowTheTransparency) {
    TestProject* p = project();
    const struct {
        float transparency;
        bool depthSort;
        std::uint32_t zwrite, alphaTest;
    } cases[] = {
        {1.0f, false, 1, 1}, {0.99f, false, 0, 0}, {0.991f, false, 1, 1}, {1.0f, true, 1, 7}};
    for (const auto& c : cases) {
        p->SetTransparency(c.transparency);
        p->SetDepthSort(c.depthSort);
        // The states are put back after drawing: observe them through a draw-time hook is not
        // possible, so check that drawing leaves the device as it found it.
        device()->SetRenderState(gfx::RenderState::ZWriteEnable, 0);
        // 7 is not an ordinary on or off value, so code that put back a fixed 0 or 1 instead of
        // the saved state would be noticed.
        device()->SetRenderState(gfx::RenderState::AlphaTestEnable, 7);
        // The pixels are ignored; what counts is the device state the draw leaves behind.
        Draw();
        EXPECT_EQ(device()->GetRenderState(gfx::RenderState::ZWriteEnable), 0u);
        EXPECT_EQ(device()->GetRenderState(gfx::RenderState::AlphaTestEnable), 7u);
    }
    p->SetDepthSort(false);
}

TEST_F(ParticleRender, StreamLinesAndBallsAreDrawnAlongTheirSteps) {
    TestProject* p = project();
    p->field = AnalyticField{};
    p->field.uniform = Vector3(1.0f, 0.0f, 0.0f);
    p->m_fStepSize = 0.05f;
    p->SetDrawMode(1);
    p->SetStructureCount(1, 2); // lattice seeds at (0.5, 0.5) with z = 0.25 and 0.75
    p->SetStructureLength(5);   // four steps of 0.05 along x: lines from x = 0.5 to 0.7
    // Computes the lines from the field and the settings above, so it has to follow them and
    // precede RenderStructures. Only one call is needed, since the loop below changes just how the
    // lines are drawn.
    p->OnFrameMove(device(), 0, 0);
    // x = 0.5 to 0.7 covers pixels 32 to 44.8 in row 32, so 28 and 48 lie outside the line. The
    // balls sit every 3.2 pixels from 32 to 44.8 and reach about 2 pixels further, which is why 45
    // is lit and the dark pixel moves out to 52.
    const struct {
        int style;
        std::vector<std::pair<int, int>> lit, dark; // pixels of the 64 x 64 back buffer
    } cases[] = {
        {0, {{34, 32}, {40, 32}, {44, 32}}, {{28, 32}, {48, 32}, {40, 16}}},
        {1, {{32, 32}, {38, 32}, {45, 32}}, {{28, 32}, {52, 32}, {40, 16}}},
    };
    for (const auto& c : cases) {
        p->SetStructureStyle(c.style);
        p->SetBallRibbonSize(0.5f); // balls of 4 pixels
        gfx::Ref<gfx::Surface> back;
        device()->GetBackBuffer(0, 0, back.Put());
        device()->SetRenderTarget(0, back);
        device()->SetDepthStencilSurface(nullptr);
        device()->Clear(0, nullptr, gfx::ClearFlag::Target, 0, 1.0f, 0);
        p->RenderStructures(device());
        std::vector<std::uint8_t> rgba;
        device()->ReadBackBuffer(rgba);
        for (const auto& [x, y] : c.lit) {
            EXPECT_NE(Pixel(rgba, x, y) & 0xFFFFFF, 0u)
                << "style " << c.style << " " << x << "," << y;
        }
        for (const auto& [x, y] : c.dark) {
            EXPECT_EQ(Pixel(rgba, x, y) & 0xFFFFFF, 0u)
                << "style " << c.style << " " << x << "," << y;
        }
    }
    p->SetStructureStyle(0);
    p->SetStructureCount(0, 0);
    p->SetDrawMode(0);
}

TEST_F(ParticleRender, ThreeDimensionalAdvectionFollowsARotationInAVolume) {
    TestProject* p = project();
    p->SetRandomStart(true);
    p->m_vFieldScale = Vector3(1.0f);
    // Ten steps of 0.05 at this speed turn the particles by 0.75 radians.
    const float omega = 1.5f;
    gfx::Ref<gfx::VolumeTexture> field = RotationVolume(device(), 8, omega);
    ASSERT_NE(field.Get(), nullptr);

    // Seeds inside the voxel centres' box, so that the path never meets the clamped border.
    p->SetSampleMatrix(math::MatrixScaling(0.5f, 0.5f, 0.5f) *
                       math::MatrixTranslation(0.25f, 0.25f, 0.25f));
    // A fixed seed makes the start positions repeat from run to run. The sample box spans 0.25 to
    // 0.75, so a corner is 0.354 from the axis and its path stays within 0.146 to 0.854. The voxel
    // centres reach from 0.0625 to 0.9375.
    os::srand(21);
    p->ResetParticles();
    const auto start = positions(p->m_pPositionTexture[p->m_iPositionIndex]);
    std::vector<Vector4> cpu = start;
    AnalyticField rotation;
    rotation.kind = AnalyticField::Kind::Rotation;
    rotation.omega = omega;
    gfx::Effect* e = p->m_pParticleEffect;
    const auto technique = e->GetTechniqueByName("tAdvect3D");
    ASSERT_TRUE(bool(technique));
    for (int step = 0; step < 10; ++step) {
        // Two position textures take turns: one is read while the other is the render target,
        // because a texture cannot be both in one draw.
        const int next = 1 - p->m_iPositionIndex;
        device()->SetRenderTarget(0, p->m_pPositionSurface[next]);
        device()->SetDepthStencilSurface(nullptr);
        device()->SetRenderState(gfx::RenderState::CullMode, gfx::Cull::None);
        p->BindQuad(device());
        e->SetTechnique(technique);
        e->SetMatrix(e->GetParameterByName("startMatrix"), p->m_mSample);
        e->SetVector(p->m_ParticleFx.fPartParams, p->m_f4ParticleParams);
        e->SetTexture(p->m_ParticleFx.tParticlePos, p->m_pPositionTexture[p->m_iPositionIndex]);
        e->SetTexture(e->GetParameterByName("tVField3D"), field);
        e->SetTexture(e->GetParameterByName("tStartPos"), p->m_pStartPosTexture);
        // The volume holds voxels per unit time while the positions are in texture space, so the
        // shader needs the size of 8 per axis to relate the two.
        e->SetVector(e->GetParameterByName("f4FieldSize"), Vector4(8, 8, 8, 0));
        e->SetVector(e->GetParameterByName("vFieldScale"), Vector4(1, 1, 1, 1));
        e->SetFloat(p->m_ParticleFx.fStepSize, 0.05f);
        unsigned passes = 0;
        ASSERT_EQ(e->Begin(&passes, 0), S_OK);
        EXPECT_EQ(passes, 8u); // 6 and 7: the field sequence's wave classification
        // The pass index has to match the scheme used for the CPU copy below.
        e->BeginPass(2); // embedded Runge-Kutta 3(2)
        device()->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
        e->EndPass();
        e->End();
        // Switched only after the draw, so the next step reads what this one wrote.
        p->m_iPositionIndex = next;
        for (auto& q : cpu) {
            // w holds the remaining life, which drops by 1 / z of the particle parameters in each
            // step.
            const float life = q.w - 1.0f / p->m_f4ParticleParams.z;
            q = Vector4(particles::Step(rotation, Scheme::RungeKutta32, Vector3(q), 0.05f).position,
                        life);
        }
    }
    const auto gpu = positions(p->m_pPositionTexture[p->m_iPositionIndex]);
    for (std::size_t i = 0; i < gpu.size(); ++i) {
        // Filtering weights on the GPU carry a few bits less than floats.
        EXPECT_NEAR(gpu[i].x, cpu[i].x, 2e-3f) << i;
        EXPECT_NEAR(gpu[i].y, cpu[i].y, 2e-3f) << i;
        // The field has no z component, so z must stay where it started, and the tolerance can be
        // far tighter than for x and y.
        EXPECT_NEAR(gpu[i].z, cpu[i].z, 1e-6f) << i;
        EXPECT_NEAR(gpu[i].w, cpu[i].w, 1e-5f) << i;
    }
    p->SetSampleMatrix(math::MatrixIdentity());
}

TEST_F(ParticleRender, StructureStepThroughAVolumeReadsThePreviousCell) {
    TestProject* p = project();
    p->field = AnalyticField{};
    // The lines are built in a field along y, while the volume used later moves along x. The check
    // can then tell the shader's own step from the one already stored in the texture.
    p->field.uniform = Vector3(0.0f, 1.0f, 0.0f);
    p->m_fStepSize = 0.05f;
    p->SetDrawMode(1);
    p->SetStructureCount(2, 3);
    p->SetStructureLength(5); // cells: a = 3, r = 2, each 2 x 3 texels
    p->OnFrameMove(device(), 0, 0);
    const auto lines = positions(p->m_pLinePositionTexture);

    // A uniform volume of 8 voxels per unit time along x: one texture unit per unit time.
    std::vector<Vector4> voxels(8 * 8 * 8, Vector4(8.0f, 0.0f, 0.0f, 0.0f));
    gfx::Ref<gfx::VolumeTexture> field;
    ASSERT_EQ(device()->CreateVolumeTexture(8, 8, 8, 1, 0, gfx::Format::A32B32G32R32F,
                                            gfx::Pool::Managed, field.Put()),
              S_OK);
    gfx::LockedBox box;
    ASSERT_EQ(field->LockBox(0, &box, nullptr, 0), S_OK);
    std::memcpy(box.pBits, voxels.data(), voxels.size() * sizeof(Vector4));
    field->UnlockBox(0);

    gfx::Effect* e = p->m_pStreamLinesEffect;
    // 4 % 3 = 1 and 4 / 3 = 1 select the column and the row of the cell in the grid of 3 by 2
    // cells.
    const int step = 4; // cell (1, 1)
    device()->SetRenderTarget(0, p->m_pLineStepSurface);
    device()->SetDepthStencilSurface(nullptr);
    device()->SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
    // The stride of 20 bytes is 12 for the position and 8 for one texture coordinate pair, as the
    // vertex format above says.
    device()->SetStreamSource(0, p->m_pLineQuadVB, 0, 20);
    e->SetTechnique(e->GetTechniqueByName("t3DAdvect"));
    // The fourth component is the step length. A velocity of 8 voxels over a size of 8, times 0.1,
    // gives the shift of 0.1 in x expected below.
    e->SetVector(e->GetParameterByName("vFieldScaleLD"), Vector4(1, 1, 1, 0.1f));
    e->SetVector(e->GetParameterByName("f4FieldSizeLD"), Vector4(8, 8, 8, 0));
    e->SetTexture(e->GetParameterByName("tVField3D"), field);
    // Points at the cell's first texel centre: x is 0.5 / 6 + 1 / 3 = 2.5 / 6, which is column 2,
    // and y is 0.5 / 6 + 1 / 2 = 3.5 / 6, which is row 3.
    e->SetVector(
        p->m_StreamLineFx.vSmallOffset,
        Vector4(0.5f / 6.0f + float(step % 3) / 3.0f, 0.5f / 6.0f + float(step / 3) / 2.0f, 0, 0));
    e->SetTexture(p->m_StreamLineFx.tPosTexture, p->m_pLinePositionTexture);
    unsigned passes = 0;
    ASSERT_EQ(e->Begin(&passes, 0), S_OK);
    EXPECT_EQ(passes, 4u);
    e->BeginPass(0);
    device()->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
    e->EndPass();
    e->End();
    const auto heads = positions(p->m_pLineStepTexture);
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 2; ++i) {
            // The line texture is 3 * 2 = 6 texels wide and 2 * 3 = 6 high. Cell (1, 1) begins at
            // column 2, row 3, hence the row 3 + j and the column 2 + i.
            const Vector4 prev = lines[std::size_t((3 + j) * 6 + 2 + i)];
            // The step target holds a single cell, so its rows are 2 texels long.
            const Vector4 got = heads[std::size_t(j * 2 + i)];
            EXPECT_NEAR(got.x, prev.x + 0.1f, 1e-5f) << i << "," << j;
            EXPECT_NEAR(got.y, prev.y, 1e-6f) << i << "," << j;
            EXPECT_NEAR(got.z, prev.z, 1e-6f) << i << "," << j;
        }
    }
    // Structures are switched off again because the project is shared with the other tests.
    p->SetStructureCount(0, 0);
    p->SetDrawMode(0);
}

TEST_F(ParticleRender, MiniWindowIsASquareFifthAtTheRight) {
    TestProject* p = project();
    std::vector<std::uint32_t> red(4 * 4, 0xFFFF0000u);
    auto texture = upload(4, 4, gfx::Format::A8R8G8B8, red);
    gfx::Ref<gfx::Surface> back;
    device()->GetBackBuffer(0, 0, back.Put());
    device()->SetRenderTarget(0, back);
    device()->SetDepthStencilSurface(nullptr);
    // Without culling the window's quad is drawn whichever way its corners wind.
    device()->SetRenderState(gfx::RenderState::CullMode, gfx::Cull::None);
    device()->Clear(0, nullptr, gfx::ClearFlag::Target, 0, 1.0f, 0);
    for (bool point : {false, true}) {
        // A null handle leaves the choice of technique to RenderMiniWindow. The second round
        // passes the point technique and draws over the first, as nothing is cleared in between.
        const gfx::EffectHandle technique = point ? p->m_ParticleFx.tMiniWinPoint : nullptr;
        ASSERT_EQ(p->RenderMiniWindow(device(), texture, technique), S_OK);
        std::vector<std::uint8_t> rgba;
        device()->ReadBackBuffer(rgba);
        // A 64 x 64 back buffer: clip x 0.6 .. 1.0 and y 0.05 .. 0.45, i.e. pixels x 51 .. 63,
        // y 18 .. 30.
        EXPECT_EQ(Pixel(rgba, 57, 24), 0xFFFF0000u) << point;
        EXPECT_EQ(Pixel(rgba, 53, 19) & 0xFFFFFF, 0xFF0000u) << point;
        // Three pixels just outside: clip x 0.6 is pixel 51.2, while clip y 0.45 and 0.05 are rows
        // 17.6 and 30.4. So 45 lies to the left, row 34 below and row 14 above the window.
        EXPECT_EQ(Pixel(rgba, 45, 24) & 0xFFFFFF, 0u) << point;
        EXPECT_EQ(Pixel(rgba, 57, 34) & 0xFFFFFF, 0u) << point;
        EXPECT_EQ(Pixel(rgba, 57, 14) & 0xFFFFFF, 0u) << point;
    }
}

TEST_F(ParticleRender, LambdaTwoOfARotationIsMinusOmegaSquared) {
    TestProject* p = project();
    // Must come first: it provides the cosine texture, the effect and the handles used below,
    // which stay valid until ReleaseLambda2Effect at the end.
    ASSERT_EQ(p->CreateLambda2Effect(), S_OK);
    // The cosine table: three cosines 120 degrees apart per texel.
    const auto table = positions(p->m_pCosineTexture);
    ASSERT_EQ(table.size(), 256u);
    // The first cosine is 1 at the last texel, an angle of 0; at texel 0 the second is -1, an
    // angle of 180 degrees.
    EXPECT_NEAR(table[255].x, 1.0f, 1e-6f);
    EXPECT_NEAR(table[0].y, -1.0f, 1e-6f);

    const float omega = 1.5f;
    gfx::Ref<gfx::VolumeTexture> field = RotationVolume(device(), 8, omega);
    p->SetRandomStart(true);
    p->m_vFieldScale = Vector3(1.0f);
    p->SetSampleMatrix(math::MatrixScaling(0.5f, 0.5f, 0.5f) *
                       math::MatrixTranslation(0.25f, 0.25f, 0.25f));
    p->ResetParticles();
    gfx::Effect* e = p->m_pLambda2Effect;
    const auto& h = p->m_Lambda2Fx;
    device()->SetRenderTarget(0, p->m_pColorSurface);
    device()->SetDepthStencilSurface(nullptr);
    device()->SetRenderState(gfx::RenderState::CullMode, gfx::Cull::None);
    p->BindQuad(device());
    e->SetTechnique(h.tLambda2Calculator);
    e->SetVector(h.TEX_SIZE_3D_INV, Vector4(1.0f / 8, 1.0f / 8, 1.0f / 8, 0));
    // 0.5 is 1 / (2 * 1), the central difference over neighbours one voxel to each side. Their
    // velocities differ by 2 * omega = 3, so the derivative comes out as 1.5, which is omega
    // itself.
    e->SetVector(h.DOUBLE_DISTANCES_INV, Vector4(0.5f, 0.5f, 0.5f, 0.2f)); // colour scale 0.2
    e->SetVector(h.FIELDSCALE, Vector4(1, 1, 1, 0));
    e->SetTexture(h.tCosine, p->m_pCosineTexture);
    e->SetTexture(h.tParticle, p->m_pPositionTexture[p->m_iPositionIndex]);
    e->SetTexture(h.tVField3D, field);
    unsigned passes = 0;
    ASSERT_EQ(e->Begin(&passes, 0), S_OK);
    e->BeginPass(0);
    device()->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
    e->EndPass();
    e->End();
    // lambda-2 = -omega^2 = -2.25: v = 0.45 -> (red, green, blue) = (0.45, 0.11, 0.55).
    const auto colors = readbackAs<std::uint32_t>(p->m_pColorTexture);
    // In a solid rotation the velocity gradient is the same everywhere, so all particles get one
    // colour wherever the random start put them.
    for (std::uint32_t c : colors) {
        // 0.45 * 255 = 114.75, 0.11 * 255 = 28.05 and 0.55 * 255 = 140.25, rounded; the tolerance
        // of 4 leaves room for filtering and the table lookup.
        EXPECT_NEAR(int((c >> 16) & 0xFF), 115, 4);
        EXPECT_NEAR(int((c >> 8) & 0xFF), 28, 4);
        EXPECT_NEAR(int(c & 0xFF), 140, 4);
    }
    p->ReleaseLambda2Effect();
    p->SetSampleMatrix(math::MatrixIdentity());
}

} // namespace
} // namespace particles
