// Views of the 2D Navier-Stokes solver's fields, drawn over its grid (or a view target of
// another size) into an 8-bit image. ts = (1/texW, 1/texH, 1/dx, 1/dy). Magnitudes (speed,
// tracer) take their colour from row 0 of the 256 x 2 palette, darkened towards 0; signed values
// (pressure, rotation) run from blue through the palette's row 1 to red. "brightness" scales the
// value before the colouring. Obstacles show grey in every view.
//
// tRenderArrows draws one point sprite per arrow-grid point: an arrow glyph turned into the
// direction of the velocity there, its length following the speed. The one-view arrow atlas
// ("tAtlas") shows the arrow mesh end-on, so it only shades the arrow's head.

#pragma parameter float4x4 mScale
#pragma parameter float4   ts
#pragma parameter float    brightness
#pragma parameter texture  tUVFG      filter=point address=clamp
#pragma parameter texture  tPressure  filter=point address=clamp
#pragma parameter texture  tObstacles filter=point address=clamp
#pragma parameter texture  tParticles filter=point address=clamp
#pragma parameter texture  tPalette   filter=point address=clamp
#pragma parameter texture  tOverlay   filter=linear address=clamp
#pragma parameter texture  tAtlas     filter=linear address=clamp

#pragma technique Impulse2D
#pragma pass vs=vsView fs=psVelocity zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma technique Pressure2D
#pragma pass vs=vsView fs=psPressure zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma technique Rotation2D
#pragma pass vs=vsView fs=psRotation zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma technique Particles2D
#pragma pass vs=vsView fs=psTracer zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma technique Obstacles2D
#pragma pass vs=vsView fs=psObstacles zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma technique ParticleConvert
#pragma pass vs=vsView fs=psConvert zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma technique tRenderArrows
#pragma pass vs=vsArrow fs=psArrow zenable=off zwrite=off blend=alpha cull=none alphatest=off colorwrite=rgba pointsprite=on pointscale=off pointsizemin=1 pointsizemax=64

VARYING vec2 vTex;
VARYING vec3 vArrow; // direction (x, y) and relative length

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
ATTR_TEXCOORD0 vec2 inTex;

void vsView() {
    gl_Position = mul(vec4(inPosition, 1.0), mScale);
    vTex = inTex;
}

// Arrow points come in clip space with the texture coordinate of the cell they stand for.
void vsArrow() {
    gl_Position = vec4(inPosition.xy, 0.0, 1.0);
    ivec2 n = textureSize(tUVFG, 0);
    ivec2 c = clamp(ivec2(inTex * vec2(n)), ivec2(1), n - 2);
    vec2 uv = 0.5 * vec2(texelFetch(tUVFG, c, 0).x + texelFetch(tUVFG, c - ivec2(1, 0), 0).x,
                         texelFetch(tUVFG, c, 0).y + texelFetch(tUVFG, c - ivec2(0, 1), 0).y);
    float speed = length(uv);
    vArrow = vec3(speed > 0.0 ? uv / speed : vec2(1.0, 0.0), clamp(speed * brightness, 0.0, 1.0));
    vTex = inTex;
    // One arrow per block of four texels, a little larger so that neighbours touch.
    gl_PointSize = 5.0;
}
#endif

#ifdef FRAGMENT_SHADER
ivec2 Cell(sampler2D t) {
    ivec2 n = textureSize(t, 0);
    return clamp(ivec2(vTex * vec2(n)), ivec2(0), n - 1);
}

vec3 Palette(float t, int row) {
    return texelFetch(tPalette, ivec2(int(clamp(t, 0.0, 1.0) * 255.0 + 0.5), row), 0).rgb;
}

vec3 Magnitude(float t) { return Palette(t, 0) * clamp(t, 0.0, 1.0); }

vec3 Signed(float s) {
    float t = 0.5 + 0.5 * tanh(s);
    return Palette(t, 1) * mix(vec3(0.1, 0.2, 1.0), vec3(1.0, 0.15, 0.1), t);
}

bool Solid() { return texelFetch(tObstacles, Cell(tObstacles), 0).x >= 0.5; }

vec4 Show(vec3 rgb) { return vec4(Solid() ? vec3(0.55) : rgb, 1.0); }

vec2 CellVelocity(ivec2 c) {
    return 0.5 * vec2(texelFetch(tUVFG, c, 0).x + texelFetch(tUVFG, c - ivec2(1, 0), 0).x,
                      texelFetch(tUVFG, c, 0).y + texelFetch(tUVFG, c - ivec2(0, 1), 0).y);
}

float4 psVelocity() { return Show(Magnitude(length(CellVelocity(Cell(tUVFG))) * brightness)); }

float4 psPressure() { return Show(Signed(texelFetch(tPressure, Cell(tPressure), 0).x * brightness)); }

float4 psRotation() {
    ivec2 c = Cell(tUVFG);
    float w = 0.5 * ts.z * (CellVelocity(c + ivec2(1, 0)).y - CellVelocity(c - ivec2(1, 0)).y) -
              0.5 * ts.w * (CellVelocity(c + ivec2(0, 1)).x - CellVelocity(c - ivec2(0, 1)).x);
    return Show(Signed(0.05 * w * brightness));
}

float4 psTracer() { return Show(Magnitude(texelFetch(tParticles, Cell(tParticles), 0).x * brightness)); }

float4 psObstacles() { return vec4(Solid() ? vec3(0.9) : vec3(0.05, 0.05, 0.15), 1.0); }

float4 psConvert() {
    float c = clamp(texelFetch(tParticles, Cell(tParticles), 0).x, 0.0, 1.0);
    return vec4(c, c, c, 1.0);
}

// An arrow along +x in the sprite's unit square, turned into the flow direction.
float4 psArrow() {
    vec2 p = gl_PointCoord * 2.0 - 1.0;
    p.y = -p.y;
    vec2 d = vArrow.xy;
    vec2 q = vec2(dot(p, d), dot(p, vec2(-d.y, d.x))); // along, across
    float len = mix(0.3, 1.0, vArrow.z);
    bool shaft = q.x > -len && q.x < len - 0.35 && abs(q.y) < 0.09;
    bool head = q.x >= len - 0.35 && q.x < len && abs(q.y) < 0.9 * (len - q.x);
    if (!(shaft || head)) {
        discard;
    }
    float shade = head ? mix(0.7, 1.0, texture(tAtlas, vec2(0.5)).r) : 1.0;
    return vec4(Magnitude(max(vArrow.z, 0.35)) * shade, 1.0);
}
#endif
