/*
 * Records the state an application sets and turns it into OpenGL 4.5 calls when something is
 * drawn. Setters check their arguments and store them in DeviceState; a draw runs PrepareDraw
 * (targets, states, constants, textures, program), then BindVertexInput, then the GL draw.
 * Framebuffers, vertex arrays, samplers and constant buffers are cached by key and made on first
 * use. Calls that change GL state directly, such as Clear, set statesDirty so that the next draw
 * restores it. A list of live resources serves the leak check in Reset and the clean-up in the
 * destructor.
 */
#include "platform/gfx/Device.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "platform/gfx/GLFormat.h"
#include "platform/gfx/Program.h"

namespace gfx {

namespace {

#ifdef NDEBUG
// Decides two things: whether Create installs the GL debug callback, and whether Reset is strict
// until SetStrictReset says otherwise.
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

// Sizes of the state arrays. State values are used directly as indexes, so setters and getters
// compare them with these counts first.
constexpr auto kRenderStateCount = static_cast<std::size_t>(RenderState::Count);
constexpr auto kSamplerStateCount = static_cast<std::size_t>(SamplerState::Count);

/// One attachment of a framebuffer: the object that owns the GL texture (its serial) and the
/// level; owner 0 = nothing attached.
struct AttachKey {
    std::uint64_t owner = 0;
    std::uint32_t level = 0;
    // The defaulted comparison goes member by member and is what lets the key types serve in a
    // std::map.
    auto operator<=>(const AttachKey&) const = default;
};

// Key of the framebuffer cache. It identifies attachments by owner serial and level and not by GL
// name, because GL may give the name of a deleted texture to a new one. ForgetAttachment finds the
// entries to drop by the same serial.
struct FboKey {
    std::array<AttachKey, kMaxRenderTargets> color{};
    AttachKey depth{};
    auto operator<=>(const FboKey&) const = default;
};

// A surface that is a level of a texture is known by the texture's serial and the level, so two
// levels of one texture give different framebuffers. A standalone surface goes by its own serial
// and level 0, and null gives the empty key.
AttachKey KeyOf(const Surface* pSurface) {
    if (!pSurface) {
        return {};
    }
    if (const Texture* pTexture = pSurface->GetTexture()) {
        return {pTexture->GetSerial(), pSurface->GetLevel()};
    }
    return {pSurface->GetSerial(), 0};
}

// Values not listed become GL_ALWAYS, so an unknown comparison lets each fragment through instead
// of hiding the geometry.
GLenum CmpToGL(std::uint32_t v) {
    switch (v) {
    case Cmp::Never: return GL_NEVER;
    case Cmp::Less: return GL_LESS;
    case Cmp::Equal: return GL_EQUAL;
    case Cmp::LessEqual: return GL_LEQUAL;
    case Cmp::Greater: return GL_GREATER;
    case Cmp::NotEqual: return GL_NOTEQUAL;
    case Cmp::GreaterEqual: return GL_GEQUAL;
    default: return GL_ALWAYS;
    }
}

// Serves source and destination factors alike; an unlisted value becomes GL_ONE for both.
GLenum BlendToGL(std::uint32_t v) {
    switch (v) {
    case Blend::Zero: return GL_ZERO;
    case Blend::One: return GL_ONE;
    case Blend::SrcColor: return GL_SRC_COLOR;
    case Blend::InvSrcColor: return GL_ONE_MINUS_SRC_COLOR;
    case Blend::SrcAlpha: return GL_SRC_ALPHA;
    case Blend::InvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case Blend::DestAlpha: return GL_DST_ALPHA;
    case Blend::InvDestAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case Blend::DestColor: return GL_DST_COLOR;
    case Blend::InvDestColor: return GL_ONE_MINUS_DST_COLOR;
    default: return GL_ONE;
    }
}

GLenum BlendOpToGL(std::uint32_t v) {
    switch (v) {
    case BlendOp::Subtract: return GL_FUNC_SUBTRACT;
    case BlendOp::RevSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    case BlendOp::Min: return GL_MIN;
    case BlendOp::Max: return GL_MAX;
    default: return GL_FUNC_ADD;
    }
}

// Takes the four-bit values that SamplerFor extracts; 0 and unlisted values repeat the texture.
GLenum AddressToGL(std::uint32_t v) {
    switch (v) {
    case Address::Mirror: return GL_MIRRORED_REPEAT;
    case Address::Clamp: return GL_CLAMP_TO_EDGE;
    case Address::Border: return GL_CLAMP_TO_BORDER;
    case 5: return GL_MIRROR_CLAMP_TO_EDGE; // mirror once
    default: return GL_REPEAT;
    }
}

GLenum PrimitiveToGL(PrimitiveType t) {
    switch (t) {
    case PrimitiveType::PointList: return GL_POINTS;
    case PrimitiveType::LineList: return GL_LINES;
    case PrimitiveType::LineStrip: return GL_LINE_STRIP;
    case PrimitiveType::TriangleList: return GL_TRIANGLES;
    case PrimitiveType::TriangleStrip: return GL_TRIANGLE_STRIP;
    case PrimitiveType::TriangleFan: return GL_TRIANGLE_FAN;
    }
    // Reached with a number cast to the enum from outside its range, which the draw calls reject
    // through ValidPrimitive before they get here.
    return GL_POINTS;
}

/// Vertices (or indices) that `count` primitives of a type use; 0 for unknown types.
std::uint64_t VertexCountOf(PrimitiveType t, std::uint64_t count) {
    // Four triangles take 12 vertices as a list but 6 as a strip or fan; four lines take 8 as a
    // list and 5 as a strip. The 64-bit arithmetic keeps 3 * count from wrapping for any 32-bit
    // count. The draw calls deal with a count of 0 before asking, since the strip formulas would
    // still give 1 or 2.
    switch (t) {
    case PrimitiveType::PointList: return count;
    case PrimitiveType::LineList: return 2 * count;
    case PrimitiveType::LineStrip: return count + 1;
    case PrimitiveType::TriangleList: return 3 * count;
    case PrimitiveType::TriangleStrip:
    case PrimitiveType::TriangleFan: return count + 2;
    }
    return 0;
}

// Tests the raw number, so a value cast to the enum from elsewhere is caught before VertexCountOf
// and PrimitiveToGL see it.
bool ValidPrimitive(PrimitiveType t) {
    return static_cast<std::uint32_t>(t) >= 1 && static_cast<std::uint32_t>(t) <= 6;
}

math::Matrix Identity() {
    math::Matrix m{};
    for (int i = 0; i < 4; ++i) {
        m.m[i][i] = 1.0f;
    }
    return m;
}

// Applied to row vectors, the product performs a first and b second; PrepareDraw relies on this
// order when it chains world, view and projection.
math::Matrix Multiply(const math::Matrix& a, const math::Matrix& b) {
    math::Matrix r{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) {
                s += a.m[i][k] * b.m[k][j];
            }
            r.m[i][j] = s;
        }
    }
    return r;
}

std::string SizeText(std::uint32_t w, std::uint32_t h) {
    return std::to_string(w) + "x" + std::to_string(h);
}

void GLAPIENTRY DebugCallback(GLenum source, GLenum type, GLuint, GLenum, GLsizei length,
                              const GLchar* message, const void*) {
    // Compile errors reach their callers through the info logs; the effect layer maps them to
    // file lines, so they are not repeated here.
    if (type == GL_DEBUG_TYPE_ERROR && source != GL_DEBUG_SOURCE_SHADER_COMPILER) {
        // GL passes the length separately, so the precision in the format bounds what is printed.
        std::fprintf(stderr, "GL error: %.*s\n", int(length), message);
    }
}

// The stand-in for the fixed-function pipeline: position * World * View * Projection, colour =
// vertex diffuse (white when the layout has none), the half pixel and the emulated alpha test.
// The vertical half pixel is 3/1024 pixel short, as in the effects' generated main(): the
// original's fill rule includes pixel centres on a top edge, llvmpipe's (under GL_UPPER_LEFT)
// does not, and the shortfall keeps such edges just above the centres.
constexpr const char* kFixedVertexShader = R"(#version 450 core
layout(std140, binding = 0) uniform DeviceConstants {
    vec4 dxTarget;
    vec4 dxAlphaTest;
    vec4 dxPoint;
};
layout(location = 0) in vec4 aPosition;
layout(location = 2) in vec4 aDiffuse;
uniform mat4 uWorldViewProj;
out vec4 vDiffuse;
void main() {
    gl_Position = uWorldViewProj * aPosition;
    gl_Position.xy += vec2(dxTarget.x, -dxTarget.y * 0.994140625) * gl_Position.w;
    gl_PointSize = clamp(dxPoint.x, dxPoint.y, dxPoint.z);
    vDiffuse = aDiffuse;
}
)";

// Passes the vertex colour through and performs the alpha test, which core GL no longer has.
// UpdateConstants packs dxAlphaTest as on/off in x, the reference scaled to 0..1 in y and the raw
// AlphaFunc number in z. The case numbers below must therefore stay equal to the Cmp values. The
// uniform block is three vec4, the same 12 floats in the same order as the array built there.
constexpr const char* kFixedFragmentShader = R"(#version 450 core
layout(std140, binding = 0) uniform DeviceConstants {
    vec4 dxTarget;
    vec4 dxAlphaTest;
    vec4 dxPoint;
};
in vec4 vDiffuse;
layout(location = 0) out vec4 oColor;
bool AlphaPasses(float a) {
    float ref = dxAlphaTest.y;
    switch (int(dxAlphaTest.z)) {
    case 1: return false;
    case 2: return a < ref;
    case 3: return a == ref;
    case 4: return a <= ref;
    case 5: return a > ref;
    case 6: return a != ref;
    case 7: return a >= ref;
    default: return true;
    }
}
void main() {
    if (dxAlphaTest.x > 0.5 && !AlphaPasses(vDiffuse.a)) {
        discard;
    }
    oColor = vDiffuse;
}
)";

/// The GL winding that is clockwise on the original's screen (y down). GL decides facing from
/// normalised device coordinates (y up), and glClipControl(GL_UPPER_LEFT) does not change that,
/// so the original's clockwise is GL's GL_CW (checked by a test).
constexpr GLenum kGLFrontForClockwise = GL_CW;

} // namespace

// All that the device keeps, in two groups: what the application has set, and the GL objects and
// cached knowledge used to carry it out. The slots for surfaces, textures and buffers are Ref, and
// BindingRefs counts them to tell the device's own references from those of the application.
struct DeviceState {
    PresentParameters params;
    std::unique_ptr<GLAdapter> adapter;
    Caps caps;
    // Head of a doubly linked list that runs through the resources themselves (m_pPrevLive,
    // m_pNextLive). It is a plain pointer and keeps nothing alive.
    Resource* live = nullptr;

    // The device's own references, apart from the binding slots below. They survive UnbindAll,
    // which is how RestoreDefaults can bind the same surfaces again.
    Ref<Surface> backBuffer, autoDepth;
    std::array<Ref<Surface>, kMaxRenderTargets> targets;
    Ref<Surface> depth;
    Viewport viewport;
    Rect scissor;

    std::array<std::uint32_t, kRenderStateCount> renderStates{};
    std::array<std::array<std::uint32_t, kSamplerStateCount>, kMaxTextureStages> samplerStates{};
    std::array<Ref<BaseTexture>, kMaxTextureStages> textures;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> stageStates;
    unsigned program = 0;
    math::Matrix world = Identity(), view = Identity(), projection = Identity();

    struct Stream {
        Ref<VertexBuffer> buffer;
        std::uint32_t offset = 0, stride = 0;
    };
    std::array<Stream, kMaxStreams> streams;
    Ref<IndexBuffer> indices;
    std::uint32_t fvf = 0;
    Ref<VertexDeclaration> declaration;

    bool inScene = false;
    bool strictReset = kDebugBuild;
    mutable std::string lastError;

    // GL objects of the device itself.
    /// One uniform buffer per set of device constants seen (target size, alpha test, point
    /// states), most recent first: a pass binds the buffer of its set and uploads nothing. On
    /// llvmpipe, rewriting a buffer that a queued draw still reads waits for that draw, so one
    /// rewritten buffer would put a wait between every two passes of different target sizes.
    struct ConstantsBuffer {
        // Three vec4 in the order of the shaders' DeviceConstants block; UpdateConstants finds a
        // buffer by comparing all twelve.
        std::array<float, 12> values{};
        GLuint buffer = 0;
    };
    std::vector<ConstantsBuffer> constantsBuffers;
    GLuint constantsBuffer = 0; ///< the one bound now
    // Refilled from application memory by DrawPrimitiveUP and DrawIndexedPrimitiveUP.
    GLuint streamVertices = 0, streamIndices = 0;
    std::map<FboKey, GLuint> fbos;
    std::map<std::uint64_t, GLuint> vaos; // FVF code, or bit 63 + declaration serial
    // The key is six sampler states of four bits each, packed by SamplerFor.
    std::map<std::uint32_t, GLuint> samplers;
    std::unique_ptr<Program> fixedFunction;
    GLint fixedMatrixLocation = -1;

    // What GL has now, as far as the device knows (InvalidateState forgets it).
    bool statesDirty = true;
    // While false, `constants` is not trusted to describe the buffer in constantsBuffer and
    // UpdateConstants searches its list again.
    bool constantsValid = false;
    std::array<float, 12> constants{};
    // GL names per texture unit as the last BindTextures left them; they mean something only while
    // bindingsValid is true.
    std::array<GLuint, kMaxTextureStages> boundTextures{};
    std::array<GLuint, kMaxTextureStages> boundSamplers{};
    bool bindingsValid = false;
};

