/*
 * Runs a Direct3D-style application shell on top of SDL2 and OpenGL: it opens a window with a GL
 * context, owns the device, keeps a pausable clock and calls the program's registered callbacks
 * for device events, input and frames. All of it shares the one State object reached through S().
 * The expected order is to register callbacks, initialise, create the window, create the device
 * and enter the main loop, which also tears everything down when it ends. Messages pass through
 * InjectMessage, which updates key state, then calls the program, then applies the built-in
 * reactions such as resizing, pausing and closing. Device callbacks come in pairs, created with
 * destroyed and reset with lost, and two flags keep the pairs matched.
 */
#include "platform/framework/DXUT.h"

#include "platform/assets/Image.h"
#include "platform/framework/CDXUTDialog.h"
#include "platform/framework/GuiRenderer.h"
#include "platform/framework/InteractiveModal.h"
#include "platform/framework/SdlInput.h"
#include "platform/os/Modal.h"

#include <SDL2/SDL.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <epoxy/gl.h>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

namespace framework {
// The HWND given to the program is the address of this struct inside State, not the SDL window
// itself, so the handle keeps its value when the SDL window is destroyed and created again.
struct Window {
    SDL_Window* sdl = nullptr;
};
} // namespace framework

namespace {

constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;

// Each callback sits beside the context pointer that is passed back to it, and a null callback is
// skipped. The acceptable and modify callbacks share deviceCtx and are set by DXUTCreateDevice
// rather than by a setter.
struct Callbacks {
    LPDXUTCALLBACKDEVICECREATED created = nullptr;
    void* createdCtx = nullptr;
    LPDXUTCALLBACKDEVICERESET reset = nullptr;
    void* resetCtx = nullptr;
    LPDXUTCALLBACKDEVICELOST lost = nullptr;
    void* lostCtx = nullptr;
    LPDXUTCALLBACKDEVICEDESTROYED destroyed = nullptr;
    void* destroyedCtx = nullptr;
    LPDXUTCALLBACKFRAMEMOVE frameMove = nullptr;
    void* frameMoveCtx = nullptr;
    LPDXUTCALLBACKFRAMERENDER frameRender = nullptr;
    void* frameRenderCtx = nullptr;
    LPDXUTCALLBACKKEYBOARD keyboard = nullptr;
    void* keyboardCtx = nullptr;
    LPDXUTCALLBACKMOUSE mouse = nullptr;
    // When false, WM_MOUSEMOVE does not reach the mouse callback; button and wheel messages still
    // do.
    bool mouseMoves = false;
    void* mouseCtx = nullptr;
    LPDXUTCALLBACKMSGPROC msgProc = nullptr;
    void* msgProcCtx = nullptr;
    LPDXUTCALLBACKISDEVICEACCEPTABLE acceptable = nullptr;
    LPDXUTCALLBACKMODIFYDEVICESETTINGS modify = nullptr;
    void* deviceCtx = nullptr;
};

// Overrides from the command line. An unset optional, a zero or an empty string means the option
// was not given, so the caller's value or the default applies.
struct Options {
    std::optional<bool> windowed;
    int width = 0;
    int height = 0;
    std::int64_t quitAfterFrame = 0;
    std::string screenshot;
};

struct State {
    Callbacks cb;
    Options opt;
    // Lets DXUTCreateWindow run DXUTInit with its default arguments when the program has not
    // called it.
    bool initCalled = false;
    bool showCursorFullScreen = true;
    bool clipCursorFullScreen = true;
    std::string title = "Strevane";

    framework::Window window;
    SDL_GLContext gl = nullptr;
    bool sdlInit = false;
    bool headless = false;
    std::unique_ptr<framework::InteractiveModal> modal;

    std::unique_ptr<gfx::Device> device;
    std::unique_ptr<gfx::GLAdapter> adapter;
    gfx::Caps caps;
    // The created and reset callbacks receive a pointer to this, so it is refreshed before either
    // of them runs.
    gfx::SurfaceDesc backBufferDesc;
    DXUTDeviceSettings settings;
    bool deviceCreated = false; // created callback ran (and destroyed not yet)
    bool deviceReset = false;   // reset callback ran (and lost not yet)
    // The size to return to when full screen ends. It is kept apart from the back buffer size,
    // which becomes the desktop size in full screen.
    int windowedWidth = 0, windowedHeight = 0;

    // Timer: seconds from the start, less the time spent paused.
    std::uint64_t timerStart = 0;
    // Tick count at which the current pause began; it has meaning only while timePauseCount is
    // above zero.
    std::uint64_t pauseStart = 0;
    std::uint64_t pausedTicks = 0;
    // Pauses are counted, not switched: the clock or the rendering resumes only when its count is
    // back at zero.
    int timePauseCount = 0;
    int renderPauseCount = 0;
    double time = 0.0;
    float elapsed = 0.0f;
    double lastFrameTime = 0.0;
    std::uint64_t frame = 0;
    double fpsWindowStart = 0.0;
    int fpsFrames = 0;
    float fps = 0.0f;
    std::string frameStats;
    std::string deviceStats;

    bool quit = false;
    bool inMainLoop = false;
    int exitCode = 0;
    bool minimized = false;

    std::vector<std::string> args;
    bool argsSet = false;

    // Guards the posted queue alone; no other field is protected by it.
    std::mutex postedMutex;
    std::vector<framework::Message> posted;

    // Indexed by virtual key code; true while the key is down.
    std::array<bool, 256> keys{};

