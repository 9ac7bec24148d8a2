#pragma once
// Pieces shared by the projects whose particles carry their own start direction (the
// height-field and the multi-source projects): the start-direction textures and their life
// cycle, the drawing of start directions around a main direction, and the dialog helpers
// (image filter lists, float texts).
//
// Start directions live in three objects: an A32B32G32R32F render target read by the advection
// ("tStartDir"), which the depth and cell sorts reorder with the other per-particle targets so
// that a restarting particle takes its own direction; a system-memory texture of the same size
// with its level-0 surface, which fills the start-direction target and both direction targets
// and receives the live directions when the targets are released; and the project's array of
// directions, row by row, which keeps the particles' (possibly sorted) order while the targets
// are released.
#include "core/ParticleSystem.h"
#include "platform/gfx/Device.h"
#include "platform/math/Math.h"
#include "platform/os/Result.h"

#include <string>
#include <utility>
#include <vector>

/// Directions of `count` particles: each of x, y, z is base.c + u x disturbance.c with
/// u = 1 - 2 r / 32767 from a fresh os::rand() per component (so u runs over [-1, 1]); w = 0.
void GenerateStartDirections(const math::Vector4& base, const math::Vector4& disturbance,
                             std::size_t count, std::vector<math::Vector4>* pOut);

/// Creates the system-memory start-direction copy with its surface, w x h A32B32G32R32F. On
/// failure both are released.
HRESULT CreateStartDirTextures(gfx::Device* pDevice, int w, int h,
                               gfx::Ref<gfx::Texture>& pStartDirSysTexture,
                               gfx::Ref<gfx::Surface>& pStartDirSysSurface);
/// Creates the w x h A32B32G32R32F start-direction render target with its surface. On failure
/// both are released.
HRESULT CreateStartDirTarget(gfx::Device* pDevice, int w, int h,
                             gfx::Ref<gfx::Texture>& pStartDirTexture,
                             gfx::Ref<gfx::Surface>& pStartDirSurface);
/// Reads the start-direction target back into `pDirections` (one per texel, row by row),
/// through the system-memory surface of the same size, so that the directions keep the order a
/// sort gave the particles. Nothing changes when a part is missing or the read fails.
void ReadBackStartDirs(gfx::Device* pDevice, gfx::Surface* pStartDirSurface,
                       gfx::Surface* pStartDirSysSurface, std::vector<math::Vector4>* pDirections);
/// Writes `directions` (w x h of them, row by row) into the system-memory surface and from there
/// into the start-direction target (when it exists). Nothing is written when the array does not
/// hold w x h directions.
HRESULT UploadStartDirs(gfx::Device* pDevice, const std::vector<math::Vector4>& directions, int w,
                        int h, gfx::Surface* pStartDirSysSurface, gfx::Surface* pStartDirSurface);
/// The start-direction target as a record for the sorts (when it exists).
void AppendStartDirRecord(std::vector<ParticleSystem::SortedRecord>& records,
                          gfx::Ref<gfx::Texture>& pStartDirTexture,
                          gfx::Ref<gfx::Surface>& pStartDirSurface);
/// Copies the system-memory directions into both direction targets (null targets are skipped);
/// the first failure.
HRESULT CopyStartDirsToTargets(gfx::Device* pDevice, gfx::Surface* pStartDirSysSurface,
                               gfx::Surface* pTarget0, gfx::Surface* pTarget1);
/// Reads the current direction target back into the system-memory copy (when both exist).
void ReadBackDirections(gfx::Device* pDevice, gfx::Surface* pCurrentTarget,
                        gfx::Surface* pStartDirSysSurface);
void ReleaseStartDirTextures(gfx::Ref<gfx::Texture>& pStartDirSysTexture,
                             gfx::Ref<gfx::Surface>& pStartDirSysSurface);
/// Run after the base class has made its particle targets: seeds both direction targets from
/// the system-memory copy, then makes the start-direction target and fills it from
/// `directions`, which are in the particles' order, also after a sort and a release.
HRESULT CreateStartDirTargets(gfx::Device* pDevice, int w, int h,
                              const std::vector<math::Vector4>& directions,
                              gfx::Surface* pStartDirSysSurface, gfx::Surface* pDirection0,
                              gfx::Surface* pDirection1, gfx::Ref<gfx::Texture>& pStartDirTexture,
                              gfx::Ref<gfx::Surface>& pStartDirSurface);
/// Run before the base class releases its particle targets: reads the start directions back
/// into `pDirections` first, so the live directions then stay in the system-memory copy, and
/// frees the start-direction target.
void ReleaseStartDirTargets(gfx::Device* pDevice, gfx::Surface* pCurrentDirections,
                            gfx::Surface* pStartDirSysSurface,
                            std::vector<math::Vector4>* pDirections,
                            gfx::Ref<gfx::Texture>& pStartDirTexture,
                            gfx::Ref<gfx::Surface>& pStartDirSurface);

/// The image filters of the projects' open dialogs as (description, pattern) pairs. The
/// palette dialog's list has a second "Portable Network Graphics (*.png)" pair before the last.
const std::vector<std::pair<std::string, std::string>>& ImageFilterList(bool bPalette);
/// A filter list in the file dialog's form: each string ended by '\0', the list by another.
std::string FileDialogFilter(const std::vector<std::pair<std::string, std::string>>& filters);

/// The value as "%g" formats it in the "C" locale, in one static buffer of 256 characters valid
/// until the next call.
const char* FloatToText(float f);

/// Replaces each file finals[i] by the already written temporaries[i]: the old files step
/// aside first (to "<name>.previous"), so a replacement that fails half-way puts every old
/// file back and removes the temporaries. False with the file that could not be replaced in
/// `pFailed`.
bool ReplaceFilesFromTemporaries(const std::vector<std::string>& temporaries,
                                 const std::vector<std::string>& finals, std::string* pFailed);
