// Effects: our own file format, GLSL 4.50 plus declarations.
//
// An effect file is GLSL source (shared code, with stage code under `#ifdef VERTEX_SHADER` and
// `#ifdef FRAGMENT_SHADER`) plus declaration lines that the loader reads and blanks out:
//
//   #pragma parameter float    fStepSize
//   #pragma parameter float4   f4FieldSize
//   #pragma parameter float4   g_v4Weights[8]
//   #pragma parameter float4x4 mWorldViewProj
//   #pragma parameter texture  tVField3D  type=3d filter=linear address=clamp
//   #pragma technique tDisplace
//   #pragma pass vs=vsParticle fs=psEuler     targets=1
//   #pragma pass vs=vsParticle fs=psEulerDir  targets=2 defines=EULER,DIRECTIONS
//   #pragma technique tRenderPoints
//   #pragma pass vs=vsPoints fs=psPoints blend=add zwrite=off pointsprite=on
//
// Parameters: float, float2, float3, float4, float4x4, int, bool (optionally arrays `name[N]`)
// and texture. The loader declares them as uniforms; the body must not declare them again.
// Textures get texture units 0, 1, ... in declaration order and carry their sampler states:
// type=2d|3d|cube (2d), filter= / minfilter= / magfilter= point|linear, mipfilter=
// none|point|linear, address= / addressu= / addressv= / addressw= wrap|mirror|clamp|border;
// unset states keep the device defaults (point, no mip filter, wrap). A texture parameter is a
// GLSL sampler of the same name.
//
// Techniques hold passes, addressed by index. A pass names its entry functions (vs=, fs=), the
// number of colour targets it writes (targets=1..4), defines of its own (defines=A,B,N=4; a
// define without a value is 1) and the render states it sets; a pass sets only what it
// declares: zenable, zwrite, alphatest, pointsprite, pointscale (on|off), zfunc, alphafunc
// (never|less|equal|lessequal|greater|notequal|greaterequal|always), blend (on|off, or add =
// one+one, alpha = srcalpha+invsrcalpha), srcblend, destblend (zero|one|srccolor|invsrccolor|
// srcalpha|invsrcalpha|destalpha|invdestalpha|destcolor|invdestcolor), blendop (add|subtract|
// revsubtract|min|max), alpharef (0..255), cull (none|cw|ccw), fillmode (point|wireframe|solid),
// pointsize, pointsizemin, pointsizemax (pixels), colorwrite (letters of rgba, none, or 0..15).
// A value may be a macro name ("filter=SAMPLE_MODE" with SAMPLE_MODE=Linear). Declarations
// follow #ifdef/#ifndef/#else/#endif and #define/#undef of the file and the compile's macros;
// they are not allowed under #if/#elif. A long declaration may continue with '\'.
//
// Each pass compiles into one program whose stages are: `#version 450 core`; VERTEX_SHADER or
// FRAGMENT_SHADER; the compile's macros and the pass's defines as #defines; the prelude; the
// parameter uniforms; the body; a generated main(). The prelude gives HLSL-style aliases
// (float2..float4, float2x2..float4x4, int2..int4, lerp, frac, saturate), `mul`, the sampling
// helpers tex2D, tex2Dlod, tex3D, tex3Dlod, texCUBE, VARYING (out in the vertex stage, in in
// the fragment stage), the vertex attribute qualifiers ATTR_POSITION, ATTR_NORMAL,
// ATTR_COLOR0/1, ATTR_TEXCOORD0..7, ATTR_PSIZE (vertex stage, `ATTR_POSITION vec4 aPos;`) and
// the device constants block (dxTarget, dxAlphaTest, dxPoint). Names starting with "dx" and an
// upper-case letter belong to the generated code.
//
// Entry functions: the vertex entry is `void vs()` and writes gl_Position and its VARYING
// outputs; it may write gl_PointSize, otherwise the render state PointSize applies (clamped to
// PointSizeMin..PointSizeMax either way). The generated main then adds the half pixel of render
// target 0 to gl_Position (vertically a hair less, see EffectParser.cpp). The fragment entry of a
// one-target pass is `vec4 fs()`; with N > 1 targets it is `void fs(out vec4 c0, ..., out vec4
// cN-1)`. The original's fixed-function alpha test (AlphaTestEnable, AlphaRef, AlphaFunc) applies
// to the alpha of target 0: while it is on, draws use a variant of the pass's program whose main
// discards the failing fragments (built when first needed; a discard slows every fragment, so the
// plain program serves all other draws). The variant is chosen from the device's state at BeginPass
// and CommitChanges.
//
// Compilation: creation compiles and links every distinct program of the effect in one batch,
// spread over worker contexts of the device (ProgramCompiler.h), and draws nothing. The
// driver's own code for a draw (llvmpipe generates it per program and per render state: target
// and texture formats, vertex layout, sampler, blend and depth states) is built at the first
// draw in each state; a trial draw at creation cannot know those states, so it built code that
// real draws mostly did not use, and cost several seconds per start on a cold shader cache.
//
// Matrices: SetMatrix(M) uploads M so that the GLSL matrix equals the original's (row-major,
// row vectors): `mul(v, M)` = v * M, `mul(M, v)` = M * v (column), `mul(A, B)` = A * B. Note
// that `M[i]` in GLSL is column i, not row i. SetMatrixTranspose(M) uploads M transposed.
//
// Compiler messages name the effect file's own lines ("particle.fx(42,7): error: ..."); messages
// about generated code name the pass declaration's line.
#include "platform/gfx/Effect.h"

