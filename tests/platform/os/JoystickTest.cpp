// The SDL controller device on one of SDL's virtual joysticks: axis scaling, hats, buttons,
// what it has, and unplugging.
#include <gtest/gtest.h>

#include "platform/os/Joystick.h"

namespace {

TEST(SdlJoystick, ReadsAVirtualControllerAndNoticesItsUnplugging) {
    os::SdlVirtualJoystick virt(6, 16, 1);
    ASSERT_TRUE(virt.attached());
    std::unique_ptr<os::JoystickDevice> dev = os::Joysticks().OpenFirst(10000);
    ASSERT_NE(dev, nullptr);
    const os::JoystickPresence p = dev->Presence();
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(p[std::size_t(i)]) << i;
    }
    EXPECT_FALSE(p[6]); // no sliders
    EXPECT_TRUE(p[8]);  // POV 0
    EXPECT_FALSE(p[9]);

    os::JoystickState s;
    // Not acquired yet: the first poll asks for it.
    EXPECT_EQ(dev->Poll(s), os::JoystickStatus::InputLost);
    ASSERT_EQ(dev->Acquire(), os::JoystickStatus::Ok);

    const struct {
        std::int16_t raw;
        std::int32_t scaled;
    } axes[] = {{32767, 10000}, {-32768, -10000}, {0, 0}, {16384, 5000}};
    for (const auto& a : axes) {
        virt.SetAxis(3, a.raw);
        ASSERT_EQ(dev->Poll(s), os::JoystickStatus::Ok);
        EXPECT_EQ(s.axes[3], a.scaled) << a.raw;
    }
    const struct {
        std::uint8_t bits;
        std::uint32_t pov;
    } hats[] = {{0, os::kPovCentred}, {1, 0}, {2, 9000}, {4, 18000}, {8, 27000}, {3, 4500}, {12, 22500}};
    for (const auto& h : hats) {
        virt.SetHat(0, h.bits);
        ASSERT_EQ(dev->Poll(s), os::JoystickStatus::Ok);
        EXPECT_EQ(s.povs[0], h.pov) << int(h.bits);
    }
    virt.SetButton(5, true);
    ASSERT_EQ(dev->Poll(s), os::JoystickStatus::Ok);
    EXPECT_EQ(s.buttons[5], 0x80);
    EXPECT_EQ(s.buttons[4], 0);

    virt.Detach();
    s.axes[0] = 77;
    EXPECT_EQ(dev->Poll(s), os::JoystickStatus::InputLost);
    EXPECT_EQ(s.axes[0], 77); // the previous state stays
    EXPECT_EQ(dev->Acquire(), os::JoystickStatus::InputLost);
    dev.reset();
    EXPECT_EQ(os::Joysticks().OpenFirst(10000), nullptr);
}

} // namespace
