/*
 * Loads, edits, advects, draws and saves a particle flow over a terrain made from an image.
 * Loading parses the project record into the members, copies the height map into m_HeightTexels,
 * rewrites those texels as a height and normal map, and builds the terrain buffers from them.
 * These texels and the palette and detail images stay in memory, so a device reset and a save both
 * work from them and not from the original files. Each advection step reads one of two position
 * and direction textures and writes the other. Dialog events change the same members and rebuild
 * only what depends on them.
 */
#include "projects/ParticleSystem2DHF.h"

#include "core/DeviceUtils.h"

#include "core/EffectUtils.h"
#include "platform/assets/PixelConvert.h"
#include "platform/assets/TextureLoader.h"
#include "platform/os/Files.h"
#include "platform/os/Modal.h"
#include "platform/os/Paths.h"
#include "projects/GroundFile.h"
#include "projects/HeightFieldGeometry.h"
#include "projects/ProjectShared.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>

namespace {

void ShowLoadError(const std::string& text) {
    os::Modal().MessageBox(text, "Load Error", os::MessageIcon::Error, os::MessageButtons::Ok);
}

/// An image file as A8R8G8B8 level 0; false with the reason when it cannot be read.
bool ReadImageArgb(const std::string& path, assets::Image* pOut, std::string* pWhy) {
    // The caller's image is written only at the very end, so it keeps its old content on failure.
    // pWhy is written without a test and must not be null.
    assets::Image image;
    if (FAILED(assets::LoadImageFile(path, image, pWhy))) {
        return false;
    }
    if (image.volume || image.depth != 1 || image.LevelCount() == 0) {
        *pWhy = fmt::format("{} is not a 2D image", path);
        return false;
    }
    // Callers use level 0 alone, so smaller levels are dropped here. This also spares the
    // conversion below from working on them.
    image.levels.resize(1);
    assets::Image argb;
    if (image.format == gfx::Format::A8R8G8B8) {
        argb = std::move(image);
    } else if (!assets::ConvertImage(image, gfx::Format::A8R8G8B8, argb)) {
        *pWhy = fmt::format("{}: the image format cannot be read", path);
        return false;
    }
    *pOut = std::move(argb);
    return true;
}

/// The substitutes for a palette or detail texture that cannot be read: a grey ramp by height
/// and plain white.
assets::Image GreyRampPalette() {
    // Builds a strip of 256 x 1 texels, one for each value a height byte can have, so that the
    // colour looked up for a height is that height as grey.
    assets::Image image;
    image.format = gfx::Format::A8R8G8B8;
    image.width = 256;
    image.height = 1;
    image.levels.assign(1, std::vector<std::uint8_t>(256 * 4));
    for (int i = 0; i < 256; ++i) {
        // Four bytes a texel, so entry 3 starts at byte 12 and entry 100 becomes 100, 100, 100,
        // 255. The last byte is alpha in A8R8G8B8 as laid out in little-endian memory, and 255
        // makes every entry opaque.
        std::uint8_t* t = &image.levels[0][std::size_t(i) * 4];
        t[0] = t[1] = t[2] = std::uint8_t(i);
        t[3] = 255;
    }
    return image;
}

// One opaque white texel is enough: wherever it is sampled the result is 1 in all four channels,
// so multiplying by it changes nothing.
assets::Image WhiteTexel() {
    assets::Image image;
    image.format = gfx::Format::A8R8G8B8;
    image.width = image.height = 1;
    image.levels.assign(1, std::vector<std::uint8_t>(4, 255));
    return image;
}

/// The temporary name a file is written under before it replaces `path`.
std::string TemporaryName(const std::string& path) { return path + ".saving"; }
/// The name an old file steps aside to while a save replaces it.
std::string PreviousName(const std::string& path) { return path + ".previous"; }

} // namespace

// The dialog is built here because a virtual call made from the base constructor would not reach
// this class's InitGUI. The global manager may still be null at this point, which InitGUI allows
// for.
ParticleSystem2DHF::ParticleSystem2DHF() { InitGUI(g_pDialogResourceManager); }

ParticleSystem2DHF::~ParticleSystem2DHF() = default;

// Adds no demand of its own; a device the base class accepts is accepted here too.
bool ParticleSystem2DHF::IsDeviceAcceptable(const gfx::Caps* pCaps, const gfx::Adapter* pD3D,
                                            gfx::Format adapterFormat) {
    return ParticleSystem::IsDeviceAcceptable(pCaps, pD3D, adapterFormat);
}

// ---- device life cycle --------------------------------------------------------------------

// The effect handles are taken in CreateEffects, which the base operation runs: an effect made
// again later (another sampling mode) then gets its handles too.
HRESULT ParticleSystem2DHF::OnCreateDevice(gfx::Device* pDevice,
                                           const gfx::SurfaceDesc* pBackBufferDesc) {
    return ParticleSystem::OnCreateDevice(pDevice, pBackBufferDesc);
}

// Looks up two techniques and eleven parameters by name and fails if even one is missing. A name
// changed in the effect source therefore shows up when the effect is created, not later as a
// terrain that quietly draws wrong. A new handle has to be added to the final test as well as to
// the lookups.
HRESULT ParticleSystem2DHF::CreateEffects(gfx::Device* pDevice) {
    HRESULT hr = ParticleSystem::CreateEffects(pDevice);
    if (FAILED(hr)) {
        return hr;
    }
    // Success from the base class is not taken as proof that there is an effect; the lookups below
    // would otherwise go through a null pointer.
    if (!m_pParticleEffect) {
        return E_FAIL;
    }
    gfx::Effect* p = m_pParticleEffect;
    HeightFieldHandles& h = m_HeightFieldFx;
    h.tHeightMap = p->GetTechniqueByName("tHeightMap");
    h.tAdvect2DHF = p->GetTechniqueByName("tAdvect2DHF");
    h.startMatrix = p->GetParameterByName("startMatrix");
    h.fExtForce = p->GetParameterByName("fExtForce");
    h.fExtAcc = p->GetParameterByName("fExtAcc");
    h.tStartPos = p->GetParameterByName("tStartPos");
    h.tStartDir = p->GetParameterByName("tStartDir");
    h.f4FieldSize = p->GetParameterByName("f4FieldSize");
    h.tDetailTexture = p->GetParameterByName("tDetailTexture");
    h.fLightDir = p->GetParameterByName("fLightDir");
    h.tHeightTexture = p->GetParameterByName("tHeightTexture");
    h.tHeightNormalMap = p->GetParameterByName("tHeightNormalMap");
    h.fDetailScale = p->GetParameterByName("fDetailScale");
    const bool all = h.tHeightMap && h.tAdvect2DHF && h.startMatrix && h.fExtForce && h.fExtAcc &&
                     h.tStartPos && h.tStartDir && h.f4FieldSize && h.tDetailTexture &&
                     h.fLightDir && h.tHeightTexture && h.tHeightNormalMap && h.fDetailScale;
    return all ? S_OK : E_FAIL;
}

// Before a project is loaded there is nothing of this class to rebuild, so the base result is
// passed on. After that the order matters: map, terrain, then start directions. A failed map or
// terrain upload fails the reset, while the results of the palette and detail uploads are not
// looked at.
HRESULT ParticleSystem2DHF::OnResetDevice(gfx::Device* pDevice,
                                          const gfx::SurfaceDesc* pBackBufferDesc) {
    HRESULT hr = ParticleSystem::OnResetDevice(pDevice, pBackBufferDesc);
    if (FAILED(hr) || !m_bLoaded) {
        return hr;
    }
    // Rebuilt from the copies kept at load time: the files may have changed or gone since.
    UploadPalette();
    UploadDetail();
    // m_HeightTexels already holds the finished height and normal map from the load, so it only
    // has to be uploaded. CreateNormalMap is not needed again.
    hr = UploadHeightMap();
    if (SUCCEEDED(hr)) {
        hr = CreateGeometry(pDevice);
    }
    if (FAILED(hr)) {
        return hr;
    }
    GenerateStartDirections();
    // Both direction surfaces get the start values, because either one can be the source of the
    // next step, depending on m_iDirectionIndex.
    return CopyStartDirsToTargets(pDevice, m_pStartDirSysSurface, m_pDirectionSurface[0],
                                  m_pDirectionSurface[1]);
}

// Drops the references to the device objects only. The texels, palette image and detail image
// survive, and OnResetDevice rebuilds from them. The terrain counts also survive, but
// CreateGeometry tests the buffers as well and so does not mistake the old size for a reusable
// terrain.
void ParticleSystem2DHF::OnLostDevice() {
    ParticleSystem::OnLostDevice();
    m_pPaletteTexture = nullptr;
    m_pGeometryVB = nullptr;
    m_pGeometryIB = nullptr;
    m_pHeightMap = nullptr;
    m_pDetailTexture = nullptr;
}