#include "platform/gfx/Device.h"
#include "platform/gfx/EffectParser.h"
#include "platform/gfx/GLInfoLog.h"
#include "platform/os/Paths.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <epoxy/gl.h>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace gfx {

namespace {

/// One linked program and what the effect knows about its uniforms.
struct ProgramVariant {
    GLuint program = 0;
    std::vector<GLint> locations;        // per parameter; -1 when the compiler dropped it
    std::vector<std::uint64_t> uploaded; // the value serial last uploaded, per parameter
};

/// The program of one or more identical passes: without the alpha test (built at creation) and
/// with it (built when a draw first needs it).
struct ProgramSlot {
    ProgramVariant variants[2];
    const EffectPassDesc* pass = nullptr;
    std::string where;
    bool alphaFailed = false;
};

struct ParamValue {
    std::vector<float> floats; // float kinds; matrices as GLSL column-major memory
    std::vector<int> ints;     // int and bool
    Ref<BaseTexture> texture;
    std::uint64_t serial = 1;
};

constexpr std::size_t kSamplerStates = static_cast<std::size_t>(SamplerState::Count);

bool IsFloatKind(EffectParamType t) {
    return t != EffectParamType::Int && t != EffectParamType::Bool && t != EffectParamType::Texture;
}

} // namespace

struct Effect::Impl {
    Device* device = nullptr;
    EffectDesc desc;
    std::vector<ProgramSlot> programs;
    std::vector<std::vector<unsigned>> passPrograms; // [technique][pass] -> programs index
    std::vector<ParamValue> values;
    std::uint64_t nextSerial = 2;

    int technique = 0;
    bool begun = false;
    int activePass = -1;
    std::vector<EffectStateSetting> savedStates;
    std::vector<std::array<std::uint32_t, kSamplerStates>> savedSamplers;
    std::vector<Ref<BaseTexture>> savedTextures;
    unsigned savedProgram = 0;

    ~Impl() {
        for (ProgramSlot& p : programs) {
            for (ProgramVariant& v : p.variants) {
                if (v.program != 0) {
                    device->ForgetProgram(v.program);
                    glDeleteProgram(v.program);
                }
            }
        }
    }

    ParamValue* Param(EffectHandle h, const EffectParamDesc** d) {
        if (h.kind() != EffectHandle::Kind::Parameter || h.index() < 0 ||
            h.index() >= static_cast<int>(values.size())) {
            return nullptr;
        }
        *d = &desc.parameters[static_cast<std::size_t>(h.index())];
        return &values[static_cast<std::size_t>(h.index())];
    }

    void Touch(ParamValue& v) { v.serial = nextSerial++; }

