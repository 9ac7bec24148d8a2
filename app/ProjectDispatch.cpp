/*
 * Opens project files: it picks the particle system class from the file extension, replaces the
 * current global project and connects the new one to device, dialogs and drag transforms.
 * OpenProjectDialog asks for a path and hands it to OpenProject, which does the replacing. Both
 * show a loading text while a worker thread adds dots to a shared string; the thread touches only
 * strings under a lock, and drawing is left to SetLoadingText on the main thread. Each
 * StartLoadingThread needs a matching StopLoadingThread on every way out.
 */
#include "app/ProjectDispatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/App.h"
#include "app/DialogSync.h"
#include "app/Handlers.h"
#include "app/KeyTransforms.h"
#include "app/Services.h"
#include "core/EffectUtils.h"
#include "core/ParticleSystem.h"
#include "core/WorkerThread.h"
#include "platform/framework/DXUT.h"
#include "platform/os/Modal.h"
#include "platform/os/Paths.h"
#include "projects/ParticleSystem2DFile.h"
#include "projects/ParticleSystem2DNS.h"
#include "projects/ParticleSystemExtrNS.h"
#include "projects/ParticleSystem2DHF.h"
#include "projects/ParticleSystemMP.h"
#include "projects/ParticleSystem3D.h"
#include "projects/ParticleSystem3DSeq.h"
#include "projects/ParticleSystem3DTensor.h"
#include "projects/ParticleSystemMultiBlock.h"

namespace {

constexpr int kParticleSizeSlider = 12;

// The loading text and what the loading thread shows of it, under one lock. The thread only
// keeps the text and its timing; drawing happens on the main thread (GL belongs to it).
std::mutex g_LoadingLock;
std::string g_strLoadingShown;
// Keeps the loading thread running. It is atomic because the thread polls it without taking the
// lock.
std::atomic<bool> g_bShowLoadingText{false};

// Pairs of description and pattern. A new project type needs its pattern in the first entry, an
// entry of its own and a branch in CreateProjectForExtension.
const std::pair<const char*, const char*> kProjectFilters[] = {
    {"All known Projects (*.multi *.ground *.field *.nsp *.seq *.extr *.dti *.mblock *.3dseq)",
     "*.multi;*.ground;*.field;*.nsp;*.seq;*.extr;*.dti;*.mblock;*.3dseq"},
    {"Multi Source Project (*.multi)", "*.multi"},
    {"Height Field Project (*.ground)", "*.ground"},
    {"3D Vectorfield Project (*.field)", "*.field"},
    {"Navier-Stokes Project (*.nsp)", "*.nsp"},
    {"Navier-Stokes 3D Extrusion Project (*.extr)", "*.extr"},
    {"Vectorfield Sequence Project (*.seq)", "*.seq"},
    {"Diffusion Tensor Images Project (*.dti)", "*.dti"},
    {"Multiblock Project (*.mblock)", "*.mblock"},
    {"3D Vectorfield Sequence (*.3dseq)", "*.3dseq"},
    {"All Files (*.*)", "*.*"},
};

/// Paints the loading text as the loading thread shows it now, over a plain background, and
/// shows the frame at once.
void DrawLoadingText() {
    gfx::Device* pDevice = g_pd3dDevice;
    if (pDevice == nullptr || g_pFontLarge == nullptr) {
        return;
    }
    // Takes a copy under the lock, so the thread is not held up during the drawing below.
    const std::string text = GetLoadingTextShown();
    const gfx::SurfaceDesc* pDesc = DXUTGetBackBufferSurfaceDesc();
    if (pDesc == nullptr) {
        return;
    }
    gfx::Ref<gfx::Surface> pBackBuffer;
    if (FAILED(pDevice->GetBackBuffer(0, 0, pBackBuffer.Put()))) {
        return;
    }
    // The current render target is remembered and put back after the frame is shown, so that a
    // caller in the middle of other rendering keeps its target.
    gfx::Ref<gfx::Surface> pOldTarget;
    pDevice->GetRenderTarget(0, pOldTarget.Put());
    pDevice->SetRenderTarget(0, pBackBuffer);
    pDevice->Clear(0, nullptr, gfx::ClearFlag::Target, 0xFF0075BAu, 1.0f, 0);
    const int w = int(pDesc->Width), h = int(pDesc->Height);
    const DWORD format = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    if (SUCCEEDED(pDevice->BeginScene())) {
        // The black text is a shadow: the same text follows in orange, moved 5 pixels up and left,
        // and covers most of it.
        g_pFontLarge->DrawText(text, 0, 0, w, h, format, 0xFF000000u);
        g_pFontLarge->DrawText(text, -5, -5, w, h, format, 0xFFFFBA00u);
        pDevice->EndScene();
    }
    framework::PresentNow();
    if (pOldTarget) {
        pDevice->SetRenderTarget(0, pOldTarget);
    }
}

} // namespace