void ParticleSystem2DHF::OnDestroyDevice() { ParticleSystem::OnDestroyDevice(); }

// ---- particle textures and targets ----------------------------------------------------------

HRESULT ParticleSystem2DHF::CreateParticleTextures(gfx::Device* pDevice) {
    // Without a device there is nothing to create, and that counts as success, so a project can be
    // handled with no device present.
    if (pDevice == nullptr) {
        return S_OK;
    }
    HRESULT hr = ParticleSystem::CreateParticleTextures(pDevice);
    // A texture side of 0 or less means there are no particles to give directions to. The base
    // result is returned as it is, which may well be success.
    if (FAILED(hr) || m_iParticleTexWidth <= 0 || m_iParticleTexHeight <= 0) {
        return hr;
    }
    // The start directions use the same width and height as the particle textures, because a
    // particle finds its direction at the texel where its position is stored.
    hr = CreateStartDirTextures(pDevice, m_iParticleTexWidth, m_iParticleTexHeight,
                                m_pStartDirSysTexture, m_pStartDirSysSurface);
    if (FAILED(hr)) {
        return hr;
    }
    GenerateStartDirections();
    return S_OK;
}

HRESULT ParticleSystem2DHF::CreateParticleRenderTargets(gfx::Device* pDevice) {
    if (pDevice == nullptr) {
        return S_OK;
    }
    const HRESULT hr = ParticleSystem::CreateParticleRenderTargets(pDevice);
    if (FAILED(hr)) {
        return hr;
    }
    // Runs after the base call because it is handed the direction surfaces that belong to the
    // particle targets. It also takes the system-memory surface made in CreateParticleTextures, so
    // the textures come before the targets.
    return CreateStartDirTargets(pDevice, m_iParticleTexWidth, m_iParticleTexHeight,
                                 m_pStartDirections, m_pStartDirSysSurface, m_pDirectionSurface[0],
                                 m_pDirectionSurface[1], m_pStartDirTexture, m_pStartDirSurface);
}

// The start direction targets go first, while the direction surface of the current index can still
// be passed in. Releasing the base targets before this would take that surface away.
void ParticleSystem2DHF::ReleaseParticleRenderTargets() {
    ReleaseStartDirTargets(m_pd3dDevice, m_pDirectionSurface[m_iDirectionIndex],
                           m_pStartDirSysSurface, &m_pStartDirections, m_pStartDirTexture,
                           m_pStartDirSurface);
    ParticleSystem::ReleaseParticleRenderTargets();
}

void ParticleSystem2DHF::ReleaseParticleTextures() {
    ParticleSystem::ReleaseParticleTextures();
    ReleaseStartDirTextures(m_pStartDirSysTexture, m_pStartDirSysSurface);
}

void ParticleSystem2DHF::ResizeParticles(int iWidth, int iHeight) {
    // The start-direction array follows the particle texture's size (GenerateStartDirections
    // sizes it), whatever the base class makes of a refused or rounded request.
    ParticleSystem::ResizeParticles(iWidth, iHeight);
}

// Uploads with the current texture size, so m_pStartDirections must hold width * height entries by
// now. GenerateStartDirections sets that size before it calls this.
HRESULT ParticleSystem2DHF::FillStartDirTextures() {
    return UploadStartDirs(m_pd3dDevice, m_pStartDirections, m_iParticleTexWidth,
                           m_iParticleTexHeight, m_pStartDirSysSurface, m_pStartDirSurface);
}

// The start directions belong to their particles: the depth and cell sorts reorder them with
// the positions, so that a restarting particle takes its own direction again.
void ParticleSystem2DHF::AppendSortedRecords(std::vector<SortedRecord>& records) {
    AppendStartDirRecord(records, m_pStartDirTexture, m_pStartDirSurface);
}

// Makes one direction a particle from the main direction and its disturbance, then uploads them.
// Call it again after a change to either vector or to the texture size. A 64 x 32 texture needs
// 2048 entries. Negative sides are raised to 0 before the cast, as -1 turned into size_t would be
// a huge count. The leading :: is needed because this member hides the free function of the same
// name.
void ParticleSystem2DHF::GenerateStartDirections() {
    const std::size_t n = std::size_t(std::max(m_iParticleTexWidth, 0)) *
                          std::size_t(std::max(m_iParticleTexHeight, 0));
    ::GenerateStartDirections(m_f4ParticleDirection, m_f4DirectionDisturbance, n,
                              &m_pStartDirections);
    FillStartDirTextures();
}

// ---- loading ------------------------------------------------------------------------------

bool ParticleSystem2DHF::LoadProject(const char* pPath) {
    // A null path becomes an empty one and goes down the ordinary error route, so the user gets a
    // message with a reason in that case too.
    m_wstrProjectPath = pPath != nullptr ? pPath : "";
    LoadProjectData();
    return m_bLoaded;
}

// Reads, parses and checks the whole record before it touches a project setting. A refused file
// therefore leaves the current settings alone; only the error text changes. On success the members
// hold the new values, but nothing has been loaded for the side files yet.
bool ParticleSystem2DHF::LoadProjectFile() {
    m_strLoadError.clear();
    std::vector<std::uint8_t> bytes;
    if (!os::ReadFileBytes(m_wstrProjectPath, bytes)) {
        m_strLoadError = "Cannot open the height field project";
        return false;
    }
    GroundRecord r;
    std::string why;
    if (!ParseGroundRecord(bytes.data(), bytes.size(), &r, &why)) {
        m_strLoadError = "The height field project cannot be read: " + why;
        return false;
    }
    int w = r.iParticleTexWidth, h = r.iParticleTexHeight;
    // The clamp works on local copies, and a width of 0 afterwards is its sign that the size
    // cannot be held. ResizeParticles is later given the file's own numbers and does its own
    // adjusting.
    ClampParticleTextureSize(&w, &h);
    if (w == 0) {
        m_strLoadError = fmt::format("The height field project cannot be read: {} x {} particles "
                                     "are more than this program can hold",
                                     r.iParticleTexWidth, r.iParticleTexHeight);
        return false;
    }

    // Accepted: from here on the members take the file's values.
    const std::string folder = GroundProjectFolder(m_wstrProjectPath);
    // The record stores names relative to the project, so moving the folder as a whole keeps a
    // project intact. The parts are simply joined, which means the folder text has to bring its
    // own separator.
    m_wstrHeightMapPath = folder + r.names[GroundRecord::Height];
    m_wstrPalettePath = folder + r.names[GroundRecord::Palette];
    m_wstrDetailPath = folder + r.names[GroundRecord::Detail];
    m_wstrSpritePath = folder + r.names[GroundRecord::Sprite];
    m_iReductionX = r.iReductionX;
    m_iReductionY = r.iReductionY;
    m_fHeightScale = r.fHeightScale;
    m_fAttenuation = r.fAttenuation;
    m_f4ParticleDirection = r.f4ParticleDirection;
    m_f4DirectionDisturbance = r.f4DirectionDisturbance;
    m_f4ExtForce = r.f4ExtForce;
    m_f4ExtAcc = r.f4ExtAcc;
    m_f4LightDir = r.f4LightDir;
    m_f4DetailScale = r.f4DetailScale;
    m_mSample = r.mSample;
    // Must come before the vertex count, which is limited by the size the textures really got. If
    // the file asks for 5000 particles and the textures end up 64 x 64, the count becomes 4096.
    ResizeParticles(r.iParticleTexWidth, r.iParticleTexHeight);
    m_iParticleVertexCount =
        std::min(r.iParticleVertexCount, m_iParticleTexWidth * m_iParticleTexHeight);
    // The vector packs several settings for the shader: x is the point size and z the lifetime.
    // Advect writes the attenuation to w, so that component is not set here.
    m_f4ParticleParams.z = r.fLifetime;
    m_f4ParticleParams.x = r.fPointSize;
    m_fTransparency = r.fTransparency;
    m_bAdvect = r.bAdvect;
    m_bPointSprites = r.bPointSprites;
    m_bUseColor = r.bUseColor;
    return true;
}

