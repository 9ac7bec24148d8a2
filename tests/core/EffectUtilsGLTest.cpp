/*
 * Runs LoadEffect on effect files written to a scratch tree and compiled on a real device. Each
 * file carries one technique whose name tells it apart, so the name returned by the fixture's Load
 * shows which file was picked and whether it compiled. A scripted modal service records the
 * message boxes, which the tests then compare. The working folder and the modal service are
 * process-wide state, so SetUp replaces both and TearDown undoes that before the tree is deleted.
 */
#include "core/EffectUtils.h"
#include "platform/os/Modal.h"
#include "tests/support/GLTest.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

/// An effect whose only technique is called `technique`; `extra` goes into the fragment stage.
std::string EffectText(std::string_view technique, std::string_view extra = "") {
    return "#pragma technique " + std::string(technique) + R"(
#pragma pass vs=vsQuad fs=ps cull=none
#ifdef VERTEX_SHADER
ATTR_POSITION vec4 aPos;
void vsQuad() { gl_Position = vec4(aPos.xyz, 1.0); }
#endif
#ifdef FRAGMENT_SHADER
)" + std::string(extra) +
           R"(
vec4 ps() { return vec4(1.0); }
#endif
)";
}

/// The fragment-stage text that refuses to compile when any macro of the callers is defined.
constexpr const char* kNoMacros = "#ifdef PS_PROFILE\n#error compiled with macros\n#endif\n";

// The pair of null pointers ends the list.
const gfx::EffectMacro kMacros[] = {{"PS_PROFILE", "ps_2_a"}, {nullptr, nullptr}};

/// A scratch tree "<tmp>/root/work/shader" with the working folder in "work".
class LoadEffectGLTest : public gltest::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        m_previousCwd = fs::current_path();
        m_root = fs::temp_directory_path() /
                 (std::string("strevane-loadeffect-") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run of the same test may have left; a stale file could win the
        // lookup.
        fs::remove_all(m_root);
        fs::create_directories(m_root / "work" / "shader");
        fs::current_path(m_root / "work");
        os::SetModal(&m_modal);
    }
    void TearDown() override {
        // The service is a member of the fixture, so it is unregistered before the fixture is
        // destroyed.
        os::SetModal(nullptr);
        // Leave the tree before deleting it: some systems refuse to remove the current folder.
        fs::current_path(m_previousCwd);
        fs::remove_all(m_root);
        GLTest::TearDown();
    }
    void Write(const fs::path& relativeToRoot, const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the next Load. The folder has to exist already.
        std::ofstream(m_root / relativeToRoot) << text;
    }
    /// Loads `name` from "shader/" with PS_PROFILE and returns the loaded technique's name
    /// ("" on failure).
    std::string Load(std::string_view name, HRESULT* pHr = nullptr) {
        gfx::Effect* effect = nullptr;
        gfx::Device* dev = device();
        HRESULT hr = LoadEffect(name, &effect, &dev, "shader/", kMacros);
        if (pHr) {
            *pHr = hr;
        }
        if (!effect) {
            return {};
        }
        EXPECT_EQ(hr, S_OK);
        // Adopt takes over the reference LoadEffect returned without adding one, so the effect is
        // released when this function returns.
        gfx::Ref<gfx::Effect> held = gfx::Ref<gfx::Effect>::Adopt(effect);
        // A technique name used by a test has to be listed here, otherwise Load returns "?" for a
        // file that loaded well.
        for (const char* t : {"tShader", "tHere", "tParent", "tPrecompiled", "tWarn"}) {
            if (held->GetTechniqueByName(t)) {
                return t;
            }
        }
        return "?";
    }

    os::ScriptedModal m_modal;
    fs::path m_root;
    fs::path m_previousCwd;
};

TEST_F(LoadEffectGLTest, TheShaderFolderWinsOverTheWorkingFolderAndItsParent) {
    Write("particle.fx", EffectText("tParent"));
    EXPECT_EQ(Load("particle.fx"), "tParent");
    // Files are added from the lowest priority to the highest and none is removed, so each Load
    // has to prefer the new file over those already there.
    Write("work/particle.fx", EffectText("tHere"));
    EXPECT_EQ(Load("particle.fx"), "tHere");
    Write("work/shader/particle.fx", EffectText("tShader"));
    EXPECT_EQ(Load("particle.fx"), "tShader");
    EXPECT_TRUE(m_modal.records().empty());
}

TEST_F(LoadEffectGLTest, APrecompiledEffectLoadsWithoutMacrosAndWithoutABox) {
    // Load passes PS_PROFILE every time, and this text stops with #error if it is defined. Success
    // therefore shows that the macros were not applied to the .fxo file.
    Write("work/shader/geoSort.fxo", EffectText("tPrecompiled", kNoMacros));
    EXPECT_EQ(Load("geoSort.fx"), "tPrecompiled");
    EXPECT_TRUE(m_modal.records().empty());
}

TEST_F(LoadEffectGLTest, TheSourceFormIsCompiledWithTheMacrosAndPreferredToThePrecompiledOne) {
    Write("work/shader/geoSort.fxo", EffectText("tPrecompiled"));
    Write("work/shader/geoSort.fx",
          EffectText("tShader", "#ifndef PS_PROFILE\n#error no\n#endif\n"));
    EXPECT_EQ(Load("geoSort.fx"), "tShader");
}

TEST_F(LoadEffectGLTest, WarningsAloneShowTheCompileBoxAndStillSucceed) {
    // A fresh comment keeps the driver's shader cache from answering without compiling.
    std::string nonce =
        "// " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "\n";
    // Returning a variable that was never set draws a warning from the compiler but no error.
    Write("work/shader/warn.fx",
          EffectText("tWarn", nonce + "float unused() { float never; return never; }\n"
                                      "vec4 ps2() { return vec4(unused()); }"));
    // Starts as a failure, so the S_OK below must come from LoadEffect.
    HRESULT hr = E_FAIL;
    EXPECT_EQ(Load("warn.fx", &hr), "tWarn");
    EXPECT_EQ(hr, S_OK);
    auto boxes = m_modal.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "HLSL Compile Error");
    EXPECT_EQ(boxes[0].icon, os::MessageIcon::Error);
    EXPECT_THAT(boxes[0].text, HasSubstr("warn.fx("));
    EXPECT_THAT(boxes[0].text, HasSubstr("warning"));
}

TEST_F(LoadEffectGLTest, ACompileErrorShowsTheCompilerTextAndDoesNotFallBack) {
    Write("work/shader/broken.fx", EffectText("tShader", "vec4 bad() { return vec4(oops); }"));
    // A valid precompiled file lies beside the broken source. Falling back to it would make Load
    // return "tPrecompiled" instead of an empty name.
    Write("work/shader/broken.fxo", EffectText("tPrecompiled"));
    HRESULT hr = S_OK;
    EXPECT_EQ(Load("broken.fx", &hr), "");
    EXPECT_TRUE(FAILED(hr));
    auto boxes = m_modal.records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "HLSL Compile Error");
    EXPECT_THAT(boxes[0].text, HasSubstr("broken.fx(8,"));
    EXPECT_THAT(boxes[0].text, HasSubstr("oops"));
}

} // namespace
