// The particle passes of the diffusion-tensor project.
//
// Tensor field: tVField3D holds the diagonal (Dxx, Dyy, Dzz, c) and tDTensorOffDiagTex3D the
// off-diagonal (Dxy, Dxz, Dyz, c) of a symmetric tensor per voxel, scaled so that the dataset's
// largest eigenvalue is 2; c is the voxel's confidence. Particle positions live in the field's
// texture space [0, 1]^3; one texel per particle in every per-particle texture.
//
// Eigen-decomposition (TensorEigen): the trigonometric closed form of a symmetric 3 x 3 matrix.
// With m = trace / 3, q = m^2 - I2 / 3 and r = m^3 + (det - m I2) / 2 the eigenvalues are
// m + 2 sqrt(q) cos(phi + 2 pi k / 3), phi = acos(r / q^1.5) / 3, the ratio clamped to [-1, 1]
// (rounding can leave it just outside, where acos gives NaN). q about 0 (isotropic) gives three
// equal eigenvalues and no principal direction. The first eigenvector is the longest cross
// product of two rows of D - l1 I. Non-finite texels count as a zero tensor of confidence 0.
//
// Records: eigenvalues (l1, l2, l3, c) descending; first eigenvector (e1, 0); direction
// (unit step direction, step length / step size).
//
// Advection (tAdvect3DTensor, pass 5 scheme + k): one Euler step of fStepSize voxels along the
// tensorline direction. Without "Deflect" the direction is e1, its sign chosen to agree with
// the particle's previous direction. With "Deflect" (tPartDirection holds the incoming
// direction v) the step follows the published tensorlines rule
//     d = cl e1 + (1 - cl) ((1 - Wpunct) v + Wpunct D v / |D v|)
// with cl = (l1 - l2) / l1 the linear anisotropy: in linear tissue the particle follows e1, in
// planar or isotropic tissue it keeps its heading, bent by the deflection D v by the weight
// "Wpunct" (vScalarHelperParams0.y). A particle restarts at its start record (through
// startMatrix, jittered by up to half a voxel by the random offsets vScalarHelperParams1.xyz)
// when its life is over, when it leaves the field, when the confidence at its position is below
// "Min confidence" (.z) or its fractional anisotropy below "Isotropy bound" (.w).
// vScalarHelperParams1.w bounds the magnitude of the eigenvalues written to the records.
//
// Colour maps (pass = scheme), by their published definitions of eigenvalue measures:
//   0 "Mean, Var, Skew": (mean / 2, variance, skewness / sqrt 2 + 1 / 2)
//   1 "J4, FA, Skew": (J4 = sum l^4 / (sum l^2)^2, fractional anisotropy, skewness as above)
//   2 "Cl Cp Cs": Westin's (l1 - l2, 2 (l2 - l3), 3 l3) / (l1 + l2 + l3)
//   3 "Fractional Anisotropy": |e1| FA (direction-encoded colour)
//   4 "Relative Anisotropy": |e1| RA, RA = sqrt(variance) / mean, at most 1
// FA = sqrt(1/2) sqrt(sum (li - lj)^2) / sqrt(sum li^2). The drawing multiplies the colour map
// by "Brightness" (vScalarHelperParams0.x).
//
// Macros: PS_PROFILE is accepted and has no meaning here.

#pragma parameter texture  tAlignPreProcess filter=point address=clamp
#pragma parameter texture  tSpriteTex filter=linear address=clamp
#pragma parameter texture  tColors filter=point address=clamp
#pragma parameter texture  tParticlePos filter=point address=clamp
#pragma parameter texture  tPartDirection filter=point address=clamp
#pragma parameter texture  tVField3D type=3d filter=linear address=clamp
#pragma parameter texture  tDTensorOffDiagTex3D type=3d filter=linear address=clamp
#pragma parameter texture  tVFieldA filter=point address=clamp
#pragma parameter texture  tVFieldB filter=point address=clamp
#pragma parameter texture  texHelperParams filter=point address=clamp
#pragma parameter texture  tStartPos filter=point address=clamp
#pragma parameter float4x4 mView
#pragma parameter float4x4 mViewProj
#pragma parameter float4x4 startMatrix
#pragma parameter float    g_fAtlasStride
#pragma parameter float    g_fPartScale
#pragma parameter float    fTransparency
#pragma parameter float    fStepSize
#pragma parameter float4   fPartParams
#pragma parameter float4   vFieldScale
#pragma parameter float4   f4FieldSize
#pragma parameter float4   vScalarHelperParams0
#pragma parameter float4   vScalarHelperParams1
#pragma parameter int      iFirstParticle

