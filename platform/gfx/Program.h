#pragma once
// A GL program built from vertex and fragment source, owned RAII. For tools and tests that draw
// without effects; effects build their own programs.
#include <memory>
#include <string>
#include <string_view>

namespace gfx {

class Program {
public:
    /// Compiles and links; null on failure with the compiler and linker output in *pLog.
    static std::unique_ptr<Program> Create(std::string_view vertexSource,
                                           std::string_view fragmentSource,
                                           std::string_view debugName, std::string* pLog);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    unsigned Name() const { return m_name; }
    /// Sets a uniform by name (float, vec2, vec4, int); names GLSL dropped are ignored.
    void SetFloat(std::string_view name, float x) const;
    void SetFloat2(std::string_view name, float x, float y) const;
    void SetFloat4(std::string_view name, float x, float y, float z, float w) const;
    void SetInt(std::string_view name, int value) const;

private:
    explicit Program(unsigned name) : m_name(name) {}
    unsigned m_name;
};

/// The first pending GL error by name ("" when none); clears all pending errors.
std::string TakeGLErrors();

} // namespace gfx