    /// Writes `n` numbers starting at flat index `first`, converting to the parameter's kind.
    template <class T>
    HRESULT Write(EffectHandle h, std::size_t first, const T* data, std::size_t n) {
        const EffectParamDesc* d = nullptr;
        ParamValue* v = Param(h, &d);
        if (!v || d->type == EffectParamType::Texture) {
            return E_INVALIDARG;
        }
        if (IsFloatKind(d->type)) {
            for (std::size_t i = 0; i < n && first + i < v->floats.size(); ++i) {
                v->floats[first + i] = static_cast<float>(data[i]);
            }
        } else {
            for (std::size_t i = 0; i < n && first + i < v->ints.size(); ++i) {
                v->ints[first + i] = d->type == EffectParamType::Bool ? (data[i] != T(0) ? 1 : 0)
                                                                      : static_cast<int>(data[i]);
            }
        }
        Touch(*v);
        return S_OK;
    }

    HRESULT WriteMatrices(EffectHandle h, const math::Matrix* m, unsigned count, bool transpose) {
        const EffectParamDesc* d = nullptr;
        ParamValue* v = Param(h, &d);
        if (!v || d->type != EffectParamType::Float4x4 || (count > 0 && !m)) {
            return E_INVALIDARG;
        }
        unsigned n = std::min(count, d->Elements());
        for (unsigned e = 0; e < n; ++e) {
            float* out = &v->floats[e * 16];
            for (int c = 0; c < 4; ++c) {
                for (int r = 0; r < 4; ++r) {
                    // GLSL column c, row r: the original's M[r][c] (or M[c][r] transposed).
                    out[c * 4 + r] = transpose ? m[e].m[c][r] : m[e].m[r][c];
                }
            }
        }
        Touch(*v);
        return S_OK;
    }

    void Upload(ProgramVariant& slot) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const EffectParamDesc& d = desc.parameters[i];
            ParamValue& v = values[i];
            GLint loc = slot.locations[i];
            if (loc < 0 || slot.uploaded[i] == v.serial || d.type == EffectParamType::Texture) {
                continue;
            }
            GLsizei n = static_cast<GLsizei>(d.Elements());
            switch (d.type) {
            case EffectParamType::Float:
                glProgramUniform1fv(slot.program, loc, n, v.floats.data());
                break;
            case EffectParamType::Float2:
                glProgramUniform2fv(slot.program, loc, n, v.floats.data());
                break;
            case EffectParamType::Float3:
                glProgramUniform3fv(slot.program, loc, n, v.floats.data());
                break;
            case EffectParamType::Float4:
                glProgramUniform4fv(slot.program, loc, n, v.floats.data());
                break;
            case EffectParamType::Float4x4:
                glProgramUniformMatrix4fv(slot.program, loc, n, GL_FALSE, v.floats.data());
                break;
            case EffectParamType::Int:
            case EffectParamType::Bool:
                glProgramUniform1iv(slot.program, loc, n, v.ints.data());
                break;
            case EffectParamType::Texture:
                break;
            }
            slot.uploaded[i] = v.serial;
        }
    }

    void PushTextures() {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const EffectParamDesc& d = desc.parameters[i];
            if (d.type != EffectParamType::Texture) {
                continue;
            }
            device->SetTexture(d.unit, values[i].texture.Get());
            for (std::size_t s = 0; s < kSamplerStates; ++s) {
                device->SetSamplerState(d.unit, static_cast<SamplerState>(s), d.sampler[s]);
            }
        }
    }

    ProgramSlot& ActiveProgram() {
        return programs[passPrograms[static_cast<std::size_t>(technique)]
                                    [static_cast<std::size_t>(activePass)]];
    }

    bool BuildAlphaVariant(ProgramSlot& slot);

    /// The variant for the device's current alpha-test state, selected on the device.
    ProgramVariant& SelectVariant(ProgramSlot& slot) {
        bool alpha = device->GetRenderState(RenderState::AlphaTestEnable) != 0;
        if (alpha && slot.variants[1].program == 0 && !slot.alphaFailed) {
            slot.alphaFailed = !BuildAlphaVariant(slot);
        }
        ProgramVariant& v = slot.variants[alpha && !slot.alphaFailed ? 1 : 0];
        device->SetProgram(v.program);
        return v;
    }
};

