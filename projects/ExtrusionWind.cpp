/*
 * Turns the dialog's whole-degree angles and integer speed into a wind vector and into the
 * matrices of the arrow that shows it. Vector and arrow share one angle convention, so a change to
 * either must be matched in the other. Matrix products apply leftmost factor first.
 */
#include "projects/ExtrusionWind.h"

namespace {

float Radians(int degrees) { return float(degrees) * 3.1415927f / 180.0f; }

} // namespace

int WindElevationFromSlider(int iSliderValue) { return iSliderValue - 90; }

math::Vector4 WindVector(int iDirectionDeg, int iElevationDeg, int iSpeed) {
    const float d = Radians(iDirectionDeg);
    const float e = Radians(iElevationDeg);
    const math::Matrix turn = math::MatrixRotationX(e) * math::MatrixRotationY(d);
    // With w = 0 this is a pure direction. Direction 90, elevation 0 and speed 50 give (0.5, 0,
    // 0).
    const math::Vector4 v = math::Vec4Transform(math::Vector4(0.0f, 0.0f, 1.0f, 0.0f), turn);
    return v * float(iSpeed) * 0.01f;
}

float WindArrowScale(int iSpeed) { return float(iSpeed) / 1000.0f + 0.05f; }

std::optional<math::Matrix> WindArrowWorld(int iDirectionDeg, int iElevationDeg, int iSpeed) {
    if (iSpeed <= 0) {
        return std::nullopt;
    }
    const float k = WindArrowScale(iSpeed);
    // Scaling precedes the offset, so the distance stays 1 at every speed. The extra 90 degrees
    // bring the +x offset upwind: at direction 0 and elevation 0 it lands on -z, against a wind
    // along +z.
    return math::MatrixRotationY(math::kPi) * math::MatrixScaling(k, k, k) *
           math::MatrixTranslation(1.0f, 0.0f, 0.0f) *
           math::MatrixRotationZ(Radians(iElevationDeg)) *
           math::MatrixRotationY(Radians(iDirectionDeg + 90)) *
           math::MatrixTranslation(0.5f, 0.5f, 0.5f);
}

std::optional<math::Matrix> WindArrowOrientation(int iDirectionDeg, int iElevationDeg, int iSpeed) {
    if (iSpeed <= 0) {
        return std::nullopt;
    }
    const float k = WindArrowScale(iSpeed);
    return math::MatrixRotationY(math::kPi) * math::MatrixScaling(k, k, k) *
           math::MatrixRotationZ(Radians(iElevationDeg)) *
           math::MatrixRotationY(Radians(iDirectionDeg + 90));
}
