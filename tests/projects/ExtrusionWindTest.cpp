// The extrusion project's wind: its vector from direction, elevation slider and speed, and the
// placement of the arrow that shows it.
#include "projects/ExtrusionWind.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Centre of the unit box, from which the arrow's distance is measured.
const math::Vector3 kCentre(0.5f, 0.5f, 0.5f);

// Direction 0 points along +z and 90 along +x. Slider 90 is level, 0 straight up, and larger
// values point downwards; speed 100 gives a vector of length 1. For direction 45 and slider 135
// the level part is cos 45 = 0.7071, so x = z = 0.7071 * 0.7071 = 0.5 and y = -0.7071.
struct WindCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* label;
    int direction;
    int elevationSlider;
    int speed;
    math::Vector4 wind;
};

// Slider 179 lies 89 degrees below the level position of 90.
const float kSin89 = std::sin(89.0f * 3.1415927f / 180.0f);
const float kCos89 = std::cos(89.0f * 3.1415927f / 180.0f);

// clang-format off
const WindCase kWindCases[] = {
    {"AlongZ",            0,  90, 100, {0.0f, 0.0f, 1.0f, 0.0f}},
    {"AlongX",           90,  90, 100, {1.0f, 0.0f, 0.0f, 0.0f}},
    {"Backwards",       180,  90,  50, {0.0f, 0.0f, -0.5f, 0.0f}},
    {"AlongMinusX",     270,  90,  20, {-0.2f, 0.0f, 0.0f, 0.0f}},
    {"AlmostDown",        0, 179, 100, {0.0f, -kSin89, kCos89, 0.0f}},
    {"StraightUp",       45,   0, 100, {0.0f, 1.0f, 0.0f, 0.0f}},
    {"Diagonal",         45, 135, 100, {0.5f, -0.70710678f, 0.5f, 0.0f}},
    {"LastDegree",      359,  90, 100, {-0.0174524f, 0.0f, 0.9998477f, 0.0f}},
    {"CalmWhateverAngle", 123, 17,  0, {0.0f, 0.0f, 0.0f, 0.0f}},
};
// clang-format on

class ExtrusionWindTest : public ::testing::TestWithParam<WindCase> {};

TEST_P(ExtrusionWindTest, VectorFromDirectionElevationAndSpeed) {
    const WindCase& c = GetParam();
    const math::Vector4 w =
        WindVector(c.direction, WindElevationFromSlider(c.elevationSlider), c.speed);
    // The fourth component is checked as well and must be zero.
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(w[i], c.wind[i], 1e-5f) << "component " << i;
    }
}

// The arrow sits at distance 1 from the box centre on the side the wind comes from, the mesh's +x
// axis along the wind, and it grows with the speed.
TEST_P(ExtrusionWindTest, ArrowSitsUpwindOfTheCentre) {
    const WindCase& c = GetParam();
    const int e = WindElevationFromSlider(c.elevationSlider);
    const std::optional<math::Matrix> world = WindArrowWorld(c.direction, e, c.speed);
    const std::optional<math::Matrix> turn = WindArrowOrientation(c.direction, e, c.speed);
    // Without wind there is no direction to show, so both functions return no matrix. Returning
    // here also keeps the zero vector away from the normalisation below.
    if (c.speed == 0) {
        EXPECT_FALSE(world.has_value());
        EXPECT_FALSE(turn.has_value());
        return;
    }
    ASSERT_TRUE(world && turn);
    // The mesh's origin, moved by the world matrix, is the place of the arrow.
    const math::Vector3 origin = math::Vec3TransformCoord(math::Vector3(0.0f), *world);
    const math::Vector3 away = origin - kCentre;
    EXPECT_NEAR(math::Vec3Length(away), 1.0f, 1e-5f);
    const math::Vector4 w = WindVector(c.direction, e, c.speed);
    const math::Vector3 windDir = math::Vec3Normalize(math::Vector3(w.x, w.y, w.z));
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(away[i], -windDir[i], 1e-5f) << "component " << i;
    }
    // Transformed as a normal, the axis ignores the translation, and normalising removes the
    // scale, which leaves the pure direction.
    const math::Vector3 meshX =
        math::Vec3Normalize(math::Vec3TransformNormal(math::Vector3(1, 0, 0), *world));
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(meshX[i], windDir[i], 1e-5f) << "mesh x, component " << i;
    }
    // Uniform scale, and the orientation is the world matrix without its translations.
    const float k = c.speed / 1000.0f + 0.05f;
    // Each axis must have the same length k: 0.15 at speed 100, 0.1 at speed 50.
    for (const math::Vector3 axis :
         {math::Vector3(1, 0, 0), math::Vector3(0, 1, 0), math::Vector3(0, 0, 1)}) {
        EXPECT_NEAR(math::Vec3Length(math::Vec3TransformNormal(axis, *world)), k, 1e-6f);
    }
    // Only the upper 3 x 3 part is compared, scale included, because the fourth row of the world
    // matrix holds the translation.
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            EXPECT_NEAR(turn->m[row][col], world->m[row][col], 1e-6f) << row << ", " << col;
        }
    }
    EXPECT_EQ(math::Vec3TransformCoord(math::Vector3(0.0f), *turn), math::Vector3(0.0f));
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtrusionWindTest, ::testing::ValuesIn(kWindCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

// Fixed numbers for one arrow: the wind blows along +z, so the arrow sits one unit before the
// centre, at z = 0.5 - 1 = -0.5.
TEST(ExtrusionWindArrowTest, FullSpeedAlongZ) {
    EXPECT_FLOAT_EQ(WindArrowScale(100), 0.15f);
    EXPECT_FLOAT_EQ(WindArrowScale(1), 0.051f);
    const std::optional<math::Matrix> world = WindArrowWorld(0, WindElevationFromSlider(90), 100);
    ASSERT_TRUE(world);
    const math::Vector3 origin = math::Vec3TransformCoord(math::Vector3(0.0f), *world);
    EXPECT_NEAR(origin.x, 0.5f, 1e-6f);
    EXPECT_NEAR(origin.y, 0.5f, 1e-6f);
    EXPECT_NEAR(origin.z, -0.5f, 1e-6f);
    // Not normalised this time, so its length shows the scale: 100 / 1000 + 0.05 = 0.15.
    const math::Vector3 meshX = math::Vec3TransformNormal(math::Vector3(1, 0, 0), *world);
    EXPECT_NEAR(meshX.x, 0.0f, 1e-6f);
    EXPECT_NEAR(meshX.y, 0.0f, 1e-6f);
    EXPECT_NEAR(meshX.z, 0.15f, 1e-6f);
    // A negative speed gives no arrow either, a case the table does not contain.
    EXPECT_FALSE(WindArrowWorld(0, 0, -5).has_value());
}

} // namespace
