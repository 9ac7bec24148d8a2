// Maximum reduction of a W x H image. g_v4Scale = (s, s, 1/W, 1/H): pass 0 (a halving) writes
// the top-left ceil(s W) x ceil(s H) texels of its target, s = 1/2, 1/4, ..., each texel the
// largest of the 2 x 2 block of the previous image below it. The previous image is the one of
// scale 2s (the source itself for s = 1/2); its reads are clamped to its own extent, so sides
// that are not powers of two, and non-square images, never see texels outside the image:
//
//     previous 5 x 3          out (3 x 2)          reads clamped to column 4 and row 2
//     a b c d e               max(a b f g)  max(c d h i)  max(e e j j)
//     f g h i j               max(k l k l)  max(m n m n)  max(o o o o)
//     k l m n o
//
// Every halving also writes one more column and row than its extent (clamped reads make them
// copies of valid maxima), so the final pass (pass 1, scale 1, into a 1 x 1 target) can take the
// at most 2 x 2 texels left without knowing how many halvings ran; with none it reads the source
// clamped to W x H. All reads are texelFetch by gl_FragCoord: no filtering enters.

#pragma parameter texture g_tLastPass filter=point address=clamp
#pragma parameter float4  g_v4Scale

#pragma technique ReduceMax
#pragma pass vs=vsQuad fs=psReduce zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psReduce defines=LAST_PASS zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#ifdef VERTEX_SHADER
ATTR_POSITION vec2 inPosition;

void vsQuad() {
#ifdef LAST_PASS
    vec2 p = inPosition;
#else
    // The corner of ceil(s W) + 1 texels in each direction, as a fraction of the target (dxTarget
    // = 1/width, 1/height of it); the viewport clips what lies beyond.
    vec2 extent = ceil(g_v4Scale.xy * round(1.0 / g_v4Scale.zw)) + 1.0;
    vec2 p = vec2(-1.0, 1.0) + (inPosition - vec2(-1.0, 1.0)) * extent * dxTarget.xy;
#endif
    // Corners on texel edges: the half pixel the generated main adds is taken off here.
    gl_Position = vec4(p - vec2(dxTarget.x, -dxTarget.y), 0.0, 1.0);
}
#endif

#ifdef FRAGMENT_SHADER
vec4 psReduce() {
    ivec2 live = ivec2(round(1.0 / g_v4Scale.zw));
#ifndef LAST_PASS
    live = ivec2(ceil(2.0 * g_v4Scale.xy * vec2(live)));
#endif
    ivec2 last = min(live, textureSize(g_tLastPass, 0)) - 1;
    ivec2 c = 2 * ivec2(gl_FragCoord.xy);
    vec4 m = texelFetch(g_tLastPass, min(c, last), 0);
    m = max(m, texelFetch(g_tLastPass, min(c + ivec2(1, 0), last), 0));
    m = max(m, texelFetch(g_tLastPass, min(c + ivec2(0, 1), last), 0));
    m = max(m, texelFetch(g_tLastPass, min(c + ivec2(1, 1), last), 0));
    return m;
}
#endif
