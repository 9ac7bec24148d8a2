// The frame: the move composes the scene's matrices and lets the project and the renderers
// advance; the render draws the layers in a fixed order (background, focus+context meshes,
// project, boxes, volume or focus+context composite, axes, status text, dialogs).
#include <mutex>

#include <fmt/format.h>

#include "app/App.h"
#include "app/Cluster.h"
#include "app/Services.h"
#include "core/BoundingBox.h"
#include "core/ParticleSystem.h"
#include "platform/math/Math.h"

namespace {

/// The volume's placement: its unit box scaled, then shifted.
math::Matrix VolumeMatrix() {
    return GetDragTransformMatrix(DragTransform::VolumeScale) *
           GetDragTransformMatrix(DragTransform::VolumeShift);
}

// Drops w without dividing by it, so the result is right only for matrices that keep w at 1, such
// as the scale and shift of VolumeMatrix. A matrix with a projection in it would give wrong points
// here.
math::Vector3 TransformPoint(const math::Vector3& p, const math::Matrix& m) {
    const math::Vector4 v = math::Vec3Transform(p, m);
    return math::Vector3(v.x, v.y, v.z);
}

} // namespace

// The move, the boxes and the axes take their projection from here, so they agree on one when
// cluster mode puts the tile's projection in place of the camera's.
math::Matrix GetProjectionMatrix() {
    return g_bClusterMode ? g_mTileProjection : *g_Camera.GetProjMatrix();
}

// x, y, z and w are taken as red, green, blue and alpha. The default background (0, 117/255,
// 186/255, 0) corresponds to 0x000075BA, the colour RenderNoProjectScreen clears to.
std::uint32_t BackgroundColorToARGB(const math::Vector4& color) {
    return math::ColorToARGB(math::Color{color.x, color.y, color.z, color.w});
}

// Vectors are rows, so the factors act from left to right: rotate, push 30 units along z, project,
// shift. The last shift comes after the projection and is therefore multiplied by w; the division
// by w leaves exactly -0.9 and +0.75 in screen space, near the upper left corner, whatever the
// depth.
math::Matrix ComputeAxesMatrix(const math::Matrix& mSceneRotation, const math::Matrix& mProj) {
    return mSceneRotation * math::MatrixTranslation(0.0f, 0.0f, 30.0f) * mProj *
           math::MatrixTranslation(-0.9f, 0.75f, 0.0f);
}

// ---- frame move ---------------------------------------------------------------------------

