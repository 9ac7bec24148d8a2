// Writing the measured field to ".vf" files (layout in numerics/PIV/VFFile.h).
#include "numerics/PIV/PIV.h"
#include "numerics/PIV/PIVText.h"
#include "numerics/PIV/VFFile.h"
#include "platform/os/Modal.h"

#include <cstring>

namespace {

void ShowError(const char* text) {
    os::Modal().MessageBox(text, "Error", os::MessageIcon::Error, os::MessageButtons::Ok);
}

constexpr const char* kCannotSave = "Impossible to save VF into the specified file";

// Level 0 of a render target copied into system memory, rows packed.
bool ReadTarget(gfx::Device* pDevice, gfx::Texture* pSource, gfx::Format format, std::uint32_t size,
                std::vector<std::uint8_t>& out) {
    gfx::Ref<gfx::Texture> copy;
    // The copy has the source's size and format because GetRenderTargetData neither scales nor
    // converts. It sits in system memory, where LockRect can read it.
    if (!pSource || FAILED(pDevice->CreateTexture(size, size, 1, 0, format, gfx::Pool::SystemMem,
                                                  copy.Put()))) {
        return false;
    }
    gfx::Ref<gfx::Surface> src, dst;
    pSource->GetSurfaceLevel(0, src.Put());
    copy->GetSurfaceLevel(0, dst.Put());
    if (!src || !dst || FAILED(pDevice->GetRenderTargetData(src, dst))) {
        return false;
    }
    gfx::LockedRect locked{};
    if (FAILED(copy->LockRect(0, &locked, nullptr, gfx::Lock::ReadOnly))) {
        return false;
    }
    // Only the packed row is copied, since the locked pitch may be wider. A 64-texel row of half
    // floats is 64 * 8 = 512 bytes whatever the pitch.
    const std::size_t row = static_cast<std::size_t>(size) * gfx::BytesPerPixel(format);
    out.resize(row * size);
    for (std::uint32_t y = 0; y < size; ++y) {
        std::memcpy(out.data() + row * y,
                    static_cast<const std::uint8_t*>(locked.pBits) +
                        static_cast<std::size_t>(locked.Pitch) * y,
                    row);
    }
    copy->UnlockRect(0);
    return true;
}

} // namespace

// Stores the depth and name, then saves through SaveVF. Both members change only once the name is
// accepted, so after a refused name a later SaveVF still uses the previous settings. A null or
// empty name is ignored without a message.
void PIV::SaveVFAs(bool b32Bit, const char* name) {
    if (!name || !*name) {
        return;
    }
    std::string fileName = piv::VFFileName(name);
    // The limit applies after the ending is added: 253 characters plus ".vf" make 256 and pass,
    // while 254 make 257 and are refused.
    if (piv::CharacterCount(fileName) > piv::kMaxVFName) {
        // Refused rather than cut: a shortened name would write another file.
        ShowError(kCannotSave);
        return;
    }
    m_bSaveAs32Bit = b32Bit;
    m_strVFName = std::move(fileName);
    SaveVF();
}

void PIV::SaveVF() {
    if (!m_pd3dDevice) {
        return;
    }
    if (m_strVFName.empty()) {
        ShowError("The name of the file is not specified");
        return;
    }
    // Only a finished field is written; before the first run or after a device loss the
    // targets hold nothing that belongs to the images.
    if (!m_bResultValid || !CanRun()) {
        ShowError(kCannotSave);
        return;
    }
    const auto g = static_cast<std::uint32_t>(ActiveGrid());
    const int bits = m_bSaveAs32Bit ? 32 : 16;
    std::vector<std::uint8_t> texels;
    // Stays zero for 32-bit files, whose encoding leaves the statistics out.
    std::vector<std::uint8_t> stats(16, 0);
    bool ok;
    if (bits == 32) {
        ok = ReadTarget(m_pd3dDevice, ActiveSet()[ActiveCurrent()], gfx::Format::A32B32G32R32F, g,
                        texels);
    } else {
        // The half floats need the scale in the statistics texel to be decoded, so both reads must
        // succeed. That texel is 1 x 1 with four floats, 16 bytes.
        ok = ReadTarget(m_pd3dDevice, m_bOverlap ? m_p16BitB : m_p16BitA,
                        gfx::Format::A16B16G16R16F, g, texels) &&
             ReadTarget(m_pd3dDevice, m_pStatistics, gfx::Format::A32B32G32R32F, 1, stats);
    }
    float statistics[4];
    // ReadTarget resizes its output only after a successful lock, so stats still holds 16 bytes
    // when a read failed.
    std::memcpy(statistics, stats.data(), sizeof(statistics));
    // A failed read skips the write, leaving an existing file as it was.
    if (!ok ||
        !piv::WriteFileReplacing(m_strVFName, piv::EncodeVF(g, bits, statistics, texels.data()))) {
        ShowError(kCannotSave);
    }
}
