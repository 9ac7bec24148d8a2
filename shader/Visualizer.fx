// Views of the image-velocimetry project's field.
//
// tView: the background, a view texture of the velocimetry (tex0: vector length, rotation,
// divergence or an input image) on the field's square, drawn with the full-screen quad's
// vertices: texture coordinates (u, v) (v = 0 the top row of the images) are placed at
// (u, 1 - v, 0) in field space, x right and y up, through mModelViewProj (bound plainly, mul(v, M)).
// Pass 0 the texture, pass 1 white.
//
// tRenderArrows: one arrow per field cell, drawn as point sprites from the grid vertex buffer
// (cell centres (u, v) in texture coordinates). The field (tex1) is the 16-bit result, decoded
// with texStatistics and f16BitRange; the arrow points along (dx, -dy) on the screen and its
// length is |d| / the largest magnitude (the statistics' scale) of the cell's width, the cell's
// width being vVectorFieldSize.y in field space, projected through mModelViewProj (bound
// transposed, mul(M, v)) into vViewportSize pixels. tSpriteTex is the arrow image, pointing to
// the right. Pass 0 black, 1 white, 2 coloured by tex0 at the cell's centre, 3 coloured by tex0
// under each pixel of the arrow.
//
// tPointsColor: the particles' colours, one texel per particle: the colour of tex0 (a view
// texture) under the particle's position read from tex1 (pass 0), or vConstColor (pass 1).

#pragma parameter float4   vVectorFieldSize
#pragma parameter float    fVectorLength
#pragma parameter float4   vViewportSize
#pragma parameter float4   vConstColor
#pragma parameter float4x4 mModelViewProj
#pragma parameter float4x4 mModelView
#pragma parameter float    f16BitRange
#pragma parameter texture  tex0 filter=linear address=clamp
#pragma parameter texture  tex1 filter=point address=clamp
#pragma parameter texture  tSpriteTex filter=linear address=clamp
#pragma parameter texture  texStatistics filter=point address=clamp

#pragma technique tPointsColor
#pragma pass vs=vsQuad fs=psPointsColor defines=VIEW zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsQuad fs=psPointsColor zenable=off zwrite=off cull=none blend=off

#pragma technique tRenderArrows
#pragma pass vs=vsArrow fs=psArrow defines=BLACK zenable=off zwrite=off cull=none blend=alpha pointsprite=on pointsizemax=1024
#pragma pass vs=vsArrow fs=psArrow defines=WHITE zenable=off zwrite=off cull=none blend=alpha pointsprite=on pointsizemax=1024
#pragma pass vs=vsArrow fs=psArrow defines=MIDDLE zenable=off zwrite=off cull=none blend=alpha pointsprite=on pointsizemax=1024
#pragma pass vs=vsArrow fs=psArrow defines=PERPIXEL zenable=off zwrite=off cull=none blend=alpha pointsprite=on pointsizemax=1024

#pragma technique tView
#pragma pass vs=vsView fs=psView defines=TEXTURE zenable=off zwrite=off cull=none blend=off
#pragma pass vs=vsView fs=psView zenable=off zwrite=off cull=none blend=off

// --- field encoding (numerics/PIV/PIVField.h) ---
float PIVScale16(vec4 stats, vec4 range) { return range.x / max(stats.w, range.y); }
vec4 PIVEncode16(vec4 v, vec4 stats, vec4 range) { return v * PIVScale16(stats, range); }
vec4 PIVDecode16(vec4 h, vec4 stats, vec4 range) { return h / PIVScale16(stats, range); }
vec4 PIVVector(vec2 d, float peak) { return vec4(d, peak, length(d)); }
// --- end of field encoding ---

VARYING vec2 vTex;
flat VARYING vec4 vArrow; // (cos, sin) of the arrow on the screen, its relative length, unused
flat VARYING vec4 vCellColor;
flat VARYING vec2 vCell;    // the cell's centre in texture coordinates
flat VARYING float vCellUV; // the sprite's side in texture coordinates of the field

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
ATTR_TEXCOORD0 vec2 inTex;

