#pragma once
// Reader of ".3dseq" files: a time sequence of ".field" frames stored as separate files.
//
// The ".3dseq" text (CR LF read as LF):
//   line 1, 2, 3   first frame number, last frame number, step (atoi; blank lines between skipped)
//   line 4         frame folder, from its first non-blank character to the end of the line
//   then           one word: the file-name pattern, literal text with exactly one integer
//                  conversion "%d" or "%i" (flags "-+ 0#", width and precision digits allowed;
//                  "%%" is a literal percent sign)
// Frame i has the number first + i * step and the path folder + pattern(number). A folder is
// absolute when it starts with '/' or a drive letter ("E:"), else it lies beside the ".3dseq"
// file; '/' and '\' both separate.
//
// Every frame must have frame 0's sizes, type and component count. Frames are kept in memory
// slots in the four-component memory form of FieldLoader3D. When every frame fits into the
// texture budget the project keeps them all as textures and one slot suffices; otherwise the
// slots form a ring (as many as fit into physical memory less 500 MiB) and the frame two places
// ahead of playback is loaded into the slot two places ahead.
//
// Threads: the main thread calls everything except LoadPendingFrame, which the project's loader
// thread runs. The pending mark is the hand-over: the main thread raises it after it moved the
// playback position, the loader clears it after the slot is filled (release / acquire).
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "projects/FieldLoader3D.h"

class FieldLoader3DSeq : public FieldLoader3D {
public:
    FieldLoader3DSeq() = default;
    ~FieldLoader3DSeq() override;

    /// Releases every slot, then OpenSequence and LoadAllFrames; the first failure is returned.
    HRESULT Load(const std::string& path, gfx::Device* pDevice) override;

    virtual int GetFrameInSlot(int slot) const;
    /// Reads the ".3dseq" file. E_INVALIDARG for another extension; S_OK with no frames when it
    /// cannot be opened (LoadAllFrames then refuses); E_FAIL with a message for a malformed file.
    virtual HRESULT OpenSequence(const std::string& path);
    /// Checks every frame's header against frame 0, fixes the budgets and fills the first slots.
    virtual HRESULT LoadAllFrames(gfx::Device* pDevice);
    /// Reads `frame` into `slot` (checking that its header still matches frame 0).
    virtual HRESULT LoadFrame(int frame, int slot);
    virtual math::Float16* GetSlotElementHalf4(math::Float16* out, const int& slot, const int& z,
                                               const int& y, const int& x) const;
    virtual bool AllFramesOnGPU() const { return m_bAllFramesOnGPU; }
    virtual bool AllFramesInMemory() const { return m_bAllFramesInMemory; }
    virtual int GetSlotCount() const { return m_nSlots; }
    virtual int GetGPUFrameCount() const { return m_nGPUFrames; }
    virtual int GetFrameCount() const { return m_nFrames; }
    virtual int GetCurrentSlot() const { return m_iCurrentSlot; }
    virtual int GetCurrentFrame() const { return m_iCurrentFrame; }
    /// Loader thread: performs a pending look-ahead load. A failed read keeps the mark, records
    /// the message (LoadFailed, GetMessage) and returns the failure; nothing is shown from here.
    virtual HRESULT LoadPendingFrame();
    virtual bool IsLoadPending() const { return m_bLoadPending.load(std::memory_order_acquire); }
    /// Marks a look-ahead load when the slot two ahead does not hold the frame two ahead.
    virtual bool CheckPrefetch();
    /// Advances slot and frame; true when the frame index wrapped to 0.
    virtual bool NextFrame();
    virtual std::string GetFrameName(int frame) const;
    virtual bool IsFirstFrame() const { return m_iCurrentFrame == 0; }
    /// Back to frame 0 with slot s holding frame s; a read failure shows its message and
    /// returns it (the slots already refilled stay).
    virtual HRESULT Rewind();
    virtual float GetFrameTime() const { return m_fFrameTime; }
    virtual float* AddFrameTime(const float* pSeconds);

    // ---- beyond the reader's interface ---------------------------------------------------------
    /// The frame's full path ("" out of range).
    std::string GetFramePath(int frame) const;
    std::size_t GetFrameBytes() const { return m_nFrameBytes; }
    std::int64_t GetMemoryBudget() const { return m_nMemoryBudget; }
    /// A look-ahead read failed on the loader thread; the main thread shows GetMessage() and
    /// clears the mark with ClearLoadFailure.
    bool LoadFailed() const { return m_bLoadFailed.load(std::memory_order_acquire); }
    void ClearLoadFailure();
    /// The path of the frame whose look-ahead read failed (valid while LoadFailed()).
    const std::string& GetLoadFailure() const { return m_szFailure; }
    /// The source of available physical memory in bytes (os::GetMemoryStatus unless set; tests
    /// inject budgets here).
    void SetAvailableMemorySource(std::function<std::uint64_t()> source);

    /// Checks a file-name pattern: literal text and exactly one integer conversion. Empty on
    /// success, else why it is refused.
    static std::string CheckPattern(const std::string& pattern);
    /// The pattern formatted with `number` (the pattern must have passed CheckPattern).
    static std::string FormatPattern(const std::string& pattern, int number);

    static constexpr std::size_t kMaxPath = 255;

protected:
    void ReleaseSlots();
    std::uint64_t AvailableMemory() const;

    std::vector<std::string> m_pFramePaths;
    std::vector<std::string> m_pFrameNames;
    int m_nFrames = 0;
    long m_nDataOffset = 0;
    std::size_t m_nFrameBytes = 0;
    int m_nGPUFrames = 0;
    std::int64_t m_nMemoryBudget = 0;
    int m_nSlots = 0;
    std::vector<std::vector<std::uint8_t>> m_ppSlotData;
    std::vector<int> m_pSlotFrame;
    bool m_bAllFramesInMemory = false;
    bool m_bAllFramesOnGPU = false;
    int m_iCurrentFrame = 0;
    int m_iCurrentSlot = 0;
    int m_iLookAhead = 2;
    std::atomic<bool> m_bLoadPending{false};
    float m_fFrameTime = 0.0f;

    // The parsed description: names are formatted on demand until every frame was checked, so
    // a description of 2^31 frames allocates nothing per frame before its frames are found.
    std::string m_szFolder;
    std::string m_szPattern;
    int m_iFirstNumber = 0;
    int m_iStep = 1;
    std::string m_szSequencePath;
    std::atomic<bool> m_bLoadFailed{false};
    std::string m_szFailure;
    std::function<std::uint64_t()> m_fnAvailableMemory;
};
