// Block-wise radix-2 FFT passes over A32B32G32R32F textures. Each texel carries two complex
// values, (r + i g) and (b + i a), transformed together ("packed").
//
// The butterfly table texFFT (one per dimension, W texels wide, 2P + 2 rows) drives every pass;
// fPass is the v coordinate of the row of the current pass:
//   stage row texel t = (cos, sin, z/W, w/W):  out(p) = in(w) + (cos + i sin) * in(z)
//   reorder row texel t = (source/W, 0, 0, 0): out(p) = scale * in(source)
// Table coordinates are left texel edges (p / W); every fetch is by texel index.
//
// Shifted passes read the input at (x + fShiftX * width, y + fShiftY * height); texels beyond
// the texture read 0, so a shifted block at the right or bottom edge is zero-padded, never
// wrapped.
//
// Pass 0 of a technique works along x (rows), pass 1 along y (columns).

#pragma parameter float   fPass
#pragma parameter float   fShiftX
#pragma parameter float   fShiftY
#pragma parameter float   scale
#pragma parameter float   fRoot
#pragma parameter texture texFFT    filter=point address=clamp
#pragma parameter texture texInput0 filter=point address=clamp
#pragma parameter texture texInput1 filter=point address=clamp

#pragma technique tFFTpacked
#pragma pass vs=vsFull fs=psStage defines=AXIS=0 zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsFull fs=psStage defines=AXIS=1 zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma technique tFFTpackedshift
#pragma pass vs=vsFull fs=psStage defines=AXIS=0,SHIFTED zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsFull fs=psStage defines=AXIS=1,SHIFTED zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma technique tReOrder
#pragma pass vs=vsFull fs=psReorder defines=AXIS=0 zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsFull fs=psReorder defines=AXIS=1 zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
// Kept for callers that look them up; they run the packed passes.
#pragma technique tFFT
#pragma pass vs=vsFull fs=psStage defines=AXIS=0 zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsFull fs=psStage defines=AXIS=1 zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma technique tFFTshift
#pragma pass vs=vsFull fs=psStage defines=AXIS=0,SHIFTED zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsFull fs=psStage defines=AXIS=1,SHIFTED zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma technique tFFT_Z
#pragma pass vs=vsFull fs=psStage defines=AXIS=0 zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsFull fs=psStage defines=AXIS=1 zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;

// The triangle covers the viewport; the passes fetch by texel, so the half pixel that every
// vertex shader gets added afterwards is taken off again.
void vsFull() {
    gl_Position = vec4(inPosition.xy - vec2(dxTarget.x, -dxTarget.y), inPosition.z, 1.0);
}
#endif

#ifdef FRAGMENT_SHADER
int TableRow() { return int(fPass * float(textureSize(texFFT, 0).y)); }

// The input at index `along` in the pass's dimension, the other coordinate being `across`.
vec4 Input(int along, int across) {
    ivec2 c = AXIS == 0 ? ivec2(along, across) : ivec2(across, along);
#ifdef SHIFTED
    ivec2 size = textureSize(texInput0, 0);
    c += ivec2(round(vec2(fShiftX, fShiftY) * vec2(size)));
    if (c.x >= size.x || c.y >= size.y || c.x < 0 || c.y < 0) {
        return vec4(0.0);
    }
#endif
    return texelFetch(texInput0, c, 0);
}

vec2 CMul(vec2 a, vec2 b) { return vec2(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x); }

float4 psStage() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    int along = p[AXIS];
    int across = p[1 - AXIS];
    float n = float(textureSize(texInput0, 0)[AXIS]);
    vec4 t = texelFetch(texFFT, ivec2(along, TableRow()), 0);
    vec4 first = Input(int(round(t.w * n)), across);
    vec4 second = Input(int(round(t.z * n)), across);
    return vec4(first.xy + CMul(t.xy, second.xy), first.zw + CMul(t.xy, second.zw));
}

float4 psReorder() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    float n = float(textureSize(texInput0, 0)[AXIS]);
    vec4 t = texelFetch(texFFT, ivec2(p[AXIS], TableRow()), 0);
    return scale * Input(int(round(t.x * n)), p[1 - AXIS]);
}
#endif
