// Particle collisions: pushes particles that came closer than fCritDistance apart, reading the
// neighbours that the cell sort put next to each particle in the position texture.
//
// tPosition: current positions (cell-sorted); tDirection: current directions; f4TexSize: (w, h,
// 1/w, 1/h) of the particle textures; f4FieldSizeScale: the field extent, for the distance in
// field units.

#pragma parameter texture tPosition filter=point address=clamp
#pragma parameter texture tDirection filter=point address=clamp
#pragma parameter float   fCritDistance
#pragma parameter float4  f4TexSize
#pragma parameter float4  f4FieldSizeScale

#pragma technique tCollide
#pragma pass vs=vsQuad fs=psCollide zenable=off zwrite=off cull=none blend=off

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
ATTR_TEXCOORD0 vec2 inTex;
void vsQuad() { gl_Position = vec4(inPosition, 1.0); }
#endif

#ifdef FRAGMENT_SHADER
vec4 psCollide() {
    ivec2 size = textureSize(tPosition, 0);
    ivec2 t = ivec2(gl_FragCoord.xy);
    vec4 p = texelFetch(tPosition, t, 0);
    vec3 scale = max(f4FieldSizeScale.xyz, vec3(1e-6));
    vec3 push = vec3(0.0);
    // The two neighbours along the sorted order (left and right in the same row).
    for (int d = -1; d <= 1; d += 2) {
        ivec2 n = clamp(t + ivec2(d, 0), ivec2(0), size - 1);
        if (n == t) {
            continue;
        }
        vec3 q = texelFetch(tPosition, n, 0).xyz;
        vec3 delta = (p.xyz - q) * scale;
        float dist = length(delta);
        if (dist > 0.0 && dist < fCritDistance) {
            push += delta / dist * (0.5 * (fCritDistance - dist));
        }
    }
    return vec4(p.xyz + push / scale, p.w);
}
#endif
