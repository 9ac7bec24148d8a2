// The particle system's own passes: drawing the particles (tDisplace, 32 passes), the per-particle
// texture passes run by the frame move (alignment, point lighting, colour extraction,
// time-dependent data) and the mini window and per-pixel lighting used for meshes.
//
// Particle textures hold one texel per particle. Texture passes draw a full-screen quad into a
// target of the particle texture's size, so the fragment's own pixel (gl_FragCoord) names the
// particle; the particle vertices carry (x / (w - 1), y / (h - 1)), which the vertex stage turns
// back into the texel (x, y). Both are exact, whatever filter the textures are sampled with.
// tDisplace does not read the vertices: a point's number in its draw plus iFirstParticle (the
// texels in the buffers drawn before) is its texel in row order, as the buffers hold them. With
// no vertex attribute to fetch, a million points draw at the speed of the position fetch.
//
// Matrices: mViewProj and mView are bound transposed for tDisplace and tGeneratePointLigthing
// (so mul(M, v) gives the row-vector product there) and plainly (mul(v, M)) everywhere else.
//
// Macros: SAMPLE_MODE (Linear or Point) filters the field texture; PS_PROFILE is accepted and
// has no meaning here.

#ifndef SAMPLE_MODE
#define SAMPLE_MODE Linear
#endif

#pragma parameter texture  tAlignPreProcess filter=point address=clamp
#pragma parameter texture  tSpriteTex filter=linear address=clamp
#pragma parameter texture  tColors filter=point address=clamp
#pragma parameter float4x4 mView
#pragma parameter float    g_fAtlasStride
#pragma parameter float    g_fPartScale
#pragma parameter float4x4 mViewProj
#pragma parameter float4   fPartParams
#pragma parameter texture  tParticlePos filter=point address=clamp
#pragma parameter int      iFirstParticle
#pragma parameter texture  tMinWinTexture filter=linear address=clamp
#pragma parameter texture  tPartDirection filter=point address=clamp
#pragma parameter texture  tParticleTimeDependent filter=point address=clamp
#pragma parameter float    fTransparency
#pragma parameter texture  tReflectTexture filter=linear address=clamp
#pragma parameter texture  tVField type=3d filter=SAMPLE_MODE address=clamp
#pragma parameter float    fStepSize
#pragma parameter texture  tTranferFunc filter=linear address=clamp
#pragma parameter float4   vMatColorAmb
#pragma parameter float4   vMatColorDiff
#pragma parameter float4   vMatColorSpec
#pragma parameter float4   vLightPos
#pragma parameter float4x4 mViewInvTrans

// The advection of the 3D vector-field project (tAdvect3D).
#pragma parameter float4x4 startMatrix
#pragma parameter texture  tVField3D type=3d filter=SAMPLE_MODE address=clamp
#pragma parameter float4   vFieldScale
#pragma parameter texture  tStartPos filter=point address=clamp
#pragma parameter float4   f4FieldSize
#pragma parameter float    fMaxError

// Pass p of tDisplace: p = point sprites + 2 use colour + 4 aligned sprites + 8 position colour
// + 16 colour palette.
#pragma technique tDisplace
#pragma pass vs=vsDisplace fs=psDisplace zenable=on cull=none blend=alpha alphafunc=greater alpharef=0
#pragma pass vs=vsDisplace fs=psDisplace defines=SPRITES zenable=on cull=none blend=alpha alphafunc=greater alpharef=0 pointsprite=on pointsizemax=1024
#pragma pass vs=vsDisplace fs=psDisplace defines=USE_COLOR zenable=on cull=none blend=alpha alphafunc=greater alpharef=0
#pragma pass vs=vsDisplace fs=psDisplace defines=SPRITES,USE_COLOR zenable=on cull=none blend=alpha alphafunc=greater alpharef=0 pointsprite=on pointsizemax=1024
#pragma pass vs=vsDisplace fs=psDisplace defines=ALIGNED zenable=on cull=none blend=alpha alphafunc=greater alpharef=0
#pragma pass vs=vsDisplace fs=psDisplace defines=SPRITES,ALIGNED zenable=on cull=none blend=alpha alphafunc=greater alpharef=0 pointsprite=on pointsizemax=1024
#pragma pass vs=vsDisplace fs=psDisplace defines=USE_COLOR,ALIGNED zenable=on cull=none blend=alpha alphafunc=greater alpharef=0
#pragma pass vs=vsDisplace fs=psDisplace defines=SPRITES,USE_COLOR,ALIGNED zenable=on cull=none blend=alpha alphafunc=greater alpharef=0 pointsprite=on pointsizemax=1024
#pragma pass vs=vsDisplace fs=psDisplace defines=POSITION_COLOR zenable=on cull=none blend=alpha alphafunc=greater alpharef=0
#pragma pass vs=vsDisplace fs=psDisplace defines=SPRITES,POSITION_COLOR zenable=on cull=none blend=alpha alphafunc=greater alpharef=0 pointsprite=on pointsizemax=1024
#pragma pass vs=vsDisplace fs=psDisplace defines=USE_COLOR,POSITION_COLOR zenable=on cull=none blend=alpha alphafunc=greater alpharef=0
#pragma pass vs=vsDisplace fs=psDisplace defines=SPRITES,USE_COLOR,POSITION_COLOR zenable=on cull=none blend=alpha alphafunc=greater alpharef=0 pointsprite=on pointsizemax=1024
#pragma pass vs=vsDisplace fs=psDisplace defines=ALIGNED,POSITION_COLOR zenable=on cull=none blend=alpha alphafunc=greater alpharef=0
#pragma pass vs=vsDisplace fs=psDisplace defines=SPRITES,ALIGNED,POSITION_COLOR zenable=on cull=none blend=alpha alphafunc=greater alpharef=0 pointsprite=on pointsizemax=1024
#pragma pass vs=vsDisplace fs=psDisplace defines=USE_COLOR,ALIGNED,POSITION_COLOR zenable=on cull=none blend=alpha alphafunc=greater alpharef=0
#pragma pass vs=vsDisplace fs=psDisplace defines=SPRITES,USE_COLOR,ALIGNED,POSITION_COLOR zenable=on cull=none blend=alpha alphafunc=greater alpharef=0 pointsprite=on pointsizemax=1024
#pragma pass vs=vsDisplace fs=psDisplace defines=PALETTE zenable=on cull=none blend=alpha alphafunc=greater alpharef=0
#pragma pass vs=vsDisplace fs=psDisplace defines=SPRITES,PALETTE zenable=on cull=none blend=alpha alphafunc=greater alpharef=0 pointsprite=on pointsizemax=1024
#pragma pass vs=vsDisplace fs=psDisplace defines=USE_COLOR,PALETTE zenable=on cull=none blend=alpha alphafunc=greater alpharef=0
#pragma pass vs=vsDisplace fs=psDisplace defines=SPRITES,USE_COLOR,PALETTE zenable=on cull=none blend=alpha alphafunc=greater alpharef=0 pointsprite=on pointsizemax=1024
#pragma pass vs=vsDisplace fs=psDisplace defines=ALIGNED,PALETTE zenable=on cull=none blend=alpha alphafunc=greater alpharef=0
#pragma pass vs=vsDisplace fs=psDisplace defines=SPRITES,ALIGNED,PALETTE zenable=on cull=none blend=alpha alphafunc=greater alpharef=0 pointsprite=on pointsizemax=1024
#pragma pass vs=vsDisplace fs=psDisplace defines=USE_COLOR,ALIGNED,PALETTE zenable=on cull=none blend=alpha alphafunc=greater alpharef=0
#pragma pass vs=vsDisplace fs=psDisplace defines=SPRITES,USE_COLOR,ALIGNED,PALETTE zenable=on cull=none blend=alpha alphafunc=greater alpharef=0 pointsprite=on pointsizemax=1024
#pragma pass vs=vsDisplace fs=psDisplace defines=POSITION_COLOR,PALETTE zenable=on cull=none blend=alpha alphafunc=greater alpharef=0
#pragma pass vs=vsDisplace fs=psDisplace defines=SPRITES,POSITION_COLOR,PALETTE zenable=on cull=none blend=alpha alphafunc=greater alpharef=0 pointsprite=on pointsizemax=1024
#pragma pass vs=vsDisplace fs=psDisplace defines=USE_COLOR,POSITION_COLOR,PALETTE zenable=on cull=none blend=alpha alphafunc=greater alpharef=0
#pragma pass vs=vsDisplace fs=psDisplace defines=SPRITES,USE_COLOR,POSITION_COLOR,PALETTE zenable=on cull=none blend=alpha alphafunc=greater alpharef=0 pointsprite=on pointsizemax=1024
#pragma pass vs=vsDisplace fs=psDisplace defines=ALIGNED,POSITION_COLOR,PALETTE zenable=on cull=none blend=alpha alphafunc=greater alpharef=0
#pragma pass vs=vsDisplace fs=psDisplace defines=SPRITES,ALIGNED,POSITION_COLOR,PALETTE zenable=on cull=none blend=alpha alphafunc=greater alpharef=0 pointsprite=on pointsizemax=1024
#pragma pass vs=vsDisplace fs=psDisplace defines=USE_COLOR,ALIGNED,POSITION_COLOR,PALETTE zenable=on cull=none blend=alpha alphafunc=greater alpharef=0
#pragma pass vs=vsDisplace fs=psDisplace defines=SPRITES,USE_COLOR,ALIGNED,POSITION_COLOR,PALETTE zenable=on cull=none blend=alpha alphafunc=greater alpharef=0 pointsprite=on pointsizemax=1024

