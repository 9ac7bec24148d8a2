// Depth keys for the bitonic sort and the reordering of particle textures by the sorted keys.
//
// tProject writes one key texel per two particles: texel (x, y) of the (w/2) x h key texture
// holds (key, index) of particle (2x, y) in xy and of particle (2x + 1, y) in zw. The key is
// minus the view-space z (mModelView, row vectors), so that an ascending sort puts the farthest
// particle first; the index is the linear texel number y * w + x. A position that is not a
// number gets the largest key, so that it cannot upset the network's comparisons.
// Passes 0 (full sort) and 1 (rows only) write the same keys.
//
// tUnproject writes one texel per particle: output texel (x, y) takes the texel of tSource
// whose index the sorted key texture tIndices holds at position (x, y).

#pragma parameter texture  tSource filter=point address=clamp
#pragma parameter texture  tIndices filter=point address=clamp
#pragma parameter float4   f4TexSize
#pragma parameter float4x4 mModelView

#pragma technique tProject
#pragma pass vs=vsQuad fs=psProject zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psProject zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma technique tUnproject
#pragma pass vs=vsQuad fs=psUnproject zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
void vsQuad() { gl_Position = vec4(inPosition.xy, 0.0, 1.0); }
#endif

#ifdef FRAGMENT_SHADER
float DepthKey(vec4 p) {
    float k = -mul(vec4(p.xyz, 1.0), mModelView).z;
    return (isnan(k) || isinf(k)) ? 3.0e38 : k;
}

vec4 psProject() {
    ivec2 t = ivec2(gl_FragCoord.xy);
    int w = int(f4TexSize.x + 0.5);
    ivec2 a = ivec2(2 * t.x, t.y), b = ivec2(2 * t.x + 1, t.y);
    return vec4(DepthKey(texelFetch(tSource, a, 0)), float(a.y * w + a.x),
                DepthKey(texelFetch(tSource, b, 0)), float(b.y * w + b.x));
}

vec4 psUnproject() {
    ivec2 t = ivec2(gl_FragCoord.xy);
    int w = int(f4TexSize.x + 0.5);
    vec4 k = texelFetch(tIndices, ivec2(t.x / 2, t.y), 0);
    int i = int((t.x % 2 == 0 ? k.y : k.w) + 0.5);
    return texelFetch(tSource, ivec2(i % w, i / w), 0);
}
#endif
