// The view, start-geometry, palette, background, reset and volume actions.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/App.h"
#include "app/Handlers.h"
#include "app/KeyTransforms.h"
#include "app/Services.h"
#include "app/Ui.h"
#include "core/EffectUtils.h"
#include "core/ParticleSystem.h"
#include "platform/gfx/Texture.h"
#include "platform/os/Modal.h"

namespace {

// Applies the user's choices to the shared globals, the particle system and the volume renderer,
// and keeps the dialogs' controls in step with them. Both ways of getting a volume pass through
// OpenOrLoadVolume, which loads into a fresh renderer, swaps it into g_pVolRen, fills its transfer
// table, sets up its device objects and hands it the slice count. The other volume actions test
// g_pVolRen for null, so they can be called with no volume loaded.
constexpr int kOverlayBoxTabCheck = 25;
constexpr int kBoundingBoxTabCheck = 16;
constexpr int kBoundingBoxLinesCheck = 44;
constexpr int kOverlayBoxLinesCheck = 45;
constexpr int kRandomStartCheck = 63;
constexpr int kSlicesLabel = 83;
constexpr int kSlicesSlider = 84;
constexpr int kVolumePositionRadio = 20;
constexpr int kVolumeSizeRadio = 21;
/// The controls of the "Volren" page that need a volume ("Load Volume (V)" never does).
constexpr int kVolumeControls[] = {89, 90, 85, 86, 87, 88, 83, 84, 81, 82};

void SetCheck(CDXUTDialog& dialog, int id, bool state) {
    if (CDXUTCheckBox* p = dialog.GetCheckBox(id)) {
        p->SetChecked(state);
    }
}

/// A double-null-terminated filter list of (description, pattern) pairs.
template <std::size_t N>
std::string FilterList(const std::pair<const char*, const char*> (&pairs)[N]) {
    std::string filter;
    for (const auto& [description, pattern] : pairs) {
        filter.append(description).push_back('\0');
        filter.append(pattern).push_back('\0');
    }
    // The extra null ends the list: {"All files (*.*)", "*.*"} becomes the description, a null,
    // the pattern, a null and this one. The string holds embedded nulls, so its length must not be
    // taken with strlen.
    filter.push_back('\0');
    return filter;
}

/// Shows or hides what exists only with a volume: the two volume drag radios (with the
/// dialog's taller size) and the volume controls of the "Volren" page.
void ShowVolumeControls(bool bVolume) {
    for (int id : {kVolumePositionRadio, kVolumeSizeRadio}) {
        if (CDXUTControl* p = g_MouseDlg.GetControl(id)) {
            p->SetVisible(bVolume);
        }
    }
    g_MouseDlg.SetSize(500, bVolume ? 125 : 75);
    // Unlike the drag radios, which are hidden, these controls stay visible and are only disabled.
    for (int id : kVolumeControls) {
        if (CDXUTControl* p = g_TabPagesDlg.GetControl(id)) {
            p->SetEnabled(bVolume);
        }
    }
}

/// Opens a volume from the file dialog (no path) or from a path. The loaded volume is replaced
/// only once the new one has loaded: a cancelled dialog or a file that does not load leaves the
/// renderer and the controls as they were (the renderer shows its own message on a failure).
void OpenOrLoadVolume(const char* pPath) {
    VolRen* pNew = VolRenCreate();
    if (pNew == nullptr) {
        return;
    }
    if (pPath != nullptr) {
        VolRenLoadDatFile(pNew, pPath);
    } else {
        VolRenOpenVolumeDialog(pNew);
    }
    int format = 0, entries = 0;
    // The table doubles as the success test: null means that no volume came in, so only pNew is
    // deleted and g_pVolRen stays as it was.
    std::uint8_t* pTable = VolRenGetTransferFunction(pNew, &format, &entries);
    if (pTable == nullptr) {
        VolRenDelete(pNew);
        return;
    }
    if (g_pVolRen != nullptr) {
        VolRenDelete(g_pVolRen);
    }
    g_pVolRen = pNew;
    ShowVolumeControls(true);
    VolRenSetPosition(g_pVolRen, 0.5f, 0.5f, 0.5f);
    // pTable was obtained from pNew, which is now g_pVolRen. The defaults are written straight
    // into it, and the update call must follow so that the renderer takes up the changed entries.
    FillDefaultTransferFunction(format, pTable);
    VolRenUpdateTransferFunction(g_pVolRen);
    if (g_pd3dDevice != nullptr) {
        VolRenOnCreateDevice(g_pd3dDevice);
        VolRenOnResetDevice();
    }
    // A new renderer has not been told the slider's value. This has to come after the swap,
    // because ApplySliceCount acts on g_pVolRen.
    if (CDXUTSlider* p = g_TabPagesDlg.GetSlider(kSlicesSlider)) {
        ApplySliceCount(p->GetValue());
    }
    g_VolumeShift = KEYSHIFT();
    g_VolumeScale = KEYSCALE();
}

// Eases from 0 to 1 with zero slope at both ends: 0.25 gives 0.15625, 0.5 gives 0.5. It does not
// clamp, so the caller keeps x within 0 to 1.
float SmoothStep(float x) { return x * x * (3.0f - 2.0f * x); }

// Entries are four bytes each, so entry 10 starts at byte 40. The three colour bytes are equal,
// which makes their order irrelevant; alpha is the last one.
void SetEntry(std::uint8_t* pTable, int i, std::uint8_t grey, std::uint8_t alpha) {
    std::uint8_t* p = pTable + 4 * std::size_t(i);
    p[0] = grey;
    p[1] = grey;
    p[2] = grey;
    p[3] = alpha;
}

} // namespace

