// Stream structures of the diffusion-tensor project: tensor lines and (deformed) stream balls.
//
// Layout: as streamLines.fx. Step k of every structure sits in tile (k mod a, k div a) of the
// line textures (a x r tiles, vfTexCoordsStep = (a, r, 1, 1)), each tile the size of the seed
// targets (one texel per structure). Positions are in the field's texture space [0, 1]^3.
// Beside the positions the project keeps, per structure and step, the eigenvalue record
// (l1, l2, l3, c) descending with the confidence c, the first eigenvector (e1, 0) and the
// direction of travel (d, 1), d a unit vector.
//
// Tensor field and eigen-decomposition: exactly particleDT.fx's (TensorAt, TensorEigen: the
// trigonometric closed form with the ratio clamped to [-1, 1]; q about 0 is isotropic: three
// equal eigenvalues, no principal direction; non-finite texels are a zero tensor of confidence
// 0). The functions below are copies of that file's and must stay equal to them; the tests run
// both against the same CPU copy (projects/TensorFile.h, projects/TensorLines.h).
//
// t3DTensorHelperFunctionsLD (3 targets: eigenvalues, eigenvector, start direction): the records
// at every seed, the seed being texel (i, j) of tPosTexture (the seed texture) placed by
// mSampleMatrixLD; the start direction is e1. Pass 1 serves deformed balls without deflection
// and writes the same records: the balls' alignment depends on the view and is worked out when
// they are drawn, so that structures integrated once ("Lazy Lines") stay right when the camera
// turns.
//
// tAdvect3DTensorLD (4 targets: new position, its eigenvalues, its eigenvector, direction): one
// Euler step of every structure from the tile at vSmallOffset (texture coordinates of its first
// texel centre) of tPosTexture (the line position texture). The step is vFieldScaleLD.w voxels
// (f4FieldSizeLD voxels per axis), each axis scaled by vFieldScaleLD.xyz, along
//   pass 0 (and 2, deformed balls): e1, its sign chosen to agree with the structure's last step
//       (the two newest tiles; on the first step e1 as the seed's start direction has it);
//   pass 1 (deflection): the tensorlines rule of particleDT.fx,
//       d = cl e1 + (1 - cl) ((1 - Wpunct) v + Wpunct D v / |D v|),
//     v the incoming direction (tile j of tPartDirectionLD, the line direction texture; the
//     seed's start direction texStartDirLD on the first step), cl = (l1 - l2) / l1 the linear
//     anisotropy, e1 turned to agree with v: in linear tissue the line follows e1, in planar or
//     isotropic tissue it keeps its heading, bent towards the deflection D v by "Wpunct"
//     (vScalarHelperParams0LD.y).
// A structure stops (its point stays where it is, so every later tile repeats it) where the
// confidence is below "Min confidence" (vScalarHelperParams0LD.z), where the fractional
// anisotropy is below "Isotropy bound" (.w), where the step would leave the field, and where
// the step is not finite. vScalarHelperParams1LD.w bounds the eigenvalues written (as the
// particles'); its xyz (the step's random offset) is not read by these passes: a line's points
// are kept as integrated, not jittered.
//
// tStreamDisplace3DTensor: the structures from the line textures (vertex (u, v, k): the centre
// of texel (0, 0) of step k's tile, plus the structure's f4LineOffset). Pass = style + colour:
// lines 0 to 6 (line strips), balls 7 to 13 (point sprites from tSpriteTex), deformed balls
// with deflection 14 to 20; colour term t = 0 shaded (the reflect table tReflectTextureLD
// against the view-space direction of tPartDirectionLD, as the 3D project's lines), 1 white,
// 2 to 6 colour map scheme 0 to 4 (tVFieldA eigenvalues, tVFieldB eigenvectors; the colour maps
// of particleDT.fx) times "Brightness" (vScalarHelperParams0LD.x). A deformed ball is its atlas
// cell (tSpriteTex the tensor atlas, g_fAtlasStrideLD = 1 / N): the column from the angle between
// its direction (tPartDirectionLD) and the line of sight, the row from the linear anisotropy
// (row j is 1 - j / N thick), turned on screen to the projected direction; as the particles'
// aligned sprites. Balls 7 to 13 are deformed the same way while g_fAtlasStrideLD > 0 (deformed
// balls without deflection: the direction is then e1 along the line). Ball size: fScale.x
// (the dialog's size / 100) pixels per unit of clip w, times 2. mViewProjLD and mViewLD are
// bound transposed here (mul(M, v) is the row-vector product); mSampleMatrixLD plainly.
//
// Macros: PS_PROFILE is accepted and has no meaning here.

