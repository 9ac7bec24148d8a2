// Velocity passes of the 2D Navier-Stokes solver on its staggered grid. A velocity texel (i, j)
// holds (u, v, F, G): u on the face between columns i and i+1, v on the face between rows j and
// j+1 (row 0 is the top), F and G the tentative velocities at the same faces. Every pass
// addresses texels by their integer coordinates (gl_FragCoord), so the half-texel offsets of the
// quads' texture coordinates never enter the arithmetic. The texel-size parameters (tsx, tsx13,
// ...) are accepted for the callers' interface; the passes take the grid size from the texture.
//
// Obstacles: the first channel of tObstacles, >= 0.5 for a solid cell. The one-cell frame
// belongs to the walls (the boundary passes), so only interior cells count as obstacles here.

#pragma parameter float4x4 mScale
#pragma parameter float    tsx
#pragma parameter float    tsy
#pragma parameter float    tsx13
#pragma parameter float    tsy13
#pragma parameter float    dx4
#pragma parameter float    dy4
#pragma parameter float    rdx2
#pragma parameter float    rdy2
#pragma parameter float    Re
#pragma parameter float    alpha
#pragma parameter float    dt
#pragma parameter float    gx
#pragma parameter float    gy
#pragma parameter float    dx
#pragma parameter float    dy
#pragma parameter float    fSSPos
#pragma parameter float    fSSType
#pragma parameter float4   f4Params
#pragma parameter float4   f4Live
#pragma parameter texture  tUVFG      filter=point address=clamp
#pragma parameter texture  tParticles filter=point address=clamp
#pragma parameter texture  tObstacles filter=point address=clamp
#pragma parameter texture  tPressure  filter=point address=clamp

#pragma technique CopyBorder
#pragma pass vs=vsGrid fs=psCopy zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#pragma technique ImpulseF
#pragma pass vs=vsGrid fs=psImpulseF zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsGrid fs=psImpulseF defines=BUOYANCY zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#pragma technique ImpulseG
#pragma pass vs=vsGrid fs=psImpulseG zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsGrid fs=psImpulseG defines=BUOYANCY zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

// Pass 0: F = u on the left and right walls; pass 1: G = v on the top and bottom walls.
#pragma technique ImpulseFGBoundary
#pragma pass vs=vsGrid fs=psWallF zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsGrid fs=psWallG zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#pragma technique ImpulseUVBoundaryObstaclesShape
#pragma pass vs=vsGrid fs=psObstacleShape zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#pragma technique ImpulseUVBoundaryObstaclesShift
#pragma pass vs=vsGrid fs=psObstacleShift zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#pragma technique ImpulseUVFGP
#pragma pass vs=vsGrid fs=psCorrect zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

// 2 x 2 maximum of |u| and |v|; f4Live.xy is the live size of the source in texels.
#pragma technique UVMax
#pragma pass vs=vsClip fs=psUVMax zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;

// Grid pixel coordinates (one unit a texel) through the grid projection.
void vsGrid() { gl_Position = mul(vec4(inPosition, 1.0), mScale); }

// A clip-space quad whose corners land on the viewport's corners (the half pixel that every
// vertex stage gets added is taken off again).
void vsClip() {
    gl_Position = vec4(inPosition.xy - vec2(dxTarget.x, -dxTarget.y), 0.0, 1.0);
}
#endif

#ifdef FRAGMENT_SHADER
ivec2 Here() { return ivec2(gl_FragCoord.xy); }
ivec2 Size() { return textureSize(tUVFG, 0); }
vec4 At(ivec2 c) { return texelFetch(tUVFG, clamp(c, ivec2(0), Size() - 1), 0); }

bool Solid(ivec2 c) {
    ivec2 n = textureSize(tObstacles, 0);
    if (c.x < 1 || c.y < 1 || c.x > n.x - 2 || c.y > n.y - 2) {
        return false;
    }
    return texelFetch(tObstacles, c, 0).x >= 0.5;
}

float Tracer(ivec2 c) { return texelFetch(tParticles, clamp(c, ivec2(0), Size() - 1), 0).x; }
float P(ivec2 c) { return texelFetch(tPressure, c, 0).x; }

float4 psCopy() { return At(Here()); }

// F = u + dt (1/Re (u_xx + u_yy) - (u^2)_x - (uv)_y + gx) on the inner u faces, donor-cell
// weighted convection (alpha), central second differences.
float4 psImpulseF() {
    ivec2 c = Here();
    vec4 t = At(c);
    if (c.x > Size().x - 3 || Solid(c) || Solid(c + ivec2(1, 0))) {
        return vec4(t.x, t.y, t.x, t.w);
    }
    float u = t.x, uE = At(c + ivec2(1, 0)).x, uW = At(c - ivec2(1, 0)).x;
    float uS = At(c + ivec2(0, 1)).x, uN = At(c - ivec2(0, 1)).x;
    float v = t.y, vE = At(c + ivec2(1, 0)).y;
    float vN = At(c - ivec2(0, 1)).y, vNE = At(c + ivec2(1, -1)).y;
    float du2dx = dx4 * ((u + uE) * (u + uE) - (uW + u) * (uW + u) +
                         alpha * (abs(u + uE) * (u - uE) - abs(uW + u) * (uW - u)));
    float duvdy = dy4 * ((v + vE) * (u + uS) - (vN + vNE) * (uN + u) +
                         alpha * (abs(v + vE) * (u - uS) - abs(vN + vNE) * (uN - u)));
    float lap = (uE - 2.0 * u + uW) * rdx2 + (uS - 2.0 * u + uN) * rdy2;
    float force = gx;
#ifdef BUOYANCY
    force += f4Params.x * f4Params.w * 0.5 * (Tracer(c) + Tracer(c + ivec2(1, 0)));
#endif
    return vec4(u, v, u + dt * (Re * lap - du2dx - duvdy + force), t.w);
}

