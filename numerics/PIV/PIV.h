#pragma once
// Particle image velocimetry on the GPU: two particle images are cut into square blocks, every
// block pair is cross-correlated through a block-wise FFT, and the correlation peak of each
// block, fitted to a fraction of a pixel, gives one displacement vector. Optionally a second run
// on blocks shifted by half a block doubles the grid (overlap); the field can be cleaned of
// outliers, smoothed, shown as three colour images and written to ".vf" files.
//
// Result layout, statistics and the 16-bit encoding: numerics/PIV/PIVField.h.
//
// Images must be square with a power-of-two side of at least 8 pixels, and both of one size;
// they are never resampled (resampling would scale every vector).
#include "numerics/filterutilities/CFilter.h"
#include "numerics/filterutilities/gpuFFT.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class PIV {
public:
    PIV();
    PIV(const PIV&) = delete;
    PIV& operator=(const PIV&) = delete;

    /// Writes the current result to the stored ".vf" name in the stored format.
    virtual void SaveVF();
    virtual ~PIV();
    virtual bool IsLoaded() const { return m_bLoaded; }
    virtual bool NeedsProcessing() const { return m_bNeedsProcessing; }
    virtual int GetImageSize() const { return m_iImageSize; }
    virtual int GetLoadStatus() const { return m_iLoadStatus; }
    virtual bool GetOverlap() const { return m_bOverlap; }
    virtual bool GetRemoveOutliers() const { return m_bRemoveOutliers; }
    virtual bool GetRemoveAverage() const { return m_bRemoveAverage; }
    virtual bool GetViewTextures() const { return m_bViewStatistics; }
    virtual float GetVectorLength() const { return m_fVectorLength; }
    virtual int GetBlockSize() const { return m_iBlockSize; }
    /// Vectors per side of the result: 2N with overlap, else N = image size / block size.
    virtual int GetGridSize() const { return m_bOverlap ? m_iOverlapGridSize : m_iGridSize; }
    /// The 16-bit result of the active set; null (and *pValid false) until a result is valid.
    virtual gfx::Texture* GetResultTexture(bool* pValid);
    /// 0..2: the views of vector length, rotation and divergence; 3, 4: the images.
    virtual gfx::Texture* GetViewTexture(bool* pValid, int index);
    virtual bool IsFilterSet() const { return m_bFilterSet; }
    virtual bool GetFilterPassCount(int* pCount) const;
    virtual int GetFilterSize() const;
    virtual int GetFilterType() const;
    virtual float GetOutliersThreshold() const { return m_fOutliersThreshold; }
    virtual float GetMeasurementError() const { return m_fMeasError; }
    virtual gfx::Texture* GetStatisticsTexture(float* pRange);
    virtual void EnableFilter(bool on);
    virtual bool SetFilter(const float* pKernel, int kernelCount, const int* pParams,
                           int paramCount, int type);
    virtual void SetBlockSize(int bs);
    virtual void SetOverlap(bool on);
    virtual void SetRemoveOutliers(bool on);
    virtual void SetRemoveAverage(bool on);
    virtual void SetVectorLength(float v);
    virtual void SetOutliersThreshold(float t);
    virtual void SetMeasurementError(float e);
    virtual HRESULT SetViewTextures(bool on);
    virtual HRESULT Load2PIVImages_Unsafe(gfx::Device* pDevice, const char* path0,
                                          const char* path1);
    virtual HRESULT LoadSingleImage_Unsafe(gfx::Device* pDevice, const char* path, int index);
    /// Stores the format and the name (".vf" appended unless it ends in ".vf") and writes.
    virtual void SaveVFAs(bool b32Bit, const char* name);
    /// Runs the correlation when needed, then the post-processing stages whose inputs changed.
    virtual void Process(gfx::Device* pDevice);
    virtual HRESULT OnCreateDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBuffer);
    virtual HRESULT OnResetDevice(gfx::Device* pDevice, const gfx::SurfaceDesc* pBackBuffer);
    virtual void OnLostDevice();
    virtual void OnDestroyDevice();

    /// The current (smoothed, cleaned or raw) 32-bit result in *ppTexture and whether the
    /// filter is enabled, while a set filter exists; otherwise null and false.
    bool GetFilteredTexture(gfx::Texture** ppTexture);
    /// The current 32-bit result of the active set (null until a result is valid).
    gfx::Texture* GetCurrentResultTexture();
    /// Why the last image load or run failed, for the owner's message ("" after success).
    const std::string& GetLastError() const { return m_strLastError; }
    /// Replaces the raw field of the active set (G x G texels of four floats, row 0 first), as
    /// if a correlation run had produced it; the post-processing starts again from it.
    HRESULT UploadRawField(const float* pTexels);
    /// Draws made since construction (every pass of the run and the post-processing).
    std::uint64_t GetDrawCount() const { return m_drawCount; }
    const gpuFFT* GetFFT() const { return m_pFFT.get(); }

    /// Stages of one unshifted run, for benchmarks that time them apart; run in this order.
    enum class Stage { CombineAndMeans, ForwardFFT, Product, InverseFFT, SwapAndMax, PeakFit };
    HRESULT RunStage(Stage stage);
    /// The post-processing of the current result from scratch (statistics, outliers, filter,
    /// views, 16-bit copy).
    void RunPostProcessing();

    /// Largest image side accepted: the device's limit and the texture-memory budget for the
    /// six image-size A32B32G32R32F targets a run holds.
    static int MaxImageSize(gfx::Device* pDevice);