WorkerThread* StartLoadingThread() {
    // Set before the thread exists; a thread that found the flag false would end after one pass.
    g_bShowLoadingText = true;
    return new WorkerThread(&LoadingProgressThreadProc);
}

// The flag has to be cleared before Wait, or the thread would never finish. The caller's pointer
// is set to null, so a second call does not delete the thread twice.
void StopLoadingThread(WorkerThread*& pThread) {
    g_bShowLoadingText = false;
    if (pThread != nullptr) {
        pThread->Wait();
        delete pThread;
        pThread = nullptr;
    }
}

std::string AppendDot(const std::string& text) { return text + "."; }

std::string GetLoadingTextShown() {
    std::lock_guard<std::mutex> lock(g_LoadingLock);
    return g_strLoadingShown;
}

// Sets the base text and the shown text together, so the new text is drawn at once instead of
// after the thread's next pass. Call it on the main thread, since it draws.
void SetLoadingText(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(g_LoadingLock);
        g_wstrProjectPath = text;
        g_strLoadingShown = text;
    }
    // Must stay outside the locked block: DrawLoadingText takes the same mutex through
    // GetLoadingTextShown, and a std::mutex cannot be locked twice by one thread.
    DrawLoadingText();
}

// Publishes the text with a growing row of dots, one step about every 400 ms (40 slices of 10 ms).
// A change of the base text is noticed on the next pass and starts the row again.
std::uint32_t LoadingProgressThreadProc(void*) {
    std::string loading;
    {
        std::lock_guard<std::mutex> lock(g_LoadingLock);
        loading = g_wstrProjectPath;
    }
    std::string shown = loading;
    std::string lastSeen = loading;
    do {
        std::string current;
        {
            std::lock_guard<std::mutex> lock(g_LoadingLock);
            g_strLoadingShown = shown;
            current = g_wstrProjectPath;
        }
        shown = AppendDot(shown);
        // Allows five dots: for "Init" the passes show "Init" up to "Init.....", 9 characters, and
        // the next one, at 10, goes back to "Init".
        if (shown.size() > current.size() + 5) {
            shown = current;
        }
        if (current != lastSeen) {
            lastSeen = current;
            shown = current;
        }
        // Sleeps in short slices so that the thread ends soon after the text is turned off.
        for (int i = 0; i < 40 && g_bShowLoadingText; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } while (g_bShowLoadingText);
    return 0;
}

// The dot is part of the result and the last one counts: "flow.v2.seq" gives ".seq". A name
// without a dot gives an empty string, which matches no project type.
std::string ProjectExtension(std::string_view path) {
    const std::size_t dot = path.find_last_of('.');
    return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot));
}

// The caller owns the returned object. The comparison is case-sensitive, so the extension has to
// be lower-cased first. Keep kKinds and the branches below in step: a type listed only in kKinds
// yields null with known set, which OpenProject reports as a type it cannot open.
ParticleSystem* CreateProjectForExtension(std::string_view extension, bool* pKnown) {
    // clang-format off
    static constexpr std::string_view kKinds[] = {
        ".multi", ".ground", ".field", ".seq", ".dti", ".extr", ".nsp", ".mblock", ".3dseq"};
    // clang-format on
    const bool known = std::find(std::begin(kKinds), std::end(kKinds), extension) != std::end(kKinds);
    if (pKnown != nullptr) {
        *pKnown = known;
    }
    if (extension == ".field") {
        return new ParticleSystem3D();
    }
    if (extension == ".nsp") {
        return new ParticleSystem2DNS();
    }
    if (extension == ".extr") {
        return new ParticleSystemExtrNS();
    }
    if (extension == ".mblock") {
        return new ParticleSystemMultiBlock();
    }
    if (extension == ".seq") {
        return new ParticleSystem2DFile();
    }
    if (extension == ".3dseq") {
        return new ParticleSystem3DSeq();
    }
    if (extension == ".ground") {
        return new ParticleSystem2DHF();
    }
    if (extension == ".multi") {
        return new ParticleSystemMP();
    }
    if (extension == ".dti") {
        return new ParticleSystem3DTensor();
    }
    return nullptr;
}

void OpenProjectDialog() {
    SetLoadingText("Waiting for the user to select a project");
    WorkerThread* pThread = StartLoadingThread();
    const char* pPath = nullptr;
    std::string filter;
    for (const auto& [description, pattern] : kProjectFilters) {
        // Builds a list in which each string ends with a zero and one more zero ends the whole.
        // append stops at the terminator of a C string, so the zeros have to be added by hand.
        filter.append(description).push_back('\0');
        filter.append(pattern).push_back('\0');
    }
    filter.push_back('\0');
    const bool chosen = FileDialog("Open Project", filter.c_str(), false, &pPath);
    const std::string path = chosen && pPath != nullptr ? std::string(pPath) : std::string();
    // Stopped before OpenProject, which starts a loading thread of its own; two threads would
    // write to the same shown text.
    StopLoadingThread(pThread);
    if (chosen && !path.empty()) {
        OpenProject(path);
    }
}

