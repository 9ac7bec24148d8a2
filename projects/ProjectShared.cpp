/*
 * Moves per-particle start directions between a CPU vector, a system-memory surface and a render
 * target, and holds small helpers for file dialogs, number text and replacing files on disk. One
 * system-memory surface serves as the staging area for both the start directions and the current
 * directions, so the order of copies matters. ReleaseStartDirTargets saves both before the targets
 * go and leaves the current directions in that surface; CreateStartDirTargets restores them from
 * there before it uploads the start directions. The caller owns all the references and surfaces;
 * nothing is kept here between calls except static tables and one text buffer.
 */
#include "projects/ProjectShared.h"

#include "platform/os/Paths.h"
#include "platform/os/Rand.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>

// Draws u evenly from 1 (rand 0) down to -1 (rand at its maximum), so each component lies within
// base plus or minus disturbance. With base 2 and disturbance 0.5 the values run from 2.5 to 1.5.
// Each particle takes three random numbers, in the order x, y, z.
void GenerateStartDirections(const math::Vector4& base, const math::Vector4& disturbance,
                             std::size_t count, std::vector<math::Vector4>* pOut) {
    pOut->resize(count);
    for (math::Vector4& d : *pOut) {
        for (int c = 0; c < 3; ++c) {
            const float u = 1.0f - 2.0f * float(os::rand()) / float(os::kRandMax);
            d[c] = base[c] + u * disturbance[c];
        }
        d.w = 0.0f;
    }
}

// Leaves either both references set or both null. The old pair is released first, even when the
// size or device is then refused.
HRESULT CreateStartDirTextures(gfx::Device* pDevice, int w, int h,
                               gfx::Ref<gfx::Texture>& pStartDirSysTexture,
                               gfx::Ref<gfx::Surface>& pStartDirSysSurface) {
    ReleaseStartDirTextures(pStartDirSysTexture, pStartDirSysSurface);
    if (pDevice == nullptr || w <= 0 || h <= 0) {
        return E_INVALIDARG;
    }
    HRESULT hr =
        pDevice->CreateTexture(std::uint32_t(w), std::uint32_t(h), 1, 0, gfx::Format::A32B32G32R32F,
                               gfx::Pool::SystemMem, pStartDirSysTexture.Put());
    if (SUCCEEDED(hr)) {
        hr = pStartDirSysTexture->GetSurfaceLevel(0, pStartDirSysSurface.Put());
    }
    if (FAILED(hr)) {
        ReleaseStartDirTextures(pStartDirSysTexture, pStartDirSysSurface);
    }
    return hr;
}

// Same rule as for the system-memory pair: both or neither. The default pool means the target must
// be released before a device reset and made again after it.
HRESULT CreateStartDirTarget(gfx::Device* pDevice, int w, int h,
                             gfx::Ref<gfx::Texture>& pStartDirTexture,
                             gfx::Ref<gfx::Surface>& pStartDirSurface) {
    pStartDirSurface = nullptr;
    pStartDirTexture = nullptr;
    if (pDevice == nullptr || w <= 0 || h <= 0) {
        return E_INVALIDARG;
    }
    HRESULT hr = pDevice->CreateTexture(std::uint32_t(w), std::uint32_t(h), 1,
                                        gfx::Usage::RenderTarget, gfx::Format::A32B32G32R32F,
                                        gfx::Pool::Default, pStartDirTexture.Put());
    if (SUCCEEDED(hr)) {
        pStartDirTexture->SetDebugName("ParticleProject.startDirections");
        hr = pStartDirTexture->GetSurfaceLevel(0, pStartDirSurface.Put());
    }
    if (FAILED(hr)) {
        pStartDirSurface = nullptr;
        pStartDirTexture = nullptr;
    }
    return hr;
}

// Copies GPU to system memory to vector. When the read-back or the lock fails, the vector keeps
// its previous content, so the last known directions are not lost.
void ReadBackStartDirs(gfx::Device* pDevice, gfx::Surface* pStartDirSurface,
                       gfx::Surface* pStartDirSysSurface, std::vector<math::Vector4>* pDirections) {
    if (pDevice == nullptr || pStartDirSurface == nullptr || pStartDirSysSurface == nullptr ||
        FAILED(pDevice->GetRenderTargetData(pStartDirSurface, pStartDirSysSurface))) {
        return;
    }
    gfx::LockedRect locked;
    if (FAILED(pStartDirSysSurface->LockRect(&locked, nullptr, 0))) {
        return;
    }
    // The surfaces' own size: a resize changes the particle count before the targets go.
    const std::size_t row = pStartDirSysSurface->GetWidth();
    const std::size_t h = pStartDirSysSurface->GetHeight();
    pDirections->resize(row * h);
    // Copied row by row because the pitch may be larger than the texels: 100 texels take 1600
    // bytes, but the next row may begin further on.
    for (std::size_t y = 0; y < h; ++y) {
        std::memcpy(pDirections->data() + y * row,
                    static_cast<const std::uint8_t*>(locked.pBits) + y * std::size_t(locked.Pitch),
                    row * sizeof(math::Vector4));
    }
    pStartDirSysSurface->UnlockRect();
}

