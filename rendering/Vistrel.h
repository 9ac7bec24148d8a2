#pragma once
// The focus+context renderer. A context mesh and a focus mesh are drawn into screen-sized float
// targets (only when the view, the meshes or the focus shader change), the project draws its
// particles into a target of its own, and the composite passes draw the result into the back
// buffer over the meshes' bounding box: the focus mesh inside a hot spot (which can follow the
// mouse), the context mesh around it, the particles over both. The user can replace the colour
// computation of either side with a fragment of shader code (USERSHADER_F, USERSHADER_C).
//
// Target layout (all back-buffer sized):
//   m_FocusTarget       RGBA32F  (diffuse, specular, depth 0..1, 0); cleared (0,0,0,1): a = 1 empty
//   m_FocusColorTarget  RGBA32F  built-in focus: (lit colour, 1); user focus: (mesh position, 1)
//   m_ContextTarget     RGBA32F  (diffuse, specular, depth 0..1, 0); cleared (0,0,0,1)
//   m_PosTarget         RGBA32F  (context mesh position, 1); cleared (0,0,0,0): a = 0 empty
//   m_PartTarget        A8R8G8B8 the particles and the application's boxes, every frame
#include "core/DXTools.h"
#include "platform/assets/Mesh.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/math/Types.h"
#include "platform/os/Result.h"

#include <cstdint>
#include <string>
#include <string_view>

/// A user shader fragment file's bytes as one line for a macro: "//" comments (also one on
/// the first two bytes) are blanked up to their line feed and every line feed becomes a blank.
std::string PrepareShaderFragment(std::string_view bytes);

class Vistrel {
public:
    /// The fragment both sides start with.
    static constexpr const char* kDefaultFragment = "color = lightingColor;";

    Vistrel();
    virtual ~Vistrel();
    Vistrel(const Vistrel&) = delete;
    Vistrel& operator=(const Vistrel&) = delete;

    /// Compiles vistrel.fx with the two fragments. A compile error (shown by the effect loader)
    /// or a missing name keeps the previous effect, its handles and its fragments.
    HRESULT CreateEffect(const std::string& focusFragment, const std::string& contextFragment);
    void SetMaterialColors();
    void SetScreenSize(int width, int height);
    HRESULT CreateGeometryBuffers();
    /// The box over both mesh boxes; rewrites the box's vertices.
    void UpdateBoundingBox();

    HRESULT OnCreateDevice(gfx::Device* pd3dDevice);
    HRESULT OnResetDevice(int width, int height);
    void OnLostDevice();
    void OnDestroyDevice();

    /// VP, V and the inverse-transposed V that place the meshes in the view.
    void OnFrameMove(const math::Matrix& mViewProj, const math::Matrix& mView,
                     const math::Matrix& mViewInvTrans);
    /// The mesh pass (when a redraw is pending); leaves m_PartTarget bound for the project.
    void RenderMeshes(math::Vector4 backColor0, math::Vector4 backColor1);
    /// The focus copy and the composite into the saved back buffer.
    void Composite();
    void DrawBoundingBox(unsigned pass);

    // ---- user content ------------------------------------------------------------------
    HRESULT SetContextShaderFragment(const std::string& text);
    HRESULT SetFocusShaderFragment(const std::string& text);
    bool LoadFocusMesh(const std::string& path);
    bool LoadContextMesh(const std::string& path);
    /// Loads the .x file, adds normals when it has none, sorts faces by attribute; the bounds
    /// start at the unit cube and grow to every vertex.
    HRESULT NormalizeMesh(const std::string& path, assets::Mesh** ppMesh, std::uint32_t* pSubsets,
                          float bounds[6]);
    void ClearFocusMesh();
    void ClearContextMesh();
    bool LoadFocusTexture(const std::string& path);
    bool LoadContextTexture(const std::string& path);
    void ClearFocusTexture();
    void ClearContextTexture();
    void SetUseContextShader(bool bUse);
    void SetContextAxis(int axis);
    void SetUseFocusShader(bool bUse);
    void SetFocusAxis(int axis);

    /// "tComposite" pass for the Autofocus and Border switches.
    int CompositePass() const { return 2 * (m_bAutofocus ? 0 : 1) + (m_bBorder ? 0 : 1); }
    bool HasEffect() const { return bool(m_pEffect); }

