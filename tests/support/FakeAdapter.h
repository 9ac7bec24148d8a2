#pragma once
// An adapter for device-check tests: it supports the formats of a list as plain textures and
// nothing else, and reports no device caps.
#include <vector>

#include "platform/gfx/Caps.h"
#include "platform/gfx/Resource.h"

namespace gltest {

class FakeAdapter : public gfx::Adapter {
public:
    std::vector<gfx::Format> supported;
    HRESULT GetDeviceCaps(std::uint32_t, gfx::DeviceType, gfx::Caps*) const override {
        return E_FAIL;
    }
    HRESULT CheckDeviceFormat(std::uint32_t, gfx::DeviceType, gfx::Format, std::uint32_t usage,
                              gfx::ResourceType type, gfx::Format format) const override {
        if (usage != 0 || type != gfx::ResourceType::Texture) {
            return gfx::kErrNotAvailable;
        }
        for (gfx::Format f : supported) {
            if (f == format) {
                return S_OK;
            }
        }
        return gfx::kErrNotAvailable;
    }
};

} // namespace gltest