// ---- bounding boxes -------------------------------------------------------------------------

void ApplyBoundingBox(bool bState) {
    g_bShowBoundingBox = bState;
    SetCheck(g_LinesDlg, kBoundingBoxLinesCheck, bState);
    SetCheck(g_TabPagesDlg, kBoundingBoxTabCheck, bState);
}

void ApplyOverlayBoundingBox(bool bState) {
    g_bOverlayBoundingBox = bState;
    SetCheck(g_LinesDlg, kOverlayBoxLinesCheck, bState);
    SetCheck(g_TabPagesDlg, kOverlayBoxTabCheck, bState);
}

// ---- sprite, start geometry, palette --------------------------------------------------------

void LoadSpriteOrAtlasMesh() {
    static const std::pair<const char*, const char*> kFilters[] = {
        {"All Files (*.x *.png *.bmp *.jpg *.tga *.dds)", "*.x;*.png;*.bmp;*.jpg;*.tga;*.dds"},
        {"Aligned Sprite geometry (*.x)", "*.x"},
        {"Microsoft DirectDraw surface file format (*.dds)", "*.dds"},
        {"Portable Network Graphics (*.png)", "*.png"},
        {"Windows Bitmap (*.bmp)", "*.bmp"},
        {"JPEG (*.jpg)", "*.jpg"},
        {"Truevision Targa (*.tga)", "*.tga"},
        {"All files (*.*)", "*.*"},
    };
    const char* pPath = nullptr;
    if (!FileDialog("Load Sprite", FilterList(kFilters).c_str(), false, &pPath) ||
        pPath == nullptr) {
        return;
    }
    const std::string path = pPath;
    const std::size_t dot = path.find_last_of('.');
    // Only a lower-case ".x" is a mesh; "sprite.X" is loaded as an image.
    if (dot != std::string::npos && path.compare(dot, std::string::npos, ".x") == 0) {
        g_pParticleSystem->SetAtlasMesh(path.c_str());
    } else {
        g_pParticleSystem->LoadSpriteTexture(path.c_str());
    }
}

void LoadStartPositions() {
    static const std::pair<const char*, const char*> kFilters[] = {
        {"Microsoft Mesh File (*.x)", "*.x"},
        {"All files (*.*)", "*.*"},
    };
    const char* pPath = nullptr;
    if (!FileDialog("Open Particle Start Geometry", FilterList(kFilters).c_str(), false,
                    &pPath) ||
        pPath == nullptr) {
        return;
    }
    const std::string path = pPath;
    if (g_pParticleSystem->SetStartGeometry(path.c_str())) {
        // Random start is turned off only once the geometry has loaded, so a failed load leaves
        // the check box and the setting alone.
        SetCheck(g_TabPagesDlg, kRandomStartCheck, false);
        ApplyRandomStart(false);
    } else {
        os::Modal().MessageBox("Could not load startup positions", "Error",
                               os::MessageIcon::Error, os::MessageButtons::Ok);
    }
}

void ResetStartGrid() { g_pParticleSystem->SetStartGeometry(nullptr); }