private:
    struct Targets;
    HRESULT LoadImageChecked(gfx::Device* pDevice, const char* path,
                             gfx::Ref<gfx::Texture>& texture, int* pWidth);
    void ReleaseImages();
    HRESULT TakeImageSize(int width);
    HRESULT CreateRenderTargets();
    void ReleaseRenderTargets();
    HRESULT CreateSetTargets();
    HRESULT createViewTexRT();
    HRESULT createQuad(float cx, float cy, float hx, float hy);
    void EnsureDepthSurface();
    HRESULT LoadEffectAndHandles();
    HRESULT CreateFFT();
    void DestroyFFT();
    bool CanRun() const;

    HRESULT PIVprocess();
    HRESULT PIVrun(int shiftX, int shiftY, int targetSlot);
    void CombineParticleImages(gfx::Texture* pImage0, gfx::Texture* pImage1, gfx::Texture* pTarget,
                               bool shiftedMeans);
    HRESULT BlockAvg(gfx::Texture* pSource, gfx::Texture* pTarget);
    void RemoveAvg(gfx::Texture* pSource, gfx::Texture* pMeans, gfx::Texture* pTarget);
    void ComplexConjugateMultiplyImages(gfx::Texture* pSource, gfx::Texture* pTarget);
    void SwapingCorrelationResult(gfx::Texture* pSource, gfx::Texture* pMeans,
                                  gfx::Texture* pTarget);
    HRESULT BlockMax(gfx::Texture* pTarget);
    HRESULT PeakFit(gfx::Texture* pMaxima, gfx::Texture* pTarget);
    void OverlapCombine(gfx::Texture* pUnshifted, gfx::Texture* pShifted, gfx::Texture* pTarget);

    void PostProcess();
    void ComputeStatistics();
    void RemoveOutliers(gfx::Texture* pSource);
    void RenderViewTextures(gfx::Texture* pSource);
    void ConvertTo16Bit();

    // Drawing helpers: one pass of the current technique over the quad into `pTarget`, and the
    // halving ladder of reductions (see the reduction notes in PIV.cpp).
    void DrawQuad(unsigned pass, gfx::Texture* pTarget);
    void DrawQuadMRT(unsigned pass, gfx::Texture* const* pTargets, int count);
    void Reduce(int factor, unsigned firstPass, unsigned laterPass, int finalPass,
                gfx::Texture* pScratch0, gfx::Texture* pScratch1, gfx::Texture* pFinal);
    gfx::Ref<gfx::Texture>* ActiveSet();
    int& ActiveCurrent();
    int ActiveGrid() const;

    bool m_bLoaded = false;
    bool m_bNeedsProcessing = false;
    gfx::Device* m_pd3dDevice = nullptr;
    gfx::Ref<gfx::Surface> m_pSavedRT;
    gfx::Ref<gfx::Surface> m_pOwnDepth;
    gfx::Ref<gfx::Surface> m_pSavedDepth;
    float m_fBackBuffer[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    gfx::Ref<gfx::Effect> m_pEffect;
    gfx::Ref<gfx::VertexBuffer> m_pQuad;
    gfx::Ref<gfx::Texture> m_pVelocityPalette;
    gfx::Ref<gfx::Texture> m_pRotationPalette;
    float m_fVectorLength = 1.0f;
    bool m_bViewStatistics = false;
    float m_fMeasError = 1e-6f;
    float m_fOutliersThreshold = 1.0f;
    float m_f16BitRange[4] = {65473.0f, 3.0517578e-5f, 0.0f, 0.0f};
    bool m_bSaveAs32Bit = true;
    std::string m_strVFName;
    gfx::Ref<gfx::Texture> m_pImages[2];
    gfx::Ref<gfx::Texture> m_pWork[3];
    gfx::Ref<gfx::Texture> m_pCorrelation;
    std::unique_ptr<gpuFFT> m_pFFT;
    int m_iImageSize = 1;
    bool m_bRemoveAverage = true;
    gfx::Ref<gfx::Texture> m_pResultA[7];
    gfx::Ref<gfx::Texture> m_p16BitA;
    gfx::Ref<gfx::Texture> m_pStatistics;
    int m_iGridSize = 1;
    int m_iBlockSize = 32;
    gfx::Ref<gfx::Texture> m_pViews[3];
    bool m_bSmoothingUpToDate = false;
    bool m_bViewsUpToDate = false;
    bool m_bRemoveOutliers = false;
    bool m_bOutliersUpToDate = true;
    int m_iLoadStatus = 0;
    int m_iBlockTareget = 0;
    int m_iCurrentB = 0;
    int m_iFilterPassCount = 0;
    bool m_bFilterEnabled = false;
    bool m_bFilterSet = false;
    std::unique_ptr<CFilter> m_pFilter;
    bool m_bResultValid = false;
    bool m_bOverlap = false;
    gfx::Ref<gfx::Texture> m_pResultB[7];
    gfx::Ref<gfx::Texture> m_p16BitB;
    int m_iOverlapGridSize = 1;
    std::string m_strImagePaths[2];

    gfx::EffectHandle m_hNeighborStep, m_hDimParticle, m_hDimBlock, m_hBlockSize, m_hBlockbyN,
        m_hVectorLength, m_hMeasError2, m_hSafeThreshold, m_h16BitRange, m_hTex[5],
        m_hTexStatistics, m_hBlockAvg, m_hSwapCorrelation, m_hBlockMax, m_hPIV, m_hOverlap,
        m_hOutlier, m_hViewTextures, m_hVFTo16Bit, m_hShift;

    std::string m_strLastError;
    std::uint64_t m_drawCount = 0;
    bool m_bRunComplete = false; // the last run drew all its passes into existing targets
};
