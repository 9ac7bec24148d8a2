/*
 * Converts NS2D_DATA files between bytes and an NS2DFile record. Parsing runs in file order
 * through a bounds-checked Reader: header, parameters, names, palette, obstacle field, then three
 * optional sections, each led by a presence byte. Sizes are checked against limits and the
 * remaining bytes before memory is reserved, and the caller's record is assigned only after the
 * whole parse succeeds. SerializeNS2DFile writes the same sequence, so a field added or moved in
 * one must change in the other.
 */
#include "numerics/navierstokes/NS2DFile.h"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "platform/os/Text.h"

namespace {

// Sum of the parts before the obstacle field: 42 header bytes, 117 of parameters, 64 for the two
// names and 2048 of palette make 2271. Both layouts reach the same offset, because the older one
// has a filler byte where the current one has the arrows flag.
constexpr std::size_t kObstacleOffset = 2271;

/// A bounds-checked little-endian reader; every read fails once the data run out.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    bool Bytes(void* pOut, std::size_t n) {
        // Comparing with what is left avoids adding n to m_pos, which could overflow. A refused
        // read moves nothing and leaves the output as it was, while m_bOk stays false even if a
        // smaller read fits later.
        if (n > Remaining()) {
            m_bOk = false;
            return false;
        }
        std::memcpy(pOut, m_bytes.data() + m_pos, n);
        m_pos += n;
        return true;
    }
    // Copies raw bytes, so T must be trivially copyable and the host little-endian like the file.
    template <class T> bool Value(T& out) { return Bytes(&out, sizeof(T)); }
    bool Skip(std::size_t n) {
        if (n > Remaining()) {
            m_bOk = false;
            return false;
        }
        m_pos += n;
        return true;
    }
    // m_pos never passes the end, so this subtraction cannot wrap.
    std::size_t Remaining() const { return m_bytes.size() - m_pos; }
    std::size_t Position() const { return m_pos; }
    bool Ok() const { return m_bOk; }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
    bool m_bOk = true;
};

class Writer {
public:
    void Bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        m_out.insert(m_out.end(), b, b + n);
    }
    template <class T> void Value(const T& v) { Bytes(&v, sizeof(T)); }
    std::vector<std::uint8_t>& Out() { return m_out; }

private:
    std::vector<std::uint8_t> m_out;
};

// The result is false in every case, so a parser can store the message and refuse the file in one
// return statement. A null pError just drops the text.
bool Fail(std::string* pError, std::string text) {
    if (pError) {
        *pError = std::move(text);
    }
    return false;
}

bool Finite(float f) { return std::isfinite(f); }

// Accepts only values that later arithmetic can use: UpdateDerived divides by the cell counts and
// by the squared cell sizes, so the domain and grid must be positive.
bool ReadHeader(Reader& r, NS2DHeader& h, std::string* pError) {
    char magic[10];
    if (!r.Bytes(magic, sizeof(magic))) {
        return Fail(pError, "the file is too short for a header");
    }
    // Guarantees that strcmp stops inside the buffer, whatever the tenth byte of the file was.
    magic[9] = '\0';
    if (std::strcmp(magic, kNS2DDataMagic) != 0) {
        return Fail(pError, "it is not an NS2D_DATA file (unknown magic)");
    }
    // The finite test is needed because a NaN version would compare as not greater than the limit
    // and pass.
    if (!r.Value(h.version) || !Finite(h.version) || h.version > kNS2DDataVersion) {
        return Fail(pError, fmt::format("version {} is not supported (up to 1.3)", h.version));
    }
    if (!r.Value(h.width) || !r.Value(h.height) || !r.Value(h.imax) || !r.Value(h.jmax) ||
        !r.Value(h.Re) || !r.Value(h.dtbase) || !r.Value(h.tau)) {
        return Fail(pError, "the file is too short for a header");
    }
    if (!(Finite(h.width) && h.width > 0.0f && Finite(h.height) && h.height > 0.0f)) {
        return Fail(pError, fmt::format("the domain {} x {} is not positive", h.width, h.height));
    }
    // The limit is two below the largest texture side because the grid gets a boundary texel on
    // each side.
    if (h.imax < 2 || h.jmax < 2 || h.imax > kNS2DMaxTextureSide - 2 ||
        h.jmax > kNS2DMaxTextureSide - 2) {
        return Fail(pError, fmt::format("the grid of {} x {} cells is outside 2 .. {}", h.imax,
                                        h.jmax, kNS2DMaxTextureSide - 2));
    }
    if (!(Finite(h.Re) && h.Re > 0.0f)) {
        return Fail(pError, fmt::format("the Reynolds number {} is not positive", h.Re));
    }
    if (!(Finite(h.dtbase) && h.dtbase > 0.0f && Finite(h.tau) && h.tau > 0.0f)) {
        return Fail(pError, "the time step or its safety factor is not positive");
    }
    return true;
}

