#pragma once
// The project of a ".3dseq" file: particles advected through a time sequence of 3-D fields,
// interpolated between the current frame A and the next frame B with fLerpFac, while a loader
// thread reads frames ahead of playback from disk into memory slots.
//
// Frames reach the GPU in a ring of half-float volume textures (every frame when all fit into
// the texture budget, else three): texture A holds the current frame, B = A + 1 the next, and
// A + 2 is refilled from its memory slot. GL belongs to the main thread, so the loader thread
// only reads files into slots; the refill (UploadPendingFrame) runs in the main thread's frame
// move. A frame lasts m_fFrameDuration seconds, or longer while its successor is still loading
// or uploading; with "Dynamic" the duration follows the time the loading takes.
//
// The loader thread and the main thread hand over through two flags: the loader's pending
// mark (raised by the main thread after it moved the playback position, cleared by the loader
// after the slot is filled) and the pause flag (raised by the main thread to park the loader,
// which then reports itself idle). Both sides wait on one condition variable; nothing polls.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/WorkerThread.h"
#include "projects/FieldLoader3DSeq.h"
#include "projects/ParticleSystem3D.h"

/// Guards the hand-over of the project to a starting loader thread.
extern std::mutex g_csSequenceLoader;
/// The project a starting loader thread takes; null when empty.
extern std::atomic<class ParticleSystem3DSeq*> g_pSequenceProject;
/// The loader thread must park.
extern std::atomic<bool> g_bSequenceLoaderPause;
/// The loader thread is inside a turn (reading a frame).
extern std::atomic<bool> g_bSequenceLoaderBusy;

/// The loader thread's routine (through WorkerThread).
std::uint32_t SequenceLoaderThreadProc(void* pParameter);

class ParticleSystem3DSeq : public ParticleSystem3D {
public:
    ParticleSystem3DSeq();
    ~ParticleSystem3DSeq() override;

    // ---- overrides ----------------------------------------------------------------------------
    void Advect(gfx::Device* pDevice, bool bComputeDirections) override;
    void ComputeLambda2Colors() override;
    HRESULT OnCreateDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBufferDesc) override;
    HRESULT OnResetDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBufferDesc) override;
    void OnFrameMove(gfx::Device* pDevice, double fTime, float fElapsedTime) override;
    void OnLostDevice() override;
    void OnDestroyDevice() override;
    HRESULT CreateEffects(gfx::Device* pDevice) override;
    bool LoadProject(const char* pPath) override;
    void UpdateVistrelField() override;
    void InitGUI(CDXUTDialogResourceManager* pManager) override;
    void OnGUIEvent(UINT nEvent, int nControlID, CDXUTControl* pControl) override;
    /// The whole structures in frame A (paused); in the frame move's structure slot while
    /// playing, one ring column (AdvectStructuresDynamic).
    void AdvectStructures(gfx::Device* pDevice) override;
    /// The structures of the ring while playing ("tStreamDisplace3DTD"), else as the 3D-field
    /// project draws them.
    void RenderStructures(gfx::Device* pDevice) override;
    /// One structure step through frame A alone.
    void StructureStep(gfx::Device* pDevice, int iStep) override;
    void SetUseColor(bool b) override;
    bool SupportsTimeDependentData() const override;
    void ComputeTimeDependentData(gfx::Device* pDevice) override;
    void ResetColorMode() override;
    int AdvectPass(bool bComputeDirections) const override;

    // ---- own operations -----------------------------------------------------------------------
    virtual HRESULT CreateFrameTexture(gfx::Device* pDevice, int i);
    virtual HRESULT CreateEmptyFrameTexture(gfx::Device* pDevice, int i);
    /// Main thread: refills texture A + 2 from slot current + 2 when an upload is pending and
    /// the loader has finished reading that slot.
    virtual void UploadPendingFrame();
    virtual HRESULT UploadFrame(int iSlot, int i);
    virtual HRESULT CreateLambda2LerpHandles();
    /// Structures while playing: one column of the ring per call, column m_iDynamicStructureStep,
    /// the previous column advected one step through the field between frames A and B (the
    /// seeds, placed in the last column, when the ring is new). Each structure is thus the path
    /// of its seed over the last L frame moves.
    virtual void AdvectStructuresDynamic(gfx::Device* pDevice);
    /// One ring step into the step targets: from column L - 1 when s = 0, else from s - 1.
    virtual void StructureStepLerp(gfx::Device* pDevice, int iStep);
    void RewindSequence();
    void SetSequenceFieldLabel(int n, bool bSetRange);

    // ---- playback controls --------------------------------------------------------------------
    void Play();
    void Pause();
    /// Plays to the next frame switch, then pauses.
    void Step();
    /// Served by the next frame move.
    void RequestRewind() { m_bRewindPending = true; }
    void SetLoop(bool b) { m_bLoop = b; }
    void SetAdaptiveDuration(bool b) { m_bAdaptiveDuration = b; }
    /// The duration of a frame in seconds (positive; other values are not taken).
    void SetFrameDuration(float fSeconds);

    // ---- read access for tests and the focus+context renderer ---------------------------------
    const FieldLoader3DSeq& GetSequenceLoader() const { return m_FieldLoader; }
    bool IsPlaying() const { return m_bPlaying; }
    float GetLerpFactor() const { return m_fLerpFactor; }
    float GetFrameDuration() const { return m_fFrameDuration; }
    float GetTimeOnFrame() const { return m_fTimeOnFrame; }
    int GetSequenceIndex() const { return m_iSequenceIndex; }
    int GetTextureA() const { return m_iTextureA; }
    int GetTextureB() const { return m_iTextureB; }
    int GetTextureCount() const { return m_nTextures; }
    int GetTextureFrame(int i) const;
    gfx::VolumeTexture* GetFrameTexture(int i) const;
    bool IsUploadPending() const { return m_bUploadPending; }
    const std::string& GetSequenceLabel() const { return m_szSequenceLabel; }
    /// The loader thread exists and has not ended.
    bool HasLoaderThread() const { return m_pLoaderThread != nullptr && !m_pLoaderThread->IsFinished(); }
    /// The loader thread is parked (test access).
    bool IsLoaderParked() const;

    /// What RenderStructures draws of each structure: the ring column of its first vertex
    /// (f4LineOffset.z), the vertices in use, and the primitives per style (0 or less: nothing).
    struct StructureDraw {
        int iFirstColumn;
        int nVertices;
        int nLineSegments; ///< a line strip from vertex 0
        int nBalls;        ///< points from vertex 0
        int nRibbonTriangles; ///< a triangle strip from vertex 2 of the ribbon buffer
    };
    /// The counts for structure length L, the ring's next column and fill state, playing or not.
    /// While playing the ring's newest column is left out (and, not yet full, the ring is
    /// drawn from column 0); paused, the whole structure of the frame is drawn.
    static StructureDraw GetStructureDraw(int iLength, int iRingStep, bool bRingFull, bool bPlaying);

    // Control IDs of the sequence controls.
    enum : int {
        IDC_PLAY = 1017,
        IDC_PAUSE = 1018,
        IDC_STEP = 1019,
        IDC_DURATION_LABEL = 1020,
        IDC_REWIND = 1021,
        IDC_LOOP = 1022,
        IDC_DURATION = 1023,
        IDC_DYNAMIC = 1024,
        IDC_COLOR_LABEL = 1025,
        IDC_COLOR_MODE = 1026,
        IDC_SEQUENCE_LABEL = 1027,
        IDC_SEQUENCE_SLIDER = 1028,
    };

