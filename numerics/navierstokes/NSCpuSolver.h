#pragma once
// A one-thread CPU copy of NavierStokes2D's discrete scheme, pass by pass (boundaries,
// obstacles, F, G, wall values, right-hand side, CG, correction), for the tests and the
// benchmark. Optionally it rounds the velocity texels to half floats after every pass as the
// GPU's 16-bit textures do, and runs CG for the same iteration limit and stop rule.
#include <array>
#include <cstdint>
#include <vector>

#include "numerics/navierstokes/NS2DData.h"

class NSCpuSolver {
public:
    /// Takes the scene's parameters, walls and obstacles from `data` (derived values current).
    explicit NSCpuSolver(const NS2DData& data);

    /// Restarts from the initial velocity with zero pressure.
    void Reset();
    /// One time step without the tracer; returns the CG iterations made.
    int Step();

    /// Round every stored velocity value to a half float (as the GPU textures do).
    bool m_bRoundHalf = false;
    /// With m_bRoundHalf: convert towards zero instead of to the nearest half (as llvmpipe's
    /// render targets do).
    bool m_bTruncateHalf = false;
    /// Solve the pressure with the boundary ring as unknowns and zero outside (the plain
    /// five-point matrix over the whole texture) instead of the zero-gradient walls.
    bool m_bRingUnknowns = false;
    /// CG limit and stop threshold on r.r (defaults from the data).
    int m_iCGLimit;
    float m_fCGEpsilon;

    int m_iTexW, m_iTexH;
    std::vector<float> m_UVFG; ///< texW x texH x 4
    std::vector<double> m_P;   ///< texW x texH
    std::vector<double> m_Rhs; ///< texW x texH, of the last step

    /// The discrete divergence (u(i) - u(i-1)) / dx + (v(j) - v(j-1)) / dy of every interior
    /// fluid cell of a (u, v, F, G) field; 0 elsewhere.
    std::vector<double> Divergence(const std::vector<float>& uvfg) const;

private:
    float& U(std::vector<float>& f, int x, int y, int ch) const {
        return f[(std::size_t(y) * m_iTexW + x) * 4u + ch];
    }
    float Get(const std::vector<float>& f, int x, int y, int ch) const;
    bool Solid(int x, int y) const; ///< interior obstacle cells only
    void Round(std::vector<float>& f) const;
    void Boundary();
    void Obstacles();
    void Tentative();
    int Pressure();
    void Correct();

    const NS2DData& m_Data;
    std::vector<std::uint8_t> m_Fluid;
    std::array<std::vector<float>, 5> m_Bands;
};
