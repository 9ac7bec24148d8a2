// Right-hand side of the pressure equation of the 2D Navier-Stokes solver, one value per cell
// into an R32F vector of the grid's size: (1/dt) ((F(i) - F(i-1)) / dx + (G(j) - G(j-1)) / dy)
// in every fluid cell of the interior ("dt" = 1/dt, "dx" = 1/dx, "dy" = 1/dy), 0 in obstacle
// cells (whose pressure is decoupled). Texels are addressed by their integer coordinates.

#pragma parameter float4x4 mScale
#pragma parameter float    tsx
#pragma parameter float    tsy
#pragma parameter float    dt
#pragma parameter float    dx
#pragma parameter float    dy
#pragma parameter texture  tUVFG      filter=point address=clamp
#pragma parameter texture  tObstacles filter=point address=clamp

#pragma technique PressureRightSide
#pragma pass vs=vsGrid fs=psRightSide zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
void vsGrid() { gl_Position = mul(vec4(inPosition, 1.0), mScale); }
#endif

#ifdef FRAGMENT_SHADER
float4 psRightSide() {
    ivec2 c = ivec2(gl_FragCoord.xy);
    if (texelFetch(tObstacles, c, 0).x >= 0.5) {
        return vec4(0.0, 0.0, 0.0, 1.0);
    }
    vec4 t = texelFetch(tUVFG, c, 0);
    float fW = texelFetch(tUVFG, c - ivec2(1, 0), 0).z;
    float gN = texelFetch(tUVFG, c - ivec2(0, 1), 0).w;
    return vec4(dt * ((t.z - fW) * dx + (t.w - gN) * dy), 0.0, 0.0, 1.0);
}
#endif
