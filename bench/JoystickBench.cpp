// The joystick's share of a frame.
//
// BM_JoystickInput: HandleJoystickInput on a fake controller whose 16 inputs (six axes, two
// sliders, four hats) move every frame and whose 128 buttons change, with the ten default
// actions all assigned, after the application's dialogs are built. The same iterations time
// the call with joystick input off (what every frame costs without it). frame_share is the
// time with input on over a 16 ms frame; ratio_to_off compares it with input off.
#include "app/App.h"
#include "app/JoyHandlerUI.h"
#include "app/Services.h"
#include "platform/os/Joystick.h"

#include <benchmark/benchmark.h>
#include <chrono>

namespace {

void BM_JoystickInput(benchmark::State& state) {
    os::FakeJoystickSystem fake;
    os::SetJoysticks(&fake);
    InitApp();
    DeleteJoystickHandler();
    g_pJoyHandlerUI = new JoyHandlerUI(nullptr);
    std::vector<JoyAction> actions = DefaultJoyActions();
    const std::int32_t inputs[] = {0, 1, 8, 3, 4, 9};
    for (std::size_t i = 0; i < actions.size(); ++i) {
        actions[i].input = i < 6 ? inputs[i] : std::int32_t(i - 6) * 2;
        actions[i].repeat = i == 9;
    }
    g_pJoyHandlerUI->Actions() = actions;
    g_bDialogBusy = false;
    using clock = std::chrono::steady_clock;
    double on = 0.0, off = 0.0;
    std::uint32_t frame = 0;
    for (auto _ : state) {
        ++frame;
        for (std::size_t a = 0; a < 6; ++a) {
            fake.state.axes[a] = std::int32_t((frame * 37 + a * 1000) % 20001) - 10000;
        }
        fake.state.sliders = {std::int32_t(frame % 10000), -std::int32_t(frame % 5000)};
        for (std::size_t p = 0; p < 4; ++p) {
            fake.state.povs[p] = (frame + p) % 9 == 8 ? os::kPovCentred : ((frame + p) % 8) * 4500;
        }
        for (std::size_t b = 0; b < 128; ++b) {
            fake.state.buttons[b] = ((frame + b) % 3 == 0) ? 0x80 : 0;
        }
        g_bJoystickOn = true;
        const auto t0 = clock::now();
        HandleJoystickInput();
        const auto t1 = clock::now();
        g_bJoystickOn = false;
        HandleJoystickInput();
        const auto t2 = clock::now();
        on += std::chrono::duration<double>(t1 - t0).count();
        off += std::chrono::duration<double>(t2 - t1).count();
        benchmark::DoNotOptimize(g_mJoySceneRotation);
    }
    const double n = double(state.iterations());
    state.counters["frame_share"] = on / n / 0.016;
    state.counters["ratio_to_off"] = off > 0.0 ? on / off : 0.0;
    state.counters["on_us"] = on / n * 1e6;
    state.counters["off_us"] = off / n * 1e6;
    g_bJoystickOn = false;
    CleanupApp();
    DeleteJoystickHandler();
    os::SetJoysticks(nullptr);
}
BENCHMARK(BM_JoystickInput)->MinTime(0.2);

} // namespace

BENCHMARK_MAIN();
