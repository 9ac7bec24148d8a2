// The format check against a scripted adapter: which device types and arguments it asks about.
#include <gtest/gtest.h>

#include <vector>

#include "core/DeviceUtils.h"

namespace {

// One recorded CheckDeviceFormat call. The fields stand in the order of that method's parameters
// because the record is filled from a plain brace list. Swapping two fields of the same type, such
// as `adapter` and `usage`, would still compile but mix up the values.
struct Query {
    std::uint32_t adapter;
    gfx::DeviceType type;
    gfx::Format adapterFormat;
    std::uint32_t usage;
    gfx::ResourceType resourceType;
    gfx::Format format;
};

// Accepts the formats listed per device type and records every query.
class ScriptedAdapter : public gfx::Adapter {
public:
    // `hal` answers for the hardware type, `ref` for any other type.
    std::vector<gfx::Format> hal, ref;
    // Mutable because the query method is const in the interface and still has to record.
    mutable std::vector<Query> queries;

    HRESULT GetDeviceCaps(std::uint32_t, gfx::DeviceType, gfx::Caps*) const override {
        return E_NOTIMPL;
    }
    HRESULT CheckDeviceFormat(std::uint32_t adapter, gfx::DeviceType type,
                              gfx::Format adapterFormat, std::uint32_t usage,
                              gfx::ResourceType resourceType,
                              gfx::Format format) const override {
        // Recorded before the lookup, so refused queries count too; the case with no support
        // expects two.
        queries.push_back({adapter, type, adapterFormat, usage, resourceType, format});
        const auto& list = type == gfx::DeviceType::Hal ? hal : ref;
        for (gfx::Format f : list) {
            if (f == format) {
                return S_OK;
            }
        }
        return gfx::kErrNotAvailable;
    }
};

TEST(IsTextureFormatSupported, NullAdapterIsUnsupported) {
    EXPECT_FALSE(IsTextureFormatSupported(nullptr, gfx::Format::A8R8G8B8, gfx::Format::X8R8G8B8));
}

TEST(IsTextureFormatSupported, AsksHardwareFirstThenReference) {
    struct Case {
        bool onHal, onRef, expected;
        std::size_t queries;
    };
    // Traced for {false, true}: the hardware query finds an empty list and fails, the reference
    // query finds the format, and the result is true after two queries.
    const Case cases[] = {
        {true, false, true, 1},  // hardware answers: no reference query
        {false, true, true, 2},  // only the reference device: still accepted
        {true, true, true, 1},
        {false, false, false, 2},
    };
    for (const Case& c : cases) {
        // A new adapter for each case keeps the recorded queries from adding up.
        ScriptedAdapter adapter;
        if (c.onHal) {
            adapter.hal.push_back(gfx::Format::A16B16G16R16F);
        }
        if (c.onRef) {
            adapter.ref.push_back(gfx::Format::A16B16G16R16F);
        }
        // The texture format and the display format differ, so passing them in the wrong order
        // would show in the loop over the queries.
        EXPECT_EQ(IsTextureFormatSupported(&adapter, gfx::Format::A16B16G16R16F,
                                           gfx::Format::R5G6B5),
                  c.expected)
            << c.onHal << c.onRef;
        // Must stop the test on a mismatch, because the lines below index into the list.
        ASSERT_EQ(adapter.queries.size(), c.queries);
        EXPECT_EQ(adapter.queries[0].type, gfx::DeviceType::Hal);
        if (c.queries > 1) {
            EXPECT_EQ(adapter.queries[1].type, gfx::DeviceType::Ref);
        }
        for (const Query& q : adapter.queries) {
            EXPECT_EQ(q.adapter, 0u);
            EXPECT_EQ(q.adapterFormat, gfx::Format::R5G6B5);
            EXPECT_EQ(q.usage, 0u);
            EXPECT_EQ(q.resourceType, gfx::ResourceType::Texture);
            EXPECT_EQ(q.format, gfx::Format::A16B16G16R16F);
        }
    }
}

} // namespace
