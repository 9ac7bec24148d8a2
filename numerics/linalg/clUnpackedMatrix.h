#pragma once
// A sparse matrix stored by diagonals: for each non-zero diagonal its offset N + shift
// (0 .. 2N-1 for an N-element grid) and a plain vector of its coefficients, one per row.
// (A x)[i] = sum_k band_k[i] * x[i + shift_k]; a product is one band-product pass per band.
#include <memory>
#include <vector>

#include "numerics/linalg/clUnpackedVector.h"

class clAbstractMatrix : public clClass {};
class clFragmentMatrix : public clAbstractMatrix {};

class clUnpackedMatrix : public clFragmentMatrix {
public:
    clUnpackedMatrix(int width, int height) : m_iWidth(width), m_iHeight(height) {}
    ~clUnpackedMatrix() override { FreeBands(); }

    const char* GetName() const override { return "clUnpackedMatrix"; }

    /// out := out + A x, then + b (op 1) or - b (op 2) when b is given.
    virtual void MultiplyAdd(int op, clFragmentVector* pX, clFragmentVector* pB,
                             clFragmentVector* pOut);
    /// out := A x, then + b (op 1) or - b (op 2) when b is given. out must not be x.
    virtual void Multiply(int op, clFragmentVector* pX, clFragmentVector* pB,
                          clFragmentVector* pOut);
    virtual int GetWidth() const { return m_iWidth; }
    virtual int GetHeight() const { return m_iHeight; }
    /// Index of the first band stored with `offset`, or -1.
    virtual int FindBand(int offset) const;
    /// The band stored with `offset`, or null.
    virtual clUnpackedVector* GetBand(int offset);
    /// Stores the offsets and makes one plain R32F grid vector per band.
    virtual HRESULT SetBands(const int* pOffsets, int count);
    virtual void FreeBands();

    int GetBandCount() const { return m_iBandCount; }
    /// The shift a stored offset stands for.
    int ShiftOf(int offset) const;

protected:
    int m_iWidth;
    int m_iHeight;
    int m_iBandCount = 0;
    std::vector<int> m_offsets;
    std::unique_ptr<clUnpackedVector[]> m_bands;
};
