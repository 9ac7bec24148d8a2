/*
 * Keeps the tracer and emitter settings of a project, stores them as a packed record of fixed
 * size, and runs the emitters that push pressure into the solver. Parse checks a record before it
 * assigns from it, and Serialize writes the same layout. Loading, saving and resizing all replace
 * the emitter list, so running emitters do not survive them. During a run, UpdateEmitters reseeds
 * an emitter whose life has reached 0, reports its strength and position, and then ages it by one
 * step.
 */
#include "numerics/navierstokes/NSProject.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "numerics/navierstokes/NavierStokes2D.h"
#include "platform/os/Files.h"
#include "platform/os/Paths.h"
#include "platform/os/Rand.h"

namespace {

// Appends the object's bytes as they lie in memory, so the argument's type fixes the field's width
// and the machine fixes the byte order.
template <class T> void Put(std::vector<std::uint8_t>& out, const T& v) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), b, b + sizeof(T));
}

// memcpy is needed because fields such as the one at offset 15 are unaligned. There is no bounds
// check; the caller must have tested the size.
template <class T> T Get(std::span<const std::uint8_t> bytes, std::size_t offset) {
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof(T));
    return v;
}

bool Fail(std::string* pError, std::string text) {
    if (pError) {
        *pError = std::move(text);
    }
    return false;
}

} // namespace

NSProject::NSProject() { New(); }

void NSProject::New() {
    m_strName = "noname.nsp";
    m_bOption1 = 0;
    m_fTracerX = m_fTracerY = 0.0f;
    m_bEmittersOn = false;
    m_iOption2 = 16;
    m_bOption3 = 0;
    m_bOption4 = 1;
    std::fill(std::begin(m_fMargins), std::end(m_fMargins), 0.0f);
    m_iLifeMin = 200;
    m_iLifeMax = 1000;
    m_iFadeIn = 50;
    m_iFadeOut = 150;
    m_iShape = 0;
    m_fRadius = 0.3f;
    m_iEmitterCount = 80;
    // Must come after the count is set, since the list is sized from it.
    ResetEmitters();
}

void NSProject::ResetEmitters() { SetEmitterCount(m_iEmitterCount); }

// Clears every running emitter, even when the count stays the same.
void NSProject::SetEmitterCount(std::int32_t n) {
    n = std::clamp(n, 0, kNSProjectMaxEmitters);
    m_iEmitterCount = n;
    m_Emitters.assign(std::size_t(n), NSEmitter{});
}

// The order and widths here have to agree with the fixed offsets in Parse: the magic fills bytes 0
// to 9, the version starts at 10, the margins at 34, and the radius ends at 74.
std::vector<std::uint8_t> NSProject::Serialize() const {
    std::vector<std::uint8_t> out;
    out.reserve(kNSProjectFileSize);
    char magic[10] = {};
    std::memcpy(magic, kNSProjectMagic, sizeof(kNSProjectMagic));
    out.insert(out.end(), magic, magic + sizeof(magic));
    Put(out, kNSProjectVersion);
    Put(out, m_bOption1);
    Put(out, m_fTracerX);
    Put(out, m_fTracerY);
    Put(out, std::uint8_t(m_bEmittersOn ? 1 : 0));
    Put(out, m_iEmitterCount);
    Put(out, m_iOption2);
    Put(out, m_bOption3);
    Put(out, m_bOption4);
    for (float m : m_fMargins) {
        Put(out, m);
    }
    Put(out, m_iLifeMin);
    Put(out, m_iLifeMax);
    Put(out, m_iFadeIn);
    Put(out, m_iFadeOut);
    Put(out, m_iShape);
    Put(out, m_fRadius);
    return out;
}