// Brings in everything a project needs, in order of importance. The record and the height map are
// required and end the load when they fail; palette, detail texture and sprite are optional and
// only lead to a warning. The settings controls are refreshed on every way out, since the members
// may already have new values when a later step fails.
HRESULT ParticleSystem2DHF::LoadProjectData() {
    if (!LoadProjectFile()) {
        ShowLoadError(fmt::format("{}\nFile: {}", m_strLoadError, m_wstrProjectPath));
        UpdateSettingsControls();
        return E_FAIL;
    }
    HRESULT hr = LoadHeightMap(m_wstrHeightMapPath.c_str());
    if (FAILED(hr)) {
        ShowLoadError(fmt::format("{}\nFile: {}", m_strLoadError, m_wstrProjectPath));
        UpdateSettingsControls();
        return hr;
    }
    // The other side files are not needed to see the flow: a missing one gets a plain
    // substitute, and one warning names them all.
    std::vector<std::string> missing;
    if (FAILED(LoadPaletteTexture(m_wstrPalettePath.c_str()))) {
        missing.push_back(m_wstrPalettePath);
    }
    if (FAILED(LoadDetailTexture(m_wstrDetailPath.c_str()))) {
        missing.push_back(m_wstrDetailPath);
    }
    bool spriteRead = FileExists(m_wstrSpritePath);
    // Without a device the sprite cannot be loaded, so the file's existence is all that is tested.
    // With one, a missing texture after the call is the sign of failure, as LoadSpriteTexture is
    // not asked for a result.
    if (spriteRead && m_pd3dDevice != nullptr) {
        LoadSpriteTexture(m_wstrSpritePath.c_str());
        spriteRead = m_pSpriteTexture.GetTexture() != nullptr;
        if (!spriteRead) {
            m_pSpriteTexture.OnCreateDevice(m_pd3dDevice); // the program's own sprite
        }
    }
    if (!spriteRead) {
        missing.push_back(m_wstrSpritePath);
    }
    if (!missing.empty()) {
        std::string list;
        for (const std::string& m : missing) {
            list += "\n" + m;
        }
        os::Modal().MessageBox(
            fmt::format("These files of the project cannot be read; plain substitutes are "
                        "used:{}\nProject: {}",
                        list, m_wstrProjectPath),
            "Warning", os::MessageIcon::Warning, os::MessageButtons::Ok);
    }

    // The normal map comes before the terrain because it rewrites m_HeightTexels, from which
    // CreateGeometry takes its vertex heights.
    hr = CreateNormalMap();
    if (SUCCEEDED(hr)) {
        hr = CreateGeometry(m_pd3dDevice);
    }
    if (FAILED(hr)) {
        ShowLoadError(fmt::format("Cannot build the terrain of the height map ({} x {} at a "
                                  "reduction of {} x {})\nFile: {}",
                                  m_iMapWidth, m_iMapHeight, m_iReductionX, m_iReductionY,
                                  m_wstrHeightMapPath));
        UpdateSettingsControls();
        return hr;
    }
    // Done after the textures have the project's size. The copy that follows puts the new
    // directions into both surfaces, so moving particles do not keep the directions of an earlier
    // project.
    GenerateStartDirections();
    hr = CopyStartDirsToTargets(m_pd3dDevice, m_pStartDirSysSurface, m_pDirectionSurface[0],
                                m_pDirectionSurface[1]);
    if (FAILED(hr)) {
        UpdateSettingsControls();
        return hr;
    }
    // Set as the very last step, once every required part is in place. OnResetDevice relies on
    // this flag to decide whether there is a project to rebuild.
    m_bLoaded = true;
    UpdateSettingsControls();
    return S_OK;
}

// Replaces the texels, the map size and all that follows from the size. An unreadable or too small
// image is refused before any of this changes, but an upload that fails comes after it. A caller
// that wants to keep the old map must therefore save it first, as OnLoadHeightField does.
HRESULT ParticleSystem2DHF::LoadHeightMap(const char* pPath) {
    const std::string path = pPath != nullptr ? pPath : "";
    assets::Image image;
    std::string why;
    if (!ReadImageArgb(path, &image, &why)) {
        m_strLoadError = fmt::format("Cannot load the height map {}: {}", path, why);
        return E_FAIL;
    }
    if (int(image.width) < kMinHeightMapSide || int(image.height) < kMinHeightMapSide) {
        m_strLoadError =
            fmt::format("The height map {} has {} x {} texels; it needs at least "
                        "{} x {}",
                        path, image.width, image.height, kMinHeightMapSide, kMinHeightMapSide);
        return E_FAIL;
    }
    m_iMapWidth = int(image.width);
    m_iMapHeight = int(image.height);
    // One 32-bit texel for each pixel, rows packed without gaps: a 512 x 256 map gives 131072
    // texels or 524288 bytes. The reader above has already made the image A8R8G8B8, which is why
    // the factor of 4 in the copy holds.
    m_HeightTexels.resize(std::size_t(m_iMapWidth) * std::size_t(m_iMapHeight));
    std::memcpy(m_HeightTexels.data(), image.levels[0].data(), m_HeightTexels.size() * 4);
    // Both calls use the new width and height, so they follow the assignment. The reductions may
    // have fitted the old map and be too coarse for this one.
    UpdateFieldPlacement();
    ClampReductions();
    return UploadHeightMap();
}

// Derives the field's size and its scaling matrix from the map size and the height scale. It has
// to run after a change to any of the three, or the particles would move in a box that no longer
// fits the terrain. The w component is left alone.
void ParticleSystem2DHF::UpdateFieldPlacement() {
    const float W = float(m_iMapWidth), H = float(m_iMapHeight);
    const math::Vector3 size = HeightFieldSize(W, H, m_fHeightScale);
    m_f4FieldSize.x = size.x;
    m_f4FieldSize.y = size.y;
    m_f4FieldSize.z = size.z;
    const math::Vector3 scale = HeightFieldScale(W, H, m_fHeightScale);
    m_mFieldScale = math::MatrixScaling(scale.x, scale.y, scale.z);
}

// Keeps a reduction that suits its side and replaces one that does not with the coarsest usable
// power of two. If the largest exponent for a side is 5, the reduction becomes 32. Each side is
// treated on its own, so one can change while the other stays.
void ParticleSystem2DHF::ClampReductions() {
    if (m_iMapWidth <= 0 || m_iMapHeight <= 0) {
        return;
    }
    if (!IsUsableReduction(m_iMapWidth, m_iReductionX)) {
        m_iReductionX = 1 << MaxReductionExponent(m_iMapWidth);
    }
    if (!IsUsableReduction(m_iMapHeight, m_iReductionY)) {
        m_iReductionY = 1 << MaxReductionExponent(m_iMapHeight);
    }
}

// Copies m_HeightTexels into the height map texture. Without a device it succeeds and leaves the
// texture null, to be made at the next reset; without texels it fails.
HRESULT ParticleSystem2DHF::UploadHeightMap() {
    if (m_pd3dDevice == nullptr || m_HeightTexels.empty()) {
        m_pHeightMap = nullptr;
        return m_HeightTexels.empty() ? E_FAIL : S_OK;
    }
    // A texture of the same size is rewritten in place.
    gfx::Ref<gfx::Texture> texture;
    gfx::SurfaceDesc desc;
    // The old texture can be reused only if it belongs to this device and has the same width and
    // height. Any other case falls through to a new texture.
    if (m_pHeightMap && m_pHeightMap->GetDevice() == m_pd3dDevice &&
        SUCCEEDED(m_pHeightMap->GetLevelDesc(0, &desc)) &&
        desc.Width == std::uint32_t(m_iMapWidth) && desc.Height == std::uint32_t(m_iMapHeight)) {
        texture = m_pHeightMap;
    }
    // The member is cleared while the local reference keeps a reusable texture alive. If a later
    // step fails, the member stays null, and Advect and the mini window skip their work instead of
    // using a half-written map.
    m_pHeightMap = nullptr;
    HRESULT hr = S_OK;
    if (!texture) {
        hr = m_pd3dDevice->CreateTexture(std::uint32_t(m_iMapWidth), std::uint32_t(m_iMapHeight), 1,
                                         0, gfx::Format::A8R8G8B8, gfx::Pool::Managed,
                                         texture.Put());
        if (FAILED(hr)) {
            return hr;
        }
        texture->SetDebugName("ParticleSystem2DHF.heightNormalMap");
    }
    gfx::LockedRect locked;
    hr = texture->LockRect(0, &locked, nullptr, 0);
    if (FAILED(hr)) {
        return hr;
    }
    // Copied row by row because the texture's pitch can be larger than the row. A 300 texel row
    // has 1200 bytes; with a pitch of 1280, row 2 starts at byte 2560 and not at 2400.
    for (int y = 0; y < m_iMapHeight; ++y) {
        std::memcpy(static_cast<std::uint8_t*>(locked.pBits) +
                        std::size_t(y) * std::size_t(locked.Pitch),
                    &m_HeightTexels[std::size_t(y) * std::size_t(m_iMapWidth)],
                    std::size_t(m_iMapWidth) * 4);
    }
    hr = texture->UnlockRect(0);
    if (SUCCEEDED(hr)) {
        m_pHeightMap = std::move(texture);
    }
    return hr;
}

// On failure a grey ramp takes the palette's place and is uploaded, yet the result is still
// E_FAIL. The caller can then name the file while drawing goes on. The image kept here is also
// what a reset uploads and a save writes.
HRESULT ParticleSystem2DHF::LoadPaletteTexture(const char* pPath) {
    assets::Image image;
    std::string why;
    const bool read = ReadImageArgb(pPath != nullptr ? pPath : "", &image, &why);
    m_PaletteImage = read ? std::move(image) : GreyRampPalette();
    UploadPalette();
    return read ? S_OK : E_FAIL;
}

