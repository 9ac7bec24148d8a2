/*
 * Multiplies a grid vector by a banded matrix in GPU passes, one per band, then optionally adds or
 * subtracts a second vector. SetBands has to run first, because it fills the parallel arrays
 * m_offsets and m_bands that both products walk. ShiftOf turns a stored offset into the signed
 * element distance handed to the band vector.
 */
#include "numerics/linalg/clUnpackedMatrix.h"

#include <cassert>

int clUnpackedMatrix::ShiftOf(int offset) const {
    const int n = m_iWidth * m_iHeight;
    // The main diagonal is stored as n and the lower ones below it: with n = 4, offsets 1, 4 and 5
    // give shifts -3, 0 and 1.
    return offset < n ? offset - n : offset % n;
}

int clUnpackedMatrix::FindBand(int offset) const {
    for (int k = 0; k < m_iBandCount; ++k) {
        if (m_offsets[k] == offset) {
            return k;
        }
    }
    return -1;
}

clUnpackedVector* clUnpackedMatrix::GetBand(int offset) {
    const int k = FindBand(offset);
    return k < 0 ? nullptr : &m_bands[k];
}

HRESULT clUnpackedMatrix::SetBands(const int* pOffsets, int count) {
    FreeBands();
    m_iBandCount = count;
    m_offsets.assign(pOffsets, pOffsets + count);
    m_bands = std::make_unique<clUnpackedVector[]>(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        const HRESULT hr =
            m_bands[k].Init(clClass::s_pd3dDevice, m_iWidth, m_iHeight, true, gfx::Format::R32F);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

void clUnpackedMatrix::FreeBands() {
    m_bands.reset();
    m_offsets.clear();
    m_iBandCount = 0;
}

void clUnpackedMatrix::Multiply(int op, clFragmentVector* pX, clFragmentVector* pB,
                                clFragmentVector* pOut) {
    assert(pOut != pX && "a product cannot overwrite its operand");
    if (m_iBandCount == 0) {
        return;
    }
    // The first band overwrites pOut and the rest accumulate, so pOut needs no clearing. pB is
    // read after these passes and so must be a different vector from pOut.
    m_bands[0].BandProduct(pX, pOut, 1.0f, ShiftOf(m_offsets[0]));
    for (int k = 1; k < m_iBandCount; ++k) {
        m_bands[k].BandProductAdd(pX, pOut, 1.0f, ShiftOf(m_offsets[k]));
    }
    if (pB) {
        pOut->AddOrSub(op, pB, pOut, 1.0f, 1.0f);
    }
}

void clUnpackedMatrix::MultiplyAdd(int op, clFragmentVector* pX, clFragmentVector* pB,
                                   clFragmentVector* pOut) {
    assert(pOut != pX && "a product cannot overwrite its operand");
    for (int k = 0; k < m_iBandCount; ++k) {
        m_bands[k].BandProductAdd(pX, pOut, 1.0f, ShiftOf(m_offsets[k]));
    }
    if (pB) {
        pOut->AddOrSub(op, pB, pOut, 1.0f, 1.0f);
    }
}