// ---- free helpers ------------------------------------------------------------------------

void LabelObject(unsigned identifier, unsigned name, std::string_view label) {
    // Asked once, at the first label, so a GL context must be current by then.
    static GLint maxLength = [] {
        GLint n = 0;
        glGetIntegerv(GL_MAX_LABEL_LENGTH, &n);
        return n;
    }();
    if (maxLength <= 1 || name == 0) {
        return;
    }
    // GL wants the label shorter than its limit, hence the minus one: with a limit of 256, at most
    // 255 characters are kept. The test above keeps a limit of 0 or 1 from making this length wrap
    // or vanish.
    const auto length = std::min<std::size_t>(label.size(), std::size_t(maxLength - 1));
    glObjectLabel(identifier, name, GLsizei(length), label.data());
}

// The length goes along because a string_view need not end in a zero. Each push needs one
// PopDebugGroup.
void PushDebugGroup(std::string_view name) {
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, GLsizei(name.size()), name.data());
}

void PopDebugGroup() { glPopDebugGroup(); }

// ---- creation ----------------------------------------------------------------------------

Device::Device() : m_state(std::make_unique<DeviceState>()) {}

// Builds the device in steps that depend on each other: the caps come before CreateBackBuffer,
// which checks sizes against them, and RestoreDefaults comes last because it takes the viewport
// from the back buffer. On failure the reason goes to pError, when given, and the half-built
// device is destroyed on return, so the destructor must cope with members that were not yet set.
std::unique_ptr<Device> Device::Create(const PresentParameters& params, std::string* pError) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<Device> {
        if (pError) {
            *pError = "graphics device: " + why;
        }
        return nullptr;
    };
    // The version is 10 * major + minor, so 45 stands for 4.5. The desktop test rules out OpenGL
    // ES contexts.
    if (glGetString == nullptr || epoxy_gl_version() < 45 || !epoxy_is_desktop_gl()) {
        return fail("needs a current OpenGL 4.5 context");
    }
    if (params.BackBufferWidth == 0 || params.BackBufferHeight == 0) {
        return fail("the back buffer has no size");
    }
    std::unique_ptr<Device> device(new Device);
    DeviceState& s = *device->m_state;
    s.adapter = std::make_unique<GLAdapter>();
    s.adapter->GetDeviceCaps(0, DeviceType::Hal, &s.caps);

    if (kDebugBuild) {
        glEnable(GL_DEBUG_OUTPUT);
        glDebugMessageCallback(DebugCallback, nullptr);
        // The order matters: all messages are switched off first, then errors on again. The other
        // way round nothing would be reported.
        glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
        glDebugMessageControl(GL_DONT_CARE, GL_DEBUG_TYPE_ERROR, GL_DONT_CARE, 0, nullptr,
                              GL_TRUE);
    }
    // Puts row 0 of a target at the top of the image and maps clip-space z from 0..1 straight to
    // depth. Viewports, scissor and clear rectangles can therefore go to GL with their top-left
    // coordinates unchanged; Present does the one flip, on the way to the window.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glEnable(GL_PROGRAM_POINT_SIZE);
    // Window y runs down the image under GL_UPPER_LEFT; a lower-left point-coordinate origin
    // puts gl_PointCoord (0, 0) at the sprite's top left, where the original had it.
    glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_LOWER_LEFT);
    glDisable(GL_DITHER);
    glFrontFace(kGLFrontForClockwise);
    // This current value belongs to the context and not to a vertex array, so setting it once
    // covers each layout that leaves the colour attribute disabled.
    glVertexAttrib4f(kAttribColor0, 1.0f, 1.0f, 1.0f, 1.0f);

    glCreateBuffers(1, &s.streamVertices);
    LabelObject(GL_BUFFER, s.streamVertices, "Device.userVertices");
    glCreateBuffers(1, &s.streamIndices);
    LabelObject(GL_BUFFER, s.streamIndices, "Device.userIndices");

    std::string log;
    s.fixedFunction = Program::Create(kFixedVertexShader, kFixedFragmentShader,
                                      "Device.fixedFunction", &log);
    if (!s.fixedFunction) {
        return fail("the fixed-function stand-in does not compile: " + log);
    }
    s.fixedMatrixLocation = glGetUniformLocation(s.fixedFunction->Name(), "uWorldViewProj");

    if (FAILED(device->CreateBackBuffer(params))) {
        return fail(device->GetLastErrorMessage());
    }
    s.params = params;
    device->RestoreDefaults();
    return device;
}

// Builds both surfaces in locals and installs them once both exist. A failure on the way therefore
// leaves the previous pair in place, which is what allows Reset to go on with RestoreDefaults
// after a failed attempt. Without EnableAutoDepthStencil the old automatic depth surface is
// replaced by none.
HRESULT Device::CreateBackBuffer(const PresentParameters& params) {
    DeviceState& s = *m_state;
    if (params.BackBufferWidth == 0 || params.BackBufferHeight == 0 ||
        params.BackBufferWidth > s.caps.MaxTextureWidth ||
        params.BackBufferHeight > s.caps.MaxTextureHeight) {
        return Fail(kErrInvalidCall, "back buffer size " +
                                         SizeText(params.BackBufferWidth,
                                                  params.BackBufferHeight) +
                                         " is not supported");
    }
    // An Unknown format leaves the choice to the device, which takes one with alpha.
    const Format colorFormat = params.BackBufferFormat == Format::Unknown
                                   ? Format::A8R8G8B8
                                   : params.BackBufferFormat;
    if (!GLFormatOf(colorFormat).renderable) {
        return Fail(kErrInvalidCall, std::string("back buffer format ") +
                                         FormatName(colorFormat) + " is not renderable");
    }
    Ref<Surface> color, depth;
    HRESULT hr = CreateStandaloneSurface(params.BackBufferWidth, params.BackBufferHeight,
                                         colorFormat, Usage::RenderTarget, color.Put());
    if (FAILED(hr)) {
        return hr;
    }
    color->SetDebugName("BackBuffer");
    // Makes DescribeLiveDefaultPoolResources allow for the device's own reference to this surface.
    color->m_deviceOwned = true;
    if (params.EnableAutoDepthStencil) {
        hr = CreateStandaloneSurface(params.BackBufferWidth, params.BackBufferHeight,
                                     params.AutoDepthStencilFormat, Usage::DepthStencil,
                                     depth.Put());
        if (FAILED(hr)) {
            return hr;
        }
        depth->SetDebugName("BackBuffer.depthStencil");
        depth->m_deviceOwned = true;
    }
    s.backBuffer = std::move(color);
    s.autoDepth = std::move(depth);
    return S_OK;
}

// Puts states, transforms, target 0, depth, viewport and scissor back to their starting values. It
// needs a back buffer, whose size it reads. It leaves textures, streams, the program and targets
// above 0 alone, so Reset clears those with UnbindAll beforehand.
void Device::RestoreDefaults() {
    DeviceState& s = *m_state;
    for (std::size_t i = 0; i < kRenderStateCount; ++i) {
        s.renderStates[i] = DefaultRenderState(static_cast<RenderState>(i));
    }
    for (auto& stage : s.samplerStates) {
        for (std::size_t i = 0; i < kSamplerStateCount; ++i) {
            stage[i] = DefaultSamplerState(static_cast<SamplerState>(i));
        }
    }
    s.world = s.view = s.projection = Identity();
    s.stageStates.clear();
    s.targets[0] = s.backBuffer;
    s.depth = s.autoDepth;
    s.viewport = Viewport{0, 0, s.backBuffer->GetWidth(), s.backBuffer->GetHeight(), 0.0f, 1.0f};
    s.scissor = Rect{0, 0, std::int32_t(s.backBuffer->GetWidth()),
                     std::int32_t(s.backBuffer->GetHeight())};
    // The cached knowledge of GL goes too, so the next draw sends states, constants and bindings
    // afresh.
    InvalidateState();
}

// Drops the references held by binding slots, but not the back buffer and automatic depth surface
// themselves. Even target 0 is empty afterwards, so whoever goes on using the device has to call
// RestoreDefaults next, as Reset does on success and on failure alike.
void Device::UnbindAll() {
    DeviceState& s = *m_state;
    for (auto& t : s.targets) {
        t = nullptr;
    }
    s.depth = nullptr;
    for (auto& t : s.textures) {
        t = nullptr;
    }
    for (auto& st : s.streams) {
        st = DeviceState::Stream{};
    }
    s.indices = nullptr;
    s.declaration = nullptr;
    s.fvf = 0;
    s.program = 0;
    s.inScene = false;
}

Device::~Device() {
    m_compiler.reset(); // its contexts share this device's objects
    DeviceState& s = *m_state;
    // The device lets go of its own references first, so that the loop below is left with
    // resources held elsewhere.
    UnbindAll();
    s.backBuffer = nullptr;
    s.autoDepth = nullptr;
    // Resources still alive lose their GL objects now (the context may go next) and no longer
    // refer to the device.
    while (Resource* r = s.live) {
        // ReleaseGL runs while the resource still has its device. Unregister then moves the head
        // of the list on, which is what ends the loop.
        r->ReleaseGL();
        Unregister(r);
        // From here on the resource may outlive the device, so its methods have to allow for a
        // null device, as Buffer::Lock does when it reports an error.
        r->m_pDevice = nullptr;
    }
    for (auto& [key, fbo] : s.fbos) {
        glDeleteFramebuffers(1, &fbo);
    }
    for (auto& [key, vao] : s.vaos) {
        glDeleteVertexArrays(1, &vao);
    }
    for (auto& [key, sampler] : s.samplers) {
        glDeleteSamplers(1, &sampler);
    }
    for (const auto& c : s.constantsBuffers) {
        glDeleteBuffers(1, &c.buffer);
    }
    s.constantsBuffers.clear();
    glDeleteBuffers(1, &s.streamVertices);
    glDeleteBuffers(1, &s.streamIndices);
    s.fixedFunction.reset();
}

// ---- bookkeeping -------------------------------------------------------------------------

void Device::Register(Resource* r) {
    // Inserts at the head in constant time, so the list, and with it the report of a strict Reset,
    // runs from the newest resource to the oldest.
    DeviceState& s = *m_state;
    r->m_pPrevLive = nullptr;
    r->m_pNextLive = s.live;
    if (s.live) {
        s.live->m_pPrevLive = r;
    }
    s.live = r;
}

void Device::Unregister(Resource* r) {
    DeviceState& s = *m_state;
    // Without a predecessor the resource is either the head or not in the list. In the second case
    // both links are null and nothing changes, so a repeated call has no effect.
    if (r->m_pPrevLive) {
        r->m_pPrevLive->m_pNextLive = r->m_pNextLive;
    } else if (s.live == r) {
        s.live = r->m_pNextLive;
    }
    if (r->m_pNextLive) {
        r->m_pNextLive->m_pPrevLive = r->m_pPrevLive;
    }
    r->m_pPrevLive = r->m_pNextLive = nullptr;
}

// Deletes the cached framebuffers that have the object with this serial attached, as colour or
// depth and at whatever level. The serial must be a real one: 0 stands for an empty slot in the
// keys and would match nearly any framebuffer.
void Device::ForgetAttachment(std::uint64_t serial) {
    DeviceState& s = *m_state;
    // GL reuses the names of deleted textures: a new texture may get the name the binding cache
    // remembers for a unit that GL has meanwhile emptied.
    s.bindingsValid = false;
    for (auto it = s.fbos.begin(); it != s.fbos.end();) {
        const FboKey& k = it->first;
        const bool uses = k.depth.owner == serial ||
                          std::any_of(k.color.begin(), k.color.end(),
                                      [&](const AttachKey& a) { return a.owner == serial; });
        if (uses) {
            glDeleteFramebuffers(1, &it->second);
            // erase returns the following entry, so the loop advances in one branch only.
            it = s.fbos.erase(it);
        } else {
            ++it;
        }
    }
}

void Device::ForgetDeclaration(std::uint64_t serial) {
    DeviceState& s = *m_state;
    // FVF codes have 32 bits, so setting bit 63 keeps declaration serials from colliding with them
    // in the one map. BindVertexInput builds its key the same way.
    auto it = s.vaos.find((std::uint64_t(1) << 63) | serial);
    if (it != s.vaos.end()) {
        glDeleteVertexArrays(1, &it->second);
        s.vaos.erase(it);
    }
}

// Prints and stores the message and returns hr, so that callers can report and leave in one
// statement. Success does not clear the message, and some argument checks return an error without
// coming here, so the stored text belongs to the last failure that was reported, not necessarily
// to the last call.
HRESULT Device::Fail(HRESULT hr, std::string message) const {
    std::fprintf(stderr, "gfx: %s\n", message.c_str());
    m_state->lastError = std::move(message);
    return hr;
}

const std::string& Device::GetLastErrorMessage() const { return m_state->lastError; }

// ---- capabilities and life cycle ---------------------------------------------------------

HRESULT Device::GetDeviceCaps(Caps* pCaps) const {
    if (!pCaps) {
        return kErrInvalidCall;
    }
    *pCaps = m_state->caps;
    return S_OK;
}

GLAdapter& Device::GetAdapter() { return *m_state->adapter; }

const PresentParameters& Device::GetPresentParameters() const { return m_state->params; }

SurfaceDesc Device::GetBackBufferDesc() const {
    SurfaceDesc desc;
    m_state->backBuffer->GetDesc(&desc);
    return desc;
}

// Blocks until GL has completed all commands issued so far.
void Device::Finish() { glFinish(); }

void Device::SetStrictReset(bool on) { m_state->strictReset = on; }
bool Device::GetStrictReset() const { return m_state->strictReset; }