// Advection through a 3D field texture: pass 0 Euler, 2 embedded Runge-Kutta 3(2), 4 the same
// with the truncation error in w (for tExtractColors); one more writes directions as target 1.
#pragma technique tAdvect3D
#pragma pass vs=vsQuad fs=psAdvect3D defines=EULER zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect3DDir targets=2 defines=EULER zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect3D defines=RK32 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect3DDir targets=2 defines=RK32 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect3D defines=RK32,RK32ERROR zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect3DDir targets=2 defines=RK32,RK32ERROR zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect3DDir targets=2 defines=EULER,WAVE zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect3DDir targets=2 defines=RK32,WAVE zenable=off zwrite=off cull=none blend=off

#pragma technique tMiniWin
#pragma pass vs=vsMiniWin fs=psMiniWin zenable=off zwrite=off cull=none blend=off
#pragma technique tMiniWinPoint
#pragma pass vs=vsMiniWin fs=psMiniWin defines=POINT_LOOKUP zenable=off zwrite=off cull=none blend=off

#pragma technique tGeneratePointLigthing
#pragma pass vs=vsQuad fs=psPointLighting zenable=off zwrite=off cull=none blend=off

#pragma technique tPreProcessAlignment
#pragma pass vs=vsQuad fs=psAlignment zenable=off zwrite=off cull=none blend=off

// Pass 0: colours from the truncation error that the advection left in w of the new positions.
// Pass 1: writes w of the new positions only (the remaining life, from the previous positions);
// particles that the advection returned to their start keep the life it wrote.
#pragma technique tExtractColors
#pragma pass vs=vsQuad fs=psErrorColor zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psRestoreLife zenable=off zwrite=off cull=none blend=off colorwrite=a

#pragma technique tComputeTimeDependentData
#pragma pass vs=vsQuad fs=psTimeDependent zenable=off zwrite=off cull=none blend=off
#pragma technique tCopyTDV2ColorTex
#pragma pass vs=vsQuad fs=psTimeDependentColor defines=TD_VELOCITY zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psTimeDependentColor defines=TD_ACCELERATION zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psTimeDependentColor defines=TD_WAVE zenable=off zwrite=off cull=none blend=off

#pragma technique tPerPixelLighting
#pragma pass vs=vsLighting fs=psLighting zenable=on zwrite=on cull=none blend=off

// ---- shared -------------------------------------------------------------------------------

// The texel of a particle texture addressed by (x / (w - 1), y / (h - 1)).
ivec2 ParticleTexel(sampler2D s, vec2 uv) {
    ivec2 size = textureSize(s, 0);
    ivec2 t = ivec2(floor(uv * vec2(max(size - 1, ivec2(0))) + 0.5));
    return clamp(t, ivec2(0), size - 1);
}

float Luminance(vec3 c) { return dot(c, vec3(1.0 / 3.0)); }

// Truncation error (voxels) to colour against the error bound fMaxError: green for no error,
// red at the bound and above.
vec4 ErrorColor(float e) {
    float t = saturate(e / max(fMaxError, 1e-12));
    return vec4(t, 1.0 - t, 0.0, 1.0);
}

VARYING vec2 vTex;

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
ATTR_TEXCOORD0 vec2 inTex;
ATTR_NORMAL vec3 inNormal;

void vsQuad() {
    gl_Position = vec4(inPosition, 1.0);
    vTex = inTex;
}
#endif

// ---- tDisplace: the particles as points or sprites ----------------------------------------