bool ReadName(Reader& r, std::string& out) {
    // One byte longer than the field and zero-filled, so strlen stops even when all 32 bytes are
    // in use.
    char text[33] = {};
    if (!r.Bytes(text, 32)) {
        return false;
    }
    out = os::AnsiToUtf8(std::string_view(text, std::strlen(text)));
    return true;
}

void WriteName(Writer& w, const std::string& name) {
    char text[32] = {};
    std::size_t n = 0;
    // Stopping at 31 characters leaves at least one zero at the end of the field. UTF-8
    // continuation bytes are skipped, so the two bytes C3 A9 of one accented letter yield a single
    // underscore.
    for (std::size_t i = 0; i < name.size() && n < 31; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            text[n++] = static_cast<char>(c);
        } else if ((c & 0xC0) != 0x80) {
            text[n++] = '_'; // one mark per character outside ASCII
        }
    }
    w.Bytes(text, sizeof(text));
}

bool ReadImage(Reader& r, NS2DImage& image, const char* what, std::string* pError) {
    std::uint8_t present = 0;
    if (!r.Value(present)) {
        return Fail(pError, fmt::format("the file ends before the {} section", what));
    }
    // Clears what the record held before, so an absent section yields an image with no size or
    // texels.
    image = NS2DImage{};
    if (present == 0) {
        return true;
    }
    if (!r.Value(image.width) || !r.Value(image.height)) {
        return Fail(pError, fmt::format("the file ends inside the {} section", what));
    }
    if (image.width == 0 || image.height == 0 || image.width > kNS2DMaxImageSide ||
        image.height > kNS2DMaxImageSide) {
        return Fail(pError, fmt::format("the {} of {} x {} texels is outside 1 .. {}", what,
                                        image.width, image.height, kNS2DMaxImageSide));
    }
    // The product is taken in 64 bits and compared with the remaining data before the resize, so a
    // size that the file cannot back reserves no memory. An image of 16 x 16 texels needs 1024
    // bytes.
    const std::uint64_t bytes = std::uint64_t(image.width) * image.height * 4u;
    if (bytes > r.Remaining()) {
        return Fail(pError, fmt::format("the file ends inside the {} section", what));
    }
    image.present = true;
    image.texels.resize(static_cast<std::size_t>(bytes));
    return r.Bytes(image.texels.data(), image.texels.size());
}

// An absent image is a single zero byte. For a present one the texel array must hold width x
// height x 4 bytes, or a reader would lose its place in the sections that follow.
void WriteImage(Writer& w, const NS2DImage& image) {
    w.Value<std::uint8_t>(image.present ? 1 : 0);
    if (image.present) {
        w.Value(image.width);
        w.Value(image.height);
        w.Bytes(image.texels.data(), image.texels.size());
    }
}

} // namespace

std::size_t NS2DFileSizeWithoutOptions(int imax, int jmax) {
    // Each texel takes 16 bytes, four floats, and the last 3 bytes are the zero presence flags of
    // the two images and the brush. For 126 x 126 cells this gives 2271 + 262144 + 3 = 264418.
    return kObstacleOffset + std::size_t(imax + 2) * std::size_t(jmax + 2) * 16u + 3u;
}