void vsQuad() {
    gl_Position = vec4(inPosition, 1.0);
    vTex = inTex;
}

void vsView() {
    gl_Position = mul(vec4(inTex.x, 1.0 - inTex.y, 0.0, 1.0), mModelViewProj);
    vTex = inTex;
}

void vsArrow() {
    vec2 uv = inPosition.xy;
    vec4 stats = texelFetch(texStatistics, ivec2(0), 0);
    vec4 range = vec4(f16BitRange, 3.0517578e-5, 0.0, 0.0);
    ivec2 size = textureSize(tex1, 0);
    ivec2 t = clamp(ivec2(floor(uv * vec2(size))), ivec2(0), size - 1);
    vec2 d = PIVDecode16(texelFetch(tex1, t, 0), stats, range).xy;
    vec3 p = vec3(uv.x, 1.0 - uv.y, 0.0);
    vec4 c = mul(mModelViewProj, vec4(p, 1.0));
    vec4 r = mul(mModelViewProj, vec4(p + vec3(vVectorFieldSize.y, 0.0, 0.0), 1.0));
    vec2 pc = c.xy / max(c.w, 1e-6) * 0.5 * vViewportSize.xy;
    vec2 pr = r.xy / max(r.w, 1e-6) * 0.5 * vViewportSize.xy;
    float side = length(pr - pc);
    gl_Position = c;
    gl_PointSize = clamp(side, 1.0, 1024.0);
    // The field's (dx, -dy) on the screen: the image of one cell step along x and along y.
    vec4 u = mul(mModelViewProj, vec4(p + vec3(0.0, vVectorFieldSize.y, 0.0), 1.0));
    vec2 pu = u.xy / max(u.w, 1e-6) * 0.5 * vViewportSize.xy;
    vec2 screen = d.x * (pr - pc) - d.y * (pu - pc);
    float len = length(screen);
    float largest = max(stats.w, range.y);
    vArrow = vec4(len > 0.0 ? screen / len : vec2(1.0, 0.0), length(d) / largest, 0.0);
    vCell = uv;
    vCellUV = vVectorFieldSize.y;
#ifdef MIDDLE
    vCellColor = textureLod(tex0, uv, 0.0);
#else
    vCellColor = vec4(1.0);
#endif
}
#endif

#ifdef FRAGMENT_SHADER
vec4 psView() {
#ifdef TEXTURE
    return vec4(texture(tex0, vTex).rgb, 1.0);
#else
    return vec4(1.0);
#endif
}

vec4 psArrow() {
    // Sprite coordinates with y up, turned so that the arrow's x runs along the vector and
    // stretched so that a vector of relative length a fills a of the cell.
    vec2 q = vec2(gl_PointCoord.x - 0.5, 0.5 - gl_PointCoord.y);
    vec2 along = vec2(dot(q, vArrow.xy), dot(q, vec2(-vArrow.y, vArrow.x)));
    float a = max(vArrow.z, 1e-3);
    vec2 s = vec2(along.x / a + 0.5, 0.5 - along.y);
    if (vArrow.z <= 0.0 || any(lessThan(s, vec2(0.0))) || any(greaterThan(s, vec2(1.0)))) {
        discard;
    }
    vec4 sprite = texture(tSpriteTex, s);
    vec4 c = vec4(0.0, 0.0, 0.0, 1.0);
#ifdef WHITE
    c = vec4(1.0);
#endif
#ifdef MIDDLE
    c = vec4(vCellColor.rgb, 1.0);
#endif
#ifdef PERPIXEL
    c = vec4(textureLod(tex0, vCell + vec2(q.x, -q.y) * vCellUV, 0.0).rgb, 1.0);
#endif
    return vec4(c.rgb, sprite.a);
}

vec4 psPointsColor() {
    vec4 p = texelFetch(tex1, ivec2(gl_FragCoord.xy), 0);
#ifdef VIEW
    return vec4(textureLod(tex0, vec2(p.x, 1.0 - p.y), 0.0).rgb, 1.0);
#else
    return vConstColor;
#endif
}
#endif