bool NSProject::Parse(std::span<const std::uint8_t> bytes, std::string* pError) {
    // 14 bytes cover the magic and the version, so a short foreign file is reported by its magic
    // before the full size is tested.
    if (bytes.size() < 14) {
        return Fail(pError, "the file is too short for a header");
    }
    char magic[10];
    std::memcpy(magic, bytes.data(), sizeof(magic));
    // Forces an end for strcmp, so the tenth byte of the file has no say in the match.
    magic[9] = '\0';
    if (std::strcmp(magic, kNSProjectMagic) != 0) {
        return Fail(pError, "it is not a Navier-Stokes project file (unknown magic)");
    }
    const float version = Get<float>(bytes, 10);
    // The negated comparison also refuses NaN. Later versions pass and are read with this same
    // layout, ignoring extra bytes.
    if (!(version >= kNSProjectVersion) || !std::isfinite(version)) {
        return Fail(pError, fmt::format("version {} is not supported (0.3 and later)", version));
    }
    if (bytes.size() < kNSProjectFileSize) {
        return Fail(pError, "the file is truncated");
    }
    // Values go into locals first, so a refused file leaves the project as it was.
    const float tracerX = Get<float>(bytes, 15), tracerY = Get<float>(bytes, 19);
    const std::int32_t count = Get<std::int32_t>(bytes, 24);
    float margins[4];
    for (int k = 0; k < 4; ++k) {
        margins[k] = Get<float>(bytes, 34 + 4 * k);
    }
    const std::int32_t lifeMin = Get<std::int32_t>(bytes, 50);
    const std::int32_t lifeMax = Get<std::int32_t>(bytes, 54);
    const std::int32_t fadeIn = Get<std::int32_t>(bytes, 58);
    const std::int32_t fadeOut = Get<std::int32_t>(bytes, 62);
    const float radius = Get<float>(bytes, 70);
    if (!std::isfinite(tracerX) || !std::isfinite(tracerY)) {
        return Fail(pError, "the tracer point is not a number");
    }
    if (count < 0 || count > kNSProjectMaxEmitters) {
        return Fail(pError, fmt::format("the emitter count {} is outside 0 .. {}", count,
                                        kNSProjectMaxEmitters));
    }
    for (float m : margins) {
        if (!(m >= 0.0f && m <= 1.0f)) {
            return Fail(pError, "a margin is outside 0 .. 1");
        }
    }
    // A life of 0 means "seed me" to UpdateEmitters, hence the minimum of 1. A maximum below the
    // minimum is accepted; Seed then uses the minimum.
    if (lifeMin < 1 || lifeMax < 0) {
        return Fail(pError, fmt::format("the emitter life {} .. {} is not positive", lifeMin,
                                        lifeMax));
    }
    // Both fades are divisors in UpdateEmitters.
    if (fadeIn < 1 || fadeOut < 1) {
        return Fail(pError, fmt::format("the fades {} and {} must be at least 1 step", fadeIn,
                                        fadeOut));
    }
    if (!(radius >= 0.0f && radius <= 0.5f)) {
        return Fail(pError, fmt::format("the emitter radius {} is outside 0 .. 0.5", radius));
    }
    m_bOption1 = bytes[14];
    m_fTracerX = tracerX;
    m_fTracerY = tracerY;
    m_bEmittersOn = bytes[23] != 0;
    m_iEmitterCount = count;
    m_iOption2 = Get<std::int32_t>(bytes, 28);
    m_bOption3 = bytes[32];
    m_bOption4 = bytes[33];
    std::copy(std::begin(margins), std::end(margins), m_fMargins);
    m_iLifeMin = lifeMin;
    m_iLifeMax = lifeMax;
    m_iFadeIn = fadeIn;
    m_iFadeOut = fadeOut;
    m_iShape = Get<std::int32_t>(bytes, 66);
    m_fRadius = radius;
    ResetEmitters();
    return true;
}

HRESULT NSProject::Load(const std::string& path, std::string* pError) {
    std::vector<std::uint8_t> bytes;
    if (!os::ReadFileBytes(path, bytes)) {
        Fail(pError, "the file cannot be opened");
        return E_FAIL;
    }
    return Parse(bytes, pError) ? S_OK : E_FAIL;
}

