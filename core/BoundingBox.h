#pragma once
// Two small line-drawing objects of the scene: `boundingBox` draws the twelve edges of an
// axis-aligned box in one colour, `Orienter` the three coordinate axes (the axes gizmo).
//
// All boxes share one effect ("bbox.fx"), all gizmos another ("orienter.fx"). A "lost" mark per
// shared effect makes its lost and reset operations run once per device event however many
// objects forward the event.
#include <cstdint>

#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/math/Types.h"
#include "platform/os/Result.h"

/// One vertex of the boxes and the gizmo: position and a 32-bit ARGB colour (16 bytes).
struct LineVertex {
    float x, y, z;
    std::uint32_t color;
};
static_assert(sizeof(LineVertex) == 16);

class boundingBox {
public:
    /// A box from (x0, y0, z0) to (x1, y1, z1) in one ARGB colour; no device objects yet.
    boundingBox(std::uint32_t color, float x0, float x1, float y0, float y1, float z0, float z1);
    virtual ~boundingBox();
    boundingBox(const boundingBox&) = delete;
    boundingBox& operator=(const boundingBox&) = delete;

    /// Loads the shared effect when no box has it yet.
    HRESULT OnCreateDevice(gfx::Device* pDevice);
    /// Builds the default-pool vertex and index buffers; resets the shared effect once.
    HRESULT OnResetDevice(gfx::Device* pDevice);
    /// Draws the edges transformed by mViewProj: pass 0 with bFirstPass, else pass 1.
    HRESULT Render(gfx::Device* pDevice, const math::Matrix& mViewProj, bool bFirstPass);
    /// Releases the buffers; puts the shared effect into its lost state once.
    void OnLostDevice();
    /// Releases the shared effect (the first box to get the call does it).
    void OnDestroyDevice();

    /// The eight corners as the vertex buffer holds them: 0..3 the face z0 counter-clockwise
    /// from (x0, y0), 4..7 the same on z1; kEdgeIndices lists the twelve edges as a line list.
    void GetVertices(LineVertex out[8]) const;
    static const std::uint16_t kEdgeIndices[24];

    bool HasDeviceObjects() const { return m_pVB != nullptr && m_pIB != nullptr; }

    static gfx::Effect* s_pEffect;
    static bool s_bEffectLost;

private:
    std::uint32_t m_color;
    float m_x0, m_x1, m_y0, m_y1, m_z0, m_z1;
    gfx::Ref<gfx::VertexBuffer> m_pVB;
    gfx::Ref<gfx::IndexBuffer> m_pIB;

    static gfx::EffectHandle s_hTechnique;
    static gfx::EffectHandle s_hViewProj;
};

class Orienter {
public:
    Orienter() = default;
    virtual ~Orienter();
    Orienter(const Orienter&) = delete;
    Orienter& operator=(const Orienter&) = delete;

    /// Creates the managed vertex buffer of the axes and loads the shared effect once.
    HRESULT OnCreateDevice(gfx::Device* pDevice);
    HRESULT Render(gfx::Device* pDevice, const math::Matrix& mViewProj);
    HRESULT OnResetDevice();
    void OnLostDevice();
    /// Releases the vertex buffer and the shared effect.
    void OnDestroyDevice();

    /// The six vertices of the three axis lines.
    static const LineVertex kAxes[6];

    static gfx::Effect* s_pEffect;
    static bool s_bEffectLost;

private:
    gfx::Ref<gfx::VertexBuffer> m_pVB;

    static gfx::EffectHandle s_hTechnique;
    static gfx::EffectHandle s_hViewProj;
};