void OnFrameMove(gfx::Device* pd3dDevice, double fTime, float fElapsedTime, void*) {
    if (g_bClusterMode) {
        // The master's input of the last frame, between frames and on this thread.
        ApplyClusterInput();
    }
    if (!g_wszFileOption.empty()) {
        const std::string path = g_wszFileOption;
        // Cleared before the call, so that a path is tried once and a failed open is not repeated
        // on each following frame.
        g_wszFileOption.clear();
        OpenProject(path);
    }
    // Tested after OpenProject, so that a project opened above can already move in this frame.
    // Without a project the camera and the composed matrices below stay as they were.
    if (g_pParticleSystem == nullptr) {
        return;
    }

    gfx::Ref<gfx::Surface> pRenderTarget, pDepthStencil;
    pd3dDevice->GetRenderTarget(0, pRenderTarget.Put());
    pd3dDevice->GetDepthStencilSurface(pDepthStencil.Put());
    // The depth surface goes first, the render target second. The move hands both references to
    // the project, and OnFrameRender makes it release them at the end of the frame, whichever path
    // it takes.
    g_pParticleSystem->SetBackBufferSurfaces(std::move(pDepthStencil), std::move(pRenderTarget));

    // Joystick, keys and camera advance before any matrix is read below; later in the function
    // their changes would show one frame late.
    HandleJoystickInput();
    UpdateKeyAxisMapping();
    g_Camera.FrameMove(fElapsedTime);

    math::Matrix mField;
    g_pParticleSystem->GetFieldWorldMatrix(&mField);
    const math::Matrix& mCameraWorld = *g_Camera.GetWorldMatrix();
    const math::Matrix& mView = *g_Camera.GetViewMatrix();
    const math::Matrix mProj = GetProjectionMatrix();

    // The unit cube is centred first, its corners (0,0,0) and (1,1,1) going to -0.5 and +0.5 on
    // each axis, so the rotations turn the field about its middle. The scene shift and the
    // joystick's translation come last, so that they move the turned scene without being turned
    // themselves.
    g_mWorld = g_mCenterUnitBox * mField * g_mJoySceneRotation * mCameraWorld *
               GetDragTransformMatrix(DragTransform::SceneShift) * g_mJoySceneTranslation;
    g_mWorldView = g_mWorld * mView;
    g_mWorldViewProj = g_mWorldView * mProj;
    // The sample box is placed inside the field's unit cube, which is why g_mSample stands to the
    // left of the field's matrix in the product below. Scaling precedes the shifts, so a shift
    // keeps its length when the box is resized.
    g_mSample = g_mJoySampleScaling * GetDragTransformMatrix(DragTransform::SampleScale) *
                GetDragTransformMatrix(DragTransform::SampleShift) * g_mJoySampleTranslation;
    g_mSampleWorldViewProj = g_mSample * g_mWorldViewProj;

    // The project receives this frame's matrices before its own OnFrameMove, which would otherwise
    // work with those of the last frame.
    g_pParticleSystem->SetSampleMatrix(g_mSample);
    g_pParticleSystem->SetWorldViewMatrices(g_mWorld, mView);
    g_pParticleSystem->SetProjectionMatrix(mProj);
    g_pParticleSystem->OnFrameMove(pd3dDevice, fTime, fElapsedTime);

    if (g_pVolRen != nullptr) {
        // Two opposite corners are enough to describe the volume because its matrix only scales
        // and shifts; with a rotation they would no longer span the box.
        const math::Matrix m = VolumeMatrix();
        VolRenOnFrameMove(TransformPoint(math::Vector3(0, 0, 0), m),
                          TransformPoint(math::Vector3(1, 1, 1), m), g_mWorldView, mProj);
    }
    if (g_pVistrel != nullptr) {
        math::Vector3 inv;
        g_pParticleSystem->GetInverseFieldScale(&inv);
        const math::Vector4 fieldScale(inv.x, inv.y, inv.z, 1.0f);
        // With mesh scaling off, the matrices come from the project's field view; otherwise the
        // meshes share the scene's g_mWorldView and g_mWorldViewProj.
        if (g_bNoMeshScaling) {
            math::Matrix clip, view, viewInvTrans;
            g_pParticleSystem->GetFieldViewMatrices(&clip, &view, &viewInvTrans);
            VistrelOnFrameMove(fieldScale, clip, view, viewInvTrans);
        } else {
            // The inverse transpose keeps normals perpendicular to their surfaces under uneven
            // scaling. A matrix that has no inverse falls back to the identity.
            std::optional<math::Matrix> inverse = math::MatrixInverse(g_mWorldView);
            VistrelOnFrameMove(fieldScale, g_mWorldViewProj, g_mWorldView,
                               math::MatrixTranspose(inverse.value_or(math::MatrixIdentity())));
        }
    }
}

// ---- frame render -------------------------------------------------------------------------

void OnFrameRender(gfx::Device* pd3dDevice, double fTime, float fElapsedTime, void*) {
    // Deferred, so that the mutex is touched only in cluster mode. The destructor unlocks only
    // what is still held, which lets the paths below unlock early.
    std::unique_lock<std::recursive_mutex> clusterLock(g_ClusterLock, std::defer_lock);
    if (g_bClusterMode) {
        clusterLock.lock();
    }

    // Becomes true only after a loaded project has been drawn; it decides whether a cluster node
    // synchronises the frame or merely reports.
    bool fullFrame = false;
    // Either setup screen replaces the scene, the joystick's first if both are open. If BeginScene
    // fails, nothing is drawn, EndScene is not called, and the frame ends like a dialog-only one.
    if (IsJoystickSetupOpen()) {
        RenderJoystickSetup(pd3dDevice, fElapsedTime);
    } else if (g_SettingsDlg.IsActive()) {
        g_SettingsDlg.OnRender(fElapsedTime);
    } else if (SUCCEEDED(pd3dDevice->BeginScene())) {
        // A project object may exist before it is loaded. The dialogs are still drawn then, so the
        // user can open another file.
        if (g_pParticleSystem == nullptr || !g_pParticleSystem->IsLoaded()) {
            RenderNoProjectScreen(pd3dDevice);
            LayoutAndRenderDialogs(fElapsedTime);
            pd3dDevice->EndScene();
        } else {
            RenderBackground();
            if (g_bShowVistrel) {
                VistrelRenderMeshes(g_vBackgroundColor1, g_vBackgroundColor2);
            }
            g_pParticleSystem->OnFrameRender(pd3dDevice, fTime, fElapsedTime);
            // The flag is inverted because the parameter says "not overlay".
            RenderBoundingBoxes(pd3dDevice, !g_bOverlayBoundingBox);
            // The focus+context composite takes precedence: while it is shown the volume is not
            // rendered, although the box of an existing volume still is.
            if (g_bShowVistrel) {
                VistrelComposite();
            } else if (g_pVolRen != nullptr) {
                VolRenRender();
            }
            RenderAxes(pd3dDevice);
            RenderStatusText();
            LayoutAndRenderDialogs(fElapsedTime);
            pd3dDevice->EndScene();
            g_pParticleSystem->ReleaseBackBufferSurfaces();
            fullFrame = true;
        }
    }

    if (fullFrame) {
        if (g_bClusterMode) {
            // Released before synchronising, so that other threads needing g_ClusterLock are not
            // held up while this node waits.
            clusterLock.unlock();
            SyncClusterFrame();
        }
        return;
    }
    // Dialog-only frames and frames without a loaded project: no reference to the back buffer
    // stays with the project, and a render node reports without waiting or counting.
    if (g_pParticleSystem != nullptr) {
        g_pParticleSystem->ReleaseBackBufferSurfaces();
    }
    if (g_bClusterMode) {
        clusterLock.unlock();
        SendFrameReport();
    }
}