flat VARYING vec4 vColor;
#ifdef ALIGNED
VARYING vec4 vAlign; // atlas cell (u, v of its top left corner), (cos, sin) of the screen turn
#endif

#ifdef VERTEX_SHADER
void vsDisplace() {
    // Particle textures have sides of powers of two: the texel by shifts, not divisions.
    int index = gl_VertexID + iFirstParticle;
    int width = textureSize(tParticlePos, 0).x;
    ivec2 t = ivec2(index & (width - 1), index >> findMSB(width));
    vec4 pos = texelFetch(tParticlePos, t, 0);
    gl_Position = mul(mViewProj, vec4(pos.xyz, 1.0));

    vec4 c = vec4(1.0);
#ifdef USE_COLOR
    c = texelFetch(tColors, t, 0);
#endif
#ifdef POSITION_COLOR
    c.rgb = saturate(pos.xyz);
#endif
#ifdef PALETTE
    vec4 tf = textureLod(tTranferFunc, vec2(Luminance(c.rgb), 0.5), 0.0);
    c = vec4(tf.rgb, c.a * tf.a);
#endif
    vColor = c;

#ifdef ALIGNED
    vAlign = texelFetch(tAlignPreProcess, t, 0);
#endif

#ifdef SPRITES
    // Perspective size: fPartParams.x pixels at clip w = 1, at most the largest point size.
    float size = fPartParams.x / max(gl_Position.w, 1e-4);
#ifdef ALIGNED
    size *= g_fPartScale;
#endif
    float largest = fPartParams.y > 0.0 ? fPartParams.y : fPartParams.x;
    gl_PointSize = clamp(size, 1.0, max(largest, 1.0));
#else
    gl_PointSize = 1.0;
#endif
}
#endif

#ifdef FRAGMENT_SHADER
vec4 psDisplace() {
    vec4 c = vColor;
#ifdef SPRITES
    vec2 q = gl_PointCoord - 0.5; // x right, y down
#ifdef ALIGNED
    // Turn the sprite so that the atlas view, which points to the left of its cell, points
    // along the particle's direction on the screen.
    vec2 r = vec2(q.x * vAlign.z + q.y * vAlign.w, -q.x * vAlign.w + q.y * vAlign.z) + 0.5;
    if (any(lessThan(r, vec2(0.0))) || any(greaterThan(r, vec2(1.0)))) {
        discard;
    }
    vec4 s = textureLod(tSpriteTex, vAlign.xy + r * g_fAtlasStride, 0.0);
#else
    vec4 s = texture(tSpriteTex, q + 0.5);
#endif
    c *= s;
#endif
    c.a *= fTransparency;
    return c;
}
#endif

// ---- mini window ----------------------------------------------------------------------------

#ifdef VERTEX_SHADER
void vsMiniWin() {
    gl_Position = mul(vec4(inPosition, 1.0), mViewProj);
    vTex = inTex;
}
#endif

#ifdef FRAGMENT_SHADER
vec4 psMiniWin() {
#ifdef POINT_LOOKUP
    ivec2 size = textureSize(tMinWinTexture, 0);
    ivec2 t = clamp(ivec2(floor(vTex * vec2(size))), ivec2(0), size - 1);
    return texelFetch(tMinWinTexture, t, 0);
#else
    return texture(tMinWinTexture, vTex);
#endif
}
#endif

// ---- per-particle texture passes -----------------------------------------------------------

#ifdef FRAGMENT_SHADER
ivec2 FragTexel() { return ivec2(gl_FragCoord.xy); }

// Line lighting through the reflect table: row from the light, column from the eye, both
// against the particle's direction in view space (head light slightly above and to the right).
vec4 psPointLighting() {
    vec4 dir = texelFetch(tPartDirection, FragTexel(), 0);
    vec3 d = mul(mView, vec4(dir.xyz, 0.0)).xyz;
    float len = length(d);
    d = len > 0.0 ? d / len : vec3(1.0, 0.0, 0.0);
    const vec3 toLight = normalize(vec3(0.5, 0.5, -1.0));
    const vec3 toEye = vec3(0.0, 0.0, -1.0);
    float a = dot(d, toLight);
    float b = dot(d, toEye);
    vec4 lit = textureLod(tReflectTexture, vec2(b, a) * 0.5 + 0.5, 0.0);
    return vec4(lit.rgb, 1.0);
}

// Atlas view of each particle. Column i shows the mesh's axis at the angle i pi / N to the
// direction towards the viewer; row j shortens it to 1 - j / N (rows from the particle's speed,
// full length from speed 1 on); (cos, sin) turn the sprite's left onto the screen direction.
//    u of the cell = i / N, v of its top = 1 - (j + 1) / N.
vec4 psAlignment() {
    vec4 dir = texelFetch(tPartDirection, FragTexel(), 0);
    float n = max(floor(1.0 / max(g_fAtlasStride, 1e-6) + 0.5), 1.0);
    vec3 d = mul(vec4(dir.xyz, 0.0), mView).xyz;
    float len = length(d);
    d = len > 0.0 ? d / len : vec3(1.0, 0.0, 0.0);
    float angle = acos(clamp(-d.z, -1.0, 1.0));
    float column = clamp(floor(angle / (3.14159265 / n) + 0.5), 0.0, n - 1.0);
    float row = clamp(floor((1.0 - saturate(dir.w)) * n + 0.5), 0.0, n - 1.0);
    vec2 screen = vec2(d.x, -d.y); // y down, like the sprite's coordinates
    float sl = length(screen);
    vec2 cs = sl > 1e-6 ? screen / sl : vec2(1.0, 0.0);
    return vec4(column / n, 1.0 - (row + 1.0) / n, cs);
}

vec4 psErrorColor() {
    return ErrorColor(texelFetch(tParticlePos, FragTexel(), 0).w);
}

vec4 psRestoreLife() {
    float life = texelFetch(tParticlePos, FragTexel(), 0).w - 1.0 / max(fPartParams.z, 1.0);
    if (life <= 0.0) {
        discard;
    }
    return vec4(0.0, 0.0, 0.0, life);
}