#pragma technique t3DTensorHelperFunctions
#pragma pass vs=vsQuad fs=psTensorAtStart targets=3 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psTensorRecompute1 defines=AT_START zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psTensorRecompute2 targets=2 defines=AT_START,WRITE_EIGENVALUES zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psTensorRecompute2 targets=2 defines=AT_START,WRITE_DIRECTION zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psTensorRecompute3 targets=3 defines=AT_START,WRITE_EIGENVALUES,WRITE_DIRECTION zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psTensorRecompute1 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psTensorRecompute2 targets=2 defines=WRITE_EIGENVALUES zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psTensorRecompute2 targets=2 defines=WRITE_DIRECTION zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psTensorRecompute3 targets=3 defines=WRITE_EIGENVALUES,WRITE_DIRECTION zenable=off zwrite=off cull=none blend=off

#pragma technique t3DTensorRecomputeColorMapping
#pragma pass vs=vsQuad fs=psColorMap defines=SCHEME_0 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psColorMap defines=SCHEME_1 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psColorMap defines=SCHEME_2 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psColorMap defines=SCHEME_3 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psColorMap defines=SCHEME_4 zenable=off zwrite=off cull=none blend=off

#pragma technique tAdvect3DTensor
#pragma pass vs=vsQuad fs=psAdvectEigen targets=3 defines=SCHEME_0 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectDir targets=3 defines=SCHEME_0 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectDirEigen targets=4 defines=SCHEME_0 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectDir targets=3 defines=SCHEME_0,DEFLECT zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectDirEigen targets=4 defines=SCHEME_0,DEFLECT zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectEigen targets=3 defines=SCHEME_1 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectDir targets=3 defines=SCHEME_1 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectDirEigen targets=4 defines=SCHEME_1 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectDir targets=3 defines=SCHEME_1,DEFLECT zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectDirEigen targets=4 defines=SCHEME_1,DEFLECT zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectEigen targets=3 defines=SCHEME_2 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectDir targets=3 defines=SCHEME_2 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectDirEigen targets=4 defines=SCHEME_2 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectDir targets=3 defines=SCHEME_2,DEFLECT zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectDirEigen targets=4 defines=SCHEME_2,DEFLECT zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectEigen targets=3 defines=SCHEME_3 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectDir targets=3 defines=SCHEME_3 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectDirEigen targets=4 defines=SCHEME_3 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectDir targets=3 defines=SCHEME_3,DEFLECT zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectDirEigen targets=4 defines=SCHEME_3,DEFLECT zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectEigen targets=3 defines=SCHEME_4 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectDir targets=3 defines=SCHEME_4 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectDirEigen targets=4 defines=SCHEME_4 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectDir targets=3 defines=SCHEME_4,DEFLECT zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAdvectDirEigen targets=4 defines=SCHEME_4,DEFLECT zenable=off zwrite=off cull=none blend=off

#pragma technique tPreProcessAlignment
#pragma pass vs=vsQuad fs=psAlignmentDT defines=FROM_COLOR_MAP zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psAlignmentDT zenable=off zwrite=off cull=none blend=off

