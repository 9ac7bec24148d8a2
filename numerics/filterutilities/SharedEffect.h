#pragma once
// One compiled instance of an effect per device, shared by every object that uses it: the FFT,
// the filters and the velocimetry object each load their effect on every device creation, and
// a compile on a software rasteriser takes long enough to matter when several objects, block
// sizes or tests come and go. Users count themselves in and out; the last one out releases it.
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"

#include <string_view>

/// `out` receives the effect `name` from "Shader/" (loaded with LoadEffect, no macros, on first
/// use for this device). A failed load leaves `out` null and returns the load's result.
HRESULT AcquireSharedEffect(gfx::Device* pDevice, std::string_view name,
                            gfx::Ref<gfx::Effect>& out);
/// Drops `effect` (null afterwards); the shared instance goes with its last user.
void ReleaseSharedEffect(std::string_view name, gfx::Ref<gfx::Effect>& effect);
