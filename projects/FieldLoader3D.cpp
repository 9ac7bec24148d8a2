#include "projects/FieldLoader3D.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "platform/os/Files.h"
#include "platform/os/Modal.h"

namespace {

constexpr long kHeaderBytes = 24;

std::uint64_t FileSize(std::FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) {
        return 0;
    }
    const long size = std::ftell(f);
    return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}

bool ReadExact(std::FILE* f, void* dst, std::size_t bytes) {
    return std::fread(dst, 1, bytes, f) == bytes;
}

std::int32_t ReadInt32LE(const std::uint8_t* p) {
    return static_cast<std::int32_t>(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                     std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
}

} // namespace

float Vec3Length(const math::Vector3& v) {
    const double sum = double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z;
    return std::sqrt(static_cast<float>(sum));
}

FieldLoader3D::~FieldLoader3D() = default;

bool FieldLoader3D::ReadElements(std::FILE* f, std::size_t count, int components, int type,
                                 std::vector<std::uint8_t>& data) {
    const std::size_t valueWidth = type == 0 ? 4 : type == 1 ? 2 : 0;
    if (valueWidth == 0) {
        return true;
    }
    const std::size_t memBytes = count * 4 * valueWidth;
    data.resize(memBytes);
    bool ok = true;
    if (components == 4) {
        ok = ReadExact(f, data.data(), memBytes);
    } else if (type == 0) {
        std::vector<float> tmp(count * 3, 0.0f);
        ok = ReadExact(f, tmp.data(), tmp.size() * sizeof(float));
        auto* out = reinterpret_cast<float*>(data.data());
        for (std::size_t i = 0; ok && i < count; ++i) {
            const math::Vector3 v(tmp[3 * i], tmp[3 * i + 1], tmp[3 * i + 2]);
            out[4 * i + 0] = v.x;
            out[4 * i + 1] = v.y;
            out[4 * i + 2] = v.z;
            out[4 * i + 3] = Vec3Length(v);
        }
    } else {
        std::vector<math::Float16> tmp(count * 3, 0);
        ok = ReadExact(f, tmp.data(), tmp.size() * sizeof(math::Float16));
        auto* out = reinterpret_cast<math::Float16*>(data.data());
        for (std::size_t i = 0; ok && i < count; ++i) {
            const math::Vector3 v(math::Float16To32(tmp[3 * i]), math::Float16To32(tmp[3 * i + 1]),
                                  math::Float16To32(tmp[3 * i + 2]));
            out[4 * i + 0] = tmp[3 * i];
            out[4 * i + 1] = tmp[3 * i + 1];
            out[4 * i + 2] = tmp[3 * i + 2];
            out[4 * i + 3] = math::Float32To16(Vec3Length(v));
        }
    }
    return ok;
}

const char* FieldLoader3D::TypeName(int type) {
    switch (type) {
    case 0: return "float/raw";
    case 1: return "half/raw";
    case 2: return "VQ/float";
    case 3: return "VQ/half";
    default: return "unknown";
    }
}

void FieldLoader3D::Clear() {
    m_iSizeX = m_iSizeY = m_iSizeZ = 0;
    m_iComponents = m_iReserved = m_iType = 0;
    m_pData.clear();
    m_pData.shrink_to_fit();
}

void FieldLoader3D::ShowMessage(const std::string& text, const char* caption) {
    m_szMessage = text.substr(0, 511);
    os::Modal().MessageBox(m_szMessage, caption, os::MessageIcon::Warning, os::MessageButtons::Ok);
}

