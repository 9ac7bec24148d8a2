/*
 * Feeds effect texts to gfx::ParseEffect and checks the EffectDesc it fills or the messages it
 * writes, then hands parsed descriptions to GenerateStageSource and MapCompilerLog. Text and
 * macros become parameters, techniques, passes and a body; from these comes the shader source for
 * one stage of one pass, and a compiler log for that source is turned back into positions in the
 * effect. The first parser test and the EffectSource fixture share one effect text, so line
 * numbers and indices expected far apart depend on its layout. Rejected inputs sit in a table run
 * by a parameterised test.
 */
#include "platform/gfx/EffectParser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using gfx::EffectDesc;
using gfx::EffectMacro;
using gfx::EffectParamType;
using gfx::RenderState;
using gfx::SamplerState;

// Returns the value of the first entry for a state, or 0xDEADBEEF when the pass holds none. Since
// the search stops at the first match, an override has to replace the earlier entry; one appended
// behind it would stay hidden. The marker lets a test assert that a state was left undeclared, as
// for ZEnable.
std::uint32_t StateOf(const gfx::EffectPassDesc& pass, RenderState s) {
    for (const auto& e : pass.states) {
        if (e.state == s) {
            return e.value;
        }
    }
    return 0xDEADBEEF;
}

std::uint32_t Sampler(const gfx::EffectParamDesc& p, SamplerState s) {
    return p.sampler[static_cast<std::size_t>(s)];
}

// getline keeps blank lines inside the text but yields nothing after a final newline: "a\n\nb\n"
// gives "a", "" and "b". Entry i is line i + 1 of the text.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

constexpr const char* kParticleLike = R"(// particle effect
#pragma parameter float    fStepSize
#pragma parameter float4   f4FieldSize
#pragma parameter float4x4 mWorldViewProj
#pragma parameter float4   g_v4Weights[8]
#pragma parameter texture  tPosition
#pragma parameter texture  tVField3D  type=3d filter=SAMPLE_MODE address=clamp mipfilter=none
#pragma parameter int      iCount
#pragma parameter bool     bFlag
#pragma technique tDisplace
#pragma pass vs=vsParticle fs=psEuler     targets=1
#pragma pass vs=vsParticle fs=psEulerDir  targets=2 defines=EULER,DIRECTIONS,STEPS=4
#pragma technique tRenderPoints
#pragma pass vs=vsPoints fs=psPoints blend=add zwrite=off \
             pointsprite=on pointsize=3.5 colorwrite=rgb   // points drawn additively
#pragma pass vs=vsPoints fs=psPoints blend=alpha srcblend=one alphatest=on alpharef=0x80 alphafunc=greaterequal
void vsParticle() { gl_Position = vec4(0.0); }
)";

