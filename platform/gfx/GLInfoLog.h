#pragma once
// The compiler's or linker's log of a GL shader or program object.
#include <string>

namespace gfx {

/// The info log of a shader (program = false) or program object, without its terminating
/// zero; empty when there is none. Needs a current context that owns or shares the object.
std::string ReadGLInfoLog(unsigned object, bool program);

} // namespace gfx
