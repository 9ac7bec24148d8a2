// Vector passes of the GPU linear algebra. A vector of W x H elements is an R32F texture,
// element i at column i mod W, row i div W. Every pass addresses texels directly through
// gl_FragCoord (texelFetch), so no filtering or half-texel convention enters the arithmetic.
//
// Folding passes (reductions). f4ReduceStep = (live width, live height, fold offset x, fold
// offset y) in texels: the pass writes the corner of ceil(live/2) texels per folded axis (the
// caller sets that viewport), and each output texel adds the source texel at the same place and
// the ones an offset further on, when they lie inside the live region:
//
//     live 5 x 3, offsets (3, 2)        out(c) = src(c) + src(c + (3,0)) + src(c + (0,2))
//     +---+---+---+---+---+                      + src(c + (3,2)), each only if inside
//     | a | b | c | d | e |             -> 3 x 2 result, then 2 x 1, then the last pass
//     | f | g | h | i | j |
//     | k | l | m | n | o |
//     +---+---+---+---+---+
//
// Any size folds this way; for powers of two it is the usual halving. The last pass draws one
// point into a 1 x 1 target and adds the at most 2 x 2 live texels left. PRODUCT passes read
// tVector * tVector2 instead of tLastPass, so that a dot product needs no separate product pass
// (pass 1, 2 of tReduceAddFirst fold one axis only; pass 1 of tReduceAddLast finishes a product
// of vectors so small that no fold ran).
//
// Band products: fSize = (W, H, shift, factor); out[i] = factor * tVector[i] * tVector2[i + shift]
// with i + shift a linear index, 0 outside 0 .. W*H-1; the accumulating passes add tLastPass.

#pragma parameter float   fMultiply
#pragma parameter float   fMultiply2
#pragma parameter float   fReduceStep
#pragma parameter float4  f4ReduceStep
#pragma parameter float4  fSize
#pragma parameter texture tVector   filter=point address=clamp
#pragma parameter texture tVector2  filter=point address=clamp
#pragma parameter texture tLastPass filter=point address=clamp
#pragma parameter texture tMultiply filter=point address=clamp

#pragma technique tMultiplyScal
#pragma pass vs=vsQuad fs=psScale zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#pragma technique tVectorAdd
#pragma pass vs=vsQuad fs=psAdd zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psAddScaled zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psAddScaled defines=SUBTRACT zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#pragma technique tReduceAddFirst
#pragma pass vs=vsQuad fs=psFold defines=FOLD_X,FOLD_Y,PRODUCT zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psFold defines=FOLD_X,PRODUCT zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psFold defines=FOLD_Y,PRODUCT zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#pragma technique tReduceAddRest
#pragma pass vs=vsQuad fs=psFold defines=FOLD_X,FOLD_Y zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#pragma technique tReduceAddRestX
#pragma pass vs=vsQuad fs=psFold defines=FOLD_X zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#pragma technique tReduceAddRestY
#pragma pass vs=vsQuad fs=psFold defines=FOLD_Y zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#pragma technique tReduceAddLast
#pragma pass vs=vsPoint fs=psFold defines=FOLD_X,FOLD_Y zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba pointsprite=off pointscale=off pointsize=1
#pragma pass vs=vsPoint fs=psFold defines=FOLD_X,FOLD_Y,PRODUCT zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba pointsprite=off pointscale=off pointsize=1