namespace {

/// Adds the lines of `text` that `messages` does not hold yet (one body error would otherwise
/// repeat once for every pass).
void AppendUnique(std::string& messages, std::vector<std::string>& seen, const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && std::find(seen.begin(), seen.end(), line) == seen.end()) {
            seen.push_back(line);
            messages += line;
            messages += '\n';
        }
    }
}

/// Compiles and links `vs` and `fs`; the info logs (mapped) go to *pLog.
GLuint BuildProgram(const EffectDesc& desc, const ProgramSlot& slot, const std::string& vs,
                    const std::string& fs, std::string* pLog) {
    GLuint shaders[2] = {glCreateShader(GL_VERTEX_SHADER), glCreateShader(GL_FRAGMENT_SHADER)};
    const std::string* sources[2] = {&vs, &fs};
    bool ok = true;
    GLuint program = glCreateProgram();
    for (int i = 0; i < 2; ++i) {
        const char* src = sources[i]->c_str();
        glShaderSource(shaders[i], 1, &src, nullptr);
        glCompileShader(shaders[i]);
        GLint status = 0;
        glGetShaderiv(shaders[i], GL_COMPILE_STATUS, &status);
        ok = ok && status == GL_TRUE;
        *pLog += MapCompilerLog(ReadGLInfoLog(shaders[i], false), desc, *slot.pass, slot.where);
        glAttachShader(program, shaders[i]);
    }
    if (ok) {
        glLinkProgram(program);
        GLint status = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &status);
        ok = status == GL_TRUE;
        *pLog += MapCompilerLog(ReadGLInfoLog(program, true), desc, *slot.pass, slot.where);
    }
    for (GLuint sh : shaders) {
        glDetachShader(program, sh);
        glDeleteShader(sh);
    }
    if (!ok) {
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

void ResolveLocations(const EffectDesc& desc, ProgramVariant& v) {
    v.uploaded.assign(desc.parameters.size(), 0);
    v.locations.clear();
    for (const EffectParamDesc& d : desc.parameters) {
        v.locations.push_back(d.type == EffectParamType::Texture
                                  ? -1
                                  : glGetUniformLocation(v.program, d.name.c_str()));
    }
}

} // namespace

bool Effect::Impl::BuildAlphaVariant(ProgramSlot& slot) {
    std::string log;
    GLuint program =
        BuildProgram(desc, slot, GenerateStageSource(desc, *slot.pass, EffectStage::Vertex),
                     GenerateStageSource(desc, *slot.pass, EffectStage::Fragment, true), &log);
    if (program == 0) {
        // The same pass compiled without the test, so this is not expected; draw without it.
        std::fprintf(stderr, "gfx: the alpha-test program of %s, %s failed:\n%s",
                     desc.sourceName.c_str(), slot.where.c_str(), log.c_str());
        return false;
    }
    ProgramVariant& v = slot.variants[1];
    v.program = program;
    LabelObject(GL_PROGRAM, program,
                fmt::format("{} {} (alpha test)", desc.sourceName, slot.where));
    ResolveLocations(desc, v);
    return true;
}

Effect::Effect(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Effect::~Effect() = default;

std::uint32_t Effect::AddRef() { return ++m_refs; }

std::uint32_t Effect::Release() {
    std::uint32_t left = --m_refs;
    if (left == 0) {
        delete this;
    }
    return left;
}

const std::string& Effect::GetName() const { return m_impl->desc.sourceName; }

EffectHandle Effect::GetTechniqueByName(std::string_view name) const {
    const auto& t = m_impl->desc.techniques;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i].name == name) {
            return {EffectHandle::Kind::Technique, static_cast<int>(i)};
        }
    }
    return nullptr;
}

EffectHandle Effect::GetParameterByName(std::string_view name) const {
    const auto& p = m_impl->desc.parameters;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i].name == name) {
            return {EffectHandle::Kind::Parameter, static_cast<int>(i)};
        }
    }
    return nullptr;
}

EffectHandle Effect::GetTechnique(unsigned index) const {
    if (index >= m_impl->desc.techniques.size()) {
        return nullptr;
    }
    return {EffectHandle::Kind::Technique, static_cast<int>(index)};
}