protected:
    friend std::uint32_t SequenceLoaderThreadProc(void* pParameter);

    void ReleaseFrameTextures();
    /// Fills the ring from the slots: texture A + k gets the frame current + k when its slot
    /// holds it (every frame, read through slot 0, when all are on the GPU).
    HRESULT BuildRing(gfx::Device* pDevice);
    /// Hands the project to a new loader thread (virtual so that timing tests can run the
    /// loader's turns themselves).
    virtual void StartLoader();
    void StopLoader();
    void ParkLoader();
    void ResumeLoader();
    /// Wakes the loader after the pending mark was raised.
    void WakeLoader();
    void SetDurationText();
    /// The play, pause and step images of the playing or paused look; the frame slider is
    /// enabled only while paused.
    void SetPlayButtons(bool bPlaying);
    /// Binds texture A as the field of the inherited single-frame passes.
    void BindFrameA();

    FieldLoader3DSeq m_FieldLoader;
    bool m_bPlaying = false;
    bool m_bUploadPending = false;
    bool m_bRewindPending = false;
    bool m_bSingleStep = false;
    bool m_bLoop = false;
    bool m_bFrameTimeUp = false;
    bool m_bResetTiming = true;
    bool m_bAdaptiveDuration = false;
    int m_nTextures = 0;
    int m_iTextureA = 0;
    int m_iTextureB = 1;
    int m_iSequenceIndex = 0;
    int m_iLookAhead = 2;
    std::vector<int> m_pTextureFrame;
    std::vector<gfx::Ref<gfx::VolumeTexture>> m_ppFrameTextures;
    float m_fLerpFactor = 0.0f;
    float m_fTimeOnFrame = 0.0f;
    float m_fFrameDurationSetting = 1.1f;
    float m_fFrameDuration = 1.1f;
    float m_fUploadTime = 0.0f;
    std::unique_ptr<WorkerThread> m_pLoaderThread;
    std::atomic<bool> m_bLoaderStop{false};
    std::string m_szDurationText;
    std::string m_szSequenceLabel;

    struct SequenceHandles {
        gfx::EffectHandle tAdvect3DLerp, tVField3D2, fLerpFac;
    } m_SequenceFx;
    struct StructureLerpHandles {
        gfx::EffectHandle t3DAdvectLerp, tVField3D2, fLerpFac, tStreamDisplace3DTD,
            f4BigPosTextureOffsetTD;
    } m_StructureLerpFx;
    /// Set by the frame move while playing: its structure slot grows the ring by one column.
    bool m_bGrowStructureRing = false;
    struct Lambda2LerpHandles {
        gfx::EffectHandle tLambda2CalculatorLerp, tVField3D2, fLerpFac;
    } m_Lambda2LerpFx;
};
