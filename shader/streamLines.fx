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

#pragma technique tStreamDisplace
#pragma pass vs=vsStream fs=psStream zenable=on zwrite=on cull=none blend=off
#pragma pass vs=vsStream fs=psStream defines=BALLS zenable=on zwrite=on cull=none blend=alpha pointsprite=on pointsizemax=1024 alphatest=on alphafunc=greater alpharef=0
#pragma pass vs=vsStream fs=psStream defines=RIBBONS zenable=on zwrite=on cull=none blend=off

#pragma technique tCopySmallTex
#pragma pass vs=vsCell fs=psCopy zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsCell fs=psCopy defines=SEEDS zenable=off zwrite=off cull=none blend=off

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
