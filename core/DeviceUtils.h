#pragma once
// Small device helpers the particle system, the linear-algebra context, the solvers and the
// projects share.
#include <cstdint>

#include "platform/gfx/Caps.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"

/// Creates a write-only vertex buffer of `byteCount` bytes with the FVF code and pool, and
/// fills it with `byteCount` bytes from `pData`. Returns the first failing call's code; when the
/// lock fails the created buffer stays in *ppVB for the caller to release.
HRESULT CreateFilledVertexBuffer(gfx::Device* pDevice, gfx::VertexBuffer** ppVB,
                                 const void* pData, std::uint32_t byteCount, std::uint32_t fvf,
                                 gfx::Pool pool);

/// Whether adapter 0 supports `format` as a plain texture with the adapter format, on the
/// hardware device type or else the reference type; false for a null adapter.
bool IsTextureFormatSupported(const gfx::Adapter* pD3D, gfx::Format format,
                              gfx::Format adapterFormat);

/// Draws the bound full-screen quad (a two-triangle strip) once with pass `iPass` of the
/// effect's current technique; a pass the technique lacks draws nothing.
void DrawQuadPass(gfx::Device* pDevice, gfx::Effect* pEffect, unsigned iPass);