#pragma technique tDisplace3DTensor
#pragma pass vs=vsDisplaceDT fs=psDisplaceDT zenable=on cull=none blend=alpha alphafunc=greater alpharef=0
#pragma pass vs=vsDisplaceDT fs=psDisplaceDT defines=SPRITES zenable=on cull=none blend=alpha alphafunc=greater alpharef=0 pointsprite=on pointsizemax=1024
#pragma pass vs=vsDisplaceDT fs=psDisplaceDT defines=USE_COLOR zenable=on cull=none blend=alpha alphafunc=greater alpharef=0
#pragma pass vs=vsDisplaceDT fs=psDisplaceDT defines=SPRITES,USE_COLOR zenable=on cull=none blend=alpha alphafunc=greater alpharef=0 pointsprite=on pointsizemax=1024
#pragma pass vs=vsDisplaceDT fs=psDisplaceDT defines=ALIGNED zenable=on cull=none blend=alpha alphafunc=greater alpharef=0
#pragma pass vs=vsDisplaceDT fs=psDisplaceDT defines=SPRITES,ALIGNED zenable=on cull=none blend=alpha alphafunc=greater alpharef=0 pointsprite=on pointsizemax=1024
#pragma pass vs=vsDisplaceDT fs=psDisplaceDT defines=USE_COLOR,ALIGNED zenable=on cull=none blend=alpha alphafunc=greater alpharef=0
#pragma pass vs=vsDisplaceDT fs=psDisplaceDT defines=SPRITES,USE_COLOR,ALIGNED zenable=on cull=none blend=alpha alphafunc=greater alpharef=0 pointsprite=on pointsizemax=1024

VARYING vec2 vTex;

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
ATTR_TEXCOORD0 vec2 inTex;

void vsQuad() {
    gl_Position = vec4(inPosition, 1.0);
    vTex = inTex;
}
#endif

// ---- tensor arithmetic ----------------------------------------------------------------------

#ifdef FRAGMENT_SHADER
ivec2 FragTexel() { return ivec2(gl_FragCoord.xy); }

bool Finite4(vec4 v) { return !any(isnan(v)) && !any(isinf(v)); }

// The tensor at p (texture space) as its six upper-triangle values and the confidence.
void TensorAt(vec3 p, out vec3 diag, out vec3 off, out float c) {
    vec4 a = textureLod(tVField3D, p, 0.0);
    vec4 b = textureLod(tDTensorOffDiagTex3D, p, 0.0);
    if (!Finite4(a) || !Finite4(b)) {
        a = vec4(0.0);
        b = vec4(0.0);
    }
    diag = a.xyz;
    off = b.xyz;
    c = a.w;
}

vec3 TensorTimes(vec3 diag, vec3 off, vec3 v) {
    return vec3(diag.x * v.x + off.x * v.y + off.y * v.z,
                off.x * v.x + diag.y * v.y + off.z * v.z,
                off.y * v.x + off.z * v.y + diag.z * v.z);
}

// Eigenvalues (descending) and the unit first eigenvector; false for an isotropic tensor.
bool TensorEigen(vec3 diag, vec3 off, out vec3 l, out vec3 e1) {
    float a = diag.x, d = diag.y, f = diag.z, b = off.x, c = off.y, e = off.z;
    float m = (a + d + f) / 3.0;
    float I2 = a * d + d * f + a * f - b * b - c * c - e * e;
    float I3 = a * d * f + 2.0 * b * c * e - a * e * e - f * b * b - d * c * c;
    float q = m * m - I2 / 3.0;
    float r = m * m * m + (I3 - m * I2) * 0.5;
    l = vec3(m);
    e1 = vec3(1.0, 0.0, 0.0);
    if (!(q > 1e-7 * max(1.0, m * m))) {
        return false;
    }
    float sq = sqrt(q);
    float phi = acos(clamp(r / (sq * q), -1.0, 1.0)) / 3.0;
    float l1 = m + 2.0 * sq * cos(phi);
    float l3 = m + 2.0 * sq * cos(phi + 2.0943951);
    l = vec3(l1, 3.0 * m - l1 - l3, l3);
    vec3 r0 = vec3(a - l1, b, c), r1 = vec3(b, d - l1, e), r2 = vec3(c, e, f - l1);
    vec3 c0 = cross(r0, r1), c1 = cross(r0, r2), c2 = cross(r1, r2);
    vec3 best = c0;
    if (dot(c1, c1) > dot(best, best)) best = c1;
    if (dot(c2, c2) > dot(best, best)) best = c2;
    float len = length(best);
    if (len > 0.0) {
        e1 = best / len;
    }
    return true;
}