void EditPalette() {
    std::uint8_t colors[256][3] = {};
    std::uint8_t alpha[256] = {};
    gfx::Texture* pTexture = g_pParticleSystem->GetTransferFunctionTexture();
    gfx::LockedRect locked;
    // A palette that cannot be read is not edited: the editor would start from zeros and OK
    // would overwrite the palette with them.
    if (pTexture == nullptr ||
        FAILED(pTexture->LockRect(0, &locked, nullptr, gfx::Lock::ReadOnly)) ||
        locked.pBits == nullptr) {
        return;
    }
    // A8R8G8B8 texels lie in memory as blue, green, red, alpha.
    const auto* pTexel = static_cast<const std::uint8_t*>(locked.pBits);
    // Only the first 256 texels of the top row are used, so the pitch plays no part. The editor's
    // arrays are in red, green, blue order, hence the swapped indices here and in the write-back.
    for (int i = 0; i < 256; ++i) {
        colors[i][0] = pTexel[4 * i + 2];
        colors[i][1] = pTexel[4 * i + 1];
        colors[i][2] = pTexel[4 * i + 0];
        alpha[i] = pTexel[4 * i + 3];
    }
    // The lock is released before the editor runs; the editor works on the local copies, and the
    // texture is locked again only to store an accepted result.
    pTexture->UnlockRect(0);

    if (RunPaletteEditor(colors, alpha) == 1 &&
        SUCCEEDED(pTexture->LockRect(0, &locked, nullptr, 0)) && locked.pBits != nullptr) {
        auto* pOut = static_cast<std::uint8_t*>(locked.pBits);
        for (int i = 0; i < 256; ++i) {
            pOut[4 * i + 0] = colors[i][2];
            pOut[4 * i + 1] = colors[i][1];
            pOut[4 * i + 2] = colors[i][0];
            pOut[4 * i + 3] = alpha[i];
        }
        pTexture->UnlockRect(0);
    }
    // This also runs when the editor was cancelled, in which case the texture still holds its
    // previous palette.
    g_pParticleSystem->ReadBackTransferFunction();
}

// ---- background and resets ------------------------------------------------------------------

void ChooseBackgroundColor(int iIndex) {
    // Index 0 selects the first colour and any other value the second. The reference lets the
    // assignments below write the global directly; its w component is left untouched.
    math::Vector4& c = iIndex == 0 ? g_vBackgroundColor1 : g_vBackgroundColor2;
    // Truncates and keeps the low byte without clamping, so components are expected within 0 to 1.
    // For example, 0.5 becomes 127, and the colour (1, 0.5, 0) is offered to the dialog as
    // 0xFFFF7F00.
    auto toByte = [](float f) { return static_cast<std::uint32_t>(static_cast<int>(f * 255.0f)) & 0xFFu; };
    const std::uint32_t initial = 0xFF000000u | (toByte(c.x) << 16) | (toByte(c.y) << 8) | toByte(c.z);
    const std::optional<std::uint32_t> chosen = os::Modal().ColorDialog(initial, g_CustomColors);
    if (!chosen) {
        return;
    }
    c.x = static_cast<float>((*chosen >> 16) & 0xFFu) / 255.0f;
    c.y = static_cast<float>((*chosen >> 8) & 0xFFu) / 255.0f;
    c.z = static_cast<float>(*chosen & 0xFFu) / 255.0f;
}

void ResetView() {
    g_Camera.Reset();
    g_SceneShift = KEYSHIFT();
    g_VolumeShift = KEYSHIFT();
    g_VolumeScale = KEYSCALE();
    // The joystick sums and the matrices are cleared together; resetting the matrices alone would
    // leave the old motion in the sums.
    g_vJoySceneTranslation = math::Vector3(0.0f, 0.0f, 0.0f);
    g_vJoySceneAngles = math::Vector3(0.0f, 0.0f, 0.0f);
    g_mJoySceneTranslation = math::MatrixIdentity();
    g_mJoySceneRotation = math::MatrixIdentity();
}

void ResetSample() {
    g_SampleScale = KEYSCALE();
    g_SampleShift = KEYSHIFT();
    g_vJoySamplePosition = math::Vector3(0.0f, 0.0f, 0.0f);
    g_vJoySampleScale = math::Vector3(1.0f, 1.0f, 1.0f);
    g_mJoySampleScaling = math::MatrixIdentity();
    g_mJoySampleTranslation = math::MatrixIdentity();
}

// ---- volume ---------------------------------------------------------------------------------

void OpenVolume() { OpenOrLoadVolume(nullptr); }

void LoadVolume(const char* pPath) {
    // Null is filtered out because OpenOrLoadVolume takes it as a request for the file dialog.
    if (pPath != nullptr) {
        OpenOrLoadVolume(pPath);
    }
}