namespace {

// Counts the slots that hold the resource; each comparison adds 0 or 1. A texture set on two
// stages counts 2, and a surface that is both target 0 and target 1 also counts 2.
std::uint32_t BindingRefs(const DeviceState& s, const Resource* r) {
    std::uint32_t n = 0;
    for (const auto& t : s.targets) {
        n += t.Get() == r;
    }
    n += s.depth.Get() == r;
    for (const auto& t : s.textures) {
        n += t.Get() == r;
    }
    for (const auto& st : s.streams) {
        n += st.buffer.Get() == r;
    }
    n += s.indices.Get() == r;
    return n;
}

} // namespace

// Lists the default-pool resources that have more references than the device's bindings explain,
// newest first. Reset calls UnbindAll before this, so the binding count is 0 there and a single
// remaining reference is enough to be listed.
std::vector<std::string> Device::DescribeLiveDefaultPoolResources() const {
    const DeviceState& s = *m_state;
    std::vector<std::string> out;
    for (const Resource* r = s.live; r; r = r->m_pNextLive) {
        bool counts = false;
        if (r->GetType() == ResourceType::Surface && static_cast<const Surface*>(r)->m_deviceOwned) {
            // The device's own back buffer counts only for references handed out and not
            // returned.
            counts = r->GetRefCount() > 1 + BindingRefs(s, r);
        } else {
            // With a texture bound on two stages, for example, the count has to exceed 2 before
            // the application is taken to hold it.
            counts = r->CountsAsDefaultPool() && r->GetRefCount() > BindingRefs(s, r);
        }
        if (!counts) {
            continue;
        }
        std::string line = std::string(r->KindName()) + " '" + r->DisplayName() + "'";
        if (r->GetType() == ResourceType::Texture) {
            const auto* t = static_cast<const Texture*>(r);
            SurfaceDesc d;
            t->GetLevelDesc(0, &d);
            line += " " + SizeText(d.Width, d.Height) + " " + FormatName(d.Format);
        } else if (r->GetType() == ResourceType::VolumeTexture) {
            const auto* t = static_cast<const VolumeTexture*>(r);
            VolumeDesc d;
            t->GetLevelDesc(0, &d);
            line += " " + SizeText(d.Width, d.Height) + "x" + std::to_string(d.Depth) + " " +
                    FormatName(d.Format);
        } else if (r->GetType() == ResourceType::Surface) {
            const auto* t = static_cast<const Surface*>(r);
            line += " " + SizeText(t->GetWidth(), t->GetHeight()) + " " +
                    FormatName(t->GetFormat());
        } else {
            // What is neither a texture, a volume texture nor a surface is taken for a Buffer, so
            // a new kind of resource needs its own branch above this cast.
            line += " " + std::to_string(static_cast<const Buffer*>(r)->GetSize()) + " bytes";
        }
        out.push_back(std::move(line));
    }
    return out;
}

std::size_t Device::CountLiveDefaultPoolResources() const {
    return DescribeLiveDefaultPoolResources().size();
}

// Replaces the back buffer and returns the device to its defaults. In strict mode, default-pool
// resources that are still referenced make it fail with a list of them; otherwise they stay as
// they are. The stored parameters change only when the new back buffer exists.
HRESULT Device::Reset(const PresentParameters& params) {
    DeviceState& s = *m_state;
    // Tested before UnbindAll, so this failure leaves the bindings untouched.
    if (params.BackBufferWidth == 0 || params.BackBufferHeight == 0) {
        return Fail(kErrInvalidCall, "Reset: the back buffer has no size");
    }
    // Has to come before the leak check, so that the references that remain are those of the
    // application.
    UnbindAll();
    if (s.strictReset) {
        const std::vector<std::string> live = DescribeLiveDefaultPoolResources();
        if (!live.empty()) {
            std::string message = "Reset: " + std::to_string(live.size()) +
                                  " default-pool resource(s) still alive:";
            for (const std::string& l : live) {
                message += "\n  " + l;
            }
            // The back buffer is still the old one here; binding it again gives the device back a
            // render target 0 after the refusal.
            RestoreDefaults();
            return Fail(kErrInvalidCall, std::move(message));
        }
    }
    HRESULT hr = CreateBackBuffer(params);
    if (SUCCEEDED(hr)) {
        s.params = params;
    }
    // Runs after a failure too, with the old back buffer, because UnbindAll has left target 0
    // empty.
    RestoreDefaults();
    return hr;
}

// ---- resources ---------------------------------------------------------------------------

namespace {

bool IsGPU(Pool pool) { return pool != Pool::SystemMem; }

} // namespace

// The rules that 2D and volume textures share, tested from size to pool to format so that the
// message names the first one broken. CreateTexture passes a depth of 1 and volume = false.
HRESULT Device::CheckTextureArgs(const char* what, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t depth, std::uint32_t usage, Format format,
                                 Pool pool, bool volume) const {
    const DeviceState& s = *m_state;
    const std::string desc = std::string(what) + " " + SizeText(width, height) +
                             (volume ? "x" + std::to_string(depth) : "") + " " +
                             FormatName(format);
    if (width == 0 || height == 0 || depth == 0) {
        return Fail(kErrInvalidCall, desc + ": empty size");
    }
    // One limit serves width and height, as GLAdapter fills both texture limits from the same GL
    // value. It does not apply to system memory, which needs no GL texture; for a 2D texture on
    // the GPU, depth must be 1.
    const std::uint32_t maxSize = volume ? s.caps.MaxVolumeExtent : s.caps.MaxTextureWidth;
    if (IsGPU(pool) && (width > maxSize || height > maxSize || depth > (volume ? maxSize : 1))) {
        return Fail(kErrInvalidCall, desc + ": larger than " + std::to_string(maxSize));
    }
    if ((usage & (Usage::RenderTarget | Usage::DepthStencil | Usage::Dynamic)) &&
        pool != Pool::Default) {
        return Fail(kErrInvalidCall, desc + ": render-target, depth-stencil and dynamic usage "
                                            "need the default pool");
    }
    // In system memory the format merely needs a known byte layout, per pixel or per block. For
    // the other pools it must also suit GL and the usage.
    const bool cpuFormat = BytesPerPixel(format) != 0 || IsCompressed(format);
    if (pool == Pool::SystemMem ? !cpuFormat
                                : !FormatSupported(s.caps, usage,
                                                   volume ? ResourceType::VolumeTexture
                                                          : ResourceType::Texture,
                                                   format)) {
        return Fail(kErrInvalidCall, desc + ": format not supported for this usage");
    }
    // Combined with the pool rule above, this confines depth textures on the GPU to the default
    // pool: depth-stencil usage is required here and refused there for the managed pool.
    if (IsDepthFormat(format) && (usage & Usage::DepthStencil) == 0 && pool != Pool::SystemMem) {
        return Fail(kErrInvalidCall, desc + ": depth formats need depth-stencil usage");
    }
    return S_OK;
}

HRESULT Device::CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                              std::uint32_t usage, Format format, Pool pool,
                              Texture** ppTexture) {
    if (!ppTexture) {
        return kErrInvalidCall;
    }
    *ppTexture = nullptr;
    HRESULT hr = CheckTextureArgs("texture", width, height, 1, usage, format, pool, false);
    if (FAILED(hr)) {
        return hr;
    }
    // Adopt takes over the reference that the new object starts with, so the failure path below
    // destroys the texture; Detach passes that reference on to the caller.
    Ref<Texture> t = Ref<Texture>::Adopt(new Texture(this, pool, format, usage));
    // For render targets and depth textures a level count of 0 becomes 1; for the rest Init
    // receives it as given.
    if (!t->Init(width, height, 1, (usage & (Usage::RenderTarget | Usage::DepthStencil))
                                       ? (levels == 0 ? 1 : levels)
                                       : levels)) {
        return Fail(E_OUTOFMEMORY, "texture " + SizeText(width, height) + " " +
                                       FormatName(format) + ": GL storage failed");
    }
    *ppTexture = t.Detach();
    return S_OK;
}

HRESULT Device::CreateVolumeTexture(std::uint32_t width, std::uint32_t height,
                                    std::uint32_t depth, std::uint32_t levels,
                                    std::uint32_t usage, Format format, Pool pool,
                                    VolumeTexture** ppTexture) {
    if (!ppTexture) {
        return kErrInvalidCall;
    }
    *ppTexture = nullptr;
    HRESULT hr = CheckTextureArgs("volume texture", width, height, depth, usage, format, pool,
                                  true);
    if (FAILED(hr)) {
        return hr;
    }
    Ref<VolumeTexture> t = Ref<VolumeTexture>::Adopt(new VolumeTexture(this, pool, format, usage));
    if (!t->Init(width, height, depth, levels)) {
        return Fail(E_OUTOFMEMORY, "volume texture: GL storage failed");
    }
    *ppTexture = t.Detach();
    return S_OK;
}

// Makes a surface that owns a one-level GL texture in the default pool. The back buffer, its depth
// surface, CreateRenderTarget and CreateDepthStencilSurface all come through here. ppSurface must
// not be null, as it is written before the other checks; the public callers test it themselves.
HRESULT Device::CreateStandaloneSurface(std::uint32_t width, std::uint32_t height,
                                        Format format, std::uint32_t usage,
                                        Surface** ppSurface) {
    *ppSurface = nullptr;
    const DeviceState& s = *m_state;
    const char* what = (usage & Usage::DepthStencil) ? "depth-stencil surface"
                                                     : "render-target surface";
    if (width == 0 || height == 0 || width > s.caps.MaxTextureWidth ||
        height > s.caps.MaxTextureHeight) {
        return Fail(kErrInvalidCall, std::string(what) + " " + SizeText(width, height) +
                                         ": size not supported");
    }
    if (!FormatSupported(s.caps, usage, ResourceType::Surface, format)) {
        return Fail(kErrInvalidCall, std::string(what) + " " + SizeText(width, height) + " " +
                                         FormatName(format) + ": format not supported");
    }
    SurfaceDesc desc;
    desc.Format = format;
    desc.Type = ResourceType::Surface;
    desc.Usage = usage;
    desc.Pool = Pool::Default;
    desc.Width = width;
    desc.Height = height;
    auto* pSurface = new Surface(this, Pool::Default, desc);
    const GLFormatInfo& info = GLFormatOf(format);
    glCreateTextures(GL_TEXTURE_2D, 1, &pSurface->m_glName);
    glTextureStorage2D(pSurface->m_glName, 1, info.internalFormat, GLsizei(width),
                       GLsizei(height));
    // The swizzle affects what shaders read from the texture, not what is rendered or copied into
    // it.
    if (info.swizzled) {
        glTextureParameteriv(pSurface->m_glName, GL_TEXTURE_SWIZZLE_RGBA, info.swizzle);
    }
    pSurface->ApplyLabel();
    *ppSurface = pSurface;
    return S_OK;
}

HRESULT Device::CreateDepthStencilSurface(std::uint32_t width, std::uint32_t height,
                                          Format format, std::uint32_t multiSample,
                                          std::uint32_t, bool, Surface** ppSurface) {
    if (!ppSurface) {
        return kErrInvalidCall;
    }
    *ppSurface = nullptr;
    if (multiSample != 0 || !IsDepthFormat(format)) {
        return Fail(kErrInvalidCall, std::string("depth-stencil surface ") + FormatName(format) +
                                         ": needs a depth format and no multisampling");
    }
    return CreateStandaloneSurface(width, height, format, Usage::DepthStencil, ppSurface);
}

HRESULT Device::CreateRenderTarget(std::uint32_t width, std::uint32_t height, Format format,
                                   std::uint32_t multiSample, std::uint32_t, bool,
                                   Surface** ppSurface) {
    if (!ppSurface) {
        return kErrInvalidCall;
    }
    *ppSurface = nullptr;
    if (multiSample != 0 || IsDepthFormat(format)) {
        return Fail(kErrInvalidCall, std::string("render-target surface ") + FormatName(format) +
                                         ": needs a colour format and no multisampling");
    }
    return CreateStandaloneSurface(width, height, format, Usage::RenderTarget, ppSurface);
}

// Makes a surface that is plain zero-filled memory, the source of UpdateSurface and the target of
// GetRenderTargetData. Other pools are refused.
HRESULT Device::CreateOffscreenPlainSurface(std::uint32_t width, std::uint32_t height,
                                            Format format, Pool pool, Surface** ppSurface) {
    if (!ppSurface) {
        return kErrInvalidCall;
    }
    *ppSurface = nullptr;
    if (pool != Pool::SystemMem || width == 0 || height == 0 ||
        (BytesPerPixel(format) == 0 && !IsCompressed(format))) {
        return Fail(kErrInvalidCall, "offscreen plain surface " + SizeText(width, height) + " " +
                                         FormatName(format) +
                                         ": only system-memory surfaces of a size are supported");
    }
    SurfaceDesc desc;
    desc.Format = format;
    desc.Pool = pool;
    desc.Width = width;
    desc.Height = height;
    auto* pSurface = new Surface(this, pool, desc);
    // No GL object is created: CpuBytes finds the pixels in m_data, and GLName stays 0, by which
    // SetRenderTarget and StretchRect recognise that the surface is not on the GPU.
    pSurface->m_data.assign(FormatRegionBytes(format, width, height, 1), 0);
    *ppSurface = pSurface;
    return S_OK;
}