float FractionalAnisotropy(vec3 l) {
    float s = dot(l, l);
    if (!(s > 0.0)) return 0.0;
    vec3 dl = l - l.yzx;
    return sqrt(0.5 * dot(dl, dl) / s);
}

float Variance(vec3 l) {
    vec3 dm = l - vec3((l.x + l.y + l.z) / 3.0);
    return dot(dm, dm) / 3.0;
}

float RelativeAnisotropy(vec3 l) {
    float m = (l.x + l.y + l.z) / 3.0;
    return abs(m) > 0.0 ? min(sqrt(Variance(l)) / abs(m), 1.0) : 0.0;
}

float Skewness(vec3 l) {
    float v = Variance(l);
    if (!(v > 1e-12)) return 0.0;
    vec3 dm = l - vec3((l.x + l.y + l.z) / 3.0);
    return dot(dm * dm, dm) / 3.0 / (v * sqrt(v));
}

float LinearAnisotropy(vec3 l) { return l.x > 0.0 ? saturate((l.x - l.y) / l.x) : 0.0; }

vec4 ColorMap(vec4 ev, vec3 e1) {
    vec3 l = ev.xyz;
    vec3 c = vec3(0.0);
#ifdef SCHEME_0
    c = vec3((l.x + l.y + l.z) / 6.0, Variance(l), Skewness(l) * 0.70710678 + 0.5);
#endif
#ifdef SCHEME_1
    float s2 = dot(l, l);
    float j4 = s2 > 0.0 ? dot(l * l, l * l) / (s2 * s2) : 0.0;
    c = vec3(j4, FractionalAnisotropy(l), Skewness(l) * 0.70710678 + 0.5);
#endif
#ifdef SCHEME_2
    float t = l.x + l.y + l.z;
    c = t > 0.0 ? vec3(l.x - l.y, 2.0 * (l.y - l.z), 3.0 * l.z) / t : vec3(0.0);
#endif
#ifdef SCHEME_3
    c = abs(e1) * FractionalAnisotropy(l);
#endif
#ifdef SCHEME_4
    c = abs(e1) * RelativeAnisotropy(l);
#endif
    return vec4(saturate(c), 1.0);
}

// Eigen records at p: eigenvalues (bounded by vScalarHelperParams1.w, default 1000), e1.
void RecordsAt(vec3 p, out vec4 ev, out vec3 e1) {
    vec3 diag, off, l;
    float c;
    TensorAt(p, diag, off, c);
    TensorEigen(diag, off, l, e1);
    float bound = vScalarHelperParams1.w > 0.0 ? vScalarHelperParams1.w : 1000.0;
    ev = vec4(clamp(l, vec3(-bound), vec3(bound)), c);
}

vec3 StartPosition() {
    vec4 s = texelFetch(tStartPos, FragTexel(), 0);
    return mul(vec4(s.xyz, 1.0), startMatrix).xyz;
}

// ---- t3DTensorHelperFunctions -------------------------------------------------------------
// Pass 0: all records at the start positions (the direction is e1). Passes 5 to 8: the
// eigenvector, optionally the eigenvalues (WRITE_EIGENVALUES) and the direction
// (WRITE_DIRECTION, e1 turned to agree with the stored direction) at the current positions;
// passes 1 to 4 do the same at the start positions.

void psTensorAtStart(out vec4 eigenvalues, out vec4 eigenvector, out vec4 direction) {
    vec4 ev;
    vec3 e1;
    RecordsAt(StartPosition(), ev, e1);
    eigenvalues = ev;
    eigenvector = vec4(e1, 0.0);
    direction = vec4(e1, 1.0);
}

vec3 RecomputePosition() {
#ifdef AT_START
    return StartPosition();
#else
    return texelFetch(tParticlePos, FragTexel(), 0).xyz;
#endif
}

