#pragma once
// Radix-2 FFT of A32B32G32R32F textures in pixel-shader passes ("fft.fx"). Every row (or column)
// is cut into blocks of the transform length L and each block is transformed on its own, so one
// set of P = log2 L full-texture passes plus one reorder pass transforms all blocks of an image
// at once. Twiddle factors and the bit-reversal permutation come from a butterfly table texture:
//
//   table of one dimension: W texels wide, 2P + 2 rows
//   row 0 .. P-1      forward stages (exp(+2 pi i kn / L)), texel = (cos, sin, z/W, w/W)
//   row P .. 2P-1     inverse stages (exp(-2 pi i kn / L))
//   row 2P            reorder: (source/W, 0, 0, 0)
//   row 2P+1          unused
//
// A stage pass writes out(p) = in(w) + (cos + i sin) * in(z) for both complex values of a texel
// (r + i g and b + i a); the reorder pass writes out(p) = scale * in(source). Results are handed
// over by exchanging textures with the caller, never copied.
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"

#include <cstdint>
#include <vector>

class gpuFFT {
public:
    /// Transforms textures of textureWidth x textureHeight in blocks of lengthX x lengthY
    /// (powers of two dividing the texture size; equal when the texture is square).
    gpuFFT(int textureWidth, int textureHeight, int lengthX, int lengthY);
    virtual ~gpuFFT();
    gpuFFT(const gpuFFT&) = delete;
    gpuFFT& operator=(const gpuFFT&) = delete;

    virtual HRESULT OnCreateDevice(gfx::Device* pDevice);
    virtual void OnDestroyDevice();
    virtual HRESULT OnResetDevice(gfx::Device* pDevice);
    virtual void OnLostDevice();

    /// New transform lengths on the same texture size: a full destroy and create.
    HRESULT Resize(gfx::Device* pDevice, int lengthX, int lengthY);

    /// 2D transform, x then y. direction 0 = forward (+ sign), 1 = inverse (- sign). On return
    /// `result` holds the transformed texture; the texture it held before now belongs to the
    /// FFT. Both must be render targets of the texture size in A32B32G32R32F.
    HRESULT FFT2D(gfx::Texture* pInput, gfx::Ref<gfx::Texture>& result, int direction, float scaleX,
                  float scaleY);
    /// Forward 2D transform whose first x pass reads the input at (x + shiftX, y + shiftY), in
    /// texture coordinates (fractions of the texture size); texels beyond the texture read 0.
    HRESULT FFT2DShift(gfx::Texture* pInput, gfx::Ref<gfx::Texture>& result, float shiftX,
                       float shiftY, float scaleX, float scaleY);
    /// One 1D transform of every row (dimension 0) or column (dimension 1).
    HRESULT Transform(gfx::Texture* pInput, gfx::Ref<gfx::Texture>& result, int direction,
                      int dimension, float scale, float shiftX, float shiftY);

    /// The lowest `bits` bits of `value` in reverse order.
    static int BitReverse(int value, int bits);
    /// Fills a whole-texture table (width == length): (2P + 2) rows of width RGBA texels.
    static void FillTable(float* pTexels, int width, int passes);
    /// Fills a block-wise table (width a multiple of length).
    static void FillBlockTable(float* pTexels, int width, int length, int passes);
    /// The table of a dimension as the device holds it: FillTable or FillBlockTable.
    static std::vector<float> BuildTable(int width, int length);
    /// The v coordinate (`fPass`) of stage k in a direction, and of the reorder row.
    static float StagePassCoordinate(int passes, int direction, int k);
    static float ReorderPassCoordinate(int passes);

    int GetPassCount(int dimension) const { return m_iPasses[dimension]; }
    int GetTransformLength(int dimension) const { return m_iLength[dimension]; }
    /// The two work targets (for tests: the caller's textures and these stay distinct).
    gfx::Texture* GetWorkTarget(int index) const { return m_pWork[index]; }
    gfx::Texture* GetTable(int dimension) const { return m_pTables[dimension]; }
    /// Draws made since construction (stage and reorder passes).
    std::uint64_t GetDrawCount() const { return m_drawCount; }

private:
    HRESULT DrawTriangle();

    gfx::Ref<gfx::VertexBuffer> m_pTriangle;
    gfx::Ref<gfx::Effect> m_pEffect;
    gfx::Device* m_pd3dDevice = nullptr;
    gfx::Ref<gfx::Surface> m_pSavedRT;
    gfx::Format m_Format = gfx::Format::A32B32G32R32F;
    gfx::Ref<gfx::Texture> m_pTables[2];
    gfx::Ref<gfx::Texture> m_pWork[2];
    gfx::Ref<gfx::Surface> m_pWorkSurf[2];
    int m_iTexSize[2];
    int m_iLength[2];
    int m_iPasses[2] = {0, 0};
    float m_fRowHeight[2] = {1.0f, 1.0f};
    int m_iDimensions;
    int m_iPing = 0;
    std::uint64_t m_drawCount = 0;

    gfx::EffectHandle m_hPass, m_hShiftX, m_hShiftY, m_hScale, m_hRoot, m_hTexFFT, m_hInput0,
        m_hInput1, m_hFFT, m_hFFTpacked, m_hFFTshift, m_hFFTpackedshift, m_hFFT_Z, m_hReOrder;
};