// ---- time-dependent particle colours ------------------------------------------------------
// The second output of an advection (the direction texture) holds the unit direction in xyz
// and in w the speed (texture space per unit time); the wave-classification passes 6 and 7 of
// tAdvect3D / tAdvect3DLerp write instead w = r, the relative change in time of the field's
// speed at the particle, (|v_B| - |v_A|) / max(|v_A|, |v_B|) in [-1, 1] (0 in a still field).
// A restarted particle has the direction (0, 0, 0, 0).
// The record (tParticleTimeDependent, one A32B32G32R32F texel per particle), written by
// tComputeTimeDependentData from the previous record and the new direction texel d:
//   x  d.w, the value of this step (speed, or r);
//   y  (d.w - previous x) / fStepSize, its change per unit time, 0 without a previous step;
//   z  1 when the record holds a step, 0 after a restart (so no jump is taken for a change);
//   w  0.
// tCopyTDV2ColorTex turns it into the particle colour on the ramp blue - green - red:
//   pass 0 "Velocity":      t = s / (s + 1), s = x * max(f4FieldSize) (voxels per unit time);
//   pass 1 "Acceleration":  t = 0.5 + 0.5 a / (|a| + 1), a = y * max(f4FieldSize): slowing
//                           particles blue, steady green, speeding red;
//   pass 2 "Wave classification": x > 0.05 red (the field grows), x < -0.05 blue (it fades),
//                           otherwise green.
// A CPU copy: tests/projects/ParticleSystem3DSeqColorTest.cpp.
vec4 psTimeDependent() {
    ivec2 t = FragTexel();
    vec4 prev = texelFetch(tParticleTimeDependent, t, 0);
    vec4 d = texelFetch(tPartDirection, t, 0);
    if (d == vec4(0.0)) {
        return vec4(0.0);
    }
    float change = prev.z > 0.5 ? (d.w - prev.x) / max(fStepSize, 1e-6) : 0.0;
    return vec4(d.w, change, 1.0, 0.0);
}

vec3 TimeDependentRamp(float t) {
    t = saturate(t);
    return t < 0.5 ? mix(vec3(0.0, 0.0, 1.0), vec3(0.0, 1.0, 0.0), 2.0 * t)
                   : mix(vec3(0.0, 1.0, 0.0), vec3(1.0, 0.0, 0.0), 2.0 * t - 1.0);
}

vec4 psTimeDependentColor() {
    vec4 td = texelFetch(tParticleTimeDependent, FragTexel(), 0);
    float cells = max(max(f4FieldSize.x, f4FieldSize.y), f4FieldSize.z);
    float t = 0.5;
#ifdef TD_VELOCITY
    float s = max(td.x, 0.0) * cells;
    t = s / (s + 1.0);
#endif
#ifdef TD_ACCELERATION
    float a = td.y * cells;
    t = 0.5 + 0.5 * a / (abs(a) + 1.0);
#endif
#ifdef TD_WAVE
    t = td.x > 0.05 ? 1.0 : (td.x < -0.05 ? 0.0 : 0.5);
#endif
    return vec4(TimeDependentRamp(t), 1.0);
}
#endif

// ---- tAdvect3D: particles through a 3D field ----------------------------------------------
// Positions live in the field's texture space [0, 1]^3; the field holds velocities in voxels per
// unit time, so a step moves by h v / f4FieldSize. w is the remaining life: each step takes
// 1 / fPartParams.z off it, and a particle whose life has run out, or that has left the field,
// returns to its start record (tStartPos) through startMatrix with its lifetime factor.

#ifdef FRAGMENT_SHADER
// vFieldScale.xyz: the user's scale of each velocity component ("Field Scale").
vec3 Field3D(vec3 p) {
#ifdef LERP
    vec3 v = mix(textureLod(tVField3D, p, 0.0).xyz, textureLod(tVField3D2, p, 0.0).xyz, fLerpFac);
#else
    vec3 v = textureLod(tVField3D, p, 0.0).xyz;
#endif
    return vFieldScale.xyz * v / max(f4FieldSize.xyz, vec3(1e-6));
}

void Advect3D(out vec4 pos, out vec4 dir) {
    ivec2 t = FragTexel();
    vec4 cur = texelFetch(tParticlePos, t, 0);
    float h = fStepSize;
    float life = cur.w - 1.0 / max(fPartParams.z, 1e-6);
    bool outside = any(lessThan(cur.xyz, vec3(0.0))) || any(greaterThan(cur.xyz, vec3(1.0)));
    if (life <= 0.0 || outside) {
        vec4 s = texelFetch(tStartPos, t, 0);
        pos = vec4(mul(vec4(s.xyz, 1.0), startMatrix).xyz, s.w);
        dir = vec4(0.0);
        return;
    }
    vec3 p = cur.xyz;
    vec3 next = p; // every pass compiles this body, also those without an integrator
    float err = 0.0;
#ifdef EULER
    next = p + h * Field3D(p);
#endif
#ifdef RK32
    // Bogacki-Shampine: third order, with the second-order companion for the error.
    vec3 k1 = Field3D(p);
    vec3 k2 = Field3D(p + (0.5 * h) * k1);
    vec3 k3 = Field3D(p + (0.75 * h) * k2);
    vec3 p3 = p + h * ((2.0 / 9.0) * k1 + (1.0 / 3.0) * k2 + (4.0 / 9.0) * k3);
    vec3 k4 = Field3D(p3);
    vec3 p2 = p + h * ((7.0 / 24.0) * k1 + 0.25 * k2 + (1.0 / 3.0) * k3 + 0.125 * k4);
    err = length((p3 - p2) * f4FieldSize.xyz);
    next = p3;
#endif
#ifdef RK32ERROR
    pos = vec4(next, err);
#else
    pos = vec4(next, life);
#endif
    vec3 d = next - p;
    float len = length(d);
    dir = len > 0.0 ? vec4(d / len, len / h) : vec4(0.0);
#ifdef WAVE
#ifdef LERP
    float sa = length(textureLod(tVField3D, p, 0.0).xyz);
    float sb = length(textureLod(tVField3D2, p, 0.0).xyz);
    float r = (sb - sa) / max(max(sa, sb), 1e-6);
#else
    float r = 0.0;
#endif
    dir = len > 0.0 ? vec4(d / len, r) : vec4(0.0);
#endif
}

vec4 psAdvect3D() {
    vec4 pos, dir;
    Advect3D(pos, dir);
    return pos;
}

void psAdvect3DDir(out vec4 c0, out vec4 c1) { Advect3D(c0, c1); }
#endif

// ---- per-pixel lighting of meshes ----------------------------------------------------------

VARYING vec3 vNormal;

#ifdef VERTEX_SHADER
void vsLighting() {
    gl_Position = mul(vec4(inPosition, 1.0), mViewProj);
    vNormal = mul(vec4(inNormal, 0.0), mViewInvTrans).xyz;
}
#endif

