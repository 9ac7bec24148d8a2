#pragma once
// Reference-counted device resources in the original's shape: a resource starts with one
// reference, AddRef/Release return the new count, and the last Release destroys it.
// gfx::Ref<T> holds a reference with RAII.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/gfx/Format.h"
#include "platform/os/Result.h"

namespace gfx {

class Device;

// Failure codes of the device (original values).
inline constexpr HRESULT kErrNotFound = static_cast<HRESULT>(0x88760866u);
inline constexpr HRESULT kErrNotAvailable = static_cast<HRESULT>(0x8876086Au);
inline constexpr HRESULT kErrInvalidCall = static_cast<HRESULT>(0x8876086Cu);

/// Where a resource lives. Default: GPU only, released before a reset. Managed: GPU copy plus a
/// CPU shadow, survives resets. SystemMem: CPU only (lock, upload source, read-back target).
enum class Pool : std::uint32_t { Default = 0, Managed = 1, SystemMem = 2 };

/// Usage flags (original bit values), combined with `|`.
namespace Usage {
inline constexpr std::uint32_t RenderTarget = 0x00000001;
inline constexpr std::uint32_t DepthStencil = 0x00000002;
inline constexpr std::uint32_t WriteOnly = 0x00000008;
inline constexpr std::uint32_t Points = 0x00000040;
inline constexpr std::uint32_t Dynamic = 0x00000200;
// Only for Adapter::CheckDeviceFormat: ask about filtering, blending, vertex texture fetch.
inline constexpr std::uint32_t QueryFilter = 0x00020000;
inline constexpr std::uint32_t QueryPostPixelShaderBlending = 0x00080000;
inline constexpr std::uint32_t QueryVertexTexture = 0x00100000;
} // namespace Usage

/// Lock flags (original bit values).
namespace Lock {
inline constexpr std::uint32_t ReadOnly = 0x00000010;
inline constexpr std::uint32_t NoOverwrite = 0x00001000;
inline constexpr std::uint32_t Discard = 0x00002000;
} // namespace Lock

enum class ResourceType : std::uint32_t {
    Surface = 1,
    Volume = 2,
    Texture = 3,
    VolumeTexture = 4,
    CubeTexture = 5,
    VertexBuffer = 6,
    IndexBuffer = 7,
    VertexDeclaration = 100, // ours: declarations are counted objects too
};

struct Rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct Point {
    std::int32_t x = 0, y = 0;
};

struct Box {
    std::uint32_t Left = 0, Top = 0, Right = 0, Bottom = 0, Front = 0, Back = 0;
};

/// Description of a surface or a texture level; sizes in texels.
struct SurfaceDesc {
    gfx::Format Format = gfx::Format::Unknown;
    ResourceType Type = ResourceType::Surface;
    std::uint32_t Usage = 0;
    gfx::Pool Pool = gfx::Pool::Default;
    std::uint32_t MultiSampleType = 0; // always 0: no multisampling
    std::uint32_t MultiSampleQuality = 0;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
};

struct VolumeDesc {
    gfx::Format Format = gfx::Format::Unknown;
    ResourceType Type = ResourceType::Volume;
    std::uint32_t Usage = 0;
    gfx::Pool Pool = gfx::Pool::Default;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint32_t Depth = 0;
};

/// A locked rectangle: rows are tightly packed, Pitch = width * bytes per texel (for DXT
/// formats: blocks across * bytes per block, one row of 4x4 blocks per pitch).
struct LockedRect {
    std::int32_t Pitch = 0;
    void* pBits = nullptr;
};

struct LockedBox {
    std::int32_t RowPitch = 0;
    std::int32_t SlicePitch = 0;
    void* pBits = nullptr;
};

/// Base of every device resource. Not copyable; destroyed by its last Release.
class Resource {
public:
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    /// Adds a reference; returns the new count.
    std::uint32_t AddRef();
    /// Drops a reference; returns the new count and destroys the resource at 0.
    std::uint32_t Release();
    std::uint32_t GetRefCount() const { return m_refCount; }

    ResourceType GetType() const { return m_type; }
    Pool GetPool() const { return m_pool; }
    /// The device that created the resource; null once that device has been destroyed.
    Device* GetDevice() const { return m_pDevice; }

    /// Names the resource in GL debug output and in our error messages.
    void SetDebugName(std::string_view name);
    const std::string& GetDebugName() const { return m_debugName; }
    /// The debug name, or "Texture#12" (kind and serial) when none was given.
    std::string DisplayName() const;

    /// A process-unique serial number (never reused, unlike GL names).
    std::uint64_t GetSerial() const { return m_serial; }

protected:
    Resource(Device* pDevice, ResourceType type, Pool pool);
    virtual ~Resource();
    virtual const char* KindName() const = 0;
    /// Applies the debug name to the GL objects the resource owns.
    virtual void ApplyLabel() {}
    /// Frees the GL objects; called by the destructor and when the device goes away first.
    virtual void ReleaseGL() {}
    /// True when this resource counts as a live default-pool resource at a reset.
    virtual bool CountsAsDefaultPool() const { return m_pool == Pool::Default; }

private:
    friend class Device;
    Device* m_pDevice;
    ResourceType m_type;
    Pool m_pool;
    std::uint32_t m_refCount = 1;
    std::uint64_t m_serial;
    std::string m_debugName;
    Resource* m_pPrevLive = nullptr;
    Resource* m_pNextLive = nullptr;
};

/// An intrusive reference holder. Constructing from a raw pointer adds a reference (like the
/// original's smart pointers); use Attach/Put to take over a reference that a Create call made.
template <class T> class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* p) : m_p(p) {
        if (m_p) {
            m_p->AddRef();
        }
    }
    Ref(const Ref& o) : Ref(o.m_p) {}
    Ref(Ref&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    template <class U> Ref(const Ref<U>& o) : Ref(static_cast<T*>(o.Get())) {}
    template <class U> Ref(Ref<U>&& o) noexcept : m_p(o.Detach()) {}
    ~Ref() { Reset(); }

    Ref& operator=(const Ref& o) {
        Ref(o).Swap(*this);
        return *this;
    }
    Ref& operator=(Ref&& o) noexcept {
        Ref(std::move(o)).Swap(*this);
        return *this;
    }
    Ref& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }

    /// Takes a reference over without adding one.
    static Ref Adopt(T* p) {
        Ref r;
        r.m_p = p;
        return r;
    }
    void Attach(T* p) {
        Reset();
        m_p = p;
    }
    /// Gives the reference up without releasing it.
    T* Detach() { return std::exchange(m_p, nullptr); }
    /// Releases the current reference and returns the slot for a Create/Get call to fill.
    T** Put() {
        Reset();
        return &m_p;
    }
    void Reset() {
        if (T* p = std::exchange(m_p, nullptr)) {
            p->Release();
        }
    }
    void Swap(Ref& o) noexcept { std::swap(m_p, o.m_p); }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    operator T*() const { return m_p; }

private:
    T* m_p = nullptr;
};

/// Releases *pp when it is not null and sets it to null (the original's SAFE_RELEASE).
template <class T> void SafeRelease(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

} // namespace gfx
