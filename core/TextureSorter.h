#pragma once
// The driver of a GPU sort: the projector writes the key texture, the sorter sorts it, the
// projector reorders the particle textures by it; afterwards the device's render target 0 and
// depth-stencil surface are put back as they were when the first sorter was reset.
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/os/Result.h"

class DataProjector;

class TextureSorter {
public:
    /// Takes ownership of the projector.
    TextureSorter(gfx::Device* pDevice, DataProjector* pProjector);
    TextureSorter(const TextureSorter&) = delete;
    TextureSorter& operator=(const TextureSorter&) = delete;

    /// Sorts the key texture; may exchange the pointers with those of the work target, so that
    /// afterwards they name the texture holding the result.
    virtual HRESULT SortTexture(gfx::Ref<gfx::Texture>& keyTexture,
                                gfx::Ref<gfx::Surface>& keySurface) = 0;
    /// Deletes the projector; the owner runs the lost and destroy operations first.
    virtual ~TextureSorter();
    virtual HRESULT OnCreateDevice(gfx::Device* pDevice);
    /// Saves render target 0 and the depth-stencil surface when none are saved.
    virtual HRESULT OnResetDevice(gfx::Device* pDevice);
    virtual void OnLostDevice();
    virtual void OnDestroyDevice();
    /// On: the sort runs over the whole texture. Off: each row is sorted by itself.
    virtual void SetRowReorder(bool bOn);
    virtual bool GetRowReorder() const;
    /// Project, SortTexture, Unproject. E_FAIL without projector or device, E_INVALIDARG for a
    /// source size the network cannot sort (nothing is changed then). Whatever the outcome,
    /// pooled textures go back to the pool and the saved targets are set again.
    virtual HRESULT Sort();

    DataProjector* GetProjector() const { return m_pProjector; }
    static gfx::Surface* GetSavedRenderTarget() { return s_pSavedRT; }
    static gfx::Surface* GetSavedDepthStencil() { return s_pSavedDS; }

protected:
    gfx::Device* m_pd3dDevice = nullptr;
    gfx::Ref<gfx::Effect> m_pEffect;
    bool m_bRowReorder = true; ///< the complete sort unless a caller asks for rows only
    DataProjector* m_pProjector = nullptr;

    static inline gfx::Ref<gfx::Surface> s_pSavedRT;
    static inline gfx::Ref<gfx::Surface> s_pSavedDS;
    static inline bool s_bSaved = false;

private:
    static inline int s_iInstances = 0;
    void RestoreTargets();
};
