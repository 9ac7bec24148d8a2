#pragma once
// The actions behind the particle controls: each turns the control's value into the project's
// unit, sets it on the current project, rewrites the control's label and keeps paired controls
// consistent. They need a current project (the GUI dispatch calls them only then).
#include "platform/framework/CDXUTDialog.h"

/// "%s %g%s" with an empty suffix.
void SetDialogLabelFloat(CDXUTDialog& dialog, int nControlID, const char* pLabel, float fValue);

/// Particle texture 2^v x 2^v; nothing when that count is already in force.
void ApplyParticleCountExponent(int v);
void ApplyParticleSize(int v);
void ApplyParticleLifetime(int v);
/// Advection on or off; both "Advect (A)" check boxes show it.
void ApplyAdvect(bool bState);
/// Point sprites; switching them off switches aligned sprites off too.
void ApplyPointSprites(bool bState);
/// Aligned sprites; switching them on switches point sprites on too.
void ApplyAlignedSprites(bool bState);
/// Slider 0..255: the project's transparency v / 255, the label 100 - v / 2.55 percent.
void ApplyTransparency(int v);
/// Step v / 100 to the project; both step labels and both step sliders follow.
void ApplyStepSize(int v);