#ifdef FRAGMENT_SHADER
// Phong with the light as a direction in view space and the eye along -z.
vec4 psLighting() {
    vec3 n = normalize(vNormal);
    vec3 l = length(vLightPos.xyz) > 0.0 ? normalize(vLightPos.xyz) : vec3(0.0, 0.0, -1.0);
    vec3 toEye = vec3(0.0, 0.0, -1.0);
    if (dot(n, toEye) < 0.0) {
        n = -n;
    }
    float diffuse = max(dot(n, l), 0.0);
    float specular = diffuse > 0.0 ? pow(max(dot(reflect(-l, n), toEye), 0.0), 16.0) : 0.0;
    vec4 c = vMatColorAmb + vMatColorDiff * diffuse + vMatColorSpec * specular;
    return vec4(saturate(c.rgb), saturate(vMatColorDiff.a));
}
#endif

// ---- block hulls of multi-block fields -----------------------------------------------------
//
// The boxes of a multi-block field as triangles (float3 corners in field units), transformed by
// mViewProj (bound plainly: mul(v, M)). tTranspWhite draws them as transparent white hulls over
// the scene, depth-tested against it without writing depth. tComputeDephComplexity counts hull
// layers: every face fragment adds one step (1/255) to the blue byte of an A8R8G8B8 target,
// additively, with no depth test and no culling, so a pixel ends up holding the number of hull
// faces over it (2 for one box seen from outside, 4 for two boxes in line, at most 255) and the
// target's maximum is the most layers over any pixel.
#pragma technique tTranspWhite
#pragma pass vs=vsBlockHull fs=psTranspWhite zenable=on zwrite=off cull=none blend=alpha alphatest=off
#pragma technique tComputeDephComplexity
#pragma pass vs=vsBlockHull fs=psHullLayer zenable=off zwrite=off cull=none blend=add alphatest=off colorwrite=rgba

#ifdef VERTEX_SHADER
void vsBlockHull() { gl_Position = mul(vec4(inPosition, 1.0), mViewProj); }
#endif

#ifdef FRAGMENT_SHADER
vec4 psTranspWhite() { return vec4(1.0, 1.0, 1.0, 0.2); }
vec4 psHullLayer() { return vec4(0.0, 0.0, 1.0 / 255.0, 0.0); }
#endif

// ---- tAdvect2D: particles through the live 2D Navier-Stokes velocity ------------------------
// The solver's velocity texture (tVField2D, (cx + 2) x (cy + 2) texels of (u, v, F, G), row 0 at
// the top) is staggered: u on the faces between columns i and i+1, v on the faces between rows
// j and j+1. Particle positions live in [0, 1]^3 with y up (y = 1 at the grid's top row); z is
// the extrusion depth and is not advected. f4FieldSize = (cx, cy, 2/cx, 2/cy): a step of h moves
// a particle by h velocity cells per unit velocity. Passes as tAdvect3D.
#pragma parameter texture  tVField2D filter=linear address=clamp

#pragma technique tAdvect2D
#pragma pass vs=vsQuad fs=psAdvect2D defines=EULER zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect2DDir targets=2 defines=EULER zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect2D defines=RK32 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect2DDir targets=2 defines=RK32 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect2D defines=RK32,RK32ERROR zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect2DDir targets=2 defines=RK32,RK32ERROR zenable=off zwrite=off cull=none blend=off

#ifdef FRAGMENT_SHADER
// The velocity at p, in unit-square units per step unit.
vec2 Field2D(vec2 p) {
    vec2 cells = max(f4FieldSize.xy, vec2(1.0));
    vec2 tex = cells + 2.0;
    vec2 g = vec2(p.x, 1.0 - p.y) * cells; // position in cells, y down
    float u = textureLod(tVField2D, vec2(g.x + 0.5, g.y + 1.0) / tex, 0.0).x;
    float v = textureLod(tVField2D, vec2(g.x + 1.0, g.y + 0.5) / tex, 0.0).y;
    return vec2(u, -v) * 0.5 * f4FieldSize.zw;
}

void Advect2D(out vec4 pos, out vec4 dir) {
    ivec2 t = FragTexel();
    vec4 cur = texelFetch(tParticlePos, t, 0);
    float h = fStepSize;
    float life = cur.w - 1.0 / max(fPartParams.z, 1e-6);
    bool outside = any(lessThan(cur.xyz, vec3(0.0))) || any(greaterThan(cur.xyz, vec3(1.0)));
    if (life <= 0.0 || outside) {
        vec4 s = texelFetch(tStartPos, t, 0);
        pos = vec4(mul(vec4(s.xyz, 1.0), startMatrix).xyz, s.w);
        dir = vec4(0.0);
        return;
    }
    vec2 p = cur.xy;
    vec2 next = p;
    float err = 0.0;
#ifdef EULER
    next = p + h * Field2D(p);
#endif
#ifdef RK32
    vec2 k1 = Field2D(p);
    vec2 k2 = Field2D(p + (0.5 * h) * k1);
    vec2 k3 = Field2D(p + (0.75 * h) * k2);
    vec2 p3 = p + h * ((2.0 / 9.0) * k1 + (1.0 / 3.0) * k2 + (4.0 / 9.0) * k3);
    vec2 k4 = Field2D(p3);
    vec2 p2 = p + h * ((7.0 / 24.0) * k1 + 0.25 * k2 + (1.0 / 3.0) * k3 + 0.125 * k4);
    err = length((p3 - p2) * f4FieldSize.xy);
    next = p3;
#endif
#ifdef RK32ERROR
    pos = vec4(next, cur.z, err);
#else
    pos = vec4(next, cur.z, life);
#endif
    vec2 d = next - p;
    float len = length(d);
    dir = len > 0.0 ? vec4(d / len, 0.0, len / h) : vec4(0.0);
}

vec4 psAdvect2D() {
    vec4 pos, dir;
    Advect2D(pos, dir);
    return pos;
}

void psAdvect2DDir(out vec4 c0, out vec4 c1) { Advect2D(c0, c1); }
#endif

// ---- height fields: the terrain (tHeightMap) and the particles over it (tAdvect2DHF) -------
// Terrain space: x and z run over [0, 1] across the height map (texel column i at
// x = i / (W - 1), row j at z = j / (H - 1)); y is the height h (red channel, 0..1) times the
// height scale s. Particle positions live in this space, so the terrain and the particles share
// one world matrix. tHeightNormalMap: R height, G/B/A the surface normal x/y/z (y up), encoded
// as (n + 1) / 2.
//
// One step of a particle, in field units (one texel across, f4FieldSize.y per unit of height,
// so slopes follow the height scale), with dt = fStepSize:
//   N   = normalize(-dY/dX, 1, -dY/dZ)           the surface normal, Y = f4FieldSize.y * h
//                                               from central differences over one texel
//   F   = fExtForce.xyz + fExtAcc.xyz,  Ft = F - (F.N) N    the part along the surface
//   v'  = (v + dt Ft) exp(-fPartParams.w dt),  v' -= (v'.N) N   damped by the attenuation
//   X'  = X + dt v'.x,  Z' = Z + dt v'.z;  y' = fExtForce.w * h(x', z')   keeps to the surface
// w is the remaining life (1 / fPartParams.z per step). A particle whose life has run out or
// that has left the map restarts at its start record through startMatrix (x and z clamped to
// the map) with its start direction (tStartDir) as velocity. Heights are interpolated
// bilinearly from texel fetches, so the CPU copy of the step in the tests matches exactly.