TEST(EffectParser, ReadsParametersTechniquesPassesAndStates) {
    // The null pair ends the list, as no length is passed along. SAMPLE_MODE supplies the filter
    // of tVField3D; the effect text does not mention PS_PROFILE.
    const EffectMacro macros[] = {
        {"PS_PROFILE", "ps_2_a"}, {"SAMPLE_MODE", "Linear"}, {nullptr, nullptr}};
    EffectDesc d;
    std::string msgs;
    ASSERT_TRUE(gfx::ParseEffect(kParticleLike, "particle.fx", macros, d, msgs)) << msgs;
    EXPECT_EQ(msgs, "");

    // Asserted, not just expected, because the lines below would index past the end of a shorter
    // vector. The index is the declaration order with textures included, so iCount, after two
    // textures, is 6.
    ASSERT_EQ(d.parameters.size(), 8u);
    EXPECT_EQ(d.parameters[0].name, "fStepSize");
    EXPECT_EQ(d.parameters[0].type, EffectParamType::Float);
    EXPECT_EQ(d.parameters[2].type, EffectParamType::Float4x4);
    EXPECT_EQ(d.parameters[2].Components(), 16u);
    EXPECT_EQ(d.parameters[3].name, "g_v4Weights");
    EXPECT_EQ(d.parameters[3].arraySize, 8u);
    EXPECT_EQ(d.parameters[6].type, EffectParamType::Int);
    EXPECT_EQ(d.parameters[7].type, EffectParamType::Bool);

    // Texture units in declaration order; unset sampler states keep the device defaults.
    const auto& pos = d.parameters[4];
    const auto& field = d.parameters[5];
    // Units count textures alone: tPosition is parameter 4 but unit 0, tVField3D parameter 5 and
    // unit 1.
    EXPECT_EQ(d.textureCount, 2u);
    EXPECT_EQ(pos.unit, 0u);
    EXPECT_EQ(field.unit, 1u);
    EXPECT_EQ(pos.textureType, gfx::EffectTextureType::Texture2D);
    EXPECT_EQ(field.textureType, gfx::EffectTextureType::Texture3D);
    EXPECT_EQ(Sampler(pos, SamplerState::MinFilter), gfx::Filter::Point);
    EXPECT_EQ(Sampler(pos, SamplerState::AddressU), gfx::Address::Wrap);
    // One filter key sets both the min and mag filter, while mipfilter is separate; address=clamp
    // also reaches the W axis of the 3D texture.
    EXPECT_EQ(Sampler(field, SamplerState::MinFilter), gfx::Filter::Linear);
    EXPECT_EQ(Sampler(field, SamplerState::MagFilter), gfx::Filter::Linear);
    EXPECT_EQ(Sampler(field, SamplerState::MipFilter), gfx::Filter::None);
    EXPECT_EQ(Sampler(field, SamplerState::AddressW), gfx::Address::Clamp);

    ASSERT_EQ(d.techniques.size(), 2u);
    EXPECT_EQ(d.techniques[0].name, "tDisplace");
    ASSERT_EQ(d.techniques[0].passes.size(), 2u);
    const auto& euler = d.techniques[0].passes[0];
    const auto& dir = d.techniques[0].passes[1];
    EXPECT_EQ(euler.vs, "vsParticle");
    EXPECT_EQ(euler.fs, "psEuler");
    EXPECT_EQ(euler.line, 11);
    EXPECT_TRUE(euler.states.empty());
    EXPECT_EQ(dir.targets, 2u);
    using Defines = std::vector<std::pair<std::string, std::string>>;
    // A define without a value gets "1", and STEPS=4 is split at the equals sign. Comparing whole
    // vectors also fixes the order as written.
    EXPECT_EQ(dir.defines, (Defines{{"EULER", "1"}, {"DIRECTIONS", "1"}, {"STEPS", "4"}}));

    ASSERT_EQ(d.techniques[1].passes.size(), 2u);
    const auto& add = d.techniques[1].passes[0];
    EXPECT_EQ(StateOf(add, RenderState::AlphaBlendEnable), 1u);
    EXPECT_EQ(StateOf(add, RenderState::SrcBlend), gfx::Blend::One);
    EXPECT_EQ(StateOf(add, RenderState::DestBlend), gfx::Blend::One);
    EXPECT_EQ(StateOf(add, RenderState::ZWriteEnable), 0u);
    EXPECT_EQ(StateOf(add, RenderState::PointSpriteEnable), 1u);
    EXPECT_EQ(StateOf(add, RenderState::PointSize), gfx::FloatState(3.5f));
    EXPECT_EQ(StateOf(add, RenderState::ColorWriteEnable), 7u);
    EXPECT_EQ(StateOf(add, RenderState::ZEnable), 0xDEADBEEF)
        << "a pass sets only what it declares";
    // A later key overrides what a shorthand set, in place.
    const auto& alpha = d.techniques[1].passes[1];
    // srcblend=one follows blend=alpha on the line, so the source factor ends as One while the
    // destination factor keeps what the shorthand gave.
    EXPECT_EQ(StateOf(alpha, RenderState::SrcBlend), gfx::Blend::One);
    EXPECT_EQ(StateOf(alpha, RenderState::DestBlend), gfx::Blend::InvSrcAlpha);
    EXPECT_EQ(StateOf(alpha, RenderState::AlphaRef), 0x80u);
    EXPECT_EQ(StateOf(alpha, RenderState::AlphaFunc), gfx::Cmp::GreaterEqual);

    // Declarations are blanked, other lines stay where they were.
    std::vector<std::string> body = Lines(d.body);
    ASSERT_GE(body.size(), 17u);
    // The text has 17 lines and ends in a newline. Lines adds no entry for a final newline, so 18
    // means the body also carries the empty rest after it.
    EXPECT_EQ(body.size(), 18u) << "one line per line of the file";
    EXPECT_EQ(body[0], "// particle effect");
    EXPECT_EQ(body[1], "");
    EXPECT_EQ(body[14], "") << "the continued line is blanked too";
    EXPECT_EQ(body[16], "void vsParticle() { gl_Position = vec4(0.0); }");
}

struct BadCase {
    const char* text;
    int line;
    // A part of the message is enough, so a case may stop before the wording that follows.
    const char* expected;
};

class EffectParserErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(EffectParserErrors, NameTheFileTheLineAndTheProblem) {
    const BadCase& c = GetParam();
    EffectDesc d;
    std::string msgs;
    EXPECT_FALSE(gfx::ParseEffect(c.text, "bad.fx", nullptr, d, msgs));
    EXPECT_THAT(msgs, HasSubstr("bad.fx(" + std::to_string(c.line) + "): error: "));
    EXPECT_THAT(msgs, HasSubstr(c.expected));
}

constexpr const char* kTech = "#pragma technique t\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, EffectParserErrors,
    ::testing::Values(
        BadCase{"#pragma parameter float3x2 m\n#pragma technique t\n#pragma pass vs=a fs=b\n", 1,
                "unknown parameter type 'float3x2'"},
        BadCase{"#pragma parameter float\n", 1, "expected '#pragma parameter <type> <name>'"},
        BadCase{"#pragma parameter float 2x\n", 1, "'2x' is not a usable parameter name"},
        BadCase{"#pragma parameter float dxTarget\n", 1, "not a usable parameter name"},
        BadCase{"#pragma parameter float a\n\n#pragma parameter float4 a\n", 3,
                "parameter 'a' already declared in line 1"},
        BadCase{"#pragma parameter float4 a[0]\n", 1, "bad array size"},
        BadCase{"#pragma parameter texture t[2]\n", 1, "cannot be arrays"},
        BadCase{"#pragma parameter float f filter=linear\n", 1, "texture parameters only"},
        BadCase{"#pragma parameter texture t filter=SAMPLE_MODE\n", 1,
                "bad value 'SAMPLE_MODE' for 'filter' (expected point|linear)"},
        BadCase{"#pragma parameter texture t type=1d\n", 1, "bad texture type '1d'"},
        BadCase{"#pragma parameter texture t wrap\n", 1, "expected key=value, found 'wrap'"},
        BadCase{"#pragma pass vs=a fs=b\n", 1, "before any '#pragma technique'"},
        BadCase{"#pragma technique t\n#pragma technique t\n#pragma pass vs=a fs=b\n", 2,
                "technique 't' already declared in line 1"},
        BadCase{"#pragma technique t\n#pragma technique u\n#pragma pass vs=a fs=b\n", 1,
                "technique 't' has no passes"},
        BadCase{"#pragma technique t\n#pragma pass vs=a\n", 2, "needs vs=<function> and fs="},
        BadCase{"#pragma technique t\n#pragma pass vs=a fs=b zwrit=off\n", 2,
                "unknown pass setting 'zwrit'"},
        BadCase{"#pragma technique t\n#pragma pass vs=a fs=b zwrite=maybe\n", 2,
                "bad value 'maybe' for 'zwrite'"},
        BadCase{"#pragma technique t\n#pragma pass vs=a fs=b zfunc=lequal\n", 2,
                "bad value 'lequal' for 'zfunc'"},
        BadCase{"#pragma technique t\n#pragma pass vs=a fs=b blend=mul\n", 2,
                "expected on|off|add|alpha"},
        BadCase{"#pragma technique t\n#pragma pass vs=a fs=b alpharef=256\n", 2,
                "bad value '256' for 'alpharef'"},
        BadCase{"#pragma technique t\n#pragma pass vs=a fs=b colorwrite=rgbx\n", 2,
                "bad value 'rgbx' for 'colorwrite'"},
        BadCase{"#pragma technique t\n#pragma pass vs=a fs=b targets=5\n", 2,
                "bad targets '5' (expected 1..4)"},
        BadCase{"#pragma technique t\n#pragma pass vs=a fs=b targets=0\n", 2, "bad targets '0'"},
        BadCase{"#pragma technique t\n#pragma pass vs=a fs=b vs=c\n", 2, "'vs' given twice"},
        BadCase{"#pragma technique t\n#pragma pass vs=a fs=b defines=A,,B\n", 2, "bad define ''"},
        BadCase{"#pragma technique t\n#pragma pass vs=a(x) fs=b\n", 2, "not a function name"},
        BadCase{"#pragma technique t\n#pragma pass vs=a fs=b pointsize=-1\n", 2,
                "bad value '-1' for 'pointsize'"},
        BadCase{"#pragma technique t\n#if 1\n#pragma pass vs=a fs=b\n#endif\n", 3,
                "not supported (use #ifdef or #ifndef)"},
        BadCase{"#pragma technique t\n#pragma pass vs=a fs=b\n#ifdef FRAGMENT_SHADER\n"
                "#pragma parameter float f\n#endif\n",
                4, "move them out of #ifdef VERTEX_SHADER / FRAGMENT_SHADER"},
        BadCase{"#pragma technique t\n#pragma pass vs=a fs=b\n#ifndef VERTEX_SHADER\n#else\n"
                "#pragma parameter float f\n#endif\n",
                5, "apply to both stages"},
        BadCase{"#version 450 core\n#pragma technique t\n#pragma pass vs=a fs=b\n", 1,
                "no #version line"},
        BadCase{"#pragma technique t\n#pragma pass vs=a fs=b\n#endif\n", 3, "#endif without #if"},
        BadCase{"void main() {}\n", 1, "no '#pragma technique' declared"}));