HRESULT ParticleSystem2DHF::UploadPalette() {
    m_pPaletteTexture = nullptr;
    if (m_pd3dDevice == nullptr || m_PaletteImage.levels.empty()) {
        return S_OK;
    }
    // Asks for one level only. The palette is a lookup table, and smaller levels would blend
    // neighbouring entries into colours it does not contain.
    return assets::CreateTextureFromImage(
        m_pd3dDevice, m_PaletteImage, "palette", assets::kDefaultNonPow2, assets::kDefaultNonPow2,
        1, 0, gfx::Format::A8R8G8B8, gfx::Pool::Managed, assets::ImageFilter::None,
        assets::kDefault, 0, m_pPaletteTexture.Put());
}

// Works like LoadPaletteTexture, with a white texel as the substitute, so a missing detail texture
// still ends in a drawable terrain and a failure result.
HRESULT ParticleSystem2DHF::LoadDetailTexture(const char* pPath) {
    assets::Image image;
    std::string why;
    const bool read = ReadImageArgb(pPath != nullptr ? pPath : "", &image, &why);
    m_DetailImage = read ? std::move(image) : WhiteTexel();
    UploadDetail();
    return read ? S_OK : E_FAIL;
}

HRESULT ParticleSystem2DHF::UploadDetail() {
    m_pDetailTexture = nullptr;
    if (m_pd3dDevice == nullptr || m_DetailImage.levels.empty()) {
        return S_OK;
    }
    HRESULT hr = assets::CreateTextureFromImage(
        m_pd3dDevice, m_DetailImage, "detail", assets::kDefaultNonPow2, assets::kDefaultNonPow2,
        assets::kDefault, 0, gfx::Format::A8R8G8B8, gfx::Pool::Managed, assets::ImageFilter::None,
        assets::kDefault, 0, m_pDetailTexture.Put());
    if (SUCCEEDED(hr) && m_pDetailTexture) {
        // The kept image has level 0 alone, while the texture was created with the default number
        // of levels. This fills the smaller ones from level 0; without it they would have no
        // content when the terrain is seen from afar.
        hr = assets::FilterTexture(m_pDetailTexture, 0, assets::kDefault);
    }
    return hr;
}

// ---- height/normal map and terrain -----------------------------------------------------------

std::array<std::uint32_t, 3> ParticleSystem2DHF::ComputeNormal(const std::uint32_t* pPixels, int x,
                                                               int y) const {
    // Reads the four direct neighbours, so x must lie in 1 .. W-2 and y in 1 .. H-2. Nothing here
    // wraps or clamps at the border.
    const int W = m_iMapWidth, H = m_iMapHeight;
    auto h = [&](int i, int j) {
        return float(HeightByte(pPixels[std::size_t(j) * std::size_t(W) + std::size_t(i)])) /
               255.0f;
    };
    // Half the difference of the two neighbours is the slope per texel, with heights scaled to 0
    // .. 1. The map is taken as 2 units wide and deep, so one texel step is 2/W or 2/H.
    const float gx = (h(x + 1, y) - h(x - 1, y)) / 2.0f;
    const float gz = (h(x, y + 1) - h(x, y - 1)) / 2.0f;
    const float a = 2.0f / float(W), b = 2.0f / float(H);
    // This is the cross product of the two edge directions (0, gz, b) and (a, gx, 0). On a 256 x
    // 256 map a and b are 0.0078; neighbours of 126 and 130 along x give gx = 0.0078 too, so the
    // normal is about (-0.71, 0.71, 0), a 45 degree slope. Flat ground gives (0, 1, 0). The height
    // scale takes no part in this.
    const math::Vector3 n = math::Vec3Normalize(math::Vector3(-b * gx, a * b, -a * gz));
    return {EncodeNormalComponent(n.x), EncodeNormalComponent(n.y), EncodeNormalComponent(n.z)};
}

HRESULT ParticleSystem2DHF::CreateNormalMap() {
    if (m_HeightTexels.empty()) {
        return E_FAIL;
    }
    // A normal depends on neighbouring heights, and the result is written over the same texels.
    // The copy keeps the source unchanged during the pass, so no texel is computed from one that
    // has already been rewritten.
    const std::vector<std::uint32_t> copy = m_HeightTexels;
    if (!BuildHeightNormalMap(copy.data(), m_iMapWidth, m_iMapHeight, m_HeightTexels.data())) {
        return E_FAIL;
    }
    return UploadHeightMap();
}

float ParticleSystem2DHF::SampleHeight(const std::uint32_t* pPixels, int x, int y) const {
    return SampleHeightBlock(pPixels, m_iMapWidth, m_iReductionX, m_iReductionY, x, y,
                             m_fHeightScale);
}

// Builds the vertex and index buffers for the current map, reductions and height scale. Without a
// device it only checks the input and records the vertex counts. The counts are set on success
// alone, and RenderHeightField draws nothing while they are 0.
HRESULT ParticleSystem2DHF::CreateGeometry(gfx::Device* pDevice) {
    const int A = TerrainVertexCount(m_iMapWidth, m_iReductionX);
    const int B = TerrainVertexCount(m_iMapHeight, m_iReductionY);
    // The buffers are reusable only if both counts match, both buffers exist and they belong to
    // this device. After a lost device the counts still match but the buffers are null, so new
    // ones are made.
    const bool sameSize = A == m_iTerrainX && B == m_iTerrainY && m_pGeometryVB && m_pGeometryIB &&
                          m_pGeometryVB->GetDevice() == pDevice;
    // Cleared before the checks so that each early return leaves a terrain that is not drawn,
    // instead of old counts paired with missing or outdated buffers.
    m_iTerrainX = m_iTerrainY = 0;
    if (!sameSize) {
        m_pGeometryVB = nullptr;
        m_pGeometryIB = nullptr;
    }
    if (m_HeightTexels.empty()) {
        return E_FAIL;
    }
    if (!IsUsableReduction(m_iMapWidth, m_iReductionX) ||
        !IsUsableReduction(m_iMapHeight, m_iReductionY)) {
        return E_INVALIDARG;
    }
    // 20 bytes a vertex and 8 bytes of strip indices: a buffer size must fit 32 bits.
    if (std::uint64_t(A) * std::uint64_t(B) * sizeof(TerrainVertex) > 0xFFFFFFFFull) {
        // With 20 bytes a vertex, 14654 x 14654 vertices still fit and 14655 x 14655 do not. The
        // product is computed in 64 bits, because in 32 it would wrap round and pass the test.
        return E_OUTOFMEMORY;
    }
    if (pDevice != nullptr) {
        // A new height scale keeps the terrain's size: its buffers are rewritten in place, and
        // the strips, which depend on the size alone, stay as they are.
        const auto vbBytes = std::uint32_t(std::size_t(A) * std::size_t(B) * sizeof(TerrainVertex));
        // Each of the B-1 strips has 2 * A indices of 4 bytes. For A = 5 and B = 4 that is 30
        // indices or 120 bytes. It stays below the vertex buffer's size, so the check above covers
        // it too.
        const auto ibBytes = std::uint32_t(2 * std::size_t(A) * std::size_t(B - 1) * 4);
        gfx::Ref<gfx::VertexBuffer> vb = m_pGeometryVB;
        gfx::Ref<gfx::IndexBuffer> ib = m_pGeometryIB;
        HRESULT hr = S_OK;
        if (!vb) {
            hr = pDevice->CreateVertexBuffer(vbBytes, gfx::Usage::WriteOnly,
                                             gfx::FVF_XYZ | gfx::FVF_TEX1, gfx::Pool::Managed,
                                             vb.Put());
            if (SUCCEEDED(hr)) {
                vb->SetDebugName("ParticleSystem2DHF.terrainVertices");
            }
        }
        void* p = nullptr;
        if (SUCCEEDED(hr)) {
            hr = vb->Lock(0, 0, &p, 0);
        }
        if (SUCCEEDED(hr)) {
            BuildTerrainVertices(m_HeightTexels.data(), m_iMapWidth, m_iMapHeight, m_iReductionX,
                                 m_iReductionY, m_fHeightScale, static_cast<TerrainVertex*>(p));
            hr = vb->Unlock();
        }
        // An index buffer that was kept already has the right strips, since they depend on A and B
        // alone. Only a new one has to be filled.
        if (SUCCEEDED(hr) && !ib) {
            hr = pDevice->CreateIndexBuffer(ibBytes, gfx::Usage::WriteOnly, gfx::Format::Index32,
                                            gfx::Pool::Managed, ib.Put());
            if (SUCCEEDED(hr)) {
                ib->SetDebugName("ParticleSystem2DHF.terrainStrips");
                hr = ib->Lock(0, 0, &p, 0);
            }
            if (SUCCEEDED(hr)) {
                BuildTerrainIndices(A, B, static_cast<std::uint32_t*>(p));
                hr = ib->Unlock();
            }
        }
        // Both buffers are dropped together, so the terrain never consists of vertices from one
        // attempt and strips from another.
        if (FAILED(hr)) {
            m_pGeometryVB = nullptr;
            m_pGeometryIB = nullptr;
            return hr;
        }
        m_pGeometryVB = std::move(vb);
        m_pGeometryIB = std::move(ib);
    }
    m_iTerrainX = A;
    m_iTerrainY = B;
    return S_OK;
}

