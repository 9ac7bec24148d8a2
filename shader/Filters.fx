// Smoothing filters of float textures, one 2D pass each. Pixels beyond the texture repeat the
// nearest edge texel. Box and Gauss weights are normalised; Gauss uses binomial weights
// (3: 1 2 1, 5: 1 4 6 4 1, 7: 1 6 15 20 15 6 1, per axis). The kernel technique applies the
// caller's fKernel values (row by row, fFilterSize x fFilterSize) as they are.
//
// The passes "with statistics" filter a field stored as 16-bit values scaled by the
// statistics texture and vf16BitRange (numerics/PIV/PIVField.h): they decode, filter and encode.

#pragma parameter float   fFilterSize
#pragma parameter float   fTextureStep
#pragma parameter float4  vf16BitRange
#pragma parameter float   fKernel[49]
#pragma parameter texture texInput1     filter=point address=clamp
#pragma parameter texture texInput2     filter=point address=clamp
#pragma parameter texture texStatistics filter=point address=clamp

#pragma technique tBoxFilter
#pragma pass vs=vsQuad fs=psFilter defines=SIZE=3,BOX zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psFilter defines=SIZE=5,BOX zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psFilter defines=SIZE=7,BOX zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma technique tGaussFilter
#pragma pass vs=vsQuad fs=psFilter defines=SIZE=3,GAUSS zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psFilter defines=SIZE=5,GAUSS zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psFilter defines=SIZE=3,GAUSS,STATISTICS zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psFilter defines=SIZE=5,GAUSS,STATISTICS zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psFilter defines=SIZE=7,GAUSS zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psFilter defines=SIZE=7,GAUSS,STATISTICS zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma technique tKernelFilter
#pragma pass vs=vsQuad fs=psFilter defines=KERNEL zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psFilter defines=KERNEL,STATISTICS zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;

// The quad covers the target; the half pixel added afterwards is taken off, since the passes
// fetch by texel.
void vsQuad() {
    gl_Position = vec4(inPosition.xy - vec2(dxTarget.x, -dxTarget.y), inPosition.z, 1.0);
}
#endif

#ifdef FRAGMENT_SHADER
// --- field encoding (numerics/PIV/PIVField.h) ---
float PIVScale16(vec4 stats, vec4 range) { return range.x / max(stats.w, range.y); }
vec4 PIVEncode16(vec4 v, vec4 stats, vec4 range) { return v * PIVScale16(stats, range); }
vec4 PIVDecode16(vec4 h, vec4 stats, vec4 range) { return h / PIVScale16(stats, range); }
vec4 PIVVector(vec2 d, float peak) { return vec4(d, peak, length(d)); }
// --- end of field encoding ---

float Binomial(int i) {
#if SIZE == 3
    const float w[3] = float[3](1.0, 2.0, 1.0);
#elif SIZE == 5
    const float w[5] = float[5](1.0, 4.0, 6.0, 4.0, 1.0);
#else
    const float w[7] = float[7](1.0, 6.0, 15.0, 20.0, 15.0, 6.0, 1.0);
#endif
    return w[i];
}

float4 psFilter() {
#ifdef KERNEL
    int size = int(fFilterSize + 0.5);
#else
    int size = SIZE;
#endif
    int r = size / 2;
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 last = textureSize(texInput1, 0) - 1;
#ifdef STATISTICS
    vec4 stats = texelFetch(texStatistics, ivec2(0), 0);
#endif
    vec4 sum = vec4(0.0);
    float weights = 0.0;
    for (int j = 0; j < size; ++j) {
        for (int i = 0; i < size; ++i) {
            vec4 v = texelFetch(texInput1, clamp(p + ivec2(i - r, j - r), ivec2(0), last), 0);
#ifdef STATISTICS
            v = PIVDecode16(v, stats, vf16BitRange);
#endif
#if defined(KERNEL)
            float w = fKernel[j * size + i];
#elif defined(GAUSS)
            float w = Binomial(i) * Binomial(j);
#else
            float w = 1.0;
#endif
            sum += w * v;
            weights += w;
        }
    }
#ifndef KERNEL
    sum /= weights;
#endif
#ifdef STATISTICS
    sum = PIVEncode16(sum, stats, vf16BitRange);
#endif
    return sum;
}
#endif
