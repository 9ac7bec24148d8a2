// Stream structures: drawing them from the line position texture (tStreamDisplace: pass 0
// lines, 1 balls, 2 ribbons) and copying one integration step into its cell of that texture
// (tCopySmallTex: pass 0 the head target, pass 1 the seeds through the sample matrix).
//
// Line position texture: step k of every structure sits in cell (k mod a, k div a) of a grid of
// a x r cells, each cx x cy texels (texel (i, j) of a cell = structure (i, j)):
//
//     +--------+--------+-- ... --+
//     | step 0 | step 1 |         |   a cells per row
//     +--------+--------+-- ... --+
//     | step a |  ...   |         |   r rows
//
// A line vertex carries (u, v, k): the centre of texel (0, 0) of its step's cell; f4LineOffset
// adds the structure's texel offset. mViewProjLD is bound transposed (mul(M, v) is the
// row-vector product); mSampleMatrixLD, mViewLD and mViewInvTransLD plainly (mul(v, M)).

#ifndef SAMPLE_MODE
#define SAMPLE_MODE Linear
#endif

#pragma parameter float4   f4LineOffset
#pragma parameter float4   vSmallOffset
#pragma parameter texture  tPosTexture filter=point address=clamp
#pragma parameter texture  tSinCosTexture filter=linear address=wrap
#pragma parameter float4   f4Scale
#pragma parameter texture  tSpriteTex filter=linear address=clamp
#pragma parameter texture  tReflectTextureLD filter=linear address=clamp
#pragma parameter float4x4 mViewProjLD
#pragma parameter float4x4 mSampleMatrixLD
#pragma parameter float4   fScale
#pragma parameter float4x4 mViewLD
#pragma parameter float4x4 mViewInvTransLD

// The structures of the 3D vector-field project (t3DAdvect, tStreamDisplace3D).
#pragma parameter texture  tVField3D type=3d filter=SAMPLE_MODE address=clamp
#pragma parameter float4   vFieldScaleLD
#pragma parameter float4   f4FieldSizeLD

#pragma technique tStreamDisplace
#pragma pass vs=vsStream fs=psStream zenable=on zwrite=on cull=none blend=off
#pragma pass vs=vsStream fs=psStream defines=BALLS zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0
#pragma pass vs=vsStream fs=psStream defines=RIBBONS zenable=on zwrite=on cull=none blend=off

#pragma technique tCopySmallTex
#pragma pass vs=vsCell fs=psCopy zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsCell fs=psCopy defines=SEEDS zenable=off zwrite=off cull=none blend=off

// One integration step of every structure through the 3D field, from the previous step's cell
// of the line position texture (drawn with the cell read quad; vSmallOffset = texture
// coordinates of the previous cell's first texel) into the head target: pass 0 Euler, 1 embedded
// Runge-Kutta 3(2); 2 and 3 the same, also carrying the ribbon vector (tSinCosTexture, the ribbon
// line texture) into target 1, kept perpendicular to the new tangent. vFieldScaleLD.w is the
// step size; velocities are in voxels per unit time (f4FieldSizeLD voxels per axis).
#pragma technique t3DAdvect
#pragma pass vs=vsCellRead fs=psAdvect3D defines=EULER zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsCellRead fs=psAdvect3D defines=RK32 zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsCellRead fs=psAdvect3DRibbon targets=2 defines=EULER zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsCellRead fs=psAdvect3DRibbon targets=2 defines=RK32 zenable=off zwrite=off cull=none blend=off

// Drawing the 3D project's structures: pass 0 shaded lines (reflect table against the tangent),
// 1 lines, 2 balls, 3 ribbons (the ribbon vertex buffer as a triangle strip, each pair spread
// along the ribbon vector by fScale.x, with f4Scale correcting the field's aspect).
#pragma technique tStreamDisplace3D
#pragma pass vs=vsStream3D fs=psStream3D defines=SHADED zenable=on zwrite=on cull=none blend=off
#pragma pass vs=vsStream3D fs=psStream3D zenable=on zwrite=on cull=none blend=off
#pragma pass vs=vsStream3D fs=psStream3D defines=BALLS zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0
#pragma pass vs=vsStream3D fs=psStream3D defines=RIBBONS zenable=on zwrite=on cull=none blend=off

VARYING vec4 vColor;
VARYING vec2 vTex;

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
ATTR_TEXCOORD0 vec2 inTex;