void RenderBackground() {
    gfx::Device* pDevice = g_pd3dDevice;
    const std::uint32_t color1 = BackgroundColorToARGB(g_vBackgroundColor1);
    const std::uint32_t color2 = BackgroundColorToARGB(g_vBackgroundColor2);
    // Equal colours need only one clear. Otherwise the clear below touches depth alone, since the
    // quad covers every pixel of the target.
    if (g_vBackgroundColor1 == g_vBackgroundColor2) {
        pDevice->Clear(0, nullptr, gfx::ClearFlag::Target | gfx::ClearFlag::ZBuffer, color1, 1.0f,
                       0);
        return;
    }
    pDevice->Clear(0, nullptr, gfx::ClearFlag::ZBuffer, 0, 1.0f, 0);
    // With identity transforms the quad's coordinates are already clip coordinates: y = -1 is the
    // bottom edge with the first colour, y = 1 the top edge with the second, and the rasteriser
    // blends between them.
    const math::Matrix identity = math::MatrixIdentity();
    pDevice->SetTransform(gfx::TransformType::World, identity);
    pDevice->SetTransform(gfx::TransformType::View, identity);
    pDevice->SetTransform(gfx::TransformType::Projection, identity);
    // With depth off the quad neither tests nor writes depth, so the buffer keeps the 1.0 just
    // cleared. These states are not restored, and the one-colour path does not set them, so later
    // passes cannot count on either setting.
    pDevice->SetRenderState(gfx::RenderState::ZEnable, 0);
    pDevice->SetRenderState(gfx::RenderState::AlphaBlendEnable, 0);
    pDevice->SetRenderState(gfx::RenderState::AlphaTestEnable, 0);
    // The device's stand-in program draws the vertex colour, as the original's texture stage
    // did with the diffuse colour selected.
    pDevice->SetProgram(0);
    pDevice->SetTexture(0, nullptr);
    // Must match the layout of LineVertex: three floats of position, then a packed colour.
    pDevice->SetFVF(gfx::FVF_XYZ | gfx::FVF_DIFFUSE);
    // clang-format off
    const LineVertex quad[4] = {
        {-1.0f, -1.0f, 1.0f, color1}, {1.0f, -1.0f, 1.0f, color1},
        {-1.0f,  1.0f, 1.0f, color2}, {1.0f,  1.0f, 1.0f, color2},
    };
    // clang-format on
    pDevice->DrawPrimitiveUP(gfx::PrimitiveType::TriangleStrip, 2, quad, sizeof(LineVertex));
}

HRESULT RenderBoundingBoxes(gfx::Device* pd3dDevice, bool bNotOverlay) {
    if (!g_bShowBoundingBox) {
        return S_OK;
    }
    const math::Matrix mProj = GetProjectionMatrix();
    if (g_pVolRen != nullptr && g_pVolumeBox != nullptr) {
        // Uses the same VolumeMatrix as the corners given to VolRenOnFrameMove, so the box
        // encloses the rendered volume. Without a volume renderer the box is not drawn.
        g_pVolumeBox->Render(pd3dDevice, VolumeMatrix() * g_mWorldView * mProj, bNotOverlay);
    }
    if (g_pSampleBox != nullptr) {
        // This matrix and the field's below are those stored by the last OnFrameMove, which must
        // have run first.
        g_pSampleBox->Render(pd3dDevice, g_mSampleWorldViewProj, bNotOverlay);
    }
    if (g_pFieldBox != nullptr) {
        g_pFieldBox->Render(pd3dDevice, g_mWorldViewProj, bNotOverlay);
    }
    return S_OK;
}