// Passes 0 to 3 multiply with a shift (1 to 3 are the same program as 0), pass 4 without one.
#pragma technique tVectorMultiplyMatPosOnly
#pragma pass vs=vsQuad fs=psBand defines=ACCUMULATE zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psBand defines=ACCUMULATE zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psBand defines=ACCUMULATE zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psBand defines=ACCUMULATE zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psBand defines=ACCUMULATE,DIAGONAL zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#pragma technique tVectorMultiplyMatAllCases
#pragma pass vs=vsQuad fs=psBand defines=ACCUMULATE zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psBand defines=ACCUMULATE zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psBand defines=ACCUMULATE zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psBand defines=ACCUMULATE zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psBand defines=ACCUMULATE,DIAGONAL zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#pragma technique tVectorMultiplyMatPosOnly_noadd
#pragma pass vs=vsQuad fs=psBand zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psBand zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psBand zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psBand zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psBand defines=DIAGONAL zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#pragma technique tVectorMultiplyMatAllCases_noadd
#pragma pass vs=vsQuad fs=psBand zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psBand zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psBand zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psBand zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psBand defines=DIAGONAL zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;

// The quad's corners land exactly on the corners of the viewport: the half pixel that every
// vertex shader gets added afterwards is taken off here, since these passes fetch by texel.
void vsQuad() {
    gl_Position = vec4(inPosition.xy - vec2(dxTarget.x, -dxTarget.y), inPosition.z, 1.0);
}

// One point on the centre of texel (0, 0) of the target, once the half pixel is added.
void vsPoint() {
    gl_Position = vec4(inPosition.xy + vec2(-1.0, 1.0), 0.0, 1.0);
    gl_PointSize = 1.0;
}
#endif

#ifdef FRAGMENT_SHADER
float At(sampler2D t, ivec2 c) { return texelFetch(t, c, 0).r; }

ivec2 Here() { return ivec2(gl_FragCoord.xy); }

float4 psScale() { return vec4(fMultiply * At(tVector, Here()), 0.0, 0.0, 1.0); }

float4 psAdd() {
    ivec2 c = Here();
    return vec4(fMultiply * At(tVector, c) + fMultiply2 * At(tLastPass, c), 0.0, 0.0, 1.0);
}

float4 psAddScaled() {
    ivec2 c = Here();
    float s = fMultiply * At(tMultiply, ivec2(0, 0));
#ifdef SUBTRACT
    s = -s;
#endif
    return vec4(At(tVector, c) + s * At(tLastPass, c), 0.0, 0.0, 1.0);
}

float Term(ivec2 c) {
#ifdef PRODUCT
    return At(tVector, c) * At(tVector2, c);
#else
    return At(tLastPass, c);
#endif
}

float4 psFold() {
    ivec2 c = Here();
    ivec2 live = ivec2(f4ReduceStep.xy);
    ivec2 offset = ivec2(f4ReduceStep.zw);
    float s = Term(c);
#ifdef FOLD_X
    bool inX = c.x + offset.x < live.x;
    if (inX) {
        s += Term(c + ivec2(offset.x, 0));
    }
#endif
#ifdef FOLD_Y
    bool inY = c.y + offset.y < live.y;
    if (inY) {
        s += Term(c + ivec2(0, offset.y));
    }
#endif
#if defined(FOLD_X) && defined(FOLD_Y)
    if (inX && inY) {
        s += Term(c + offset);
    }
#endif
    return vec4(s, 0.0, 0.0, 1.0);
}

float4 psBand() {
    ivec2 c = Here();
    float v;
#ifdef DIAGONAL
    v = fSize.w * At(tVector, c) * At(tVector2, c);
#else
    // Element i + shift as a texel: the shift splits into whole rows and a column step in
    // 0 .. w-1, a column past the row end carries into the next row, and the linear index is
    // inside 0 .. N-1 exactly when the row is.
    int w = int(fSize.x);
    int shift = int(fSize.z);
    int rows = shift >= 0 ? shift / w : -((w - 1 - shift) / w);
    ivec2 t = c + ivec2(shift - rows * w, rows);
    if (t.x >= w) {
        t += ivec2(-w, 1);
    }
    v = (t.y >= 0 && t.y < int(fSize.y)) ? fSize.w * At(tVector, c) * At(tVector2, t) : 0.0;
#endif
#ifdef ACCUMULATE
    v += At(tLastPass, c);
#endif
    return vec4(v, 0.0, 0.0, 1.0);
}
#endif
