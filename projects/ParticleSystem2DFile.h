/*
 * Holds a list of image pairs, a velocimetry object and the display choices for the field measured
 * from them. The base class drives the object through the overrides, while the settings go in
 * through setters and come back through small getters. The velocimetry object owns the field,
 * background, colour and statistics textures, and this class keeps plain pointers to them. Images
 * loaded, field valid and device objects ready are three separate flags, so loaded images do not
 * by themselves mean a current field. The plain data members have start values, so the state is
 * defined before there is a device or a list.
 */
#pragma once
// The project of a ".seq" file: a 2-D vector field measured by particle image velocimetry (PIV)
// from a pair of particle images, stepped through the pairs of the list over time. The field is
// shown as a background view (vector length, rotation, divergence or an input image), as a grid
// of arrows, or by particles, stream lines and stream balls moving in its plane.
#include <memory>
#include <string>
#include <vector>

#include "core/ParticleSystem.h"
#include "projects/SeqFile.h"

// A forward declaration is enough because the header only handles pointers to PIV. Code that
// deletes, replaces or calls the object needs the full type, so it belongs in a source file that
// includes PIV's own header.
class PIV;

class ParticleSystem2DFile : public ParticleSystem {
public:
    ParticleSystem2DFile();
    // Declared here and defined in a source file because m_pPIV is a unique_ptr to an incomplete
    // type. A destructor generated in this header would have to delete a PIV that the compiler has
    // not seen.
    ~ParticleSystem2DFile() override;

    // A pair of integers used for sizes, such as the field in cells and the image in pixels. It
    // starts at 0 x 0. The defaulted comparison checks both components, so 64 x 32 and 32 x 64
    // differ, and the language derives != from it.
    struct Int2 {
        int x = 0;
        int y = 0;
        bool operator==(const Int2&) const = default;
    };