// G likewise on the inner v faces with gy.
float4 psImpulseG() {
    ivec2 c = Here();
    vec4 t = At(c);
    if (c.y > Size().y - 3 || Solid(c) || Solid(c + ivec2(0, 1))) {
        return vec4(t.x, t.y, t.z, t.y);
    }
    float v = t.y, vS = At(c + ivec2(0, 1)).y, vN = At(c - ivec2(0, 1)).y;
    float vE = At(c + ivec2(1, 0)).y, vW = At(c - ivec2(1, 0)).y;
    float u = t.x, uS = At(c + ivec2(0, 1)).x;
    float uW = At(c - ivec2(1, 0)).x, uSW = At(c + ivec2(-1, 1)).x;
    float duvdx = dx4 * ((u + uS) * (v + vE) - (uW + uSW) * (vW + v) +
                         alpha * (abs(u + uS) * (v - vE) - abs(uW + uSW) * (vW - v)));
    float dv2dy = dy4 * ((v + vS) * (v + vS) - (vN + v) * (vN + v) +
                         alpha * (abs(v + vS) * (v - vS) - abs(vN + v) * (vN - v)));
    float lap = (vE - 2.0 * v + vW) * rdx2 + (vS - 2.0 * v + vN) * rdy2;
    float force = gy;
#ifdef BUOYANCY
    force += f4Params.y * f4Params.w * 0.5 * (Tracer(c) + Tracer(c + ivec2(0, 1)));
#endif
    return vec4(u, v, t.z, v + dt * (Re * lap - duvdx - dv2dy + force));
}

float4 psWallF() {
    vec4 t = At(Here());
    return vec4(t.x, t.y, t.x, t.w);
}

float4 psWallG() {
    vec4 t = At(Here());
    return vec4(t.x, t.y, t.z, t.y);
}

// No flow through obstacle faces: u (v) is 0 on a face between a solid and a fluid cell.
float4 psObstacleShape() {
    ivec2 c = Here();
    vec4 t = At(c);
    bool s = Solid(c);
    if (c.x <= Size().x - 3 && s != Solid(c + ivec2(1, 0))) {
        t.x = 0.0;
    }
    if (c.y <= Size().y - 3 && s != Solid(c + ivec2(0, 1))) {
        t.y = 0.0;
    }
    return t;
}

bool FluidUFace(ivec2 c) { return !Solid(c) && !Solid(c + ivec2(1, 0)); }
bool FluidVFace(ivec2 c) { return !Solid(c) && !Solid(c + ivec2(0, 1)); }

// No slip along obstacle walls: a face inside an obstacle takes the negated tangential velocity
// of the fluid faces next to it (their mean when there are two), so the wall itself is at rest.
float4 psObstacleShift() {
    ivec2 c = Here();
    vec4 t = At(c);
    if (Solid(c) && Solid(c + ivec2(1, 0))) {
        float sum = 0.0, n = 0.0;
        if (FluidUFace(c - ivec2(0, 1))) { sum += At(c - ivec2(0, 1)).x; n += 1.0; }
        if (FluidUFace(c + ivec2(0, 1))) { sum += At(c + ivec2(0, 1)).x; n += 1.0; }
        t.x = n > 0.0 ? -sum / n : 0.0;
    }
    if (Solid(c) && Solid(c + ivec2(0, 1))) {
        float sum = 0.0, n = 0.0;
        if (FluidVFace(c - ivec2(1, 0))) { sum += At(c - ivec2(1, 0)).y; n += 1.0; }
        if (FluidVFace(c + ivec2(1, 0))) { sum += At(c + ivec2(1, 0)).y; n += 1.0; }
        t.y = n > 0.0 ? -sum / n : 0.0;
    }
    return t;
}

// u = F - dt/dx (p(i+1) - p(i)) on the inner fluid faces ("dx" = dt/dx, "dy" = dt/dy); every
// other face keeps F, which the earlier passes set to the wall or obstacle value.
float4 psCorrect() {
    ivec2 c = Here();
    vec4 t = At(c);
    float u = t.z, v = t.w;
    if (c.x <= Size().x - 3 && FluidUFace(c)) {
        u -= dx * (P(c + ivec2(1, 0)) - P(c));
    }
    if (c.y <= Size().y - 3 && FluidVFace(c)) {
        v -= dy * (P(c + ivec2(0, 1)) - P(c));
    }
    return vec4(u, v, t.z, t.w);
}

float4 psUVMax() {
    ivec2 s = 2 * Here();
    ivec2 live = ivec2(f4Live.xy);
    vec2 m = abs(texelFetch(tUVFG, s, 0).xy);
    if (s.x + 1 < live.x) {
        m = max(m, abs(texelFetch(tUVFG, s + ivec2(1, 0), 0).xy));
    }
    if (s.y + 1 < live.y) {
        m = max(m, abs(texelFetch(tUVFG, s + ivec2(0, 1), 0).xy));
        if (s.x + 1 < live.x) {
            m = max(m, abs(texelFetch(tUVFG, s + ivec2(1, 1), 0).xy));
        }
    }
    return vec4(m, 0.0, 1.0);
}
#endif
