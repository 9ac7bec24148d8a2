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

private:
    explicit Program(unsigned name) : m_name(name) {}
    unsigned m_name;
};

} // namespace gfx