    // ---- overrides, in the base's slot order --------------------------------------------------
    void Advect(gfx::Device* pDevice, bool bComputeDirections) override;
    bool UpdateField() override;
    HRESULT RestartParticles() override;
    void RenderGeometry(gfx::Device* pDevice) override;
    void RenderStructures(gfx::Device* pDevice) override;
    void AdvectStructures(gfx::Device* pDevice) override;
    void InitGUI(CDXUTDialogResourceManager* pManager) override;
    void OnGUIEvent(UINT nEvent, int nControlID, CDXUTControl* pControl) override;
    HRESULT CreateStructures() override;
    int GetStructurePass() const override;
    const char* GetProjectDescription() const override { return "Vectorfield Sequence Project"; }
    const char* GetFileExtension() const override { return "seq"; }
    HRESULT OnCreateDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBufferDesc) override;
    HRESULT OnResetDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBufferDesc) override;
    void OnFrameMove(gfx::Device* pDevice, double fTime, float fElapsedTime) override;
    void OnFrameRender(gfx::Device* pDevice, double fTime, float fElapsedTime) override;
    void OnLostDevice() override;
    void OnDestroyDevice() override;
    HRESULT CreateEffects(gfx::Device* pDevice) override;
    bool LoadProject(const char* pPath) override;
    // Styles 0 and 1 are accepted; a negative number or 2 and above is refused. A further style
    // needs this bound raised along with the code that draws it.
    bool IsStructureStyleSupported(int iStyle) const override { return iStyle >= 0 && iStyle < 2; }
    bool SupportsStructures() const override { return true; }
    void SetDrawMode(int iMode) override;

    // ---- own operations -----------------------------------------------------------------------
    virtual void SetMiniWindow(bool bOn);
    virtual void AdvectStructureStep(gfx::Device* pDevice, int iStep);
    virtual HRESULT ResetPIVResources(gfx::Device* pDevice, const gfx::SurfaceDesc* pDesc);
    virtual void ShowSettingsPage(int iPage);
    virtual HRESULT CreateGridVertexBuffer(gfx::Device* pDevice, int x, int y);
    virtual HRESULT LoadSequencePair(gfx::Device* pDevice);
    virtual HRESULT LoadSequenceImages(gfx::Device* pDevice, const gfx::SurfaceDesc* pDesc,
                                       const std::string& path0, const std::string& path1);
    virtual HRESULT LoadImagePair(gfx::Device* pDevice, const gfx::SurfaceDesc* pDesc,
                                  const std::string& path0, const std::string& path1);
    virtual HRESULT LoadImage(gfx::Device* pDevice, const gfx::SurfaceDesc* pDesc,
                              const std::string& path, int iIndex);
    virtual HRESULT LoadSequenceFile(gfx::Device* pDevice, const gfx::SurfaceDesc* pDesc,
                                     const std::string& path);
    virtual void RenderArrows();
    virtual void RenderBackground(gfx::Device* pDevice);
    virtual void ComputeParticleColors();
    virtual void OpenFile(int iKind);
    // This setter and the two after it only store the number: they check no range and trigger no
    // redraw or new measurement. The value takes effect when later code reads the member.
    virtual void SetBackgroundMode(int i) { m_iBackgroundMode = i; }
    virtual void SetGeometryColorMode(int i) { m_iGeometryColorMode = i; }
    virtual void SetMiniWindowMode(int i) { m_iMiniWindowMode = i; }
    virtual void SetIntegrationMethod(int iData);
    virtual void SetRenderSimpleArrows(bool b);
    // Takes the slider's whole-number position, while GetVectorLength returns the float member.
    // The two numbers are therefore not interchangeable, and a value read back must not be passed
    // in again as a slider position.
    virtual void SetVectorLength(int iSlider);
    virtual void SetOverlap(bool b);
    virtual void ApplyFilter();
    virtual void SetRemoveOutliers(bool b);
    virtual void SetRemoveAverage(bool b);
    virtual void ChangeBlockSize(int iDirection);
    virtual void SetFilterType(int iData);
    virtual void SetFilterSize(int iSize);
    // Each pointer goes with the count after it: pKernel with kernelCount floats, pParams with
    // paramCount ints. The counts must match the arrays, since a plain pointer carries no length.
    virtual void SetPIVFilter(const float* pKernel, int kernelCount, const int* pParams,
                              int paramCount, int type);
    virtual void SetSequencePaused(bool bPaused);
    virtual void SetOutliersThreshold(float fSlider);
    virtual void SetMeasurementError(int iSlider);
    virtual void SetSaveFormat32(bool bOn);
    virtual void SaveVFSequence();
    virtual void SaveVF();
    virtual void ReadVFScale();
    virtual bool IsFieldValid() const { return m_bFieldValid; }
    virtual int GetBackgroundMode() const { return m_iBackgroundMode; }
    virtual int GetMiniWindowMode() const { return m_iMiniWindowMode; }
    virtual bool GetRenderSimpleArrows() const { return m_bSimpleArrows; }
    virtual float GetVectorLength() const { return m_fVectorLength; }
    virtual bool GetOverlap() const { return m_bOverlap; }
    virtual bool GetRemoveOutliers() const { return m_bRemoveOutliers; }
    virtual bool GetRemoveAverage() const { return m_bRemoveAverage; }
    virtual int GetBlockSize() const { return m_iBlockSize; }
    virtual Int2 GetImageSize() const { return m_vImageSize; }
    virtual Int2 GetVFSize() const { return m_vVFSize; }
    // Unlike the inline getters around it, this one and GetFilterSize have no member of this class
    // to return. The filter settings are not stored here, so do not look for a cached copy to
    // update.
    virtual int GetFilterType() const;
    virtual int GetFilterSize() const;
    virtual bool IsSequencePaused() const { return m_bSequencePaused; }
    // The result comes in two parts: the bool as the return value and the texture through
    // ppTexture. Check the bool before using the texture.
    virtual bool GetFilteredTexture(gfx::Texture** ppTexture);
    virtual bool IsFilterSet() const;

    // ---- non-virtual --------------------------------------------------------------------------
    void SetShowRKError(bool bOn);
    void SetMaxError(int iSlider);
    void SetFloatLabel(const char* pText, int nControlID, float fValue);
    void SetBlockSizeLabel(int iValue);

    /// Starts a save run into the names made from `chosen` (the save dialog's answer).
    void StartSaveRun(const std::string& chosen);
    /// Replaces the velocimetry object (tests hand in a recording one); takes ownership.
    void SetPIV(PIV* pPIV);
    /// Field cells per image pixel (1 before any image is loaded): the factor from the field's
    /// pixel displacements to the cells the advection passes count in.
    float CellsPerPixel() const;
    /// The pass of "tAdvect2DPIV" the next advection uses.
    int AdvectPass(bool bComputeDirections) const;

    // ---- read access for tests ----------------------------------------------------------------
    PIV* GetPIV() const { return m_pPIV.get(); }
    // Returns a reference to the member, not a copy. Elements taken from it become invalid when
    // the list is reloaded or resized, so copy a pair that has to outlive a load.
    const std::vector<SeqImagePair>& GetImagePairs() const { return m_pImagePairs; }
    const std::vector<std::string>& GetSaveNames() const { return m_pSaveNames; }
    int GetPairCount() const { return m_iPairCount; }
    int GetCurrentPair() const { return m_iCurrentPair; }
    // Stores the index as given, without comparing it with the pair count or loading anything. The
    // caller keeps it within the list, where 0 is the first pair.
    void SetCurrentPair(int i) { m_iCurrentPair = i; }
    bool IsSavingSequence() const { return m_bSavingSequence; }
    bool AreImagesLoaded() const { return m_bImagesLoaded; }
    int GetSequenceDelay() const { return m_iSequenceDelay; }
    int GetSettingsPage() const { return m_iSettingsPage; }
    float GetOutliersThreshold() const { return m_fOutliersThreshold; }
    float GetMeasurementError() const { return m_fMeasurementError; }
    float GetVFScale() const { return m_fVFScale; }
    float GetMaxError() const { return m_fMaxError; }
    bool GetSave32Bit() const { return m_bSave32Bit; }
    bool GetMiniWindow() const { return m_bMiniWindow; }
    bool GetMiddlePointColor() const { return m_bMiddlePointColor; }
    int GetGeometryColorMode() const { return m_iGeometryColorMode; }
    bool GetEmbeddedRK() const { return m_bEmbeddedRK; }
    bool GetShowRKError() const { return m_bShowRKError; }
    // m_f4FieldSize and m_mFieldScale are not declared in this class; they are inherited. A change
    // made to them by the base class shows up here at once, as both getters return references.
    const math::Vector4& GetFieldSize4() const { return m_f4FieldSize; }
    const math::Matrix& GetFieldScaleMatrix() const { return m_mFieldScale; }
    // This pointer and the background one may be null, which is how they start. No reference is
    // added for the caller, so the texture must not be released through them.
    gfx::Texture* GetVFTexture() const { return m_pVFTexture; }
    gfx::Texture* GetBackgroundTexture() const { return m_pBackgroundTexture; }
    /// The refusal shown with the last failed load ("" after a success).
    const std::string& GetLoadError() const { return m_strLoadError; }
    // These three are static and so cannot read any member of an object. What they return does not
    // depend on which project is open.
    static float VectorLengthScale();
    static float MeasurementErrorScale();
    static int FilterTypeSelected();

    // Control IDs of the settings dialog.
    enum : int {
        // An unscoped enum with int as its base, so the values pass directly as the int nControlID
        // of OnGUIEvent and the dialog calls. Each number must stay unique within the dialog,
        // because the number is how an event finds its control.
        IDC_MINIWINDOW = 1000,
        IDC_INTEGRATION = 1001,
        IDC_INTEGRATION_LABEL = 1002,
        IDC_SHOW_RK_ERROR = 1003,
        IDC_MAX_ERROR_LABEL = 1004,
        IDC_MAX_ERROR = 1005,
        IDC_SPEED_LABEL = 1006,
        IDC_SPEED = 1007,
        IDC_MINIWINDOW_LABEL = 1008,
        IDC_MINIWINDOW_MODE = 1009,
        IDC_PAGE_LOADING = 1010,
        IDC_PAGE_VISUALIZATION = 1011,
        IDC_PAGE_PIV = 1012,
        IDC_PAGE_FILTERING = 1013,
        IDC_LOAD_LABEL = 1014,
        IDC_IMAGE0 = 1015,
        IDC_IMAGE1 = 1016,
        IDC_SEQUENCE = 1017,
        IDC_STOP = 1018,
        IDC_START = 1019,
        IDC_SEQUENCE_LABEL = 1020,
        IDC_SAVE_SEQUENCE = 1021,
        IDC_SAVE_VF = 1022,
        IDC_SAVE_FORMAT = 1023,
        IDC_VF_SCALE = 1024,
        IDC_VF_SCALE_LABEL = 1025,
        IDC_BLOCK_SIZE_LABEL = 1026,
        IDC_BLOCK_PLUS = 1027,
        IDC_BLOCK_MINUS = 1028,
        IDC_REMOVE_AVERAGE = 1029,
        IDC_REMOVE_OUTLIERS = 1030,
        IDC_OVERLAP = 1031,
        IDC_OUTLIERS = 1032,
        IDC_OUTLIERS_LABEL = 1033,
        IDC_MEAS_ERROR = 1034,
        IDC_MEAS_ERROR_LABEL = 1035,
        IDC_MEAS_ERROR_EXP = 1036,
        IDC_MEAS_ERROR_X = 1037,
        IDC_SIMPLE_ARROWS = 1038,
        IDC_MIDDLE_POINT_COLOR = 1039,
        IDC_BACKGROUND_LABEL = 1040,
        IDC_BACKGROUND = 1041,
        IDC_GEOMETRY_COLOR_LABEL = 1042,
        IDC_GEOMETRY_COLOR = 1043,
        IDC_VECTOR_LENGTH = 1044,
        IDC_VECTOR_LENGTH_LABEL = 1045,
        IDC_VECTOR_LENGTH_EXP = 1046,
        IDC_VECTOR_LENGTH_X = 1047,
        IDC_FILTER_TYPE_LABEL = 1048,
        IDC_FILTER_SIZE_LABEL = 1049,
        IDC_FILTER_TYPE = 1050,
        IDC_FILTER_SIZE = 1051,
        IDC_APPLY_FILTER = 1052,
    };

