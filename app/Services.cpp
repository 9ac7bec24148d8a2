#include "app/Services.h"

#include "app/App.h"
#include "platform/math/Math.h"

// The renderers' calls live in Renderers.cpp, the render node's in Cluster.cpp, the
// joystick's in JoyHandlerUI.cpp.