    // The back buffer's size for other threads: width in the high half, height in the low.
    std::atomic<std::uint64_t> backBufferSize{0};
};

// Never destroyed: an exit() from anywhere must not run device destructors after the GL
// context or other statics are gone.
State& S() {
    static State* s = new State;
    return *s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // The casts matter: tolower has undefined behaviour for a negative char, which a non-ASCII
        // byte can be.
        if (std::tolower(static_cast<unsigned char>(s[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

// Leading decimal digits (an optional sign first); 0 when there are none.
long long LeadingInt(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        ++i;
    }
    long long v = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        v = v * 10 + (s[i] - '0');
        // Stopping above 2^40 keeps the next multiplication by ten from overflowing, however many
        // digits follow.
        if (v > (1LL << 40)) {
            break;
        }
    }
    return negative ? -v : v;
}

// Element 0 is skipped as the program name, words without a leading '-' or '/' are ignored, and so
// are unknown options. When an option is repeated, the last one wins. For example, "-Width:800"
// loses its dash, matches the six characters of "width:" without regard to case, and sets the
// width to 800.
void ParseOptions(const std::vector<std::string>& args) {
    Options& o = S().opt;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view a = args[i];
        if (a.empty() || (a[0] != '-' && a[0] != '/')) {
            continue;
        }
        a.remove_prefix(1);
        if (EqualsNoCase(a, "windowed")) {
            o.windowed = true;
        } else if (EqualsNoCase(a, "fullscreen")) {
            o.windowed = false;
        } else if (StartsWithNoCase(a, "width:")) {
            // A negative or missing number becomes 0, which counts as not given, and "width:20000"
            // becomes 16384. Clamping before the cast also keeps the value within int.
            o.width = static_cast<int>(std::clamp<long long>(LeadingInt(a.substr(6)), 0, 16384));
        } else if (StartsWithNoCase(a, "height:")) {
            o.height = static_cast<int>(std::clamp<long long>(LeadingInt(a.substr(7)), 0, 16384));
        } else if (StartsWithNoCase(a, "quitafterframe:")) {
            o.quitAfterFrame = std::max<long long>(0, LeadingInt(a.substr(15)));
        } else if (StartsWithNoCase(a, "screenshot:")) {
            o.screenshot = std::string(a.substr(11));
        }
    }
}

std::uint64_t Ticks() { return SDL_GetPerformanceCounter(); }
double TicksToSeconds(std::uint64_t t) {
    return static_cast<double>(t) / static_cast<double>(SDL_GetPerformanceFrequency());
}

// While time is paused, pauseStart stands in for the current tick count, so the clock stands
// still. With a start at 0 s and a pause from 10 s to 14 s, the time reads 10 throughout the
// pause, and at 20 s it reads 20 - 0 - 4 = 16.
void UpdateTime() {
    State& s = S();
    const std::uint64_t now = s.timePauseCount > 0 ? s.pauseStart : Ticks();
    s.time = TicksToSeconds(now - s.timerStart - s.pausedTicks);
}

// Rebuilds both cached strings. The renderer name comes from glGetString, which needs a current GL
// context, so it is asked for only when a device exists.
void BuildStats() {
    State& s = S();
    const gfx::PresentParameters& pp = s.settings.pp;
    s.frameStats = fmt::format(
        "{:.2f} fps ({}x{}), {} ({})", s.fps, pp.BackBufferWidth, pp.BackBufferHeight,
        gfx::FormatName(pp.BackBufferFormat),
        pp.EnableAutoDepthStencil ? gfx::FormatName(pp.AutoDepthStencilFormat) : "no depth");
    const char* type = s.settings.DeviceType == gfx::DeviceType::Ref ? "REF" : "HAL";
    const DWORD f = s.settings.BehaviorFlags;
    const char* vp = (f & D3DCREATE_HARDWARE_VERTEXPROCESSING)
                         ? ((f & D3DCREATE_PUREDEVICE) ? "pure hw vp" : "hw vp")
                     : (f & D3DCREATE_MIXED_VERTEXPROCESSING) ? "mixed vp"
                                                              : "sw vp";
    const char* renderer =
        s.device ? reinterpret_cast<const char*>(glGetString(GL_RENDERER)) : nullptr;
    s.deviceStats = fmt::format("{} ({}): {}", type, vp, renderer ? renderer : "no device");
}

// Can be called repeatedly: after the first success it returns at once, so the clock's start is
// set only once. After a failure sdlInit stays false and the next call tries again.
bool EnsureSdl() {
    State& s = S();
    if (s.sdlInit) {
        return true;
    }
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
        // No usable display: the offscreen driver needs none.
        std::fprintf(stderr, "Video initialisation failed (%s); using the offscreen driver\n",
                     SDL_GetError());
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
            std::fprintf(stderr, "Video initialisation failed: %s\n", SDL_GetError());
            return false;
        }
    }
    s.sdlInit = true;
    // Keep the GL library loaded for the whole run, also while no window exists: windows come
    // and go (tests, device changes), and unloading the driver each time gains nothing.
    SDL_GL_LoadLibrary(nullptr);
    const char* driver = SDL_GetCurrentVideoDriver();
    // Judged by the driver really in use, so it covers the fallback above as well as an offscreen
    // driver chosen through the environment.
    s.headless = driver && EqualsNoCase(driver, "offscreen");
    s.timerStart = Ticks();
    return true;
}

// The settings supply the first values; if the device can hand out its back buffer, that surface's
// own description replaces them.
void FillBackBufferDesc() {
    State& s = S();
    s.backBufferDesc = gfx::SurfaceDesc{};
    s.backBufferDesc.Format = s.settings.pp.BackBufferFormat;
    s.backBufferDesc.Type = gfx::ResourceType::Surface;
    s.backBufferDesc.Usage = gfx::Usage::RenderTarget;
    s.backBufferDesc.Pool = gfx::Pool::Default;
    s.backBufferDesc.Width = s.settings.pp.BackBufferWidth;
    s.backBufferDesc.Height = s.settings.pp.BackBufferHeight;
    if (s.device) {
        gfx::Surface* bb = nullptr;
        if (SUCCEEDED(s.device->GetBackBuffer(0, 0, &bb)) && bb) {
            bb->GetDesc(&s.backBufferDesc);
            bb->Release();
        }
    }
    // Both numbers go into one atomic value so that a reader on another thread can't pair a new
    // width with an old height. For 640x480 the high half holds 640 and the low half 480.
    s.backBufferSize = (std::uint64_t(s.backBufferDesc.Width) << 32) | s.backBufferDesc.Height;
}

// SDL is given only 0 or 1, so any interval other than immediate or 0 becomes a wait for one
// refresh.
void ApplySwapInterval() {
    const UINT interval = S().settings.pp.PresentationInterval;
    SDL_GL_SetSwapInterval(interval == D3DPRESENT_INTERVAL_IMMEDIATE || interval == 0 ? 0 : 1);
}

// The flag is cleared before the callback, so a nested or repeated call does nothing until the
// next reset.
void CallLost() {
    State& s = S();
    if (s.deviceReset) {
        s.deviceReset = false;
        if (s.cb.lost) {
            s.cb.lost(s.cb.lostCtx);
        }
    }
}

// The flag is set before the callback runs, so even when the callback fails half way, the lost
// callback still runs later and can release what was made. The description and the statistics are
// refreshed first, so the callback sees the new size.
HRESULT CallReset() {
    State& s = S();
    FillBackBufferDesc();
    s.deviceReset = true;
    BuildStats();
    if (s.cb.reset) {
        const HRESULT hr = s.cb.reset(s.device.get(), &s.backBufferDesc, s.cb.resetCtx);
        if (FAILED(hr)) {
            std::fprintf(stderr, "The device reset callback failed (0x%08X)\n",
                         static_cast<unsigned>(hr));
            return hr;
        }
    }
    return S_OK;
}

// Works like CallLost for the created and destroyed pair. Callers run CallLost first, so the
// program gives up its resources in the reverse order of their creation.
void CallDestroyed() {
    State& s = S();
    if (s.deviceCreated) {
        s.deviceCreated = false;
        if (s.cb.destroyed) {
            s.cb.destroyed(s.cb.destroyedCtx);
        }
    }
}

// As in CallReset, the flag goes up before the callback, so a failed creation is still followed by
// the destroyed callback at teardown.
HRESULT CallCreated() {
    State& s = S();
    FillBackBufferDesc();
    s.deviceCreated = true;
    if (s.cb.created) {
        const HRESULT hr = s.cb.created(s.device.get(), &s.backBufferDesc, s.cb.createdCtx);
        if (FAILED(hr)) {
            std::fprintf(stderr, "The device creation callback failed (0x%08X)\n",
                         static_cast<unsigned>(hr));
            return hr;
        }
    }
    return S_OK;
}

// Call this after CallLost and CallDestroyed, because those callbacks may still need the device.
// The published size goes to zero first, so other threads stop seeing a back buffer, and the GUI
// renderer is told while the device still exists.
void ReleaseDevice() {
    State& s = S();
    s.backBufferSize = 0;
    framework::GuiRenderer::Instance().OnDestroyDevice();
    s.device.reset();
}

// Resizes the back buffer: lost, device reset, reset.
HRESULT ResetBackBuffer(UINT width, UINT height, bool windowed) {
    State& s = S();
    if (!s.device) {
        return E_FAIL;
    }
    CallLost();
    // A size of zero is raised to 1, so the device is never asked for an empty back buffer.
    s.settings.pp.BackBufferWidth = std::max<UINT>(1, width);
    s.settings.pp.BackBufferHeight = std::max<UINT>(1, height);
    s.settings.pp.Windowed = windowed;
    const HRESULT hr = s.device->Reset(s.settings.pp);
    if (FAILED(hr)) {
        std::fprintf(stderr, "Device reset failed: %s\n", s.device->GetLastErrorMessage().c_str());
        // After a failed reset the parameters are read back from the device, so the settings don't
        // go on claiming a size that was not applied.
        s.settings.pp = s.device->GetPresentParameters();
    }
    ApplySwapInterval();
    // The program's resources were released in the lost callback, so reset runs in any case.
    const HRESULT hrCb = CallReset();
    // A device error takes precedence over an error from the callback.
    return FAILED(hr) ? hr : hrCb;
}

// Asks the program whether the settings will do, then lets it edit them in place, so callers must
// use the settings as they are after this call. A refusal from the first callback means the second
// isn't asked. With neither callback set, the settings are accepted unchanged.
bool RunAcceptance(DXUTDeviceSettings& settings) {
    State& s = S();
    // A copy, so that setting the requested device type doesn't alter the stored capabilities.
    gfx::Caps caps = s.caps;
    caps.DeviceType = settings.DeviceType;
    if (s.cb.acceptable &&
        !s.cb.acceptable(&caps, settings.AdapterFormat, settings.pp.BackBufferFormat,
                         settings.pp.Windowed, s.cb.deviceCtx)) {
        return false;
    }
    if (s.cb.modify && !s.cb.modify(&settings, &caps, s.cb.deviceCtx)) {
        return false;
    }
    return true;
}

// Creates the GL device for the settings and runs created and reset.
HRESULT CreateDeviceObjects() {
    State& s = S();
    std::string error;
    s.device = gfx::Device::Create(s.settings.pp, &error);
    if (!s.device) {
        std::fprintf(stderr, "Device creation failed: %s\n", error.c_str());
        return E_FAIL;
    }
    ApplySwapInterval();
    // The GUI renderer gets the device before the program's callbacks, so it has been told by the
    // time they run.
    framework::GuiRenderer::Instance().OnCreateDevice(s.device.get());
    HRESULT hr = CallCreated();
    if (FAILED(hr)) {
        // The device is kept although the callback failed; deviceCreated is already set, so a
        // later Shutdown runs the destroyed callback and releases the device.
        return hr;
    }
    return CallReset();
}

// The width and height matter only in windowed mode. Full screen uses the desktop's current mode,
// and there the cursor's visibility and confinement follow DXUTSetCursorSettings.
void ApplyWindowMode(bool windowed, int width, int height) {
    State& s = S();
    if (!s.window.sdl) {
        return;
    }
    if (windowed) {
        // Full screen is left before the size is set, so that the size applies to the ordinary
        // window.
        SDL_SetWindowFullscreen(s.window.sdl, 0);
        SDL_SetWindowSize(s.window.sdl, width, height);
        SDL_ShowCursor(SDL_ENABLE);
        SDL_SetWindowGrab(s.window.sdl, SDL_FALSE);
    } else {
        SDL_SetWindowFullscreen(s.window.sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
        SDL_ShowCursor(s.showCursorFullScreen ? SDL_ENABLE : SDL_DISABLE);
        SDL_SetWindowGrab(s.window.sdl, s.clipCursorFullScreen ? SDL_TRUE : SDL_FALSE);
    }
}

// Reports the first display's desktop size, or 1024x768 when SDL can't tell, so callers always get
// positive numbers.
void DesktopSize(int& w, int& h) {
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0) {
        w = mode.w;
        h = mode.h;
    } else {
        w = 1024;
        h = 768;
    }
}

void DrainPosted() {
    State& s = S();
    std::vector<framework::Message> msgs;
    {
        std::lock_guard<std::mutex> lock(s.postedMutex);
        // The queue is swapped out under the lock and delivered after the lock is gone. A handler
        // may call PostMessage, which takes the same non-recursive mutex and would deadlock
        // otherwise. Messages posted during delivery wait for the next drain, so a handler that
        // posts again can't hold the loop here.
        msgs.swap(s.posted);
    }
    for (const auto& m : msgs) {
        framework::InjectMessage(m.msg, m.wParam, m.lParam);
    }
}

bool IsMouseMessage(UINT m) { return (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST); }

void TrackKeys(UINT uMsg, WPARAM wParam) {
    State& s = S();
    // Codes outside the table are dropped here, before the message type is checked, because wParam
    // is about to be used as an index.
    if (wParam >= 256) {
        return;
    }
    const bool down = uMsg == WM_KEYDOWN || uMsg == WM_SYSKEYDOWN;
    if (!down && uMsg != WM_KEYUP && uMsg != WM_SYSKEYUP) {
        return;
    }
    s.keys[wParam] = down;
    // The left and right keys also drive the generic ones.
    auto generic = [&](UINT l, UINT r, UINT g) {
        if (wParam == l || wParam == r) {
            s.keys[g] = s.keys[l] || s.keys[r];
        }
    };
    generic(VK_LSHIFT, VK_RSHIFT, VK_SHIFT);
    generic(VK_LCONTROL, VK_RCONTROL, VK_CONTROL);
    generic(VK_LMENU, VK_RMENU, VK_MENU);
}

// The built-in reactions, run last by InjectMessage and skipped when the program's message
// callback asks for that.
void FrameworkHandling(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    State& s = S();
    switch (uMsg) {
    case WM_CLOSE:
        s.quit = true;
        break;
    case WM_SIZE:
        if (wParam == SIZE_MINIMIZED) {
            // Pauses are counted, so the flag makes sure that repeated minimise messages add one
            // pause, which the single resume on restoring can undo.
            if (!s.minimized) {
                s.minimized = true;
                DXUTPause(true, true);
            }
        } else {
            if (s.minimized) {
                s.minimized = false;
                DXUTPause(false, false);
            }
            // The low word is the width and the high word the height: 0x02580320 means 800x600.
            const UINT w = LOWORD(static_cast<std::uintptr_t>(lParam));
            const UINT h = HIWORD(static_cast<std::uintptr_t>(lParam));
            // A message that repeats the current size changes nothing, so a resize made by this
            // code doesn't cause a second reset when its own size message arrives. In full screen
            // the size is left to the toggle code.
            if (s.device && w > 0 && h > 0 && s.settings.pp.Windowed &&
                (w != s.settings.pp.BackBufferWidth || h != s.settings.pp.BackBufferHeight)) {
                s.windowedWidth = static_cast<int>(w);
                s.windowedHeight = static_cast<int>(h);
                ResetBackBuffer(w, h, true);
            }
        }
        break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        const bool alt = (lParam & KF_ALTDOWN_BIT) != 0;
        if (wParam == VK_RETURN && alt) {
            DXUTToggleFullScreen();
        } else if (wParam == VK_PAUSE) {
            const bool paused = DXUTIsTimePaused();
            DXUTPause(!paused, false);
        } else if (wParam == VK_ESCAPE) {
            s.quit = true;
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Callback registration

void DXUTSetCallbackDeviceCreated(LPDXUTCALLBACKDEVICECREATED cb, void* ctx) {
    S().cb.created = cb;
    S().cb.createdCtx = ctx;
}
void DXUTSetCallbackDeviceReset(LPDXUTCALLBACKDEVICERESET cb, void* ctx) {
    S().cb.reset = cb;
    S().cb.resetCtx = ctx;
}
void DXUTSetCallbackDeviceLost(LPDXUTCALLBACKDEVICELOST cb, void* ctx) {
    S().cb.lost = cb;
    S().cb.lostCtx = ctx;
}
void DXUTSetCallbackDeviceDestroyed(LPDXUTCALLBACKDEVICEDESTROYED cb, void* ctx) {
    S().cb.destroyed = cb;
    S().cb.destroyedCtx = ctx;
}
void DXUTSetCallbackFrameMove(LPDXUTCALLBACKFRAMEMOVE cb, void* ctx) {
    S().cb.frameMove = cb;
    S().cb.frameMoveCtx = ctx;
}
void DXUTSetCallbackFrameRender(LPDXUTCALLBACKFRAMERENDER cb, void* ctx) {
    S().cb.frameRender = cb;
    S().cb.frameRenderCtx = ctx;
}
void DXUTSetCallbackKeyboard(LPDXUTCALLBACKKEYBOARD cb, void* ctx) {
    S().cb.keyboard = cb;
    S().cb.keyboardCtx = ctx;
}
void DXUTSetCallbackMouse(LPDXUTCALLBACKMOUSE cb, bool bIncludeMouseMove, void* ctx) {
    S().cb.mouse = cb;
    S().cb.mouseMoves = bIncludeMouseMove;
    S().cb.mouseCtx = ctx;
}
void DXUTSetCallbackMsgProc(LPDXUTCALLBACKMSGPROC cb, void* ctx) {
    S().cb.msgProc = cb;
    S().cb.msgProcCtx = ctx;
}

// ---------------------------------------------------------------------------------------------
// Start-up

HRESULT DXUTInit(bool bParseCommandLine, bool, const char* strExtraCommandLineParams) {
    State& s = S();
    s.initCalled = true;
    // The real command line is read first, so an option in the extra parameters overrides the same
    // option given there.
    if (bParseCommandLine) {
        ParseOptions(framework::GetCommandLineArgs());
    }
    if (strExtraCommandLineParams) {
        // The empty first element takes the place of the program name, which ParseOptions skips.
        std::vector<std::string> extra{""};
        std::string cur;
        for (const char* p = strExtraCommandLineParams;; ++p) {
            // Splits at spaces, with no support for quotes. Runs of spaces give no empty words,
            // and the terminator also closes the last word before the loop ends.
            if (*p == ' ' || *p == '\0') {
                if (!cur.empty()) {
                    extra.push_back(cur);
                }
                cur.clear();
                if (*p == '\0') {
                    break;
                }
            } else {
                cur += *p;
            }
        }
        ParseOptions(extra);
    }
    return EnsureSdl() ? S_OK : E_FAIL;
}

void DXUTSetCursorSettings(bool bShowCursorWhenFullScreen, bool bClipCursorWhenFullScreen) {
    S().showCursorFullScreen = bShowCursorWhenFullScreen;
    S().clipCursorFullScreen = bClipCursorWhenFullScreen;
}

// Creates the window, GL context and adapter once; when a window exists already, the call succeeds
// and the new title is ignored.
HRESULT DXUTCreateWindow(const char* strWindowTitle) {
    State& s = S();
    if (!s.initCalled) {
        DXUTInit();
    }
    if (s.window.sdl) {
        return S_OK;
    }
    if (!EnsureSdl()) {
        return E_FAIL;
    }
    s.title = strWindowTitle ? strWindowTitle : "Strevane";
    // SDL reads these attributes when it creates the window and the context, so they must be set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    const int w = s.opt.width > 0 ? s.opt.width : kDefaultWidth;
    const int h = s.opt.height > 0 ? s.opt.height : kDefaultHeight;
    // The window stays hidden until DXUTCreateDevice has applied the windowed or full screen mode,
    // then it is shown.
    s.window.sdl =
        SDL_CreateWindow(s.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                         SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (!s.window.sdl) {
        std::fprintf(stderr, "Window creation failed: %s\n", SDL_GetError());
        return E_FAIL;
    }
    s.gl = SDL_GL_CreateContext(s.window.sdl);
    if (!s.gl) {
        std::fprintf(stderr, "GL 4.5 core context creation failed: %s\n", SDL_GetError());
        // The window is given up as well, so a non-null window always comes with a context, and a
        // later call can try again from the start.
        SDL_DestroyWindow(s.window.sdl);
        s.window.sdl = nullptr;
        return E_FAIL;
    }
    // A GL context is current for one thread, so the GL calls here belong on the thread that
    // created the window.
    SDL_GL_MakeCurrent(s.window.sdl, s.gl);
    s.adapter = std::make_unique<gfx::GLAdapter>();
    gfx::DisplayMode mode;
    int dw = 0, dh = 0;
    DesktopSize(dw, dh);
    mode.Width = static_cast<std::uint32_t>(dw);
    mode.Height = static_cast<std::uint32_t>(dh);
    mode.Format = gfx::Format::X8R8G8B8;
    s.adapter->SetDisplayMode(mode);
    s.adapter->GetDeviceCaps(0, gfx::DeviceType::Hal, &s.caps);
    framework::InitSdlInput(s.window.sdl, s.gl);
    // With the offscreen driver nobody could answer a dialog, so no interactive one is installed.
    if (!s.headless) {
        s.modal = std::make_unique<framework::InteractiveModal>(s.window.sdl);
        os::SetModal(s.modal.get());
    }
    return S_OK;
}

// Returns success at once if a device exists, ignoring the arguments. Otherwise width and height
// are each chosen separately: command line first, then the suggestion, then 640 or 480. With
// "-width:800" and a suggestion of 1024x768 the window becomes 800x768.
HRESULT DXUTCreateDevice(UINT AdapterOrdinal, bool bWindowed, int nSuggestedWidth,
                         int nSuggestedHeight, LPDXUTCALLBACKISDEVICEACCEPTABLE accept,
                         LPDXUTCALLBACKMODIFYDEVICESETTINGS modify, void* ctx) {
    State& s = S();
    if (!s.window.sdl && FAILED(DXUTCreateWindow(s.title.c_str()))) {
        return E_FAIL;
    }
    if (s.device) {
        return S_OK;
    }
    s.cb.acceptable = accept;
    s.cb.modify = modify;
    s.cb.deviceCtx = ctx;

    DXUTDeviceSettings settings;
    settings.AdapterOrdinal = AdapterOrdinal;
    settings.pp.Windowed = s.opt.windowed.value_or(bWindowed);
    int w = s.opt.width > 0 ? s.opt.width : (nSuggestedWidth > 0 ? nSuggestedWidth : kDefaultWidth);
    int h = s.opt.height > 0 ? s.opt.height
                             : (nSuggestedHeight > 0 ? nSuggestedHeight : kDefaultHeight);
    // Saved before the desktop size may replace w and h, so leaving full screen later has a size
    // to return to.
    s.windowedWidth = w;
    s.windowedHeight = h;
    if (!settings.pp.Windowed) {
        DesktopSize(w, h);
    }
    settings.pp.BackBufferWidth = static_cast<UINT>(w);
    settings.pp.BackBufferHeight = static_cast<UINT>(h);
    if (!RunAcceptance(settings)) {
        os::Modal().MessageBox("No graphics device that this program can use was found.", s.title,
                               os::MessageIcon::Error, os::MessageButtons::Ok);
        s.exitCode = 1;
        return E_FAIL;
    }
    // Stored only now, since the acceptance step may have edited the settings.
    s.settings = settings;
    ApplyWindowMode(settings.pp.Windowed, s.windowedWidth, s.windowedHeight);
    SDL_ShowWindow(s.window.sdl);
    const HRESULT hr = CreateDeviceObjects();
    if (FAILED(hr)) {
        s.exitCode = 1;
    }
    return hr;
}

// Changes a running device. A new device type or adapter needs a full rebuild, with lost,
// destroyed, created and reset in that order; anything else takes the shorter path of lost and
// reset.
HRESULT DXUTCreateDeviceFromSettings(DXUTDeviceSettings* pDeviceSettings, bool) {
    State& s = S();
    if (!pDeviceSettings || !s.device) {
        return E_INVALIDARG;
    }
    // Works on a copy, so edits made by the modify callback don't reach the caller's struct.
    DXUTDeviceSettings next = *pDeviceSettings;
    // If either dimension is zero, both are taken from the current settings: a request for 800x0
    // keeps the present size.
    if (next.pp.BackBufferWidth == 0 || next.pp.BackBufferHeight == 0) {
        next.pp.BackBufferWidth = s.settings.pp.BackBufferWidth;
        next.pp.BackBufferHeight = s.settings.pp.BackBufferHeight;
    }
    const bool changeDevice = next.DeviceType != s.settings.DeviceType ||
                              next.AdapterOrdinal != s.settings.AdapterOrdinal;
    if (changeDevice) {
        // Asked before anything is torn down, so a refusal leaves the old device running.
        if (!RunAcceptance(next)) {
            return E_FAIL;
        }
        CallLost();
        CallDestroyed();
        ReleaseDevice();
        s.settings = next;
        if (next.pp.Windowed) {
            s.windowedWidth = static_cast<int>(next.pp.BackBufferWidth);
            s.windowedHeight = static_cast<int>(next.pp.BackBufferHeight);
        }
        ApplyWindowMode(next.pp.Windowed, s.windowedWidth, s.windowedHeight);
        return CreateDeviceObjects();
    }
    const UINT interval = next.pp.PresentationInterval;
    // On the short path only the behaviour flags, the interval, the size and the windowed flag are
    // taken from the request; its other fields are ignored.
    s.settings.BehaviorFlags = next.BehaviorFlags;
    s.settings.pp.PresentationInterval = interval;
    if (next.pp.Windowed) {
        s.windowedWidth = static_cast<int>(next.pp.BackBufferWidth);
        s.windowedHeight = static_cast<int>(next.pp.BackBufferHeight);
    }
    ApplyWindowMode(next.pp.Windowed, s.windowedWidth, s.windowedHeight);
    return ResetBackBuffer(next.pp.BackBufferWidth, next.pp.BackBufferHeight, next.pp.Windowed);
}

// ---------------------------------------------------------------------------------------------
// Main loop

namespace {

void RenderOneFrame() {
    State& s = S();
    // Counted before the callbacks, so the first frame has number 1 while they run.
    ++s.frame;
    UpdateTime();
    // Taken from the pausable clock, so paused time isn't counted, and frames drawn while only
    // time is paused get 0.
    s.elapsed = static_cast<float>(s.time - s.lastFrameTime);
    s.lastFrameTime = s.time;
    if (s.cb.frameMove) {
        s.cb.frameMove(s.device.get(), s.time, s.elapsed, s.cb.frameMoveCtx);
    }
    if (s.cb.frameRender) {
        s.cb.frameRender(s.device.get(), s.time, s.elapsed, s.cb.frameRenderCtx);
    }
    int dw = 0, dh = 0;
    // The drawable size is in pixels and can differ from the window size on high-density displays.
    // Each dimension is raised to at least 1 below.
    SDL_GL_GetDrawableSize(s.window.sdl, &dw, &dh);
    s.device->Present(static_cast<std::uint32_t>(std::max(1, dw)),
                      static_cast<std::uint32_t>(std::max(1, dh)));
    SDL_GL_SwapWindow(s.window.sdl);

    // Frame rate over about half a second of real time.
    const double now = TicksToSeconds(Ticks() - s.timerStart);
    ++s.fpsFrames;
    // Based on raw ticks, so the frame rate stays right while the program's clock is paused. For
    // example, 31 frames in 0.52 s give about 59.6. The window then starts afresh and the
    // statistics text is rebuilt.
    if (now - s.fpsWindowStart >= 0.5) {
        s.fps = static_cast<float>(s.fpsFrames / (now - s.fpsWindowStart));
        s.fpsFrames = 0;
        s.fpsWindowStart = now;
        BuildStats();
    }
}

// Must run before Shutdown, since it reads the back buffer from the live device. A failure is
// printed and doesn't alter the exit code.
void SaveScreenshot() {
    State& s = S();
    if (s.opt.screenshot.empty() || !s.device) {
        return;
    }
    std::vector<std::uint8_t> rgba;
    if (FAILED(s.device->ReadBackBuffer(rgba))) {
        std::fprintf(stderr, "Screenshot: reading the back buffer failed\n");
        return;
    }
    // The window shows the picture opaque, and so does the file.
    for (std::size_t i = 3; i < rgba.size(); i += 4) {
        rgba[i] = 0xFF;
    }
    std::string error;
    if (FAILED(assets::SavePng(s.opt.screenshot, s.settings.pp.BackBufferWidth,
                               s.settings.pp.BackBufferHeight, rgba.data(), &error))) {
        std::fprintf(stderr, "Screenshot: %s\n", error.c_str());
    }
}

// The order matters: the program's callbacks run while the device is alive, the device goes while
// the GL context still exists, and the context goes before its window. SDL itself stays
// initialised, so the clock keeps its start and a new window can be created afterwards.
void Shutdown() {
    State& s = S();
    CallLost();
    CallDestroyed();
    ReleaseDevice();
    if (s.modal) {
        // The pointer handed to os::SetModal is withdrawn before its owner deletes the object, so
        // nothing can reach it afterwards.
        os::SetModal(nullptr);
        s.modal.reset();
    }
    framework::ShutdownSdlInput();
    s.adapter.reset();
    if (s.gl) {
        SDL_GL_DeleteContext(s.gl);
        s.gl = nullptr;
    }
    if (s.window.sdl) {
        SDL_DestroyWindow(s.window.sdl);
        s.window.sdl = nullptr;
    }
}

} // namespace

// Runs until quit is set, then saves the screenshot and tears everything down itself. Without a
// device it cleans up, makes sure the exit code is not zero, and fails.
HRESULT DXUTMainLoop() {
    State& s = S();
    if (!s.device) {
        Shutdown();
        if (s.exitCode == 0) {
            s.exitCode = 1;
        }
        return E_FAIL;
    }
    s.inMainLoop = true;
    s.quit = false;
    s.lastFrameTime = s.time;
    while (!s.quit) {
        SDL_Event e;
        const bool wait = s.minimized || DXUTIsRenderingPaused();
        // While nothing is drawn, the loop sleeps until an event comes or 50 ms have passed. This
        // avoids spinning, yet posted messages, which don't wake SDL, are still picked up soon.
        if (wait && SDL_WaitEventTimeout(&e, 50)) {
            framework::TranslateSdlEvent(e);
        }
        // Quit is checked before each event, so events queued behind a close are not handled.
        while (!s.quit && SDL_PollEvent(&e)) {
            framework::TranslateSdlEvent(e);
        }
        DrainPosted();
        if (s.quit) {
            break;
        }
        // The value was taken before the events were handled, so a pause or resume from this pass
        // takes effect in the next one.
        if (wait) {
            continue;
        }
        RenderOneFrame();
        // Checked after rendering, so on a fresh state a limit of 1 draws exactly one frame.
        // Reaching the limit is a success and replaces an exit code set earlier.
        if (s.opt.quitAfterFrame > 0 &&
            s.frame >= static_cast<std::uint64_t>(s.opt.quitAfterFrame)) {
            s.exitCode = 0;
            s.quit = true;
        }
    }
    SaveScreenshot();
    s.inMainLoop = false;
    Shutdown();
    return S_OK;
}

// Only asks the loop to stop. The teardown happens in DXUTMainLoop, so a callback can call this
// while the device is still in use.
void DXUTShutdown(int nExitCode) {
    S().exitCode = nExitCode;
    S().quit = true;
}

int DXUTGetExitCode() { return S().exitCode; }

// ---------------------------------------------------------------------------------------------
// Queries

gfx::Adapter* DXUTGetD3DObject() { return S().adapter.get(); }
gfx::Device* DXUTGetD3DDevice() { return S().device.get(); }
HWND DXUTGetHWND() { return S().window.sdl ? &S().window : nullptr; }
// Null without a device. The pointer leads to the shared description, whose contents change with
// each reset, so copy it to keep old values.
const gfx::SurfaceDesc* DXUTGetBackBufferSurfaceDesc() {
    return S().device ? &S().backBufferDesc : nullptr;
}
DXUTDeviceSettings DXUTGetDeviceSettings() { return S().settings; }
const gfx::Caps* DXUTGetDeviceCaps() { return S().adapter ? &S().caps : nullptr; }
bool DXUTIsWindowed() { return S().settings.pp.Windowed; }

// Going to full screen saves the current size and takes the desktop's; going back uses the saved
// one. An 800x600 window on a 1920x1080 desktop gets a 1920x1080 back buffer, and the next toggle
// returns it to 800x600.
HRESULT DXUTToggleFullScreen() {
    State& s = S();
    if (!s.device) {
        return E_FAIL;
    }
    const bool windowed = !s.settings.pp.Windowed;
    int w = s.windowedWidth, h = s.windowedHeight;
    if (!windowed) {
        s.windowedWidth = static_cast<int>(s.settings.pp.BackBufferWidth);
        s.windowedHeight = static_cast<int>(s.settings.pp.BackBufferHeight);
        DesktopSize(w, h);
    }
    ApplyWindowMode(windowed, s.windowedWidth, s.windowedHeight);
    return ResetBackBuffer(static_cast<UINT>(w), static_cast<UINT>(h), windowed);
}

// The changed device type sends this down the full rebuild path, so all four device callbacks run,
// not only lost and reset.
HRESULT DXUTToggleREF() {
    State& s = S();
    if (!s.device) {
        return E_FAIL;
    }
    DXUTDeviceSettings next = s.settings;
    next.DeviceType =
        next.DeviceType == gfx::DeviceType::Hal ? gfx::DeviceType::Ref : gfx::DeviceType::Hal;
    return DXUTCreateDeviceFromSettings(&next);
}

// Gives 0 before SDL is up, since the clock has no start yet. Reading the time during a frame
// doesn't shorten the next elapsed time, which is measured from lastFrameTime.
double DXUTGetTime() {
    if (!S().sdlInit) {
        return 0.0;
    }
    UpdateTime();
    return S().time;
}
float DXUTGetElapsedTime() { return S().elapsed; }
float DXUTGetFPS() { return S().fps; }

// For each argument, true adds a pause and false removes one; false does not mean "leave as it
// is". Counts stop at zero, so an extra resume has no effect. Only the first pause and the last
// resume touch the clock: with pauses at 5 s and 7 s and resumes at 8 s and 9 s, the paused time
// grows by 9 - 5 = 4 s.
void DXUTPause(bool bPauseTime, bool bPauseRendering) {
    State& s = S();
    const int before = s.timePauseCount;
    s.timePauseCount += bPauseTime ? 1 : -1;
    s.timePauseCount = std::max(0, s.timePauseCount);
    if (before == 0 && s.timePauseCount > 0) {
        s.pauseStart = Ticks();
    } else if (before > 0 && s.timePauseCount == 0) {
        s.pausedTicks += Ticks() - s.pauseStart;
    }
    s.renderPauseCount += bPauseRendering ? 1 : -1;
    s.renderPauseCount = std::max(0, s.renderPauseCount);
}

bool DXUTIsTimePaused() { return S().timePauseCount > 0; }
bool DXUTIsRenderingPaused() { return S().renderPauseCount > 0; }

// Built on first use, then refreshed at each reset and about every half second while frames are
// drawn. The pointer is good only until the next rebuild, so copy the text to keep it.
const char* DXUTGetFrameStats(bool) {
    if (S().frameStats.empty()) {
        BuildStats();
    }
    return S().frameStats.c_str();
}

const char* DXUTGetDeviceStats() {
    if (S().deviceStats.empty()) {
        BuildStats();
    }
    return S().deviceStats.c_str();
}

// ---------------------------------------------------------------------------------------------
// Messages and the rest of the framework namespace

namespace framework {

// Follows the Windows convention of setting the high bit for a pressed key, which makes the short
// negative. The low toggle bit is never set, and codes outside the table count as not pressed.
short GetKeyState(int vk) {
    if (vk < 0 || vk >= 256) {
        return 0;
    }
    return S().keys[static_cast<std::size_t>(vk)] ? static_cast<short>(0x8000) : 0;
}

const std::vector<std::string>& GetCommandLineArgs() {
    State& s = S();
    if (!s.argsSet) {
        // Set before reading, so if the file can't be opened the list stays empty and isn't tried
        // again.
        s.argsSet = true;
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string arg;
        char c;
        while (in.get(c)) {
            // Linux ends each argument in this file with a zero byte, so an empty argument is kept
            // as an empty string.
            if (c == '\0') {
                s.args.push_back(arg);
                arg.clear();
            } else {
                arg += c;
            }
        }
        if (!arg.empty()) {
            s.args.push_back(arg);
        }
    }
    return s.args;
}

void SetCommandLineArgs(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        args.emplace_back(argv[i] ? argv[i] : "");
    }
    SetCommandLineArgs(std::move(args));
}

void SetCommandLineArgs(std::vector<std::string> args) {
    S().args = std::move(args);
    // Marks the list as given, even an empty one, so it isn't replaced by the process's own
    // command line.
    S().argsSet = true;
}

// Delivers one message at once, on the calling thread. The message callback can stop only the
// built-in handling; the keyboard and mouse callbacks have run by then.
void InjectMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    State& s = S();
    // Comes first, so a callback that asks GetKeyState sees the state after this message.
    TrackKeys(uMsg, wParam);
    if (s.cb.keyboard &&
        (uMsg == WM_KEYDOWN || uMsg == WM_SYSKEYDOWN || uMsg == WM_KEYUP || uMsg == WM_SYSKEYUP)) {
        const bool down = uMsg == WM_KEYDOWN || uMsg == WM_SYSKEYDOWN;
        const bool alt = (lParam & KF_ALTDOWN_BIT) != 0;
        s.cb.keyboard(static_cast<UINT>(wParam), down, alt, s.cb.keyboardCtx);
    }
    if (s.cb.mouse && IsMouseMessage(uMsg) && (uMsg != WM_MOUSEMOVE || s.cb.mouseMoves)) {
        // The low word of wParam holds the button flags; the high word carries the wheel movement
        // or the number of the X button, depending on the message.
        const WPARAM keys = GET_KEYSTATE_WPARAM(wParam);
        bool l = keys & MK_LBUTTON, r = keys & MK_RBUTTON, m = keys & MK_MBUTTON;
        bool x1 = keys & MK_XBUTTON1, x2 = keys & MK_XBUTTON2;
        // A button message tells its own button's state whatever its key flags say.
        switch (uMsg) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            l = true;
            break;
        case WM_LBUTTONUP:
            l = false;
            break;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
            r = true;
            break;
        case WM_RBUTTONUP:
            r = false;
            break;
        case WM_MBUTTONDOWN:
        case WM_MBUTTONDBLCLK:
            m = true;
            break;
        case WM_MBUTTONUP:
            m = false;
            break;
        case WM_XBUTTONDOWN:
        case WM_XBUTTONDBLCLK:
        case WM_XBUTTONUP: {
            const bool down = uMsg != WM_XBUTTONUP;
            if (GET_XBUTTON_WPARAM(wParam) & XBUTTON1) {
                x1 = down;
            }
            if (GET_XBUTTON_WPARAM(wParam) & XBUTTON2) {
                x2 = down;
            }
            break;
        }
        default:
            break;
        }
        // Signed, and zero for every message but the vertical wheel, where the high word would
        // mean something else or nothing.
        const int wheel = uMsg == WM_MOUSEWHEEL ? GET_WHEEL_DELTA_WPARAM(wParam) : 0;
        s.cb.mouse(l, r, m, x1, x2, wheel, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam),
                   s.cb.mouseCtx);
    }
    bool noFurtherProcessing = false;
    if (s.cb.msgProc) {
        s.cb.msgProc(DXUTGetHWND(), uMsg, wParam, lParam, &noFurtherProcessing, s.cb.msgProcCtx);
    }
    if (!noFurtherProcessing) {
        FrameworkHandling(uMsg, wParam, lParam);
    }
}

// May be called from any thread. The message is only queued; the main loop delivers it on its own
// thread, after the SDL events of that pass.
void PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> lock(S().postedMutex);
    S().posted.push_back(Message{uMsg, wParam, lParam});
}

void GetBackBufferSize(std::uint32_t& width, std::uint32_t& height) {
    // One load gives a width and height that belong together; both are 0 while there is no device.
    const std::uint64_t v = S().backBufferSize.load();
    width = static_cast<std::uint32_t>(v >> 32);
    height = static_cast<std::uint32_t>(v & 0xFFFFFFFFu);
}

// Lets long work outside the main loop notice a wish to close. Pumping only moves events into
// SDL's queue, and SDL requires it on the thread that set up video.
bool IsCloseRequested() {
    State& s = S();
    if (s.quit) {
        return true;
    }
    if (!s.window.sdl) {
        return false;
    }
    SDL_PumpEvents();
    // Peeked, not taken: the main loop turns it into WM_CLOSE as usual.
    SDL_Event e;
    return SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0;
}

void SetCursorPos(int x, int y) {
    if (S().window.sdl) {
        SDL_WarpMouseInWindow(S().window.sdl, x, y);
    }
}

// Shows the back buffer without going through the main loop, for instance during long work. No
// callback runs, and the frame number and elapsed time stay as they are.
void PresentNow() {
    State& s = S();
    if (!s.device || !s.window.sdl || s.headless) {
        return;
    }
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(s.window.sdl, &dw, &dh);
    s.device->Present(static_cast<std::uint32_t>(std::max(1, dw)),
                      static_cast<std::uint32_t>(std::max(1, dh)));
    SDL_GL_SwapWindow(s.window.sdl);
    // Keep the window responsive meanwhile; its input waits for the main loop.
    SDL_PumpEvents();
}

// Resets to the same size, so the program's lost and reset callbacks run without any visible
// change of mode.
HRESULT ForceDeviceLostAndReset() {
    State& s = S();
    return ResetBackBuffer(s.settings.pp.BackBufferWidth, s.settings.pp.BackBufferHeight,
                           s.settings.pp.Windowed);
}

HRESULT ResizeBackBuffer(int width, int height) {
    // Refused here because a negative int would turn into a huge UINT in the cast below.
    if (width <= 0 || height <= 0) {
        return E_INVALIDARG;
    }
    // Changes the back buffer and the remembered windowed size, but doesn't resize the SDL window.
    S().windowedWidth = width;
    S().windowedHeight = height;
    return ResetBackBuffer(static_cast<UINT>(width), static_cast<UINT>(height),
                           S().settings.pp.Windowed);
}

void ResetFrameworkState() {
    State& s = S();
    // Comes before the callbacks are cleared, so the program's lost and destroyed callbacks still
    // run for a live device.
    Shutdown();
    s.cb = Callbacks{};
    s.opt = Options{};
    s.initCalled = false;
    s.settings = DXUTDeviceSettings{};
    s.frame = 0;
    s.quit = false;
    s.exitCode = 0;
    s.minimized = false;
    s.timePauseCount = 0;
    s.renderPauseCount = 0;
    s.pausedTicks = 0;
    s.keys.fill(false);
    s.frameStats.clear();
    s.deviceStats.clear();
    {
        // Other threads may still be posting, so the queue is cleared under its lock.
        std::lock_guard<std::mutex> lock(s.postedMutex);
        s.posted.clear();
    }
    s.args.clear();
    s.argsSet = false;
    CDXUTDialog::ClearFocus();
}

// Starts SDL if needed, since the answer depends on which video driver was picked. If SDL can't
// start at all, the answer is false.
bool IsHeadless() {
    EnsureSdl();
    return S().headless;
}

std::uint64_t GetFrameNumber() { return S().frame; }

SDL_Window* SdlWindow() { return S().window.sdl; }

} // namespace framework