TEST(EffectParser, ReportsEveryBadLineNotJustTheFirst) {
    EffectDesc d;
    std::string msgs;
    EXPECT_FALSE(gfx::ParseEffect("#pragma parameter vec5 a\n#pragma technique t\n"
                                  "#pragma pass vs=a fs=b cull=sideways\n",
                                  "two.fx", nullptr, d, msgs));
    EXPECT_THAT(msgs, HasSubstr("two.fx(1): error: unknown parameter type 'vec5'"));
    EXPECT_THAT(msgs, HasSubstr("two.fx(3): error: bad value 'sideways' for 'cull'"));
}

TEST(EffectParser, DeclarationsFollowIfdefsOfMacrosAndTheFile) {
    constexpr const char* text = R"(#ifndef SAMPLE_MODE
#define SAMPLE_MODE Point
#endif
#pragma parameter texture tSource filter=SAMPLE_MODE
#pragma technique t
#pragma pass vs=v fs=f
#ifdef USERSHADER_C
#pragma pass vs=v fs=fUser
#else
#pragma pass vs=v fs=fPlain
#endif
/* a comment with a declaration inside:
#pragma technique tNotReal
*/
#if 0
#pragma technique tIgnored   // under an inactive #ifdef parent? no: #if is unknown
#endif
)";
    // The #if block holds a declaration, which is rejected whatever the macros; check the
    // rest with the block removed.
    std::string usable(text);
    // Cuts from the first "#if 0" to the end; the earlier #ifndef and #ifdef do not match it. If
    // the marker went missing, find would return npos and resize would throw.
    usable.resize(usable.find("#if 0"));

    EffectDesc plain;
    std::string msgs;
    ASSERT_TRUE(gfx::ParseEffect(usable, "c.fx", nullptr, plain, msgs)) << msgs;
    EXPECT_EQ(plain.techniques.size(), 1u) << "a declaration inside /* */ is no declaration";
    ASSERT_EQ(plain.techniques[0].passes.size(), 2u);
    EXPECT_EQ(plain.techniques[0].passes[1].fs, "fPlain");
    EXPECT_EQ(Sampler(plain.parameters[0], SamplerState::MinFilter), gfx::Filter::Point)
        << "the file's own #define supplies the default";

    // USERSHADER_C matters here by being defined, not by its value. The value of SAMPLE_MODE
    // includes quote characters, which have to go before it can match a filter name.
    const EffectMacro macros[] = {
        {"USERSHADER_C", "x = 1.0;"}, {"SAMPLE_MODE", "\"Linear\""}, {nullptr, nullptr}};
    EffectDesc user;
    ASSERT_TRUE(gfx::ParseEffect(usable, "c.fx", macros, user, msgs)) << msgs;
    EXPECT_EQ(user.techniques[0].passes[1].fs, "fUser");
    EXPECT_EQ(Sampler(user.parameters[0], SamplerState::MinFilter), gfx::Filter::Linear)
        << "the macro wins over the #ifndef default and loses its quotes";

    EffectDesc withIf;
    EXPECT_FALSE(gfx::ParseEffect(text, "c.fx", nullptr, withIf, msgs));
}

// Counterpart of the table case where a pass under '#if 1' is an error. Here the enclosing #ifdef
// is already inactive, so the #if cannot change the outcome and the pass with fs=c is dropped
// without a message. The inner #endif must close the #if, or the last one would have no partner.
TEST(EffectParser, DeclarationsUnderAnInactiveIfdefAreSkippedEvenInsideIf) {
    EffectDesc d;
    std::string msgs;
    ASSERT_TRUE(
        gfx::ParseEffect("#pragma technique t\n#pragma pass vs=a fs=b\n"
                         "#ifdef NOT_DEFINED\n#if 1\n#pragma pass vs=a fs=c\n#endif\n#endif\n",
                         "n.fx", nullptr, d, msgs))
        << msgs;
    EXPECT_EQ(d.techniques[0].passes.size(), 1u);
}