// ---- per-frame passes ---------------------------------------------------------------------

void ParticleSystem2DHF::Advect(gfx::Device* pDevice, bool bComputeDirections) {
    // Moves the particles one step by drawing a quad over the target, so the shader runs once for
    // each particle texel. It reads the textures of the current index and writes the surfaces of
    // the other one. This method swaps the direction index itself, but does not touch the position
    // index.
    const HeightFieldHandles& h = m_HeightFieldFx;
    if (pDevice == nullptr || !m_pParticleEffect || !h.tAdvect2DHF || !m_pHeightMap) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem2DHF::Advect");
    // With index 0 the step reads texture 0 and writes surface 1. The two must differ, because a
    // texture cannot be read and drawn to in the same pass.
    pDevice->SetRenderTarget(0, m_pPositionSurface[1 - m_iPositionIndex]);
    if (bComputeDirections) {
        pDevice->SetRenderTarget(1, m_pDirectionSurface[1 - m_iDirectionIndex]);
    }
    gfx::Effect* e = m_pParticleEffect;
    e->SetMatrix(h.startMatrix, m_mSample);
    e->SetVector(m_ParticleFx.fPartParams, m_f4ParticleParams);
    e->SetVector(h.fExtForce, m_f4ExtForce);
    e->SetVector(h.fExtAcc, m_f4ExtAcc);
    e->SetVector(h.f4FieldSize, m_f4FieldSize);
    e->SetTexture(m_ParticleFx.tParticlePos, m_pPositionTexture[m_iPositionIndex]);
    e->SetTexture(h.tHeightNormalMap, m_pHeightMap);
    e->SetTexture(m_ParticleFx.tPartDirection, m_pDirectionTexture[m_iDirectionIndex]);
    e->SetTexture(h.tStartPos, m_pStartPosTexture);
    e->SetTexture(h.tStartDir, m_pStartDirTexture);
    e->SetFloat(m_ParticleFx.fStepSize, m_fStepSize);
    // The stride of 20 bytes is a position of three floats plus one pair of texture coordinates:
    // 12 + 8.
    pDevice->SetStreamSource(0, m_pQuadVB, 0, 20);
    pDevice->SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
    e->SetTechnique(h.tAdvect2DHF);
    // The attenuation and the height scale ride in the fourth components; the vectors were
    // handed over above, so these values reach the pass from the next step on.
    m_f4ParticleParams.w = m_fAttenuation;
    m_f4ExtForce.w = m_fHeightScale;
    // Pass 1 goes with a second render target for the directions and pass 0 with positions alone.
    // The number has to agree with the targets bound above.
    DrawQuadPass(pDevice, e, bComputeDirections ? 1u : 0u);
    if (bComputeDirections) {
        // Swapped after the draw, so the directions just written are the source next time. Target
        // 1 is then unbound; otherwise later passes would still have the direction surface
        // attached.
        m_iDirectionIndex = 1 - m_iDirectionIndex;
        pDevice->SetRenderTarget(1, nullptr);
    }
}

// Draws the base class's part first, then the terrain, and the mini window last so that it lies on
// top. View 0 shows the height and normal map, view 1 the start directions; any other number, or a
// missing texture, shows no mini window.
void ParticleSystem2DHF::RenderGeometry(gfx::Device* pDevice) {
    ParticleSystem::RenderGeometry(pDevice);
    if (pDevice == nullptr || !m_pParticleEffect) {
        return;
    }
    if (m_bDrawGeometry) {
        RenderHeightField(pDevice);
    }
    if (m_bMiniWindow) {
        if (m_iMiniWindowView == 0 && m_pHeightMap) {
            RenderMiniWindow(pDevice, m_pHeightMap, gfx::EffectHandle());
        } else if (m_iMiniWindowView == 1 && m_pStartDirTexture) {
            RenderMiniWindow(pDevice, m_pStartDirTexture, m_ParticleFx.tMiniWinPoint);
        }
    }
}

// Draws the terrain as one triangle strip for each pair of neighbouring vertex rows. It returns
// without drawing while buffers are missing or a side has fewer than two vertices, which is also
// the state after a failed CreateGeometry.
void ParticleSystem2DHF::RenderHeightField(gfx::Device* pDevice) {
    const HeightFieldHandles& h = m_HeightFieldFx;
    if (pDevice == nullptr || !m_pGeometryVB || !m_pGeometryIB || !h.tHeightMap ||
        m_iTerrainX < 2 || m_iTerrainY < 2) {
        return;
    }
    gfx::DebugGroup group("ParticleSystem2DHF::RenderHeightField");
    pDevice->SetFVF(gfx::FVF_XYZ | gfx::FVF_TEX1);
    pDevice->SetStreamSource(0, m_pGeometryVB, 0, 20);
    pDevice->SetIndices(m_pGeometryIB);
    gfx::Effect* e = m_pParticleEffect;
    e->SetTechnique(h.tHeightMap);
    e->SetVector(h.fDetailScale, m_f4DetailScale);
    e->SetVector(h.fLightDir, m_f4LightDir);
    e->SetMatrix(m_ParticleFx.mViewProj, m_mWorldViewProj);
    e->SetTexture(h.tDetailTexture, m_pDetailTexture);
    e->SetTexture(h.tHeightTexture, m_pPaletteTexture);
    e->SetTexture(h.tHeightNormalMap, m_pHeightMap);
    unsigned passes = 0;
    if (FAILED(e->Begin(&passes, 0))) {
        return;
    }
    if (SUCCEEDED(e->BeginPass(0))) {
        e->CommitChanges();
        const auto A = std::uint32_t(m_iTerrainX);
        // Strip r joins vertex rows r and r + 1. With A = 5 and r = 2 it uses the 10 vertices from
        // number 10 on and the 10 indices from number 20 on, giving 8 triangles. A strip of 2 * A
        // indices has two fewer triangles than indices, hence 2 * (A - 1).
        for (std::uint32_t r = 0; r + 1 < std::uint32_t(m_iTerrainY); ++r) {
            pDevice->DrawIndexedPrimitive(gfx::PrimitiveType::TriangleStrip, 0, r * A, 2 * A,
                                          2 * r * A, 2 * (A - 1));
        }
        e->EndPass();
    }
    // End runs even if BeginPass failed, because it answers the Begin that succeeded. The buffers
    // are unbound afterwards so the device does not hold on to them.
    e->End();
    pDevice->SetIndices(nullptr);
    pDevice->SetStreamSource(0, nullptr, 0, 0);
}

// ---- saving -------------------------------------------------------------------------------