void RenderAxes(gfx::Device* pd3dDevice) {
    if (!g_bShowAxes || g_pOrienter == nullptr) {
        return;
    }
    // Only the rotation and the camera's world matrix go in; the scene shift and the joystick's
    // translation are left out, so that moving the scene does not carry the axes out of their
    // corner.
    const math::Matrix rotation = g_mJoySceneRotation * *g_Camera.GetWorldMatrix();
    g_pOrienter->Render(pd3dDevice, ComputeAxesMatrix(rotation, GetProjectionMatrix()));
}

HRESULT RenderNoProjectScreen(gfx::Device* pd3dDevice) {
    pd3dDevice->Clear(0, nullptr, gfx::ClearFlag::Target | gfx::ClearFlag::ZBuffer, 0x000075BAu,
                      0.0f, 0);
    const gfx::SurfaceDesc* pDesc = DXUTGetBackBufferSurfaceDesc();
    // Without a surface description or the large font the cleared screen is shown alone, which is
    // not an error.
    if (pDesc == nullptr || g_pFontLarge == nullptr) {
        return S_OK;
    }
    static constexpr std::string_view kText = "Please load a project!";
    // Centres by an estimate of 10 pixels a character: the 22 characters take 110 off the middle,
    // so a width of 1024 gives x = 402. The casts keep the subtraction signed, and a narrow window
    // gives a negative x instead of a huge one.
    const int x = static_cast<int>(pDesc->Width / 2) - 5 * static_cast<int>(kText.size());
    const int y = static_cast<int>(pDesc->Height / 2);
    CDXUTTextHelper txtHelper(g_pFontLarge, g_pTextSprite, 15);
    txtHelper.Begin();
    DrawShadowedText(txtHelper, x, y, kText, math::Vector4(1.0f, 0.6f, 0.0f, 1.0f), 2);
    txtHelper.End();
    return S_OK;
}

void DrawShadowedText(CDXUTTextHelper& txtHelper, int x, int y, std::string_view text,
                      math::Vector4 color, int offset) {
    // The half-transparent shadow is drawn first so that the text covers it. The caller must be
    // between Begin and End.
    txtHelper.SetForegroundColor(math::Vector4(0.0f, 0.0f, 0.0f, 0.5f));
    txtHelper.SetInsertionPos(x + offset, y + offset);
    txtHelper.DrawTextLine(text);
    txtHelper.SetForegroundColor(color);
    // Set again because drawing a line moves the insertion point on.
    txtHelper.SetInsertionPos(x, y);
    txtHelper.DrawTextLine(text);
}

void RenderStatusText() {
    if (!g_bShowStatusText || g_pFont == nullptr) {
        return;
    }
    CDXUTTextHelper txtHelper(g_pFont, g_pTextSprite, 15);
    txtHelper.Begin();
    std::string stats =
        g_bClusterMode
            ? fmt::format("{}\n{} (Cluster Mode client {})", DXUTGetFrameStats(true),
                          DXUTGetDeviceStats(), g_iClusterClientIndex)
            : fmt::format("{}\n{}", DXUTGetFrameStats(true), DXUTGetDeviceStats());
    // Longer text loses its end, which in cluster mode is where the client number stands.
    if (stats.size() > 499) {
        stats.resize(499);
    }
    DrawShadowedText(txtHelper, 5, 5, stats, math::Vector4(1.0f, 1.0f, 0.0f, 1.0f), 1);
    // The two lines of statistics start at 5 and are 15 high, so the next free position is 35. The
    // joystick line takes it when present and pushes the move-mode line to 65.
    const bool joystickLine = IsJoystickInitialised();
    if (joystickLine) {
        DrawShadowedText(txtHelper, 5, 35,
                         g_bJoystickOn ? "Joystick enabled hit F11 to disable or F10 to configure"
                                       : "Joystick disabled hit F11 to enable or F10 to configure",
                         math::Vector4(1.0f, 1.0f, 1.0f, 1.0f), 1);
    }
    if (g_bUIMoveMode) {
        DrawShadowedText(txtHelper, 5, joystickLine ? 65 : 35,
                         fmt::format("UI Move Mode: moving control {}", g_iUIMoveAnchor),
                         math::Vector4(1.0f, 0.0f, 0.0f, 1.0f), 1);
    }
    txtHelper.End();
}
