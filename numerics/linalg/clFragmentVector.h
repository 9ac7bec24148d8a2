#pragma once
// A vector of the GPU linear algebra: one float per texel of a render-target texture, element i
// at column i mod width, row i div width. Every operation is a pass of the shared effect
// "clVector.fx" over the full-screen quad; results go into a pooled temporary of the same key,
// which then becomes the vector's texture (so x := x + a p needs no copy), and the pool takes the
// old texture back. Reductions fold the vector into a 1 x 1 target.
#include <cstdint>
#include <string>

#include "numerics/linalg/clClass.h"
#include "platform/gfx/Effect.h"

class clFloat;

class clVector : public clClass {};

class clFragmentVector : public clVector {
public:
    clFragmentVector() = default;
    ~clFragmentVector() override;

    const char* GetName() const override { return "clFragmentVector"; }

    /// The values in element order, "%7.5f" each, a tab and a space between elements of a row
    /// and a line break after each row; stops before element `max` when max > 0.
    virtual std::string ToString(int max);
    /// "index:value\t " for each element whose magnitude exceeds 0.00001; when max > 0 it stops
    /// once more than max entries are written.
    virtual std::string ToStringNonZero(int max);

    virtual int GetSize() const = 0;
    /// Every element 0.
    virtual void Clear();
    /// A power-of-two size for `length` elements: k = floor(log2 length), width 2^ceil(k/2),
    /// height 2^floor(k/2).
    virtual HRESULT InitFromLength(gfx::Device* pDevice, int length, bool plain,
                                   gfx::Format format);
    /// Takes a texture of the key from the shared pool; plain vectors (usage 0) are only read
    /// and filled by upload.
    virtual HRESULT Init(gfx::Device* pDevice, int width, int height, bool plain,
                         gfx::Format format);
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
    virtual void GetKey(clTextureKey* pKey) const { *pKey = m_key; }

    /// Render target -> system-memory surface of the same key.
    virtual HRESULT CopyToSurface(gfx::Surface* pSysMem);
    /// GetSize() floats, element order.
    virtual HRESULT GetData(float* pData);
    /// System-memory surface of the same key -> this vector.
    virtual HRESULT CopyFromSurface(gfx::Surface* pSysMem);
    virtual HRESULT SetData(const float* pData);

    /// result := this . other, kept on the GPU.
    virtual void DotInto(clFragmentVector* pOther, clFloat* pResult);
    /// result := sum of the elements, kept on the GPU.
    virtual void SumInto(clFloat* pResult);
    /// this . other, read back.
    virtual float Dot(clFragmentVector* pOther);
    virtual float Sum();

    /// this := s this
    virtual void Scale(float s);
    /// this := other (rendered straight into this vector's texture)
    virtual void CopyFrom(clFragmentVector* pOther);
    /// out := this + s scalar other
    virtual void AddScaledBy(clFragmentVector* pOther, clFragmentVector* pOut, float s,
                             clFloat* pScalar);
    /// out := s1 this + s2 other
    virtual void Add(clFragmentVector* pOther, clFragmentVector* pOut, float s1, float s2);
    /// out := this - s scalar other
    virtual void SubScaledBy(clFragmentVector* pOther, clFragmentVector* pOut, float s,
                             clFloat* pScalar);
    /// out := s1 this - s2 other
    virtual void Sub(clFragmentVector* pOther, clFragmentVector* pOut, float s1, float s2);
    /// op 1: Add, op 2: Sub, anything else: nothing.
    virtual void AddOrSub(int op, clFragmentVector* pOther, clFragmentVector* pOut, float s1,
                          float s2);

    /// Takes temporary 0's texture as this vector's own and gives the previous one back to the
    /// pool through temporary 0's entry.
    virtual void CommitTarget();
    /// Takes a texture of this vector's key into temporary 0; returns its surface.
    virtual gfx::Surface* AcquireTarget();
    /// The current surface, for passes that render straight into the vector.
    virtual gfx::Surface* GetSurface() { return m_pSurface; }
    gfx::Texture* GetTexture() const { return m_pTexture; }

    /// Loads the shared effect when no vector holds it yet.
    virtual void LoadEffect();

