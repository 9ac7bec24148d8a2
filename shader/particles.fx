// Passive tracer of the 2D Navier-Stokes solver ("particles" in the solver's names): one value
// per cell in the first channel. Semi-Lagrangian advection along the cell-centred velocity
// (tracer time step "dt" in texels per step and unit velocity), diffusion ("diffuse", a 5-point
// Laplacian in texels) and a Gaussian source at add.xy of the grid's [0, 1] square:
// amount add.w times exp(add.z r^2), r in texture units. Obstacles hold no tracer.

#pragma parameter float4x4 mScale
#pragma parameter float4   tsVect
#pragma parameter float    dt
#pragma parameter float    diffuse
#pragma parameter float4   add
#pragma parameter texture  tParticles filter=linear address=clamp
#pragma parameter texture  tObstacles filter=point address=clamp
#pragma parameter texture  tUVFG      filter=point address=clamp

#pragma technique Particles
#pragma pass vs=vsGrid fs=psTracer zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
void vsGrid() { gl_Position = mul(vec4(inPosition, 1.0), mScale); }
#endif

#ifdef FRAGMENT_SHADER
float C(ivec2 c) {
    return texelFetch(tParticles, clamp(c, ivec2(0), textureSize(tParticles, 0) - 1), 0).x;
}

float4 psTracer() {
    ivec2 c = ivec2(gl_FragCoord.xy);
    if (texelFetch(tObstacles, c, 0).x >= 0.5) {
        return vec4(0.0, 0.0, 0.0, 1.0);
    }
    vec2 size = vec2(textureSize(tParticles, 0));
    vec4 t = texelFetch(tUVFG, c, 0);
    float uc = 0.5 * (t.x + texelFetch(tUVFG, c - ivec2(1, 0), 0).x);
    float vc = 0.5 * (t.y + texelFetch(tUVFG, c - ivec2(0, 1), 0).y);
    vec2 from = (vec2(c) + 0.5 - dt * vec2(uc, vc)) / size;
    float value = texture(tParticles, from).x;
    value += diffuse * (C(c + ivec2(1, 0)) + C(c - ivec2(1, 0)) + C(c + ivec2(0, 1)) +
                        C(c - ivec2(0, 1)) - 4.0 * C(c));
    vec2 d = (vec2(c) + 0.5) / size - add.xy;
    value += add.w * exp(add.z * dot(d, d));
    return vec4(clamp(value, 0.0, 1.0), 0.0, 0.0, 1.0);
}
#endif