// The effect text is valid, so the failure comes from the macro list alone. With the blank,
// '#define PS PROFILE x' would define PS instead.
TEST(EffectParser, RejectsMalformedMacroNames) {
    const EffectMacro macros[] = {{"PS PROFILE", "x"}, {nullptr, nullptr}};
    EffectDesc d;
    std::string msgs;
    EXPECT_FALSE(
        gfx::ParseEffect("#pragma technique t\n#pragma pass vs=a fs=b\n", "m.fx", macros, d, msgs));
    EXPECT_THAT(msgs, HasSubstr("bad macro name 'PS PROFILE'"));
}

class EffectSource : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can index into desc
    // without checks of their own. The macro array is gone once SetUp returns, yet its definitions
    // are expected in the generated source, so they have to travel within desc.
    void SetUp() override {
        const EffectMacro macros[] = {{"PS_PROFILE", "ps_2_a"},
                                      {"SAMPLE_MODE", "Point"},
                                      {"USERSHADER_F", "float f = 1.0;\nf += 2.0;"},
                                      {nullptr, nullptr}};
        std::string msgs;
        ASSERT_TRUE(gfx::ParseEffect(kParticleLike, "particle.fx", macros, desc, msgs)) << msgs;
    }
    EffectDesc desc;
};

TEST_F(EffectSource, VertexStageHasVersionMacrosPreludeUniformsBodyAndMain) {
    const auto& pass = desc.techniques[0].passes[1];
    std::string vs = gfx::GenerateStageSource(desc, pass, gfx::EffectStage::Vertex);
    EXPECT_THAT(vs, StartsWith("#version 450 core\n"));
    EXPECT_THAT(vs, HasSubstr("#define VERTEX_SHADER 1\n"));
    EXPECT_THAT(vs, Not(HasSubstr("FRAGMENT_SHADER")));
    EXPECT_THAT(vs, HasSubstr("#define PS_PROFILE ps_2_a\n"));
    EXPECT_THAT(vs, HasSubstr("#define USERSHADER_F float f = 1.0; \\\nf += 2.0;\n"))
        << "a multi-line definition continues with backslashes";
    EXPECT_THAT(vs, HasSubstr("#define EULER 1\n#define DIRECTIONS 1\n#define STEPS 4\n"));
    // Order is part of the std140 layout: the three vec4 land at byte offsets 0, 16 and 32, and
    // the code that fills the buffer must use the same ones.
    EXPECT_THAT(vs, HasSubstr("layout(std140, binding = 0) uniform DeviceConstants {\n"
                              "    vec4 dxTarget;\n    vec4 dxAlphaTest;\n    vec4 dxPoint;\n};"));
    EXPECT_THAT(vs, HasSubstr("uniform float fStepSize;\n"));
    EXPECT_THAT(vs, HasSubstr("uniform mat4 mWorldViewProj;\n"));
    EXPECT_THAT(vs, HasSubstr("uniform vec4 g_v4Weights[8];\n"));
    EXPECT_THAT(vs, HasSubstr("layout(binding = 1) uniform sampler3D tVField3D;\n"));
    EXPECT_THAT(vs, HasSubstr("uniform bool bFlag;\n"));
    EXPECT_THAT(vs, HasSubstr("#define ATTR_TEXCOORD0 layout(location = 4) in\n"));
    EXPECT_THAT(vs, HasSubstr("#define ATTR_PSIZE layout(location = 12) in\n"));
    EXPECT_THAT(vs, HasSubstr("vsParticle();"));
    // Scaling the offset by w lets it survive the perspective divide: (x + a * w) / w is x / w +
    // a, the same shift at any depth.
    EXPECT_THAT(vs, HasSubstr("gl_Position.xy += vec2(dxTarget.x, -dxTarget.y * 0.994140625) * "
                              "gl_Position.w;"));
    EXPECT_THAT(vs, HasSubstr("gl_PointSize = dxPoint.x; vsParticle();"))
        << "the default size is written before the entry, which may override it";

    // The body follows "#line 1" line for line.
    std::vector<std::string> lines = Lines(vs);
    std::vector<std::string> body = Lines(desc.body);
    auto at = std::find(lines.begin(), lines.end(), "#line 1");
    ASSERT_NE(at, lines.end());
    // std::equal reads as many lines behind the directive as the body has, so 18 body lines need
    // at least 19 from here on, the directive included.
    ASSERT_GT(lines.end() - at, static_cast<std::ptrdiff_t>(body.size()));
    EXPECT_TRUE(std::equal(body.begin(), body.end(), at + 1));
}