vec4 LinePosition(vec2 uv) {
    ivec2 size = textureSize(tPosTexture, 0);
    ivec2 t = clamp(ivec2(floor(uv * vec2(size))), ivec2(0), size - 1);
    return texelFetch(tPosTexture, t, 0);
}

void vsStream() {
    vec2 uv = inPosition.xy + f4LineOffset.xy;
    vec4 pos = LinePosition(uv);
    gl_Position = mul(mViewProjLD, vec4(pos.xyz, 1.0));
    // Structures fade from the seed (bright) to their end.
    float k = abs(inPosition.z);
    vColor = vec4(vec3(1.0 - 0.5 * fract(k / 1024.0)), 1.0);
#ifdef BALLS
    gl_PointSize = clamp(8.0 * fScale.x / max(gl_Position.w, 1e-4), 1.0, 1024.0);
#else
    gl_PointSize = 1.0;
#endif
}

// A cell quad moved to the cell of the step being written.
void vsCell() {
    gl_Position = vec4(inPosition.xy + vSmallOffset.xy, inPosition.z, 1.0);
    vTex = inTex;
}
#endif

#ifdef FRAGMENT_SHADER
vec4 psStream() {
#ifdef BALLS
    return vColor * texture(tSpriteTex, gl_PointCoord);
#else
    return vColor;
#endif
}

// The texel of the source for this pixel of the cell: the cell's origin in pixels follows
// from the clip-space shift vSmallOffset and the target's size.
vec4 psCopy() {
    ivec2 origin = ivec2(floor(vec2(vSmallOffset.x, -vSmallOffset.y) * 0.5 * dxTarget.zw + 0.5));
    ivec2 size = textureSize(tPosTexture, 0);
    ivec2 t = clamp(ivec2(gl_FragCoord.xy) - origin, ivec2(0), size - 1);
    vec4 p = texelFetch(tPosTexture, t, 0);
#ifdef SEEDS
    return vec4(mul(vec4(p.xyz, 1.0), mSampleMatrixLD).xyz, 1.0);
#else
    return p;
#endif
}
#endif

// ---- the 3D project's structures -----------------------------------------------------------

VARYING vec3 vTangent;

#ifdef VERTEX_SHADER
void vsCellRead() {
    gl_Position = vec4(inPosition, 1.0);
    vTex = inTex;
}

ivec2 LineTexel(vec2 uv) {
    ivec2 size = textureSize(tPosTexture, 0);
    return clamp(ivec2(floor(uv * vec2(size))), ivec2(0), size - 1);
}

void vsStream3D() {
    vec2 uv = inPosition.xy + f4LineOffset.xy;
    ivec2 t = LineTexel(uv);
    vec4 pos = texelFetch(tPosTexture, t, 0);
    vColor = vec4(1.0);
#ifdef RIBBONS
    vec4 ribbon = texelFetch(tSinCosTexture, t, 0);
    float side = inPosition.z > 0.0 ? 1.0 : (inPosition.z < 0.0 ? -1.0 : 0.0);
    pos.xyz += side * 0.01 * fScale.x * ribbon.xyz * f4Scale.xyz;
    vColor = vec4(vec3(0.6 + 0.4 * side), 1.0);
#endif
    gl_Position = mul(mViewProjLD, vec4(pos.xyz, 1.0));
    // The view-space position; its derivative along the drawn line is the line's tangent.
    vTangent = mul(mViewLD, vec4(pos.xyz, 1.0)).xyz;
#ifdef BALLS
    gl_PointSize = clamp(8.0 * fScale.x / max(gl_Position.w, 1e-4), 1.0, 1024.0);
#else
    gl_PointSize = 1.0;
#endif
}
#endif

#ifdef FRAGMENT_SHADER
// vFieldScaleLD.xyz: the user's scale of each velocity component; w is the step size.
vec3 Field3D(vec3 p) {
#ifdef LERP
    vec3 v = mix(textureLod(tVField3D, p, 0.0).xyz, textureLod(tVField3D2, p, 0.0).xyz, fLerpFac);
#else
    vec3 v = textureLod(tVField3D, p, 0.0).xyz;
#endif
    return vFieldScaleLD.xyz * v / max(f4FieldSizeLD.xyz, vec3(1e-6));
}

