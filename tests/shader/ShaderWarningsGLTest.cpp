// Every effect file shipped in shader/ compiles without a single compiler message, for every
// technique and pass, with each macro set the program compiles it with, and also in the
// alpha-test form of each pass (built when a draw needs it). The program shows any message of a
// compile in the "HLSL Compile Error" box, so a warning here is a box on every cold start.
//
// Runs with Mesa's shader cache disabled (CTest sets MESA_SHADER_CACHE_DISABLE for this
// program; main() sets it too when run by hand): a cache hit skips the compile and with it the
// log, which would hide every warning once any earlier run had compiled the effect.
#include "platform/gfx/Effect.h"
#include "platform/gfx/EffectParser.h"
#include "tests/support/GLTest.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <epoxy/gl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct MacroSet {
    const char* label;
    std::vector<gfx::EffectMacro> macros; // ends with the null pair
};

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The macro sets the program compiles an effect with: the shader profile (the effects loaded
/// without macros do not read it), the sampling mode in both values where the effect reads it,
/// and the focus+context effect with its default user fragments. An effect that needs a macro
/// of its own fails to compile here until its sets are added.
std::vector<MacroSet> MacroSetsFor(const std::string& fileName, const std::string& text) {
    if (fileName == "vistrel.fx") {
        return {{"the default user fragments",
                 {{"PS_PROFILE", "ps_2_a"},
                  {"USERSHADER_C", "color = lightingColor;"},
                  {"USERSHADER_F", "color = lightingColor;"},
                  {nullptr, nullptr}}}};
    }
    if (text.find("SAMPLE_MODE") != std::string::npos) {
        return {{"SAMPLE_MODE=Linear",
                 {{"PS_PROFILE", "ps_2_a"}, {"SAMPLE_MODE", "Linear"}, {nullptr, nullptr}}},
                {"SAMPLE_MODE=Point",
                 {{"PS_PROFILE", "ps_2_a"}, {"SAMPLE_MODE", "Point"}, {nullptr, nullptr}}}};
    }
    return {{"PS_PROFILE", {{"PS_PROFILE", "ps_2_a"}, {nullptr, nullptr}}}};
}

std::string InfoLog(GLuint object, bool program) {
    GLint length = 0;
    program ? glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length)
            : glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(std::max(length, 0)), '\0');
    if (length > 1) {
        program ? glGetProgramInfoLog(object, length, nullptr, log.data())
                : glGetShaderInfoLog(object, length, nullptr, log.data());
    }
    log.resize(std::strlen(log.c_str()));
    return log;
}

/// The compiler and linker messages of the alpha-test program of `pass`, mapped to the file.
std::string AlphaTestProgramMessages(const gfx::EffectDesc& desc, const gfx::EffectPassDesc& pass,
                                     const std::string& where) {
    const std::string sources[2] = {
        gfx::GenerateStageSource(desc, pass, gfx::EffectStage::Vertex),
        gfx::GenerateStageSource(desc, pass, gfx::EffectStage::Fragment, true)};
    const GLenum types[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    std::string raw;
    GLuint program = glCreateProgram();
    GLuint shaders[2];
    for (int i = 0; i < 2; ++i) {
        shaders[i] = glCreateShader(types[i]);
        const char* src = sources[i].c_str();
        glShaderSource(shaders[i], 1, &src, nullptr);
        glCompileShader(shaders[i]);
        raw += InfoLog(shaders[i], false);
        glAttachShader(program, shaders[i]);
    }
    glLinkProgram(program);
    raw += InfoLog(program, true);
    for (GLuint s : shaders) {
        glDetachShader(program, s);
        glDeleteShader(s);
    }
    glDeleteProgram(program);
    return raw.empty() ? std::string() : gfx::MapCompilerLog(raw, desc, pass, where);
}

class ShaderWarningsGLTest : public gltest::GLTest {};

TEST_F(ShaderWarningsGLTest, EveryShippedEffectCompilesWithoutAnyMessage) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(STREVANE_SHADER_DIR)) {
        if (e.is_regular_file() && e.path().extension() == ".fx") {
            files.push_back(e.path());
        }
    }
    std::sort(files.begin(), files.end());
    ASSERT_TRUE(std::any_of(files.begin(), files.end(),
                            [](const fs::path& p) { return p.filename() == "particle.fx"; }))
        << "no effects found in " << STREVANE_SHADER_DIR;

    for (const fs::path& file : files) {
        const std::string text = ReadText(file);
        for (const MacroSet& set : MacroSetsFor(file.filename().string(), text)) {
            SCOPED_TRACE(file.filename().string() + " with " + set.label);
            gfx::Effect* effect = nullptr;
            std::string messages;
            EXPECT_EQ(gfx::CreateEffectFromFile(device(), file.string(), set.macros.data(), &effect,
                                                &messages),
                      S_OK);
            EXPECT_EQ(messages, "");
            gfx::SafeRelease(effect);

            gfx::EffectDesc desc;
            std::string parseMessages;
            ASSERT_TRUE(gfx::ParseEffect(text, file.filename().string(), set.macros.data(), desc,
                                         parseMessages))
                << parseMessages;
            for (const gfx::EffectTechniqueDesc& t : desc.techniques) {
                for (std::size_t p = 0; p < t.passes.size(); ++p) {
                    const std::string where =
                        "technique '" + t.name + "', pass " + std::to_string(p);
                    EXPECT_EQ(AlphaTestProgramMessages(desc, t.passes[p], where), "")
                        << "alpha-test program of " << where;
                }
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    // Before the first GL context: the driver reads it when it opens its cache.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