// The target is replaced only by the rename, after both write and close have succeeded; buffered
// data may fail as late as fclose. A given path becomes the project's name even if saving fails,
// and the emitters restart either way.
HRESULT NSProject::Save(const char* pPath) {
    if (pPath) {
        m_strName = pPath;
    }
    const std::string target = os::ResolvePath(m_strName);
    const std::string temporary = target + ".tmp";
    const std::vector<std::uint8_t> bytes = Serialize();
    HRESULT hr = E_FAIL;
    if (std::FILE* f = std::fopen(temporary.c_str(), "wb")) {
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        const bool closed = std::fclose(f) == 0;
        if (written && closed && std::rename(temporary.c_str(), target.c_str()) == 0) {
            hr = S_OK;
        } else {
            std::remove(temporary.c_str());
        }
    }
    ResetEmitters();
    return hr;
}

void NSProject::Seed(NSEmitter& e, int texW, int texH) const {
    std::int32_t life = m_iLifeMin;
    if (m_iLifeMax - m_iLifeMin > 0) {
        // The maximum itself is not drawn: 200 and 1000 give 200 to 999.
        life = m_iLifeMin + os::rand() % (m_iLifeMax - m_iLifeMin);
    }
    e.life = std::uint32_t(life);
    e.age = 0;
    e.brush = std::uint8_t(os::rand() & 3);
    if (m_iShape == 0) {
        const float m0 = m_fMargins[0], m1 = m_fMargins[1], m2 = m_fMargins[2],
                    m3 = m_fMargins[3];
        // Maps the draw to the span between the margins: with 0.1 and 0.3, draw 64 of 128 gives
        // 0.1 + 0.5 * 0.6 = 0.4.
        e.x = m0 + float(os::rand() % texW) / float(texW) * (1.0f - m0 - m1);
        e.y = m2 + float(os::rand() % texH) / float(texH) * (1.0f - m2 - m3);
    } else {
        const float R = m_fRadius;
        // Picks a column of the disc around (0.5, 0.5), then a point on its chord. R = 0.3 and a
        // quarter-width draw give xs = 0.15 and h of about 0.26. max keeps rounding at the rim
        // from passing sqrt a negative number.
        const float xs = R - 2.0f * R * float(os::rand() % texW) / float(texW);
        const float h = std::sqrt(std::max(0.0f, R * R - xs * xs));
        e.x = xs + 0.5f;
        e.y = 0.5f + h - 2.0f * h * float(os::rand()) / float(os::kRandMax);
    }
}

void NSProject::UpdateEmitters(int texW, int texH, const InsertFn& insert) {
    // The sizes are modulo divisors in Seed, so they must be at least 1.
    if (!m_bEmittersOn || texW < 1 || texH < 1) {
        return;
    }
    for (NSEmitter& e : m_Emitters) {
        if (e.life == 0) {
            Seed(e, texW, texH);
        }
        // Rises with age and falls with remaining life. With fades 50 and 150 and a life of 200,
        // age 0 gives 0, age 25 gives 0.5 and age 100 gives about 0.67.
        const float strength = std::min(1.0f, float(e.age) / float(m_iFadeIn)) *
                               std::min(1.0f, float(e.life) / float(m_iFadeOut));
        insert(strength, e.brush, e.x, e.y);
        // Life is unsigned and at least 1 here as long as the minimum life is, so it stops at 0
        // instead of wrapping.
        --e.life;
        ++e.age;
    }
}

void NSProject::UpdateEmitters(NavierStokes2D& solver) {
    // The lambda refers to solver by reference, which is enough because it is called only within
    // this update.
    UpdateEmitters(solver.m_Data.m_iTexW, solver.m_Data.m_iTexH,
                   [&solver](float strength, int brush, float x, float y) {
                       solver.InsertPressure(strength, brush, x, y);
                   });
}
