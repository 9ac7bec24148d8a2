/*
 * Parses the text list of boxes and loads a single block file into float4 samples. The parser
 * yields box corners and a relative name; a FieldBlock takes corners, a path it can open and a
 * byte budget, and does its whole load in the constructor. There the header's counts are checked
 * against the budget before the samples are allocated, then the data is read as float4 or, when
 * too short for that, as float3. The outcome is left in m_bLoaded, which tells an unloaded block
 * from one that is merely empty.
 */
#include "projects/FieldBlock.h"

#include "platform/os/Files.h"
#include "platform/os/Memory.h"
#include "platform/os/Modal.h"
#include "projects/FieldLoader3D.h"

#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <new>

static_assert(std::endian::native == std::endian::little,
              "block files are little-endian and read straight into memory");
static_assert(sizeof(math::Vector4) == 16 && sizeof(math::Vector3) == 12);

namespace {

constexpr std::uint64_t kHeaderBytes = 12;

// The cast matters: isspace is undefined for negative values, which a plain char can hold for
// bytes above 127 in a name.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

/// The next white-space separated word of `text` from `*pos`; empty at the end.
std::string_view NextWord(std::string_view text, std::size_t* pos) {
    std::size_t i = *pos;
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    const std::size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) {
        ++i;
    }
    *pos = i;
    // The position is left just past the word, so repeated calls walk the text. The result is a
    // view into `text` and must not outlive it.
    return text.substr(start, i - start);
}

/// A whole word as a finite float (formatted input: sign, decimals, exponent).
bool ParseFiniteFloat(std::string_view word, float* out) {
    if (word.empty()) {
        return false;
    }
    // strtof needs a terminated string, which a view into the list is not.
    const std::string s(word);
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(s.c_str(), &end);
    // The parse must use up the whole word, so "1.5x" is refused. The finite test turns away
    // "nan", "inf" and overflows such as 1e39.
    if (end != s.c_str() + s.size() || !std::isfinite(v)) {
        return false;
    }
    // Values too small for a float read as 0 or denormals; overflow gave infinity above.
    *out = v;
    return true;
}

// Also rewinds to the start, which the header read relies on. A failure gives 0, which the
// constructor treats as a file too short for its header.
std::uint64_t FileSize(std::FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) {
        return 0;
    }
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}

std::uint32_t ReadUInt32LE(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void ShowBlockWarning(const std::string& text) {
    os::Modal().MessageBox(text, "Warning", os::MessageIcon::Warning, os::MessageButtons::Ok);
}

} // namespace

MultiBlockList ParseMultiBlockList(std::string_view text) {
    MultiBlockList list;
    std::size_t pos = 0;
    for (;;) {
        std::string_view first = NextWord(text, &pos);
        if (first.empty()) {
            // Only here does the list end cleanly, with nBadEntry still 0; running out of words
            // later in an entry makes that entry bad.
            return list; // the end of the text between two entries
        }
        MultiBlockEntry entry;
        float v[6] = {};
        bool ok = ParseFiniteFloat(first, &v[0]);
        for (int i = 1; ok && i < 6; ++i) {
            ok = ParseFiniteFloat(NextWord(text, &pos), &v[i]);
        }
        const std::string_view name = ok ? NextWord(text, &pos) : std::string_view();
        if (!ok || name.empty()) {
            // Entries already complete are kept. If the third is cut off, two are returned and
            // nBadEntry is 3.
            list.nBadEntry = list.entries.size() + 1;
            return list;
        }
        entry.vBoxMin = math::Vector3(v[0], v[1], v[2]);
        entry.vBoxMax = math::Vector3(v[3], v[4], v[5]);
        entry.strName = std::string(name);
        list.entries.push_back(std::move(entry));
    }
}

std::string ProjectFolder(std::string_view path) {
    const std::size_t last = path.find_last_of("/\\");
    // Keeping the separator lets a name be appended directly: "a/b.mblock" gives "a/".
    return last == std::string_view::npos ? std::string() : std::string(path.substr(0, last + 1));
}

std::uint64_t BlockMemoryBudget() {
    os::MemoryStatus status;
    if (!os::GetMemoryStatus(status) || status.availablePhysical == 0) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return status.availablePhysical;
}