protected:
    /// LoadSequenceFile without the extension check (LoadProject checks it without case).
    HRESULT LoadList(gfx::Device* pDevice, const gfx::SurfaceDesc* pDesc, const std::string& path);
    void ChangeStep();
    void ParticlesStep();
    void ApplyStoredParameters();
    /// Measures the field of the loaded images when it is not current (one off-screen step).
    void ProcessField(gfx::Device* pDevice);
    void BeginOffscreen(gfx::Device* pDevice);
    void EndOffscreen(gfx::Device* pDevice);
    void UpdateSequenceControls();
    void ReapplyDialogValues();
    void ReadOutliersSliderFromPIV();
    int ComboData(int nControlID, int fallback) const;
    int SliderValue(int nControlID, int fallback) const;
    bool CheckState(int nControlID, bool fallback) const;
    void SetLabelGrey(int nControlID, bool bWhite);
    /// Makes the velocimetry object when there is none.
    PIV* EnsurePIV();
    /// Shows "ERROR: Could not load project file." with the file and the reason.
    void ReportLoadError(const std::string& path);

    bool m_bMiniWindow = false;
    // A plain pointer to a description, next to a member that can hold one by value. The pointer
    // owns nothing and starts null, so whatever it points to has to outlive its use.
    const gfx::SurfaceDesc* m_pBackBufferDesc = nullptr;
    gfx::SurfaceDesc m_BackBufferDesc{};
    Int2 m_vVFSize;
    Int2 m_vImageSize;
    // The borrowed textures hold no reference count. When the PIV object is replaced or frees its
    // textures, these pointers have to be cleared or fetched again before the next draw.
    gfx::Texture* m_pVFTexture = nullptr;           ///< borrowed from PIV
    gfx::Texture* m_pBackgroundTexture = nullptr;   ///< borrowed from PIV
    gfx::Texture* m_pGeometryColorTexture = nullptr; ///< borrowed from PIV
    int m_iSequenceDelay = 0;
    int m_iFrameCounter = 0;
    // The grid buffer and the arrow texture are held by gfx::Ref, so this object shares in their
    // ownership. Clearing the Ref gives the reference up; no separate release call belongs beside
    // it.
    gfx::Ref<gfx::VertexBuffer> m_pGridVB;
    gfx::Ref<gfx::Texture> m_pArrowTexture;
    gfx::Texture* m_pStatisticsTexture = nullptr; ///< borrowed from PIV
    float m_fVectorLength = 1.0f;
    bool m_bSimpleArrows = false;
    bool m_bMiddlePointColor = false;
    int m_iGeometryColorMode = 0;
    int m_iBackgroundMode = 0;
    int m_iMiniWindowMode = 6;
    float m_fVFScale = 1.0f;
    float m_fMeasurementError = 1e-6f;
    float m_fOutliersThreshold = 1.0f;
    float m_f16BitRange = 1.0f;
    int m_iSettingsPage = 0;
    // Despite the m_p prefix, this and m_pSaveNames are vectors held by value. They need no delete
    // and are never null, only empty.
    std::vector<SeqImagePair> m_pImagePairs;
    std::vector<std::string> m_pSaveNames;
    // A stored number, not one computed from m_pImagePairs. Code that changes the list has to keep
    // this count and the current index in step with it.
    int m_iPairCount = 0;
    int m_iCurrentPair = 0;
    // A new object starts paused, so the sequence does not step until something clears this flag.
    bool m_bSequencePaused = true;
    bool m_bSavingSequence = false;
    bool m_bSave32Bit = true;
    bool m_bImagesLoaded = false;
    bool m_bFieldValid = false;
    bool m_bDeviceObjectsReady = false;
    bool m_bOverlap = false;
    bool m_bRemoveOutliers = false;
    bool m_bRemoveAverage = true;
    int m_iBlockSize = 32;
    // Sole owner of the velocimetry object and empty at first, so GetPIV can return null.
    // EnsurePIV fills the gap; code that needs the object should go through it instead of testing
    // the pointer itself.
    std::unique_ptr<PIV> m_pPIV;
    gfx::Ref<gfx::Effect> m_pVisualizerEffect;
    std::string m_strLoadError;
    bool m_bSaveErrorShown = false; ///< the run has reported a file it could not write
    // Pairs count from 0, so -1 matches none of them and the first failure of any pair, including
    // pair 0, can still be reported.
    int m_iFailedPair = -1; ///< the pair whose failure was reported last (one warning per pair)

    struct Advect2DHandles {
        // The handles are grouped by the code that uses them, which is why some names, such as
        // tAdvect2DPIV and tVField2D, appear in more than one struct. A handle belongs to the
        // effect it was looked up in, so take it from the group that goes with the effect in use.
        gfx::EffectHandle tAdvect2DPIV, startMatrix, tStartPos, f4FieldSize, fMaxError,
            f16BitRangeP, fVFPIVscale, texStatisticsP, tVField2D;
    } m_AdvectFx;
    struct Structure2DHandles {
        gfx::EffectHandle tAdvect2DPIV, tStreamDisplace2DPIV, f4FieldSizeLD, fLineStepSize,
            tVField2D, f16BitRangeLD, fVFPIVscaleLD, texStatisticsLD;
    } m_StructureFx;
    struct VisualizerHandles {
        gfx::EffectHandle vVectorFieldSize, fVectorLength, vViewportSize, vConstColor,
            mModelViewProj, mModelView, f16BitRange, tex0, tex1, tSpriteTex, texStatistics,
            tPointsColor, tRenderArrows, tView;
    } m_VisFx;
};