HRESULT Device::CreateVertexBuffer(std::uint32_t length, std::uint32_t usage, std::uint32_t fvf,
                                   Pool pool, VertexBuffer** ppBuffer) {
    if (!ppBuffer) {
        return kErrInvalidCall;
    }
    *ppBuffer = nullptr;
    if (length == 0) {
        return Fail(kErrInvalidCall, "vertex buffer of 0 bytes");
    }
    // 0 means that the buffer states no layout of its own; other codes must be ones whose vertex
    // size is known.
    if (fvf != 0 && FVFVertexSize(fvf) == 0) {
        return Fail(kErrInvalidCall, "vertex buffer: FVF code not supported");
    }
    Ref<VertexBuffer> b = Ref<VertexBuffer>::Adopt(new VertexBuffer(this, pool, usage, length, fvf));
    if (!b->Init()) {
        return Fail(E_OUTOFMEMORY, "vertex buffer: GL storage failed");
    }
    *ppBuffer = b.Detach();
    return S_OK;
}

HRESULT Device::CreateIndexBuffer(std::uint32_t length, std::uint32_t usage, Format format,
                                  Pool pool, IndexBuffer** ppBuffer) {
    if (!ppBuffer) {
        return kErrInvalidCall;
    }
    *ppBuffer = nullptr;
    if (length == 0 || (format != Format::Index16 && format != Format::Index32)) {
        return Fail(kErrInvalidCall, "index buffer: needs a size and INDEX16 or INDEX32");
    }
    Ref<IndexBuffer> b = Ref<IndexBuffer>::Adopt(new IndexBuffer(this, pool, usage, length, format));
    if (!b->Init()) {
        return Fail(E_OUTOFMEMORY, "index buffer: GL storage failed");
    }
    *ppBuffer = b.Detach();
    return S_OK;
}

// Copies the elements up to the terminator, whose Stream is 0xFF, into a new declaration. The
// checks made here are what BindVertexInput builds on later: it indexes arrays by stream and turns
// the attribute location into an unsigned number without testing either again.
HRESULT Device::CreateVertexDeclaration(const VertexElement* pElements,
                                        VertexDeclaration** ppDecl) {
    if (!ppDecl || !pElements) {
        return kErrInvalidCall;
    }
    *ppDecl = nullptr;
    std::vector<VertexElement> elements;
    for (const VertexElement* e = pElements; e->Stream != 0xFF; ++e) {
        if (e->Stream >= kMaxStreams || DeclTypeSize(e->Type) == 0 ||
            AttribLocation(e->Usage, e->UsageIndex) < 0) {
            return Fail(kErrInvalidCall, "vertex declaration: element " +
                                             std::to_string(elements.size()) +
                                             " has a stream, type or semantic the layer lacks");
        }
        // Two elements with one semantic would share an attribute location, and the second would
        // overwrite the first in the vertex array.
        for (const VertexElement& other : elements) {
            if (other.Usage == e->Usage && other.UsageIndex == e->UsageIndex) {
                return Fail(kErrInvalidCall, "vertex declaration: a semantic appears twice");
            }
        }
        elements.push_back(*e);
        // Stops the walk over an array without a terminator: 64 elements are accepted, the 65th
        // fails.
        if (elements.size() > 64) {
            return Fail(kErrInvalidCall, "vertex declaration: no DeclEnd() within 64 elements");
        }
    }
    *ppDecl = new VertexDeclaration(this, std::move(elements));
    return S_OK;
}

// ---- copies ------------------------------------------------------------------------------

namespace {

// Empty and reversed rectangles count as outside. In a 4x4 surface {0, 0, 4, 4} passes, as right
// and bottom are exclusive, and a right edge of 5 fails.
bool RectInside(const Rect& r, std::uint32_t w, std::uint32_t h) {
    return r.left >= 0 && r.top >= 0 && r.right > r.left && r.bottom > r.top &&
           r.right <= std::int32_t(w) && r.bottom <= std::int32_t(h);
}

} // namespace

/// The CPU bytes of a system-memory or managed surface (level shadow or own memory).
std::uint8_t* Device::CpuBytes(Surface* pSurface, std::size_t* pSize) {
    // A surface that is a texture level has its bytes in that level's shadow; a standalone one has
    // its own. The result is null when there are none, as for render targets.
    if (Texture* t = pSurface->GetTexture()) {
        auto& shadow = t->m_levels[pSurface->GetLevel()].shadow;
        *pSize = shadow.size();
        return shadow.empty() ? nullptr : shadow.data();
    }
    *pSize = pSurface->m_data.size();
    return pSurface->m_data.empty() ? nullptr : pSurface->m_data.data();
}

// Uploads a rectangle of a system-memory surface to a default-pool surface without scaling: the
// destination has the size of the source rectangle and starts at pDestPoint. Without a rectangle
// the whole source goes, without a point it goes to the top left.
HRESULT Device::UpdateSurface(Surface* pSource, const Rect* pSourceRect, Surface* pDest,
                              const Point* pDestPoint) {
    if (!pSource || !pDest) {
        return Fail(kErrInvalidCall, "UpdateSurface: null surface");
    }
    const std::string names = " ('" + pSource->DisplayName() + "' -> '" + pDest->DisplayName() +
                              "')";
    if (pSource->GetPool() != Pool::SystemMem || pDest->GetPool() != Pool::Default) {
        return Fail(kErrInvalidCall,
                    "UpdateSurface: needs a system-memory source and a default-pool target" +
                        names);
    }
    const Format f = pSource->GetFormat();
    if (f != pDest->GetFormat() || IsDepthFormat(f)) {
        return Fail(kErrInvalidCall, "UpdateSurface: formats differ or are depth" + names);
    }
    const Rect src = pSourceRect ? *pSourceRect
                                 : Rect{0, 0, std::int32_t(pSource->GetWidth()),
                                        std::int32_t(pSource->GetHeight())};
    const Point at = pDestPoint ? *pDestPoint : Point{0, 0};
    // A reversed rectangle makes these wrap, but RectInside stands first in the condition below
    // and rejects it before they are used.
    const std::uint32_t w = std::uint32_t(src.right - src.left),
                        h = std::uint32_t(src.bottom - src.top);
    if (!RectInside(src, pSource->GetWidth(), pSource->GetHeight()) || at.x < 0 || at.y < 0 ||
        std::uint32_t(at.x) + w > pDest->GetWidth() ||
        std::uint32_t(at.y) + h > pDest->GetHeight()) {
        return Fail(kErrInvalidCall, "UpdateSurface: rectangle outside a surface" + names);
    }
    // Compressed data comes in blocks of 4x4 texels, so a copy can start at 8 but not at 6, in the
    // source as well as in the target.
    if (IsCompressed(f) && (src.left % 4 || src.top % 4 || at.x % 4 || at.y % 4)) {
        return Fail(kErrInvalidCall, "UpdateSurface: compressed copies need 4x4 alignment" +
                                         names);
    }
    std::size_t size = 0;
    const std::uint8_t* bytes = CpuBytes(pSource, &size);
    const std::uint32_t pitch = FormatRowPitch(f, pSource->GetWidth());
    const std::uint32_t rowBytes = FormatRowPitch(f, w);
    const std::uint32_t rows = FormatRowCount(f, h);
    // Byte offset of the left edge. For a compressed format it counts blocks: left = 8 with
    // 16-byte blocks gives 2 * 16 = 32. y0 likewise counts block rows, so top = 8 gives 2.
    const std::size_t x0 = IsCompressed(f) ? std::size_t(src.left / 4) * BytesPerBlock(f)
                                           : std::size_t(src.left) * BytesPerPixel(f);
    const std::size_t y0 = std::size_t(IsCompressed(f) ? src.top / 4 : src.top);
    std::vector<std::uint8_t> packed;
    const std::uint8_t* data = bytes + y0 * pitch + x0;
    // UploadRegion gets tightly packed rows. A rectangle as wide as the source already is that; a
    // narrower one is gathered row by row. With a pitch of 400 and 40 bytes per row, row 3 is read
    // 1200 bytes in and written at 120.
    if (rowBytes != pitch) {
        packed.resize(std::size_t(rowBytes) * rows);
        for (std::uint32_t y = 0; y < rows; ++y) {
            std::memcpy(packed.data() + std::size_t(y) * rowBytes, data + std::size_t(y) * pitch,
                        rowBytes);
        }
        data = packed.data();
    }
    UploadRegion(pDest->GLName(), false, pDest->GetLevel(), f, std::uint32_t(at.x),
                 std::uint32_t(at.y), 0, w, h, 1, data);
    return S_OK;
}

// Copies whole levels from the shadows of a system-memory texture into a default-pool one, for 2D
// and volume textures alike.
HRESULT Device::UpdateTexture(BaseTexture* pSource, BaseTexture* pDest) {
    if (!pSource || !pDest) {
        return Fail(kErrInvalidCall, "UpdateTexture: null texture");
    }
    const std::string names = " ('" + pSource->DisplayName() + "' -> '" + pDest->DisplayName() +
                              "')";
    if (pSource->GetPool() != Pool::SystemMem || pDest->GetPool() != Pool::Default ||
        pSource->GetType() != pDest->GetType() || pSource->GetFormat() != pDest->GetFormat()) {
        return Fail(kErrInvalidCall, "UpdateTexture: needs a system-memory source and a "
                                     "default-pool target of one type and format" +
                                         names);
    }
    const auto& sl = pSource->m_levels;
    const auto& dl = pDest->m_levels;
    // The source may have more levels than the target, and the surplus is ignored; fewer would
    // leave target levels without data. Equal sizes at level 0 carry down to the smaller levels.
    if (sl[0].width != dl[0].width || sl[0].height != dl[0].height ||
        sl[0].depth != dl[0].depth || sl.size() < dl.size()) {
        return Fail(kErrInvalidCall, "UpdateTexture: sizes or level counts differ" + names);
    }
    for (std::uint32_t i = 0; i < dl.size(); ++i) {
        pDest->UploadBox(i, Box{0, 0, dl[i].width, dl[i].height, 0, dl[i].depth},
                         sl[i].shadow.data());
    }
    return S_OK;
}

// Reads a GPU surface back into system memory. Nothing is scaled or converted, hence the demand
// for equal size and format. The target may be a surface of its own or a level of a system-memory
// texture, since CpuBytes handles both.
HRESULT Device::GetRenderTargetData(Surface* pRenderTarget, Surface* pDest) {
    if (!pRenderTarget || !pDest) {
        return Fail(kErrInvalidCall, "GetRenderTargetData: null surface");
    }
    const std::string names = " ('" + pRenderTarget->DisplayName() + "' -> '" +
                              pDest->DisplayName() + "')";
    if (pRenderTarget->GLName() == 0 || pDest->GetPool() != Pool::SystemMem) {
        return Fail(kErrInvalidCall, "GetRenderTargetData: needs a GPU surface and a "
                                     "system-memory target" +
                                         names);
    }
    if (pRenderTarget->GetWidth() != pDest->GetWidth() ||
        pRenderTarget->GetHeight() != pDest->GetHeight() ||
        pRenderTarget->GetFormat() != pDest->GetFormat()) {
        return Fail(kErrInvalidCall, "GetRenderTargetData: size or format differs" + names);
    }
    std::size_t size = 0;
    std::uint8_t* bytes = CpuBytes(pDest, &size);
    DownloadLevelData(pRenderTarget->GLName(), pRenderTarget->GetLevel(),
                      pRenderTarget->GetFormat(), bytes, size);
    return S_OK;
}