// With one target the entry function returns its colour; with two it receives both colours as
// arguments to fill, and they are copied to the outputs afterwards.
TEST_F(EffectSource, FragmentMainMatchesTheTargetCount) {
    std::string one =
        gfx::GenerateStageSource(desc, desc.techniques[0].passes[0], gfx::EffectStage::Fragment);
    EXPECT_THAT(one, HasSubstr("#define FRAGMENT_SHADER 1\n"));
    EXPECT_THAT(one, HasSubstr("layout(location = 0) out vec4 dxColor0;"));
    EXPECT_THAT(one, Not(HasSubstr("dxColor1")));
    EXPECT_THAT(one, HasSubstr("vec4 dxC0 = psEuler();"));
    EXPECT_THAT(one, Not(HasSubstr("discard")));
    // The last argument turns the alpha test on; left out, no discard is generated. The colour
    // waits in dxC0 so its alpha can be tested before the output is written.
    std::string tested = gfx::GenerateStageSource(desc, desc.techniques[0].passes[0],
                                                  gfx::EffectStage::Fragment, true);
    EXPECT_THAT(tested, HasSubstr("vec4 dxC0 = psEuler(); if (!dxAlphaTestPasses(dxC0.a)) discard; "
                                  "dxColor0 = dxC0;"));
    EXPECT_THAT(one, Not(HasSubstr("ATTR_POSITION")));

    std::string two =
        gfx::GenerateStageSource(desc, desc.techniques[0].passes[1], gfx::EffectStage::Fragment);
    EXPECT_THAT(two, HasSubstr("layout(location = 1) out vec4 dxColor1;"));
    EXPECT_THAT(two, HasSubstr("vec4 dxC0, dxC1; psEulerDir(dxC0, dxC1);"));
    EXPECT_THAT(two, HasSubstr("dxColor0 = dxC0; dxColor1 = dxC1;"));
}

TEST_F(EffectSource, CompilerLogsMapToEffectLines) {
    const auto& pass = desc.techniques[1].passes[0];
    // Covers three spellings of a position, 0:16(20), ERROR: 0:7 and 0(9), plus a link error
    // without one. Small numbers are effect lines; the six-digit ones mark generated code: 100020
    // the prelude, 200000 the main function, 300002 the uniform of parameters[2]. The blank line
    // at the end must give no entry, hence eight results.
    std::string log = "0:16(20): error: `y' undeclared\n"
                      "1:3(1): warning: unused\n"
                      "0:100020(5): error: in the prelude\n"
                      "0:200000(44): error: no matching function for call to `psPoints()'\n"
                      "error: linking failed\n"
                      "ERROR: 0:7: 'x' : undeclared identifier\n"
                      "0(9) : error C0000: syntax error\n"
                      "0:300002(14): error: `mWorldViewProj' redeclared\n\n";
    std::string mapped = gfx::MapCompilerLog(log, desc, pass, "technique 'tRenderPoints', pass 0");
    std::vector<std::string> lines = Lines(mapped);
    ASSERT_EQ(lines.size(), 8u) << mapped;
    EXPECT_EQ(lines[0], "particle.fx(16,20): error: `y' undeclared");
    EXPECT_EQ(lines[1], "particle.fx(3,1): warning: unused");
    EXPECT_EQ(lines[2], "particle.fx(14): error: in the prelude (generated prelude of technique "
                        "'tRenderPoints', pass 0)");
    EXPECT_EQ(lines[3], "particle.fx(14): error: no matching function for call to `psPoints()' "
                        "(generated main of technique 'tRenderPoints', pass 0)");
    EXPECT_EQ(lines[4], "particle.fx: error: linking failed (technique 'tRenderPoints', pass 0)");
    EXPECT_EQ(lines[5], "particle.fx(7): error: 'x' : undeclared identifier");
    EXPECT_EQ(lines[6], "particle.fx(9): error C0000: syntax error");
    EXPECT_EQ(lines[7], "particle.fx(4): error: `mWorldViewProj' redeclared (the uniform of "
                        "parameter 'mWorldViewProj')");
}

} // namespace
