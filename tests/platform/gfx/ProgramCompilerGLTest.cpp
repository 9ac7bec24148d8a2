// Programs built on worker contexts serve the device's own context: each draws its own colour
// there, results come back in the order asked, and a failing source yields no program but its
// log, without holding up the others.
#include "platform/gfx/ProgramCompiler.h"
#include "tests/support/GLTest.h"

#include <epoxy/gl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;

constexpr const char* kVertex = R"(#version 450 core
layout(location = 0) in vec3 aPos;
void main() { gl_Position = vec4(aPos, 1.0); }
)";

/// A fragment stage that writes red = i / 255.
std::string Fragment(int i) {
    return "#version 450 core\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(" +
           std::to_string(i) + ".0 / 255.0, 0.0, 0.0, 1.0); }\n";
}

enum class Where { Workers, CallingThread };

class ProgramCompilerGLTest : public gltest::GLTest, public ::testing::WithParamInterface<Where> {
protected:
    std::vector<gfx::BuiltProgram> Build(const std::vector<gfx::ProgramSource>& sources) {
        if (GetParam() == Where::CallingThread) {
            return gfx::BuildProgramsHere(sources);
        }
        auto compiler = gfx::ProgramCompiler::Create(3);
        EXPECT_TRUE(compiler) << "the test context is an EGL context";
        if (!compiler) {
            return {};
        }
        EXPECT_GE(compiler->WorkerCount(), 1u);
        return compiler->Build(sources); // the compiler ends here; its programs stay
    }
};

TEST_P(ProgramCompilerGLTest, ProgramsDrawInTheDevicesContextInTheOrderAsked) {
    std::vector<gfx::ProgramSource> sources;
    constexpr int kCount = 12;
    for (int i = 0; i < kCount; ++i) {
        sources.push_back({kVertex, Fragment(10 * (i + 1))});
    }
    sources.push_back({kVertex, "#version 450 core\nvoid main() { undeclared = 1.0; }\n"});
    const std::vector<gfx::BuiltProgram> built = Build(sources);
    ASSERT_EQ(built.size(), sources.size());

    const std::uint32_t sentinel = 0xFF00FF00u;
    gfx::Ref<gfx::Texture> target = renderTarget(1, 1, gfx::Format::A8R8G8B8, &sentinel);
    setTarget(target);
    for (int i = 0; i < kCount; ++i) {
        ASSERT_NE(built[i].program, 0u)
            << built[i].vertexLog << built[i].fragmentLog << built[i].linkLog;
        EXPECT_EQ(built[i].vertexLog + built[i].fragmentLog + built[i].linkLog, "");
        device()->SetProgram(built[i].program);
        ASSERT_EQ(drawFullScreenQuad(), S_OK);
        const std::vector<std::uint8_t> px = readback(target.Get());
        EXPECT_EQ(int(px[2]), 10 * (i + 1)) << "program " << i; // A8R8G8B8: B G R A in memory
    }
    device()->SetProgram(0);

    const gfx::BuiltProgram& bad = built.back();
    EXPECT_EQ(bad.program, 0u);
    EXPECT_THAT(bad.fragmentLog, HasSubstr("undeclared"));
    for (const gfx::BuiltProgram& b : built) {
        if (b.program != 0) {
            device()->ForgetProgram(b.program);
            glDeleteProgram(b.program);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Both, ProgramCompilerGLTest,
                         ::testing::Values(Where::Workers, Where::CallingThread),
                         [](const ::testing::TestParamInfo<Where>& w) {
                             return w.param == Where::Workers ? "Workers" : "CallingThread";
                         });

} // namespace