FieldBlock::FieldBlock(float fMinX, float fMinY, float fMinZ, float fMaxX, float fMaxY, float fMaxZ,
                       const std::string& path, std::uint64_t budgetBytes)
    : m_vBoxMin(fMinX, fMinY, fMinZ), m_vBoxMax(fMaxX, fMaxY, fMaxZ) {
    os::UniqueFile file = os::OpenFileUnique(path, "rb");
    if (!file) {
        return;
    }
    std::FILE* f = file.get();
    const std::uint64_t fileSize = FileSize(f);
    std::uint8_t header[kHeaderBytes] = {};
    if (fileSize < kHeaderBytes || std::fread(header, 1, sizeof header, f) != sizeof header) {
        return;
    }
    const std::uint32_t nx = ReadUInt32LE(header), ny = ReadUInt32LE(header + 4),
                        nz = ReadUInt32LE(header + 8);

    // Three 32-bit counts multiply to up to 96 bits: every product is checked, and the float4
    // array must fit the budget before it is allocated.
    std::uint64_t count = 0, bytes = 0;
    // The tests stop at the first overflow, so a wrapped product is never carried on. Counts of
    // 65536 each pass all three, giving 2^48 samples and 2^52 bytes, and are left to the budget
    // test.
    const bool overflow = __builtin_mul_overflow(std::uint64_t(nx), std::uint64_t(ny), &count) ||
                          __builtin_mul_overflow(count, std::uint64_t(nz), &count) ||
                          __builtin_mul_overflow(count, std::uint64_t(16), &bytes);
    // The size_t limit guards the narrowing casts below where size_t is 32 bits.
    if (overflow || bytes > budgetBytes || bytes > std::numeric_limits<std::size_t>::max()) {
        ShowBlockWarning(fmt::format(
            "Block of {} x {} x {} samples does not fit into memory ({} bytes available); the "
            "block is left out.\nFile: {}",
            nx, ny, nz, budgetBytes, path));
        return;
    }
    // Set only once the size is accepted, so a refused block keeps counts of 0.
    m_nSamplesX = nx;
    m_nSamplesY = ny;
    m_nSamplesZ = nz;
    try {
        // The zero fill is what samples absent from the file keep.
        m_Samples.assign(static_cast<std::size_t>(count), math::Vector4(0.0f, 0.0f, 0.0f, 0.0f));
    } catch (const std::bad_alloc&) {
        // The counts return to 0 to match the empty array.
        m_nSamplesX = m_nSamplesY = m_nSamplesZ = 0;
        ShowBlockWarning(fmt::format(
            "Block of {} x {} x {} samples does not fit into memory; the block is left out.\n"
            "File: {}",
            nx, ny, nz, path));
        return;
    }

    const std::uint64_t dataBytes = fileSize - kHeaderBytes;
    // Bytes beyond the float4 data are ignored. A header with a zero count needs 0 bytes, so it
    // passes here and counts as loaded.
    if (dataBytes >= bytes) {
        const std::size_t got = std::fread(m_Samples.data(), 1, static_cast<std::size_t>(bytes), f);
        if (got == bytes) {
            m_bLoaded = true;
            return;
        }
        // The file shrank under us: read what is there as float3 below.
        std::fill(m_Samples.begin(), m_Samples.end(), math::Vector4(0.0f, 0.0f, 0.0f, 0.0f));
    }

    // Fewer than nx * ny * nz float4 records: the data read again as float3 records, a chunk at
    // a time; records the file does not hold stay zero.
    std::fseek(f, long(kHeaderBytes), SEEK_SET);
    // Whole records only, capped at the array's size. Ten samples need 160 bytes as float4; with
    // 100 bytes of data, 8 are read as float3 and the last 2 stay zero.
    const std::size_t records =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, dataBytes / 12));
    constexpr std::size_t kChunk = 4096;
    math::Vector3 chunk[kChunk];
    for (std::size_t done = 0; done < records;) {
        const std::size_t want = std::min(kChunk, records - done);
        const std::size_t got = std::fread(chunk, sizeof(math::Vector3), want, f);
        for (std::size_t i = 0; i < got; ++i) {
            const math::Vector3& v = chunk[i];
            m_Samples[done + i] = math::Vector4(v.x, v.y, v.z, Vec3Length(v));
        }
        done += got;
        // A short read ends the loop without failing the block: the samples not reached stay zero
        // and it still counts as loaded.
        if (got < want) {
            break;
        }
    }
    m_bLoaded = true;
}

FieldBlock::~FieldBlock() = default;

std::uint64_t FieldBlock::GetSampleCount() const {
    // Widening the first factor makes the whole product 64-bit; 2048 x 2048 x 2048 is 2^33 and
    // would wrap to 0 in 32 bits.
    return std::uint64_t(m_nSamplesX) * m_nSamplesY * m_nSamplesZ;
}

// clang-format off
const std::uint16_t kBlockBoxIndices[36] = {
    0, 1, 3,  1, 2, 3,   // z0
    5, 4, 6,  4, 7, 6,   // z1
    1, 5, 2,  5, 6, 2,   // x1
    4, 0, 7,  0, 3, 7,   // x0
    3, 2, 7,  2, 6, 7,   // y1
    4, 5, 0,  5, 1, 0,   // y0
};
// clang-format on

void GetBlockCorners(const math::Vector3& a, const math::Vector3& b, math::Vector3 out[8]) {
    out[0] = math::Vector3(a.x, a.y, a.z);
    out[1] = math::Vector3(b.x, a.y, a.z);
    out[2] = math::Vector3(b.x, b.y, a.z);
    out[3] = math::Vector3(a.x, b.y, a.z);
    out[4] = math::Vector3(a.x, a.y, b.z);
    out[5] = math::Vector3(b.x, a.y, b.z);
    out[6] = math::Vector3(b.x, b.y, b.z);
    out[7] = math::Vector3(a.x, b.y, b.z);
}