#pragma parameter texture  tPosTexture filter=point address=clamp
#pragma parameter texture  tSinCosTexture filter=linear address=wrap
#pragma parameter texture  tSpriteTex filter=linear address=clamp
#pragma parameter texture  tReflectTextureLD filter=linear address=clamp
#pragma parameter texture  tVField3D type=3d filter=linear address=clamp
#pragma parameter texture  tDTensorOffDiagTex3DLD type=3d filter=linear address=clamp
#pragma parameter texture  tVFieldA filter=point address=clamp
#pragma parameter texture  tVFieldB filter=point address=clamp
#pragma parameter texture  tPartDirectionLD filter=point address=clamp
#pragma parameter texture  texStartPosLD filter=point address=clamp
#pragma parameter texture  texStartDirLD filter=point address=clamp
#pragma parameter float4x4 mSampleMatrixLD
#pragma parameter float4x4 mViewProjLD
#pragma parameter float4x4 mViewLD
#pragma parameter float    g_fAtlasStrideLD
#pragma parameter float4   f4LineOffset
#pragma parameter float4   vSmallOffset
#pragma parameter float4   fScale
#pragma parameter float4   vScalarHelperParams0LD
#pragma parameter float4   vScalarHelperParams1LD
#pragma parameter float4   vfTexCoordsStep
#pragma parameter float4   vFieldScaleLD
#pragma parameter float4   f4FieldSizeLD

#pragma technique t3DTensorHelperFunctionsLD
#pragma pass vs=vsQuadLD fs=psSeedTensor targets=3 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuadLD fs=psSeedTensor targets=3 zenable=off zwrite=off cull=none blend=off

#pragma technique tAdvect3DTensorLD
#pragma pass vs=vsQuadLD fs=psStepTensor targets=4 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuadLD fs=psStepTensor targets=4 defines=DEFLECT zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuadLD fs=psStepTensor targets=4 zenable=off zwrite=off cull=none blend=off

#pragma technique tStreamDisplace3DTensor
#pragma pass vs=vsStreamDT fs=psStreamDT defines=SHADED zenable=on zwrite=on cull=none blend=off
#pragma pass vs=vsStreamDT fs=psStreamDT defines=WHITE zenable=on zwrite=on cull=none blend=off
#pragma pass vs=vsStreamDT fs=psStreamDT defines=SCHEME_0 zenable=on zwrite=on cull=none blend=off
#pragma pass vs=vsStreamDT fs=psStreamDT defines=SCHEME_1 zenable=on zwrite=on cull=none blend=off
#pragma pass vs=vsStreamDT fs=psStreamDT defines=SCHEME_2 zenable=on zwrite=on cull=none blend=off
#pragma pass vs=vsStreamDT fs=psStreamDT defines=SCHEME_3 zenable=on zwrite=on cull=none blend=off
#pragma pass vs=vsStreamDT fs=psStreamDT defines=SCHEME_4 zenable=on zwrite=on cull=none blend=off
#pragma pass vs=vsStreamDT fs=psStreamDT defines=BALLS,SHADED zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0
#pragma pass vs=vsStreamDT fs=psStreamDT defines=BALLS,WHITE zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0
#pragma pass vs=vsStreamDT fs=psStreamDT defines=BALLS,SCHEME_0 zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0
#pragma pass vs=vsStreamDT fs=psStreamDT defines=BALLS,SCHEME_1 zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0
#pragma pass vs=vsStreamDT fs=psStreamDT defines=BALLS,SCHEME_2 zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0
#pragma pass vs=vsStreamDT fs=psStreamDT defines=BALLS,SCHEME_3 zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0
#pragma pass vs=vsStreamDT fs=psStreamDT defines=BALLS,SCHEME_4 zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0
#pragma pass vs=vsStreamDT fs=psStreamDT defines=BALLS,DEFORMED,SHADED zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0
#pragma pass vs=vsStreamDT fs=psStreamDT defines=BALLS,DEFORMED,WHITE zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0
#pragma pass vs=vsStreamDT fs=psStreamDT defines=BALLS,DEFORMED,SCHEME_0 zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0
#pragma pass vs=vsStreamDT fs=psStreamDT defines=BALLS,DEFORMED,SCHEME_1 zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0
#pragma pass vs=vsStreamDT fs=psStreamDT defines=BALLS,DEFORMED,SCHEME_2 zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0
#pragma pass vs=vsStreamDT fs=psStreamDT defines=BALLS,DEFORMED,SCHEME_3 zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0
#pragma pass vs=vsStreamDT fs=psStreamDT defines=BALLS,DEFORMED,SCHEME_4 zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0

#if defined(SCHEME_0) || defined(SCHEME_1) || defined(SCHEME_2) || defined(SCHEME_3) || defined(SCHEME_4)
#define COLOR_MAPPED 1
#endif