vec3 Step3D(vec3 p) {
    float h = vFieldScaleLD.w;
#ifdef EULER
    return p + h * Field3D(p);
#else
    vec3 k1 = Field3D(p);
    vec3 k2 = Field3D(p + (0.5 * h) * k1);
    vec3 k3 = Field3D(p + (0.75 * h) * k2);
    return p + h * ((2.0 / 9.0) * k1 + (1.0 / 3.0) * k2 + (4.0 / 9.0) * k3);
#endif
}

ivec2 PreviousTexel() {
    ivec2 size = textureSize(tPosTexture, 0);
    ivec2 origin = ivec2(floor(vSmallOffset.xy * vec2(size)));
    return clamp(origin + ivec2(gl_FragCoord.xy), ivec2(0), size - 1);
}

vec4 psAdvect3D() {
    vec4 p = texelFetch(tPosTexture, PreviousTexel(), 0);
    return vec4(Step3D(p.xyz), 1.0);
}

void psAdvect3DRibbon(out vec4 c0, out vec4 c1) {
    ivec2 t = PreviousTexel();
    vec4 p = texelFetch(tPosTexture, t, 0);
    vec3 next = Step3D(p.xyz);
    vec3 tangent = next - p.xyz;
    vec3 r = texelFetch(tSinCosTexture, t, 0).xyz;
    float tl = length(tangent);
    if (tl > 0.0) {
        tangent /= tl;
        r -= dot(r, tangent) * tangent;
    }
    float rl = length(r);
    c0 = vec4(next, 1.0);
    c1 = vec4(rl > 0.0 ? r / rl : vec3(0.0, 1.0, 0.0), 1.0);
}

vec4 psStream3D() {
    vec4 c = vColor;
#ifdef SHADED
    // View-space derivative of the position along the line: its tangent on screen and in depth.
    vec3 d = normalize(dFdx(vTangent) + dFdy(vTangent) + vec3(1e-6, 0.0, 0.0));
    const vec3 toLight = normalize(vec3(0.5, 0.5, -1.0));
    float a = dot(d, toLight);
    float b = dot(d, vec3(0.0, 0.0, -1.0));
    c = vec4(textureLod(tReflectTextureLD, vec2(b, a) * 0.5 + 0.5, 0.0).rgb, 1.0);
#endif
#ifdef BALLS
    c *= texture(tSpriteTex, gl_PointCoord);
#endif
    return c;
}
#endif

// ---- the Navier-Stokes project's structures (tAdvect2D, tStreamDisplace2D) ----------------
// One step through the solver's staggered velocity (tVField2D; see tAdvect2D of particle.fx
// for the layout and units): pass 0 Euler, 1 embedded Runge-Kutta 3(2). fLineStepSize is the
// step, f4FieldSizeLD = (cx, cy, 2/cx, 2/cy). The structures are drawn as the 3D project's:
// pass 0 shaded lines, 1 lines, 2 balls.
#pragma parameter texture  tVField2D filter=linear address=clamp
#pragma parameter float    fLineStepSize

#pragma technique tAdvect2D
#pragma pass vs=vsCellRead fs=psAdvect2D defines=EULER zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsCellRead fs=psAdvect2D defines=RK32 zenable=off zwrite=off cull=none blend=off

#pragma technique tStreamDisplace2D
#pragma pass vs=vsStream3D fs=psStream3D defines=SHADED zenable=on zwrite=on cull=none blend=off
#pragma pass vs=vsStream3D fs=psStream3D zenable=on zwrite=on cull=none blend=off
#pragma pass vs=vsStream3D fs=psStream3D defines=BALLS zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0

#ifdef FRAGMENT_SHADER
vec2 Field2DLD(vec2 p) {
    vec2 cells = max(f4FieldSizeLD.xy, vec2(1.0));
    vec2 tex = cells + 2.0;
    vec2 g = vec2(p.x, 1.0 - p.y) * cells;
    float u = textureLod(tVField2D, vec2(g.x + 0.5, g.y + 1.0) / tex, 0.0).x;
    float v = textureLod(tVField2D, vec2(g.x + 1.0, g.y + 0.5) / tex, 0.0).y;
    return vec2(u, -v) * 0.5 * f4FieldSizeLD.zw;
}