bool ParticleSystem2DHF::SaveProjectFile(const char* pPath) {
    // Writes five files as one unit: the record, height map, palette, detail texture and sprite.
    // All are first written under temporary names, and only when every one is complete do they
    // take the final names. A failure at either stage removes the temporary files, reports the
    // file concerned and returns false.
    const std::string path = pPath != nullptr ? pPath : "";
    auto fail = [&](const std::string& text) {
        os::Modal().MessageBox(text, "File Error", os::MessageIcon::Error, os::MessageButtons::Ok);
        return false;
    };
    const std::string base = GroundBaseName(path);
    if (base.empty()) {
        return fail(fmt::format("A height field project needs a name ending in \".ground\"\n"
                                "File: {}",
                                path));
    }
    if (m_HeightTexels.empty()) {
        return fail(fmt::format("There is no height map to save\nFile: {}", path));
    }
    // The mirror of the assignments in LoadProjectFile, including the packed z and x of the
    // particle parameters. A setting added to one side has to be added to the other or it is lost
    // between save and load.
    GroundRecord r;
    r.names = GroundSideNames(base);
    r.iReductionX = m_iReductionX;
    r.iReductionY = m_iReductionY;
    r.fHeightScale = m_fHeightScale;
    r.fAttenuation = m_fAttenuation;
    r.f4ParticleDirection = m_f4ParticleDirection;
    r.f4DirectionDisturbance = m_f4DirectionDisturbance;
    r.f4ExtForce = m_f4ExtForce;
    r.f4ExtAcc = m_f4ExtAcc;
    r.f4LightDir = m_f4LightDir;
    r.f4DetailScale = m_f4DetailScale;
    r.mSample = m_mSample;
    r.iParticleTexWidth = m_iParticleTexWidth;
    r.iParticleTexHeight = m_iParticleTexHeight;
    r.iParticleVertexCount = m_iParticleVertexCount;
    r.fLifetime = m_f4ParticleParams.z;
    r.fPointSize = m_f4ParticleParams.x;
    r.fTransparency = m_fTransparency;
    r.bAdvect = m_bAdvect;
    r.bPointSprites = m_bPointSprites;
    r.bUseColor = m_bUseColor;
    std::vector<std::uint8_t> bytes;
    std::string why;
    if (!SerializeGroundRecord(r, &bytes, &why)) {
        return fail(fmt::format("Cannot save the project: {}\nFile: {}", why, path));
    }

    // The side files sit beside the project: its path minus ".ground" plus their suffixes.
    const std::string stem = os::ResolvePath(path.substr(0, path.size() - 7));
    // With an empty base the names come out as bare suffixes. For "land/hill.ground" the stem is
    // the path without its last 7 characters, "land/hill", to which each suffix is added. The cut
    // is within range because GroundBaseName has already refused a path without that ending.
    const std::array<std::string, 4> suffixes = GroundSideNames("");
    std::array<std::string, 5> finals;
    finals[0] = os::ResolvePath(path);
    for (std::size_t i = 0; i < 4; ++i) {
        finals[i + 1] = stem + suffixes[i];
    }
    // Parallel to finals: 0 is the record, 1 the height map, 2 the palette, 3 the detail texture
    // and 4 the sprite. A temporary name lies in the same folder as its target, so the later
    // rename stays within one directory.
    std::array<std::string, 5> temps;
    for (std::size_t i = 0; i < 5; ++i) {
        temps[i] = TemporaryName(finals[i]);
    }
    // Can be called at any stage, as removing a name that does not exist only returns an error
    // that is ignored here.
    auto removeTemps = [&] {
        for (const std::string& t : temps) {
            std::remove(t.c_str());
        }
    };
    {
        os::UniqueFile f = os::OpenFileUnique(temps[0], "wb");
        bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
        if (f) {
            // The close is part of the test, because buffered data may reach the disk only now and
            // a full disk would show up here. It stands before the && so it runs even after a
            // short write. release() hands the file over, so it is not closed a second time.
            ok = std::fclose(f.release()) == 0 && ok;
        }
        if (!ok) {
            removeTemps();
            return fail(fmt::format("Cannot write the project file\nFile: {}", finals[0]));
        }
    }
    // The images are written from the copies kept in memory: the height/normal map as built,
    // palette and detail at the size they were loaded with.
    assets::Image height;
    height.format = gfx::Format::A8R8G8B8;
    height.width = std::uint32_t(m_iMapWidth);
    height.height = std::uint32_t(m_iMapHeight);
    height.levels.assign(1, std::vector<std::uint8_t>(m_HeightTexels.size() * 4));
    std::memcpy(height.levels[0].data(), m_HeightTexels.data(), height.levels[0].size());
    const assets::Image* images[3] = {&height, &m_PaletteImage, &m_DetailImage};
    for (std::size_t i = 0; i < 4; ++i) {
        // Starts as a failure, so an image without levels or a missing sprite texture ends the
        // save instead of leaving a project with four files. Nothing under the final names has
        // been touched at this point.
        HRESULT hr = E_FAIL;
        if (i < 3) {
            if (!images[i]->levels.empty()) {
                hr = assets::SaveImageFile(temps[i + 1], assets::SaveFormat::Png, *images[i], &why);
            }
        } else if (gfx::Texture* pSprite = m_pSpriteTexture.GetTexture()) {
            hr = assets::SaveTextureToFile(temps[i + 1], assets::SaveFormat::Dds, pSprite, &why);
        }
        if (FAILED(hr)) {
            removeTemps();
            return fail(fmt::format("Cannot write the side file\nFile: {}", finals[i + 1]));
        }
    }
    // Everything is written: the new files replace the old ones. The old ones step aside
    // first, so that a replacement that fails half-way can put every old file back.
    std::array<bool, 5> setAside{}, replaced{};
    // Undoes only what this save did. If moving the new file fails at index 2, files 0 and 1 are
    // deleted and their old versions renamed back, file 2 gets its old version back, and 3 and 4
    // are untouched. The new file is removed before the rename, which can fail when the target
    // name is taken.
    auto rollBack = [&] {
        for (std::size_t i = 0; i < 5; ++i) {
            if (replaced[i]) {
                std::remove(finals[i].c_str());
            }
            if (setAside[i]) {
                std::rename(PreviousName(finals[i]).c_str(), finals[i].c_str());
            }
        }
        removeTemps();
    };
    for (std::size_t i = 0; i < 5; ++i) {
        // A first save finds no old file, and that is no error; there is simply nothing to set
        // aside or to restore.
        if (os::IsReadableFile(finals[i])) {
            if (std::rename(finals[i].c_str(), PreviousName(finals[i]).c_str()) != 0) {
                rollBack();
                return fail(fmt::format("Cannot replace the file\nFile: {}", finals[i]));
            }
            setAside[i] = true;
        }
        if (std::rename(temps[i].c_str(), finals[i].c_str()) != 0) {
            rollBack();
            return fail(fmt::format("Cannot replace the file\nFile: {}", finals[i]));
        }
        replaced[i] = true;
    }
    // The old versions are deleted only after all five replacements have worked, since until then
    // each may be needed for the roll back.
    for (std::size_t i = 0; i < 5; ++i) {
        if (setAside[i]) {
            std::remove(PreviousName(finals[i]).c_str());
        }
    }
    // The project now refers to its own saved copies. This matters for the sprite, which
    // OnLoadSprite reloads from this path when another one cannot be read.
    m_wstrHeightMapPath = finals[1];
    m_wstrPalettePath = finals[2];
    m_wstrDetailPath = finals[3];
    m_wstrSpritePath = finals[4];
    return true;
}

void ParticleSystem2DHF::OnSaveProject() {
    const char* pPath = nullptr;
    const std::string filter = FileDialogFilter({{"Height Field Project (*.ground)", "*.ground"}});
    if (FileDialog("Save Project", filter.c_str(), true, &pPath) && pPath != nullptr) {
        SaveProjectFile(GroundSavePath(pPath).c_str());
    }
}

// ---- settings dialog ----------------------------------------------------------------------