#pragma parameter float4   fExtForce
#pragma parameter float4   fExtAcc
#pragma parameter texture  tStartDir filter=point address=clamp
#pragma parameter texture  tDetailTexture filter=linear mipfilter=linear address=wrap
#pragma parameter float4   fLightDir
#pragma parameter texture  tHeightTexture filter=linear address=clamp
#pragma parameter texture  tHeightNormalMap filter=linear address=clamp
#pragma parameter float4   fDetailScale

#pragma technique tHeightMap
#pragma pass vs=vsHeightMap fs=psHeightMap zenable=on zwrite=on cull=none blend=off

#pragma technique tAdvect2DHF
#pragma pass vs=vsQuad fs=psAdvect2DHF zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect2DHFDir targets=2 zenable=off zwrite=off cull=none blend=off

#ifdef VERTEX_SHADER
void vsHeightMap() {
    gl_Position = mul(vec4(inPosition, 1.0), mViewProj);
    vTex = inTex;
}
#endif

#ifdef FRAGMENT_SHADER
// Palette by height, modulated by the repeated detail texture, lit by the map's normal.
vec4 psHeightMap() {
    vec4 hn = texture(tHeightNormalMap, vTex);
    vec3 n = normalize(hn.gba * 2.0 - 1.0);
    vec4 palette = textureLod(tHeightTexture, vec2(hn.r, 0.5), 0.0);
    vec4 detail = texture(tDetailTexture, vTex * fDetailScale.xy);
    float light = 1.0;
    if (length(fLightDir.xyz) > 0.0) {
        light = max(dot(n, normalize(fLightDir.xyz)), 0.0);
    }
    return vec4(palette.rgb * detail.rgb * (0.25 + 0.75 * light), 1.0);
}

// The height (0..1) at texel coordinates (X, Z), bilinear between the four texels around it.
float HeightAt(vec2 t) {
    ivec2 size = textureSize(tHeightNormalMap, 0);
    vec2 c = clamp(t, vec2(0.0), vec2(size - 1));
    ivec2 i = min(ivec2(floor(c)), size - 2);
    vec2 f = c - vec2(i);
    float h00 = texelFetch(tHeightNormalMap, i, 0).r;
    float h10 = texelFetch(tHeightNormalMap, i + ivec2(1, 0), 0).r;
    float h01 = texelFetch(tHeightNormalMap, i + ivec2(0, 1), 0).r;
    float h11 = texelFetch(tHeightNormalMap, i + ivec2(1, 1), 0).r;
    return mix(mix(h00, h10, f.x), mix(h01, h11, f.x), f.y);
}

void Advect2DHF(out vec4 pos, out vec4 dir) {
    ivec2 t = FragTexel();
    vec2 span = vec2(textureSize(tHeightNormalMap, 0) - 1);
    vec4 cur = texelFetch(tParticlePos, t, 0);
    float dt = fStepSize;
    float life = cur.w - 1.0 / max(fPartParams.z, 1e-6);
    bool outside = cur.x < 0.0 || cur.x > 1.0 || cur.z < 0.0 || cur.z > 1.0;
    if (life <= 0.0 || outside) {
        vec4 s = texelFetch(tStartPos, t, 0);
        vec2 xz = clamp(mul(vec4(s.xyz, 1.0), startMatrix).xz, vec2(0.0), vec2(1.0));
        vec3 v0 = texelFetch(tStartDir, t, 0).xyz;
        pos = vec4(xz.x, fExtForce.w * HeightAt(xz * span), xz.y, s.w);
        dir = vec4(v0, length(v0));
        return;
    }
    vec2 p = cur.xz * span; // texel coordinates
    float hx = HeightAt(p + vec2(1.0, 0.0)) - HeightAt(p - vec2(1.0, 0.0));
    float hz = HeightAt(p + vec2(0.0, 1.0)) - HeightAt(p - vec2(0.0, 1.0));
    vec3 n = normalize(vec3(-0.5 * f4FieldSize.y * hx, 1.0, -0.5 * f4FieldSize.y * hz));
    vec3 force = fExtForce.xyz + fExtAcc.xyz;
    force -= dot(force, n) * n;
    vec3 v = texelFetch(tPartDirection, t, 0).xyz;
    v = (v + dt * force) * exp(-fPartParams.w * dt);
    v -= dot(v, n) * n;
    vec2 q = (p + dt * v.xz) / span;
    pos = vec4(q.x, fExtForce.w * HeightAt(q * span), q.y, life);
    dir = vec4(v, length(v));
}

vec4 psAdvect2DHF() {
    vec4 pos, dir;
    Advect2DHF(pos, dir);
    return pos;
}

void psAdvect2DHFDir(out vec4 c0, out vec4 c1) { Advect2DHF(c0, c1); }
#endif

// ---- tAdvect3DLerp: particles through a field sequence ------------------------------------
// The field between two frames of a sequence: (1 - fLerpFac) tVField3D (the current frame) +
// fLerpFac tVField3D2 (the next), fLerpFac in [0, 1] being the time spent on the current frame
// over its duration. Passes and records as tAdvect3D.
#pragma parameter texture  tVField3D2 type=3d filter=SAMPLE_MODE address=clamp
#pragma parameter float    fLerpFac

#pragma technique tAdvect3DLerp
#pragma pass vs=vsQuad fs=psAdvect3D defines=EULER,LERP zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect3DDir targets=2 defines=EULER,LERP zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect3D defines=RK32,LERP zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect3DDir targets=2 defines=RK32,LERP zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect3D defines=RK32,RK32ERROR,LERP zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect3DDir targets=2 defines=RK32,RK32ERROR,LERP zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect3DDir targets=2 defines=EULER,WAVE,LERP zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect3DDir targets=2 defines=RK32,WAVE,LERP zenable=off zwrite=off cull=none blend=off