// Copies between two GPU surfaces with a framebuffer blit, scaling when the rectangles differ in
// size. Each surface gets a framebuffer with itself as the sole attachment, from the same cache
// that the draws use.
HRESULT Device::StretchRect(Surface* pSource, const Rect* pSourceRect, Surface* pDest,
                            const Rect* pDestRect, std::uint32_t filter) {
    if (!pSource || !pDest || pSource->GLName() == 0 || pDest->GLName() == 0) {
        return Fail(kErrInvalidCall, "StretchRect: needs two GPU surfaces");
    }
    const std::string names = " ('" + pSource->DisplayName() + "' -> '" + pDest->DisplayName() +
                              "')";
    // Colour and depth cannot be mixed in one copy, and a colour target must have been created as
    // a render target.
    const bool depth = IsDepthFormat(pSource->GetFormat());
    if (depth != IsDepthFormat(pDest->GetFormat()) ||
        (!depth && (pDest->m_desc.Usage & Usage::RenderTarget) == 0)) {
        return Fail(kErrInvalidCall, "StretchRect: needs a render-target (or two depth) "
                                     "surfaces" +
                                         names);
    }
    const Rect src = pSourceRect ? *pSourceRect
                                 : Rect{0, 0, std::int32_t(pSource->GetWidth()),
                                        std::int32_t(pSource->GetHeight())};
    const Rect dst = pDestRect ? *pDestRect
                               : Rect{0, 0, std::int32_t(pDest->GetWidth()),
                                      std::int32_t(pDest->GetHeight())};
    if (!RectInside(src, pSource->GetWidth(), pSource->GetHeight()) ||
        !RectInside(dst, pDest->GetWidth(), pDest->GetHeight())) {
        return Fail(kErrInvalidCall, "StretchRect: rectangle outside a surface" + names);
    }
    FboKey readKey, drawKey;
    (depth ? readKey.depth : readKey.color[0]) = KeyOf(pSource);
    (depth ? drawKey.depth : drawKey.color[0]) = KeyOf(pDest);
    // The remaining entries are null. For a depth copy the colour list is empty altogether and the
    // surface goes in as the depth attachment instead, matching the keys above.
    Surface* readColor[kMaxRenderTargets] = {depth ? nullptr : pSource};
    Surface* drawColor[kMaxRenderTargets] = {depth ? nullptr : pDest};
    GLuint readFbo = 0, drawFbo = 0;
    HRESULT hr = FramebufferFor(FboKeyRef{&readKey}, readColor, depth ? pSource : nullptr, &readFbo);
    if (SUCCEEDED(hr)) {
        hr = FramebufferFor(FboKeyRef{&drawKey}, drawColor, depth ? pDest : nullptr, &drawFbo);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The scissor test would clip the blit. These calls bypass the stored render states, so
    // statesDirty is set below to have the next draw send them again.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    // Stencil is copied along with depth only if both formats have it.
    const GLbitfield mask = depth ? (GL_DEPTH_BUFFER_BIT |
                                     (GLFormatOf(pSource->GetFormat()).stencil &&
                                              GLFormatOf(pDest->GetFormat()).stencil
                                          ? GLbitfield(GL_STENCIL_BUFFER_BIT)
                                          : 0u))
                                  : GL_COLOR_BUFFER_BIT;
    // GL accepts no filter but GL_NEAREST when depth or stencil is copied, so the linear filter is
    // confined to colour.
    glBlitNamedFramebuffer(readFbo, drawFbo, src.left, src.top, src.right, src.bottom, dst.left,
                           dst.top, dst.right, dst.bottom, mask,
                           (!depth && filter == Filter::Linear) ? GL_LINEAR : GL_NEAREST);
    m_state->statesDirty = true;
    return S_OK;
}

// Fills a rectangle with one colour: texel by texel in system memory, with a GL clear in the
// default pool. Managed surfaces are refused; a fill here would reach just one of their two
// copies.
HRESULT Device::ColorFill(Surface* pSurface, const Rect* pRect, std::uint32_t argb) {
    if (!pSurface) {
        return Fail(kErrInvalidCall, "ColorFill: null surface");
    }
    const Format f = pSurface->GetFormat();
    const Rect r = pRect ? *pRect
                         : Rect{0, 0, std::int32_t(pSurface->GetWidth()),
                                std::int32_t(pSurface->GetHeight())};
    std::uint8_t texel[16];
    // The size is 0 for formats that cannot be encoded this way, and the check below then refuses
    // the fill.
    const std::size_t texelBytes = EncodeColor(f, argb, texel);
    if (pSurface->GetPool() == Pool::Managed || texelBytes == 0 ||
        !RectInside(r, pSurface->GetWidth(), pSurface->GetHeight())) {
        return Fail(kErrInvalidCall, "ColorFill of '" + pSurface->DisplayName() +
                                         "': needs a default-pool or system-memory colour "
                                         "surface and a rectangle inside it");
    }
    if (pSurface->GetPool() == Pool::SystemMem) {
        std::size_t size = 0;
        std::uint8_t* bytes = CpuBytes(pSurface, &size);
        const std::size_t pitch = FormatRowPitch(f, pSurface->GetWidth());
        for (std::int32_t y = r.top; y < r.bottom; ++y) {
            for (std::int32_t x = r.left; x < r.right; ++x) {
                std::memcpy(bytes + std::size_t(y) * pitch + std::size_t(x) * texelBytes, texel,
                            texelBytes);
            }
        }
        return S_OK;
    }
    // The colour's bytes from lowest to highest: 0xFF336699 gives 99 66 33 FF, that is blue,
    // green, red, alpha, which matches GL_BGRA. GL converts them to the format of the texture.
    const std::uint8_t bgra[4] = {std::uint8_t(argb), std::uint8_t(argb >> 8),
                                  std::uint8_t(argb >> 16), std::uint8_t(argb >> 24)};
    PixelStoreTight();
    glClearTexSubImage(pSurface->GLName(), GLint(pSurface->GetLevel()), r.left, r.top, 0,
                       r.right - r.left, r.bottom - r.top, 1, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
    return S_OK;
}

// ---- render targets ----------------------------------------------------------------------

HRESULT Device::SetRenderTarget(std::uint32_t index, Surface* pSurface) {
    DeviceState& s = *m_state;
    if (index >= kMaxRenderTargets) {
        return Fail(kErrInvalidCall, "SetRenderTarget: index " + std::to_string(index) +
                                         " beyond " + std::to_string(kMaxRenderTargets - 1));
    }
    if (!pSurface) {
        if (index == 0) {
            return Fail(kErrInvalidCall, "SetRenderTarget: render target 0 cannot be null");
        }
        s.targets[index] = nullptr;
        return S_OK;
    }
    if (pSurface->GLName() == 0 || (pSurface->m_desc.Usage & Usage::RenderTarget) == 0) {
        return Fail(kErrInvalidCall, "SetRenderTarget: '" + pSurface->DisplayName() +
                                         "' is not a render-target surface");
    }
    s.targets[index] = pSurface;
    // A new target 0 resets viewport and scissor to the whole surface, even if it has the same
    // size as the old one. A viewport of the caller's own therefore has to be set after the
    // target.
    if (index == 0) {
        s.viewport = Viewport{0, 0, pSurface->GetWidth(), pSurface->GetHeight(), 0.0f, 1.0f};
        s.scissor = Rect{0, 0, std::int32_t(pSurface->GetWidth()),
                         std::int32_t(pSurface->GetHeight())};
        s.statesDirty = true;
    }
    return S_OK;
}

// The caller receives a reference of its own and must release it: a back buffer that is still held
// makes a strict Reset fail. An empty slot gives null and kErrNotFound.
HRESULT Device::GetRenderTarget(std::uint32_t index, Surface** ppSurface) {
    if (!ppSurface || index >= kMaxRenderTargets) {
        return kErrInvalidCall;
    }
    *ppSurface = m_state->targets[index].Get();
    if (!*ppSurface) {
        return kErrNotFound;
    }
    (*ppSurface)->AddRef();
    return S_OK;
}

// Null is allowed and means drawing without depth. The size is compared with target 0 in
// BindTargets and not here, so the two can be set in either order.
HRESULT Device::SetDepthStencilSurface(Surface* pSurface) {
    if (pSurface && (pSurface->GLName() == 0 || !IsDepthFormat(pSurface->GetFormat()))) {
        return Fail(kErrInvalidCall, "SetDepthStencilSurface: '" + pSurface->DisplayName() +
                                         "' is not a depth-stencil surface");
    }
    m_state->depth = pSurface;
    return S_OK;
}

HRESULT Device::GetDepthStencilSurface(Surface** ppSurface) {
    if (!ppSurface) {
        return kErrInvalidCall;
    }
    *ppSurface = m_state->depth.Get();
    if (!*ppSurface) {
        return kErrNotFound;
    }
    (*ppSurface)->AddRef();
    return S_OK;
}

// There is one swap chain with one back buffer, so both indexes must be 0. The caller has to
// release the reference it gets.
HRESULT Device::GetBackBuffer(std::uint32_t swapChain, std::uint32_t index,
                              Surface** ppSurface) {
    if (!ppSurface) {
        return kErrInvalidCall;
    }
    *ppSurface = nullptr;
    if (swapChain != 0 || index != 0) {
        return kErrInvalidCall;
    }
    *ppSurface = m_state->backBuffer.Get();
    (*ppSurface)->AddRef();
    return S_OK;
}

// The viewport must lie within the current target 0: on a target 640 wide, X = 600 with Width = 40
// passes and Width = 41 fails. The sums are taken in 64 bits so that large values cannot wrap into
// range.
HRESULT Device::SetViewport(const Viewport& viewport) {
    DeviceState& s = *m_state;
    const Surface* rt = s.targets[0].Get();
    if (viewport.Width == 0 || viewport.Height == 0 ||
        std::uint64_t(viewport.X) + viewport.Width > rt->GetWidth() ||
        std::uint64_t(viewport.Y) + viewport.Height > rt->GetHeight() || viewport.MinZ < 0.0f ||
        viewport.MaxZ > 1.0f || viewport.MinZ > viewport.MaxZ) {
        return Fail(kErrInvalidCall, "SetViewport: outside render target 0 (" +
                                         SizeText(rt->GetWidth(), rt->GetHeight()) + ")");
    }
    s.viewport = viewport;
    s.statesDirty = true;
    return S_OK;
}

HRESULT Device::GetViewport(Viewport* pViewport) const {
    if (!pViewport) {
        return kErrInvalidCall;
    }
    *pViewport = m_state->viewport;
    return S_OK;
}

HRESULT Device::SetScissorRect(const Rect& rect) {
    // A reversed rectangle would give glScissor a negative size, which is a GL error. An empty one
    // is allowed and clips everything away; the position is not compared with the target.
    if (rect.right < rect.left || rect.bottom < rect.top) {
        return kErrInvalidCall;
    }
    m_state->scissor = rect;
    m_state->statesDirty = true;
    return S_OK;
}

HRESULT Device::GetScissorRect(Rect* pRect) const {
    if (!pRect) {
        return kErrInvalidCall;
    }
    *pRect = m_state->scissor;
    return S_OK;
}

// ---- states ------------------------------------------------------------------------------

HRESULT Device::SetRenderState(RenderState state, std::uint32_t value) {
    const auto i = static_cast<std::size_t>(state);
    if (i >= kRenderStateCount) {
        return kErrInvalidCall;
    }
    // Setting the value a state already has does not mark the states dirty, which saves the next
    // draw from sending the whole set again.
    if (m_state->renderStates[i] != value) {
        m_state->renderStates[i] = value;
        m_state->statesDirty = true;
    }
    return S_OK;
}

std::uint32_t Device::GetRenderState(RenderState state) const {
    const auto i = static_cast<std::size_t>(state);
    return i < kRenderStateCount ? m_state->renderStates[i] : 0;
}

// Needs no dirty flag: BindTextures looks up the sampler by the current values at each draw.
HRESULT Device::SetSamplerState(std::uint32_t stage, SamplerState state, std::uint32_t value) {
    const auto i = static_cast<std::size_t>(state);
    if (stage >= kMaxTextureStages || i >= kSamplerStateCount) {
        return kErrInvalidCall;
    }
    m_state->samplerStates[stage][i] = value;
    return S_OK;
}

std::uint32_t Device::GetSamplerState(std::uint32_t stage, SamplerState state) const {
    const auto i = static_cast<std::size_t>(state);
    return stage < kMaxTextureStages && i < kSamplerStateCount ? m_state->samplerStates[stage][i]
                                                               : 0;
}

HRESULT Device::SetTextureStageState(std::uint32_t stage, TextureStageState state,
                                     std::uint32_t value) {
    if (stage >= kMaxTextureStages) {
        return kErrInvalidCall;
    }
    m_state->stageStates[{stage, static_cast<std::uint32_t>(state)}] = value;
    return S_OK;
}

// A state that has not been set reads as 0, and asking does not create an entry.
std::uint32_t Device::GetTextureStageState(std::uint32_t stage, TextureStageState state) const {
    const auto it = m_state->stageStates.find({stage, static_cast<std::uint32_t>(state)});
    return it == m_state->stageStates.end() ? 0 : it->second;
}

// Null empties the stage. System-memory textures are refused, as they have no GL texture to
// sample. GL learns of the change at the next draw, in BindTextures.
HRESULT Device::SetTexture(std::uint32_t stage, BaseTexture* pTexture) {
    if (stage >= kMaxTextureStages) {
        return Fail(kErrInvalidCall, "SetTexture: stage " + std::to_string(stage) + " beyond " +
                                         std::to_string(kMaxTextureStages - 1));
    }
    if (pTexture && pTexture->GetPool() == Pool::SystemMem) {
        return Fail(kErrInvalidCall, "SetTexture: '" + pTexture->DisplayName() +
                                         "' lives in system memory");
    }
    m_state->textures[stage] = pTexture;
    return S_OK;
}

// An empty stage is a success with a null pointer, unlike GetRenderTarget, which answers
// kErrNotFound. A texture that is returned carries a reference for the caller to release.
HRESULT Device::GetTexture(std::uint32_t stage, BaseTexture** ppTexture) {
    if (!ppTexture || stage >= kMaxTextureStages) {
        return kErrInvalidCall;
    }
    *ppTexture = m_state->textures[stage].Get();
    if (*ppTexture) {
        (*ppTexture)->AddRef();
    }
    return S_OK;
}

void Device::SetProgram(unsigned glProgram) { m_state->program = glProgram; }
unsigned Device::GetProgram() const { return m_state->program; }

void Device::ForgetProgram(unsigned glProgram) {
    if (m_state->program == glProgram) {
        m_state->program = 0;
    }
}

std::vector<BuiltProgram> Device::BuildPrograms(const std::vector<ProgramSource>& sources) {
    // The compiler is created on the first request and tried once: if that fails, the flag keeps
    // later calls from trying again and they build on this thread.
    if (!m_compilerTried) {
        m_compilerTried = true;
        // Half the cores, at most 8: compiling is a burst at start-up, and the rest of the
        // machine (llvmpipe's own raster threads among it) keeps working meanwhile.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        // 16 cores give 8 workers and 6 give 3; a single core gives 0, which the clamp raises to
        // 1. An unknown core count is reported as 0 and treated as 1.
        m_compiler = ProgramCompiler::Create(std::clamp(cores / 2, 1u, 8u));
    }
    // A single program gains nothing from parallel workers, so it is built here.
    if (sources.size() > 1 && m_compiler) {
        return m_compiler->Build(sources);
    }
    return BuildProgramsHere(sources);
}

HRESULT Device::SetTransform(TransformType type, const math::Matrix& matrix) {
    DeviceState& s = *m_state;
    switch (type) {
    case TransformType::World: s.world = matrix; return S_OK;
    case TransformType::View: s.view = matrix; return S_OK;
    case TransformType::Projection: s.projection = matrix; return S_OK;
    }
    return kErrInvalidCall;
}

HRESULT Device::GetTransform(TransformType type, math::Matrix* pMatrix) const {
    if (!pMatrix) {
        return kErrInvalidCall;
    }
    const DeviceState& s = *m_state;
    switch (type) {
    case TransformType::World: *pMatrix = s.world; return S_OK;
    case TransformType::View: *pMatrix = s.view; return S_OK;
    case TransformType::Projection: *pMatrix = s.projection; return S_OK;
    }
    return kErrInvalidCall;
}

// ---- vertex input ------------------------------------------------------------------------

HRESULT Device::SetStreamSource(std::uint32_t stream, VertexBuffer* pBuffer,
                                std::uint32_t offset, std::uint32_t stride) {
    if (stream >= kMaxStreams) {
        return Fail(kErrInvalidCall, "SetStreamSource: stream " + std::to_string(stream) +
                                         " beyond " + std::to_string(kMaxStreams - 1));
    }
    if (pBuffer && pBuffer->GetPool() == Pool::SystemMem) {
        return Fail(kErrInvalidCall, "SetStreamSource: '" + pBuffer->DisplayName() +
                                         "' lives in system memory");
    }
    m_state->streams[stream] = DeviceState::Stream{pBuffer, offset, stride};
    return S_OK;
}

// Offset and stride are optional outputs. The buffer comes with a reference for the caller, or is
// null with S_OK when the stream is empty.
HRESULT Device::GetStreamSource(std::uint32_t stream, VertexBuffer** ppBuffer,
                                std::uint32_t* pOffset, std::uint32_t* pStride) {
    if (stream >= kMaxStreams || !ppBuffer) {
        return kErrInvalidCall;
    }
    const DeviceState::Stream& st = m_state->streams[stream];
    *ppBuffer = st.buffer.Get();
    if (*ppBuffer) {
        (*ppBuffer)->AddRef();
    }
    if (pOffset) {
        *pOffset = st.offset;
    }
    if (pStride) {
        *pStride = st.stride;
    }
    return S_OK;
}

HRESULT Device::SetIndices(IndexBuffer* pBuffer) {
    if (pBuffer && pBuffer->GetPool() == Pool::SystemMem) {
        return Fail(kErrInvalidCall, "SetIndices: '" + pBuffer->DisplayName() +
                                         "' lives in system memory");
    }
    m_state->indices = pBuffer;
    return S_OK;
}

// An FVF code and a declaration exclude each other and the one set last counts, so this drops the
// declaration. A code of 0 leaves the device with no layout at all, and draws then fail.
HRESULT Device::SetFVF(std::uint32_t fvf) {
    if (fvf != 0 && FVFVertexSize(fvf) == 0) {
        return Fail(kErrInvalidCall, "SetFVF: code not supported");
    }
    m_state->fvf = fvf;
    m_state->declaration = nullptr;
    return S_OK;
}

std::uint32_t Device::GetFVF() const { return m_state->fvf; }

HRESULT Device::SetVertexDeclaration(VertexDeclaration* pDecl) {
    m_state->declaration = pDecl;
    // A null declaration leaves the FVF code as it is, so a code set earlier is not lost by
    // clearing a declaration that was not there.
    if (pDecl) {
        m_state->fvf = 0;
    }
    return S_OK;
}

// ---- drawing -----------------------------------------------------------------------------

HRESULT Device::BeginScene() {
    if (m_state->inScene) {
        return Fail(kErrInvalidCall, "BeginScene: a scene has already begun");
    }
    m_state->inScene = true;
    return S_OK;
}

HRESULT Device::EndScene() {
    if (!m_state->inScene) {
        return Fail(kErrInvalidCall, "EndScene: no scene has begun");
    }
    m_state->inScene = false;
    return S_OK;
}

bool Device::IsInScene() const { return m_state->inScene; }

// To be called after other code has changed GL state behind the device. The next draw then sends
// states, constants and texture bindings again. Framebuffer, program and vertex array need no
// flag, since each draw binds them anyway.
void Device::InvalidateState() {
    DeviceState& s = *m_state;
    s.statesDirty = true;
    s.constantsValid = false;
    s.bindingsValid = false;
}

// Returns the cached framebuffer for the key or builds one. The cache looks at nothing but the
// key, so `colors` and `depth` must be the very surfaces it was made from, and `colors` must have
// kMaxRenderTargets entries. The key comes wrapped in FboKeyRef because FboKey is a type local to
// this source. pFbo is written on success only.
HRESULT Device::FramebufferFor(const FboKeyRef& keyRef, Surface* const* colors, Surface* depth,
                               unsigned* pFbo) {
    DeviceState& s = *m_state;
    const FboKey& key = *static_cast<const FboKey*>(keyRef.key);
    auto it = s.fbos.find(key);
    if (it != s.fbos.end()) {
        *pFbo = it->second;
        return S_OK;
    }
    GLuint fbo = 0;
    glCreateFramebuffers(1, &fbo);
    GLenum drawBuffers[kMaxRenderTargets];
    std::string label = "FBO";
    for (unsigned i = 0; i < kMaxRenderTargets; ++i) {
        // Shader output i goes to target i, and GL drops outputs whose slot is empty. Clear relies
        // on the same numbering.
        drawBuffers[i] = GL_NONE;
        if (colors[i]) {
            glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0 + i, colors[i]->GLName(),
                                      GLint(colors[i]->GetLevel()));
            drawBuffers[i] = GL_COLOR_ATTACHMENT0 + i;
            label += " " + colors[i]->DisplayName();
        }
    }
    glNamedFramebufferDrawBuffers(fbo, GLsizei(kMaxRenderTargets), drawBuffers);
    // The read buffer is what the blits in StretchRect and Present copy from; a depth-only
    // framebuffer names none.
    glNamedFramebufferReadBuffer(fbo, colors[0] ? GL_COLOR_ATTACHMENT0 : GL_NONE);
    if (depth) {
        // A format with stencil has to go to the combined attachment point, or stencil clears and
        // tests would have no buffer to work on.
        const GLenum point = GLFormatOf(depth->GetFormat()).stencil ? GL_DEPTH_STENCIL_ATTACHMENT
                                                                    : GL_DEPTH_ATTACHMENT;
        glNamedFramebufferTexture(fbo, point, depth->GLName(), GLint(depth->GetLevel()));
        label += " depth " + depth->DisplayName();
    }
    LabelObject(GL_FRAMEBUFFER, fbo, label);
    const GLenum status = glCheckNamedFramebufferStatus(fbo, GL_DRAW_FRAMEBUFFER);
    // An incomplete framebuffer is deleted and not cached, so the next attempt builds and checks
    // it again.
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        glDeleteFramebuffers(1, &fbo);
        char code[16];
        std::snprintf(code, sizeof code, "0x%04X", status);
        return Fail(kErrInvalidCall, "incomplete framebuffer (" + std::string(code) + "): " +
                                         label);
    }
    s.fbos.emplace(key, fbo);
    *pFbo = fbo;
    return S_OK;
}

