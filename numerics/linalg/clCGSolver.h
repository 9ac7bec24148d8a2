#pragma once
// Conjugate gradients (Hestenes-Stiefel) for A x = b with a band matrix A, every vector
// operation a pixel-shader pass. Two modes: with read-back, the two dot products of each
// iteration come to the CPU and the caller may stop early; GPU-only, the step lengths stay in
// GPU scalars and a fixed number of iterations runs without any synchronisation. x is kept
// between solves, so every solve starts from the previous solution.
//
//   r = b - A x;  p = r;  rho = r.r
//   repeat:  q = A p;  alpha = rho / p.q;  x += alpha p;  r -= alpha q;
//            rho' = r.r;  beta = rho' / rho;  p = r + beta p;  rho = rho'
//
// A zero divisor gives a step of 0 in both modes, so a system already at rest (b = A x, r = 0)
// stays at rest instead of turning into NaN.
#include "numerics/linalg/clFloat.h"
#include "numerics/linalg/clUnpackedMatrix.h"
#include "numerics/linalg/clUnpackedVector.h"

class clCGSolver : public clClass {
public:
    /// Takes ownership of A, x and b; p, q, r and the scalars are made here.
    clCGSolver(clUnpackedMatrix* pA, clUnpackedVector* pX, clUnpackedVector* pB);
    ~clCGSolver() override;

    const char* GetName() const override { return "clCGSolver"; }

    /// r := b - A x, p := r; returns r.r (read back).
    float InitResidual();
    /// One iteration from rho = r.r with both dot products read back; returns the new r.r.
    float Iterate(float rho);
    /// As InitResidual, with r.r kept in the scalar rho.
    void InitResidualGPU();
    /// One iteration without read-back.
    void IterateGPU();

    clUnpackedMatrix* GetA() const { return m_pA; }
    clUnpackedVector* GetX() const { return m_pX; }
    clUnpackedVector* GetB() const { return m_pB; }
    clUnpackedVector* GetR() const { return m_pR; }
    clUnpackedVector* GetP() const { return m_pP; }
    clFloat* GetRho() const { return m_pRho; }

private:
    clUnpackedMatrix* m_pA;
    clUnpackedVector* m_pX;
    clUnpackedVector* m_pB;
    clUnpackedVector* m_pP;
    clUnpackedVector* m_pQ;
    clUnpackedVector* m_pR;
    clFloat* m_pRho;
    clFloat* m_pAlpha;
    clFloat* m_pBeta;
    clFloat* m_pPQ;
    clFloat* m_pRhoNew;
    int m_iWidth;
    int m_iHeight;
};

/// InitResidual, then iterations while fewer than `max` ran and r.r > eps; returns the count.
int SolveWithReadBack(clCGSolver& solver, int max, float eps);
/// InitResidualGPU, then exactly `max` iterations without read-back; returns max.
int SolveOnGPU(clCGSolver& solver, int max);
