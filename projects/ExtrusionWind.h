#pragma once
// The wind of the extrusion project: the vector the advection adds to the flow of the two slices,
// and the placement of the arrow that shows it.
//
// Angles are whole degrees as the dialog sets them: the direction 0 to 359 turns the wind about
// +y from +z towards +x; the elevation -90 to 89 tilts it, a positive elevation downwards (-y).
// The speed runs from 0 (no wind, no arrow) to 100, a wind vector of length 1.
#include "platform/math/Math.h"

#include <optional>

/// The elevation in degrees that the elevation slider (0 to 179) stands for: its value - 90.
int WindElevationFromSlider(int iSliderValue);

/// 0.01 speed (cos e sin d, -sin e, cos e cos d, 0): (0, 0, 1, 0) rotated by RotationX(e) and
/// then RotationY(d), scaled by the speed.
math::Vector4 WindVector(int iDirectionDeg, int iElevationDeg, int iSpeed);

/// The arrow's scale: speed / 1000 + 0.05.
float WindArrowScale(int iSpeed);
/// The arrow mesh's world matrix in box coordinates: the mesh turned half about y, scaled, moved
/// out to distance 1 and turned with elevation and direction about the box centre
/// (0.5, 0.5, 0.5), so that it sits on the side the wind comes from. Nothing when the speed is
/// not positive: then no arrow is drawn.
std::optional<math::Matrix> WindArrowWorld(int iDirectionDeg, int iElevationDeg, int iSpeed);
/// The arrow's world matrix without its two translations, which the normal matrix is built
/// from (with the view); nothing when the speed is not positive.
std::optional<math::Matrix> WindArrowOrientation(int iDirectionDeg, int iElevationDeg, int iSpeed);
