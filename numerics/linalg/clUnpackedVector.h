#pragma once
// The concrete vector of the GPU linear algebra: one R32F value per texel, with the shifted
// diagonal products that band matrices are built from.
#include "numerics/linalg/clFragmentVector.h"

class clUnpackedVector : public clFragmentVector {
public:
    /// An empty vector for arrays that are initialised afterwards (Init).
    clUnpackedVector() = default;
    /// A width x height render-target vector.
    clUnpackedVector(gfx::Device* pDevice, int width, int height);
    ~clUnpackedVector() override = default;

    const char* GetName() const override { return "clUnpackedVector"; }
    int GetSize() const override { return m_key.width * m_key.height; }
    int GetWidth() const override { return m_key.width; }
    int GetHeight() const override { return m_key.height; }

    /// out[i] := out[i] + factor * this[i] * x[i + shift], i + shift a linear element index;
    /// a product whose index falls outside 0 .. N-1 counts as 0.
    virtual void BandProductAdd(clFragmentVector* pX, clFragmentVector* pOut, float factor,
                                int shift);
    /// out[i] := factor * this[i] * x[i + shift]
    virtual void BandProduct(clFragmentVector* pX, clFragmentVector* pOut, float factor,
                             int shift);

    /// Reserves `count` width x height R32F textures in the shared pool (plain: usage 0).
    static void PreAllocate(int width, int height, int count, bool plain);

protected:
    void FinishReduction(LiveRegion live, gfx::Surface* pTarget, unsigned pass) override;
    float ReadBackScalar(gfx::Surface* pScalarSurface) override;

private:
    void RunBandProduct(clFragmentVector* pX, clFragmentVector* pOut, float factor, int shift,
                        bool accumulate);
};
