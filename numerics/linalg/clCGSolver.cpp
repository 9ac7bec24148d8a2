/*
 * Runs conjugate gradients on GPU vectors, with the step lengths computed either on the CPU or in
 * clFloat scalars. Both ways share x, r, p and q, but m_pRho is updated only by the GPU calls, so
 * IterateGPU has to follow InitResidualGPU or another IterateGPU.
 */
#include "numerics/linalg/clCGSolver.h"

#include <utility>

namespace {

float DivOrZero(float a, float b) { return b == 0.0f ? 0.0f : a / b; }

} // namespace

clCGSolver::clCGSolver(clUnpackedMatrix* pA, clUnpackedVector* pX, clUnpackedVector* pB)
    : m_pA(pA), m_pX(pX), m_pB(pB), m_iWidth(pB->GetWidth()), m_iHeight(pB->GetHeight()) {
    gfx::Device* d = clClass::s_pd3dDevice;
    // The work vectors are made on the shared device, so clClass::InitContext has to come before
    // any solver.
    m_pP = new clUnpackedVector(d, m_iWidth, m_iHeight);
    m_pQ = new clUnpackedVector(d, m_iWidth, m_iHeight);
    m_pR = new clUnpackedVector(d, m_iWidth, m_iHeight);
    for (clFloat** s : {&m_pRho, &m_pAlpha, &m_pBeta, &m_pPQ, &m_pRhoNew}) {
        *s = new clFloat();
        (*s)->Set(0.0f);
    }
}

// Deletes A, x and b as well, so they must be separate objects made with new.
clCGSolver::~clCGSolver() {
    delete m_pB;
    delete m_pP;
    delete m_pQ;
    delete m_pR;
    delete m_pX;
    delete m_pA;
    delete m_pRho;
    delete m_pAlpha;
    delete m_pBeta;
    delete m_pPQ;
    delete m_pRhoNew;
}

float clCGSolver::InitResidual() {
    m_pA->Multiply(2, m_pX, m_pB, m_pR); // r = A x - b
    m_pR->Scale(-1.0f);                  // r = b - A x
    m_pP->CopyFrom(m_pR);
    return m_pR->Dot(m_pR);
}

float clCGSolver::Iterate(float rho) {
    m_pA->Multiply(0, m_pP, nullptr, m_pQ);
    const float alpha = DivOrZero(rho, m_pP->Dot(m_pQ));
    m_pX->Add(m_pP, m_pX, 1.0f, alpha);
    m_pR->Sub(m_pQ, m_pR, 1.0f, alpha);
    const float rhoNew = m_pR->Dot(m_pR);
    // This replaces the old p, so the update of x has to come before it.
    m_pR->Add(m_pP, m_pP, 1.0f, DivOrZero(rhoNew, rho));
    return rhoNew;
}

void clCGSolver::InitResidualGPU() {
    m_pA->Multiply(2, m_pX, m_pB, m_pR);
    m_pR->Scale(-1.0f);
    m_pP->CopyFrom(m_pR);
    m_pR->DotInto(m_pR, m_pRho);
}

void clCGSolver::IterateGPU() {
    m_pA->Multiply(0, m_pP, nullptr, m_pQ);
    m_pP->DotInto(m_pQ, m_pPQ);
    m_pRho->DivZTo(m_pPQ, m_pAlpha, 1.0f, 1.0f);
    m_pX->AddScaledBy(m_pP, m_pX, 1.0f, m_pAlpha);
    m_pR->SubScaledBy(m_pQ, m_pR, 1.0f, m_pAlpha);
    m_pR->DotInto(m_pR, m_pRhoNew);
    m_pRhoNew->DivZTo(m_pRho, m_pBeta, 1.0f, 1.0f);
    m_pR->AddScaledBy(m_pP, m_pP, 1.0f, m_pBeta);
    // Exchanging the pointers makes the new r.r the next rho without a copy, and the old one is
    // overwritten in the next iteration. beta needs both values, so the swap comes last. A pointer
    // taken from GetRho earlier no longer names rho afterwards.
    std::swap(m_pRho, m_pRhoNew);
}

int SolveWithReadBack(clCGSolver& solver, int max, float eps) {
    float rho = solver.InitResidual();
    int count = 0;
    while (count < max && rho > eps) {
        rho = solver.Iterate(rho);
        ++count;
    }
    return count;
}

int SolveOnGPU(clCGSolver& solver, int max) {
    solver.InitResidualGPU();
    for (int k = 0; k < max; ++k) {
        solver.IterateGPU();
    }
    return max < 0 ? 0 : max;
}
