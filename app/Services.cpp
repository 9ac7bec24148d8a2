#include "app/Services.h"

#include "app/App.h"
#include "platform/math/Math.h"

// The renderers' calls live in Renderers.cpp, the render node's in Cluster.cpp, the
// joystick's in JoyHandlerUI.cpp.

// Without the palette editor the palette stays as it is (as after Cancel).
int RunPaletteEditor(std::uint8_t (*)[3], std::uint8_t*) { return 0; }
