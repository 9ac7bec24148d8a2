#pragma once
// One float on the GPU, in a 1 x 1 R32F render target of the library's pool, so that the
// conjugate-gradient solver computes its step lengths from reductions without reading them back.
// Scalar operations are one-point passes of "clFloat.fx"; like the vectors, a result goes into a
// pooled temporary that then becomes the scalar's texture, so `this` may be an operand of an
// operation that writes it.
#include <string>

#include "numerics/linalg/clClass.h"
#include "platform/gfx/Effect.h"

class clFloat : public clClass {
public:
    clFloat();
    ~clFloat() override;

    const char* GetName() const override { return "clFloat"; }

    virtual HRESULT Init(gfx::Device* pDevice);
    virtual void Set(float value);
    virtual float Value();
    virtual void Get(float* pValue);

    // out := A + s, f0 A + f1 B, s A, f0 A B, (f0 A) / (f1 B), (f0 A) / (f1 B) or 0 when f1 B
    // is 0, f0 / (f1 A)  (A = this, B = b)
    virtual void AddScalarTo(float s, clFloat* pOut);
    virtual void AddTo(clFloat* pB, clFloat* pOut, float f0, float f1);
    virtual void AddScalar(float s) { AddScalarTo(s, this); }
    virtual void Add(clFloat* pB, float f0, float f1) { AddTo(pB, this, f0, f1); }
    virtual void MulScalarTo(float s, clFloat* pOut);
    virtual void MulTo(clFloat* pB, clFloat* pOut, float f0);
    virtual void MulScalar(float s) { MulScalarTo(s, this); }
    virtual void Mul(clFloat* pB, float f0) { MulTo(pB, this, f0); }
    /// this := B - s A
    virtual void SubScaledFrom(float s, clFloat* pB) { Add(pB, -s, 1.0f); }
    virtual void SubTo(clFloat* pB, clFloat* pOut, float f0, float f1) {
        AddTo(pB, pOut, f0, -f1);
    }
    virtual void SubScalar(float s) { AddScalarTo(-s, this); }
    virtual void Sub(clFloat* pB, float f0, float f1) { AddTo(pB, this, f0, -f1); }
    /// this := A B / s
    virtual void MulDivScalar(float s, clFloat* pB) { Mul(pB, 1.0f / s); }
    virtual void DivTo(clFloat* pB, clFloat* pOut, float f0, float f1);
    virtual void DivScalar(float s) { MulScalarTo(1.0f / s, this); }
    virtual void Div(clFloat* pB, float f0, float f1) { DivTo(pB, this, f0, f1); }
    virtual void InvertTo(clFloat* pOut, float f0, float f1);
    virtual void Invert(float f0, float f1) { InvertTo(this, f0, f1); }
    virtual void DivZTo(clFloat* pB, clFloat* pOut, float f0, float f1);
    /// The value formatted "%g".
    virtual std::string ToString();

    gfx::Texture* GetTexture() const { return m_pTexture; }
    gfx::Surface* GetSurface() const { return m_pSurface; }

    /// Reserves `count` 1 x 1 work targets in the shared pool.
    static void PreAllocate(int count);
    static std::string FormatValue(float value);

private:
    void LoadEffect();
    gfx::Surface* AcquireTarget();
    void CommitTarget();
    void BeginWrite(clFloat* pOut);
    void EndWrite(clFloat* pOut);
    void RunPass();
    /// One basic operation: fScalar, the operand textures, the technique, the write.
    void Run(gfx::EffectHandle technique, float f0, float f1, clFloat* pB, clFloat* pOut);

    gfx::Ref<gfx::Surface> m_pSavedRT;
    gfx::Ref<gfx::Texture> m_pTexture;
    gfx::Ref<gfx::Surface> m_pSurface;
    int m_iPoolIndex = -1;
    std::uint64_t m_poolSerial = 0; ///< the pool m_iPoolIndex belongs to
    int m_iTempIndex = -1;
    gfx::Ref<gfx::Texture> m_pTempTexture;
    gfx::Ref<gfx::Surface> m_pTempSurface;
    bool m_bInitialised = false;

    struct EffectHandles {
        gfx::EffectHandle fScalar, tFloatA, tFloatB;
        gfx::EffectHandle tAddClFloat, tMulClFloat, tDivClFloat, tDivZClFloat, tInvert,
            tAddScalar, tMultilyScalar;
    };
    static gfx::Effect* s_pEffect;
    static int s_iInstances;
    static EffectHandles s_handles;
    static gfx::Ref<gfx::VertexBuffer> s_pPointVB;
};