// Binds the framebuffer of the current targets for drawing. PrepareDraw and Clear both start here,
// so neither goes on without a render target 0. `what` names the caller in error messages.
HRESULT Device::BindTargets(const char* what) {
    DeviceState& s = *m_state;
    Surface* rt0 = s.targets[0].Get();
    if (!rt0) {
        return Fail(kErrInvalidCall, std::string(what) + ": no render target 0");
    }
    if (Surface* d = s.depth.Get()) {
        // A larger depth surface is fine. GL limits rendering to the area all attachments share,
        // so a smaller one would silently cut off part of the target.
        if (d->GetWidth() < rt0->GetWidth() || d->GetHeight() < rt0->GetHeight()) {
            return Fail(kErrInvalidCall,
                        std::string(what) + ": depth-stencil surface '" + d->DisplayName() +
                            "' (" + SizeText(d->GetWidth(), d->GetHeight()) +
                            ") is smaller than render target 0 '" + rt0->DisplayName() + "' (" +
                            SizeText(rt0->GetWidth(), rt0->GetHeight()) + ")");
        }
    }
    FboKey key;
    Surface* colors[kMaxRenderTargets] = {};
    for (unsigned i = 0; i < kMaxRenderTargets; ++i) {
        colors[i] = s.targets[i].Get();
        key.color[i] = KeyOf(colors[i]);
    }
    key.depth = KeyOf(s.depth.Get());
    GLuint fbo = 0;
    HRESULT hr = FramebufferFor(FboKeyRef{&key}, colors, s.depth.Get(), &fbo);
    if (FAILED(hr)) {
        return hr;
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    // Remembered for Clear, which names the framebuffer in its GL calls.
    m_boundFramebuffer = fbo;
    return S_OK;
}

// Sends the whole set of render states, viewport and scissor whenever one of them has changed, and
// nothing otherwise. Anything that changes one of these GL settings directly must set statesDirty,
// as StretchRect, Clear and Present do.
void Device::ApplyStates() {
    DeviceState& s = *m_state;
    if (!s.statesDirty) {
        return;
    }
    s.statesDirty = false;
    auto rs = [&](RenderState r) { return s.renderStates[static_cast<std::size_t>(r)]; };
    auto enable = [](GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); };
    enable(GL_DEPTH_TEST, rs(RenderState::ZEnable) != 0);
    glDepthMask(rs(RenderState::ZWriteEnable) ? GL_TRUE : GL_FALSE);
    glDepthFunc(CmpToGL(rs(RenderState::ZFunc)));
    enable(GL_BLEND, rs(RenderState::AlphaBlendEnable) != 0);
    glBlendFunc(BlendToGL(rs(RenderState::SrcBlend)), BlendToGL(rs(RenderState::DestBlend)));
    glBlendEquation(BlendOpToGL(rs(RenderState::BlendOp)));
    switch (rs(RenderState::CullMode)) {
    case Cull::CW: // cull clockwise faces: front in GL terms
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT);
        break;
    case Cull::CCW:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        break;
    default: glDisable(GL_CULL_FACE); break;
    }
    glFrontFace(kGLFrontForClockwise);
    const std::uint32_t fill = rs(RenderState::FillMode);
    glPolygonMode(GL_FRONT_AND_BACK, fill == Fill::Point       ? GL_POINT
                                     : fill == Fill::Wireframe ? GL_LINE
                                                               : GL_FILL);
    const std::uint32_t mask = rs(RenderState::ColorWriteEnable);
    // Bits 1, 2, 4 and 8 stand for red, green, blue and alpha: a mask of 7 writes the colour and
    // keeps the target's alpha.
    glColorMask((mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
    enable(GL_STENCIL_TEST, rs(RenderState::StencilEnable) != 0);
    glStencilMask(0xFF);
    enable(GL_SCISSOR_TEST, rs(RenderState::ScissorTestEnable) != 0);
    // The rectangles go to GL as they are, measured from the top left, thanks to the GL_UPPER_LEFT
    // origin chosen in Create.
    glScissor(s.scissor.left, s.scissor.top, s.scissor.right - s.scissor.left,
              s.scissor.bottom - s.scissor.top);
    glViewport(GLint(s.viewport.X), GLint(s.viewport.Y), GLsizei(s.viewport.Width),
               GLsizei(s.viewport.Height));
    glDepthRange(s.viewport.MinZ, s.viewport.MaxZ);
    // Fixed settings that no render state controls. They are sent with the rest so that after
    // InvalidateState they hold again, even if other code has changed them.
    enable(GL_PROGRAM_POINT_SIZE, true);
    enable(GL_DITHER, false);
    enable(GL_FRAMEBUFFER_SRGB, false);
    enable(GL_POLYGON_OFFSET_FILL, false);
    glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_LOWER_LEFT);
}

// Gathers the values that shaders read from DeviceConstants and binds a uniform buffer that holds
// them. It runs at each draw and compares values, so no setter has to report a change. Target 0
// must be set, which BindTargets has made sure of by now.
void Device::UpdateConstants() {
    DeviceState& s = *m_state;
    auto rs = [&](RenderState r) { return s.renderStates[static_cast<std::size_t>(r)]; };
    const Surface* rt0 = s.targets[0].Get();
    const float w = float(rt0->GetWidth()), h = float(rt0->GetHeight());
    // Laid out as dxTarget, dxAlphaTest and dxPoint, four floats each. An 800x600 target gives
    // 0.00125, 0.001667, 800, 600; an AlphaRef of 128 becomes 128 / 255 = 0.502. The point sizes
    // are floats kept as bits in the integer states, hence StateFloat.
    const std::array<float, 12> c = {
        1.0f / w,
        1.0f / h,
        w,
        h,
        rs(RenderState::AlphaTestEnable) ? 1.0f : 0.0f,
        float(rs(RenderState::AlphaRef) & 0xFF) / 255.0f,
        float(rs(RenderState::AlphaFunc)),
        0.0f,
        StateFloat(rs(RenderState::PointSize)),
        StateFloat(rs(RenderState::PointSizeMin)),
        StateFloat(rs(RenderState::PointSizeMax)),
        rs(RenderState::PointSpriteEnable) ? 1.0f : 0.0f,
    };
    // With the same values as in the last draw, the search is skipped and the buffer merely bound
    // again.
    if (!s.constantsValid || c != s.constants) {
        constexpr std::size_t kKeptSets = 16;
        auto it = std::find_if(s.constantsBuffers.begin(), s.constantsBuffers.end(),
                               [&](const auto& b) { return b.values == c; });
        if (it == s.constantsBuffers.end()) {
            DeviceState::ConstantsBuffer fresh;
            fresh.values = c;
            // Up to 16 sets keep a buffer each; a further set takes over the buffer at the back of
            // the list.
            if (s.constantsBuffers.size() < kKeptSets) {
                glCreateBuffers(1, &fresh.buffer);
                LabelObject(GL_BUFFER, fresh.buffer, "Device.constants");
            } else {
                fresh.buffer = s.constantsBuffers.back().buffer; // the least recently used
                s.constantsBuffers.pop_back();
            }
            // New storage each time: the old contents may still be read by queued draws.
            glNamedBufferData(fresh.buffer, sizeof(float) * c.size(), c.data(), GL_STATIC_DRAW);
            s.constantsBuffers.insert(s.constantsBuffers.begin(), fresh);
        } else if (it != s.constantsBuffers.begin()) {
            // Moves the entry found to the front and those before it one place back: A B C D with
            // a hit on C becomes C A B D. The back of the list thus stays the set that has gone
            // unused the longest.
            std::rotate(s.constantsBuffers.begin(), it, it + 1);
        }
        s.constantsBuffer = s.constantsBuffers.front().buffer;
        s.constants = c;
        s.constantsValid = true;
    }
    // Done at each draw, so it does not matter if other code has used this binding point in
    // between.
    glBindBufferBase(GL_UNIFORM_BUFFER, kDeviceConstantsBinding, s.constantsBuffer);
}