VARYING vec2 vTex;
flat VARYING vec4 vColor;
flat VARYING vec4 vAlign;

// ---- tensor arithmetic: copies of particleDT.fx's ------------------------------------------

bool Finite4(vec4 v) { return !any(isnan(v)) && !any(isinf(v)); }

// The tensor at p (texture space) as its six upper-triangle values and the confidence.
void TensorAt(vec3 p, out vec3 diag, out vec3 off, out float c) {
    vec4 a = textureLod(tVField3D, p, 0.0);
    vec4 b = textureLod(tDTensorOffDiagTex3DLD, p, 0.0);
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

#ifdef COLOR_MAPPED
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
#endif

// Eigen records at p: eigenvalues (bounded by vScalarHelperParams1LD.w, default 1000), e1.
void RecordsAt(vec3 p, out vec4 ev, out vec3 e1) {
    vec3 diag, off, l;
    float c;
    TensorAt(p, diag, off, c);
    TensorEigen(diag, off, l, e1);
    float bound = vScalarHelperParams1LD.w > 0.0 ? vScalarHelperParams1LD.w : 1000.0;
    ev = vec4(clamp(l, vec3(-bound), vec3(bound)), c);
}

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
ATTR_TEXCOORD0 vec2 inTex;

void vsQuadLD() {
    gl_Position = vec4(inPosition, 1.0);
    vTex = inTex;
}
#endif

// ---- t3DTensorHelperFunctionsLD: records at the seeds ---------------------------------------

#ifdef FRAGMENT_SHADER
void psSeedTensor(out vec4 eigenvalues, out vec4 eigenvector, out vec4 startDirection) {
    vec4 s = texelFetch(tPosTexture, ivec2(gl_FragCoord.xy), 0);
    vec3 p = mul(vec4(s.xyz, 1.0), mSampleMatrixLD).xyz;
    vec4 ev;
    vec3 e1;
    RecordsAt(p, ev, e1);
    eigenvalues = ev;
    eigenvector = vec4(e1, 0.0);
    startDirection = vec4(e1, 1.0);
}

// ---- tAdvect3DTensorLD: one step of every structure -----------------------------------------

// Texel (i, j) of tile `tile` of a line texture of `size` texels.
ivec2 TileTexel(int tile, ivec2 size) {
    int a = max(int(vfTexCoordsStep.x + 0.5), 1);
    int r = max(int(vfTexCoordsStep.y + 0.5), 1);
    ivec2 cell = size / ivec2(a, r);
    return clamp(ivec2(tile % a, tile / a) * cell + ivec2(gl_FragCoord.xy), ivec2(0), size - 1);
}

void psStepTensor(out vec4 position, out vec4 eigenvalues, out vec4 eigenvector,
                  out vec4 direction) {
    ivec2 size = textureSize(tPosTexture, 0);
    int a = max(int(vfTexCoordsStep.x + 0.5), 1);
    int r = max(int(vfTexCoordsStep.y + 0.5), 1);
    // The tile being read: vSmallOffset is the centre of its first texel.
    ivec2 cellIndex = ivec2(floor(vSmallOffset.xy * vec2(a, r)));
    int tile = cellIndex.y * a + cellIndex.x;
    ivec2 here = TileTexel(tile, size);
    vec3 p = texelFetch(tPosTexture, here, 0).xyz;

    vec3 diag, off, l, e1;
    float c;
    TensorAt(p, diag, off, c);
    bool aniso = TensorEigen(diag, off, l, e1);
#ifdef DEFLECT
    vec3 v = tile == 0 ? texelFetch(texStartDirLD, ivec2(gl_FragCoord.xy), 0).xyz
                       : texelFetch(tPartDirectionLD, here, 0).xyz;
#else
    vec3 v = tile == 0 ? e1 : p - texelFetch(tPosTexture, TileTexel(tile - 1, size), 0).xyz;
#endif
    float vl = length(v);
    v = (vl > 0.0 && !isnan(vl) && !isinf(vl)) ? v / vl : vec3(0.0);
    if (dot(e1, v) < 0.0) {
        e1 = -e1;
    }
    vec3 d = aniso ? e1 : v;
#ifdef DEFLECT
    float cl = aniso ? LinearAnisotropy(l) : 0.0;
    vec3 dv = TensorTimes(diag, off, v);
    float dl = length(dv);
    vec3 deflected = dl > 0.0 ? dv / dl : v;
    float w = vScalarHelperParams0LD.y;
    d = cl * e1 + (1.0 - cl) * ((1.0 - w) * v + w * deflected);
    if (dot(d, d) < 1e-12) {
        d = e1;
    }
    d = normalize(d);
#endif
    vec3 next = p + vFieldScaleLD.w * vFieldScaleLD.xyz * d / max(f4FieldSizeLD.xyz, vec3(1.0));
    bool outside = any(lessThan(next, vec3(0.0))) || any(greaterThan(next, vec3(1.0)));
    bool untrusted =
        c < vScalarHelperParams0LD.z || FractionalAnisotropy(l) < vScalarHelperParams0LD.w;
    bool stop = outside || untrusted || any(isnan(next)) || any(isinf(next)) || dot(d, d) == 0.0;
    vec3 q = stop ? p : next;
    position = vec4(q, 1.0);
    vec4 ev;
    vec3 e1q;
    RecordsAt(q, ev, e1q);
    eigenvalues = ev;
    eigenvector = vec4(e1q, 0.0);
    // A stopped structure keeps its heading.
    vec3 heading = stop && dot(v, v) > 0.0 ? v : d;
    direction = vec4(dot(heading, heading) > 0.0 ? heading : e1, 1.0);
}
#endif

// ---- tStreamDisplace3DTensor: drawing -------------------------------------------------------

#ifdef VERTEX_SHADER
ivec2 LineTexel(vec2 uv) {
    ivec2 size = textureSize(tPosTexture, 0);
    return clamp(ivec2(floor(uv * vec2(size))), ivec2(0), size - 1);
}

// The atlas view of a glyph along `dir` (world) with linear anisotropy cl: (column / N,
// 1 - (row + 1) / N, cos, sin of its turn on screen), as particleDT.fx's alignment.
vec4 AtlasCell(vec3 dir, float cl) {
    float n = max(floor(1.0 / max(g_fAtlasStrideLD, 1e-6) + 0.5), 1.0);
    vec3 d = mul(mViewLD, vec4(dir, 0.0)).xyz;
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

void vsStreamDT() {
    ivec2 t = LineTexel(inPosition.xy + f4LineOffset.xy);
    vec4 pos = texelFetch(tPosTexture, t, 0);
    gl_Position = mul(mViewProjLD, vec4(pos.xyz, 1.0));
    vec4 ev = texelFetch(tVFieldA, t, 0);
    vec4 c = vec4(1.0);
#ifdef SHADED
    vec3 dir = texelFetch(tPartDirectionLD, t, 0).xyz;
    vec3 dv = mul(mViewLD, vec4(dir, 0.0)).xyz;
    vec3 dn = dot(dv, dv) > 0.0 ? normalize(dv) : vec3(1.0, 0.0, 0.0);
    const vec3 toLight = normalize(vec3(0.5, 0.5, -1.0));
    float la = dot(dn, toLight);
    float lb = dot(dn, vec3(0.0, 0.0, -1.0));
    c = vec4(textureLod(tReflectTextureLD, vec2(lb, la) * 0.5 + 0.5, 0.0).rgb, 1.0);
#endif
#ifdef COLOR_MAPPED
    vec3 e1 = vec3(0.0);
#if defined(SCHEME_3) || defined(SCHEME_4)
    e1 = texelFetch(tVFieldB, t, 0).xyz;
#endif
    c = ColorMap(ev, e1);
    c.rgb = saturate(c.rgb * vScalarHelperParams0LD.x);
#endif
    vColor = c;
    vAlign = vec4(0.0);
#ifdef BALLS
    gl_PointSize = clamp(2.0 * fScale.x / max(gl_Position.w, 1e-4), 1.0, 1024.0);
    if (g_fAtlasStrideLD > 0.0) {
        vAlign = AtlasCell(texelFetch(tPartDirectionLD, t, 0).xyz, LinearAnisotropy(ev.xyz));
    }
#else
    gl_PointSize = 1.0;
#endif
}
#endif

#ifdef FRAGMENT_SHADER
vec4 psStreamDT() {
    vec4 c = vColor;
#ifdef BALLS
    vec2 q = gl_PointCoord - 0.5;
#ifdef DEFORMED
    bool deformed = true;
#else
    bool deformed = g_fAtlasStrideLD > 0.0;
#endif
    if (deformed) {
        vec2 rq = vec2(q.x * vAlign.z + q.y * vAlign.w, -q.x * vAlign.w + q.y * vAlign.z) + 0.5;
        if (any(lessThan(rq, vec2(0.0))) || any(greaterThan(rq, vec2(1.0)))) {
            discard;
        }
        c *= textureLod(tSpriteTex, vAlign.xy + rq * g_fAtlasStrideLD, 0.0);
    } else {
        c *= texture(tSpriteTex, q + 0.5);
    }
#endif
    return c;
}
#endif
