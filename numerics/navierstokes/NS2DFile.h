#pragma once
// The NS2D_DATA file (".nsc" beside a ".nsp"): the parameters and initial state of one 2D
// Navier-Stokes scene. Little-endian, fields packed without gaps:
//
//   0   char[10]  "NS2D_DATA\0"           159  char[32]  name 1 (Windows-1252, 0-terminated)
//   10  float32   version (<= 1.3)        191  char[32]  name 2
//   14  float32   width, height           223  256 x 2 palette texels (B, G, R, X)
//   22  int32     imax, jmax              2271 (imax+2)(jmax+2) texels of 4 float32, top row
//   30  float32   Re, dtbase, tau              first: the obstacle field
//   42  int32     CG iterations           then three optional sections, each a present byte
//   46  float32   CG eps, alpha, gx, gy,       [+ uint32 w, h + data]: extra image and overlay
//                 diffuse, tracer dt           (w h X8R8G8B8 texels), pressure brush (w h
//   70  int32     boundary top, right,         float32; a size of 0 means no brush)
//                 bottom, left; scenario
//   90  float32   U0, V0                  Files older than 1.3 carry one skipped byte after the
//   98  uint8     vorticity on            tool (152), so adaptive / brush scale / GPU flag sit
//   99  float32   vorticity eps           at 153 / 154 / 158, and no arrows byte (arrows on).
//   103 int32     vorticity start
//   107 float32x4 f4Params                Parsing checks every size and count before it
//   123 int32     impulse pass            allocates, and refuses a short or malformed file as a
//   127 float32   fSSPos F, fSSPos G      whole; nothing is applied from a refused file.
//   135 uint8     fSSType flag
//   136 float32   tracer coefficient, unread float, brightness
//   148 int32     tool
//   152 uint8     adaptive dt  153 float32 brush scale  157 uint8 GPU allowed  158 uint8 arrows
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

inline constexpr char kNS2DDataMagic[] = "NS2D_DATA";
inline constexpr float kNS2DDataVersion = 1.3f;
/// Largest grid texture side the solver accepts (cells + 2).
inline constexpr int kNS2DMaxTextureSide = 4096;
/// Largest side of an optional image or brush.
inline constexpr std::uint32_t kNS2DMaxImageSide = 8192;

/// An optional image of the file (X8R8G8B8 texels, B G R X in memory).
struct NS2DImage {
    bool present = false;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> texels;
};

/// Everything an NS2D_DATA file holds, in file order.
struct NS2DFile {
    float version = kNS2DDataVersion;
    float width = 1.0f, height = 1.0f;
    std::int32_t imax = 126, jmax = 126;
    float Re = 100.0f;
    float dtbase = 0.0f;
    float tau = 0.4f;
    std::int32_t cgIterations = 2;
    float cgEpsilon = 0.0001f;
    float alpha = 0.5f;
    float gx = 0.0f, gy = 0.0f;
    float diffuse = 0.01f;
    float tracerDt = 1.0f;
    std::int32_t boundary[4] = {0, 0, 0, 0}; ///< top, right, bottom, left
    std::int32_t scenario = 3;
    float U0 = 0.0f, V0 = 0.0f;
    std::uint8_t vorticityOn = 0;
    float vorticityEpsilon = 0.0002f;
    std::int32_t vorticityStart = 0;
    float f4Params[4] = {0.0f, -10.0f, 0.0f, 1.0f};
    std::int32_t impulsePass = 0;
    float ssPosF = 0.5f, ssPosG = 0.5f;
    std::uint8_t ssTypeFlag = 1;
    float tracerCoefficient = -1100.0f;
    float unread = 4.0f;
    float brightness = 1.0f;
    std::int32_t tool = 3;
    std::uint8_t adaptive = 0;
    float brushScale = 1.0f;
    std::uint8_t gpuAllowed = 1;
    std::uint8_t arrows = 1; ///< not stored before 1.3 (then on)
    std::string name1 = "None", name2 = "None"; ///< UTF-8 in memory
    std::array<std::uint8_t, 2048> palette{};
    std::vector<float> obstacles; ///< (imax+2)(jmax+2) x 4 floats
    NS2DImage extra, overlay;
    bool brushPresent = false;
    std::uint32_t brushWidth = 0, brushHeight = 0; ///< as read, also for a 0-sized brush
    std::vector<float> brush;                      ///< brushWidth x brushHeight values
};

/// The grid and time-step part at the start of the file.
struct NS2DHeader {
    float version = 0.0f;
    float width = 0.0f, height = 0.0f;
    std::int32_t imax = 0, jmax = 0;
    float Re = 0.0f, dtbase = 0.0f, tau = 0.0f;
};

/// Reads the magic, the version and the grid; false with a reason on a foreign or broken file
/// (unknown magic, version above 1.3, a grid or time-step value outside what the solver can
/// run).
bool ParseNS2DHeader(std::span<const std::uint8_t> bytes, NS2DHeader& out, std::string* pError);
/// Reads a whole file; false with a reason when anything is missing, too large or malformed.
bool ParseNS2DFile(std::span<const std::uint8_t> bytes, NS2DFile& out, std::string* pError);
/// The bytes of a file in the layout of `file.version` (1.3 or older); names are written as
/// Windows-1252 where they can be, other characters as '_'. The obstacle block must hold
/// (imax+2)(jmax+2) x 4 floats.
std::vector<std::uint8_t> SerializeNS2DFile(const NS2DFile& file);
/// The byte count of a file with these sizes and no optional sections.
std::size_t NS2DFileSizeWithoutOptions(int imax, int jmax);