vec4 RecomputeDirection(vec3 e1) {
    vec4 old = texelFetch(tPartDirection, FragTexel(), 0);
    float s = dot(old.xyz, e1) < 0.0 ? -1.0 : 1.0;
    return vec4(s * e1, 1.0);
}

vec4 psTensorRecompute1() {
    vec4 ev;
    vec3 e1;
    RecordsAt(RecomputePosition(), ev, e1);
    return vec4(e1, 0.0);
}

void psTensorRecompute2(out vec4 eigenvector, out vec4 second) {
    vec4 ev;
    vec3 e1;
    RecordsAt(RecomputePosition(), ev, e1);
    eigenvector = vec4(e1, 0.0);
#ifdef WRITE_EIGENVALUES
    second = ev;
#else
    second = RecomputeDirection(e1);
#endif
}

void psTensorRecompute3(out vec4 eigenvector, out vec4 eigenvalues, out vec4 direction) {
    vec4 ev;
    vec3 e1;
    RecordsAt(RecomputePosition(), ev, e1);
    eigenvector = vec4(e1, 0.0);
    eigenvalues = ev;
    direction = RecomputeDirection(e1);
}

// ---- t3DTensorRecomputeColorMapping -------------------------------------------------------

vec4 psColorMap() {
    vec4 ev = texelFetch(tVFieldA, FragTexel(), 0);
    vec3 e1 = vec3(0.0);
#if defined(SCHEME_3) || defined(SCHEME_4)
    e1 = texelFetch(tVFieldB, FragTexel(), 0).xyz;
#endif
    return ColorMap(ev, e1);
}

// ---- tAdvect3DTensor ----------------------------------------------------------------------

// One evaluation of the tensor per particle, a second one (at the start record) for a particle
// that restarts. Written as a loop rather than a branch: a software rasteriser runs a branch's
// body for every fragment of a group whenever one of them takes it, but leaves a loop as soon
// as no fragment of the group goes on, so groups without a restart evaluate once.
void AdvectTensor(out vec4 pos, out vec4 color, out vec4 ev, out vec4 dir) {
    ivec2 t = FragTexel();
    vec4 cur = texelFetch(tParticlePos, t, 0);
    float h = fStepSize;
    float life = cur.w - 1.0 / max(fPartParams.z, 1e-6);
    float bound = vScalarHelperParams1.w > 0.0 ? vScalarHelperParams1.w : 1000.0;
    vec3 v = texelFetch(tPartDirection, t, 0).xyz;
    float vl = length(v);
    v = (vl > 0.0 && !isnan(vl) && !isinf(vl)) ? v / vl : vec3(0.0);
    vec3 q = cur.xyz;
    vec3 e1;
    bool restarted = false;
    for (;;) {
        vec3 diag, off, l;
        float c;
        TensorAt(q, diag, off, c);
        bool aniso = TensorEigen(diag, off, l, e1);
        ev = vec4(clamp(l, vec3(-bound), vec3(bound)), c);
        if (restarted) {
            dir = vec4(e1, 0.0);
            break;
        }
        if (dot(e1, v) < 0.0) {
            e1 = -e1;
        }
        vec3 d = aniso ? e1 : v;
#ifdef DEFLECT
        float cl = aniso ? LinearAnisotropy(l) : 0.0;
        vec3 dv = TensorTimes(diag, off, v);
        float dl = length(dv);
        vec3 deflected = dl > 0.0 ? dv / dl : v;
        float w = vScalarHelperParams0.y;
        d = cl * e1 + (1.0 - cl) * ((1.0 - w) * v + w * deflected);
        if (dot(d, d) < 1e-12) {
            d = e1;
        }
        d = normalize(d);
#endif
        vec3 next = q + h * vFieldScale.xyz * d / max(f4FieldSize.xyz, vec3(1.0));
        bool outside = any(lessThan(next, vec3(0.0))) || any(greaterThan(next, vec3(1.0)));
        bool untrusted =
            c < vScalarHelperParams0.z || FractionalAnisotropy(l) < vScalarHelperParams0.w;
        if (!(life <= 0.0 || outside || untrusted || any(isnan(next)))) {
            pos = vec4(next, life);
            dir = vec4(d, length(d) > 0.0 ? 1.0 : 0.0);
            break;
        }
        // Restart at the start record, jittered by up to half a voxel.
        vec4 s = texelFetch(tStartPos, t, 0);
        vec3 jitter = 0.5 * vScalarHelperParams1.xyz / max(f4FieldSize.xyz, vec3(1.0));
        pos = vec4(clamp(mul(vec4(s.xyz, 1.0), startMatrix).xyz + jitter, 0.0, 1.0), s.w);
        q = pos.xyz;
        restarted = true;
    }
    color = ColorMap(ev, e1);
}

