// Particle collisions: pushes apart particles that came closer than fCritDistance, looking
// for them among the particles that the cell sort put next to each particle.
//
// tPosition: the cell-sorted positions (field's unit box; w is the remaining life and is kept);
// f4TexSize: (w, h, 1/w, 1/h) of the particle textures; f4FieldSizeScale: the field extent, so
// that distances are measured in field units like fCritDistance and the cells (an axis of no
// extent counts in box units). tDirection: the particles' velocities (xyz, w their length),
// read by pass 1 only.
//
// Neighbourhood: the kReach particles before and after a particle in the sorted (row-major)
// order. The cells are twice the distance wide, so a close partner lies in the same or an
// adjacent cell, and in a sparse field within a few places of the particle.
//
// Response: each particle of a close pair moves away from the other by half the shortfall,
// along the line between them, so an isolated pair ends a hair (kMargin) more than
// fCritDistance apart with its midpoint in place; the pushes of several partners add up. Two
// particles at the same place separate along x, the one earlier in the sorted order to -x.
//
// Pass 0 writes the positions. Pass 1 writes the directions: a close pair that approaches
// along the line between them, ((vp - vq).n < 0 with n from q to p), exchanges the parts of
// their velocities along n, as two equal masses bouncing off each other elastically; a pair
// that already separates keeps its velocities. With several approaching partners the particle
// takes the mean of their exchanges, so a crowd does not multiply the bounce. w is the new
// speed.

#pragma parameter texture tPosition filter=point address=clamp
#pragma parameter texture tDirection filter=point address=clamp
#pragma parameter float   fCritDistance
#pragma parameter float4  f4TexSize
#pragma parameter float4  f4FieldSizeScale

#pragma technique tCollide
#pragma pass vs=vsQuad fs=psCollide zenable=off zwrite=off cull=none blend=off alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psCollideDir zenable=off zwrite=off cull=none blend=off alphatest=off colorwrite=rgba

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
void vsQuad() { gl_Position = vec4(inPosition.xy, 0.0, 1.0); }
#endif

#ifdef FRAGMENT_SHADER
const int kReach = 8;
const float kMargin = 1e-3;

vec4 psCollide() {
    ivec2 size = textureSize(tPosition, 0);
    ivec2 t = ivec2(gl_FragCoord.xy);
    int self = t.y * size.x + t.x;
    int count = size.x * size.y;
    vec4 p = texelFetch(tPosition, t, 0);
    vec3 scale = mix(vec3(1.0), f4FieldSizeScale.xyz, greaterThan(f4FieldSizeScale.xyz, vec3(0.0)));
    float target = fCritDistance * (1.0 + kMargin);
    vec3 push = vec3(0.0);
    for (int k = -kReach; k <= kReach; ++k) {
        int n = self + k;
        if (k == 0 || n < 0 || n >= count) {
            continue;
        }
        vec3 q = texelFetch(tPosition, ivec2(n % size.x, n / size.x), 0).xyz;
        vec3 delta = (p.xyz - q) * scale;
        float dist = length(delta);
        if (dist >= fCritDistance) {
            continue;
        }
        vec3 away = dist > 0.0 ? delta / dist : vec3(k > 0 ? -1.0 : 1.0, 0.0, 0.0);
        push += away * (0.5 * (target - dist));
    }
    return vec4(p.xyz + push / scale, p.w);
}

vec4 psCollideDir() {
    ivec2 size = textureSize(tPosition, 0);
    ivec2 t = ivec2(gl_FragCoord.xy);
    int self = t.y * size.x + t.x;
    int count = size.x * size.y;
    vec3 p = texelFetch(tPosition, t, 0).xyz;
    vec3 v = texelFetch(tDirection, t, 0).xyz;
    vec3 scale = mix(vec3(1.0), f4FieldSizeScale.xyz, greaterThan(f4FieldSizeScale.xyz, vec3(0.0)));
    vec3 change = vec3(0.0);
    float approaching = 0.0;
    for (int k = -kReach; k <= kReach; ++k) {
        int n = self + k;
        if (k == 0 || n < 0 || n >= count) {
            continue;
        }
        ivec2 tn = ivec2(n % size.x, n / size.x);
        vec3 delta = (p - texelFetch(tPosition, tn, 0).xyz) * scale;
        float dist = length(delta);
        if (dist >= fCritDistance) {
            continue;
        }
        vec3 away = dist > 0.0 ? delta / dist : vec3(k > 0 ? -1.0 : 1.0, 0.0, 0.0);
        float closing = dot(v - texelFetch(tDirection, tn, 0).xyz, away);
        if (closing < 0.0) {
            change -= closing * away;
            approaching += 1.0;
        }
    }
    vec3 vNew = v + change / max(approaching, 1.0);
    return vec4(vNew, length(vNew));
}
#endif