bool ParseNS2DHeader(std::span<const std::uint8_t> bytes, NS2DHeader& out, std::string* pError) {
    Reader r(bytes);
    NS2DHeader h;
    if (!ReadHeader(r, h, pError)) {
        return false;
    }
    out = h;
    return true;
}

bool ParseNS2DFile(std::span<const std::uint8_t> bytes, NS2DFile& out, std::string* pError) {
    Reader r(bytes);
    NS2DHeader h;
    if (!ReadHeader(r, h, pError)) {
        return false;
    }
    NS2DFile f;
    f.version = h.version;
    f.width = h.width;
    f.height = h.height;
    f.imax = h.imax;
    f.jmax = h.jmax;
    f.Re = h.Re;
    f.dtbase = h.dtbase;
    f.tau = h.tau;
    // Compared in single precision: a version field of 1.3f is the current layout.
    const bool current = f.version >= kNS2DDataVersion;
    // The reads are chained with && in file order, so the first failure stops the later ones and a
    // single test after the palette covers them all.
    bool ok = r.Value(f.cgIterations) && r.Value(f.cgEpsilon) && r.Value(f.alpha) &&
              r.Value(f.gx) && r.Value(f.gy) && r.Value(f.diffuse) && r.Value(f.tracerDt);
    for (std::int32_t& b : f.boundary) {
        ok = ok && r.Value(b);
    }
    ok = ok && r.Value(f.scenario) && r.Value(f.U0) && r.Value(f.V0) && r.Value(f.vorticityOn) &&
         r.Value(f.vorticityEpsilon) && r.Value(f.vorticityStart);
    for (float& p : f.f4Params) {
        ok = ok && r.Value(p);
    }
    ok = ok && r.Value(f.impulsePass) && r.Value(f.ssPosF) && r.Value(f.ssPosG) &&
         r.Value(f.ssTypeFlag) && r.Value(f.tracerCoefficient) && r.Value(f.unread) &&
         r.Value(f.brightness) && r.Value(f.tool);
    // The older layout has one extra byte here, which is passed over.
    if (!current) {
        ok = ok && r.Skip(1);
    }
    ok = ok && r.Value(f.adaptive) && r.Value(f.brushScale) && r.Value(f.gpuAllowed);
    if (current) {
        ok = ok && r.Value(f.arrows);
    } else {
        // Older files do not store this flag, so arrows are switched on for them.
        f.arrows = 1;
    }
    ok = ok && ReadName(r, f.name1) && ReadName(r, f.name2) &&
         r.Bytes(f.palette.data(), f.palette.size());
    if (!ok) {
        return Fail(pError, "the file ends before the obstacle field");
    }
    if (f.cgIterations < 0 || f.cgIterations > 100000) {
        return Fail(pError, fmt::format("the CG iteration limit {} is outside 0 .. 100000",
                                        f.cgIterations));
    }
    const std::size_t texels = std::size_t(f.imax + 2) * std::size_t(f.jmax + 2);
    // Checked before the resize below, so the array is reserved only if the file really contains
    // it. A 128 x 128 field is 65536 floats.
    if (texels * 16u > r.Remaining()) {
        return Fail(pError, fmt::format("the file ends inside the obstacle field of {} x {} cells",
                                        f.imax, f.jmax));
    }
    f.obstacles.resize(texels * 4u);
    r.Bytes(f.obstacles.data(), texels * 16u);
    if (!ReadImage(r, f.extra, "extra image", pError) ||
        !ReadImage(r, f.overlay, "overlay image", pError)) {
        return false;
    }
    std::uint8_t brushPresent = 0;
    if (!r.Value(brushPresent)) {
        return Fail(pError, "the file ends before the pressure brush section");
    }
    if (brushPresent != 0) {
        if (!r.Value(f.brushWidth) || !r.Value(f.brushHeight)) {
            return Fail(pError, "the file ends inside the pressure brush section");
        }
        if (f.brushWidth > kNS2DMaxImageSide || f.brushHeight > kNS2DMaxImageSide) {
            return Fail(pError, fmt::format("the pressure brush of {} x {} is larger than {}",
                                            f.brushWidth, f.brushHeight, kNS2DMaxImageSide));
        }
        // A brush with one zero side, such as 8 x 0, is accepted: its size is kept but
        // brushPresent stays false and no texels follow.
        if (f.brushWidth != 0 && f.brushHeight != 0) {
            const std::uint64_t brushBytes = std::uint64_t(f.brushWidth) * f.brushHeight * 4u;
            if (brushBytes > r.Remaining()) {
                return Fail(pError, "the file ends inside the pressure brush section");
            }
            f.brushPresent = true;
            f.brush.resize(static_cast<std::size_t>(brushBytes / 4u));
            r.Bytes(f.brush.data(), static_cast<std::size_t>(brushBytes));
        }
    }
    // Catches a failed read whose result was not tested where it was made, as with the obstacle
    // and brush data.
    if (!r.Ok()) {
        return Fail(pError, "the file is truncated");
    }
    out = std::move(f);
    return true;
}