HRESULT UploadStartDirs(gfx::Device* pDevice, const std::vector<math::Vector4>& directions, int w,
                        int h, gfx::Surface* pStartDirSysSurface, gfx::Surface* pStartDirSurface) {
    // A vector that does not fit the grid is passed over without an error; a 4 x 2 grid needs
    // exactly 8 directions. The surface itself must be w x h, as its size is not checked here.
    if (pStartDirSysSurface == nullptr || w <= 0 || h <= 0 ||
        directions.size() != std::size_t(w) * std::size_t(h)) {
        return S_OK;
    }
    gfx::LockedRect locked;
    HRESULT hr = pStartDirSysSurface->LockRect(&locked, nullptr, 0);
    if (FAILED(hr)) {
        return hr;
    }
    const std::size_t row = std::size_t(w);
    for (std::size_t y = 0; y < std::size_t(h); ++y) {
        std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * std::size_t(locked.Pitch),
                    directions.data() + y * row, row * sizeof(math::Vector4));
    }
    // The surface must be unlocked before UpdateSurface can read from it.
    hr = pStartDirSysSurface->UnlockRect();
    if (SUCCEEDED(hr) && pDevice != nullptr && pStartDirSurface != nullptr) {
        hr = pDevice->UpdateSurface(pStartDirSysSurface, nullptr, pStartDirSurface, nullptr);
    }
    return hr;
}

// Stores the addresses of the caller's references, not copies, so both references must outlive the
// records.
void AppendStartDirRecord(std::vector<ParticleSystem::SortedRecord>& records,
                          gfx::Ref<gfx::Texture>& pStartDirTexture,
                          gfx::Ref<gfx::Surface>& pStartDirSurface) {
    if (pStartDirTexture && pStartDirSurface) {
        records.push_back({&pStartDirTexture, &pStartDirSurface});
    }
}