vec4 psAdvect2D() {
    vec4 p = texelFetch(tPosTexture, PreviousTexel(), 0);
    float h = fLineStepSize;
#ifdef EULER
    vec2 next = p.xy + h * Field2DLD(p.xy);
#else
    vec2 k1 = Field2DLD(p.xy);
    vec2 k2 = Field2DLD(p.xy + (0.5 * h) * k1);
    vec2 k3 = Field2DLD(p.xy + (0.75 * h) * k2);
    vec2 next = p.xy + h * ((2.0 / 9.0) * k1 + (1.0 / 3.0) * k2 + (4.0 / 9.0) * k3);
#endif
    return vec4(next, p.z, 1.0);
}
#endif

// ---- t3DAdvectLerp: structures through a field sequence ------------------------------------
// The field between two frames: (1 - fLerpFac) tVField3D + fLerpFac tVField3D2. Passes as
// t3DAdvect.
#pragma parameter texture  tVField3D2 type=3d filter=SAMPLE_MODE address=clamp
#pragma parameter float    fLerpFac

#pragma technique t3DAdvectLerp
#pragma pass vs=vsCellRead fs=psAdvect3D defines=EULER,LERP zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsCellRead fs=psAdvect3D defines=RK32,LERP zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsCellRead fs=psAdvect3DRibbon targets=2 defines=EULER,LERP zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsCellRead fs=psAdvect3DRibbon targets=2 defines=RK32,LERP zenable=off zwrite=off cull=none blend=off

// ---- the image-velocimetry project's structures (tAdvect2DPIV, tStreamDisplace2DPIV) -------
// The field (tVField2D) is the velocimetry's 16-bit result, decoded with texStatisticsLD and
// f16BitRangeLD; structures live in the plane z = 0, x right and y up, and read the field at
// (x, 1 - y) (row 0 of the field is the top row of blocks, +dy downwards). One step moves a head
// by fLineStepSize * fVFPIVscaleLD * (dx, -dy) / f4FieldSizeLD.xy, fVFPIVscaleLD being the user's
// scale times the field's cells per image pixel (one pair's displacement per unit time).
// tAdvect2DPIV: pass 0 Euler, 1 embedded Runge-Kutta 3(2), from the previous step's cell of the
// line position texture into the head target (as t3DAdvect).
// tStreamDisplace2DPIV: pass 0 shaded lines (reflect table in tReflectTextureLD), lines 1 white,
// 2 black, 3 coloured from the view texture in tReflectTextureLD at the vertex's place; balls
// 4 white, 5 black, 6 coloured the same way.
// (tVField2D and fLineStepSize are declared with the Navier-Stokes structures above.)
#pragma parameter texture  texStatisticsLD filter=point address=clamp
#pragma parameter float    f16BitRangeLD
#pragma parameter float    fVFPIVscaleLD

#pragma technique tAdvect2DPIV
#pragma pass vs=vsCellRead fs=psAdvect2DPIV defines=EULER zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsCellRead fs=psAdvect2DPIV defines=RK32 zenable=off zwrite=off cull=none blend=off

#pragma technique tStreamDisplace2DPIV
#pragma pass vs=vsStream2DPIV fs=psStream3D defines=SHADED zenable=on zwrite=on cull=none blend=off
#pragma pass vs=vsStream2DPIV fs=psStream3D defines=WHITE zenable=on zwrite=on cull=none blend=off
#pragma pass vs=vsStream2DPIV fs=psStream3D defines=BLACK zenable=on zwrite=on cull=none blend=off
#pragma pass vs=vsStream2DPIV fs=psStream3D defines=VIEWCOLOR zenable=on zwrite=on cull=none blend=off
#pragma pass vs=vsStream2DPIV fs=psStream3D defines=BALLS,WHITE zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0
#pragma pass vs=vsStream2DPIV fs=psStream3D defines=BALLS,BLACK zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0
#pragma pass vs=vsStream2DPIV fs=psStream3D defines=BALLS,VIEWCOLOR zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0

// --- field encoding (numerics/PIV/PIVField.h) ---
float PIVScale16(vec4 stats, vec4 range) { return range.x / max(stats.w, range.y); }
vec4 PIVEncode16(vec4 v, vec4 stats, vec4 range) { return v * PIVScale16(stats, range); }
vec4 PIVDecode16(vec4 h, vec4 stats, vec4 range) { return h / PIVScale16(stats, range); }
vec4 PIVVector(vec2 d, float peak) { return vec4(d, peak, length(d)); }
// --- end of field encoding ---