void ParticleSystem2DHF::InitGUI(CDXUTDialogResourceManager* pManager) {
    // Can run more than once: the old controls are removed before the new ones are added. With a
    // null manager the dialog is not initialised, but its controls are still created, so code that
    // looks one up finds it.
    m_pDialogResourceManager = pManager;
    if (pManager != nullptr) {
        m_SettingsDialog.Init(pManager, true);
    }
    m_SettingsDialog.SetSize(480, 330);
    m_SettingsDialog.SetCaptionText(fmt::format("{} Settings", GetProjectDescription()));
    m_SettingsDialog.RemoveAllControls();

    CDXUTDialog& d = m_SettingsDialog;
    // clang-format off
    d.AddCheckBox(IDC_MINIWINDOW, "Enable Miniwindow (W)", 10, 10, 150, 24, false, 'W');
    CDXUTComboBox* pCombo = nullptr;
    d.AddComboBox(IDC_MINIWINDOW_VIEW, 160, 10, 170, 24, 0, false, &pCombo);
    d.AddStatic(IDC_ATTENUATION_LABEL, "Attenuation:", 10, 40, 80, 30);
    d.AddEditBox(IDC_ATTENUATION, "0.0", 120, 40, 60, 30);
    d.AddStatic(IDC_DIRECTION_LABEL, "Particle Direction:", 10, 70, 110, 30);
    d.AddEditBox(IDC_DIRECTION_X, "0.0", 120, 70, 60, 30);
    d.AddEditBox(IDC_DIRECTION_Y, "0.0", 180, 70, 60, 30);
    d.AddEditBox(IDC_DIRECTION_Z, "0.0", 240, 70, 60, 30);
    d.AddStatic(IDC_DISTURBANCE_LABEL, "Direction Disturbance:", 10, 100, 110, 30);
    d.AddEditBox(IDC_DISTURBANCE_X, "0.0", 120, 100, 60, 30);
    d.AddEditBox(IDC_DISTURBANCE_Y, "0.0", 180, 100, 60, 30);
    d.AddEditBox(IDC_DISTURBANCE_Z, "0.0", 240, 100, 60, 30);
    d.AddStatic(IDC_FORCE_LABEL, "External Force:", 10, 130, 110, 30);
    d.AddEditBox(IDC_FORCE_X, "0.0", 120, 130, 60, 30);
    d.AddEditBox(IDC_FORCE_Y, "0.0", 180, 130, 60, 30);
    d.AddEditBox(IDC_FORCE_Z, "0.0", 240, 130, 60, 30);
    d.AddStatic(IDC_ACC_LABEL, "Acceleration:", 10, 160, 110, 30);
    d.AddEditBox(IDC_ACC_X, "0.0", 120, 160, 60, 30);
    d.AddEditBox(IDC_ACC_Y, "0.0", 180, 160, 60, 30);
    d.AddEditBox(IDC_ACC_Z, "0.0", 240, 160, 60, 30);
    d.AddStatic(IDC_LIGHT_LABEL, "Ligth direction:", 10, 190, 110, 30);
    d.AddEditBox(IDC_LIGHT_X, "0.0", 120, 190, 60, 30);
    d.AddEditBox(IDC_LIGHT_Y, "0.0", 180, 190, 60, 30);
    d.AddEditBox(IDC_LIGHT_Z, "0.0", 240, 190, 60, 30);
    d.AddStatic(IDC_HEIGHT_SCALE_LABEL, "Height Scale:", 10, 220, 110, 30);
    d.AddEditBox(IDC_HEIGHT_SCALE, "0.0", 120, 220, 60, 30);
    d.AddStatic(IDC_DETAIL_SCALE_LABEL, "Detail Scale:", 10, 250, 110, 30);
    d.AddEditBox(IDC_DETAIL_SCALE_X, "0.0", 120, 250, 60, 30);
    d.AddEditBox(IDC_DETAIL_SCALE_Y, "0.0", 180, 250, 60, 30);
    d.AddStatic(IDC_REDUCTION_LABEL, "Reduce Geometry by:", 10, 280, 180, 30);
    // The range 1 .. 2 only holds until a map is known. UpdateReductionControls then sets one that
    // starts at 0, the exponent for no reduction.
    d.AddSlider(IDC_REDUCTION_X, 180, 283, 100, 24, 1, 2, 1);
    d.AddSlider(IDC_REDUCTION_Y, 300, 283, 100, 24, 1, 2, 1);
    d.AddButton(IDC_LOAD_HEIGHTFIELD, "Load Heightfield", 350, 10, 120, 30);
    d.AddButton(IDC_LOAD_SPRITE, "Load Sprite", 350, 45, 120, 30);
    d.AddButton(IDC_LOAD_PALETTE, "Load Pallette", 350, 80, 120, 30);
    d.AddButton(IDC_LOAD_DETAIL, "Load Detail Texture", 350, 115, 120, 30);
    d.AddButton(IDC_SAVE_PROJECT, "Save Project", 350, 175, 120, 30);
    d.AddCheckBox(IDC_DRAW_GEOMETRY, "Draw Geometry", 350, 235, 150, 24, true);
    // clang-format on
    for (UINT i = 0; i < d.GetNumControls(); ++i) {
        CDXUTControl* pControl = d.GetControlByIndex(i);
        // Only the labels are changed, so edit boxes and buttons keep their own text layout.
        if (pControl->GetType() == DXUT_CONTROL_STATIC && pControl->GetElement(0) != nullptr) {
            pControl->GetElement(0)->dwTextFormat = DT_LEFT | DT_VCENTER;
        }
    }
    if (pCombo != nullptr) {
        // The item data is the view number itself, stored in the pointer value. OnGUIEvent casts
        // it back into m_iMiniWindowView, so these numbers must match the ones tested in
        // RenderGeometry. The box starts disabled because the check box above starts unticked.
        pCombo->AddItem("Normal Map", reinterpret_cast<void*>(std::intptr_t(0)));
        pCombo->AddItem("Start Direction Map", reinterpret_cast<void*>(std::intptr_t(1)));
        pCombo->SetDropHeight(20);
        pCombo->SetEnabled(false);
    }
}

// Routes each control to the member or action it stands for. Values the passes read on every draw,
// such as force, acceleration and light, are only stored. Values baked into textures or buffers
// also need a rebuild, which is why direction, disturbance, reduction and height scale call a
// method.
void ParticleSystem2DHF::OnGUIEvent(UINT, int nControlID, CDXUTControl* pControl) {
    switch (nControlID) {
    case IDC_MINIWINDOW:
        if (auto* pCheck = dynamic_cast<CDXUTCheckBox*>(pControl)) {
            SetMiniWindow(pCheck->GetChecked());
        }
        break;
    case IDC_MINIWINDOW_VIEW:
        if (auto* pCombo = dynamic_cast<CDXUTComboBox*>(pControl)) {
            m_iMiniWindowView = int(reinterpret_cast<std::intptr_t>(pCombo->GetSelectedData()));
        }
        break;
    case IDC_ATTENUATION:
        ReadEditBoxFloat(nControlID, &m_fAttenuation);
        break;
    case IDC_DIRECTION_X:
    case IDC_DIRECTION_Y:
    case IDC_DIRECTION_Z:
        // The distance from the X control picks the component: X gives 0, Y gives 1 and Z gives 2.
        // The three IDs must therefore stay consecutive, here and in the groups below that use the
        // same subtraction.
        ReadEditBoxFloat(nControlID, &m_f4ParticleDirection[nControlID - IDC_DIRECTION_X]);
        GenerateStartDirections();
        break;
    case IDC_DISTURBANCE_X:
    case IDC_DISTURBANCE_Y:
    case IDC_DISTURBANCE_Z:
        ReadEditBoxFloat(nControlID, &m_f4DirectionDisturbance[nControlID - IDC_DISTURBANCE_X]);
        GenerateStartDirections();
        break;
    case IDC_ACC_X:
    case IDC_ACC_Y:
    case IDC_ACC_Z:
        ReadEditBoxFloat(nControlID, &m_f4ExtAcc[nControlID - IDC_ACC_X]);
        break;
    case IDC_FORCE_X:
    case IDC_FORCE_Y:
    case IDC_FORCE_Z:
        ReadEditBoxFloat(nControlID, &m_f4ExtForce[nControlID - IDC_FORCE_X]);
        break;
    case IDC_LIGHT_X:
    case IDC_LIGHT_Y:
    case IDC_LIGHT_Z:
        ReadEditBoxFloat(nControlID, &m_f4LightDir[nControlID - IDC_LIGHT_X]);
        break;
    case IDC_REDUCTION_X:
    case IDC_REDUCTION_Y: {
        CDXUTSlider* pX = m_SettingsDialog.GetSlider(IDC_REDUCTION_X);
        CDXUTSlider* pY = m_SettingsDialog.GetSlider(IDC_REDUCTION_Y);
        if (pX != nullptr && pY != nullptr) {
            // Both sliders are read whichever one moved, because the terrain is built from the two
            // reductions together. The slider values are exponents, not the reductions themselves.
            SetGeometryReduction(pX->GetValue(), pY->GetValue());
        }
        break;
    }
    case IDC_LOAD_HEIGHTFIELD:
        OnLoadHeightField();
        break;
    case IDC_LOAD_PALETTE:
        OnLoadPalette();
        break;
    case IDC_LOAD_SPRITE:
        OnLoadSprite();
        break;
    case IDC_LOAD_DETAIL:
        OnLoadDetailTexture();
        break;
    case IDC_SAVE_PROJECT:
        OnSaveProject();
        break;
    case IDC_HEIGHT_SCALE:
        SetHeightScale(GetEditBoxFloat(nControlID));
        break;
    case IDC_DETAIL_SCALE_X:
    case IDC_DETAIL_SCALE_Y:
        ReadEditBoxFloat(nControlID, &m_f4DetailScale[nControlID - IDC_DETAIL_SCALE_X]);
        break;
    case IDC_DRAW_GEOMETRY:
        if (auto* pCheck = dynamic_cast<CDXUTCheckBox*>(pControl)) {
            m_bDrawGeometry = pCheck->GetChecked();
        }
        break;
    default:
        break;
    }
}

void ParticleSystem2DHF::SetMiniWindow(bool bOn) {
    if (CDXUTComboBox* pCombo = m_SettingsDialog.GetComboBox(IDC_MINIWINDOW_VIEW)) {
        pCombo->SetEnabled(bOn);
    }
    m_bMiniWindow = bOn;
}

void ParticleSystem2DHF::SetMiniWindowView(int iView) { m_iMiniWindowView = iView; }

