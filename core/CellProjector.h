#pragma once
// Keys particles by the grid cell that contains them, so that a sort puts the particles of one
// cell next to each other for the collision pass. Positions are in the field's unit box; the
// grid has m_f4CellCount cells along x, y and z.
#include "core/DataProjector.h"

class CellProjector : public DataProjector {
public:
    /// Loads "cellProject.fx" and creates the shared objects when they are missing.
    explicit CellProjector(gfx::Device* pDevice);
    HRESULT OnCreateDevice(gfx::Device* pDevice) override;
    /// Key = (z * cy + y) * cx + x of the particle's cell.
    HRESULT Project(gfx::Device* pDevice, gfx::Ref<gfx::Texture>& keyTexture,
                    gfx::Ref<gfx::Surface>& keySurface) override;

    /// The collision grid for a field extent (field units) and a collision distance: cells twice
    /// the distance wide, ceil(extent / (2 d)) along each axis, at least one along an axis of no
    /// extent, and the largest counts halved until the cell number fits the 24 bits a float key
    /// holds exactly. (0, 0, 0, 0) when the distance is not a positive number: nothing can
    /// collide then.
    static math::Vector4 CellCounts(const math::Vector4& extent, float distance);
    /// Largest number of cells whose numbers a float key tells apart.
    static constexpr double kMaxCells = 16777216.0;

    /// Cells along x, y and z (w = 0); written before each cell sort.
    math::Vector4 m_f4CellCount{1.0f, 1.0f, 1.0f, 0.0f};
};
