// External forces of the 2D Navier-Stokes solver: the emitters' pressure brush and vorticity
// confinement (f = epsilon (N x omega), N the normalised gradient of |omega|). Texels are
// addressed by their integer coordinates.
//
// tInsertPressure draws the brush quad (bw x bh texels at the grid's top-left corner, texture
// coordinates 0..1 over the brush) moved by f4Params.xy grid pixels, samples the brush turned
// by matRotation and adds fPScale times its value to the pressure (additive blending, so brushes
// that overlap in one step all count).

#pragma parameter float4x4 mScale
#pragma parameter float4   f4Params
#pragma parameter float4x4 matRotation
#pragma parameter float    fPScale
#pragma parameter float    fEpsilon
#pragma parameter texture  tParticles     filter=point address=clamp
#pragma parameter texture  tPressure      filter=point address=clamp
#pragma parameter texture  tPressureBrush filter=point address=clamp
#pragma parameter texture  tUVFG          filter=point address=clamp
#pragma parameter texture  tObstacles     filter=point address=clamp
#pragma parameter texture  tVorticity     filter=point address=clamp

#pragma technique tInsertPressure
#pragma pass vs=vsBrush fs=psBrush zenable=off zwrite=off blend=add cull=none alphatest=off colorwrite=rgba

#pragma technique tComputeVorticity
#pragma pass vs=vsGrid fs=psVorticity zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#pragma technique tApplyVorticityConfinement
#pragma pass vs=vsGrid fs=psConfine zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

VARYING vec2 vTex;

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
ATTR_TEXCOORD0 vec2 inTex;

void vsGrid() {
    gl_Position = mul(vec4(inPosition, 1.0), mScale);
    vTex = inTex;
}

void vsBrush() {
    gl_Position = mul(vec4(inPosition + vec3(f4Params.xy, 0.0), 1.0), mScale);
    vTex = inTex;
}
#endif

#ifdef FRAGMENT_SHADER
ivec2 Size() { return textureSize(tUVFG, 0); }
vec4 At(ivec2 c) { return texelFetch(tUVFG, clamp(c, ivec2(0), Size() - 1), 0); }
bool Solid(ivec2 c) { return texelFetch(tObstacles, clamp(c, ivec2(0), Size() - 1), 0).x >= 0.5; }

// The quad's texture coordinate is the left/top edge of the brush texel a pixel covers; its
// centre is turned about the brush's centre, which maps texel centres onto texel centres.
float4 psBrush() {
    vec2 centre = vTex + 0.5 / vec2(textureSize(tPressureBrush, 0));
    vec2 tc = mul(vec4(centre, 0.0, 1.0), matRotation).xy;
    return vec4(fPScale * texture(tPressureBrush, tc).x, 0.0, 0.0, 0.0);
}

vec2 CellVelocity(ivec2 c) {
    return 0.5 * vec2(At(c).x + At(c - ivec2(1, 0)).x, At(c).y + At(c - ivec2(0, 1)).y);
}

// omega = dv/dx - du/dy at the cell centre, central differences (f4Params.zw = 0.5/dx, 0.5/dy).
float4 psVorticity() {
    ivec2 c = ivec2(gl_FragCoord.xy);
    if (Solid(c)) {
        return vec4(0.0, 0.0, 0.0, 1.0);
    }
    float w = f4Params.z * (CellVelocity(c + ivec2(1, 0)).y - CellVelocity(c - ivec2(1, 0)).y) -
              f4Params.w * (CellVelocity(c + ivec2(0, 1)).x - CellVelocity(c - ivec2(0, 1)).x);
    return vec4(w, 0.0, 0.0, 1.0);
}

float W(ivec2 c) { return texelFetch(tVorticity, clamp(c, ivec2(0), Size() - 1), 0).x; }

vec2 Confinement(ivec2 c) {
    vec2 g = vec2(abs(W(c + ivec2(1, 0))) - abs(W(c - ivec2(1, 0))),
                  abs(W(c + ivec2(0, 1))) - abs(W(c - ivec2(0, 1))));
    float len = length(g);
    if (len < 1e-12 || Solid(c)) {
        return vec2(0.0);
    }
    vec2 n = g / len;
    return fEpsilon * W(c) * vec2(n.y, -n.x);
}

float4 psConfine() {
    ivec2 c = ivec2(gl_FragCoord.xy);
    vec4 t = At(c);
    ivec2 n = Size();
    if (c.x >= 1 && c.y >= 1 && c.x <= n.x - 3 && c.y <= n.y - 2 && !Solid(c) &&
        !Solid(c + ivec2(1, 0))) {
        t.x += 0.5 * (Confinement(c).x + Confinement(c + ivec2(1, 0)).x);
    }
    if (c.x >= 1 && c.y >= 1 && c.x <= n.x - 2 && c.y <= n.y - 3 && !Solid(c) &&
        !Solid(c + ivec2(0, 1))) {
        t.y += 0.5 * (Confinement(c).y + Confinement(c + ivec2(0, 1)).y);
    }
    return t;
}
#endif