#ifdef VERTEX_SHADER
void vsStream2DPIV() {
    vec2 uv = inPosition.xy + f4LineOffset.xy;
    vec4 pos = texelFetch(tPosTexture, LineTexel(uv), 0);
    pos.z = 0.0;
#if defined(BLACK)
    vColor = vec4(0.0, 0.0, 0.0, 1.0);
#elif defined(VIEWCOLOR)
    vColor = vec4(textureLod(tReflectTextureLD, vec2(pos.x, 1.0 - pos.y), 0.0).rgb, 1.0);
#else
    vColor = vec4(1.0);
#endif
    gl_Position = mul(mViewProjLD, vec4(pos.xyz, 1.0));
    vTangent = mul(mViewLD, vec4(pos.xyz, 1.0)).xyz;
#ifdef BALLS
    gl_PointSize = clamp(8.0 * fScale.x / max(gl_Position.w, 1e-4), 1.0, 1024.0);
#else
    gl_PointSize = 1.0;
#endif
}
#endif

#ifdef FRAGMENT_SHADER
vec2 Field2DPIV(vec2 p) {
    vec4 stats = texelFetch(texStatisticsLD, ivec2(0), 0);
    vec4 range = vec4(f16BitRangeLD, 3.0517578e-5, 0.0, 0.0);
    vec2 d = PIVDecode16(textureLod(tVField2D, vec2(p.x, 1.0 - p.y), 0.0), stats, range).xy;
    return fVFPIVscaleLD * vec2(d.x, -d.y) / max(f4FieldSizeLD.xy, vec2(1e-6));
}

vec4 psAdvect2DPIV() {
    vec4 q = texelFetch(tPosTexture, PreviousTexel(), 0);
    vec2 p = q.xy;
    float h = fLineStepSize;
#ifdef EULER
    vec2 next = p + h * Field2DPIV(p);
#else
    vec2 k1 = Field2DPIV(p);
    vec2 k2 = Field2DPIV(p + (0.5 * h) * k1);
    vec2 k3 = Field2DPIV(p + (0.75 * h) * k2);
    vec2 next = p + h * ((2.0 / 9.0) * k1 + (1.0 / 3.0) * k2 + (4.0 / 9.0) * k3);
#endif
    return vec4(next, 0.0, 1.0);
}
#endif

// ---- the extrusion project's structures (tAdvect2DExtr, tStreamDisplace2DExtr) -------------
// One step through two Navier-Stokes slices extruded across the depth, plus the wind: slice A
// (tVFieldA) at z = 0, slice B (tVFieldB) at z = 1, linear between (w = clamp(z, 0, 1)), no z
// velocity from the slices; each slice read in its own grid from its own texture's size; all
// velocities in cells of the first grid per unit time, f4FieldSizeLD = (cx, cy, cx, 0) of that
// grid. The whole rule is written out at tAdvect2DExtr of particle.fx; a CPU copy:
// projects/ExtrusionBlend.h. fLineStepSize is the step. tAdvect2DExtr: pass 0 Euler, 1
// embedded Runge-Kutta 3(2), from the previous step's cell into the head target (as t3DAdvect).
// tStreamDisplace2DExtr draws the structures as the 3D project's: pass 0 shaded lines, 1
// lines, 2 balls.
#pragma parameter texture  tVFieldA filter=linear address=clamp
#pragma parameter texture  tVFieldB filter=linear address=clamp
#pragma parameter float4   f4WindDir

#pragma technique tAdvect2DExtr
#pragma pass vs=vsCellRead fs=psAdvect2DExtr defines=EULER zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsCellRead fs=psAdvect2DExtr defines=RK32 zenable=off zwrite=off cull=none blend=off

#pragma technique tStreamDisplace2DExtr
#pragma pass vs=vsStream3D fs=psStream3D defines=SHADED zenable=on zwrite=on cull=none blend=off
#pragma pass vs=vsStream3D fs=psStream3D zenable=on zwrite=on cull=none blend=off
#pragma pass vs=vsStream3D fs=psStream3D defines=BALLS zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0

#ifdef FRAGMENT_SHADER
// (u, v) of one slice at p (y up) in its own grid, in velocity units.
vec2 SliceVelocityLD(sampler2D field, vec2 p) {
    vec2 tex = vec2(textureSize(field, 0));
    vec2 cells = max(tex - 2.0, vec2(1.0));
    vec2 g = vec2(p.x, 1.0 - p.y) * cells;
    float u = textureLod(field, vec2(g.x + 0.5, g.y + 1.0) / tex, 0.0).x;
    float v = textureLod(field, vec2(g.x + 1.0, g.y + 0.5) / tex, 0.0).y;
    return vec2(u, -v);
}

