// The tensor project's stream structures without a device: pass choice, seed jitter, the
// tensor-line step's CPU copy, and the setters that refresh the deformed balls' atlas.
#include "core/SpriteTextureAtlasDTI.h"
#include "projects/ParticleSystem3DTensor.h"
#include "projects/TensorLines.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

class LinesProject : public ParticleSystem3DTensor {
public:
    using ParticleSystem3DTensor::m_bAlignedSprites;
    using ParticleSystem3DTensor::m_bColorMapping;
    using ParticleSystem3DTensor::m_bDeflectDirection;
    using ParticleSystem3DTensor::m_bDeformedBalls;
    using ParticleSystem3DTensor::m_bShadedLines;
    using ParticleSystem3DTensor::m_bStructuresDirty;
    using ParticleSystem3DTensor::m_fMinFieldScale;
    using ParticleSystem3DTensor::m_fStepSize;
    using ParticleSystem3DTensor::m_iColorMapScheme;
    using ParticleSystem3DTensor::m_iDrawMode;
    using ParticleSystem3DTensor::m_iStructureStyle;
    using ParticleSystem3DTensor::m_pSpriteAtlas;
    using ParticleSystem3DTensor::m_wstrAtlasMesh;
    void UpdateAtlasParameter() override {
        ++atlasUpdates;
        ParticleSystem3DTensor::UpdateAtlasParameter();
    }
    float AtlasParameter() const {
        return static_cast<SpriteTextureAtlasDTI*>(m_pSpriteAtlas)->GetParameter();
    }
    int atlasUpdates = 0;
};

struct PassCase {
    const char* name;
    int style;
    bool shaded, colorMapping;
    int scheme;
    bool deflect, deformed;
    int structurePass, seedPass, stepPass;
};

class StructurePassTest : public ::testing::TestWithParam<PassCase> {};