    bool m_bRedraw = true;
    bool m_bAutofocus = false, m_bBorder = false;
    math::Vector2 m_vHotSpot{0.0f, 0.0f}; ///< window units, 0..1 from the left and the top
    float m_fContextWeight = 0.5f;
    float m_fFocusSize = 0.1f;
    std::string m_wstrFocusMesh, m_wstrContextMesh, m_wstrFocusTexture, m_wstrContextTexture;
    gfx::Ref<assets::Mesh> m_pContextMesh, m_pFocusMesh;
    std::uint32_t m_dwFocusSubsets = 0, m_dwContextSubsets = 0;
    math::Vector4 m_vCircleCorrection{1.0f, 1.0f, 1.0f, 1.0f};
    gfx::Ref<gfx::Texture> m_pFocusTexture, m_pContextTexture;
    gfx::Ref<gfx::VertexBuffer> m_pBoxVB;
    gfx::Ref<gfx::IndexBuffer> m_pBoxIB;
    float m_fFieldInterpolation = 0.0f;
    /// The project's field volumes, held so that they outlive a project deleted before the
    /// application hands over the next one.
    gfx::Ref<gfx::VolumeTexture> m_pFieldVolume0, m_pFieldVolume1;
    int m_iFieldSize[3] = {0, 0, 0};
    bool m_bFocusUserShader = false, m_bContextUserShader = false;
    int m_iFocusAxis = 0, m_iContextAxis = 0;
    float m_fFocusSlice = 0.0f, m_fContextSlice = 0.0f;
    std::string m_strFocusFragment = kDefaultFragment, m_strContextFragment = kDefaultFragment;
    gfx::Device* m_pd3dDevice = nullptr; ///< not owned
    math::Vector4 m_vMatColorAmbCont{0.1f, 0.1f, 0.1f, 1.0f};
    math::Vector4 m_vMatColorDiffCont{0.4f, 0.4f, 1.0f, 1.0f};
    math::Vector4 m_vMatColorSpecCont{0.5f, 0.5f, 0.5f, 1.0f};
    math::Vector4 m_vMatColorAmbFoc{0.1f, 0.1f, 0.1f, 1.0f};
    math::Vector4 m_vMatColorDiffFoc{1.0f, 1.4f, 0.4f, 1.0f};
    math::Vector4 m_vMatColorSpecFoc{0.5f, 0.5f, 0.5f, 1.0f};
    int m_iScreenWidth = 0, m_iScreenHeight = 0;
    float m_vBoxRange[6] = {-0.05f, 1.05f, -0.05f, 1.05f, -0.05f, 1.05f};
    float m_vFocusBoxRange[6] = {-0.05f, 1.05f, -0.05f, 1.05f, -0.05f, 1.05f};
    float m_vContextBoxRange[6] = {-0.05f, 1.05f, -0.05f, 1.05f, -0.05f, 1.05f};
    gfx::Ref<gfx::Effect> m_pEffect;

    /// The effect's names, resolved once per compile.
    struct Handles {
        gfx::EffectHandle mViewProj, mView, mViewInvTrans, vLightPos, vContextParams,
            vCircleCorrection, vMatColorAmbCont, vMatColorDiffCont, vMatColorSpecCont,
            vMatColorAmbFoc, vMatColorDiffFoc, vMatColorSpecFoc, vBackColor0, vBackColor1,
            g_vTexParam, g_tFocusTexture, g_tPartTexture, g_tPosTexture, g_tFocusColorTexture,
            g_tContextTexture, tRenderMeshes, tComposite, tCopy, tUserComposite, tUserCopy,
            g_tVolume0, g_tVolume1, g_vSlices, g_vVolSize, g_tTex2D;
    };
    Handles m_h;

    DXTools::RenderTarget m_FocusTarget, m_FocusColorTarget, m_PartTarget, m_ContextTarget,
        m_PosTarget;

private:
    bool LoadMesh(const std::string& path, gfx::Ref<assets::Mesh>& mesh, std::uint32_t& subsets,
                  float range[6], std::string& storedPath);
    bool LoadTexture(const std::string& path, gfx::Ref<gfx::Texture>& texture,
                     std::string& storedPath);
    void DrawMesh(assets::Mesh* pMesh, std::uint32_t subsets, unsigned pass);
    void SetFieldParameters();

    // The view's fingerprint: the clip positions of (1, 1, 1) and of the origin and the three
    // unit points, so that no change of the view (a roll about the line of sight included)
    // goes unseen.
    math::Vector4 m_vLastFingerprint[5]{};
};
