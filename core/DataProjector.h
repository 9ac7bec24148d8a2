#pragma once
// The part of a GPU sort that knows the data. Before the sort, Project writes one (key, particle
// index) entry per particle into a key texture; after it, Unproject reorders the particle
// textures by the sorted indices. The derived projectors choose the key (view depth, grid cell).
//
// Key texture: (w / 2) x h texels of the main source's format, two entries per texel, the
// particles of columns 2x and 2x + 1 of row y:
//
//     particle texture (w x h)          key texture (w/2 x h)
//     +----+----+----+----+             +-------------------+-------------------+
//     | p0 | p1 | p2 | p3 |     ->      | key0 idx0 key1 idx1 | key2 idx2 key3 idx3 |
//     +----+----+----+----+             +-------------------+-------------------+
//
// An index is the particle's linear texel number y * w + x, exact in a float up to 2^24.
//
// Every projector shares one full-screen quad and one texture pool (the key textures, the
// sorter's work target and the reordered particle textures come from it). They exist from the
// first projector reset after a device reset until the next lost-device event, and the last
// projector to go deletes them.
#include "core/clMemMan.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/math/Types.h"
#include "platform/os/Result.h"

#include <cstdint>
#include <vector>

class DataProjector {
public:
    /// A texture to reorder, with its level-0 description.
    struct SourceRecord {
        gfx::Ref<gfx::Texture> texture;
        gfx::Ref<gfx::Surface> surface;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        gfx::Format format = gfx::Format::Unknown;
        std::uint32_t usage = 0;
    };

    DataProjector();
    DataProjector(const DataProjector&) = delete;
    DataProjector& operator=(const DataProjector&) = delete;

    /// Room for three source records, no effect, f4TexSize zero.
    virtual void Reset();
    /// Empties the source list; the last projector alive also deletes the shared quad and pool.
    virtual ~DataProjector();
    virtual HRESULT OnCreateDevice(gfx::Device* pDevice);
    /// Creates the shared quad and pool when they do not exist; resets the effect.
    virtual HRESULT OnResetDevice(gfx::Device* pDevice);
    /// Releases the shared quad and deletes the shared pool (the textures in it go with it);
    /// then the effect's lost-device operation.
    virtual void OnLostDevice();
    /// Releases the effect.
    virtual void OnDestroyDevice();
    /// Renders the key texture, taken from the pool, and returns it. On failure the key
    /// texture is back in the pool and the outputs are null.
    virtual HRESULT Project(gfx::Device* pDevice, gfx::Ref<gfx::Texture>& keyTexture,
                            gfx::Ref<gfx::Surface>& keySurface) = 0;
    /// Reorders the main source and every list entry by the sorted key texture, then gives the
    /// key texture back to the pool. All textures are rendered first and exchanged only when
    /// every pass succeeded, so a failure leaves every source as it was. Entries that cannot be
    /// rendered into (null, no render-target usage, another size than the main source) are
    /// left as they are.
    virtual HRESULT Unproject(gfx::Device* pDevice, gfx::Texture* pKeyTexture,
                              gfx::Surface* pKeySurface);
    /// The main source (the positions) of w x h particles; sets f4TexSize and the key
    /// texture's description (w / 2, h, the texture's format, render target).
    virtual HRESULT SetSource(gfx::Texture* pTexture, gfx::Surface* pSurface, std::uint32_t width,
                              std::uint32_t height);
    /// Appends a texture to reorder with the main source.
    virtual void AddSource(gfx::Texture* pTexture, gfx::Surface* pSurface);
    /// The main source (after a sort the reordered texture).
    virtual void GetSource(gfx::Ref<gfx::Texture>& texture, gfx::Ref<gfx::Surface>& surface) const;
    /// Entry `index` of the list, in the order of AddSource; null past the end.
    virtual void GetSourceAt(gfx::Ref<gfx::Texture>& texture, gfx::Ref<gfx::Surface>& surface,
                             std::size_t index) const;
    /// Empties the list (the main source stays).
    virtual void ClearSources();
    /// Diagnostics: floats 1 and 3 of every texel of a four-float render target, row by row, to
    /// standard error ("%g\t" each, "\n" per row, "\n\n" at the end).
    virtual void DumpTexture(gfx::Device* pDevice, gfx::Texture* pTexture, gfx::Surface* pSurface);

    /// Whether the main source's size can be sorted: the key texture must be at least 2 texels
    /// wide and both of its sides powers of two.
    bool HasSortableSize() const;
    /// The key texture's pool key.
    clTextureKey GetTargetKey() const;
    /// Gives a key texture returned by Project back to the pool (used after a failed sort).
    void ReleaseKey(gfx::Texture* pKeyTexture, gfx::Surface* pKeySurface);
    std::size_t GetSourceCount() const { return m_Sources.size(); }
    const math::Vector4& GetTexSize() const { return f4TexSize; }

    /// The projectors' shared quad (four XYZ|TEX1 vertices, a strip) and texture pool.
    static inline gfx::Ref<gfx::VertexBuffer> s_pQuadVB;
    static inline clMemMan* s_pMemMan = nullptr;

protected:
    /// Loads a projector effect from "shader/" (macro PS_PROFILE) with the handles both kinds
    /// share ("tProject", "f4TexSize", "tSource", the whole of "tUnproject") and the key's own
    /// parameter into m_hKeyParameter. On failure no effect is kept.
    HRESULT CreateProjectorEffect(gfx::Device* pDevice, const char* pFile,
                                  const char* pKeyParameter);
    /// Takes the key texture from the pool, sets it as render target 0 and the quad as stream
    /// 0, runs pass `pass` of "tProject" over the main source (the key's own parameter already
    /// set) and returns the key texture. Keeps the pool index for Unproject.
    HRESULT RunProjectPass(gfx::Device* pDevice, unsigned pass, gfx::Ref<gfx::Texture>& keyTexture,
                           gfx::Ref<gfx::Surface>& keySurface);

    gfx::Ref<gfx::Effect> m_pEffect; ///< loaded by the derived class
    std::uint32_t m_uTargetWidth = 0;
    std::uint32_t m_uTargetHeight = 0;
    gfx::Format m_TargetFormat = gfx::Format::Unknown;
    std::uint32_t m_uTargetUsage = 0;
    int m_iPoolIndex = -1;           ///< the key texture's pool record while a sort runs
    std::uint64_t m_uPoolSerial = 0; ///< the pool that record belongs to
    math::Vector4 f4TexSize{0.0f, 0.0f, 0.0f, 0.0f}; ///< (w, h, 1/w, 1/h) of the particles
    SourceRecord m_MainSource;
    std::vector<SourceRecord> m_Sources;

    gfx::EffectHandle m_hProject, m_hProjectTexSize, m_hProjectSource, m_hKeyParameter;
    gfx::EffectHandle m_hUnproject, m_hUnprojectIndices, m_hUnprojectSource, m_hUnprojectTexSize;

private:
    static inline int s_iInstances = 0;
    static void ReleaseShared();
};
