#pragma once
// Effects: techniques of passes over one GLSL body, with declared parameters and per-pass render
// states. The file format is described at the top of Effect.cpp; parsing and program-source
// generation live in EffectParser.h.
#include "platform/math/Types.h"
#include "platform/os/Result.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace gfx {

class Device;
class BaseTexture;

/// One preprocessor macro handed to an effect compile, as in the original's macro arrays: a list
/// of these ends with a pair of null pointers; a null list means no macros.
struct EffectMacro {
    const char* Name;
    const char* Definition;
};

/// A technique or parameter of one effect, resolved by name once. A null handle (the result of
/// a lookup of an unknown name) compares equal to nullptr and is false.
class EffectHandle {
public:
    constexpr EffectHandle() = default;
    constexpr EffectHandle(std::nullptr_t) {}
    constexpr explicit operator bool() const { return m_index >= 0; }
    constexpr bool operator==(const EffectHandle&) const = default;
    constexpr bool operator==(std::nullptr_t) const { return m_index < 0; }

    // For the effect that issued the handle.
    enum class Kind : std::uint8_t { None, Technique, Parameter };
    constexpr EffectHandle(Kind kind, int index) : m_index(index), m_kind(kind) {}
    constexpr int index() const { return m_index; }
    constexpr Kind kind() const { return m_kind; }

private:
    int m_index = -1;
    Kind m_kind = Kind::None;
};

/// A compiled effect. Reference counted like the device's resources (the count starts at 1).
///
/// Matrices: SetMatrix(M) makes `mul(v, M)` in the shader equal the row-vector product v * M of
/// math::Matrix (translation in row 3); SetMatrixTranspose(M) gives the shader M transposed,
/// i.e. `mul(v, M)` = v * M^T = M * v as a column product.
class Effect {
public:
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    std::uint32_t AddRef();
    std::uint32_t Release();

    EffectHandle GetTechniqueByName(std::string_view name) const;
    EffectHandle GetParameterByName(std::string_view name) const;
    /// Techniques in declaration order (null past the end).
    EffectHandle GetTechnique(unsigned index) const;
    unsigned GetPassCount(EffectHandle technique) const;

    HRESULT SetTechnique(EffectHandle technique);
    EffectHandle GetCurrentTechnique() const;

    /// Starts the current technique: `*passes` receives its pass count. Records every render
    /// state that a pass of the technique sets, and the sampler states of the effect's texture
    /// units; End restores them. `flags` is kept for the original's signature (pass 0).
    HRESULT Begin(unsigned* passes, unsigned flags);
    /// Selects pass `pass` (0-based) of the current technique: its program, its render states,
    /// the textures with their sampler states and every parameter value. Without an EndPass of
    /// the previous pass it switches passes.
    HRESULT BeginPass(unsigned pass);
    /// Pushes parameter changes made inside a pass before the next draw.
    HRESULT CommitChanges();
    HRESULT EndPass();
    HRESULT End();

    HRESULT SetFloat(EffectHandle parameter, float value);
    HRESULT SetInt(EffectHandle parameter, int value);
    HRESULT SetBool(EffectHandle parameter, bool value);
    /// Sets as many components as the parameter has (float..float4).
    HRESULT SetVector(EffectHandle parameter, const math::Vector4& value);
    HRESULT SetFloatArray(EffectHandle parameter, const float* values, unsigned count);
    HRESULT SetVectorArray(EffectHandle parameter, const math::Vector4* values, unsigned count);
    HRESULT SetMatrix(EffectHandle parameter, const math::Matrix& value);
    HRESULT SetMatrixTranspose(EffectHandle parameter, const math::Matrix& value);
    HRESULT SetMatrixArray(EffectHandle parameter, const math::Matrix* values, unsigned count);
    /// Keeps a reference to `texture` (null unbinds) until it is replaced, the device is lost
    /// (default-pool textures), or the effect is released. E_INVALIDARG when the texture's type
    /// (2D, volume, cube) is not the declared one.
    HRESULT SetTexture(EffectHandle parameter, BaseTexture* texture);

    /// Drops the references to default-pool textures set on the effect (they must be free for
    /// a reset; their owners set the re-created ones again); programs, handles, values and
    /// managed textures stay.
    HRESULT OnLostDevice();
    HRESULT OnResetDevice();

    /// The name the effect was created under (file path or the name given with the text).
    const std::string& GetName() const;

    struct Impl;

private:
    friend HRESULT CreateEffect(Device*, std::string_view, std::string_view, const EffectMacro*,
                                Effect**, std::string*);
    explicit Effect(std::unique_ptr<Impl> impl);
    ~Effect();

    std::unique_ptr<Impl> m_impl;
    std::atomic<std::uint32_t> m_refs{1};
};

/// Compiles an effect from text. `sourceName` names it in compiler messages
/// ("particle.fx(42): error: ..."). `messages` (may be null) receives the compiler's errors and
/// warnings, empty when there are none. E_FAIL on any error; *out is null then.
HRESULT CreateEffect(Device* device, std::string_view text, std::string_view sourceName,
                     const EffectMacro* macros, Effect** out, std::string* messages);

/// Reads `path` (through the path resolver) and compiles it as CreateEffect does, naming the
/// file in messages by its file name.
HRESULT CreateEffectFromFile(Device* device, std::string_view path, const EffectMacro* macros,
                             Effect** out, std::string* messages);

} // namespace gfx
