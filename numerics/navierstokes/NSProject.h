#pragma once
// The settings of a 2D Navier-Stokes project that are not simulation data: the tracer
// injection point and the pressure emitters, stored as the 74-byte ".nsp" file:
//
//   0  char[10] "NS2D_PROJ\0"   24 int32 emitter count    50 int32 life min, life max
//   10 float32  version 0.3     28 int32 option 2         58 int32 fade-in, fade-out
//   14 uint8    option 1        32 uint8 option 3, 4      66 int32 shape
//   15 float32  tracer x, y     34 float32[4] margins     70 float32 radius
//   23 uint8    emitters on          (x = 0, x = 1, y = 0, y = 1)
//
// Emitters live only in memory: each appears at a random place, draws the solver's pressure
// brush for its life, fading in and out, and is re-seeded after its last draw.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/os/Result.h"

class NavierStokes2D;

inline constexpr char kNSProjectMagic[] = "NS2D_PROJ";
inline constexpr float kNSProjectVersion = 0.3f;
inline constexpr std::size_t kNSProjectFileSize = 74;
/// Most emitters a file may ask for (each draws one brush per step).
inline constexpr std::int32_t kNSProjectMaxEmitters = 10000;

struct NSEmitter {
    float x = 0.0f, y = 0.0f; ///< fractions of the domain, x from the left, y from the top
    std::uint32_t life = 0;   ///< steps left; 0: expired
    std::uint32_t age = 0;    ///< steps since seeding
    std::uint8_t brush = 0;   ///< quarter turns of the brush image
};

class NSProject {
public:
    NSProject();
    virtual ~NSProject() = default;
    NSProject(const NSProject&) = delete;
    NSProject& operator=(const NSProject&) = delete;

    /// Default settings, name "noname.nsp", all emitters expired.
    virtual void New();
    /// Reads a ".nsp" file; E_FAIL, keeping the current settings, for a file that cannot be
    /// opened, another magic, a version below 0.3, a short file or values outside what the
    /// emitters can run (then *pError says which).
    virtual HRESULT Load(const std::string& path, std::string* pError = nullptr);
    /// Writes the file (to `path`, which becomes the name, or to the stored name) through a
    /// temporary file that replaces the old one only when it is complete.
    virtual HRESULT Save(const char* pPath);

    void ResetEmitters();
    void SetEmitterCount(std::int32_t n);
    std::int32_t GetEmitterCount() const { return m_iEmitterCount; }
    const std::vector<NSEmitter>& GetEmitters() const { return m_Emitters; }

    /// One step of the emitters on a grid of texW x texH texels: re-seeds the expired ones and
    /// draws every emitter through `insert` (strength, brush, x, y).
    using InsertFn = std::function<void(float, int, float, float)>;
    void UpdateEmitters(int texW, int texH, const InsertFn& insert);
    /// The same with the solver's InsertPressure.
    void UpdateEmitters(NavierStokes2D& solver);

    /// The 74 bytes of the settings.
    std::vector<std::uint8_t> Serialize() const;
    /// Parses 74 or more bytes into this object; false (unchanged) on a refused file.
    bool Parse(std::span<const std::uint8_t> bytes, std::string* pError);

    std::uint8_t m_bOption1 = 0;
    float m_fTracerX = 0.0f, m_fTracerY = 0.0f;
    bool m_bEmittersOn = false;
    std::int32_t m_iOption2 = 16;
    std::uint8_t m_bOption3 = 0;
    std::uint8_t m_bOption4 = 1;
    float m_fMargins[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::int32_t m_iLifeMin = 200, m_iLifeMax = 1000;
    std::int32_t m_iFadeIn = 50, m_iFadeOut = 150;
    std::int32_t m_iShape = 0;
    float m_fRadius = 0.3f;
    std::string m_strName = "noname.nsp";

private:
    void Seed(NSEmitter& e, int texW, int texH) const;

    std::int32_t m_iEmitterCount = 80;
    std::vector<NSEmitter> m_Emitters;
};
