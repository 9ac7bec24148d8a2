#pragma once
// A bitonic sorting network over a two-dimensional key texture, run as pixel-shader passes.
// Every pass is one indexed draw of geometry built ahead for the key size: the vertex data
// carry everything that varies over the texture (which half of a block a texel is in, the
// block's sort direction, mirroring), so a pass costs no processor work besides the draw.
//
// Each key texel holds two (key, index) entries; the entries are ordered by key, then index.
//
// Row geometry, set (m, j) of a W-texel row: W / j quads, quad i covering columns i*j ..
// (i+1)*j - 1. Interpolated at texel centres, v runs from +1 on a block's first texel to -1 on
// its last (K = 2/(j-1) + 1 extrapolates the far vertex), and u = d * v with d = +1 for blocks
// whose stage-m group i*j/m is even (ascending), -1 otherwise:
//
//     x0            x1
//     (u,v)=(d,1)   (u,v)=(-dK,-K)      one quad per block of j texels
//     +-------------+
//     | first half  | second half        first half: v > 0, partner j/2 to the right
//     +-------------+                    second half: v < 0, partner j/2 to the left
//
// Column geometry is the same along the rows. Reorder geometry copies strips of s rows,
// mirroring the odd strips left to right (u runs backwards, the third coordinate is 1).
//
// The sort: the row stages m = 2, 4, ..., W sort every row. With row reorder, odd rows are
// mirrored, and for mc = 2, 4, ..., H the column passes of stage mc merge strips of rows, the
// passes of the last row stage finish every row, and the odd strips of mc rows are mirrored;
// the result is sorted in row-major order.
#include "core/TextureSorter.h"

#include <cstdint>
#include <vector>

/// Passes of a bitonic network of n stages.
constexpr int BitonicPassCount(int n) { return n * (n + 1) / 2; }

class BitonicGeometrySorter : public TextureSorter {
public:
    /// One pass of the network.
    struct SortPass {
        enum class Kind { Row, Column, Reorder };
        Kind kind = Kind::Row;
        int set = 0;       ///< geometry set (reorder: ILog2 of the strip height)
        int stage = 0;     ///< stage m (rows) or mc (columns); 0 for a reorder
        int block = 0;     ///< block size j, or the strip height s of a reorder
        float offset = 0;  ///< "fOffset": the partner distance in texture coordinates
        unsigned pass = 0; ///< effect pass
        bool operator==(const SortPass&) const = default;
    };

    /// Takes ownership of the projector; creates and resets the sorter on the device.
    BitonicGeometrySorter(gfx::Device* pDevice, DataProjector* pProjector);
    HRESULT SortTexture(gfx::Ref<gfx::Texture>& keyTexture,
                        gfx::Ref<gfx::Surface>& keySurface) override;
    ~BitonicGeometrySorter() override;
    HRESULT OnCreateDevice(gfx::Device* pDevice) override;
    HRESULT OnResetDevice(gfx::Device* pDevice) override;
    void OnLostDevice() override;

    virtual void ReleaseRowGeometry();
    virtual void ReleaseColumnGeometry();
    virtual void ReleaseReorderGeometry();
    virtual HRESULT CreateRowGeometry();
    virtual HRESULT CreateColumnGeometry();
    virtual HRESULT CreateReorderGeometry();
    /// Rebuilds the geometry when the key texture's size differs from the stored one.
    /// E_INVALIDARG for sizes the network cannot sort (see IsSortableSize).
    virtual HRESULT UpdateGeometry(gfx::Texture* pKeyTexture);
    /// The passes of the row stages from `firstStage` to W, numbering sets from `firstSet`.
    virtual HRESULT SortRowStages(int firstStage, int firstSet);
    virtual HRESULT SortColumnPass(int set, int block);
    /// Mirrors every odd strip of `strip` rows.
    virtual HRESULT ReorderRows(int strip);

    // ---- the network as data, shared with the tests ----------------------------------------

    /// At least 2 x 1 texels, powers of two, and small enough for 16-bit indices.
    static bool IsSortableSize(int width, int height);
    /// Every pass of a sort of a W x H key texture, in order.
    static std::vector<SortPass> Schedule(int width, int height, bool rowReorder);
    /// The row passes of stages firstStage .. W.
    static void AppendRowStages(int width, int firstStage, int firstSet,
                                std::vector<SortPass>& passes);
    /// Vertices (x, y, z, u, v) of row set (m, j) of a row of W texels, four per quad.
    static std::vector<float> RowVertices(int width, int stage, int block);
    /// Vertices (x, y, z, u, v) of column set (m, j) of H rows, four per quad.
    static std::vector<float> ColumnVertices(int height, int stage, int block);
    /// Vertices (x, y, z, u, v, w) of the reorder set of strips of s rows, four per quad.
    static std::vector<float> ReorderVertices(int width, int height, int strip);
    /// 4i, 4i+1, 4i+2, 4i+3, 4i+2, 4i+1 for every quad i.
    static std::vector<std::uint16_t> QuadIndices(int quads);

    /// The passes the last SortTexture ran (for tests and diagnostics).
    const std::vector<SortPass>& GetLastPasses() const { return m_LastPasses; }
    /// The key size the geometry was built for (0 x 0: none).
    int GetGeometryWidth() const { return m_iWidth; }
    int GetGeometryHeight() const { return m_iHeight; }
    /// How many times geometry was built (for tests).
    int GetGeometryBuilds() const { return m_iGeometryBuilds; }

private:
    struct GeometrySet {
        gfx::Ref<gfx::VertexBuffer> vb;
        gfx::Ref<gfx::IndexBuffer> ib;
        int quads = 0;
    };
    HRESULT CreateSet(const std::vector<float>& vertices, std::uint32_t fvf, int floatsPerVertex,
                      GeometrySet& set, const char* name);
    HRESULT CreateAllGeometry();
    HRESULT RunPass(const SortPass& pass);

    gfx::EffectHandle m_hSortRow, m_hSortCol, m_hRowReorder, m_hOffset, m_hSource;
    int m_iWidth = 0;
    int m_iHeight = 0;
    std::vector<GeometrySet> m_RowGeometry;
    std::vector<GeometrySet> m_ColumnGeometry;
    std::vector<GeometrySet> m_ReorderGeometry;
    int m_iGeometryBuilds = 0;

    // The ping-pong pair while a sort runs.
    gfx::Ref<gfx::Texture> m_pSource, m_pDest;
    gfx::Ref<gfx::Surface> m_pSourceSurface, m_pDestSurface;
    std::vector<SortPass> m_LastPasses;
};
