#include "projects/FieldLoader3D.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

/// Three half floats per point widened to four with w = Vec3Length, as the scalar loop in
/// ReadElements does it, bit for bit: the sum of squares in double precision (no fused
/// multiply-add), rounded to float, the float root, rounded to half to nearest even.
void WidenHalf3Scalar(const math::Float16* in, math::Float16* out, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        const math::Vector3 v(math::Float16To32(in[3 * i]), math::Float16To32(in[3 * i + 1]),
                              math::Float16To32(in[3 * i + 2]));
        out[4 * i + 0] = in[3 * i];
        out[4 * i + 1] = in[3 * i + 1];
        out[4 * i + 2] = in[3 * i + 2];
        out[4 * i + 3] = math::Float32To16(Vec3Length(v));
    }
}

#if defined(__x86_64__)
/// Lengths of eight points in single precision from their sum of squares in double precision.
/// A float's square is exact in double, so the fused multiply-adds round exactly where the
/// scalar sum does.
__attribute__((target("avx2,f16c,fma"))) __m128 Length4(__m128 x, __m128 y, __m128 z) {
    const __m256d xd = _mm256_cvtps_pd(x), yd = _mm256_cvtps_pd(y), zd = _mm256_cvtps_pd(z);
    const __m256d sum = _mm256_fmadd_pd(zd, zd, _mm256_fmadd_pd(yd, yd, _mm256_mul_pd(xd, xd)));
    return _mm256_cvtpd_ps(sum);
}

/// The same, eight points at a time; frames stream at the speed of the read with it. x, y and
/// z are moved as they are (bytes, never through a float), w is the rounded length.
__attribute__((target("avx2,f16c,fma"))) void WidenHalf3Avx2(const math::Float16* in,
                                                              math::Float16* out, std::size_t count) {
    // De-interleaving x, y and z of eight points from three vectors a, b, c (24 values): the
    // wanted values sit at distinct lanes modulo 8, so two blends gather them and one permute
    // puts them in order.
    const __m256i px = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    const __m256i py = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
    const __m256i pz = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
    // Two points (12 bytes) of a 16-byte load spread to (x, y, z, 0) each, within each 128-bit
    // lane; the last pair is taken from the block's last 16 bytes so that no load reaches past
    // the block.
    const __m128i pairAt0 = _mm_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1);
    const __m128i pairAt4 = _mm_setr_epi8(4, 5, 6, 7, 8, 9, -1, -1, 10, 11, 12, 13, 14, 15, -1, -1);
    // w of points 2k and 2k + 1 of the eight lengths into the fourth half of each.
    const __m128i w01 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 0, 1, -1, -1, -1, -1, -1, -1, 2, 3);
    const __m128i w23 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 4, 5, -1, -1, -1, -1, -1, -1, 6, 7);
    const __m128i w45 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 8, 9, -1, -1, -1, -1, -1, -1, 10, 11);
    const __m128i w67 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1, 14, 15);
    const __m256i pairs0123 = _mm256_setr_m128i(pairAt0, pairAt0);
    const __m256i pairs4567 = _mm256_setr_m128i(pairAt0, pairAt4);
    const __m256i w0123 = _mm256_setr_m128i(w01, w23);
    const __m256i w4567 = _mm256_setr_m128i(w45, w67);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const auto* block = reinterpret_cast<const std::uint8_t*>(in + 3 * i);
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16));
        const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 32));
        const __m256 a = _mm256_cvtph_ps(r0);
        const __m256 b = _mm256_cvtph_ps(r1);
        const __m256 c = _mm256_cvtph_ps(r2);
        const __m256 x = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), c, 0x24), px);
        const __m256 y = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x24), c, 0x49), py);
        const __m256 z = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), c, 0x92), pz);
        // The length in single precision first. The squares of halves are exact floats and
        // all three are positive, so the sum is within 1.5 ulp of the double sum rounded to
        // float and its root within 4 ulp (2^-22 of it) of the scalar root. Where the root
        // made 2^-19 larger and 2^-19 smaller rounds to one half, so does everything between,
        // the scalar root with it. Lengths near the midpoint between two halves, and NaNs,
        // fail that (about one block in thirty) and take the double sum.
        const __m256 r = _mm256_sqrt_ps(_mm256_fmadd_ps(z, z, _mm256_fmadd_ps(y, y, _mm256_mul_ps(x, x))));
        const __m256 slack = _mm256_set1_ps(0x1p-19f);
        const __m128i wUp = _mm256_cvtps_ph(_mm256_fmadd_ps(r, slack, r), _MM_FROUND_TO_NEAREST_INT);
        const __m128i wDown = _mm256_cvtps_ph(_mm256_fnmadd_ps(r, slack, r), _MM_FROUND_TO_NEAREST_INT);
        const bool same = _mm_movemask_epi8(_mm_cmpeq_epi16(wUp, wDown)) == 0xFFFF;
        const bool nan = _mm256_movemask_ps(_mm256_cmp_ps(r, r, _CMP_UNORD_Q)) != 0;
        __m128i w;
        if (same && !nan) {
            w = wUp;
        } else {
            const __m128 lo = Length4(_mm256_castps256_ps128(x), _mm256_castps256_ps128(y),
                                      _mm256_castps256_ps128(z));
            const __m128 hi = Length4(_mm256_extractf128_ps(x, 1), _mm256_extractf128_ps(y, 1),
                                      _mm256_extractf128_ps(z, 1));
            w = _mm256_cvtps_ph(_mm256_sqrt_ps(_mm256_set_m128(hi, lo)), _MM_FROUND_TO_NEAREST_INT);
        }
        // Points 0-3 and 4-7 of the block, two pairs to each 128-bit lane.
        const __m256i raw0123 =
            _mm256_setr_m128i(r0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 12)));
        const __m256i raw4567 =
            _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 24)), r2);
        const __m256i ww = _mm256_broadcastsi128_si256(w);
        auto* dst = reinterpret_cast<__m256i*>(out + 4 * i);
        _mm256_storeu_si256(dst, _mm256_or_si256(_mm256_shuffle_epi8(raw0123, pairs0123),
                                                 _mm256_shuffle_epi8(ww, w0123)));
        _mm256_storeu_si256(dst + 1, _mm256_or_si256(_mm256_shuffle_epi8(raw4567, pairs4567),
                                                     _mm256_shuffle_epi8(ww, w4567)));
    }
    WidenHalf3Scalar(in, out, i, count);
}
#endif

void WidenHalf3(const math::Float16* in, math::Float16* out, std::size_t count) {
#if defined(__x86_64__)
    static const bool fast = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("f16c") &&
                             __builtin_cpu_supports("fma");
    if (fast) {
        WidenHalf3Avx2(in, out, count);
        return;
    }
#endif
    WidenHalf3Scalar(in, out, 0, count);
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
        // The file's values are read a piece at a time into a buffer kept per thread and
        // widened while they are still in the processor's cache: one pass over the frame in
        // memory rather than a read of it and a second pass to widen it.
        constexpr std::size_t kPiecePoints = 32 * 1024; // 192 KiB of the file
        thread_local std::vector<math::Float16> tmp;
        if (tmp.size() < kPiecePoints * 3) {
            tmp.resize(kPiecePoints * 3);
        }
        auto* out = reinterpret_cast<math::Float16*>(data.data());
        for (std::size_t done = 0; ok && done < count;) {
            const std::size_t n = std::min(kPiecePoints, count - done);
            ok = ReadExact(f, tmp.data(), n * 3 * sizeof(math::Float16));
            if (ok) {
                WidenHalf3(tmp.data(), out + 4 * done, n);
            }
            done += n;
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