unsigned Effect::GetPassCount(EffectHandle technique) const {
    if (technique.kind() != EffectHandle::Kind::Technique || technique.index() < 0 ||
        technique.index() >= static_cast<int>(m_impl->desc.techniques.size())) {
        return 0;
    }
    return static_cast<unsigned>(
        m_impl->desc.techniques[static_cast<std::size_t>(technique.index())].passes.size());
}

HRESULT Effect::SetTechnique(EffectHandle technique) {
    if (technique.kind() != EffectHandle::Kind::Technique || technique.index() < 0 ||
        technique.index() >= static_cast<int>(m_impl->desc.techniques.size()) || m_impl->begun) {
        return E_FAIL;
    }
    m_impl->technique = technique.index();
    return S_OK;
}

EffectHandle Effect::GetCurrentTechnique() const {
    return {EffectHandle::Kind::Technique, m_impl->technique};
}

HRESULT Effect::Begin(unsigned* passes, unsigned /*flags*/) {
    Impl& m = *m_impl;
    if (m.begun) {
        return E_FAIL;
    }
    const EffectTechniqueDesc& t = m.desc.techniques[static_cast<std::size_t>(m.technique)];
    m.savedStates.clear();
    for (const EffectPassDesc& p : t.passes) {
        for (const EffectStateSetting& s : p.states) {
            bool known =
                std::any_of(m.savedStates.begin(), m.savedStates.end(),
                            [&](const EffectStateSetting& e) { return e.state == s.state; });
            if (!known) {
                m.savedStates.push_back({s.state, m.device->GetRenderState(s.state)});
            }
        }
    }
    m.savedSamplers.assign(m.desc.textureCount, {});
    m.savedTextures.assign(m.desc.textureCount, nullptr);
    for (unsigned u = 0; u < m.desc.textureCount; ++u) {
        for (std::size_t s = 0; s < kSamplerStates; ++s) {
            m.savedSamplers[u][s] = m.device->GetSamplerState(u, static_cast<SamplerState>(s));
        }
        BaseTexture* tex = nullptr;
        m.device->GetTexture(u, &tex);
        m.savedTextures[u] = Ref<BaseTexture>::Adopt(tex);
    }
    m.savedProgram = m.device->GetProgram();
    m.begun = true;
    m.activePass = -1;
    if (passes) {
        *passes = static_cast<unsigned>(t.passes.size());
    }
    return S_OK;
}

HRESULT Effect::BeginPass(unsigned pass) {
    Impl& m = *m_impl;
    const EffectTechniqueDesc& t = m.desc.techniques[static_cast<std::size_t>(m.technique)];
    // A BeginPass without the EndPass of the previous pass switches passes.
    if (!m.begun || pass >= t.passes.size()) {
        return E_FAIL;
    }
    m.activePass = static_cast<int>(pass);
    for (const EffectStateSetting& s : t.passes[pass].states) {
        m.device->SetRenderState(s.state, s.value);
    }
    ProgramVariant& v = m.SelectVariant(m.ActiveProgram());
    m.PushTextures();
    m.Upload(v);
    return S_OK;
}

HRESULT Effect::CommitChanges() {
    Impl& m = *m_impl;
    if (m.activePass < 0) {
        return E_FAIL;
    }
    ProgramVariant& v = m.SelectVariant(m.ActiveProgram());
    m.PushTextures();
    m.Upload(v);
    return S_OK;
}

HRESULT Effect::EndPass() {
    if (m_impl->activePass < 0) {
        return E_FAIL;
    }
    m_impl->activePass = -1;
    return S_OK;
}

HRESULT Effect::End() {
    Impl& m = *m_impl;
    if (!m.begun) {
        return E_FAIL;
    }
    for (const EffectStateSetting& s : m.savedStates) {
        m.device->SetRenderState(s.state, s.value);
    }
    for (unsigned u = 0; u < m.savedSamplers.size(); ++u) {
        for (std::size_t s = 0; s < kSamplerStates; ++s) {
            m.device->SetSamplerState(u, static_cast<SamplerState>(s), m.savedSamplers[u][s]);
        }
        m.device->SetTexture(u, m.savedTextures[u].Get());
    }
    m.device->SetProgram(m.savedProgram);
    m.savedTextures.clear();
    m.begun = false;
    m.activePass = -1;
    return S_OK;
}