    /// The region of a reduction target that still holds partial sums, in texels.
    struct LiveRegion {
        int width = 0, height = 0;
    };

    /// The shared effect and its handles (valid while a vector lives).
    struct EffectHandles {
        gfx::EffectHandle fMultiply, fMultiply2, fReduceStep, f4ReduceStep, fSize;
        gfx::EffectHandle tVector, tVector2, tLastPass, tMultiply;
        gfx::EffectHandle tMultiplyScal, tVectorAdd, tReduceAddFirst, tReduceAddRest,
            tReduceAddRestX, tReduceAddRestY, tReduceAddLast;
        gfx::EffectHandle tVectorMultiplyMatPosOnly, tVectorMultiplyMatAllCases,
            tVectorMultiplyMatPosOnly_noadd, tVectorMultiplyMatAllCases_noadd;
    };
    static gfx::Effect* GetEffect() { return s_pEffect; }
    static const EffectHandles& Handles() { return s_handles; }

    /// Text forms of ToString and ToStringNonZero over CPU values.
    static std::string FormatValues(const float* pValues, int count, int width, int max);
    static std::string FormatNonZero(const float* pValues, int count, int max);
    /// The size InitFromLength chooses.
    static LiveRegion SizeForLength(int length);

protected:
    /// this + or - (s * scalar) * other into pOut: pass 1 adds, pass 2 subtracts.
    void ScaledByPass(clFragmentVector* pOther, clFragmentVector* pOut, float s, clFloat* pScalar,
                      unsigned iPass);
    /// Halve the live region in x, y or both (rounding up): the corner the next fold writes.
    virtual void HalveQuadX(LiveRegion& live);
    virtual void HalveQuadY(LiveRegion& live);
    virtual void HalveQuad(LiveRegion& live);
    /// Folds in both axes while both are wider than 2, then in the wider one alone; returns the
    /// live region (at most 2 x 2) and leaves the partial sums bound as tLastPass. `product`
    /// makes the first fold multiply tVector by tVector2.
    virtual LiveRegion ReducePasses(bool product);
    /// Folds in one axis alone while it is wider than 2; `step` counts on from the passes before.
    virtual void ReducePassesX(LiveRegion& live, bool& product, int& step);
    virtual void ReducePassesY(LiveRegion& live, bool& product, int& step);
    /// Sums the live texels into the 1 x 1 target with one point (pass 1: of the products of
    /// tVector and tVector2, when no fold ran).
    virtual void ReduceLast(LiveRegion live, gfx::Surface* pTarget, unsigned pass);
    virtual void FinishReduction(LiveRegion live, gfx::Surface* pTarget, unsigned pass) = 0;
    virtual float ReadBackScalar(gfx::Surface* pScalarSurface) = 0;

    void BeginWrite(clFragmentVector* pOut);
    void EndWrite(clFragmentVector* pOut);
    /// Runs the reduction of this vector (times other when given) into the 1 x 1 target.
    void Reduce(clFragmentVector* pOther, gfx::Surface* pTarget);
    /// One fold pass into the current ping-pong temporary.
    void FoldPass(gfx::EffectHandle technique, unsigned pass, LiveRegion live, LiveRegion next,
                  int step);

    gfx::Ref<gfx::Surface> m_pSavedRT;
    gfx::Ref<gfx::Texture> m_pTexture;
    int m_iPingPong = 0;
    clTextureKey m_key{};
    int m_iPoolIndex = -1;
    std::uint64_t m_poolSerial = 0; ///< the pool m_iPoolIndex belongs to
    float m_fWidth = 0.0f, m_fHeight = 0.0f;
    struct Temporary {
        int poolIndex = -1;
        gfx::Ref<gfx::Texture> texture;
        gfx::Ref<gfx::Surface> surface;
    };
    Temporary m_temp[2];
    gfx::Ref<gfx::Surface> m_pSurface;
    bool m_bInitialised = false;
    bool m_bProductPending = false; ///< the last ReducePasses ran no fold of a product

    static gfx::Effect* s_pEffect;
    static int s_iInstances;
    static EffectHandles s_handles;
};
