// Cell keys for the bitonic sort and the reordering of particle textures by the sorted keys.
//
// tProject writes one key texel per two particles: texel (x, y) of the (w/2) x h key texture
// holds (key, index) of particle (2x, y) in xy and of particle (2x + 1, y) in zw. Positions are
// in the field's unit box; the grid has f4CellCount.xyz cells along x, y and z, and the key is
// the cell number (z * cy + y) * cx + x (positions outside the box count to the border cells).
// The caller keeps the cell count within 2^24, where a float still tells cells apart. A
// position that is not a number gets the largest key.
//
// tUnproject writes one texel per particle: output texel (x, y) takes the texel of tSource
// whose index the sorted key texture tIndices holds at position (x, y).

#pragma parameter texture  tSource filter=point address=clamp
#pragma parameter texture  tIndices filter=point address=clamp
#pragma parameter float4   f4TexSize
#pragma parameter float4   f4CellCount

#pragma technique tProject
#pragma pass vs=vsQuad fs=psProject zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma technique tUnproject
#pragma pass vs=vsQuad fs=psUnproject zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
void vsQuad() { gl_Position = vec4(inPosition.xy, 0.0, 1.0); }
#endif

#ifdef FRAGMENT_SHADER
float CellKey(vec4 p) {
    if (any(isnan(p.xyz))) {
        return 3.0e38;
    }
    vec3 n = max(floor(f4CellCount.xyz + 0.5), vec3(1.0));
    vec3 c = clamp(floor(p.xyz * n), vec3(0.0), n - 1.0);
    return (c.z * n.y + c.y) * n.x + c.x;
}

vec4 psProject() {
    ivec2 t = ivec2(gl_FragCoord.xy);
    int w = int(f4TexSize.x + 0.5);
    ivec2 a = ivec2(2 * t.x, t.y), b = ivec2(2 * t.x + 1, t.y);
    return vec4(CellKey(texelFetch(tSource, a, 0)), float(a.y * w + a.x),
                CellKey(texelFetch(tSource, b, 0)), float(b.y * w + b.x));
}

vec4 psUnproject() {
    ivec2 t = ivec2(gl_FragCoord.xy);
    int w = int(f4TexSize.x + 0.5);
    vec4 k = texelFetch(tIndices, ivec2(t.x / 2, t.y), 0);
    int i = int((t.x % 2 == 0 ? k.y : k.w) + 0.5);
    return texelFetch(tSource, ivec2(i % w, i / w), 0);
}
#endif
