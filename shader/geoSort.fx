// Bitonic sorting network passes over a key texture of (key, index) pairs, two per texel:
// (x, y) = entry 0, (z, w) = entry 1, entry 0 before entry 1 in the sorted order. Entries are
// ordered by key, then by index, so that no two entries compare equal and every texel of a
// block takes the same decision as its partner.
//
// The geometry (see BitonicGeometrySorter.h) carries per vertex (u, v): v > 0 on the first half
// of a block, v < 0 on the second; u = d * v, d = +1 for a block sorted ascending. fOffset is
// the partner distance in texture coordinates along the pass's axis (rows: of the width,
// columns: of the height).
//
// tSortRow pass 0 (blocks of two texels) sorts the four entries of the texel pair; pass 1 and
// tSortCol compare each entry with the entry of the same slot in the partner texel. tRowReorder
// copies its source, mirroring rows where the third coordinate is 1 (texel order and the two
// entries of a texel both reversed).

#pragma parameter float   fOffset
#pragma parameter texture tSource filter=point address=clamp

#pragma technique tSortRow
#pragma pass vs=vsSort fs=psSortPair defines=ROWS zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsSort fs=psSortStep defines=ROWS zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma technique tSortCol
#pragma pass vs=vsSort fs=psSortStep zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma technique tRowReorder
#pragma pass vs=vsSort fs=psReorder zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

// One vertex stage for all passes: the sorting geometry has a 2D coordinate (its third
// component reads as 0), the reorder geometry a 3D one. The geometry's z is +-1 (a leftover of
// its layout); depth plays no part, so it is flattened.
#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
ATTR_TEXCOORD0 vec3 inTex;
VARYING vec3 vTex;
void vsSort() {
    gl_Position = vec4(inPosition.xy, 0.0, 1.0);
    vTex = inTex;
}
#else
VARYING vec3 vTex;
#endif

// ---- sorting passes -----------------------------------------------------------------------

#ifdef FRAGMENT_SHADER
bool Before(vec2 a, vec2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }

ivec2 PartnerStep() {
    ivec2 size = textureSize(tSource, 0);
#ifdef ROWS
    return ivec2(int(fOffset * float(size.x) + 0.5), 0);
#else
    return ivec2(0, int(fOffset * float(size.y) + 0.5));
#endif
}

// One compare-and-exchange step: each entry against the same slot of the partner texel.
vec4 psSortStep() {
    ivec2 t = ivec2(gl_FragCoord.xy);
    bool firstHalf = vTex.y > 0.0;
    bool ascending = vTex.x * vTex.y > 0.0;
    ivec2 p = firstHalf ? t + PartnerStep() : t - PartnerStep();
    vec4 a = texelFetch(tSource, t, 0);
    vec4 b = texelFetch(tSource, p, 0);
    bool keepLow = firstHalf == ascending;
    vec2 e0 = (Before(a.xy, b.xy) == keepLow) ? a.xy : b.xy;
    vec2 e1 = (Before(a.zw, b.zw) == keepLow) ? a.zw : b.zw;
    return vec4(e0, e1);
}

void Order(inout vec2 a, inout vec2 b) {
    if (Before(b, a)) {
        vec2 t = a;
        a = b;
        b = t;
    }
}

// Blocks of two texels: the four entries of the pair sorted completely (in the first stage
// they are in no order yet; later the two half-cleaning steps this replaces sort them too).
vec4 psSortPair() {
    ivec2 t = ivec2(gl_FragCoord.xy);
    bool firstHalf = vTex.y > 0.0;
    bool ascending = vTex.x * vTex.y > 0.0;
    ivec2 p = firstHalf ? t + PartnerStep() : t - PartnerStep();
    vec4 lo = texelFetch(tSource, firstHalf ? t : p, 0);
    vec4 hi = texelFetch(tSource, firstHalf ? p : t, 0);
    vec2 s0 = lo.xy, s1 = lo.zw, s2 = hi.xy, s3 = hi.zw;
    Order(s0, s1);
    Order(s2, s3);
    Order(s0, s2);
    Order(s1, s3);
    Order(s1, s2);
    if (ascending) {
        return firstHalf ? vec4(s0, s1) : vec4(s2, s3);
    }
    return firstHalf ? vec4(s3, s2) : vec4(s1, s0);
}
#endif

// ---- row reorder --------------------------------------------------------------------------

#ifdef FRAGMENT_SHADER
vec4 psReorder() {
    ivec2 size = textureSize(tSource, 0);
    // u is a texel centre of the source column (mirrored in odd strips); rows stay in place.
    int x = clamp(int(floor(vTex.x * float(size.x))), 0, size.x - 1);
    vec4 c = texelFetch(tSource, ivec2(x, int(gl_FragCoord.y)), 0);
    return vTex.z > 0.5 ? vec4(c.zw, c.xy) : c;
}
#endif
