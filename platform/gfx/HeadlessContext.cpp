/*
 * Builds an OpenGL 4.5 core context on whichever EGL display can be initialised first, and
 * releases it on destruction. OpenDisplay picks the display, then Create binds the desktop GL API,
 * chooses a config, makes the context and, where needed, a pbuffer, and finally makes it current.
 * Each handle is stored in the object as soon as it exists, so an early return lets the destructor
 * clean up.
 */
#include "platform/gfx/HeadlessContext.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstring>

namespace gfx {

namespace {

// Accepts only whole names in a space-separated list. Looking for "EGL_A" in "EGL_AB EGL_A", the
// first hit is followed by B and skipped, and the second ends the string and matches. A null list
// counts as empty.
bool HasExtension(const char* list, const char* name) {
    if (!list) {
        return false;
    }
    const std::size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) {
            return true;
        }
    }
    return false;
}

// Returns an initialised display, or EGL_NO_DISPLAY when every route fails; pKind is written only
// on success.
EGLDisplay OpenDisplay(std::string* pKind) {
    // Asking without a display yields the client extensions. EGL may answer null when it does not
    // support that query, and HasExtension then sends the search on to the default display.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        EGLDisplay d = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA,
                                                EGL_DEFAULT_DISPLAY, nullptr);
        if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) {
            *pKind = "EGL surfaceless";
            return d;
        }
    }
    if (HasExtension(clientExtensions, "EGL_EXT_platform_device") &&
        HasExtension(clientExtensions, "EGL_EXT_device_enumeration")) {
        // At most 8 devices are considered, and the first one that initialises wins, so a device
        // that cannot be opened does not end the search.
        EGLDeviceEXT devices[8];
        EGLint count = 0;
        if (eglQueryDevicesEXT(8, devices, &count) && count > 0) {
            for (EGLint i = 0; i < count; ++i) {
                EGLDisplay d = eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, devices[i],
                                                        nullptr);
                if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) {
                    *pKind = "EGL device";
                    return d;
                }
            }
        }
    }
    EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) {
        *pKind = "EGL default display";
        return d;
    }
    return EGL_NO_DISPLAY;
}

} // namespace

std::unique_ptr<HeadlessContext> HeadlessContext::Create(std::string* pError) {
    auto fail = [&](const char* why) -> std::unique_ptr<HeadlessContext> {
        if (pError) {
            *pError = std::string("headless GL context: ") + why;
        }
        return nullptr;
    };
    std::string kind;
    EGLDisplay display = OpenDisplay(&kind);
    if (display == EGL_NO_DISPLAY) {
        return fail("no EGL display (surfaceless, device or default)");
    }
    // The constructor is private, so make_unique cannot be used here. From this point ctx owns the
    // handles, and each failing return runs its destructor.
    std::unique_ptr<HeadlessContext> ctx(new HeadlessContext);
    ctx->m_display = display;
    // The bound API is per-thread state, and eglCreateContext uses it to decide which kind of
    // context to make.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        return fail("eglBindAPI(EGL_OPENGL_API) failed");
    }
    const bool surfaceless =
        HasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
    // A surface type of 0 accepts configs with no surface support. Leaving the attribute out would
    // ask for EGL_WINDOW_BIT, which an offscreen display may not offer.
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE,
                                    surfaceless ? 0 : EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    if (!eglChooseConfig(display, configAttribs, &config, 1, &configCount) || configCount < 1) {
        return fail("no EGL config for desktop OpenGL");
    }
    const EGLint contextAttribs[] = {
        EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
#ifndef NDEBUG
        EGL_CONTEXT_OPENGL_DEBUG, EGL_TRUE,
#endif
        EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (context == EGL_NO_CONTEXT) {
        return fail("eglCreateContext for OpenGL 4.5 core failed");
    }
    ctx->m_context = context;
    // Without the surfaceless extension a context cannot be made current with no surface, so a 1x1
    // pbuffer stands in.
    if (!surfaceless) {
        const EGLint pbufferAttribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        EGLSurface surface = eglCreatePbufferSurface(display, config, pbufferAttribs);
        if (surface == EGL_NO_SURFACE) {
            return fail("eglCreatePbufferSurface failed");
        }
        ctx->m_surface = surface;
        kind += " (pbuffer)";
    }
    if (!ctx->MakeCurrent()) {
        return fail("eglMakeCurrent failed");
    }
    // glGetString needs a current context, so the description is built only after MakeCurrent
    // succeeds.
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    ctx->m_description = kind + ", " + (renderer ? renderer : "unknown renderer");
    return ctx;
}

HeadlessContext::~HeadlessContext() {
    auto display = static_cast<EGLDisplay>(m_display);
    if (display == EGL_NO_DISPLAY) {
        return;
    }
    // Unbinds only when this context is current on the calling thread, which leaves another
    // current context alone. EGL puts off destroying a context for as long as it is current
    // somewhere.
    if (eglGetCurrentContext() == static_cast<EGLContext>(m_context)) {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (m_surface) {
        eglDestroySurface(display, static_cast<EGLSurface>(m_surface));
    }
    if (m_context) {
        eglDestroyContext(display, static_cast<EGLContext>(m_context));
    }
    // The display stays initialised for the rest of the process (it is shared by every context
    // on it): eglTerminate would unload the driver, and what the driver still holds would then
    // show as leaks from unknown modules in sanitizer runs.
}

// Uses one surface for drawing and reading, or none at all when Create found surfaceless support.
// Affects the calling thread only.
bool HeadlessContext::MakeCurrent() {
    auto surface = static_cast<EGLSurface>(m_surface ? m_surface : EGL_NO_SURFACE);
    return eglMakeCurrent(static_cast<EGLDisplay>(m_display), surface, surface,
                          static_cast<EGLContext>(m_context)) == EGL_TRUE;
}

} // namespace gfx