void OpenTransferFunction() {
    if (g_pVolRen != nullptr) {
        VolRenOpenTransferFunctionDialog(g_pVolRen);
    }
}

void ApplySliceCount(int v) {
    if (g_pVolRen != nullptr) {
        VolRenSetSliceCount(g_pVolRen, v);
    }
    // The label follows the value even without a volume; OpenOrLoadVolume passes the slider's
    // value on once there is one.
    SetDialogLabelInt(g_TabPagesDlg, kSlicesLabel, "Slices", v);
}

void RemoveVolume() {
    if (g_pVolRen != nullptr) {
        VolRenDelete(g_pVolRen);
        // The other volume actions use this pointer as their test for a loaded volume, so it must
        // not outlive the renderer.
        g_pVolRen = nullptr;
    }
    ShowVolumeControls(false);
}

void BuildTransferFunction(int iCenter, int iIntensity, int iAlpha) {
    if (g_pVolRen == nullptr) {
        return;
    }
    int format = 0, entries = 0;
    std::uint8_t* pTable = VolRenGetTransferFunction(g_pVolRen, &format, &entries);
    if (pTable == nullptr) {
        return;
    }
    FillProceduralTransferFunction(format, iCenter, iIntensity, iAlpha, pTable);
    VolRenUpdateTransferFunction(g_pVolRen);
}

void FillDefaultTransferFunction(int iFormat, std::uint8_t* pTable) {
    if (iFormat == 0) {
        for (int i = 0; i < 256; ++i) {
            // Values up to 40 become black and fully transparent. Above that the ramp starts with
            // a step: 41 gives 21, and 255 gives 235.
            const auto g = static_cast<std::uint8_t>(i > 40 ? i - 20 : 0);
            SetEntry(pTable, i, g, g);
        }
    } else if (iFormat == 1) {
        for (int j = 0; j < 65536; ++j) {
            // The high byte of the 16-bit value is the grey level, so 256 neighbouring entries
            // share one level: 32768 to 33023 all give 128.
            const auto g = static_cast<std::uint8_t>(j / 256);
            SetEntry(pTable, j, g, g);
        }
    }
}

// Draws a grey peak around iCenter, with iIntensity as its half-width, and an opacity curve whose
// falloff iAlpha controls. Formats other than 0 and 1 leave the table alone. iIntensity must be
// above zero because the distance is divided by the width.
void FillProceduralTransferFunction(int iFormat, int iCenter, int iIntensity, int iAlpha,
                                    std::uint8_t* pTable) {
    constexpr float kSteepness = 1.35f;
    if (iFormat != 0 && iFormat != 1) {
        return;
    }
    const bool wide = iFormat == 1;
    const int entries = wide ? 65536 : 256;
    // The parameters are on the 8-bit scale and are stretched for the 65536-entry table: a centre
    // of 128 lands on entry 32640.
    const float centre = wide ? 255.0f * float(iCenter) : float(iCenter);
    const float width = wide ? 255.0f * float(iIntensity) : float(iIntensity);
    const float range = wide ? 65536.0f : 255.0f;
    // A larger exponent makes the opacity lower and more sharply peaked. With iAlpha at 64 it is
    // about 4.29 for the small table and 0.71 for the wide one; at 0 it is 0, which makes each
    // entry fully opaque.
    const float e = wide ? std::pow(16.0f * float(iAlpha), kSteepness) / 16384.0f
                         : std::pow(float(iAlpha), kSteepness) / 64.0f;
    for (int i = 0; i < entries; ++i) {
        const float d = std::fabs(centre - float(i));
        // This is 1 at the centre and 0 one width away; beyond that it is negative and the grey is
        // cut to 0. With centre 100 and width 50, entry 125 has t = 0.5 and grey 127.
        const float t = 1.0f - d / width;
        const float s = t < 0.0f ? 0.0f : SmoothStep(t);
        // Opacity fades over the whole table range, not over the peak's width, so entries with
        // black colour can still be opaque. At the centre a is sin(1), about 0.84; with the small
        // table and iAlpha at 64 the alpha there is 121.
        const float u = 1.0f - d / range;
        const float a = u < 0.0f ? 0.0f : std::sin(u);
        SetEntry(pTable, i, static_cast<std::uint8_t>(s * 255.0f),
                 static_cast<std::uint8_t>(std::pow(a, e) * 255.0f));
    }
}