HRESULT Effect::SetFloat(EffectHandle parameter, float value) {
    return m_impl->Write(parameter, 0, &value, 1);
}

HRESULT Effect::SetInt(EffectHandle parameter, int value) {
    return m_impl->Write(parameter, 0, &value, 1);
}

HRESULT Effect::SetBool(EffectHandle parameter, bool value) {
    int v = value ? 1 : 0;
    return m_impl->Write(parameter, 0, &v, 1);
}

HRESULT Effect::SetVector(EffectHandle parameter, const math::Vector4& value) {
    const EffectParamDesc* d = nullptr;
    if (!m_impl->Param(parameter, &d) || d->type == EffectParamType::Float4x4) {
        return E_INVALIDARG;
    }
    const float v[4] = {value.x, value.y, value.z, value.w};
    return m_impl->Write(parameter, 0, v, std::min(d->Components(), 4u));
}

HRESULT Effect::SetFloatArray(EffectHandle parameter, const float* values, unsigned count) {
    if (count > 0 && !values) {
        return E_INVALIDARG;
    }
    return m_impl->Write(parameter, 0, values, count);
}

HRESULT Effect::SetVectorArray(EffectHandle parameter, const math::Vector4* values,
                               unsigned count) {
    const EffectParamDesc* d = nullptr;
    if (!m_impl->Param(parameter, &d) || d->type == EffectParamType::Float4x4 ||
        (count > 0 && !values)) {
        return E_INVALIDARG;
    }
    unsigned comps = d->Components();
    for (unsigned e = 0; e < std::min(count, d->Elements()); ++e) {
        const float v[4] = {values[e].x, values[e].y, values[e].z, values[e].w};
        HRESULT hr = m_impl->Write(parameter, e * comps, v, comps);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT Effect::SetMatrix(EffectHandle parameter, const math::Matrix& value) {
    return m_impl->WriteMatrices(parameter, &value, 1, false);
}

HRESULT Effect::SetMatrixTranspose(EffectHandle parameter, const math::Matrix& value) {
    return m_impl->WriteMatrices(parameter, &value, 1, true);
}

HRESULT Effect::SetMatrixArray(EffectHandle parameter, const math::Matrix* values, unsigned count) {
    return m_impl->WriteMatrices(parameter, values, count, false);
}

HRESULT Effect::SetTexture(EffectHandle parameter, BaseTexture* texture) {
    const EffectParamDesc* d = nullptr;
    ParamValue* v = m_impl->Param(parameter, &d);
    if (!v || d->type != EffectParamType::Texture) {
        return E_INVALIDARG;
    }
    const GLenum expected = d->textureType == EffectTextureType::Texture3D ? GL_TEXTURE_3D
                            : d->textureType == EffectTextureType::Cube    ? GL_TEXTURE_CUBE_MAP
                                                                           : GL_TEXTURE_2D;
    if (texture && texture->GLTarget() != expected) {
        // A sampler of another type would read nothing but zeros.
        static const char* const kTypes[] = {"2d", "3d", "cube"};
        std::fprintf(stderr, "gfx: %s: texture '%s' set on '%s', which is declared type=%s\n",
                     m_impl->desc.sourceName.c_str(), texture->GetDebugName().c_str(),
                     d->name.c_str(), kTypes[static_cast<int>(d->textureType)]);
        return E_INVALIDARG;
    }
    v->texture = texture;
    m_impl->Touch(*v);
    return S_OK;
}

HRESULT Effect::OnLostDevice() {
    // Default-pool textures are released and re-created around a reset, so their owners set
    // them again; managed ones survive it and stay set.
    for (ParamValue& v : m_impl->values) {
        if (v.texture && v.texture->GetPool() == Pool::Default) {
            v.texture = nullptr;
            m_impl->Touch(v);
        }
    }
    return S_OK;
}

HRESULT Effect::OnResetDevice() { return S_OK; }

HRESULT CreateEffect(Device* device, std::string_view text, std::string_view sourceName,
                     const EffectMacro* macros, Effect** out, std::string* messages) {
    std::string localMessages;
    std::string& msgs = messages ? *messages : localMessages;
    msgs.clear();
    if (!out) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    if (!device) {
        return E_INVALIDARG;
    }
    auto impl = std::make_unique<Effect::Impl>();
    impl->device = device;
    if (!ParseEffect(text, sourceName, macros, impl->desc, msgs)) {
        return E_FAIL;
    }
    const EffectDesc& desc = impl->desc;

    // Every distinct program once (passes that differ only in their render states share one),
    // all of them in one batch: the device spreads the compiles over worker contexts.
    std::map<std::pair<std::string, std::string>, unsigned> programOf;
    std::vector<ProgramSource> sources;
    struct PendingProgram {
        const EffectPassDesc* pass;
        std::string where;
    };
    std::vector<PendingProgram> pending;
    impl->passPrograms.resize(desc.techniques.size());
    for (std::size_t t = 0; t < desc.techniques.size(); ++t) {
        const EffectTechniqueDesc& tech = desc.techniques[t];
        for (std::size_t p = 0; p < tech.passes.size(); ++p) {
            const EffectPassDesc& pass = tech.passes[p];
            ProgramSource source{GenerateStageSource(desc, pass, EffectStage::Vertex),
                                 GenerateStageSource(desc, pass, EffectStage::Fragment)};
            auto [it, added] = programOf.emplace(std::make_pair(source.vertex, source.fragment),
                                                 static_cast<unsigned>(sources.size()));
            if (added) {
                sources.push_back(std::move(source));
                pending.push_back({&pass, fmt::format("technique '{}', pass {}", tech.name, p)});
            }
            impl->passPrograms[t].push_back(it->second);
        }
    }

    const std::vector<BuiltProgram> built = device->BuildPrograms(sources);
    std::vector<std::string> seen;
    bool ok = true;
    for (std::size_t i = 0; i < built.size(); ++i) {
        const PendingProgram& pp = pending[i];
        for (const std::string* log : {&built[i].vertexLog, &built[i].fragmentLog,
                                       &built[i].linkLog}) {
            if (!log->empty()) {
                AppendUnique(msgs, seen, MapCompilerLog(*log, desc, *pp.pass, pp.where));
            }
        }
        ok = ok && built[i].program != 0;
        ProgramSlot slot;
        slot.pass = pp.pass;
        slot.where = pp.where;
        slot.variants[0].program = built[i].program;
        if (built[i].program != 0) {
            LabelObject(GL_PROGRAM, built[i].program,
                        fmt::format("{} {}", desc.sourceName, pp.where));
        }
        impl->programs.push_back(std::move(slot));
    }
    if (!ok) {
        return E_FAIL; // impl's destructor deletes the programs that were built
    }

    impl->values.resize(desc.parameters.size());
    for (std::size_t i = 0; i < desc.parameters.size(); ++i) {
        const EffectParamDesc& d = desc.parameters[i];
        std::size_t n = static_cast<std::size_t>(d.Components()) * d.Elements();
        if (IsFloatKind(d.type)) {
            impl->values[i].floats.assign(n, 0.0f);
        } else if (d.type != EffectParamType::Texture) {
            impl->values[i].ints.assign(n, 0);
        }
    }
    for (ProgramSlot& slot : impl->programs) {
        ResolveLocations(desc, slot.variants[0]);
    }
    *out = new Effect(std::move(impl));
    return S_OK;
}

HRESULT CreateEffectFromFile(Device* device, std::string_view path, const EffectMacro* macros,
                             Effect** out, std::string* messages) {
    std::string resolved = os::ResolvePath(path);
    std::ifstream in(resolved, std::ios::binary);
    if (!in || !os::IsReadableFile(resolved)) {
        if (out) {
            *out = nullptr;
        }
        if (messages) {
            *messages = fmt::format("{}: error: cannot open the file\n", os::FileName(path));
        }
        return E_FAIL;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string_view source = text.view();
    if (source.starts_with("\xEF\xBB\xBF")) {
        source.remove_prefix(3); // an editor's UTF-8 byte order mark
    }
    return CreateEffect(device, source, os::FileName(path), macros, out, messages);
}

} // namespace gfx
