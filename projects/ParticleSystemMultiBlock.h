#pragma once
// The project of a ".mblock" file: a field given as a list of axis-aligned boxes, each with its
// own block file (see FieldBlock.h). Every block is read into memory; the boxes are drawn as
// transparent white hulls over the particles on request ("Show Blocks"), and once after every
// load the depth complexity of the hulls (the most hull faces over one pixel of a 128 x 128
// image) is measured on the GPU. Nothing is advected through the blocks and no block data goes
// to the GPU: the particles stay where they start.
#include "core/ParticleSystem.h"
#include "core/TexReduce.h"
#include "projects/FieldBlock.h"

#include <cstdint>
#include <memory>
#include <vector>

class ParticleSystemMultiBlock : public ParticleSystem {
public:
    ParticleSystemMultiBlock();
    ~ParticleSystemMultiBlock() override;

    // ---- overrides ----------------------------------------------------------------------------
    void Advect(gfx::Device* pDevice, bool bComputeDirections) override;
    void ComputeLambda2Colors() override {}
    void RenderGeometry(gfx::Device* pDevice) override;
    void AdvectStructures(gfx::Device*) override {}
    void InitGUI(CDXUTDialogResourceManager* pManager) override;
    void OnGUIEvent(UINT nEvent, int nControlID, CDXUTControl* pControl) override;
    const char* GetProjectDescription() const override { return "Multiblock Project"; }
    const char* GetFileExtension() const override { return "mblock"; }
    HRESULT OnCreateDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBufferDesc) override;
    HRESULT OnResetDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBufferDesc) override;
    void OnFrameRender(gfx::Device* pDevice, double fTime, float fElapsedTime) override;
    void OnLostDevice() override;
    void OnDestroyDevice() override;
    bool LoadProject(const char* pPath) override;
    bool SupportsLambda2() const override { return false; }
    bool SupportsStructures() const override { return false; }
    bool SupportsDrawBoth() const override { return false; }

    // ---- own operations -----------------------------------------------------------------------
    /// Reads the list and every block file; see LoadProject.
    void LoadProjectFile(const char* pPath);
    /// The corner and index buffers and the declaration for the kept blocks (managed pool);
    /// S_OK, building nothing, without a device or without blocks.
    HRESULT BuildBlockGeometry();
    /// Draws every box with the current technique of "particle.fx" (pass 0).
    void DrawBlockBoxes(gfx::Device* pDevice);
    /// Draws the hulls into target A with "tComputeDephComplexity" under the current
    /// world-view-projection and returns the blue byte of the largest texel: the most hull faces
    /// over one pixel (0 when nothing is in view or the targets are missing).
    std::uint8_t ComputeDepthComplexity();

    // ---- read access for tests ----------------------------------------------------------------
    const std::vector<std::unique_ptr<FieldBlock>>& GetBlocks() const { return m_Blocks; }
    std::uint8_t GetDepthComplexity() const { return m_nDepthComplexity; }
    bool IsDepthComplexityComputed() const { return m_bDepthComplexityComputed; }
    bool GetShowBlocks() const { return m_bShowBlocks; }
    gfx::VertexBuffer* GetBlockVertexBuffer() const { return m_pBlockVB; }
    gfx::IndexBuffer* GetBlockIndexBuffer() const { return m_pBlockIB; }
    gfx::Texture* GetDepthTarget() const { return m_pTargetA; }

    // Control IDs of the settings dialog.
    enum : int {
        IDC_LOADED_BLOCKS = 1,
        IDC_SHOW_BLOCKS = 2,
    };

protected:
    void ReleaseBlockGeometry();
    HRESULT CreateTarget(std::uint32_t width, std::uint32_t height,
                         gfx::Ref<gfx::Texture>* pTexture, gfx::Ref<gfx::Surface>* pSurface,
                         const char* pName);

    int m_iTargetWidth = 128; ///< the depth-complexity image, texels
    int m_iTargetHeight = 128;
    std::uint8_t m_nDepthComplexity = 0;
    bool m_bDepthComplexityComputed = false;
    bool m_bShowBlocks = false;
    std::vector<std::unique_ptr<FieldBlock>> m_Blocks; ///< the kept blocks, in list order

    gfx::Ref<gfx::VertexBuffer> m_pBlockVB;        ///< 8 float3 corners per block
    gfx::Ref<gfx::IndexBuffer> m_pBlockIB;         ///< 36 indices per block, 16 or 32 bits
    gfx::Ref<gfx::VertexDeclaration> m_pBlockDecl; ///< one float3 position

    TexReduce m_TexReduce;

    gfx::Ref<gfx::Texture> m_pTargetA; ///< the hull image (A8R8G8B8, default pool)
    gfx::Ref<gfx::Surface> m_pSurfaceA;
    gfx::Ref<gfx::Texture> m_pTargetB; ///< the reduction's partner
    gfx::Ref<gfx::Surface> m_pSurfaceB;
    gfx::Ref<gfx::Texture> m_pTarget1x1;
    gfx::Ref<gfx::Surface> m_pSurface1x1;
    gfx::Ref<gfx::Texture> m_pSysMemTexture; ///< 1 x 1 read-back (system memory)
    gfx::Ref<gfx::Surface> m_pSysMemSurface;

    gfx::EffectHandle m_hTranspWhite, m_hComputeDepthComplexity;
};