vec3 FieldExtrLD(vec3 p) {
    vec2 s = mix(SliceVelocityLD(tVFieldA, p.xy), SliceVelocityLD(tVFieldB, p.xy),
                 saturate(p.z));
    return (vec3(s, 0.0) + f4WindDir.xyz) / max(f4FieldSizeLD.xyz, vec3(1.0));
}

vec4 psAdvect2DExtr() {
    vec3 p = texelFetch(tPosTexture, PreviousTexel(), 0).xyz;
    float h = fLineStepSize;
#ifdef EULER
    vec3 next = p + h * FieldExtrLD(p);
#else
    vec3 k1 = FieldExtrLD(p);
    vec3 k2 = FieldExtrLD(p + (0.5 * h) * k1);
    vec3 k3 = FieldExtrLD(p + (0.75 * h) * k2);
    vec3 next = p + h * ((2.0 / 9.0) * k1 + (1.0 / 3.0) * k2 + (4.0 / 9.0) * k3);
#endif
    return vec4(next, 1.0);
}
#endif

// ---- tStreamDisplace3DTD: structures grown frame by frame through a field sequence ---------
// While a sequence plays, the line position texture is a ring: one column (one cell, as above)
// is written per frame move, the previous one advected a step, so column c of a structure is
// where its seed was c frame moves after the ring started, modulo the ring. A line vertex's
// step k then stands for ring column (o + k) mod L, with f4LineOffset = (structure texel
// offset, o, L) and f4BigPosTextureOffsetTD = (a, r, 0.5 / width, 0.5 / height) for the a x r
// cells of the texture. Passes and looks as tStreamDisplace3D (0 shaded lines, 1 lines, 2 balls,
// 3 ribbons; the ribbon vertex buffer's vertex pair k stands for column (o + k) mod L likewise).
#pragma parameter float4   f4BigPosTextureOffsetTD

#pragma technique tStreamDisplace3DTD
#pragma pass vs=vsStream3DTD fs=psStream3D defines=SHADED zenable=on zwrite=on cull=none blend=off
#pragma pass vs=vsStream3DTD fs=psStream3D zenable=on zwrite=on cull=none blend=off
#pragma pass vs=vsStream3DTD fs=psStream3D defines=BALLS zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0
#pragma pass vs=vsStream3DTD fs=psStream3D defines=RIBBONS zenable=on zwrite=on cull=none blend=off

#ifdef VERTEX_SHADER
// Texture coordinates of the first texel of ring column (o + k) mod L.
vec2 RingColumnUV(float k) {
    int L = max(int(f4LineOffset.w + 0.5), 1);
    int c = (int(f4LineOffset.z + 0.5) + int(k + 0.5)) % L;
    int a = max(int(f4BigPosTextureOffsetTD.x + 0.5), 1);
    vec2 cells = max(f4BigPosTextureOffsetTD.xy, vec2(1.0));
    return f4BigPosTextureOffsetTD.zw + vec2(float(c % a), float(c / a)) / cells;
}

void vsStream3DTD() {
    vec2 uv = RingColumnUV(abs(inPosition.z)) + f4LineOffset.xy;
    ivec2 t = LineTexel(uv);
    vec4 pos = texelFetch(tPosTexture, t, 0);
    vColor = vec4(1.0);
#ifdef RIBBONS
    vec4 ribbon = texelFetch(tSinCosTexture, t, 0);
    float side = inPosition.z > 0.0 ? 1.0 : (inPosition.z < 0.0 ? -1.0 : 0.0);
    pos.xyz += side * 0.01 * fScale.x * ribbon.xyz * f4Scale.xyz;
    vColor = vec4(vec3(0.6 + 0.4 * side), 1.0);
#endif
    gl_Position = mul(mViewProjLD, vec4(pos.xyz, 1.0));
    vTangent = mul(mViewLD, vec4(pos.xyz, 1.0)).xyz;
#ifdef BALLS
    gl_PointSize = clamp(8.0 * fScale.x / max(gl_Position.w, 1e-4), 1.0, 1024.0);
#else
    gl_PointSize = 1.0;
#endif
}
#endif