// ---- tAdvect2DPIV: particles through a measured image-velocimetry field -------------------
// The field (tVField2DP) is the velocimetry's 16-bit result, one texel per block, row 0 the top
// row of blocks: (dx, dy) is the displacement in pixels from image 0 to image 1, +y downwards.
// It is decoded with the statistics texel (texStatisticsP) and the 16-bit range f16BitRangeP.
// The field texture is tVField2D, declared with the Navier-Stokes advection above.
// Particles live in the field's plane, x right and y up in [0, 1]^2 (z = 0), so a particle at
// (x, y) reads the field at texture coordinates (x, 1 - y) and moves by
//     h * fVFPIVscale * (dx, -dy) / f4FieldSize.xy
// per step, where fVFPIVscale is the user's "VF values scale" times the field's cells per image
// pixel: a particle moves with the image content, one pair's displacement per unit time. w is the remaining life as in tAdvect3D;
// expired particles and those that left the unit square restart from tStartPos. Passes: 0 Euler,
// 1 Euler with directions (target 1), 2 embedded Runge-Kutta 3(2), 3 the same with directions,
// 4 Runge-Kutta writing the truncation error (blocks) into w for tExtractColors, 5 the same
// with directions. A CPU copy of the step is projects/PIVAdvectCpu.h.
#pragma parameter texture  texStatisticsP filter=point address=clamp
#pragma parameter float    f16BitRangeP
#pragma parameter float    fVFPIVscale

#pragma technique tAdvect2DPIV
#pragma pass vs=vsQuad fs=psAdvect2DPIV defines=EULER zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect2DPIVDir targets=2 defines=EULER zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect2DPIV defines=RK32 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect2DPIVDir targets=2 defines=RK32 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect2DPIV defines=RK32,RK32ERROR zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect2DPIVDir targets=2 defines=RK32,RK32ERROR zenable=off zwrite=off cull=none blend=off

// --- field encoding (numerics/PIV/PIVField.h) ---
float PIVScale16(vec4 stats, vec4 range) { return range.x / max(stats.w, range.y); }
vec4 PIVEncode16(vec4 v, vec4 stats, vec4 range) { return v * PIVScale16(stats, range); }
vec4 PIVDecode16(vec4 h, vec4 stats, vec4 range) { return h / PIVScale16(stats, range); }
vec4 PIVVector(vec2 d, float peak) { return vec4(d, peak, length(d)); }
// --- end of field encoding ---

#ifdef FRAGMENT_SHADER
vec2 FieldPIV(vec2 p) {
    vec4 stats = texelFetch(texStatisticsP, ivec2(0), 0);
    vec4 range = vec4(f16BitRangeP, 3.0517578e-5, 0.0, 0.0);
    vec2 d = PIVDecode16(textureLod(tVField2D, vec2(p.x, 1.0 - p.y), 0.0), stats, range).xy;
    return fVFPIVscale * vec2(d.x, -d.y) / max(f4FieldSize.xy, vec2(1e-6));
}

void Advect2DPIV(out vec4 pos, out vec4 dir) {
    ivec2 t = FragTexel();
    vec4 cur = texelFetch(tParticlePos, t, 0);
    float h = fStepSize;
    float life = cur.w - 1.0 / max(fPartParams.z, 1e-6);
    bool outside = any(lessThan(cur.xy, vec2(0.0))) || any(greaterThan(cur.xy, vec2(1.0)));
    if (life <= 0.0 || outside) {
        vec4 s = texelFetch(tStartPos, t, 0);
        pos = vec4(mul(vec4(s.xyz, 1.0), startMatrix).xy, 0.0, s.w);
        dir = vec4(0.0);
        return;
    }
    vec2 p = cur.xy;
    vec2 next = p;
    float err = 0.0;
#ifdef EULER
    next = p + h * FieldPIV(p);
#endif
#ifdef RK32
    vec2 k1 = FieldPIV(p);
    vec2 k2 = FieldPIV(p + (0.5 * h) * k1);
    vec2 k3 = FieldPIV(p + (0.75 * h) * k2);
    vec2 p3 = p + h * ((2.0 / 9.0) * k1 + (1.0 / 3.0) * k2 + (4.0 / 9.0) * k3);
    vec2 k4 = FieldPIV(p3);
    vec2 p2 = p + h * ((7.0 / 24.0) * k1 + 0.25 * k2 + (1.0 / 3.0) * k3 + 0.125 * k4);
    err = length((p3 - p2) * f4FieldSize.xy);
    next = p3;
#endif
#ifdef RK32ERROR
    pos = vec4(next, 0.0, err);
#else
    pos = vec4(next, 0.0, life);
#endif
    vec2 d = next - p;
    float len = length(d);
    dir = len > 0.0 ? vec4(d / len, 0.0, len / h) : vec4(0.0);
}

vec4 psAdvect2DPIV() {
    vec4 pos, dir;
    Advect2DPIV(pos, dir);
    return pos;
}

void psAdvect2DPIVDir(out vec4 c0, out vec4 c1) { Advect2DPIV(c0, c1); }
#endif

// ---- tAdvectMP: particles of the multi-source project ---------------------------------------
// Positions live in the sample space of the emitters (the unit box for the identity sample
// matrix); velocities are in field units (f4FieldSize per unit of position) per unit time and
// ride in the direction texture (xyz, w their length). One step with dt = fStepSize:
//   v' = v + dt (fExtForce.xyz + fExtAcc.xyz)
//   x' = x + dt v' / f4FieldSize.xyz
// w of the position is the remaining life (1 / fPartParams.z per step). A particle whose life
// has run out restarts at its start record (tStartPos) through startMatrix with its lifetime
// factor and its start direction (tStartDir) as velocity. Pass 0 writes the positions, pass 1
// the positions and the directions.

#pragma technique tAdvectMP
#pragma pass vs=vsQuad fs=psAdvectMP zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectMPDir targets=2 zenable=off zwrite=off cull=none blend=off

#ifdef FRAGMENT_SHADER
void AdvectMP(out vec4 pos, out vec4 dir) {
    ivec2 t = FragTexel();
    vec4 cur = texelFetch(tParticlePos, t, 0);
    float dt = fStepSize;
    float life = cur.w - 1.0 / max(fPartParams.z, 1e-6);
    if (life <= 0.0) {
        vec4 s = texelFetch(tStartPos, t, 0);
        vec3 v0 = texelFetch(tStartDir, t, 0).xyz;
        pos = vec4(mul(vec4(s.xyz, 1.0), startMatrix).xyz, s.w);
        dir = vec4(v0, length(v0));
        return;
    }
    vec3 v = texelFetch(tPartDirection, t, 0).xyz + dt * (fExtForce.xyz + fExtAcc.xyz);
    pos = vec4(cur.xyz + dt * v / max(f4FieldSize.xyz, vec3(1e-6)), life);
    dir = vec4(v, length(v));
}