std::vector<std::uint8_t> SerializeNS2DFile(const NS2DFile& f) {
    Writer w;
    char magic[10] = {};
    // The buffer starts out zeroed and is written whole, so the field is 10 bytes long as
    // ReadHeader expects.
    std::memcpy(magic, kNS2DDataMagic, sizeof(kNS2DDataMagic));
    w.Bytes(magic, sizeof(magic));
    // The same test as in ParseNS2DFile, so the record's own version selects the layout and an
    // older file is written back in its older form.
    const bool current = f.version >= kNS2DDataVersion;
    w.Value(f.version);
    w.Value(f.width);
    w.Value(f.height);
    w.Value(f.imax);
    w.Value(f.jmax);
    w.Value(f.Re);
    w.Value(f.dtbase);
    w.Value(f.tau);
    w.Value(f.cgIterations);
    w.Value(f.cgEpsilon);
    w.Value(f.alpha);
    w.Value(f.gx);
    w.Value(f.gy);
    w.Value(f.diffuse);
    w.Value(f.tracerDt);
    for (std::int32_t b : f.boundary) {
        w.Value(b);
    }
    w.Value(f.scenario);
    w.Value(f.U0);
    w.Value(f.V0);
    w.Value(f.vorticityOn);
    w.Value(f.vorticityEpsilon);
    w.Value(f.vorticityStart);
    for (float p : f.f4Params) {
        w.Value(p);
    }
    w.Value(f.impulsePass);
    w.Value(f.ssPosF);
    w.Value(f.ssPosG);
    w.Value(f.ssTypeFlag);
    w.Value(f.tracerCoefficient);
    w.Value(f.unread);
    w.Value(f.brightness);
    w.Value(f.tool);
    if (!current) {
        // Stands in for the byte that the parser skips; its earlier value is not kept in the
        // record.
        w.Value<std::uint8_t>(0);
    }
    w.Value(f.adaptive);
    w.Value(f.brushScale);
    w.Value(f.gpuAllowed);
    if (current) {
        w.Value(f.arrows);
    }
    WriteName(w, f.name1);
    WriteName(w, f.name2);
    w.Bytes(f.palette.data(), f.palette.size());
    // No count is written, so the array must hold exactly (imax + 2) x (jmax + 2) x 4 floats; the
    // reader works out the length from the header.
    w.Bytes(f.obstacles.data(), f.obstacles.size() * sizeof(float));
    WriteImage(w, f.extra);
    WriteImage(w, f.overlay);
    // The sizes are tested too, so an 8 x 0 brush, which has no texels and is not marked present,
    // still gets its section and reads back with the same size.
    const bool brushSection = f.brushPresent || f.brushWidth != 0 || f.brushHeight != 0;
    w.Value<std::uint8_t>(brushSection ? 1 : 0);
    if (brushSection) {
        w.Value(f.brushWidth);
        w.Value(f.brushHeight);
        w.Bytes(f.brush.data(), f.brush.size() * sizeof(float));
    }
    // Out returns a reference, so without the move the whole buffer would be copied.
    return std::move(w.Out());
}