// Copies the members into the dialog, the opposite direction to OnGUIEvent. A value that a load
// can change needs a row in this table, or its box keeps showing the old project's number.
// Controls that cannot be found are skipped.
void ParticleSystem2DHF::UpdateSettingsControls() {
    const std::pair<int, float> edits[] = {
        {IDC_ATTENUATION, m_fAttenuation},
        {IDC_DIRECTION_X, m_f4ParticleDirection.x},
        {IDC_DIRECTION_Y, m_f4ParticleDirection.y},
        {IDC_DIRECTION_Z, m_f4ParticleDirection.z},
        {IDC_DISTURBANCE_X, m_f4DirectionDisturbance.x},
        {IDC_DISTURBANCE_Y, m_f4DirectionDisturbance.y},
        {IDC_DISTURBANCE_Z, m_f4DirectionDisturbance.z},
        {IDC_FORCE_X, m_f4ExtForce.x},
        {IDC_FORCE_Y, m_f4ExtForce.y},
        {IDC_FORCE_Z, m_f4ExtForce.z},
        {IDC_ACC_X, m_f4ExtAcc.x},
        {IDC_ACC_Y, m_f4ExtAcc.y},
        {IDC_ACC_Z, m_f4ExtAcc.z},
        {IDC_LIGHT_X, m_f4LightDir.x},
        {IDC_LIGHT_Y, m_f4LightDir.y},
        {IDC_LIGHT_Z, m_f4LightDir.z},
        {IDC_DETAIL_SCALE_X, m_f4DetailScale.x},
        {IDC_DETAIL_SCALE_Y, m_f4DetailScale.y},
        {IDC_HEIGHT_SCALE, m_fHeightScale},
    };
    for (const auto& [id, value] : edits) {
        if (CDXUTEditBox* pEdit = m_SettingsDialog.GetEditBox(id)) {
            pEdit->SetText(FloatToText(value));
        }
    }
    UpdateReductionControls(true);
}

// The flag chooses between two label texts, "4x2" after a load and "(4 2)" otherwise; the sliders
// are treated alike in both cases. The label is cut at 100 characters.
void ParticleSystem2DHF::UpdateReductionControls(bool bLoadedFormat) {
    if (CDXUTStatic* pLabel = m_SettingsDialog.GetStatic(IDC_REDUCTION_LABEL)) {
        const std::string text =
            bLoadedFormat
                ? fmt::format("Reduce Geometry by {}x{} :", m_iReductionX, m_iReductionY)
                : fmt::format("Reduce Geometry by ({} {}) :", m_iReductionX, m_iReductionY);
        pLabel->SetText(std::string_view(text).substr(0, 100));
    }
    // The ranges offer only reductions that leave two vertices along a side; 0 .. 0 without a
    // map.
    const int sliders[2] = {IDC_REDUCTION_X, IDC_REDUCTION_Y};
    const int sides[2] = {m_iMapWidth, m_iMapHeight};
    const int reductions[2] = {m_iReductionX, m_iReductionY};
    for (int i = 0; i < 2; ++i) {
        if (CDXUTSlider* pSlider = m_SettingsDialog.GetSlider(sliders[i])) {
            // The range is set first, because a slider limits its value to the range it has at
            // that moment. The position is the exponent, so a reduction of 8 puts it at 3.
            pSlider->SetRange(0, MaxReductionExponent(sides[i]));
            pSlider->SetValue(int(ILog2(reductions[i])));
        }
    }
}

// Takes exponents: 3 and 1 mean a reduction of 8 x 2. Above 30 the shift would no longer fit an
// int, so such values are turned away before it is done. A pair that does not suit the map, or a
// call without a map, changes nothing.
void ParticleSystem2DHF::SetGeometryReduction(int ex, int ey) {
    if (ex < 0 || ey < 0 || ex > 30 || ey > 30) {
        return;
    }
    const int rx = 1 << ex, ry = 1 << ey;
    if (m_HeightTexels.empty() || !IsUsableReduction(m_iMapWidth, rx) ||
        !IsUsableReduction(m_iMapHeight, ry)) {
        return;
    }
    m_iReductionX = rx;
    m_iReductionY = ry;
    if (CDXUTStatic* pLabel = m_SettingsDialog.GetStatic(IDC_REDUCTION_LABEL)) {
        const std::string text = fmt::format("Reduce Geometry by ({} {}) :", rx, ry);
        pLabel->SetText(std::string_view(text).substr(0, 100));
    }
    CreateGeometry(m_pd3dDevice);
}

// Zero, an infinity or NaN keeps the old scale, and so does the value already in use, which saves
// a rebuild. The placement is updated even without a map; the terrain only when there are texels.
// The vertex counts stay the same, so CreateGeometry can rewrite its buffers in place.
void ParticleSystem2DHF::SetHeightScale(float v) {
    if (v == m_fHeightScale || v == 0.0f || !std::isfinite(v)) {
        return;
    }
    m_fHeightScale = v;
    UpdateFieldPlacement();
    if (!m_HeightTexels.empty()) {
        CreateGeometry(m_pd3dDevice);
    }
}

void ParticleSystem2DHF::OnLoadHeightField() {
    const char* pPath = nullptr;
    const std::string filter = FileDialogFilter(ImageFilterList(false));
    if (!FileDialog("Load Heightfield", filter.c_str(), false, &pPath) || pPath == nullptr) {
        return;
    }
    const std::string path = pPath;
    // A map that cannot be used leaves the current one in place.
    const std::vector<std::uint32_t> keptTexels = m_HeightTexels;
    const int keptW = m_iMapWidth, keptH = m_iMapHeight;
    const int keptRx = m_iReductionX, keptRy = m_iReductionY;
    if (FAILED(LoadHeightMap(path.c_str()))) {
        ShowLoadError(m_strLoadError);
        m_HeightTexels = keptTexels;
        m_iMapWidth = keptW;
        m_iMapHeight = keptH;
        m_iReductionX = keptRx;
        m_iReductionY = keptRy;
        UpdateFieldPlacement();
        // The failed load may have left the texture null or of another size, so it is made again
        // from the restored texels. The terrain was not touched and needs no rebuild.
        UploadHeightMap();
        return;
    }
    m_wstrHeightMapPath = path;
    // LoadHeightMap has uploaded the plain image; this turns it into the height and normal map and
    // uploads it again. The terrain follows because it takes its heights from the rewritten
    // texels.
    CreateNormalMap();
    CreateGeometry(m_pd3dDevice);
    // A map of another size brings its own slider ranges (and reductions within them).
    UpdateReductionControls(true);
}

// Reads into a local image first, so a bad file leaves the palette in use as it was. This differs
// from LoadPaletteTexture, which puts the grey ramp in its place.
void ParticleSystem2DHF::OnLoadPalette() {
    const char* pPath = nullptr;
    const std::string filter = FileDialogFilter(ImageFilterList(true));
    if (!FileDialog("Load Height Palette", filter.c_str(), false, &pPath) || pPath == nullptr) {
        return;
    }
    const std::string path = pPath;
    assets::Image image;
    std::string why;
    if (!ReadImageArgb(path, &image, &why)) {
        ShowLoadError(fmt::format("Cannot load the palette: {}\nFile: {}", why, path));
        return;
    }
    m_wstrPalettePath = path;
    m_PaletteImage = std::move(image);
    UploadPalette();
}

// Follows the same rule as the palette: path, kept image and texture change only once the new file
// has been read.
void ParticleSystem2DHF::OnLoadDetailTexture() {
    const char* pPath = nullptr;
    const std::string filter = FileDialogFilter(ImageFilterList(false));
    if (!FileDialog("Load Detail Texture", filter.c_str(), false, &pPath) || pPath == nullptr) {
        return;
    }
    const std::string path = pPath;
    assets::Image image;
    std::string why;
    if (!ReadImageArgb(path, &image, &why)) {
        ShowLoadError(fmt::format("Cannot load the detail texture: {}\nFile: {}", why, path));
        return;
    }
    m_wstrDetailPath = path;
    m_DetailImage = std::move(image);
    UploadDetail();
}

// Unlike palette and detail, no copy of the sprite is kept in memory, so the load replaces it
// directly and a failure has to be repaired afterwards. Without a device there is no texture to
// test, and the path is simply taken over.
void ParticleSystem2DHF::OnLoadSprite() {
    const char* pPath = nullptr;
    const std::string filter = FileDialogFilter(ImageFilterList(false));
    if (!FileDialog("Load Sprite Texture", filter.c_str(), false, &pPath) || pPath == nullptr) {
        return;
    }
    const std::string path = pPath;
    LoadSpriteTexture(path.c_str());
    if (m_pd3dDevice != nullptr && m_pSpriteTexture.GetTexture() == nullptr) {
        // The sprite in use is gone with the failed load: it comes back from its file, or the
        // program's own sprite does.
        ShowLoadError(fmt::format("Cannot load the sprite\nFile: {}", path));
        // m_wstrSpritePath still names the previous sprite here, as it is assigned only after
        // success at the end.
        if (FileExists(m_wstrSpritePath)) {
            LoadSpriteTexture(m_wstrSpritePath.c_str());
        }
        if (m_pSpriteTexture.GetTexture() == nullptr) {
            m_pSpriteTexture.OnCreateDevice(m_pd3dDevice);
        }
        return;
    }
    m_wstrSpritePath = path;
}
