/*
 * Compiles a vertex and a fragment stage, links them, and hands out an object that owns the
 * program name. Uniform setters look up their location by name on each call and write straight to
 * the program, so it need not be in use. TakeGLErrors stands apart and empties GL's error state.
 * All of it needs a current context, the destructor included.
 */
#include "platform/gfx/Program.h"

#include <epoxy/gl.h>

#include <string>

#include "platform/gfx/Device.h"
#include "platform/gfx/GLInfoLog.h"

namespace gfx {

namespace {

// Passes the length explicitly because a string_view need not end in a zero. The result is
// combined into pOk, so a good second stage cannot hide a failed first one, and both stages add
// their logs.
GLuint CompileStage(GLenum stage, std::string_view source, std::string* pLog, bool* pOk) {
    GLuint shader = glCreateShader(stage);
    const char* text = source.data();
    const auto length = GLint(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    const std::string log = ReadGLInfoLog(shader, false);
    if (pLog && !log.empty()) {
        *pLog += (stage == GL_VERTEX_SHADER ? "vertex shader: " : "fragment shader: ") + log;
    }
    *pOk = *pOk && ok == GL_TRUE;
    return shader;
}

} // namespace

std::unique_ptr<Program> Program::Create(std::string_view vertexSource,
                                         std::string_view fragmentSource,
                                         std::string_view debugName, std::string* pLog) {
    bool ok = true;
    GLuint vs = CompileStage(GL_VERTEX_SHADER, vertexSource, pLog, &ok);
    GLuint fs = CompileStage(GL_FRAGMENT_SHADER, fragmentSource, pLog, &ok);
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // Linking is skipped after a compile error, so the log holds only the stage messages that
    // explain it.
    if (ok) {
        glLinkProgram(program);
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        const std::string log = ReadGLInfoLog(program, true);
        if (!log.empty() && pLog) {
            *pLog += "link: " + log;
        }
        ok = linked == GL_TRUE;
    }
    // GL keeps a deleted shader alive while it is attached, so detaching first lets both be freed
    // here.
    glDetachShader(program, vs);
    glDetachShader(program, fs);
    glDeleteShader(vs);
    glDeleteShader(fs);
    if (!ok) {
        glDeleteProgram(program);
        return nullptr;
    }
    LabelObject(GL_PROGRAM, program, debugName);
    return std::unique_ptr<Program>(new Program(program));
}

Program::~Program() { glDeleteProgram(m_name); }

namespace {
// Copies the name because GL needs a terminated string. An unknown name gives -1, which the
// glProgramUniform calls ignore.
GLint Location(GLuint program, std::string_view name) {
    return glGetUniformLocation(program, std::string(name).c_str());
}
} // namespace

void Program::SetFloat(std::string_view name, float x) const {
    glProgramUniform1f(m_name, Location(m_name, name), x);
}

void Program::SetFloat2(std::string_view name, float x, float y) const {
    glProgramUniform2f(m_name, Location(m_name, name), x, y);
}

void Program::SetFloat4(std::string_view name, float x, float y, float z, float w) const {
    glProgramUniform4f(m_name, Location(m_name, name), x, y, z, w);
}

void Program::SetInt(std::string_view name, int value) const {
    glProgramUniform1i(m_name, Location(m_name, name), value);
}

std::string TakeGLErrors() {
    std::string first;
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
        // Keeps looping after the first error so that none is left for a later caller:
        // INVALID_ENUM followed by INVALID_VALUE returns "GL_INVALID_ENUM" and clears both.
        if (!first.empty()) {
            continue;
        }
        switch (e) {
        case GL_INVALID_ENUM: first = "GL_INVALID_ENUM"; break;
        case GL_INVALID_VALUE: first = "GL_INVALID_VALUE"; break;
        case GL_INVALID_OPERATION: first = "GL_INVALID_OPERATION"; break;
        case GL_INVALID_FRAMEBUFFER_OPERATION: first = "GL_INVALID_FRAMEBUFFER_OPERATION"; break;
        case GL_OUT_OF_MEMORY: first = "GL_OUT_OF_MEMORY"; break;
        default: first = "GL error " + std::to_string(e); break;
        }
    }
    return first;
}

} // namespace gfx