HRESULT FieldLoader3D::ReadHeader(std::FILE* f, const std::string& path, FieldHeader& out) {
    const std::uint64_t fileSize = FileSize(f);
    std::fseek(f, 0, SEEK_SET);

    std::uint8_t header[kHeaderBytes] = {};
    if (fileSize < static_cast<std::uint64_t>(kHeaderBytes) || !ReadExact(f, header, sizeof header)) {
        ShowMessage(fmt::format("ERROR: File too short for a .field header ({} bytes)\nFile: {}",
                                fileSize, path),
                    "Load Error");
        return E_FAIL;
    }
    const int sx = ReadInt32LE(header + 0);
    const int sy = ReadInt32LE(header + 4);
    const int sz = ReadInt32LE(header + 8);
    const int components = ReadInt32LE(header + 12);
    const int reserved = ReadInt32LE(header + 16);
    const int type = ReadInt32LE(header + 20);

    // The product of the three sizes in 64 bits, as unsigned words: negative sizes become huge
    // and fail the size checks below rather than wrapping into a small count.
    const std::uint64_t n = std::uint64_t(std::uint32_t(sx)) * std::uint32_t(sy) * std::uint32_t(sz);

    // A file that is consistent as the current layout is taken as such; only otherwise is it
    // checked against the old header-less layout (three sizes, then float32 values), so a valid
    // file whose size happens to fit the old rule is not refused.
    const std::uint64_t valueWidth = type == 0 ? 4 : type == 1 ? 2 : 0;
    const bool plausibleHeader = sx > 0 && sy > 0 && sz > 0 && (components == 3 || components == 4) &&
                                 type >= 0 && type <= 3;
    const bool consistent =
        plausibleHeader && (valueWidth == 0 || fileSize >= kHeaderBytes + n * components * valueWidth);
    if (!consistent && n > 0 && fileSize >= 12) {
        const std::uint64_t k = ((fileSize - 12) / 4) / n;
        if (fileSize == 12 + 4 * k * n) {
            ShowMessage(fmt::format("ERROR: Deprecated .field format \nFile: {}", path), "Warning");
            return E_FAIL;
        }
    }
    if (sx <= 0 || sy <= 0 || sz <= 0 || n > 0xFFFFFFFFull) {
        ShowMessage(fmt::format("ERROR: Invalid field size {} x {} x {}\nFile: {}", sx, sy, sz, path),
                    "Load Error");
        return E_FAIL;
    }
    if (components != 3 && components != 4) {
        ShowMessage(fmt::format("ERROR: Unsupported component count {} (3 or 4 expected)\nFile: {}",
                                components, path),
                    "Load Error");
        return E_FAIL;
    }
    if (type < 0 || type > 3) {
        ShowMessage(fmt::format("ERROR: Unknown field type {}\nFile: {}", type, path), "Load Error");
        return E_FAIL;
    }
    if (valueWidth != 0 && fileSize < kHeaderBytes + n * components * valueWidth) {
        ShowMessage(fmt::format("ERROR: File too short for {} x {} x {} points of {} {} values "
                                "({} bytes expected, {} found)\nFile: {}",
                                sx, sy, sz, components, TypeName(type),
                                kHeaderBytes + n * components * valueWidth, fileSize, path),
                    "Load Error");
        return E_FAIL;
    }

    out = FieldHeader{sx, sy, sz, components, reserved, type};
    return S_OK;
}

HRESULT FieldLoader3D::Load(const std::string& path, gfx::Device*) {
    Clear();
    m_szMessage.clear();

    os::UniqueFile file = os::OpenFileUnique(path, "rb");
    if (!file) {
        return E_FAIL;
    }
    std::FILE* f = file.get();
    FieldHeader hd;
    if (FAILED(ReadHeader(f, path, hd))) {
        return E_FAIL;
    }
    const int sx = hd.x, sy = hd.y, sz = hd.z, components = hd.components, type = hd.type;
    const int reserved = hd.reserved;
    const std::uint64_t n = std::uint64_t(sx) * std::uint64_t(sy) * std::uint64_t(sz);
    const std::uint64_t valueWidth = type == 0 ? 4 : type == 1 ? 2 : 0;
    std::fseek(f, kHeaderBytes, SEEK_SET);
    std::vector<std::uint8_t> data;
    if (valueWidth != 0) {
        const bool ok = ReadElements(f, static_cast<std::size_t>(n), components, type, data);
        if (!ok) {
            ShowMessage(fmt::format("ERROR: Read error in field data\nFile: {}", path), "Load Error");
            return E_FAIL;
        }
    }

    m_iSizeX = sx;
    m_iSizeY = sy;
    m_iSizeZ = sz;
    m_iComponents = components;
    m_iReserved = reserved;
    m_iType = type;
    m_pData = std::move(data);
    return S_OK;
}

unsigned FieldLoader3D::GetElementCount() const {
    return unsigned(GetSizeX()) * unsigned(GetSizeY()) * unsigned(GetSizeZ());
}

unsigned FieldLoader3D::GetMaxDimension() const {
    return std::max({unsigned(GetSizeX()), unsigned(GetSizeY()), unsigned(GetSizeZ())});
}

math::Float16* FieldLoader3D::GetElementHalf4(math::Float16* out, unsigned index) const {
    std::fill(out, out + 4, math::Float16(0));
    if (m_pData.empty() || index >= GetElementCount()) {
        return out;
    }
    if (m_iType == 0) {
        const auto* src = reinterpret_cast<const float*>(m_pData.data()) + 4 * std::size_t(index);
        math::Float32To16Array(out, src, 4);
    } else if (m_iType == 1) {
        std::memcpy(out, m_pData.data() + 8 * std::size_t(index), 8);
    }
    return out;
}

void FieldLoader3D::GetSize(unsigned* out) const {
    out[0] = unsigned(GetSizeX());
    out[1] = unsigned(GetSizeY());
    out[2] = unsigned(GetSizeZ());
}