// Returns the GL sampler object for the current states of a stage and makes it on first need.
// Samplers are not modified after that: a changed state leads to another key and another object,
// and stages with equal states share one.
unsigned Device::SamplerFor(std::uint32_t stage) {
    DeviceState& s = *m_state;
    const auto& ss = s.samplerStates[stage];
    // Each state gets four bits of the key. U = 3, V = 3, W = 1 and all three filters = 2 give
    // 0x222133. The mask keeps a large value from spilling into its neighbour, and the GL settings
    // below are derived from the same masked values.
    auto v = [&](SamplerState st) { return ss[static_cast<std::size_t>(st)] & 0xF; };
    const std::uint32_t key = v(SamplerState::AddressU) | v(SamplerState::AddressV) << 4 |
                              v(SamplerState::AddressW) << 8 | v(SamplerState::MagFilter) << 12 |
                              v(SamplerState::MinFilter) << 16 | v(SamplerState::MipFilter) << 20;
    auto it = s.samplers.find(key);
    if (it != s.samplers.end()) {
        return it->second;
    }
    GLuint sampler = 0;
    glCreateSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GLint(AddressToGL(v(SamplerState::AddressU))));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GLint(AddressToGL(v(SamplerState::AddressV))));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GLint(AddressToGL(v(SamplerState::AddressW))));
    // Filter values above Linear are treated as Linear.
    const bool magLinear = v(SamplerState::MagFilter) >= Filter::Linear;
    const bool minLinear = v(SamplerState::MinFilter) >= Filter::Linear;
    const std::uint32_t mip = v(SamplerState::MipFilter);
    GLenum minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
    // The first word of the GL names applies within a level, the second between levels: a Linear
    // MinFilter with a Point MipFilter gives GL_LINEAR_MIPMAP_NEAREST. A MipFilter below Point
    // leaves the plain filter, which reads the base level alone.
    if (mip == Filter::Point) {
        minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    } else if (mip >= Filter::Linear) {
        minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    }
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GLint(minFilter));
    LabelObject(GL_SAMPLER, sampler, "Sampler." + std::to_string(key));
    s.samplers.emplace(key, sampler);
    return sampler;
}

void Device::BindTextures() {
    DeviceState& s = *m_state;
    // A texture that is also a current target is left unbound for the draw: sampling it would
    // be a feedback loop, and even a texture merely bound while rendered to is a hazard for the
    // driver (the effects restore stage textures at End, so this happens with ping-pong pairs).
    std::array<GLuint, kMaxRenderTargets + 1> writing{};
    for (unsigned i = 0; i < kMaxRenderTargets; ++i) {
        writing[i] = s.targets[i] ? s.targets[i]->GLName() : 0;
    }
    writing[kMaxRenderTargets] = s.depth ? s.depth->GLName() : 0;
    for (std::uint32_t stage = 0; stage < kMaxTextureStages; ++stage) {
        const BaseTexture* t = s.textures[stage].Get();
        GLuint name = t ? t->GLName() : 0;
        // The comparison is by GL name, so a texture with one level as the target is left unbound
        // as a whole, even if the shader would read another level. The stage keeps its texture in
        // the device state and gets it back once the target has changed.
        if (name != 0 && std::find(writing.begin(), writing.end(), name) != writing.end()) {
            name = 0;
        }
        const GLuint sampler = name ? SamplerFor(stage) : 0;
        // GL is called only for units that differ from the remembered names. When the cache is
        // invalid all units are bound, including the empty ones, which is why it can be declared
        // valid after the loop.
        if (!s.bindingsValid || s.boundTextures[stage] != name) {
            glBindTextureUnit(stage, name);
            s.boundTextures[stage] = name;
        }
        if (!s.bindingsValid || s.boundSamplers[stage] != sampler) {
            glBindSampler(stage, sampler);
            s.boundSamplers[stage] = sampler;
        }
    }
    s.bindingsValid = true;
}

// Finds or builds the vertex array for the current layout, checks each stream it reads against the
// vertex range and attaches the buffers. A non-zero userBuffer stands in for stream 0, with its
// own stride and size. vertexCount must be at least 1, since the last vertex is computed as
// firstVertex + vertexCount - 1.
HRESULT Device::BindVertexInput(const char* what, std::uint64_t firstVertex,
                                std::uint64_t vertexCount, unsigned userBuffer,
                                std::uint32_t userStride, std::uint64_t userBytes) {
    DeviceState& s = *m_state;
    std::uint64_t key = 0;
    std::vector<VertexElement> fvfElements;
    const std::vector<VertexElement>* elements = nullptr;
    if (s.declaration) {
        key = (std::uint64_t(1) << 63) | s.declaration->GetSerial();
        elements = &s.declaration->Elements();
    } else {
        key = s.fvf;
        ElementsFromFVF(s.fvf, &fvfElements);
        elements = &fvfElements;
    }
    GLuint vao = 0;
    auto it = s.vaos.find(key);
    if (it != s.vaos.end()) {
        vao = it->second;
    } else {
        // The vertex array stores attribute formats and stream numbers. Buffers, offsets and
        // strides are attached at each draw further down, so one vertex array per layout serves
        // all buffers used with it.
        glCreateVertexArrays(1, &vao);
        for (const VertexElement& e : *elements) {
            const auto loc = GLuint(AttribLocation(e.Usage, e.UsageIndex));
            glEnableVertexArrayAttrib(vao, loc);
            switch (e.Type) {
            case DeclType::D3DColor:
                // With GL_BGRA as the component count, the bytes blue, green, red, alpha arrive in
                // the shader as rgba, scaled to 0..1.
                glVertexArrayAttribFormat(vao, loc, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, e.Offset);
                break;
            case DeclType::UByte4:
                glVertexArrayAttribFormat(vao, loc, 4, GL_UNSIGNED_BYTE, GL_FALSE, e.Offset);
                break;
            default:
                // The other types are taken as floats of four bytes each, so a type of 12 bytes
                // has three components.
                glVertexArrayAttribFormat(vao, loc, GLint(DeclTypeSize(e.Type) / 4), GL_FLOAT,
                                          GL_FALSE, e.Offset);
                break;
            }
            glVertexArrayAttribBinding(vao, loc, e.Stream);
        }
        LabelObject(GL_VERTEX_ARRAY, vao,
                    s.declaration ? "VAO " + s.declaration->DisplayName()
                                  : "VAO FVF " + std::to_string(s.fvf));
        s.vaos.emplace(key, vao);
    }
    if (elements->empty()) {
        return Fail(kErrInvalidCall, std::string(what) + ": no vertex layout (FVF or declaration)");
    }
    // Every stream the layout reads must hold the vertices the draw reaches.
    std::array<std::uint32_t, kMaxStreams> streamEnd{};
    for (const VertexElement& e : *elements) {
        // The part of a vertex that the layout reads in this stream: an element at offset 12 with
        // 4 bytes ends at 16. A value of 0 marks a stream that no element uses, and it is skipped
        // below.
        streamEnd[e.Stream] = std::max(streamEnd[e.Stream], e.Offset + DeclTypeSize(e.Type));
    }
    for (std::uint32_t st = 0; st < kMaxStreams; ++st) {
        if (streamEnd[st] == 0) {
            continue;
        }
        GLuint name = 0;
        std::uint64_t offset = 0, stride = 0, size = 0;
        std::string bufferName;
        // User memory replaces stream 0 alone; a layout that reads further streams still needs
        // buffers set for them.
        if (st == 0 && userBuffer != 0) {
            name = userBuffer;
            stride = userStride;
            size = userBytes;
            bufferName = "user memory";
        } else {
            const DeviceState::Stream& stream = s.streams[st];
            if (!stream.buffer) {
                return Fail(kErrInvalidCall, std::string(what) + ": stream " +
                                                 std::to_string(st) + " has no vertex buffer");
            }
            name = stream.buffer->GLName();
            offset = stream.offset;
            stride = stream.stride;
            size = stream.buffer->GetSize();
            bufferName = "'" + stream.buffer->DisplayName() + "'";
        }
        // The last vertex needs just the bytes the layout reads, not a whole stride. First vertex
        // 10, four vertices, stride 32 and 24 bytes read give 13 * 32 + 24 = 440 from the stream's
        // offset.
        const std::uint64_t end = offset + (firstVertex + vertexCount - 1) * stride + streamEnd[st];
        if (end > size) {
            return Fail(kErrInvalidCall, std::string(what) + ": vertices " +
                                             std::to_string(firstVertex) + ".." +
                                             std::to_string(firstVertex + vertexCount - 1) +
                                             " reach byte " + std::to_string(end) + " of " +
                                             bufferName + " (" + std::to_string(size) +
                                             " bytes)");
        }
        glVertexArrayVertexBuffer(vao, st, name, GLintptr(offset), GLsizei(stride));
    }
    glBindVertexArray(vao);
    // Kept for the indexed draws, which attach their index buffer to this vertex array.
    m_boundVertexArray = vao;
    return S_OK;
}

// Brings GL in line with the stored state, except for the vertex input, which BindVertexInput
// handles afterwards. BindTargets has to come first: it rejects an empty target 0, whose size
// UpdateConstants reads.
HRESULT Device::PrepareDraw(const char* what) {
    DeviceState& s = *m_state;
    HRESULT hr = BindTargets(what);
    if (FAILED(hr)) {
        return hr;
    }
    ApplyStates();
    UpdateConstants();
    BindTextures();
    if (s.program != 0) {
        // The device stores a bare name and cannot see a deletion, so it asks GL; glUseProgram on
        // a deleted name would be an error that leaves the previous program active.
        if (!glIsProgram(s.program)) {
            return Fail(kErrInvalidCall, std::string(what) + ": program " +
                                             std::to_string(s.program) + " has been deleted");
        }
        glUseProgram(s.program);
    } else {
        glUseProgram(s.fixedFunction->Name());
        // World is applied first, then View, then Projection. GL reads the sixteen floats as
        // columns, which turns this row-vector matrix into the one that uWorldViewProj * aPosition
        // needs.
        const math::Matrix wvp = Multiply(Multiply(s.world, s.view), s.projection);
        glProgramUniformMatrix4fv(s.fixedFunction->Name(), s.fixedMatrixLocation, 1, GL_FALSE,
                                  wvp.data());
    }
    return S_OK;
}

void Device::AfterDraw() {
    // A colour-write mask that keeps some channels makes the draw a read-modify-write of its
    // targets. GL orders such writes before later texture fetches by itself, but llvmpipe loses
    // them now and then when the program can also discard (measured: the kept channels of a
    // ping-pong target read back stale in the frame after). A texture barrier after these
    // draws, which are few, makes the writes visible to every later pass on any driver.
    const std::uint32_t mask =
        m_state->renderStates[static_cast<std::size_t>(RenderState::ColorWriteEnable)] & 0xF;
    // A mask of 0 writes no colour and 15 replaces all channels; the masks in between, such as 7,
    // keep part of the old value.
    if (mask != 0 && mask != 0xF) {
        glTextureBarrier();
    }
}

HRESULT Device::DrawPrimitive(PrimitiveType type, std::uint32_t startVertex,
                              std::uint32_t primitiveCount) {
    if (!ValidPrimitive(type)) {
        return Fail(kErrInvalidCall, "DrawPrimitive: unknown primitive type");
    }
    // Drawing nothing succeeds without touching GL. The test must come before the counting, as a
    // strip of 0 triangles would still count 2 vertices.
    if (primitiveCount == 0) {
        return S_OK;
    }
    const std::uint64_t count = VertexCountOf(type, primitiveCount);
    HRESULT hr = PrepareDraw("DrawPrimitive");
    if (SUCCEEDED(hr)) {
        hr = BindVertexInput("DrawPrimitive", startVertex, count, 0, 0, 0);
    }
    if (FAILED(hr)) {
        return hr;
    }
    glDrawArrays(PrimitiveToGL(type), GLint(startVertex), GLsizei(count));
    AfterDraw();
    return S_OK;
}