TEST_P(StructurePassTest, ChoosesTheDrawingSeedAndStepPasses) {
    const PassCase& c = GetParam();
    LinesProject p;
    p.m_iStructureStyle = c.style;
    p.m_bShadedLines = c.shaded;
    p.m_bColorMapping = c.colorMapping;
    p.m_iColorMapScheme = c.scheme;
    p.m_bDeflectDirection = c.deflect;
    p.m_bDeformedBalls = c.deformed;
    EXPECT_EQ(p.GetStructurePass(), c.structurePass);
    EXPECT_EQ(p.SeedTensorPass(), c.seedPass);
    EXPECT_EQ(p.StructureStepPass(), c.stepPass);
    EXPECT_EQ(p.StructureDirections(), c.deflect || c.shaded || c.deformed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StructurePassTest,
    ::testing::Values(
        PassCase{"ShadedLines", 0, true, true, 4, true, false, 0, 0, 1},
        PassCase{"RelativeAnisotropyLines", 0, false, true, 4, true, false, 6, 0, 1},
        PassCase{"PlainLinesWithoutDeflection", 0, false, false, 3, false, false, 1, 0, 0},
        PassCase{"ClCpCsDeformedBalls", 1, false, true, 2, true, true, 18, 0, 1},
        PassCase{"DeformedBallsWithoutDeflection", 1, false, true, 0, false, true, 9, 1, 2},
        PassCase{"ShadedPlainBalls", 1, true, false, 3, true, false, 7, 0, 1},
        PassCase{"ShadedDeformedBalls", 1, true, true, 3, true, true, 14, 0, 1},
        PassCase{"FractionalAnisotropyBalls", 1, false, true, 3, false, false, 12, 0, 0},
        PassCase{"RibbonsAreNotDrawn", 2, false, true, 3, true, false, 0, 0, 1}),
    [](const ::testing::TestParamInfo<PassCase>& param) { return std::string(param.param.name); });

TEST(TensorSeedJitter, IntegerCubeRootAndCells) {
    struct Case {
        int n;
        float x, z;
    };
    for (const Case& c :
         {Case{64, 0.25f, 0.25f}, Case{100, 0.25f, 1.0f / 7.0f}, Case{1, 1.0f, 1.0f},
          Case{27, 1.0f / 3.0f, 1.0f / 3.0f}, Case{63, 1.0f / 3.0f, 1.0f / 7.0f},
          Case{125, 0.2f, 0.2f}, Case{2, 1.0f, 0.5f}, Case{1000, 0.1f, 0.1f}}) {
        const math::Vector3 j = ParticleSystem3DTensor::SeedJitter(c.n);
        EXPECT_FLOAT_EQ(j.x, c.x) << c.n;
        EXPECT_FLOAT_EQ(j.y, c.x) << c.n;
        EXPECT_FLOAT_EQ(j.z, c.z) << c.n;
    }
    // No count: no jitter scale to speak of, and nothing undefined.
    EXPECT_EQ(ParticleSystem3DTensor::SeedJitter(0), math::Vector3(1.0f, 1.0f, 1.0f));
    for (long long k = 1; k <= 1290; ++k) {
        ASSERT_EQ(tensor::IntegerCubeRoot(k * k * k), k);
        ASSERT_EQ(tensor::IntegerCubeRoot(k * k * k - 1), k - 1);
    }
    EXPECT_EQ(tensor::IntegerCubeRoot(0), 0);
    EXPECT_EQ(tensor::IntegerCubeRoot(-8), 0);
}

TEST(TensorLineStep, FollowsDeflectsAndStops) {
    using tensor::LineStepSettings;
    const tensor::Sym3 cigarX{1.7f, 0, 0, 0.3f, 0, 0.3f}; // e1 = x
    const tensor::Sym3 planar{1.0f, 0, 0, 1.0f, 0, 0.2f}; // cl = 0: the heading is kept
    LineStepSettings s;
    s.stepSize = 0.5f;
    s.fieldSize = math::Vector3(8.0f);
    const math::Vector3 p(0.5f, 0.5f, 0.5f);

    // e1 turned to agree with the incoming direction, one step of half a voxel.
    tensor::LineStepResult r =
        tensor::TensorLineStep(cigarX, 1.0f, p, math::Vector3(-1, 0.2f, 0), s);
    EXPECT_FALSE(r.stopped);
    EXPECT_NEAR(r.position.x, 0.5f - 0.5f / 8.0f, 1e-6f);
    EXPECT_NEAR(r.position.y, 0.5f, 1e-6f);
    EXPECT_NEAR(r.direction.x, -1.0f, 1e-6f);

    // Deflection in planar tissue: d = (1 - w) v + w Dv / |Dv| for v in the plane of (x, z).
    s.deflect = true;
    s.wpunct = 0.5f;
    const math::Vector3 v = math::Vec3Normalize(math::Vector3(1, 0, 1));
    r = tensor::TensorLineStep(planar, 1.0f, p, v, s);
    const math::Vector3 dv = math::Vec3Normalize(math::Vector3(1.0f, 0.0f, 0.2f));
    const math::Vector3 expected = math::Vec3Normalize(v * 0.5f + dv * 0.5f);
    EXPECT_NEAR(math::Vec3Dot(r.direction, expected), 1.0f, 1e-5f);
    EXPECT_LT(r.direction.z, v.z); // bent towards the tissue's plane
    // Without weight the heading is kept.
    s.wpunct = 0.0f;
    r = tensor::TensorLineStep(planar, 1.0f, p, v, s);
    EXPECT_NEAR(math::Vec3Dot(r.direction, v), 1.0f, 1e-6f);

    // Stops: low confidence, low anisotropy, the field's border; the point stays.
    struct Stop {
        float c, minConfidence, isotropyBound;
        math::Vector3 at;
        bool stopped;
    };
    s.deflect = false;
    for (const Stop& c : {Stop{0.4f, 0.5f, 0.0f, p, true}, Stop{0.6f, 0.5f, 0.0f, p, false},
                          Stop{1.0f, 0.0f, 0.9f, p, true}, Stop{1.0f, 0.0f, 0.5f, p, false},
                          Stop{1.0f, 0.0f, 0.0f, math::Vector3(0.99f, 0.5f, 0.5f), true}}) {
        s.minConfidence = c.minConfidence;
        s.isotropyBound = c.isotropyBound;
        r = tensor::TensorLineStep(cigarX, c.c, c.at, math::Vector3(1, 0, 0), s);
        EXPECT_EQ(r.stopped, c.stopped) << c.c << " " << c.isotropyBound << " " << c.at.x;
        if (c.stopped) {
            EXPECT_EQ(r.position, c.at);
            EXPECT_EQ(r.direction, math::Vector3(1, 0, 0));
        }
    }
}

TEST(TensorStructureSetters, StepSizeRefreshesTheAtlasOnlyBetweenBands) {
    struct Case {
        float from, to;
        int style;
        bool deformed;
        int updates;
    };
    for (const Case& c : {Case{0.30f, 0.40f, 1, true, 0}, Case{0.40f, 0.50f, 1, true, 1},
                          Case{0.40f, 0.50f, 0, true, 0}, Case{0.40f, 0.50f, 1, false, 0},
                          Case{0.99f, 5.0f, 1, true, 0}, Case{0.74f, 0.75f, 1, true, 1}}) {
        LinesProject p;
        p.m_iDrawMode = 1;
        p.m_iStructureStyle = c.style;
        p.m_bDeformedBalls = c.deformed;
        p.m_fStepSize = c.from;
        p.m_bStructuresDirty = false;
        p.SetStepSize(c.to);
        EXPECT_FLOAT_EQ(p.m_fStepSize, c.to);
        EXPECT_TRUE(p.m_bStructuresDirty);
        EXPECT_EQ(p.atlasUpdates, c.updates) << c.from << " -> " << c.to;
    }
}

TEST(TensorStructureSetters, AtlasParameterAndMeshFollowTheSetters) {
    LinesProject p;
    p.m_fMinFieldScale = 2.0f;
    p.m_fStepSize = 0.3f;
    p.SetDrawMode(1);
    EXPECT_EQ(p.atlasUpdates, 0); // particles' aligned sprites are off, balls not drawn
    p.SetStructureStyle(1);
    EXPECT_EQ(p.m_wstrAtlasMesh, "./MEDIA/cylinder.x");
    EXPECT_EQ(p.atlasUpdates, 0); // deformed balls are off
    p.SetDeformedBalls(true);
    EXPECT_EQ(p.atlasUpdates, 1);
    EXPECT_NEAR(p.AtlasParameter(), 0.6f, 1e-6f);
    p.SetStepSize(0.05f); // band 1 -> 0
    EXPECT_EQ(p.atlasUpdates, 2);
    EXPECT_NEAR(p.AtlasParameter(), 0.25f, 1e-6f); // clamped
    p.SetDeformedBalls(true);                      // unchanged: nothing
    p.SetStructureStyle(1);
    p.SetDrawMode(1);
    EXPECT_EQ(p.atlasUpdates, 2);

    // Back to particles with aligned sprites: the sphere, and no structures drawn, so 1.
    p.m_bAlignedSprites = true;
    p.SetDrawMode(0);
    EXPECT_EQ(p.m_wstrAtlasMesh, "./MEDIA/sphere.x");
    EXPECT_EQ(p.atlasUpdates, 3);
    EXPECT_NEAR(p.AtlasParameter(), 1.0f, 1e-6f);
    // Lines take no glyphs: the mesh stays.
    p.SetDrawMode(1);
    p.SetStructureStyle(0);
    EXPECT_EQ(p.m_wstrAtlasMesh, "./MEDIA/cylinder.x"); // from drawing balls in mode 1 above
}

TEST(TensorStructureSetters, ShadedLinesReintegrateOnlyWithoutDeflection) {
    for (bool deflect : {true, false}) {
        LinesProject p;
        p.m_bDeflectDirection = deflect;
        p.m_bStructuresDirty = false;
        p.SetShadedLines(true);
        EXPECT_TRUE(p.GetShadedLines());
        EXPECT_EQ(p.m_bStructuresDirty, !deflect);
    }
}

TEST(TensorStructureSetters, StyleChangesSetTheSchemeComboForThePage) {
    LinesProject p;
    CDXUTDialog& d = p.GetSettingsDialog();
    p.ShowParameterPage(2);
    p.m_bColorMapping = true;
    p.SetDrawMode(1);
    EXPECT_TRUE(d.GetComboBox(ParticleSystem3DTensor::IDC_SCHEME)->GetEnabled());
    p.m_bColorMapping = false;
    p.SetStructureStyle(1);
    EXPECT_FALSE(d.GetComboBox(ParticleSystem3DTensor::IDC_SCHEME)->GetEnabled());
}

/// The text of GLSL function `name` (from its signature line to the closing brace at the start
/// of a line), or "" when the file has none.
std::string FunctionText(const std::string& source, const std::string& name) {
    std::size_t at = 0;
    while ((at = source.find(" " + name + "(", at)) != std::string::npos) {
        const std::size_t lineStart = source.rfind('\n', at) + 1;
        const std::size_t open = source.find('{', at);
        const std::size_t semicolon = source.find(';', at);
        if (open != std::string::npos && open < semicolon && source[lineStart] != ' ') {
            const std::size_t lineEnd = source.find('\n', at);
            if (lineEnd != std::string::npos && source[lineEnd - 1] == '}') {
                return source.substr(lineStart, lineEnd - lineStart); // a one-line function
            }
            const std::size_t end = source.find("\n}", open);
            return end == std::string::npos ? "" : source.substr(lineStart, end + 2 - lineStart);
        }
        at += name.size();
    }
    return "";
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The line effect keeps its own copies of the particle effect's tensor arithmetic (the effect
// files have no includes): they must not drift apart, or lines and particles would disagree
// about the same field.
TEST(TensorLineEffect, SharesTheParticleEffectsTensorArithmetic) {
    const std::string particles = ReadText("shader/particleDT.fx");
    std::string lines = ReadText("shader/streamLinesDT.fx");
    ASSERT_FALSE(particles.empty());
    ASSERT_FALSE(lines.empty());
    // The line effect's parameters carry the suffix LD.
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"tDTensorOffDiagTex3DLD", "tDTensorOffDiagTex3D"},
          {"vScalarHelperParams1LD", "vScalarHelperParams1"}}) {
        for (std::size_t at = 0; (at = lines.find(from, at)) != std::string::npos;) {
            lines.replace(at, from.size(), to);
            at += to.size();
        }
    }
    for (const char* name :
         {"Finite4", "TensorAt", "TensorTimes", "TensorEigen", "FractionalAnisotropy", "Variance",
          "RelativeAnisotropy", "Skewness", "LinearAnisotropy", "ColorMap", "RecordsAt"}) {
        const std::string a = FunctionText(particles, name);
        ASSERT_FALSE(a.empty()) << name;
        EXPECT_EQ(FunctionText(lines, name), a) << name;
    }
}

} // namespace
