#pragma once
// The actions behind the application's controls. The particle and structure actions turn the
// control's value into the project's unit, set it on the current project, rewrite the control's
// label and keep paired controls consistent; they need a current project (the GUI dispatch
// calls them only then). The view, volume and background actions change what surrounds the
// particles.
#include <cstdint>

#include "platform/framework/CDXUTDialog.h"

/// "%s %g%s" with an empty suffix.
void SetDialogLabelFloat(CDXUTDialog& dialog, int nControlID, const char* pLabel, float fValue);

// ---- particles and structures --------------------------------------------------------------

/// Particle texture 2^v x 2^v; nothing when that count is already in force.
void ApplyParticleCountExponent(int v);
void ApplyParticleSize(int v);
void ApplyParticleLifetime(int v);
/// Advection on or off; both "Advect (A)" check boxes show it.
void ApplyAdvect(bool bState);
void ApplyDepthSort(bool bState);
/// Point sprites; switching them off switches aligned sprites off too.
void ApplyPointSprites(bool bState);
/// Aligned sprites; switching them on switches point sprites on too.
void ApplyAlignedSprites(bool bState);
void ApplyUseColor(bool bState);
// Lambda-2, position colour and shaded points exclude one another and need "Use Color".
void ApplyLambda2(bool bState);
void ApplyPositionColor(bool bState);
void ApplyShadedPoints(bool bState);
void ApplyCollisions(bool bState);
void ApplyCollisionDistance(float fDistance);
/// Percent 0..100.
void ApplyLifetimeVariance(int v);
void ApplyRandomStart(bool bState);
/// Slider 0..255: the project's transparency v / 255, the label 100 - v / 2.55 percent.
void ApplyTransparency(int v);
void ApplyLambda2Scale(int v);
void ApplyAlignedParticleScale(int v);
/// Structure texture 2^floor(v/2) x 2^ceil(v/2); nothing when that count is in force.
void ApplyStructureCountExponent(int v);
void ApplyStructureLength(int v);
/// Step v / 100 to the project; both step labels and both step sliders follow.
void ApplyStepSize(int v);
void ApplyBallRibbonSize(int v);
void ApplyCurlScale(int v);

// ---- view, start geometry, palette, background ---------------------------------------------

/// The flag and both "Bounding Box (B)" check boxes.
void ApplyBoundingBox(bool bState);
/// The flag and both "Overlay BBox" check boxes.
void ApplyOverlayBoundingBox(bool bState);
/// "Load Sprite": a ".x" mesh becomes the aligned-sprite atlas mesh, any other file the sprite.
void LoadSpriteOrAtlasMesh();
void LoadStartPositions();
void ResetStartGrid();
void EditPalette();
/// Index 0 the lower background colour, 1 the upper.
void ChooseBackgroundColor(int iIndex);
void ResetView();
void ResetSample();

// ---- volume ---------------------------------------------------------------------------------

void OpenVolume();
void LoadVolume(const char* pPath);
void OpenTransferFunction();
void ApplySliceCount(int v);
void RemoveVolume();
/// The procedural transfer function from the "Center", "Intensity" and "Alpha" sliders.
void BuildTransferFunction(int iCenter, int iIntensity, int iAlpha);

/// The default grey ramp of a freshly loaded volume: format 0 (8-bit, 256 entries) or 1
/// (16-bit, 65536 entries); four bytes per entry; another format leaves the table alone.
void FillDefaultTransferFunction(int iFormat, std::uint8_t* pTable);
/// The procedural ramp that peaks at the centre value and falls to zero at the intensity's
/// distance, with an opacity whose steepness grows with alpha.
void FillProceduralTransferFunction(int iFormat, int iCenter, int iIntensity, int iAlpha,
                                    std::uint8_t* pTable);