void OpenProject(const std::string& givenPath) {
    // The text is set before the thread starts because the thread takes its first text from it.
    SetLoadingText("Loading " + givenPath);
    WorkerThread* pThread = StartLoadingThread();

    SetLoadingText("Cleanup");
    // Takes the old project down in the reverse order of its setup: lost, destroyed, deleted. The
    // global pointer, the HandVistrelToProject registration and the last dialog anchor are then
    // cleared, since each would otherwise still refer to the deleted object.
    if (g_pParticleSystem != nullptr) {
        g_pParticleSystem->OnLostDevice();
        g_pParticleSystem->OnDestroyDevice();
        delete g_pParticleSystem;
        g_pParticleSystem = nullptr;
        HandVistrelToProject(nullptr);
        if (!g_DialogAnchors.empty()) {
            g_DialogAnchors.back().pDialog = nullptr;
        }
    }

    // The extension is compared lower-cased; the file itself is opened under the name the user
    // gave (the path resolver still finds lower-cased names of files that exist).
    const std::string lowered = os::ToLower(givenPath);
    SetLoadingText("Init");
    const std::string extension = ProjectExtension(lowered);
    bool known = false;
    ParticleSystem* pProject = CreateProjectForExtension(extension, &known);
    if (pProject == nullptr) {
        if (known) {
            os::Modal().MessageBox(
                fmt::format("Projects of type \"{}\" cannot be opened by this version.\nFile: {}",
                            extension, givenPath),
                "Load Error", os::MessageIcon::Error, os::MessageButtons::Ok);
        } else {
            os::Modal().MessageBox("Unknown Project type", "Load Error", os::MessageIcon::Error,
                                   os::MessageButtons::Ok);
        }
        // This early exit has to stop the thread as well. The former project is already gone, so
        // no project is open after a failure.
        StopLoadingThread(pThread);
        return;
    }
    g_pParticleSystem = pProject;
    SetLoadingText("Loading " + lowered);
    ApplyDialogsToProject();

    if (g_pd3dDevice != nullptr) {
        // A project opened while the program runs has missed the device events, so they are
        // replayed here, create before reset. Without a device both are skipped.
        pProject->OnCreateDevice(g_pd3dDevice, g_pBackBufferSurfaceDesc);
        pProject->OnResetDevice(g_pd3dDevice, g_pBackBufferSurfaceDesc);
    }
    pProject->LoadProject(givenPath.c_str());
    HandVistrelToProject(pProject);

    if (!g_DialogAnchors.empty()) {
        // Points the last anchor at the new project's own settings dialog, replacing the null
        // stored during cleanup.
        g_DialogAnchors.back().pDialog = &pProject->GetSettingsDialog();
    }
    SyncDialogsFromProject();

    // The sample drag transforms start from the project's sample placement.
    math::Matrix mSample;
    pProject->GetSampleMatrix(&mSample);
    g_mSample = mSample;
    // Both read the same matrix but different parts: the shift takes the translation row, the
    // scale the diagonal. A sample scaled by 2 and moved to (1, 2, 3) gives the values (1, 2, 3)
    // and (2, 2, 2).
    g_SampleShift.SetFromMatrix(mSample);
    g_SampleScale.SetFromMatrix(mSample);

    // The size slider's range follows the device's largest point size; the dialog
    // synchronisation above has already shown the project's size, lifetime and their labels.
    int pointSize = 0, maxPointSize = 0, lifetime = 0;
    pProject->GetParticleParameters(&pointSize, &maxPointSize, &lifetime);
    if (CDXUTSlider* pSize = g_ParticlesDlg.GetSlider(kParticleSizeSlider)) {
        // The range is set before the value because the slider clamps a value to its current
        // range. A largest size of 64 gives 0 to 64, one of 8192 is cut to 256.
        pSize->SetRange(0, std::min(maxPointSize, 256));
        pSize->SetValue(pointSize);
    }
    if (g_pBackBufferSurfaceDesc != nullptr) {
        ParticleSystem::CenterSettingsDialog(int(g_pBackBufferSurfaceDesc->Width / 2));
    }
    // Passes on the values the two line sliders show now, as no slider event occurs for them while
    // a project is opened.
    if (CDXUTSlider* pCount = g_LinesDlg.GetSlider(39)) {
        ApplyStructureCountExponent(pCount->GetValue());
    }
    if (CDXUTSlider* pLength = g_LinesDlg.GetSlider(37)) {
        ApplyStructureLength(pLength->GetValue());
    }
    SetUIVisible(g_bUIVisible);

    // A scalar volume of the same name beside the project file.
    std::string volumePath = givenPath;
    // Changes the copy in place, leaving givenPath as it was. If there is no such file, the step
    // is skipped without a message.
    SetDatExtension(volumePath);
    if (FileExists(volumePath)) {
        SetLoadingText("Loading scalar volume");
        LoadVolume(volumePath.c_str());
    }

    // Comes last, because the volume above may still change the loading text.
    StopLoadingThread(pThread);
}