// Copies whatever the system-memory surface holds at the moment into both targets. A null target
// is skipped, and the first failing copy ends the call.
HRESULT CopyStartDirsToTargets(gfx::Device* pDevice, gfx::Surface* pStartDirSysSurface,
                               gfx::Surface* pTarget0, gfx::Surface* pTarget1) {
    if (pDevice == nullptr || pStartDirSysSurface == nullptr) {
        return S_OK;
    }
    for (gfx::Surface* target : {pTarget0, pTarget1}) {
        if (target != nullptr) {
            const HRESULT hr =
                pDevice->UpdateSurface(pStartDirSysSurface, nullptr, target, nullptr);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

// Overwrites the system-memory surface, so anything still needed from it has to be read out
// before.
void ReadBackDirections(gfx::Device* pDevice, gfx::Surface* pCurrentTarget,
                        gfx::Surface* pStartDirSysSurface) {
    if (pDevice != nullptr && pCurrentTarget != nullptr && pStartDirSysSurface != nullptr) {
        pDevice->GetRenderTargetData(pCurrentTarget, pStartDirSysSurface);
    }
}

void ReleaseStartDirTextures(gfx::Ref<gfx::Texture>& pStartDirSysTexture,
                             gfx::Ref<gfx::Surface>& pStartDirSysSurface) {
    pStartDirSysSurface = nullptr;
    pStartDirSysTexture = nullptr;
}

HRESULT CreateStartDirTargets(gfx::Device* pDevice, int w, int h,
                              const std::vector<math::Vector4>& directions,
                              gfx::Surface* pStartDirSysSurface, gfx::Surface* pDirection0,
                              gfx::Surface* pDirection1, gfx::Ref<gfx::Texture>& pStartDirTexture,
                              gfx::Ref<gfx::Surface>& pStartDirSurface) {
    // Must come first: the surface still holds the current directions, and the upload below
    // replaces them with the start directions. In the other order the particles would lose their
    // present directions.
    HRESULT hr = CopyStartDirsToTargets(pDevice, pStartDirSysSurface, pDirection0, pDirection1);
    if (SUCCEEDED(hr) && w > 0 && h > 0) {
        hr = CreateStartDirTarget(pDevice, w, h, pStartDirTexture, pStartDirSurface);
    }
    if (SUCCEEDED(hr)) {
        hr = UploadStartDirs(pDevice, directions, w, h, pStartDirSysSurface, pStartDirSurface);
    }
    return hr;
}

void ReleaseStartDirTargets(gfx::Device* pDevice, gfx::Surface* pCurrentDirections,
                            gfx::Surface* pStartDirSysSurface,
                            std::vector<math::Vector4>* pDirections,
                            gfx::Ref<gfx::Texture>& pStartDirTexture,
                            gfx::Ref<gfx::Surface>& pStartDirSurface) {
    if (pDevice != nullptr) {
        // The start directions pass through the system-memory surface into the vector first; only
        // then may the current directions take their place in that surface, where
        // CreateStartDirTargets looks for them.
        ReadBackStartDirs(pDevice, pStartDirSurface, pStartDirSysSurface, pDirections);
        ReadBackDirections(pDevice, pCurrentDirections, pStartDirSysSurface);
    }
    pStartDirSurface = nullptr;
    pStartDirTexture = nullptr;
}

const std::vector<std::pair<std::string, std::string>>& ImageFilterList(bool bPalette) {
    static const std::vector<std::pair<std::string, std::string>> kImages = {
        {"All Images (*.png *.bmp *.jpg *.tga *.dds)", "*.png;*.bmp;*.jpg;*.tga;*.dds"},
        {"Microsoft DirectDraw surface file format (*.dds)", "*.dds"},
        {"Portable Network Graphics (*.png)", "*.png"},
        {"Windows Bitmap (*.bmp)", "*.bmp"},
        {"JPEG (*.jpg)", "*.jpg"},
        {"Truevision Targa (*.tga)", "*.tga"},
        {"All files (*.*)", "*.*"},
    };
    // Copies kImages, so it has to be defined after it. Inserting at end() - 1 keeps "All files"
    // as the last entry.
    static const std::vector<std::pair<std::string, std::string>> kPalettes = [] {
        std::vector<std::pair<std::string, std::string>> list = kImages;
        list.insert(list.end() - 1, {"Portable Network Graphics (*.png)", "*.png"});
        return list;
    }();
    return bPalette ? kPalettes : kImages;
}

// Builds the Win32 filter layout: each text ends with a zero character and one more zero ends the
// list. The pair "A" and "*.a" gives 7 characters. Because of the embedded zeros the length must
// be taken from size(), not from a C string function.
std::string FileDialogFilter(const std::vector<std::pair<std::string, std::string>>& filters) {
    std::string out;
    for (const auto& [description, pattern] : filters) {
        out.append(description).push_back('\0');
        out.append(pattern).push_back('\0');
    }
    out.push_back('\0');
    return out;
}

// The result points to one static buffer that the next call overwrites, so use or copy it before
// converting another number, and do not call this from several threads at once. Six significant
// digits are kept: 1234567 becomes "1.23457e+06".
const char* FloatToText(float f) {
    static char buffer[256];
    // {fmt}'s general format is printf's "%g" without the locale's decimal separator.
    const auto result = fmt::format_to_n(buffer, sizeof buffer - 1, "{:g}", f);
    // format_to_n writes no terminator and reports the full length even when the text was cut, so
    // the index is limited to the last byte.
    buffer[std::min<std::size_t>(result.size, sizeof buffer - 1)] = '\0';
    return buffer;
}

// Replaces several files as a group. Entry i of both lists belongs together, and surplus entries
// of the longer list are ignored. Old files are first renamed aside, so a failing step can bring
// them back; pFailed is written only on failure and must not be null.
bool ReplaceFilesFromTemporaries(const std::vector<std::string>& temporaries,
                                 const std::vector<std::string>& finals, std::string* pFailed) {
    const std::size_t n = std::min(temporaries.size(), finals.size());
    auto previous = [&](std::size_t i) { return finals[i] + ".previous"; };
    std::vector<bool> setAside(n, false), replaced(n, false);
    // Undoes the steps by the two flags. If the second of three files fails to take its new
    // content, the first new file is deleted and its old one renamed back, the second old file is
    // renamed back, the third is untouched, and the remaining temporaries are deleted.
    auto rollBack = [&] {
        for (std::size_t i = 0; i < n; ++i) {
            if (replaced[i]) {
                // The new file has to go first, since rename on Windows does not overwrite an
                // existing file.
                std::remove(finals[i].c_str());
            }
            if (setAside[i]) {
                std::rename(previous(i).c_str(), finals[i].c_str());
            }
            std::remove(temporaries[i].c_str());
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        // A file that does not exist yet has nothing to set aside; after a rollback it is absent
        // again.
        if (os::IsReadableFile(finals[i])) {
            if (std::rename(finals[i].c_str(), previous(i).c_str()) != 0) {
                rollBack();
                *pFailed = finals[i];
                return false;
            }
            setAside[i] = true;
        }
        if (std::rename(temporaries[i].c_str(), finals[i].c_str()) != 0) {
            rollBack();
            *pFailed = finals[i];
            return false;
        }
        replaced[i] = true;
    }
    // The old files are deleted only when every replacement has succeeded, because until then the
    // rollback needs them.
    for (std::size_t i = 0; i < n; ++i) {
        if (setAside[i]) {
            std::remove(previous(i).c_str());
        }
    }
    return true;
}