void psAdvectEigen(out vec4 pos, out vec4 color, out vec4 eigenvalues) {
    vec4 dir;
    AdvectTensor(pos, color, eigenvalues, dir);
}

void psAdvectDir(out vec4 pos, out vec4 color, out vec4 direction) {
    vec4 ev;
    AdvectTensor(pos, color, ev, direction);
}

void psAdvectDirEigen(out vec4 pos, out vec4 color, out vec4 direction, out vec4 eigenvalues) {
    AdvectTensor(pos, color, eigenvalues, direction);
}

// ---- tPreProcessAlignment -----------------------------------------------------------------
// Atlas view per particle, as the particle system's alignment: column from the angle of the
// direction to the viewer, row from the linear anisotropy (row j shortens the glyph to
// 1 - j / N), read from the Cl Cp Cs colour map (pass 0) or from the eigenvalues (pass 1).

vec4 psAlignmentDT() {
    vec4 dir = texelFetch(tPartDirection, FragTexel(), 0);
    vec4 helper = texelFetch(texHelperParams, FragTexel(), 0);
#ifdef FROM_COLOR_MAP
    float cl = saturate(helper.x);
#else
    float cl = LinearAnisotropy(helper.xyz);
#endif
    float n = max(floor(1.0 / max(g_fAtlasStride, 1e-6) + 0.5), 1.0);
    vec3 d = mul(vec4(dir.xyz, 0.0), mView).xyz;
    float len = length(d);
    d = len > 0.0 ? d / len : vec3(1.0, 0.0, 0.0);
    float angle = acos(clamp(-d.z, -1.0, 1.0));
    float column = clamp(floor(angle / (3.14159265 / n) + 0.5), 0.0, n - 1.0);
    float row = clamp(floor((1.0 - cl) * n + 0.5), 0.0, n - 1.0);
    vec2 screen = vec2(d.x, -d.y);
    float sl = length(screen);
    vec2 cs = sl > 1e-6 ? screen / sl : vec2(1.0, 0.0);
    return vec4(column / n, 1.0 - (row + 1.0) / n, cs);
}
#endif

// ---- tDisplace3DTensor: the particles as points or sprites ----------------------------------
// Pass = point sprites + 2 use colour + 4 aligned sprites. Colours from tColors times the
// brightness vScalarHelperParams0.x; without colour white.

flat VARYING vec4 vColor;
#ifdef ALIGNED
VARYING vec4 vAlign;
#endif

#ifdef VERTEX_SHADER
void vsDisplaceDT() {
    int index = gl_VertexID + iFirstParticle;
    int width = textureSize(tParticlePos, 0).x;
    ivec2 t = ivec2(index & (width - 1), index >> findMSB(width));
    vec4 pos = texelFetch(tParticlePos, t, 0);
    gl_Position = mul(mViewProj, vec4(pos.xyz, 1.0));
    vec4 c = vec4(1.0);
#ifdef USE_COLOR
    c = texelFetch(tColors, t, 0);
    c.rgb = saturate(c.rgb * vScalarHelperParams0.x);
#endif
    vColor = c;
#ifdef ALIGNED
    vAlign = texelFetch(tAlignPreProcess, t, 0);
#endif
#ifdef SPRITES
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
vec4 psDisplaceDT() {
    vec4 c = vColor;
#ifdef SPRITES
    vec2 q = gl_PointCoord - 0.5;
#ifdef ALIGNED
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