// Draws from the index buffer set with SetIndices. Two ranges are checked: the indices against the
// size of the index buffer, and the vertices the caller states with minVertexIndex and numVertices
// against the vertex buffers. The index values themselves are not read.
HRESULT Device::DrawIndexedPrimitive(PrimitiveType type, std::int32_t baseVertexIndex,
                                     std::uint32_t minVertexIndex, std::uint32_t numVertices,
                                     std::uint32_t startIndex, std::uint32_t primitiveCount) {
    DeviceState& s = *m_state;
    if (!ValidPrimitive(type)) {
        return Fail(kErrInvalidCall, "DrawIndexedPrimitive: unknown primitive type");
    }
    if (primitiveCount == 0) {
        return S_OK;
    }
    if (!s.indices) {
        return Fail(kErrInvalidCall, "DrawIndexedPrimitive: no index buffer set");
    }
    const std::uint64_t count = VertexCountOf(type, primitiveCount);
    const std::uint32_t indexSize = s.indices->GetFormat() == Format::Index32 ? 4 : 2;
    // 100 triangles from index 30 with 16-bit indices need (30 + 300) * 2 = 660 bytes.
    if ((std::uint64_t(startIndex) + count) * indexSize > s.indices->GetSize()) {
        return Fail(kErrInvalidCall, "DrawIndexedPrimitive: indices " +
                                         std::to_string(startIndex) + "+" +
                                         std::to_string(count) + " beyond '" +
                                         s.indices->DisplayName() + "'");
    }
    // A negative base is allowed as long as the lowest vertex, base plus minimum, is not below 0:
    // -10 with a minimum of 12 starts at vertex 2. An empty range is refused because
    // BindVertexInput needs a last vertex.
    if (std::int64_t(baseVertexIndex) + minVertexIndex < 0 || numVertices == 0) {
        return Fail(kErrInvalidCall, "DrawIndexedPrimitive: negative or empty vertex range");
    }
    HRESULT hr = PrepareDraw("DrawIndexedPrimitive");
    if (SUCCEEDED(hr)) {
        hr = BindVertexInput("DrawIndexedPrimitive",
                             std::uint64_t(std::int64_t(baseVertexIndex) + minVertexIndex),
                             numVertices, 0, 0, 0);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The index buffer binding is part of the vertex array, which is shared by all draws of one
    // layout, so it is set anew each time and after BindVertexInput has chosen the array.
    glVertexArrayElementBuffer(m_boundVertexArray, s.indices->GLName());
    // With a buffer attached, the pointer argument is a byte offset: startIndex 30 with 2-byte
    // indices gives 60. GL adds baseVertexIndex to each index it reads.
    glDrawElementsBaseVertex(PrimitiveToGL(type), GLsizei(count),
                             indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                             reinterpret_cast<const void*>(std::uintptr_t(startIndex) * indexSize),
                             baseVertexIndex);
    AfterDraw();
    return S_OK;
}

// Copies vertices from application memory into the device's stream buffer and draws from there,
// through the same steps as DrawPrimitive. The caller may reuse its memory on return.
HRESULT Device::DrawPrimitiveUP(PrimitiveType type, std::uint32_t primitiveCount,
                                const void* pVertexData, std::uint32_t stride) {
    DeviceState& s = *m_state;
    if (!ValidPrimitive(type) || (!pVertexData && primitiveCount > 0)) {
        return Fail(kErrInvalidCall, "DrawPrimitiveUP: unknown primitive type or no vertices");
    }
    HRESULT hr = S_OK;
    if (primitiveCount > 0) {
        const std::uint64_t count = VertexCountOf(type, primitiveCount);
        const std::uint64_t bytes = count * stride;
        // Allocates the storage anew, so draws still queued keep the old contents and nothing has
        // to wait for them.
        glNamedBufferData(s.streamVertices, GLsizeiptr(bytes), pVertexData, GL_STREAM_DRAW);
        hr = PrepareDraw("DrawPrimitiveUP");
        if (SUCCEEDED(hr)) {
            hr = BindVertexInput("DrawPrimitiveUP", 0, count, s.streamVertices, stride, bytes);
        }
        if (SUCCEEDED(hr)) {
            glDrawArrays(PrimitiveToGL(type), 0, GLsizei(count));
            AfterDraw();
        }
    }
    // Stream 0 and the index buffer end up unset, also after a failed draw or one with 0
    // primitives; the next ordinary draw has to set them again. Only the argument check above
    // returns before this point.
    s.streams[0] = DeviceState::Stream{};
    s.indices = nullptr;
    return hr;
}

// Like DrawPrimitiveUP, with indices from application memory as well. pVertexData points at vertex
// 0 and not at minVertexIndex, so the indices are used as they stand.
HRESULT Device::DrawIndexedPrimitiveUP(PrimitiveType type, std::uint32_t minVertexIndex,
                                       std::uint32_t numVertices, std::uint32_t primitiveCount,
                                       const void* pIndexData, Format indexFormat,
                                       const void* pVertexData, std::uint32_t stride) {
    DeviceState& s = *m_state;
    if (!ValidPrimitive(type) ||
        (primitiveCount > 0 && (!pIndexData || !pVertexData || numVertices == 0)) ||
        (indexFormat != Format::Index16 && indexFormat != Format::Index32)) {
        return Fail(kErrInvalidCall, "DrawIndexedPrimitiveUP: bad arguments");
    }
    HRESULT hr = S_OK;
    if (primitiveCount > 0) {
        const std::uint64_t count = VertexCountOf(type, primitiveCount);
        const std::uint32_t indexSize = indexFormat == Format::Index32 ? 4 : 2;
        // The upload starts at vertex 0 and runs to the end of the stated range: a minimum of 10
        // with 20 vertices of 24 bytes copies 30 * 24 = 720 bytes.
        const std::uint64_t vertexBytes = std::uint64_t(minVertexIndex + numVertices) * stride;
        glNamedBufferData(s.streamVertices, GLsizeiptr(vertexBytes), pVertexData,
                          GL_STREAM_DRAW);
        glNamedBufferData(s.streamIndices, GLsizeiptr(count * indexSize), pIndexData,
                          GL_STREAM_DRAW);
        hr = PrepareDraw("DrawIndexedPrimitiveUP");
        if (SUCCEEDED(hr)) {
            hr = BindVertexInput("DrawIndexedPrimitiveUP", minVertexIndex, numVertices,
                                 s.streamVertices, stride, vertexBytes);
        }
        if (SUCCEEDED(hr)) {
            glVertexArrayElementBuffer(m_boundVertexArray, s.streamIndices);
            glDrawElements(PrimitiveToGL(type), GLsizei(count),
                           indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, nullptr);
            AfterDraw();
        }
    }
    s.streams[0] = DeviceState::Stream{};
    s.indices = nullptr;
    return hr;
}

// Clears the chosen buffers inside the viewport, cut down by the scissor rectangle when that test
// is enabled and by each of the rectangles passed. GL clears ignore the viewport, so the result is
// applied as a scissor rectangle, one GL clear per rectangle.
HRESULT Device::Clear(std::uint32_t count, const Rect* pRects, std::uint32_t flags,
                      std::uint32_t argb, float z, std::uint32_t stencil) {
    DeviceState& s = *m_state;
    Surface* depth = s.depth.Get();
    // Asking for depth or stencil that is not there is an error, found before anything is cleared,
    // so a failing call does not clear the colour either.
    if ((flags & (ClearFlag::ZBuffer | ClearFlag::Stencil)) && !depth) {
        return Fail(kErrInvalidCall, "Clear: depth or stencil requested with no depth-stencil "
                                     "surface set");
    }
    if ((flags & ClearFlag::Stencil) && !GLFormatOf(depth->GetFormat()).stencil) {
        return Fail(kErrInvalidCall, "Clear: stencil requested on '" + depth->DisplayName() +
                                         "', which has none");
    }
    HRESULT hr = BindTargets("Clear");
    if (FAILED(hr)) {
        return hr;
    }
    // The result is reversed or empty when the two do not overlap; the loop below skips such
    // rectangles.
    auto intersect = [](Rect a, const Rect& b) {
        a.left = std::max(a.left, b.left);
        a.top = std::max(a.top, b.top);
        a.right = std::min(a.right, b.right);
        a.bottom = std::min(a.bottom, b.bottom);
        return a;
    };
    Rect area{std::int32_t(s.viewport.X), std::int32_t(s.viewport.Y),
              std::int32_t(s.viewport.X + s.viewport.Width),
              std::int32_t(s.viewport.Y + s.viewport.Height)};
    if (s.renderStates[static_cast<std::size_t>(RenderState::ScissorTestEnable)]) {
        area = intersect(area, s.scissor);
    }
    std::vector<Rect> rects;
    // Without rectangles the whole area is cleared. If rectangles are given but none overlaps the
    // area, nothing is cleared.
    if (count > 0 && pRects) {
        for (std::uint32_t i = 0; i < count; ++i) {
            rects.push_back(intersect(area, pRects[i]));
        }
    } else {
        rects.push_back(area);
    }
    // GL clears obey the scissor test and the write masks, so a ColorWriteEnable or ZWriteEnable
    // left from the last draw would hold back part of the clear.
    glEnable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    // 0xFF800040 becomes red 0.502, green 0, blue 0.251, alpha 1.
    const float color[4] = {float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                            float(argb & 0xFF) / 255.0f, float((argb >> 24) & 0xFF) / 255.0f};
    const float depthValue = std::clamp(z, 0.0f, 1.0f);
    const GLint stencilValue = GLint(stencil & 0xFF);
    for (const Rect& r : rects) {
        if (r.right <= r.left || r.bottom <= r.top) {
            continue;
        }
        glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
        if (flags & ClearFlag::Target) {
            // The colour goes to each target that is set; the index is the draw buffer number,
            // which FramebufferFor keeps equal to the slot.
            for (unsigned i = 0; i < kMaxRenderTargets; ++i) {
                if (s.targets[i]) {
                    glClearNamedFramebufferfv(m_boundFramebuffer, GL_COLOR, GLint(i), color);
                }
            }
        }
        const bool clearDepth = (flags & ClearFlag::ZBuffer) != 0;
        const bool clearStencil = (flags & ClearFlag::Stencil) != 0;
        // Depth and stencil usually share one buffer, and GL has a call that clears both in one
        // go.
        if (clearDepth && clearStencil) {
            glClearNamedFramebufferfi(m_boundFramebuffer, GL_DEPTH_STENCIL, 0, depthValue,
                                      stencilValue);
        } else if (clearDepth) {
            glClearNamedFramebufferfv(m_boundFramebuffer, GL_DEPTH, 0, &depthValue);
        } else if (clearStencil) {
            glClearNamedFramebufferiv(m_boundFramebuffer, GL_STENCIL, 0, &stencilValue);
        }
    }
    // Scissor and write masks no longer match the render states, so the next draw has to send them
    // again.
    s.statesDirty = true;
    return S_OK;
}

// ---- presentation ------------------------------------------------------------------------

HRESULT Device::Present(std::uint32_t windowWidth, std::uint32_t windowHeight) {
    DeviceState& s = *m_state;
    if (glCheckNamedFramebufferStatus(0, GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_UNDEFINED) {
        return S_OK; // a context without a window: nothing to show
    }
    FboKey key;
    // The framebuffer has the back buffer as its sole attachment; depth is not needed for the
    // copy.
    key.color[0] = KeyOf(s.backBuffer.Get());
    Surface* colors[kMaxRenderTargets] = {s.backBuffer.Get()};
    GLuint fbo = 0;
    HRESULT hr = FramebufferFor(FboKeyRef{&key}, colors, nullptr, &fbo);
    if (FAILED(hr)) {
        return hr;
    }
    const auto w = GLint(s.backBuffer->GetWidth()), h = GLint(s.backBuffer->GetHeight());
    // The scissor test would clip the copy to the window just as it would in StretchRect.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Memory row 0 is the top of the image; the window's row 0 is its bottom.
    glBlitNamedFramebuffer(fbo, 0, 0, 0, w, h, 0, GLint(windowHeight), GLint(windowWidth), 0,
                           GL_COLOR_BUFFER_BIT,
                           (GLint(windowWidth) == w && GLint(windowHeight) == h) ? GL_NEAREST
                                                                                 : GL_LINEAR);
    s.statesDirty = true;
    return S_OK;
}

// Returns the back buffer as 4 bytes per pixel in the order red, green, blue, alpha, with the top
// row first: 800x600 gives 1,920,000 bytes. The old contents of the vector are replaced.
HRESULT Device::ReadBackBuffer(std::vector<std::uint8_t>& rgba) const {
    const DeviceState& s = *m_state;
    const Surface* bb = s.backBuffer.Get();
    rgba.assign(std::size_t(bb->GetWidth()) * bb->GetHeight() * 4, 0);
    PixelStoreTight();
    glGetTextureImage(bb->GLName(), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(rgba.size()),
                      rgba.data());
    // The format has no alpha, so whatever the fourth byte holds is replaced by opaque; i starts
    // at 3 and steps by 4 to reach the alpha bytes.
    if (bb->GetFormat() == Format::X8R8G8B8) {
        for (std::size_t i = 3; i < rgba.size(); i += 4) {
            rgba[i] = 255;
        }
    }
    return S_OK;
}

// Gives other GL code a framebuffer with the back buffer and the automatic depth surface, the same
// one that draws use while just these are bound. The lookup may add to the cache, hence the
// const_cast. The device goes on owning it and deletes it when one of its surfaces goes, so the
// name should be fetched again after a Reset. It is 0 when the framebuffer cannot be built.
unsigned Device::GetBackBufferFramebuffer() const {
    auto* self = const_cast<Device*>(this);
    DeviceState& s = *self->m_state;
    FboKey key;
    key.color[0] = KeyOf(s.backBuffer.Get());
    key.depth = KeyOf(s.autoDepth.Get());
    Surface* colors[kMaxRenderTargets] = {s.backBuffer.Get()};
    GLuint fbo = 0;
    self->FramebufferFor(FboKeyRef{&key}, colors, s.autoDepth.Get(), &fbo);
    return fbo;
}

} // namespace gfx