vec4 psAdvectMP() {
    vec4 pos, dir;
    AdvectMP(pos, dir);
    return pos;
}

void psAdvectMPDir(out vec4 c0, out vec4 c1) { AdvectMP(c0, c1); }
#endif

// ---- tAdvect2DExtr: particles through two Navier-Stokes slices extruded across the depth -----
// Box space [0, 1]^3 with y up, as tAdvect2D. Slice A (tVFieldA, the first simulation's
// velocity) lies at z = 0, slice B (tVFieldB, the second's) at z = 1, and the velocity between
// them is the linear blend, plus the wind:
//
//     v(x, y, z) = (1 - w) A(x, y) + w B(x, y) + f4WindDir.xyz,   w = clamp(z, 0, 1)
//     A, B = (u, v, 0): the slices carry no z velocity; only the wind moves particles in depth.
//
// Each slice is read at (x, y) in its own grid: its cell counts come from its own texture
// ((cx + 2) x (cy + 2) texels, staggered as in tAdvect2D), so slices of different grids
// combine. Velocities (slices and wind) are in the solvers' units, one unit moving a particle
// by one cell of the first grid per unit time; f4FieldSize = (cx, cy, cx, 0) of the first grid
// (as many cells in depth as in width), so a step of h moves by h v / f4FieldSize.xyz. The
// truncation error of passes 4 and 5 is in those cells. Passes as tAdvect2D. A CPU copy of the
// blend and the steps: projects/ExtrusionBlend.h.
#pragma parameter texture  tVFieldA filter=linear address=clamp
#pragma parameter texture  tVFieldB filter=linear address=clamp
#pragma parameter float4   f4WindDir

#pragma technique tAdvect2DExtr
#pragma pass vs=vsQuad fs=psAdvect2DExtr defines=EULER zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect2DExtrDir targets=2 defines=EULER zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect2DExtr defines=RK32 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect2DExtrDir targets=2 defines=RK32 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect2DExtr defines=RK32,RK32ERROR zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvect2DExtrDir targets=2 defines=RK32,RK32ERROR zenable=off zwrite=off cull=none blend=off

#ifdef FRAGMENT_SHADER
// Where a slice's u and v of the box point p (y up) lie in its own texture: p.xy * scale + the
// offset of u (.xy) or of v (.zw), from the slice's own size.
struct SliceGrid {
    vec2 scale;
    vec4 offset;
};

SliceGrid GridOf(sampler2D field) {
    vec2 tex = vec2(textureSize(field, 0));
    vec2 cells = max(tex - 2.0, vec2(1.0));
    vec2 inv = 1.0 / tex;
    SliceGrid g;
    g.scale = vec2(cells.x, -cells.y) * inv;
    g.offset = vec4(0.5, cells.y + 1.0, 1.0, cells.y + 0.5) * inv.xyxy;
    return g;
}

// (u, v) of one slice at p, in velocity units.
vec2 SliceVelocity(sampler2D field, SliceGrid g, vec2 p) {
    vec2 q = p * g.scale;
    float u = textureLod(field, q + g.offset.xy, 0.0).x;
    float v = textureLod(field, q + g.offset.zw, 0.0).y;
    return vec2(u, -v);
}

// The velocity at p, in box units per step unit.
vec3 FieldExtr(vec3 p, SliceGrid a, SliceGrid b, vec3 invCells) {
    vec2 s = mix(SliceVelocity(tVFieldA, a, p.xy), SliceVelocity(tVFieldB, b, p.xy),
                 saturate(p.z));
    return (vec3(s, 0.0) + f4WindDir.xyz) * invCells;
}

void Advect2DExtr(out vec4 pos, out vec4 dir) {
    ivec2 t = FragTexel();
    vec4 cur = texelFetch(tParticlePos, t, 0);
    float h = fStepSize;
    float life = cur.w - 1.0 / max(fPartParams.z, 1e-6);
    // A position or life that is not a number starts again too (tested on the bits: the
    // compiler may take float comparisons as if no NaN existed).
    bool nan = any(greaterThan(floatBitsToUint(cur) & 0x7FFFFFFFu, uvec4(0x7F800000u)));
    bool outside = any(lessThan(cur.xyz, vec3(0.0))) || any(greaterThan(cur.xyz, vec3(1.0)));
    if (life <= 0.0 || outside || nan) {
        vec4 s = texelFetch(tStartPos, t, 0);
        pos = vec4(mul(vec4(s.xyz, 1.0), startMatrix).xyz, s.w);
        dir = vec4(0.0);
        return;
    }
    vec3 p = cur.xyz;
    SliceGrid ga = GridOf(tVFieldA), gb = GridOf(tVFieldB);
    vec3 invCells = 1.0 / max(f4FieldSize.xyz, vec3(1.0));
    vec3 next = p;
    float err = 0.0;
#ifdef EULER
    next = p + h * FieldExtr(p, ga, gb, invCells);
#endif
#ifdef RK32
    // Bogacki-Shampine 3(2), as tAdvect3D.
    vec3 k1 = FieldExtr(p, ga, gb, invCells);
    vec3 k2 = FieldExtr(p + (0.5 * h) * k1, ga, gb, invCells);
    vec3 k3 = FieldExtr(p + (0.75 * h) * k2, ga, gb, invCells);
    vec3 p3 = p + h * ((2.0 / 9.0) * k1 + (1.0 / 3.0) * k2 + (4.0 / 9.0) * k3);
    vec3 k4 = FieldExtr(p3, ga, gb, invCells);
    vec3 p2 = p + h * ((7.0 / 24.0) * k1 + 0.25 * k2 + (1.0 / 3.0) * k3 + 0.125 * k4);
    err = length((p3 - p2) * f4FieldSize.xyz);
    next = p3;
#endif
#ifdef RK32ERROR
    pos = vec4(next, err);
#else
    pos = vec4(next, life);
#endif
    vec3 d = next - p;
    float len = length(d);
    dir = len > 0.0 ? vec4(d / len, len / h) : vec4(0.0);
}

vec4 psAdvect2DExtr() {
    vec4 pos, dir;
    Advect2DExtr(pos, dir);
    return pos;
}

void psAdvect2DExtrDir(out vec4 c0, out vec4 c1) { Advect2DExtr(c0, c1); }
#endif
